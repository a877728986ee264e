#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/graphics/Image.h"

namespace graphics {

inline constexpr const char* kImageCodecErrorDomain = "graphics.ImageCodec";

enum ImageCodecErrorCode : long long {
    ImageCodecUnknownFormat = 1,  // neither JPEG nor PNG
    ImageCodecCorrupt = 2,        // damaged or truncated data
    ImageCodecTooLarge = 3,       // beyond DecodeLimits
    ImageCodecUnsupported = 4,    // a valid file of a kind we do not decode (CMYK JPEG)
    ImageCodecEncodeFailed = 5,
};

// Checked before any pixel memory is taken, the same for every format.
struct DecodeLimits {
    int maxSide = 32767;                      // pixels, each of width and height
    std::uint64_t maxPixels = 120'000'000;    // width x height
    std::size_t maxBytes = 256u * 1024 * 1024;  // of an encoded file
    // Pixels one byte of the file may stand for. Deflate gives at most 1032 bytes a byte, and a PNG row holds
    // at most 8 pixels a byte, so no real PNG goes beyond 8256; a JPEG's entropy coding has no such bound
    // (a few hundred bytes of arithmetic-coded data can claim half a gigabyte of pixels), so the same bound
    // holds it to what a PNG could be.
    std::uint64_t maxPixelsPerByte = 8 * 1032;
};

// Decoded images have scale 1. The bitmap's bytes (and a progressive JPEG's coefficients) are taken from
// DecodeBudget::shared() for the decode's time, so a decode may wait there for room. A JPEG's orientation comes from its EXIF; PNG images are Up.
// Failures answer a null Image and, when `error` is given, say why in kImageCodecErrorDomain.
Image decodeJPEG(std::span<const std::uint8_t> data, foundation::Error* error = nullptr, const DecodeLimits& limits = {});
Image decodePNG(std::span<const std::uint8_t> data, foundation::Error* error = nullptr, const DecodeLimits& limits = {});
// JPEG or PNG by the data's signature.
Image decodeImage(std::span<const std::uint8_t> data, foundation::Error* error = nullptr, const DecodeLimits& limits = {});
Image loadImageFile(const std::string& path, foundation::Error* error = nullptr, const DecodeLimits& limits = {});

// JPEG at a quality 0..1 (the diary stores photos at 0.99), 4:2:0. The stored pixels are written with
// the orientation in an EXIF segment (none for Up); transparency is dropped as if drawn over black.
// Empty on failure.
std::vector<std::uint8_t> encodeJPEG(const Image& image, double quality, foundation::Error* error = nullptr);
// PNG with straight alpha, of the upright image.
std::vector<std::uint8_t> encodePNG(const Image& image, foundation::Error* error = nullptr);
bool writePNGFile(const Image& image, const std::string& path, foundation::Error* error = nullptr);

}  // namespace graphics
