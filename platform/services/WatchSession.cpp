/*
 * Carries messages to and from a watch peer over a Unix socket, one peer at a time, each frame a
 * four-byte length followed by a binary property list. The reading thread in run() accepts the
 * peer, cuts its bytes into frames and either matches a reply to its entry in pending_ or hands a
 * message to the delegate. Delegate calls and handlers run on the session's serial queue. mutex_
 * guards the peer descriptor, the pending replies and writing; reader_ belongs to the reading
 * thread. activate() must succeed before sendMessage() can send. The fake keeps the same interface
 * but records messages in memory.
 */
#include "platform/services/WatchSession.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"

namespace services {

namespace {

constexpr const char* kLogCategory = "watch";
// A peer that stops reading cannot hold a sender longer than this.
constexpr int kSendTimeoutSeconds = 2;

std::string errnoText() { return std::strerror(errno); }

// send() may take only part of the data, so this loops until nothing is left. MSG_NOSIGNAL turns a
// vanished peer into an error return instead of a SIGPIPE that would end the process. On false,
// part of a frame may already be on the stream, so the connection cannot carry further frames.
bool writeAll(int fd, const uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Builds the error answer to a frame. Callers pass 0 as replyTo when the error belongs to no
// particular message.
foundation::Dictionary transportError(int64_t replyTo, const std::string& text) {
    return foundation::Dictionary{{"replyTo", foundation::Value(replyTo)}, {"error", foundation::Value(text)}};
}

std::mutex& defaultSessionMutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<WatchSession>& defaultSessionSlot() {
    static std::shared_ptr<WatchSession> session;
    return session;
}

}  // namespace

// Paths and frames ------------------------------------------------------------------------------------------

std::string watchSessionDirectory(const std::string& dataRoot) {
    return dataRoot + "/Library/" + kWatchDirectoryName;
}
std::string watchSocketPath(const std::string& dataRoot) {
    return watchSessionDirectory(dataRoot) + "/" + kWatchSocketName;
}
std::string watchPairedMarkerPath(const std::string& dataRoot) {
    return watchSessionDirectory(dataRoot) + "/" + kWatchPairedMarkerName;
}

// Returns the length, high byte first, then the payload; a payload of 300 bytes starts with 00 00
// 01 2C. The limit counts the payload without those four bytes, and checking it first keeps the
// cast to 32 bits from losing anything.
std::optional<foundation::Bytes> encodeWatchFrame(const foundation::Dictionary& frame, foundation::Error* error) {
    auto payload = foundation::dataFromPropertyList(foundation::Value(frame), foundation::PropertyListFormat::Binary, error);
    if (!payload) return std::nullopt;
    if (payload->size() > kWatchFrameMaxLength) {
        if (error) *error = foundation::Error(kWatchSessionErrorDomain, kWatchSessionTransport, "frame too large");
        return std::nullopt;
    }
    const auto length = static_cast<uint32_t>(payload->size());
    foundation::Bytes bytes = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                               static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    bytes.insert(bytes.end(), payload->begin(), payload->end());
    return bytes;
}

// Accepts only a binary property list whose root is a dictionary. The problem text is not just for
// logs: handleFrame() sends it back to the peer.
std::optional<foundation::Dictionary> decodeWatchFrame(std::string_view payload, std::string* problem) {
    foundation::Error error;
    foundation::PropertyListFormat format = foundation::PropertyListFormat::XML;
    auto value = foundation::propertyListFromData(payload, &error, &format);
    if (!value) {
        if (problem) *problem = "not a property list";
        return std::nullopt;
    }
    if (format != foundation::PropertyListFormat::Binary) {
        if (problem) *problem = "not a binary property list";
        return std::nullopt;
    }
    if (const auto* dictionary = value->asDictionary()) return *dictionary;
    if (problem) *problem = "the root is not a dictionary";
    return std::nullopt;
}

// Takes one frame off the front of the buffer. NeedMore and TooLarge leave the buffer as it is, so
// the caller can append more bytes or must clear it.
WatchFrameReader::Status WatchFrameReader::next(std::string& payload) {
    if (buffer_.size() < 4) return Status::NeedMore;
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer_.data());
    const uint32_t length = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    // Checked before waiting for the payload, so an oversized frame is refused as soon as its four
    // length bytes are in, without buffering the rest.
    if (length > kWatchFrameMaxLength) return Status::TooLarge;
    // With a length of 300, the frame is complete at 304 buffered bytes; anything beyond that
    // stays for the next call.
    if (buffer_.size() < 4 + std::size_t(length)) return Status::NeedMore;
    payload.assign(buffer_, 4, length);
    buffer_.erase(0, 4 + std::size_t(length));
    return Status::Frame;
}

// Checks the fields in order and stops at the first bad one, leaving its reason in problem. The id
// is stored before the other checks so that an error answer can name the message it refuses.
WatchIncomingMessage parseWatchMessage(const foundation::Dictionary& frame) {
    WatchIncomingMessage message;
    const auto* id = frame.find("id");
    if (!id || !id->isInteger() || id->integerOr(0) < 1) {
        message.problem = "no message id";
        return message;
    }
    message.id = id->integerOr(0);
    const auto* wantsReply = frame.find("wantsReply");
    if (!wantsReply || !wantsReply->isBool()) {
        message.problem = "\"wantsReply\" is not a boolean";
        return message;
    }
    message.wantsReply = wantsReply->boolOr(false);
    const auto* body = frame.find("body");
    if (!body || !body->asDictionary()) {
        message.problem = "\"body\" is not a dictionary";
        return message;
    }
    message.body = *body->asDictionary();
    return message;
}

// The session interface --------------------------------------------------------------------------------------

WatchSession::WatchSession() : queue_(foundation::Queue::makeSerial("WatchSession")) {}

// Asking creates the default session if there is none yet, and with it the socket file.
bool WatchSession::isSupported() {
    auto session = defaultSession();
    return session && session->supported();
}

std::shared_ptr<WatchSession> WatchSession::defaultSession() {
    std::lock_guard<std::mutex> lock(defaultSessionMutex());
    auto& session = defaultSessionSlot();
    // Created on first use, under the lock, so two threads cannot both bind the socket. After
    // setDefaultSession(nullptr), the next call makes a new one.
    if (!session) session = std::make_shared<LocalWatchSession>(foundation::dataRootPath());
    return session;
}

void WatchSession::setDefaultSession(std::shared_ptr<WatchSession> session) {
    std::shared_ptr<WatchSession> previous;
    {
        std::lock_guard<std::mutex> lock(defaultSessionMutex());
        previous = std::exchange(defaultSessionSlot(), std::move(session));
    }
    // The old session (its thread and socket) goes outside the lock.
    previous.reset();
}

void WatchSession::setDelegate(std::weak_ptr<WatchSessionDelegate> delegate) {
    std::lock_guard<std::mutex> lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<WatchSessionDelegate> WatchSession::delegate() const {
    std::lock_guard<std::mutex> lock(delegateMutex_);
    return delegate_.lock();
}

// Tells the delegate later, on the queue. The weak pointer keeps a queued report from holding the
// session alive, and needs the session to be owned by a shared_ptr: inside a constructor it is
// still empty, and the report would be lost.
void WatchSession::reportActivation(WatchActivationState state, std::optional<foundation::Error> error) {
    queue_->async([weak = weak_from_this(), state, error] {
        auto self = weak.lock();
        if (!self) return;
        if (auto delegate = self->delegate()) delegate->activationDidComplete(*self, state, error);
    });
}

// The delegate is looked up when the task runs, not when it is queued. With no delegate at that
// moment the message is dropped and its reply handler is not called.
void WatchSession::deliver(foundation::Dictionary message, ReplyHandler replyHandler) {
    queue_->async([weak = weak_from_this(), message = std::move(message), replyHandler] {
        auto self = weak.lock();
        if (!self) return;
        if (auto delegate = self->delegate()) delegate->didReceiveMessage(*self, message, replyHandler);
    });
}

// Queues the handler instead of calling it, so callers may hold mutex_ here: a handler that sends
// another message takes the lock later, on the queue. The task does not refer to the session, so
// it can run after the session has gone.
void WatchSession::reportError(const ErrorHandler& handler, foundation::Error error) {
    if (!handler) return;
    queue_->async([handler, error] { handler(error); });
}

// The socket session -----------------------------------------------------------------------------------------

LocalWatchSession::LocalWatchSession(std::string dataRoot) : dataRoot_(std::move(dataRoot)) {
    socketPath_ = watchSocketPath(dataRoot_);
    bindSocket();
}

// Prepares the socket without listening yet. Each early return leaves listenFd_ unset, which
// activate() reports as an unsupported session; here the reason can only be logged.
void LocalWatchSession::bindSocket() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit with its closing zero. On Linux sun_path holds 108 bytes, so 107
    // characters pass and 108 are refused.
    if (socketPath_.size() >= sizeof(address.sun_path)) {
        foundation::logError(kLogCategory, "no watch session: the socket path is too long: " + socketPath_);
        return;
    }
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);

