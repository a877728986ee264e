#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/Value.h"

namespace services {

// The link to the companion watch. The desktop's watch is another program of the same user (tools/watchpeer)
// that connects to a Unix socket in the data root.
//
// Wire format: every frame is a 4-byte big-endian length (at most kWatchFrameMaxLength) and one binary
// property list whose root is a dictionary:
//   message          {"id": n >= 1, "wantsReply": bool, "body": dict}
//   reply            {"replyTo": n, "body": dict}
//   transport error  {"replyTo": n or 0, "error": text}
// A second peer is answered with the transport error "busy" and closed, and so is a peer whose frame is not
// complete within kWatchFrameTimeout: one peer at a time cannot hold the link with a frame it never ends.

inline constexpr const char* kWatchSessionErrorDomain = "WatchSessionErrorDomain";
enum WatchSessionErrorCode : long long {
    kWatchSessionNotActivated = 1,  // no session, or not yet activated
    kWatchSessionNotReachable = 2,  // no peer connected, or it went away before replying
    kWatchSessionTransport = 3,     // the frame could not be written
    kWatchSessionRemote = 4,        // the peer answered with a transport error
};

inline constexpr std::size_t kWatchFrameMaxLength = 64 * 1024;
// Seconds of the process clock a frame may take from its first byte to its last; a slower peer is closed.
inline constexpr double kWatchFrameTimeout = 5;
inline constexpr const char* kWatchDirectoryName = "Watch";
inline constexpr const char* kWatchSocketName = "session.sock";
inline constexpr const char* kWatchPairedMarkerName = "paired";
inline constexpr const char* kWatchBusyError = "busy";

// Library/Watch under a data root, and the socket and marker in it.
std::string watchSessionDirectory(const std::string& dataRoot);
std::string watchSocketPath(const std::string& dataRoot);
std::string watchPairedMarkerPath(const std::string& dataRoot);

// One frame: the length prefix and the binary plist of `frame`; nullopt when it cannot be written or is
// longer than a frame may be.
std::optional<foundation::Bytes> encodeWatchFrame(const foundation::Dictionary& frame, foundation::Error* error = nullptr);
// The dictionary of one frame's payload; nullopt with the reason when it is not a binary plist dictionary.
std::optional<foundation::Dictionary> decodeWatchFrame(std::string_view payload, std::string* problem);

// Cuts a byte stream into frame payloads.
class WatchFrameReader {
public:
    enum class Status { NeedMore, Frame, TooLarge };
    void append(const char* data, std::size_t size) { buffer_.append(data, size); }
    // Frame: the next payload is in `payload`. TooLarge: the stream announced a longer frame and is unusable.
    Status next(std::string& payload);
    bool hasPartialFrame() const { return !buffer_.empty(); }
    void clear() { buffer_.clear(); }

private:
    std::string buffer_;
};

// The checks of an incoming frame that is not a reply: the id (0 when it has none usable) and the body,
// or the reason it is refused.
struct WatchIncomingMessage {
    int64_t id = 0;
    bool wantsReply = false;
    foundation::Dictionary body;
    std::string problem;  // empty when the message is usable
};
WatchIncomingMessage parseWatchMessage(const foundation::Dictionary& frame);

enum class WatchActivationState { NotActivated, Inactive, Activated };

class WatchSession;

// Called on the session's own queue (`WatchSession::queue()`).
class WatchSessionDelegate {
public:
    using ReplyHandler = std::function<void(const foundation::Dictionary& reply)>;
    virtual ~WatchSessionDelegate() = default;
    virtual void activationDidComplete(WatchSession& session, WatchActivationState state,
                                       const std::optional<foundation::Error>& error) = 0;
    // `replyHandler` is null when the peer wants no reply; it may be called once, from any thread.
    virtual void didReceiveMessage(WatchSession& session, const foundation::Dictionary& message,
                                   ReplyHandler replyHandler) = 0;
};

class WatchSession : public std::enable_shared_from_this<WatchSession> {
public:
    using ReplyHandler = WatchSessionDelegate::ReplyHandler;
    using ErrorHandler = std::function<void(const foundation::Error& error)>;

    virtual ~WatchSession() = default;

    // The process's session: a LocalWatchSession for the data root, made on first use, or what a test
    // installed. isSupported() is false when it could not be set up (the reason is logged).
    static bool isSupported();
    static std::shared_ptr<WatchSession> defaultSession();
    // Tests: install a session, or null so that the next defaultSession() makes a fresh local one.
    static void setDefaultSession(std::shared_ptr<WatchSession> session);

