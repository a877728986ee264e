/*
 * Checks decoding to a wanted size, where the result must cover that size without being enlarged,
 * and thumbnails, which must match it exactly. The first test covers the choice of JPEG scale as
 * pure arithmetic. The others read files that the fixture writes once into a temporary folder and
 * that the tests leave unchanged. Wanted sizes refer to the picture as shown, so turned photos
 * check that width and height are swapped at the right moment.
 */
#include <gtest/gtest.h>

#include "platform/foundation/FileManager.h"
#include "platform/graphics/ImageDecodeAtSize.h"
#include "tests/support/PhotoFixtures.h"
#include "tests/support/TempDataRoot.h"

using namespace graphics;
using testsupport::expectUprightQuadrants;
using testsupport::quadrantImage;

namespace {

TEST(ImageDecodeAtSize, ScaleIsTheSmallestThatStillCovers) {
    struct Case {
        int width, height;
        ImageOrientation orientation;
        Size wanted;
        int numerator;
    };
    // The numerator counts eighths. For 4000 x 3000, 1/8 gives 500 x 375, so asking for 501 needs
    // 2/8. Rounding up makes 4001 x 3001 at 1/8 into 501 x 376, just enough. The image turned
    // right shows as 1000 x 4000, where 2/8 gives 250 x 1000; unturned, its height of 1000 needs
    // all 8.
    const Case cases[] = {
        {4000, 3000, ImageOrientation::Up, {500, 375}, 1},
        {4000, 3000, ImageOrientation::Up, {501, 375}, 2},
        {4001, 3001, ImageOrientation::Up, {501, 376}, 1},  // libjpeg rounds each side up
        {4000, 3000, ImageOrientation::Up, {4000, 3000}, 8},
        {4000, 3000, ImageOrientation::Up, {9000, 10}, 8},  // never above the whole image
        {4000, 1000, ImageOrientation::Right, {200, 1000}, 2},  // the wanted size is as shown
        {4000, 1000, ImageOrientation::Up, {200, 1000}, 8},
        {4032, 3024, ImageOrientation::Up, {160, 160}, 1},
        {4032, 3024, ImageOrientation::Up, {640, 640}, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(jpegScaleNumeratorCovering(c.width, c.height, c.orientation, c.wanted), c.numerator)
            << c.width << "x" << c.height << " for " << c.wanted.width << "x" << c.wanted.height;
}

class DecodeAtSizeFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Must come first, because path() reads root_ for every file written below.
        root_ = new testsupport::TempDataRoot;
        testsupport::writeFixture(path("wide.jpg"), encodeJPEG(quadrantImage(4000, 3000), 0.9));
        // The size given is the one shown; the pixels are stored 4000 x 3000.
        testsupport::writeFixture(path("turned.jpg"), encodeJPEG(quadrantImage(3000, 4000, ImageOrientation::Right), 0.9));
        testsupport::writeFixture(path("small.png"), encodePNG(quadrantImage(400, 300)));
        std::vector<std::uint8_t> bytes = *foundation::contentsOfFile(path("wide.jpg"));
        // Keeps the first third, so the file still begins as a JPEG but its picture data breaks
        // off.
        bytes.resize(bytes.size() / 3);
        testsupport::writeFixture(path("damaged.jpg"), bytes);
        // The name says JPEG but the content does not, which shows that the format is judged by
        // the bytes.
        testsupport::writeFixture(path("text.jpg"), std::vector<std::uint8_t>{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i'});
    }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }
    static std::string path(const std::string& name) { return root_->path() + "/" + name; }
    static testsupport::TempDataRoot* root_;
};
testsupport::TempDataRoot* DecodeAtSizeFiles::root_ = nullptr;

TEST_F(DecodeAtSizeFiles, JpegComesOutAtTheScaledSizeWithItsOrientation) {
    Image wide = loadImageFileCovering(path("wide.jpg"), {160, 160});
    ASSERT_FALSE(wide.isNull());
    // Covering is not fitting: 1/8 is the smallest scale on offer, so a request for 160 x 160
    // yields 500 x 375.
    EXPECT_EQ(wide.pixelWidth(), 500);
    EXPECT_EQ(wide.pixelHeight(), 375);
    EXPECT_EQ(wide.orientation(), ImageOrientation::Up);
    expectUprightQuadrants(wide, "wide");

    // Shown 3000 x 4000; stored 4000 x 3000 turned right.
    Image turned = loadImageFileCovering(path("turned.jpg"), {400, 600});
    ASSERT_FALSE(turned.isNull());
    EXPECT_EQ(turned.orientation(), ImageOrientation::Right);
    // At 1/8 it would show as 375 x 500, short of 400 x 600, so 2/8 is used. size() is as shown,
    // while the pixels remain unturned.
    EXPECT_EQ(turned.size(), (Size{750, 1000}));
    expectUprightQuadrants(turned, "turned");
}

TEST_F(DecodeAtSizeFiles, PngDecodesWholeThenScalesDownToCover) {
    Image scaled = loadImageFileCovering(path("small.png"), {100, 100});
    ASSERT_FALSE(scaled.isNull());
    // The height decides: 100 / 300 is a third, and 400 / 3 = 133.3 is rounded up to 134 so that
    // the result never falls short.
    EXPECT_EQ(scaled.size(), (Size{134, 100}));
    expectUprightQuadrants(scaled, "png");
    // A request larger than the picture returns it at its own size.
    EXPECT_EQ(loadImageFileCovering(path("small.png"), {800, 800}).size(), (Size{400, 300}));
}

TEST_F(DecodeAtSizeFiles, ThumbnailIsExactlyTheSizeAndUpright) {
    for (const char* name : {"wide.jpg", "turned.jpg", "small.png"}) {
        Image thumb = loadThumbnailFile(path(name), {264, 264});
        ASSERT_FALSE(thumb.isNull()) << name;
        EXPECT_EQ(thumb.pixelWidth(), 264) << name;
        EXPECT_EQ(thumb.pixelHeight(), 264) << name;
        // The turn has been worked into the pixels, so a thumbnail needs no orientation when
        // drawn, even from the turned photo.
        EXPECT_EQ(thumb.orientation(), ImageOrientation::Up) << name;
        expectUprightQuadrants(thumb, name);
    }
}

TEST_F(DecodeAtSizeFiles, FailuresAreErrorsNotImages) {
    struct Case {
        std::string name;
        Size wanted;
        DecodeLimits limits;
        long long code;
    };
    DecodeLimits tight;
    // Far below both pictures: 12,000,000 pixels for the JPEG and 120,000 for the PNG. Even at 1/8
    // the JPEG would have 187,500, so scaling down does not bring it under the limit.
    tight.maxPixels = 1000;
    const Case cases[] = {
        {"damaged.jpg", {100, 100}, {}, ImageCodecCorrupt},
        {"text.jpg", {100, 100}, {}, ImageCodecUnknownFormat},
        {"wide.jpg", {0, 100}, {}, ImageCodecUnsupported},
        {"wide.jpg", {100, 100}, tight, ImageCodecTooLarge},
        {"small.png", {100, 100}, tight, ImageCodecTooLarge},
    };
    for (const Case& c : cases) {
        foundation::Error error;
        EXPECT_TRUE(loadThumbnailFile(path(c.name), c.wanted, &error, c.limits).isNull()) << c.name;
        EXPECT_EQ(error.domain, kImageCodecErrorDomain) << c.name;
        EXPECT_EQ(error.code, c.code) << c.name << ": " << error.localizedDescription();
    }
    foundation::Error missing;
    EXPECT_TRUE(loadThumbnailFile(path("none.jpg"), {10, 10}, &missing).isNull());
    // A missing file fails before there is any data to decode, so no particular domain or code is
    // required.
    EXPECT_FALSE(missing.domain.empty());
}

}  // namespace
