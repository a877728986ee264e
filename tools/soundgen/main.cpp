// Makes the reminder sounds as MP3 files: `soundgen <folder>` writes "<name>.mp3" for every recipe.
#include <lame/lame.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/soundgen/SoundRecipes.h"

namespace {

using soundgen::Shape;
using soundgen::SoundRecipe;
constexpr double kPi = 3.14159265358979323846;

// A small fixed generator, so every build makes the same files.
struct Noise {
    uint32_t state;
    double next() {
        // Unsigned arithmetic wraps at 32 bits, which the sequence relies on.
        state = state * 1664525u + 1013904223u;
        // The top 24 bits divided by 2^24 give 0 up to but not including 1, stretched here to -1
        // up to 1.
        return static_cast<double>(state >> 8) / static_cast<double>(1u << 24) * 2 - 1;
    }
};

// Computes each sample from its time t alone, apart from the noise, whose state runs on from
// sample to sample. Half a second gives 22050 samples.
std::vector<short> synthesize(const SoundRecipe& recipe) {
    const int count = static_cast<int>(recipe.seconds * soundgen::kSampleRate);
    std::vector<short> samples(static_cast<size_t>(count));
    Noise noise{recipe.seed * 2654435761u};
    const double f = recipe.frequency;
    for (int i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / soundgen::kSampleRate;
        // Rises from 0 to 1 over the first 10 ms and falls likewise at the end: at t = 0.005 it is
        // 0.5.
        const double fade = std::min(1.0, std::min(t, recipe.seconds - t) / 0.01);  // no clicks at the ends
        double v = 0;
        switch (recipe.shape) {
        case Shape::Tone:
            v = 0.8 * std::sin(2 * kPi * f * t) + 0.15 * std::sin(4 * kPi * f * t);
            break;
        case Shape::DingDong: {
            const bool ding = t < recipe.seconds / 2;
            // The decay restarts at the halfway point for the second, lower note: 660 Hz is
            // followed by 550 Hz.
            const double local = ding ? t : t - recipe.seconds / 2;
            v = 0.9 * std::exp(-2.5 * local) * std::sin(2 * kPi * (ding ? f : f * 5 / 6) * t);
            break;
        }
        case Shape::Pulses:
            // Each quarter second holds 0.15 s of tone and 0.1 s without it.
            v = std::fmod(t, 0.25) < 0.15 ? 0.8 * std::sin(2 * kPi * f * t) : 0;
            break;
        case Shape::Sweep:
            // The inner sine shifts the phase by up to 3 radians six times a second, so the pitch
            // swings 18 Hz either side of f.
            v = 0.8 * std::sin(2 * kPi * f * t + 3 * std::sin(2 * kPi * 6 * t));
            break;
        case Shape::Gong:
            v = std::exp(-1.2 * t) * (0.8 * std::sin(2 * kPi * f * t) + 0.2 * std::sin(2 * kPi * f * 2.76 * t));
            break;
        case Shape::Clicks: {
            // A click starts every half second and has faded to about 2% after 0.1 s; sounds
            // shorter than that period get just one.
            const double local = std::fmod(t, 0.5);
            v = 0.9 * std::exp(-40 * local) * std::sin(2 * kPi * f * t);
            break;
        }
        }
        v = v * fade + 0.01 * noise.next();
        // Full scale is 32000, which stays inside the range of a 16-bit short after rounding.
        samples[static_cast<size_t>(i)] = static_cast<short>(std::lround(std::clamp(v, -1.0, 1.0) * 32000));
    }
    return samples;
}

bool encode(const std::vector<short>& samples, const std::filesystem::path& path) {
    lame_global_flags* lame = lame_init();
    if (!lame) return false;
    lame_set_num_channels(lame, 1);
    lame_set_in_samplerate(lame, soundgen::kSampleRate);
    lame_set_out_samplerate(lame, soundgen::kSampleRate);
    lame_set_mode(lame, MONO);
    lame_set_brate(lame, 96);
    lame_set_quality(lame, 5);
    if (lame_init_params(lame) < 0) {
        lame_close(lame);
        return false;
    }
    // Must hold the output of both the encode call and the flush, since the flush appends to the
    // same buffer.
    std::vector<unsigned char> mp3(samples.size() * 5 / 4 + 7200 + 16384);
    int size = lame_encode_buffer(lame, samples.data(), samples.data(), static_cast<int>(samples.size()), mp3.data(),
                                  static_cast<int>(mp3.size()));
    if (size < 0) {
        lame_close(lame);
        return false;
    }
    // The encoder holds back samples until a frame is full; flushing gets the last ones out,
    // written right after the first size bytes.
    const int tail = lame_encode_flush(lame, mp3.data() + size, static_cast<int>(mp3.size()) - size);
    if (tail < 0) {
        lame_close(lame);
        return false;
    }
    size += tail;
    FILE* file = std::fopen(path.c_str(), "wb");
    bool ok = file && std::fwrite(mp3.data(), 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
    // The encoder-delay frame in front lets decoders play the exact length.
    if (ok) lame_mp3_tags_fid(lame, file);
    // Closing can fail when buffered data is written out, so its result counts. It stands before
    // ok so that the file is closed even after a failed write.
    if (file) ok = std::fclose(file) == 0 && ok;
    lame_close(lame);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: soundgen <folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    for (const auto& recipe : soundgen::kRecipes) {
        const auto path = folder / (std::string(recipe.name) + ".mp3");
        // The first failure ends the run; files already written stay in the folder.
        if (!encode(synthesize(recipe), path)) {
            std::fprintf(stderr, "soundgen: could not write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