    void setDelegate(std::weak_ptr<WatchSessionDelegate> delegate);
    std::shared_ptr<WatchSessionDelegate> delegate() const;
    const std::shared_ptr<foundation::Queue>& queue() const { return queue_; }

    virtual bool supported() const { return true; }
    // Completes on the session's queue with the paired state known.
    virtual void activate() = 0;
    virtual WatchActivationState activationState() const = 0;
    virtual bool isPaired() const = 0;
    virtual bool isReachable() const = 0;
    // Thread-safe. The reply (when `reply` is given) or the error arrives on the session's queue; a message
    // that cannot be sent reports to `error` only.
    virtual void sendMessage(const foundation::Dictionary& message, ReplyHandler reply, ErrorHandler error) = 0;

protected:
    WatchSession();
    void reportActivation(WatchActivationState state, std::optional<foundation::Error> error);
    void reportError(const ErrorHandler& handler, foundation::Error error);
    // Hands a message to the delegate on the session's queue.
    void deliver(foundation::Dictionary message, ReplyHandler replyHandler);

private:
    std::shared_ptr<foundation::Queue> queue_;
    mutable std::mutex delegateMutex_;
    std::weak_ptr<WatchSessionDelegate> delegate_;
};

// The socket session: "Library/Watch/session.sock" under the data root, in a folder of mode 0700, the
// socket 0600, and every peer's uid checked against ours. One peer at a time. Paired means the marker
// "paired" stands beside the socket; it is written when the first peer is accepted.
class LocalWatchSession : public WatchSession {
public:
    // Binds the socket at once: a stale socket is replaced; a live one, something else at the path or a
    // path too long for a socket leave the session unsupported (logged).
    explicit LocalWatchSession(std::string dataRoot);
    ~LocalWatchSession() override;

    bool supported() const override { return listenFd_ >= 0; }
    void activate() override;
    WatchActivationState activationState() const override;
    bool isPaired() const override;
    bool isReachable() const override;
    void sendMessage(const foundation::Dictionary& message, ReplyHandler reply, ErrorHandler error) override;
    // A frame of the peer has begun and not yet ended (its deadline runs).
    bool isReadingFrame() const;

private:
    struct Pending {
        ReplyHandler reply;
        ErrorHandler error;
        uint64_t connection = 0;
    };
    void bindSocket();
    void run();
    void acceptPeer();
    void readPeer(int fd);
    void handleFrame(const std::string& payload);
    void dropPeer(const char* why);
    bool writeFrameLocked(const foundation::Dictionary& frame);
    void sendReply(uint64_t connection, int64_t id, const foundation::Dictionary& body);
    void failPending(uint64_t connection);
    // I/O thread, after a read: arms the deadline of a frame that has begun, or disarms it.
    void updateFrameDeadline();
    void frameTimedOut(uint64_t serial);

    const std::string dataRoot_;
    std::string socketPath_;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> stopping_{false};

    mutable std::mutex mutex_;
    WatchActivationState state_ = WatchActivationState::NotActivated;
    bool paired_ = false;
    int peerFd_ = -1;
    uint64_t connection_ = 0;
    int64_t nextId_ = 1;
    std::unordered_map<int64_t, Pending> pending_;
    bool readingFrame_ = false;
    uint64_t frameSerial_ = 0;  // which frame the armed deadline belongs to
    foundation::DelayedBlock frameDeadline_;
    WatchFrameReader reader_;  // I/O thread only
};

// A scriptable session for tests: supported or not, paired or not, a peer reachable or not; it records what
// is sent and lets a test deliver the watch's messages.
class FakeWatchSession : public WatchSession {
public:
    void setSupported(bool supported) { supported_ = supported; }
    void setPaired(bool paired) { paired_ = paired; }
    void setReachable(bool reachable) { reachable_ = reachable; }

    bool supported() const override { return supported_; }
    void activate() override;
    WatchActivationState activationState() const override;
    bool isPaired() const override { return paired_; }
    bool isReachable() const override { return reachable_; }
    void sendMessage(const foundation::Dictionary& message, ReplyHandler reply, ErrorHandler error) override;

    std::vector<foundation::Dictionary> sentMessages() const;
    int activations() const { return activations_; }
    // Hands a message from the watch to the delegate on the session's queue; with `onReply` the message
    // wants a reply, which reaches `onReply` (from whichever thread replies).
    void receive(const foundation::Dictionary& message, ReplyHandler onReply);

private:
    std::atomic<bool> supported_{true}, paired_{false}, reachable_{false};
    std::atomic<int> activations_{0};
    std::atomic<bool> activated_{false};
    mutable std::mutex mutex_;
    std::vector<foundation::Dictionary> sent_;
};

}  // namespace services
