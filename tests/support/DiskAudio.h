#pragma once
// The mixer's output caught in a file: SDL's "disk" audio driver writes what would have been played, as
// interleaved 16-bit stereo at the mixer's rate, so a test can look at what was heard. Start it before the
// first player is made; stop() closes the mixer and so the file.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/services/AudioPlayer.h"
#include "tests/support/TempDataRoot.h"

namespace testsupport {

class DiskAudio {
public:
    static constexpr int kRate = 44100;

    DiskAudio() : path_(folder_.path() + "/audio.raw") {
        services::AudioPlayer::shutdownMixer();
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", path_.c_str(), 1);
    }
    ~DiskAudio() {
        stop();
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
    }
    void stop() { services::AudioPlayer::shutdownMixer(); }

    // Left and right averaged, -1..1.
    std::vector<double> samples() const {
        std::ifstream in(path_, std::ios::binary);
        std::vector<double> mono;
        int16_t frame[2];
        while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) mono.push_back((frame[0] + frame[1]) / 65536.0);
        return mono;
    }

    // The strength of one frequency in samples [begin, end): the Goertzel filter's magnitude, normalised
    // so that a full-scale sine gives about 0.5.
    static double tone(const std::vector<double>& s, size_t begin, size_t end, double frequency) {
        if (end > s.size()) end = s.size();
        if (begin >= end) return 0;
        const double w = 2 * M_PI * frequency / kRate, c = 2 * std::cos(w);
        double a = 0, b = 0;
        for (size_t i = begin; i < end; ++i) {
            const double next = s[i] + c * a - b;
            b = a;
            a = next;
        }
        const double power = a * a + b * b - c * a * b;
        return std::sqrt(std::max(0.0, power)) / static_cast<double>(end - begin);
    }

    // Seconds from the first to the last sample louder than `threshold`; 0 for silence.
    static double soundingSeconds(const std::vector<double>& s, double threshold = 0.02) {
        size_t first = s.size(), last = 0;
        for (size_t i = 0; i < s.size(); ++i)
            if (std::fabs(s[i]) > threshold) {
                if (first == s.size()) first = i;
                last = i;
            }
        return first == s.size() ? 0 : static_cast<double>(last - first + 1) / kRate;
    }

private:
    TempDataRoot folder_;
    std::string path_;
};

}  // namespace testsupport
