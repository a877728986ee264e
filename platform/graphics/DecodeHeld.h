#pragma once
// The codec's decodes that leave their budget reservation to the caller (not a public header of the graphics
// layer): a caller that keeps working on the whole bitmap keeps its bytes counted until it lets them go.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/DecodeBudget.h"
#include "platform/graphics/ImageCodec.h"

namespace graphics {

using ExtraDecodeBytes = std::function<std::size_t(int width, int height)>;

// `extraBytes`, when given, adds what the caller will need beside a bitmap of that size (the stored one) to
// the reservation. `held` must not hold anything yet.
Image decodeJPEGHeld(std::span<const std::uint8_t> data, foundation::Error* error, const DecodeLimits& limits,
                     DecodeBudget::Reservation& held, const ExtraDecodeBytes& extraBytes);
Image decodePNGHeld(std::span<const std::uint8_t> data, foundation::Error* error, const DecodeLimits& limits,
                    DecodeBudget::Reservation& held, const ExtraDecodeBytes& extraBytes);
Image decodeImageHeld(std::span<const std::uint8_t> data, foundation::Error* error, const DecodeLimits& limits,
                      DecodeBudget::Reservation& held, const ExtraDecodeBytes& extraBytes);

// A file's bytes for the loaders, refused (ImageCodecTooLarge) beyond `limits.maxBytes`.
std::optional<foundation::Bytes> readImageFileWithin(const std::string& path, const DecodeLimits& limits, foundation::Error* error);

}  // namespace graphics
