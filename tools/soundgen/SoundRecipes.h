#pragma once
// The reminder sounds the build makes (tools/soundgen): each file's main tone and length, so tests can
// tell the sounds apart in what the mixer played.
#include <array>
#include <cstdint>
#include <string_view>

namespace soundgen {

enum class Shape { Tone, DingDong, Pulses, Sweep, Gong, Clicks };

struct SoundRecipe {
    std::string_view name;  // file name without ".mp3"
    double frequency;       // the tone that carries most of the sound's energy, Hz
    double seconds;
    Shape shape;
    uint32_t seed;          // of the faint noise under the tone
};

inline constexpr std::array<SoundRecipe, 15> kRecipes{{
    {"Atmosphere", 220, 3.0, Shape::Tone, 1},
    {"Boat horn", 110, 2.5, Shape::Tone, 2},
    {"Cordless phone", 1200, 2.0, Shape::Pulses, 3},
    {"Doorbell", 660, 1.6, Shape::DingDong, 4},
    {"Gong big", 150, 3.0, Shape::Gong, 5},
    {"Gong small", 400, 2.0, Shape::Gong, 6},
    {"Pendulum clock", 1000, 2.0, Shape::Clicks, 7},
    {"Rooster", 1400, 1.8, Shape::Sweep, 8},
    {"Beep 1", 880, 0.5, Shape::Tone, 9},
    {"Beep 2", 1320, 0.6, Shape::Tone, 10},
    {"Click 1", 2000, 0.15, Shape::Clicks, 11},
    {"Click 2", 2500, 0.2, Shape::Clicks, 12},
    {"Click 3", 3000, 0.25, Shape::Clicks, 13},
    {"Click 4", 3500, 0.3, Shape::Clicks, 14},
    // The chime a notification plays for "Default.mp3".
    {"Default chime", 523.25, 1.2, Shape::Gong, 15},
}};

inline constexpr int kSampleRate = 44100;

}  // namespace soundgen
