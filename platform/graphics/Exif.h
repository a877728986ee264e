#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/graphics/Image.h"

namespace graphics {

// The orientation recorded in a JPEG file: the first APP1 segment "Exif\0\0" whose TIFF structure (either
// byte order) holds tag 0x0112 in IFD0 with a value 1..8. Nothing when absent, out of range or damaged;
// every offset is checked against the data, so any input is safe.
std::optional<ImageOrientation> jpegExifOrientation(std::span<const std::uint8_t> jpeg);

// The body of an APP1 segment (after marker and length) that records only this orientation.
std::vector<std::uint8_t> exifSegmentForOrientation(ImageOrientation orientation);

}  // namespace graphics