    // The folder must be a real directory of this user; lstat() does not follow a symbolic link,
    // so a link in its place is refused. It is then brought to mode 0700: a folder at 0755 is
    // changed and used, while one at 0500 is left alone and ends the attempt.
    const std::string directory = watchSessionDirectory(dataRoot_);
    struct stat info{};
    if (!foundation::createDirectory(directory, true) || ::lstat(directory.c_str(), &info) != 0 ||
        !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        foundation::logError(kLogCategory, "no watch session: cannot make the private folder " + directory);
        return;
    }
    // A folder its owner made read-only (a diary kept read-only) keeps its mode, and no session lives there.
    if ((info.st_mode & 07777) != 0700 && ((info.st_mode & S_IWUSR) == 0 || ::chmod(directory.c_str(), 0700) != 0)) {
        foundation::logError(kLogCategory, "no watch session: the folder " + directory + " is read-only or cannot be made private");
        return;
    }

    // bind() fails on a path that already exists, so a leftover socket file has to go first.
    // Anything that is not a socket is left untouched.
    if (::lstat(socketPath_.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            foundation::logError(kLogCategory, "no watch session: something else stands at " + socketPath_);
            return;
        }
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A connection that succeeds proves that a program is listening there, and its socket file
        // must not be taken away.
        const bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        if (probe >= 0) ::close(probe);
        if (live) {
            foundation::logError(kLogCategory, "no watch session: another program listens at " + socketPath_);
            return;
        }
        ::unlink(socketPath_.c_str());  // stale: its program is gone
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        foundation::logError(kLogCategory, "no watch session: socket: " + errnoText());
        return;
    }
    // The mode is narrowed before activate() calls listen(), and until then no one can connect.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(socketPath_.c_str(), 0600) != 0) {
        foundation::logError(kLogCategory, "no watch session: cannot bind " + socketPath_ + ": " + errnoText());
        ::close(fd);
        return;
    }
    listenFd_ = fd;
}

