#include "app/history/MapDataReader.h"

#include "tests/app/history/MapFixture.h"

namespace historytest {
namespace {

using foundation::Date;

const Date kNow = helsinki(2022, 6, 30, 12, 0, 3);

struct Batches : MapDataReaderDelegate {
    std::vector<std::size_t> sizes;
    std::vector<double> times;
    std::size_t annotations = 0;
    void dataReader(MapDataReader&, const std::vector<std::shared_ptr<MoodMapPointAnnotation>>& batch) override {
        sizes.push_back(batch.size());
        times.push_back(Date::now().timeIntervalSinceReferenceDate());
        annotations += batch.size();
    }
};

class MapDataReaderTest : public MapFixture {
protected:
    void SetUp() override {
        MapFixture::SetUp();
        launch(kNow);
        reader->setDelegate(batches);
    }
    void write(int located) {
        for (int k = 0; k < located; ++k) place(1 + k % 10, kNow.addingTimeInterval(-60.0 * k), (k % 170) - 84.5, (k % 350) - 174.5);
        place(5, kNow, -1, -1);
        place(5, kNow, -1, 30);
        place(5, kNow, 30, -1);
        save();
    }
    // Runs the clock in steps of a hundredth of a second until `count` batches came or 5 s passed.
    // With `drain`, a second of the clock more, for anything that would still come.
    void run(std::size_t count, bool drain = true) {
        for (int i = 0; i < 500 && batches->sizes.size() < count; ++i) {
            foundation::RunLoop::runUntil([&] { return batches->sizes.size() >= count; }, 0.01);
            if (batches->sizes.size() >= count) break;
            driver->advance(0.01);
        }
        if (!drain) return;
        driver->advance(1);
        foundation::RunLoop::runUntil([] { return false; }, 0.05);
        driver->runUntilIdle();
    }
    std::shared_ptr<MapDataReader> reader = std::make_shared<MapDataReader>();
    std::shared_ptr<Batches> batches = std::make_shared<Batches>();
};

// Batches of 500 and a last, possibly empty one, at least 0.1 s of the clock apart.
TEST_F(MapDataReaderTest, BatchesOfFiveHundred) {
    struct Case {
        int located;
        std::vector<std::size_t> sizes;
    };
    const std::vector<Case> cases = {{0, {0}}, {499, {499}}, {500, {500, 0}}, {1000, {500, 500, 0}}};
    int written = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.located);
        write(c.located - written);
        written = c.located;
        batches->sizes.clear();
        batches->times.clear();
        reader->startReadingMoodData();
        run(c.sizes.size());
        EXPECT_EQ(batches->sizes, c.sizes);
        for (std::size_t i = 1; i < batches->times.size(); ++i) EXPECT_GE(batches->times[i] - batches->times[i - 1], 0.1 - 1e-9);
    }
}

// A stop or a restart with batches queued: none of the old read arrives later; one date alone restricts
// nothing; a tag nobody has gives one empty batch.
TEST_F(MapDataReaderTest, StaleBatchesAreDropped) {
    write(1200);
    reader->startReadingMoodData();
    run(1, false);
    ASSERT_EQ(batches->sizes.size(), 1u);
    reader->stopReadingData();
    run(5);
    EXPECT_EQ(batches->sizes, (std::vector<std::size_t>{500}));

    batches->sizes.clear();
    reader->setStartDate(kNow.addingTimeInterval(-600));
    reader->startReadingMoodData();
    reader->startReadingMoodData();  // restart at once: only the second read's batches
    run(3);
    EXPECT_EQ(batches->sizes, (std::vector<std::size_t>{500, 500, 200}));

    // The end is the first instant after the period: an entry at the end is not read.
    batches->sizes.clear();
    reader->setEndDate(kNow.addingTimeInterval(60));
    reader->startReadingMoodData();
    run(1);
    EXPECT_EQ(batches->sizes, (std::vector<std::size_t>{11})) << "minutes 0 to 10 before now";
    batches->sizes.clear();
    reader->setEndDate(kNow);
    reader->startReadingMoodData();
    run(1);
    EXPECT_EQ(batches->sizes, (std::vector<std::size_t>{10})) << "minutes 1 to 10 before now";

    batches->sizes.clear();
    reader->setStartDate(std::nullopt);
    reader->setEndDate(std::nullopt);
    reader->setTagsSet({"nobody"});
    reader->startReadingMoodData();
    run(1);
    EXPECT_EQ(batches->sizes, (std::vector<std::size_t>{0}));
}

}  // namespace
}  // namespace historytest
