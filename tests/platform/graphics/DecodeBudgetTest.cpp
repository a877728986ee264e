#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/foundation/FileManager.h"
#include "platform/graphics/DecodeBudget.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/ImageDecodeAtSize.h"

using namespace graphics;

namespace {

// Generous: only a broken decoder that never reaches the budget makes a wait run out.
constexpr double kReachesTheBudget = 30;

TEST(DecodeBudget, ServesInOrderAndRunsARequestLargerThanItselfAlone) {
    DecodeBudget budget(100);
    DecodeBudget::Reservation first = budget.reserve(60);

    std::promise<void> releaseSecond;
    std::thread second([&, go = releaseSecond.get_future()]() mutable {
        DecodeBudget::Reservation held = budget.reserve(60);
        go.wait();
    });
    ASSERT_TRUE(budget.waitUntilWaiting(1, kReachesTheBudget));
    // A small request would fit beside the first, but the one before it in line comes first.
    std::thread third([&] { DecodeBudget::Reservation held = budget.reserve(10); });
    ASSERT_TRUE(budget.waitUntilWaiting(2, kReachesTheBudget));
    EXPECT_EQ(budget.heldBytes(), 60u);

    first.release();
    third.join();  // granted only after the second, which now holds its 60
    EXPECT_EQ(budget.heldBytes(), 60u);
    EXPECT_EQ(budget.peakHeldBytes(), 70u);

    // Larger than the whole budget: it waits for everything held to go, then holds it alone.
    std::promise<void> releaseLarge;
    std::thread large([&, go = releaseLarge.get_future()]() mutable {
        DecodeBudget::Reservation held = budget.reserve(150);
        go.wait();
    });
    ASSERT_TRUE(budget.waitUntilWaiting(1, kReachesTheBudget));
    releaseSecond.set_value();
    second.join();
    // The large request is granted on its own thread once it wakes; only then does a small one queue behind it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kReachesTheBudget);
    while (budget.heldBytes() != 150u && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    std::thread small([&] { DecodeBudget::Reservation held = budget.reserve(1); });
    ASSERT_TRUE(budget.waitUntilWaiting(1, kReachesTheBudget));
    EXPECT_EQ(budget.heldBytes(), 150u);
    releaseLarge.set_value();
    large.join();
    small.join();
    EXPECT_EQ(budget.heldBytes(), 0u);
    EXPECT_EQ(budget.peakHeldBytes(), 150u);
}

class DecodeBudgetDecoders : public ::testing::Test {
protected:
    static constexpr int kWidth = 1600, kHeight = 1200;
    static constexpr std::size_t kWhole = std::size_t(kWidth) * kHeight * 4;

    void SetUp() override {
        char pattern[] = "/tmp/decode-budget-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        folder = pattern;
        const Image picture = Image::filled(kWidth, kHeight, Color(0.3, 0.6, 0.9));
        jpeg = encodeJPEG(picture, 0.9);
        png = encodePNG(picture);
        ASSERT_TRUE(foundation::writeFileAtomically(folder + "/picture.png", png));
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string folder;
    std::vector<std::uint8_t> jpeg, png;
};

TEST_F(DecodeBudgetDecoders, EveryDecodeWaitsForItsPixelsInTheSharedBudget) {
    DecodeBudget& budget = DecodeBudget::shared();
    struct Case {
        const char* name;
        std::function<Image()> decode;
        std::size_t bytes;  // what it holds while it works
    };
    const std::size_t scaledJpeg = std::size_t(kWidth / 8) * (kHeight / 8) * 4;
    const std::size_t pngCopy = std::size_t(100 * 4) * 75;
    const Case cases[] = {
        {"whole JPEG", [&] { return decodeJPEG(jpeg); }, kWhole},
        {"whole PNG", [&] { return decodeImage(png); }, kWhole},
        {"JPEG for a size (the scaled decode's output only)", [&] { return decodeImageCovering(jpeg, {100, 75}); }, scaledJpeg},
        {"PNG for a size (the whole bitmap and its scaled copy)", [&] { return decodeImageCovering(png, {100, 75}); }, kWhole + pngCopy},
        {"thumbnail of a file", [&] { return loadThumbnailFile(folder + "/picture.png", {100, 75}); }, kWhole + pngCopy},
    };
    for (const Case& c : cases) {
        // Alone, it holds what it needs while it runs.
        budget.resetPeak();
        ASSERT_FALSE(c.decode().isNull()) << c.name;
        EXPECT_EQ(budget.peakHeldBytes(), c.bytes) << c.name;
        EXPECT_EQ(budget.heldBytes(), 0u) << c.name << ": given back";

        // With the budget taken, it waits.
        DecodeBudget::Reservation all = budget.reserve(budget.capacity());
        std::promise<Image> result;
        std::thread worker([&] { result.set_value(c.decode()); });
        EXPECT_TRUE(budget.waitUntilWaiting(1, kReachesTheBudget)) << c.name << " did not ask the budget";
        std::future<Image> decoded = result.get_future();
        EXPECT_EQ(decoded.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << c.name;
        all.release();
        worker.join();
        EXPECT_FALSE(decoded.get().isNull()) << c.name;
    }
}

}  // namespace