LocalWatchSession::~LocalWatchSession() {
    frameDeadline_.cancel();
    // Set before the byte is written, so run() finds the flag when it wakes. The byte is needed
    // because poll() waits without a time limit.
    stopping_ = true;
    if (wakeFds_[1] >= 0) {
        const char byte = 0;
        [[maybe_unused]] auto ignored = ::write(wakeFds_[1], &byte, 1);
    }
    // The thread uses this object and its descriptors directly, so it must have ended before
    // anything is closed.
    if (thread_.joinable()) thread_.join();
    for (int fd : wakeFds_)
        if (fd >= 0) ::close(fd);
    if (peerFd_ >= 0) ::close(peerFd_);
    // Only a session that bound the socket removes the file; one that failed in bindSocket() may
    // have found another program's socket there.
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(socketPath_.c_str());
    }
}

// Does nothing and reports nothing when already activated. Otherwise the delegate is told of
// success or failure later, on the queue.
void LocalWatchSession::activate() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == WatchActivationState::Activated) return;
    }
    if (listenFd_ < 0) {
        reportActivation(WatchActivationState::NotActivated,
                         foundation::Error(kWatchSessionErrorDomain, kWatchSessionNotActivated, "watch sessions are not supported"));
        return;
    }
    // The pipe is what lets the destructor wake the reading thread out of poll().
    if (::listen(listenFd_, 4) != 0 || ::pipe2(wakeFds_, O_CLOEXEC) != 0) {
        foundation::logError(kLogCategory, "watch session cannot listen: " + errnoText());
        reportActivation(WatchActivationState::NotActivated,
                         foundation::Error(kWatchSessionErrorDomain, kWatchSessionNotActivated, errnoText()));
        return;
    }
    {
        // The marker file outlives the process, so a watch that connected in an earlier run counts
        // as paired before it connects again.
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = WatchActivationState::Activated;
        paired_ = foundation::fileExists(watchPairedMarkerPath(dataRoot_));
    }
    thread_ = std::thread([this] { run(); });
    reportActivation(WatchActivationState::Activated, std::nullopt);
}

