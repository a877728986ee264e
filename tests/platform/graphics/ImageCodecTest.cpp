/*
 * Runs pictures through the JPEG and PNG encoders and back, and feeds the decoders damaged,
 * truncated or oversized data. Most inputs are built in memory: a pixel function makes an image,
 * the encoder makes the bytes, and helpers then splice in an Exif segment or patch a PNG header.
 * Pictures with four differently coloured quadrants reveal a wrong turn or mirror. Failure tests
 * expect a null image together with an error code, and the size test also checks that the shared
 * decode budget was never drawn on.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/DecodeBudget.h"
#include "platform/graphics/Exif.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/ImageDecodeAtSize.h"

using namespace graphics;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Indexed by position: bit 0 is set for the right half and bit 1 for the bottom half. All four are
// opaque, so their premultiplied and plain components are equal.
const Color kQuadrants[4] = {Color(1, 0, 0), Color(0, 1, 0), Color(0, 0, 1), Color(1, 1, 1)};

// Top-left red, top-right green, bottom-left blue, bottom-right white: no turn or mirror maps it to itself.
Color referenceColor(int x, int y, int width, int height) {
    // In a 32 x 16 picture, (20, 3) gives 0 + 1, green, and (20, 9) gives 2 + 1, white.
    return kQuadrants[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
}

// Builds an opaque image by asking colorAt for each pixel, row by row from the top, with no
// padding between rows.
Image imageFrom(int width, int height, const std::function<Color(int, int)>& colorAt) {
    std::vector<std::uint8_t> bytes(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            Color c = colorAt(x, y);
            // Packs alpha, red, green and blue from the high byte down. Fractions are cut off, so
            // 0.5 becomes 127. Alpha is fixed at 255, which makes the value valid as a
            // premultiplied pixel whatever the colour.
            std::uint32_t v = 0xff000000u | std::uint32_t(c.red() * 255) << 16 | std::uint32_t(c.green() * 255) << 8 |
                              std::uint32_t(c.blue() * 255);
            std::memcpy(&bytes[(std::size_t(y) * width + x) * 4], &v, 4);
        }
    return Image::fromPixels(width, height, width * 4, std::move(bytes));
}

// Where a stored pixel shows, by the EXIF definition of each orientation (stored image w x h).
std::pair<int, int> shownAt(int o, int x, int y, int w, int h) {
    // Results for 5 to 8 lie in an h x w picture because the axes trade places. With orientation 6
    // and a stored 16 x 32 image, the stored top-left pixel (0, 0) shows at (31, 0), the top right
    // corner.
    switch (o) {
    case 2: return {w - 1 - x, y};
    case 3: return {w - 1 - x, h - 1 - y};
    case 4: return {x, h - 1 - y};
    case 5: return {y, x};
    case 6: return {h - 1 - y, x};
    case 7: return {h - 1 - y, w - 1 - x};
    case 8: return {y, w - 1 - x};
    default: return {x, y};
    }
}

// (A loop: GCC 12 warns falsely about vector::insert of small ranges.)
void append(Bytes& out, const Bytes& more) {
    for (std::uint8_t b : more) out.push_back(b);
}

// The TIFF of an APP1 "Exif" body holding a Make entry and then the orientation, in either byte order.
Bytes exifBody(int orientation, bool bigEndian) {
    const auto v = std::uint8_t(orientation);
    Bytes body = {'E', 'x', 'i', 'f', 0, 0};
    // Counted from the start of the body, which has 6 bytes before the TIFF, the entry count is at
    // 14, the Make entry at 16 and the orientation entry at 28: tag at 28, type at 30, count at
    // 32, value at 36. The damage tests change bytes by these positions, so a change of layout
    // here must be carried over there.
    const Bytes little = {'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0,
                          0x0F, 0x01, 2, 0, 4, 0, 0, 0, 'A', 'C', 'M', 0,  // Make "ACM"
                          0x12, 0x01, 3, 0, 1, 0, 0, 0, v, 0, 0, 0, 0, 0, 0, 0};
    // A 16-bit value sits at the front of its 4-byte field, so in this order it is 0, v and then
    // two bytes of padding, not v in the last byte.
    const Bytes big = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 2,
                       0x01, 0x0F, 0, 2, 0, 0, 0, 4, 'A', 'C', 'M', 0,
                       0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, v, 0, 0, 0, 0, 0, 0};
    const Bytes& tiff = bigEndian ? big : little;
    append(body, tiff);
    return body;
}

// The JPEG with an APP1 segment of this body right after its start marker.
Bytes withApp1(const Bytes& jpeg, const Bytes& body) {
    // The segment length counts its own two bytes but not the marker. A 44-byte body gives 46,
    // written high byte first as 0x00 0x2E.
    const std::size_t length = body.size() + 2;
    Bytes out = {jpeg[0], jpeg[1], 0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length & 255)};
    append(out, body);
    // The first two bytes, the start marker, have already been written, so the copy resumes after
    // them.
    append(out, Bytes(jpeg.begin() + 2, jpeg.end()));
    return out;
}

// The wide tolerance of 0.12 absorbs JPEG loss while still telling the quadrant colours apart,
// since those differ by a full 1 in at least one component.
void expectColorNear(Color::Premultiplied actual, const Color& expected, const std::string& where) {
    EXPECT_NEAR(actual.red, expected.red(), 0.12) << where;
    EXPECT_NEAR(actual.green, expected.green(), 0.12) << where;
    EXPECT_NEAR(actual.blue, expected.blue(), 0.12) << where;
}

}  // namespace

TEST(ImageCodec, JpegWithEachExifOrientationIsDrawnUpright) {
    constexpr int W = 32, H = 16;  // upright size
    for (bool bigEndian : {false, true}) {
        for (int o = 1; o <= 8; ++o) {
            const bool swap = o >= 5;
            // Orientations 5 to 8 turn the picture by a quarter, so it must be stored 16 x 32 to
            // show as 32 x 16.
            const int sw = swap ? H : W, sh = swap ? W : H;  // stored size
            // Works backwards from the wanted result: each stored pixel takes the colour of the
            // place where it will be shown. Decoding with the right orientation then has to
            // restore the upright quadrants.
            Image stored = imageFrom(sw, sh, [&](int x, int y) {
                auto [dx, dy] = shownAt(o, x, y, sw, sh);
                return referenceColor(dx, dy, W, H);
            });
            Bytes jpeg = withApp1(encodeJPEG(stored, 0.99), exifBody(o, bigEndian));
            foundation::Error error;
            Image decoded = decodeJPEG(jpeg, &error);
            ASSERT_FALSE(decoded.isNull()) << error.description;
            // The enum values equal the Exif numbers 1 to 8, which this cast relies on.
            EXPECT_EQ(int(decoded.orientation()), o);
            EXPECT_EQ(decoded.size(), (Size{W, H}));

            // Two routes must agree: drawing the image, which applies the orientation on the way,
            // and upright(), which gives a copy already turned.
            BitmapContext context({W, H}, 1);
            context.canvas().drawImage(decoded, Rect(0, 0, W, H));
            Image upright = decoded.upright();
            for (int q = 0; q < 4; ++q) {
                // Samples the middle of each quadrant, away from the borders where JPEG blurs
                // colours together. Quadrant 1 gives x = 16 + 8 = 24, y = 0 + 4 = 4.
                const int x = (q % 2) * W / 2 + W / 4, y = (q / 2) * H / 2 + H / 4;
                const std::string where = "orientation " + std::to_string(o) + (bigEndian ? " MM" : " II") +
                                          " quadrant " + std::to_string(q);
                expectColorNear(context.pixelColor(x, y), kQuadrants[q], where + " drawn");
                expectColorNear(upright.premultipliedColorAt(x, y), kQuadrants[q], where + " upright copy");
            }
        }
    }
}

TEST(ImageCodec, ExifReaderRefusesDamagedSegments) {
    const Bytes jpeg = encodeJPEG(Image::filled(4, 4, Color::white()), 0.9);
    Bytes good = exifBody(6, false);
    EXPECT_EQ(jpegExifOrientation(withApp1(jpeg, good)), ImageOrientation::Right);
    // A file without the tag gives nullopt, which callers can tell from an explicit orientation.
    EXPECT_EQ(jpegExifOrientation(jpeg), std::nullopt);

    // Each case starts from a fresh copy of the good body, and withApp1 recomputes the length, so
    // the segment stays well formed and only the TIFF inside is wrong.
    auto damaged = [&](const std::function<void(Bytes&)>& change) {
        Bytes body = good;
        change(body);
        return jpegExifOrientation(withApp1(jpeg, body));
    };
    EXPECT_EQ(damaged([](Bytes& b) { b[6] = 'X'; }), std::nullopt);              // no byte order
    // The offset becomes 240, while the TIFF is only 38 bytes long.
    EXPECT_EQ(damaged([](Bytes& b) { b[10] = 0xF0; }), std::nullopt);            // IFD0 beyond the data
    // 65535 entries claimed, none of them the orientation: the walk stops at the end of the data.
    EXPECT_EQ(damaged([](Bytes& b) { b[14] = 0xFF; b[15] = 0xFF; b[28] = 0x13; }), std::nullopt);
    EXPECT_EQ(damaged([](Bytes& b) { b[36] = 9; }), std::nullopt);  // value out of range
    EXPECT_EQ(damaged([](Bytes& b) { b[30] = 2; }), std::nullopt);  // not a number type
    // 30 bytes keep the orientation tag itself but lose its type, count and value.
    EXPECT_EQ(damaged([](Bytes& b) { b.resize(30); }), std::nullopt);            // cut inside the entry

    // A segment length running past the end of the file.
    Bytes cut = withApp1(jpeg, good);
    // The segment claims 46 bytes from position 4, so it would end at 50, far beyond the 20 bytes
    // kept.
    cut.resize(20);
    EXPECT_EQ(jpegExifOrientation(cut), std::nullopt);
}

TEST(ImageCodec, EncodedOrientationSurvivesTheRoundTrip) {
    Image image = Image::filled(6, 3, Color(0, 0, 1)).withOrientation(ImageOrientation::Left);
    Image back = decodeJPEG(encodeJPEG(image, 0.99));
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.orientation(), ImageOrientation::Left);
    // The orientation travels as a tag: the stored pixels stay 6 wide and are not turned before
    // encoding.
    EXPECT_EQ(back.pixelWidth(), 6);
    EXPECT_NEAR(back.premultipliedColorAt(2, 1).blue, 1, 0.02);
}

TEST(ImageCodec, PngKeepsTransparency) {
    BitmapContext context({4, 2}, 1);
    context.canvas().setFillColor(Color(1, 0, 0, 0.5));
    context.canvas().fillRect(Rect(0, 0, 2, 2));
    Bytes png = encodePNG(context.image());
    ASSERT_FALSE(png.empty());
    Image back = decodeImage(png);
    ASSERT_FALSE(back.isNull());
    // Compared exactly, since PNG is lossless. PNG stores colour without alpha multiplied in, so
    // this also covers the conversion there and back.
    EXPECT_EQ(back.pixel(0, 0), context.image().pixel(0, 0));  // premultiplied red 128 at alpha 128
    EXPECT_EQ(back.pixel(3, 1), 0u);                           // transparent stays transparent
}

TEST(ImageCodec, BadDataGivesErrorsNotCrashes) {
    const Bytes jpeg = encodeJPEG(imageFrom(64, 64, [](int x, int y) { return referenceColor(x, y, 64, 64); }), 0.9);
    const Bytes png = encodePNG(Image::filled(64, 64, Color(0, 1, 0)));
    struct Case {
        const char* name;
        Bytes data;
        long long code;
    };
    // The opening bytes are enough to be recognised as JPEG, so the failure has to come from
    // decoding and be reported as corrupt, not as an unknown format.
    Bytes garbageJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 2, 3};
    // Filler that is the same on every run; the cast keeps the low 8 bits.
    for (int i = 0; i < 200; ++i) garbageJpeg.push_back(std::uint8_t(i * 37));
    const Case cases[] = {
        {"empty", {}, ImageCodecUnknownFormat},
        {"text", {'h', 'e', 'l', 'l', 'o'}, ImageCodecUnknownFormat},
        {"garbage after a JPEG signature", garbageJpeg, ImageCodecCorrupt},
        {"truncated JPEG", Bytes(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2)), ImageCodecCorrupt},
        {"truncated PNG", Bytes(png.begin(), png.begin() + long(png.size() / 2)), ImageCodecCorrupt},
        {"PNG signature only", Bytes(png.begin(), png.begin() + 8), ImageCodecCorrupt},
    };
    for (const Case& c : cases) {
        foundation::Error error;
        // A truncated file must not yield a partly decoded picture: the result is null even where
        // some rows could have been read.
        EXPECT_TRUE(decodeImage(c.data, &error).isNull()) << c.name;
        EXPECT_EQ(error.domain, kImageCodecErrorDomain) << c.name;
        EXPECT_EQ(error.code, c.code) << c.name << ": " << error.description;
    }

    DecodeLimits small;
    // Both pictures are 64 x 64 and intact, so only this limit can make them fail.
    small.maxSide = 32;
    for (const Bytes* data : {&jpeg, &png}) {
        foundation::Error error;
        EXPECT_TRUE(decodeImage(*data, &error, small).isNull());
        EXPECT_EQ(error.code, ImageCodecTooLarge);
    }
    foundation::Error error;
    EXPECT_TRUE(loadImageFile("/nonexistent/photo.jpg", &error).isNull());
    // Only the presence of an error is checked, because a file that cannot be read need not report
    // in the codec's domain.
    EXPECT_FALSE(error.domain.empty());
}

namespace {

// libjpeg-turbo's arithmetic coding of a grey 10950 x 10950 picture: 208 bytes standing for 479 MB of pixels.
const Bytes kHugeArithmeticJpeg = {
    0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
    0x00, 0x01, 0x00, 0x00, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x08, 0x06, 0x06, 0x07, 0x06, 0x05, 0x08,
    0x07, 0x07, 0x07, 0x09, 0x09, 0x08, 0x0a, 0x0c, 0x14, 0x0d, 0x0c, 0x0b, 0x0b, 0x0c, 0x19, 0x12,
    0x13, 0x0f, 0x14, 0x1d, 0x1a, 0x1f, 0x1e, 0x1d, 0x1a, 0x1c, 0x1c, 0x20, 0x24, 0x2e, 0x27, 0x20,
    0x22, 0x2c, 0x23, 0x1c, 0x1c, 0x28, 0x37, 0x29, 0x2c, 0x30, 0x31, 0x34, 0x34, 0x34, 0x1f, 0x27,
    0x39, 0x3d, 0x38, 0x32, 0x3c, 0x2e, 0x33, 0x34, 0x32, 0xff, 0xdb, 0x00, 0x43, 0x01, 0x09, 0x09,
    0x09, 0x0c, 0x0b, 0x0c, 0x18, 0x0d, 0x0d, 0x18, 0x32, 0x21, 0x1c, 0x21, 0x32, 0x32, 0x32, 0x32,
    0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32,
    0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32,
    0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0xff, 0xc9,
    0x00, 0x11, 0x08, 0x2a, 0xc6, 0x2a, 0xc6, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11,
    0x01, 0xff, 0xcc, 0x00, 0x0a, 0x00, 0x10, 0x10, 0x05, 0x01, 0x10, 0x11, 0x05, 0xff, 0xda, 0x00,
    0x0c, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3f, 0x00, 0x1e, 0xb7, 0x80, 0xff, 0xd9,
};

// The checksum PNG uses for its chunks, worked out bit by bit, lowest bit first. It starts from
// all ones and ends with a complement; leaving out either step would give values a PNG reader
// rejects.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ 0xedb88320u : crc >> 1;
    }
    return ~crc;
}

// A PNG whose header claims the size while its data holds a few rows of a small picture.
Bytes pngClaiming(std::uint32_t width, std::uint32_t height) {
    Bytes png = encodePNG(imageFrom(100, 20, [](int x, int y) { return Color((x * 13 % 256) / 255.0, (y * 7 % 256) / 255.0, 0.5); }));
    // The chunk follows the 8-byte signature. Its width is therefore at 16, its height at 20 and
    // its CRC at 29.
    const std::size_t ihdr = 8;  // length, "IHDR", 13 bytes of data, CRC
    for (int i = 0; i < 4; ++i) {
        // PNG numbers are stored high byte first: 10950 is 0x2AC6, written 00 00 2A C6.
        png[ihdr + 8 + std::size_t(i)] = std::uint8_t(width >> (24 - 8 * i));
        png[ihdr + 12 + std::size_t(i)] = std::uint8_t(height >> (24 - 8 * i));
    }
    // Covers the 4 type bytes and 13 data bytes but not the length. It has to follow the patching,
    // or the header could be refused for a bad checksum before its size is looked at.
    const std::uint32_t crc = crc32(&png[ihdr + 4], 17);
    for (int i = 0; i < 4; ++i) png[ihdr + 21 + std::size_t(i)] = std::uint8_t(crc >> (24 - 8 * i));
    return png;
}

}  // namespace

TEST(ImageCodec, AHeaderClaimingMorePixelsThanItsDataCanHoldIsRefusedAlikeBeforeAnyPixelMemory) {
    const Bytes png = pngClaiming(10950, 10950);
    ASSERT_LT(png.size(), 1400u);
    struct Case {
        const char* name;
        const Bytes& data;
    };
    for (const Case& c : {Case{"arithmetic JPEG", kHugeArithmeticJpeg}, Case{"short PNG", png}}) {
        // The budget is shared, so a peak left by earlier decoding would spoil the zero check
        // below.
        DecodeBudget::shared().resetPeak();
        foundation::Error whole, covering;
        EXPECT_TRUE(decodeImage(c.data, &whole).isNull()) << c.name;
        EXPECT_TRUE(decodeImageCovering(c.data, {64, 64}, &covering).isNull()) << c.name;
        for (const foundation::Error* error : {&whole, &covering}) {
            EXPECT_EQ(error->code, ImageCodecTooLarge) << c.name << ": " << error->description;
            // The code alone could come from an ordinary size limit. The text ties the refusal to
            // the claimed pixels measured against the bytes supplied.
            EXPECT_NE(error->description.find("10950 x 10950 pixels from " + std::to_string(c.data.size()) + " bytes"),
                      std::string::npos)
                << error->description;
        }
        EXPECT_EQ(DecodeBudget::shared().peakHeldBytes(), 0u) << c.name << ": refused before pixel memory was asked for";
    }

    // Real pictures at their sparsest stay well within the bound: one colour over 2000 x 1500.
    const Image plain = Image::filled(2000, 1500, Color(0.2, 0.4, 0.6));
    // Three million pixels of one colour compress extremely well, so this guards against a bound
    // strict enough to turn away genuine flat pictures.
    for (const Bytes& data : {encodeJPEG(plain, 0.9), encodePNG(plain)}) {
        foundation::Error error;
        EXPECT_EQ(decodeImage(data, &error).pixelWidth(), 2000) << error.description;
    }
}

TEST(ImageCodec, JpegQualityChangesTheSize) {
    Image image = imageFrom(64, 64, [](int x, int y) { return Color((x * 7 % 64) / 63.0, (y * 5 % 64) / 63.0, 0.5); });
    EXPECT_GT(encodeJPEG(image, 0.99).size(), encodeJPEG(image, 0.2).size());
    // A null image encodes to no bytes.
    EXPECT_TRUE(encodeJPEG(Image(), 0.5).empty());
}
