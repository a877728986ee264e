#include "platform/services/AudioPlayer.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <atomic>
#include <map>
#include <mutex>

#include "platform/foundation/Log.h"
#include "platform/foundation/Queue.h"

namespace services {

namespace {

constexpr const char* kLogCategory = "Audio";
constexpr int kFrequency = 44100;
constexpr int kChannels = 2;
constexpr int kChunkSize = 1024;

// Who plays on which mixer channel, for the end the mixer reports from its own thread.
struct Playing {
    std::weak_ptr<AudioPlayer> player;
    uint64_t generation = 0;
};

struct Mixer {
    std::mutex mutex;
    bool tried = false;
    bool open = false;
    std::map<int, Playing> channels;
};

Mixer& mixer() {
    static Mixer* shared = new Mixer;  // the mixer's thread may report after static destruction begins
    return *shared;
}

std::atomic<bool> noDeviceLogged{false};

void logNoDeviceOnce(const std::string& why) {
    if (!noDeviceLogged.exchange(true)) foundation::logWarning(kLogCategory, "no sound: " + why);
}

void channelDone(int channel);

// Opened on first use; false (logged once) without an audio device.
bool openMixer() {
    auto& m = mixer();
    std::lock_guard lock(m.mutex);
    if (m.tried) return m.open;
    m.tried = true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        logNoDeviceOnce(SDL_GetError());
        return false;
    }
    Mix_Init(MIX_INIT_MP3);
    if (Mix_OpenAudio(kFrequency, AUDIO_S16SYS, kChannels, kChunkSize) != 0) {
        logNoDeviceOnce(Mix_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    Mix_AllocateChannels(16);
    Mix_ChannelFinished(channelDone);
    m.open = true;
    return true;
}

void channelDone(int channel) {
    Playing playing;
    {
        auto& m = mixer();
        std::lock_guard lock(m.mutex);
        auto it = m.channels.find(channel);
        if (it == m.channels.end()) return;
        playing = it->second;
        m.channels.erase(it);
    }
    foundation::Queue::main()->async([playing] {
        if (auto player = playing.player.lock()) player->channelFinished(playing.generation);
    });
}

}  // namespace

struct AudioPlayer::Chunk {
    Mix_Chunk* chunk = nullptr;
    ~Chunk() {
        if (chunk) Mix_FreeChunk(chunk);
    }
};

std::shared_ptr<AudioPlayer> AudioPlayer::make(const std::string& path) {
    if (!openMixer()) return nullptr;
    Mix_Chunk* decoded = Mix_LoadWAV(path.c_str());
    if (!decoded) {
        foundation::logInfo(kLogCategory, "no player for " + path + ": " + Mix_GetError());
        return nullptr;
    }
    auto chunk = std::make_shared<Chunk>();
    chunk->chunk = decoded;
    return std::shared_ptr<AudioPlayer>(new AudioPlayer(path, std::move(chunk)));
}

AudioPlayer::AudioPlayer(std::string path, std::shared_ptr<Chunk> chunk)
    : path_(std::move(path)), chunk_(std::move(chunk)) {}

AudioPlayer::~AudioPlayer() {
    // A chunk still playing must not be freed under the mixer.
    stop();
}

bool AudioPlayer::play() {
    stop();
    if (!mixer().open) return false;
    // The mixer reports ends under its lock: holding it, the end of this play cannot be reported before the
    // channel is written down as this player's.
    SDL_LockAudio();
    const int channel = Mix_PlayChannel(-1, chunk_->chunk, 0);
    if (channel >= 0) {
        channel_ = channel;
        std::lock_guard lock(mixer().mutex);
        mixer().channels[channel] = Playing{weak_from_this(), generation_};
    }
    SDL_UnlockAudio();
    if (channel < 0) {
        foundation::logInfo(kLogCategory, std::string("no free channel: ") + Mix_GetError());
        return false;
    }
    return true;
}

void AudioPlayer::stop() {
    ++generation_;
    if (channel_ < 0) return;
    const int channel = channel_;
    channel_ = -1;
    {
        std::lock_guard lock(mixer().mutex);
        auto it = mixer().channels.find(channel);
        // Only a channel still ours is halted: another player may have taken it since it ended.
        if (it == mixer().channels.end() || it->second.player.lock().get() != this) return;
        mixer().channels.erase(it);
    }
    if (mixer().open) Mix_HaltChannel(channel);
}

bool AudioPlayer::isPlaying() const { return channel_ >= 0; }

double AudioPlayer::duration() const {
    int frequency = 0, channels = 0;
    Uint16 format = 0;
    if (!chunk_ || !chunk_->chunk || !Mix_QuerySpec(&frequency, &format, &channels) || frequency <= 0) return 0;
    const int bytes = SDL_AUDIO_BITSIZE(format) / 8 * channels;
    return bytes > 0 ? static_cast<double>(chunk_->chunk->alen) / bytes / frequency : 0;
}

void AudioPlayer::channelFinished(uint64_t generation) {
    if (generation != generation_ || channel_ < 0) return;
    channel_ = -1;
    ++generation_;
    if (auto delegate = delegate_.lock()) delegate->audioPlayerDidFinishPlaying(*this, true);
}

void AudioPlayer::shutdownMixer() {
    auto& m = mixer();
    bool wasOpen = false;
    {
        std::lock_guard lock(m.mutex);
        wasOpen = m.open;
        m.open = false;
        m.tried = false;
        m.channels.clear();
    }
    if (!wasOpen) return;
    Mix_HaltChannel(-1);
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace services