WatchActivationState LocalWatchSession::activationState() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

bool LocalWatchSession::isPaired() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return paired_;
}

bool LocalWatchSession::isReachable() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return peerFd_ >= 0;
}

// The body of the reading thread. It alone accepts and drops peers while the session lives; other
// threads only shut the peer's socket down, so the descriptor copied here stays valid through
// poll() and recv().
void LocalWatchSession::run() {
    char buffer[16384];
    while (!stopping_) {
        int peer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            peer = peerFd_;
        }
        pollfd fds[3] = {{wakeFds_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}, {peer, POLLIN, 0}};
        // Without a peer only the first two entries are polled, and the third keeps its zero
        // revents.
        const int count = ::poll(fds, peer >= 0 ? 3 : 2, -1);
        if (count < 0) {
            if (errno == EINTR) continue;
            foundation::logError(kLogCategory, "watch session stops: poll: " + errnoText());
            return;
        }
        if (stopping_ || fds[0].revents) return;
        if (fds[1].revents & POLLIN) acceptPeer();
        // Any event counts, not just readable data: a hang-up or error is then found by recv(),
        // which returns 0 or fails.
        if (peer >= 0 && fds[2].revents) {
            const ssize_t got = ::recv(peer, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (got > 0) {
                reader_.append(buffer, static_cast<std::size_t>(got));
                readPeer(peer);
                updateFrameDeadline();
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                dropPeer(reader_.hasPartialFrame() ? "the peer closed inside a frame" : nullptr);
            }
        }
    }
}

// Admits a peer only when the kernel reports that it runs under this process's user. A second peer
// is told that the session is busy and closed, leaving the first connection undisturbed.
void LocalWatchSession::acceptPeer() {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.uid != ::geteuid()) {
        foundation::logWarning(kLogCategory, "refused a watch peer of another user (uid " +
                                                 std::to_string(credentials.uid) + ")");
        ::close(fd);
        return;
    }
    // A send blocked longer than this fails, which writeAll() reports as false. It matters because
    // frames are written with mutex_ held, and a stuck send would block every other user of the
    // lock.
    const timeval timeout{kSendTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    std::lock_guard<std::mutex> lock(mutex_);
    if (peerFd_ >= 0) {
        if (auto frame = encodeWatchFrame(transportError(0, kWatchBusyError))) writeAll(fd, frame->data(), frame->size());
        ::close(fd);
        return;
    }
    peerFd_ = fd;
    // Numbers the connection so that replies and pending entries of an earlier peer can be told
    // from those of this one.
    ++connection_;
    reader_.clear();
    readingFrame_ = false;
    const std::string marker = watchPairedMarkerPath(dataRoot_);
    if (!foundation::fileExists(marker)) {
        // O_EXCL and O_NOFOLLOW make this create a new file or fail; it does not open an existing
        // file or follow a link.
        const int markerFd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (markerFd >= 0)
            ::close(markerFd);
        else
            foundation::logError(kLogCategory, "cannot write the paired marker " + marker + ": " + errnoText());
    }
}

// Handles every complete frame in the buffer, since one recv() may bring several. The lock is
// released before handleFrame() and dropPeer(), which take it themselves.
void LocalWatchSession::readPeer(int fd) {
    std::string payload;
    while (true) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (peerFd_ != fd) return;
        }
        switch (reader_.next(payload)) {
        case WatchFrameReader::Status::NeedMore:
            return;
        case WatchFrameReader::Status::TooLarge: {
            std::lock_guard<std::mutex> lock(mutex_);
            writeFrameLocked(transportError(0, "frame longer than 65536 bytes"));
        }
            dropPeer("an oversized frame");
            return;
        case WatchFrameReader::Status::Frame: {
            std::lock_guard<std::mutex> lock(mutex_);
            // Ends the current frame's time limit, so a partial frame behind it gets a full one of
            // its own.
            readingFrame_ = false;
        }
            handleFrame(payload);
            break;
        }
    }
}

