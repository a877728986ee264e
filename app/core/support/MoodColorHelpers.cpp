/*
 * Turns hex numbers into colours; without an alpha they are opaque.
 */
#include "app/core/support/MoodColorHelpers.h"

graphics::Color colorFromHex(std::uint64_t hex) { return colorFromHex(hex, 1); }

graphics::Color colorFromHex(std::uint64_t hex, double alpha) { return graphics::Color::fromHex(hex, alpha); }
