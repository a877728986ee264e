#pragma once
#include <cstdint>
#include <string>

namespace foundation {

// Appends the UTF-8 form of a Unicode scalar value (the caller has refused surrogates and values past U+10FFFF).
void appendUtf8(std::string& out, uint32_t code);

}  // namespace foundation