// Runs after each batch of bytes. The limit counts from the first sight of a partial frame and is
// not extended by later bytes, so a peer cannot hold a frame open by sending it in small pieces.
void LocalWatchSession::updateFrameDeadline() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (peerFd_ < 0 || !reader_.hasPartialFrame()) {
        readingFrame_ = false;
        frameDeadline_.cancel();
        return;
    }
    if (readingFrame_) return;  // this frame's deadline already runs
    readingFrame_ = true;
    frameDeadline_.cancel();
    // A timer task may already be on its way when it is cancelled. If serial 7 arrives after
    // serial 8 was set, frameTimedOut() sees the difference and does nothing.
    const uint64_t serial = ++frameSerial_;
    frameDeadline_ = queue()->after(kWatchFrameTimeout, [weak = weak_from_this(), serial] {
        if (auto self = weak.lock()) static_cast<LocalWatchSession&>(*self).frameTimedOut(serial);
    });
}

void LocalWatchSession::frameTimedOut(uint64_t serial) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!readingFrame_ || serial != frameSerial_ || peerFd_ < 0) return;
    foundation::logWarning(kLogCategory, "watch peer closed: a frame not complete within 5 s");
    writeFrameLocked(transportError(0, "frame not complete within 5 s"));
    // The reading thread sees the shutdown and drops the peer.
    ::shutdown(peerFd_, SHUT_RDWR);
}

bool LocalWatchSession::isReadingFrame() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return readingFrame_;
}

// A frame with "replyTo" answers a message sent from here; any other is a new message. A frame
// that cannot be read gets an error answer and the connection stays open.
void LocalWatchSession::handleFrame(const std::string& payload) {
    std::string problem;
    auto frame = decodeWatchFrame(payload, &problem);
    std::unique_lock<std::mutex> lock(mutex_);
    if (!frame) {
        writeFrameLocked(transportError(0, problem));
        return;
    }
    if (const auto* replyTo = frame->find("replyTo")) {
        auto found = pending_.find(replyTo->integerOr(0));
        if (found == pending_.end()) return;  // late or unknown: nobody waits for it
        // The entry is taken out under the lock, so a second reply with the same id finds nothing
        // and the handlers are used once.
        Pending pending = std::move(found->second);
        pending_.erase(found);
        lock.unlock();
        if (const auto* text = frame->get("error").asString()) {
            reportError(pending.error, foundation::Error(kWatchSessionErrorDomain, kWatchSessionRemote, *text));
        } else if (const auto* body = frame->get("body").asDictionary()) {
            if (pending.reply) queue()->async([reply = pending.reply, body = *body] { reply(body); });
        } else {
            reportError(pending.error, foundation::Error(kWatchSessionErrorDomain, kWatchSessionRemote, "a reply without a body"));
        }
        return;
    }
    WatchIncomingMessage message = parseWatchMessage(*frame);
    if (!message.problem.empty()) {
        writeFrameLocked(transportError(message.id, message.problem));
        return;
    }
    const uint64_t connection = connection_;
    lock.unlock();
    ReplyHandler replyHandler;
    if (message.wantsReply) {
        // Copies of the handler share this flag, so only the first call sends a reply, whichever
        // copy makes it.
        auto once = std::make_shared<std::atomic<bool>>(false);
        replyHandler = [weak = weak_from_this(), connection, id = message.id, once](const foundation::Dictionary& reply) {
            if (once->exchange(true)) return;
            if (auto self = weak.lock()) static_cast<LocalWatchSession&>(*self).sendReply(connection, id, reply);
        };
    }
    deliver(std::move(message.body), std::move(replyHandler));
}

void LocalWatchSession::sendReply(uint64_t connection, int64_t id, const foundation::Dictionary& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Message ids are chosen by the peer and may repeat after a reconnect. A reply to id 1 of
    // connection 3 is dropped once connection 4 is up, instead of answering the new peer's own id
    // 1.
    if (connection != connection_ || peerFd_ < 0) return;  // that peer has gone
    writeFrameLocked(foundation::Dictionary{{"replyTo", foundation::Value(id)}, {"body", foundation::Value(body)}});
}

