#pragma once
// A bare client of the watch socket, for tests that send what no well-behaved watch would. Header-only, so
// that only the tests that include it need the services library.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/PropertyList.h"
#include "platform/services/WatchSession.h"

namespace testsupport {

class WatchRawClient {
public:
    explicit WatchRawClient(const std::string& socketPath) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socketPath.c_str(), std::min(socketPath.size() + 1, sizeof(address.sun_path) - 1));
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~WatchRawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    WatchRawClient(const WatchRawClient&) = delete;
    WatchRawClient& operator=(const WatchRawClient&) = delete;

    bool connected() const { return connected_; }
    // Something to read, or the end of the connection, is waiting.
    bool readable() const {
        pollfd fds{fd_, POLLIN, 0};
        return ::poll(&fds, 1, 0) > 0;
    }

    bool sendRaw(std::string_view bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // A length prefix and the given payload.
    bool sendPayload(std::string_view payload) {
        const auto n = static_cast<uint32_t>(payload.size());
        const char prefix[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        return sendRaw(std::string_view(prefix, 4)) && sendRaw(payload);
    }
    bool sendFrame(const foundation::Dictionary& frame) {
        auto bytes = services::encodeWatchFrame(frame);
        return bytes && sendRaw(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    }
    bool sendMessage(int64_t id, const foundation::Dictionary& body, bool wantsReply = true) {
        return sendFrame({{"id", foundation::Value(id)}, {"wantsReply", foundation::Value(wantsReply)},
                          {"body", foundation::Value(body)}});
    }
    // The next frame; nullopt when the connection closes (then `closed` is set) or nothing comes in time.
    std::optional<foundation::Dictionary> receive(double timeoutSeconds = 10, bool* closed = nullptr) {
        std::string payload;
        while (reader_.next(payload) != services::WatchFrameReader::Status::Frame) {
            pollfd fds{fd_, POLLIN, 0};
            if (::poll(&fds, 1, static_cast<int>(timeoutSeconds * 1000)) <= 0) return std::nullopt;
            char buffer[65536];
            const ssize_t got = ::recv(fd_, buffer, sizeof(buffer), 0);
            if (got <= 0) {
                if (closed) *closed = true;
                return std::nullopt;
            }
            reader_.append(buffer, static_cast<std::size_t>(got));
        }
        return services::decodeWatchFrame(payload, nullptr);
    }
    // Reads (and drops) frames until the diary closes the connection: true when it did so in time.
    bool closedByPeer(double timeoutSeconds = 10) {
        bool closed = false;
        while (receive(timeoutSeconds, &closed)) {
        }
        return closed;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    services::WatchFrameReader reader_;
};

}  // namespace testsupport
