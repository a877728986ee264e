#pragma once
#include <cstdint>

#include "platform/graphics/Color.h"

// A colour written as 0xRRGGBB; bits above the 24th are ignored.
graphics::Color colorFromHex(std::uint64_t hex);
graphics::Color colorFromHex(std::uint64_t hex, double alpha);