// The caller must hold mutex_, which keeps frames from different threads from mixing on the
// stream. A frame that cannot be encoded returns false with nothing written, so the connection
// stays usable.
bool LocalWatchSession::writeFrameLocked(const foundation::Dictionary& frame) {
    if (peerFd_ < 0) return false;
    foundation::Error error;
    auto bytes = encodeWatchFrame(frame, &error);
    if (!bytes) {
        foundation::logError(kLogCategory, "watch frame not sent: " + error.localizedDescription());
        return false;
    }
    if (writeAll(peerFd_, bytes->data(), bytes->size())) return true;
    // The reading thread sees the shutdown and drops the peer.
    foundation::logWarning(kLogCategory, "watch peer not writable: " + errnoText());
    ::shutdown(peerFd_, SHUT_RDWR);
    return false;
}

// Called on the reading thread without the lock. The descriptor is closed and cleared in one
// locked step, so no sender can write to a number the system has since given to another file.
void LocalWatchSession::dropPeer(const char* why) {
    uint64_t connection;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (peerFd_ < 0) return;
        ::close(peerFd_);
        peerFd_ = -1;
        connection = connection_;
        readingFrame_ = false;
        frameDeadline_.cancel();
    }
    reader_.clear();
    if (why) foundation::logWarning(kLogCategory, std::string("watch peer disconnected: ") + why);
    failPending(connection);
}

// Removes the entries of the given connection under the lock and reports them after releasing it.
// Empty error handlers are skipped by reportError().
void LocalWatchSession::failPending(uint64_t connection) {
    std::vector<ErrorHandler> handlers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->second.connection == connection) {
                handlers.push_back(std::move(it->second.error));
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& handler : handlers)
        reportError(handler, foundation::Error(kWatchSessionErrorDomain, kWatchSessionNotReachable, "the watch went away"));
}

// The error handler runs later on the queue, even when the failure is known at once.
void LocalWatchSession::sendMessage(const foundation::Dictionary& message, ReplyHandler reply, ErrorHandler error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != WatchActivationState::Activated) {
        reportError(error, foundation::Error(kWatchSessionErrorDomain, kWatchSessionNotActivated, "the session is not activated"));
        return;
    }
    if (peerFd_ < 0) {
        reportError(error, foundation::Error(kWatchSessionErrorDomain, kWatchSessionNotReachable, "no watch is reachable"));
        return;
    }
    const int64_t id = nextId_++;
    foundation::Dictionary frame{{"id", foundation::Value(id)},
                                 {"wantsReply", foundation::Value(bool(reply))},
                                 {"body", foundation::Value(message)}};
    if (!writeFrameLocked(frame)) {
        reportError(error, foundation::Error(kWatchSessionErrorDomain, kWatchSessionTransport, "the message could not be sent"));
        return;
    }
    // Stored after the write but under the same lock, which handleFrame() needs to look up a
    // reply, so even an immediate answer finds its entry. A message without a reply handler is not
    // remembered: its error handler hears only of a failure to send.
    if (reply) pending_[id] = Pending{std::move(reply), std::move(error), connection_};
}

// The fake ---------------------------------------------------------------------------------------------------

void FakeWatchSession::activate() {
    ++activations_;
    if (!supported_) {
        reportActivation(WatchActivationState::NotActivated,
                         foundation::Error(kWatchSessionErrorDomain, kWatchSessionNotActivated, "not supported"));
        return;
    }
    activated_ = true;
    reportActivation(WatchActivationState::Activated, std::nullopt);
}

WatchActivationState FakeWatchSession::activationState() const {
    return activated_ ? WatchActivationState::Activated : WatchActivationState::NotActivated;
}

// Makes the same checks in the same order as the socket session, then only records the message.
// The reply handler is not kept, so no reply comes.
void FakeWatchSession::sendMessage(const foundation::Dictionary& message, ReplyHandler, ErrorHandler error) {
    if (!activated_) {
        reportError(error, foundation::Error(kWatchSessionErrorDomain, kWatchSessionNotActivated, "not activated"));
        return;
    }
    if (!reachable_) {
        reportError(error, foundation::Error(kWatchSessionErrorDomain, kWatchSessionNotReachable, "not reachable"));
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.push_back(message);
}

std::vector<foundation::Dictionary> FakeWatchSession::sentMessages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

// Stands for a message from the watch: it takes the same path through deliver() to the delegate.
// An empty onReply stands for a message that wants no reply.
void FakeWatchSession::receive(const foundation::Dictionary& message, ReplyHandler onReply) {
    deliver(message, std::move(onReply));
}

}  // namespace services
