// JPEG and PNG decoding through our codec, with its size limits; small images are encoded again and must
// decode to the same size (and, where nothing is lost on the way, the same pixels).
#include <cstring>

#include "platform/graphics/Exif.h"
#include "platform/graphics/ImageCodec.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using graphics::DecodeLimits;

// The codec's limits, with fewer pixels than the app allows so that a run spends its time on parsing
// rather than on filling huge bitmaps; the checks are the same at any bound.
const DecodeLimits kLimits{.maxSide = DecodeLimits{}.maxSide, .maxPixels = 1u << 22, .maxBytes = 1u << 20};
// One bitmap of 4 bytes a pixel is the largest allocation; libjpeg's whole-image coefficient buffers of a
// progressive file (2 bytes per sample, up to 3 full-size components) come on top of it in the working set.
const fuzz::Bounds kBounds{256 * 1024, kLimits.maxPixels * 4 + fuzz::kMegabyte, kLimits.maxPixels * (4 + 6) * 2};

constexpr int kReencodeMaxPixels = 128 * 128;

bool samePixels(const graphics::Image& a, const graphics::Image& b) {
    if (a.pixelWidth() != b.pixelWidth() || a.pixelHeight() != b.pixelHeight()) return false;
    for (int y = 0; y < a.pixelHeight(); ++y)
        for (int x = 0; x < a.pixelWidth(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) return false;
    return true;
}

void checkDecoded(const graphics::Image& image, const foundation::Error& error) {
    if (image.isNull()) {
        FUZZ_CHECK(error.domain == graphics::kImageCodecErrorDomain);
        FUZZ_CHECK(error.code >= graphics::ImageCodecUnknownFormat && error.code <= graphics::ImageCodecUnsupported);
        return;
    }
    FUZZ_CHECK(image.pixelWidth() > 0 && image.pixelHeight() > 0);
    FUZZ_CHECK(image.pixelWidth() <= kLimits.maxSide && image.pixelHeight() <= kLimits.maxSide);
    FUZZ_CHECK(std::uint64_t(image.pixelWidth()) * std::uint64_t(image.pixelHeight()) <= kLimits.maxPixels);
}

}  // namespace

MOOD_FUZZ_BOUNDS(kBounds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> input(data, size);
    foundation::Error error;
    const graphics::Image image = graphics::decodeImage(input, &error, kLimits);
    checkDecoded(image, error);
    if (image.isNull()) return 0;
    const bool isJPEG = size >= 2 && data[0] == 0xFF && data[1] == 0xD8;
    if (isJPEG) FUZZ_CHECK(image.orientation() == graphics::jpegExifOrientation(input).value_or(graphics::ImageOrientation::Up));
    else FUZZ_CHECK(image.orientation() == graphics::ImageOrientation::Up);
    if (image.pixelWidth() * image.pixelHeight() > kReencodeMaxPixels) return 0;

    const graphics::Image upright = image.upright();
    auto png = graphics::encodePNG(image, &error);
    FUZZ_CHECK(!png.empty());
    const graphics::Image fromPNG = graphics::decodePNG(png, &error, kLimits);
    FUZZ_CHECK(!fromPNG.isNull());
    // A JPEG decodes opaque, so its pixels pass through PNG's straight alpha unchanged.
    if (isJPEG) FUZZ_CHECK(samePixels(fromPNG, upright));
    else FUZZ_CHECK(fromPNG.pixelWidth() == upright.pixelWidth() && fromPNG.pixelHeight() == upright.pixelHeight());

    auto jpeg = graphics::encodeJPEG(image, 0.9, &error);
    FUZZ_CHECK(!jpeg.empty());
    const graphics::Image fromJPEG = graphics::decodeJPEG(jpeg, &error, kLimits);
    FUZZ_CHECK(!fromJPEG.isNull());
    FUZZ_CHECK(fromJPEG.orientation() == image.orientation());
    FUZZ_CHECK(fromJPEG.pixelWidth() == image.pixelWidth() && fromJPEG.pixelHeight() == image.pixelHeight());
    return 0;
}
