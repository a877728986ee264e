#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace services {

class AudioPlayer;

class AudioPlayerDelegate {
public:
    virtual ~AudioPlayerDelegate() = default;
    // On the main queue when the sound has played to its end; never after stop().
    virtual void audioPlayerDidFinishPlaying(AudioPlayer& player, bool successfully) = 0;
};

// One sound file decoded whole into memory (MP3, WAV, Ogg) and played once on the process's shared mixer.
// Players play side by side; a new preview that should replace one stops the old first.
class AudioPlayer : public std::enable_shared_from_this<AudioPlayer> {
public:
    // None for a missing or undecodable file, or when there is no audio device (logged once per process).
    static std::shared_ptr<AudioPlayer> make(const std::string& path);
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    void setDelegate(std::weak_ptr<AudioPlayerDelegate> delegate) { delegate_ = std::move(delegate); }
    // From the start. False when the mixer has no free channel.
    bool play();
    void stop();
    bool isPlaying() const;
    // Seconds of sound in the file.
    double duration() const;
    const std::string& path() const { return path_; }

    // Closes the shared mixer (tests between runs with other audio drivers); players made before go silent.
    static void shutdownMixer();

    // The mixer's report that a play ended, on the main queue; ignored unless it is of the current play.
    void channelFinished(uint64_t generation);

    struct Chunk;

private:
    AudioPlayer(std::string path, std::shared_ptr<Chunk> chunk);

    std::string path_;
    std::shared_ptr<Chunk> chunk_;
    std::weak_ptr<AudioPlayerDelegate> delegate_;
    int channel_ = -1;
    // Each play and stop moves it on, so an end reported for an earlier play is not this one's.
    uint64_t generation_ = 0;
};

}  // namespace services
