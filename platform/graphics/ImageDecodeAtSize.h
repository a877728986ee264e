#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/graphics/ImageCodec.h"

namespace graphics {

// Decoding for a wanted size in pixels, as shown (after the orientation): the result's shown size covers
// it in both directions, or is the whole image when that is smaller. A JPEG is decoded by libjpeg-turbo's
// scaled IDCT at the smallest scale n/8 that still covers; a PNG is decoded whole and then scaled down to
// the smallest covering size (upright). A JPEG keeps its orientation. The limits apply to the stored size.
// A wanted size that is not positive is refused (ImageCodecUnsupported).
Image decodeImageCovering(std::span<const std::uint8_t> data, Size wanted, foundation::Error* error = nullptr,
                          const DecodeLimits& limits = {});
Image loadImageFileCovering(const std::string& path, Size wanted, foundation::Error* error = nullptr,
                            const DecodeLimits& limits = {});

// A thumbnail of exactly `size` pixels: the covering decode, upright, drawn by scaledToFill.
Image loadThumbnailFile(const std::string& path, Size size, foundation::Error* error = nullptr,
                        const DecodeLimits& limits = {});
Image decodeThumbnail(std::span<const std::uint8_t> data, Size size, foundation::Error* error = nullptr,
                      const DecodeLimits& limits = {});

// The numerator n of the smallest JPEG scale n/8 (1..8) whose output (libjpeg rounds each side up) covers
// the wanted shown size; 8 when none smaller does.
int jpegScaleNumeratorCovering(int storedWidth, int storedHeight, ImageOrientation orientation, Size wanted);

}  // namespace graphics
