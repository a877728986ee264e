// Our EXIF reader, on whole JPEG files and on APP1 bodies wrapped into the smallest JPEG start.
#include <string>

#include "platform/graphics/Exif.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using graphics::ImageOrientation;

// The EXIF body must fit one segment; beyond that nothing is allocated but the input itself.
const fuzz::Bounds kBounds{70'000, 1 * fuzz::kMegabyte, 16 * fuzz::kMegabyte};

std::vector<std::uint8_t> jpegStartWithApp1(std::span<const std::uint8_t> body) {
    const std::size_t length = body.size() + 2;
    std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length)};
    jpeg.insert(jpeg.end(), body.begin(), body.end());
    jpeg.insert(jpeg.end(), {0xFF, 0xDA, 0x00, 0x02});
    return jpeg;
}

void checkOrientation(const std::optional<ImageOrientation>& orientation) {
    if (!orientation) return;
    const int value = static_cast<int>(*orientation);
    FUZZ_CHECK(value >= 1 && value <= 8);
}

}  // namespace

MOOD_FUZZ_BOUNDS(kBounds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> input(data, size);
    checkOrientation(graphics::jpegExifOrientation(input));
    if (size + 2 <= 0xFFFF) {
        const auto wrapped = jpegStartWithApp1(input);
        const auto orientation = graphics::jpegExifOrientation(wrapped);
        checkOrientation(orientation);
        // The reader takes the first EXIF segment, so a second one after it changes nothing.
        if (orientation) {
            auto second = graphics::exifSegmentForOrientation(
                *orientation == ImageOrientation::Up ? ImageOrientation::Right : ImageOrientation::Up);
            auto twice = wrapped;
            twice.resize(twice.size() - 4);
            const std::size_t length = second.size() + 2;
            twice.insert(twice.end(), {0xFF, 0xE1, std::uint8_t(length >> 8), std::uint8_t(length)});
            twice.insert(twice.end(), second.begin(), second.end());
            twice.insert(twice.end(), {0xFF, 0xDA, 0x00, 0x02});
            FUZZ_CHECK(graphics::jpegExifOrientation(twice) == orientation);
        }
    }
    // Our own writer's segment for the orientation this input picks reads back as that orientation.
    const auto picked = static_cast<ImageOrientation>(size > 0 ? data[0] % 8 + 1 : 1);
    FUZZ_CHECK(graphics::jpegExifOrientation(jpegStartWithApp1(graphics::exifSegmentForOrientation(picked))) == picked);
    return 0;
}
