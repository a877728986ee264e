// The watch's end of the watch link, for a person or a test: connects to the diary's socket under a data
// root, sends one request and prints the reply, or listens for what the diary pushes.
//
//   watchpeer --root DIR request
//   watchpeer --root DIR saveMood --level N [--text T] [--tag NAME]...
//   watchpeer --root DIR listen [--count N] [--timeout SECONDS]
//
// Replies and pushed messages are printed as one line of JSON each. Exit status: 0; 1 for an error reply
// (a transport error or a body whose "result" is "error"); 2 for a command line that cannot be understood;
// 3 when the diary cannot be reached or closes the connection; 4 when listening timed out.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/foundation/Json.h"
#include "platform/services/WatchSession.h"

namespace {

// Connects to a Unix stream socket below a data root, then either exchanges one message for its
// reply or prints messages as they arrive. main reads the whole command line and builds the
// request body before it opens the Connection, so a usage error is reported without touching the
// socket. Connection turns dictionaries into frames and back, and both ask and listen run on top
// of it. Their return values become the process's exit status, with messages on stdout and
// diagnostics on stderr.
constexpr int kErrorReply = 1, kUsage = 2, kUnreachable = 3, kTimedOut = 4;

int usage(const char* why) {
    std::fprintf(stderr,
                 "%s\nusage: watchpeer --root DIR request\n"
                 "       watchpeer --root DIR saveMood --level N [--text T] [--tag NAME]...\n"
                 "       watchpeer --root DIR listen [--count N] [--timeout SECONDS]\n",
                 why);
    return kUsage;
}

std::string json(const foundation::Dictionary& dictionary) {
    return foundation::jsonStringWithObject(foundation::Value(dictionary)).value_or("{}");
}

// Owns one socket and the bytes read from it that are not yet consumed. open must succeed before
// send or receive is used; a descriptor from a failed connect is still kept here, so the
// destructor closes it too.
class Connection {
public:
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool open(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path must fit with its terminating null, which the copy below includes: with a
        // 108-byte sun_path the longest accepted path has 107 characters.
        if (path.size() >= sizeof(address.sun_path)) return false;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    bool send(const foundation::Dictionary& frame) {
        auto bytes = services::encodeWatchFrame(frame);
        if (!bytes) return false;
        const uint8_t* data = bytes->data();
        std::size_t size = bytes->size();
        while (size > 0) {
            // A stream socket may take only part of the data, so the loop advances by what was
            // written. MSG_NOSIGNAL makes a closed peer show up as a failed send; a SIGPIPE would
            // end the process before ask could read an answer already waiting.
            ssize_t written = ::send(fd_, data, size, MSG_NOSIGNAL);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return false;
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return true;
    }
    // The next frame, or nullopt when the connection ends, breaks or the time (ms, negative: none) runs out.
    std::optional<foundation::Dictionary> receive(int timeoutMs, bool* timedOut) {
        std::string payload;
        // Fixed once per call, so interrupted polls and partial frames use up the same allowance
        // instead of restarting it. With a negative timeoutMs the value is not used.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            // The reader is asked before the socket because one recv can bring several frames.
            // Polling first could block while a complete frame already sits in reader_.
            switch (reader_.next(payload)) {
            case services::WatchFrameReader::Status::Frame:
                return services::decodeWatchFrame(payload, nullptr);
            case services::WatchFrameReader::Status::TooLarge:
                return std::nullopt;
            case services::WatchFrameReader::Status::NeedMore:
                break;
            }
            int wait = -1;
            if (timeoutMs >= 0) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                // Clamped at zero because poll takes a negative wait as no limit, so a deadline
                // just passed would otherwise block forever. At zero, poll still reports data that
                // has already arrived.
                wait = static_cast<int>(std::max<long long>(0, left.count()));
            }
            pollfd fds{fd_, POLLIN, 0};
            int ready = ::poll(&fds, 1, wait);
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                // Written only on a timeout, so the caller must set the flag to false beforehand;
                // null is accepted when the difference does not matter.
                if (timedOut) *timedOut = true;
                return std::nullopt;
            }
            char buffer[16384];
            ssize_t got = ::recv(fd_, buffer, sizeof(buffer), 0);
            if (got < 0 && errno == EINTR) continue;
            // Zero means the peer closed its end, a negative value an error. A poll failure other
            // than an interruption also falls through to recv.
            if (got <= 0) return std::nullopt;
            reader_.append(buffer, static_cast<std::size_t>(got));
        }
    }

private:
    int fd_ = -1;
    services::WatchFrameReader reader_;
};

// Sends one message and prints its reply's body.
int ask(Connection& connection, const foundation::Dictionary& body) {
    // A diary that is busy with another watch may have answered and closed before this is written, so its
    // answer is read even when the send fails.
    const bool sent = connection.send({{"id", foundation::Value(int64_t(1))}, {"wantsReply", foundation::Value(true)},
                                       {"body", foundation::Value(body)}});
    while (true) {
        // After a successful send the wait has no limit. After a failed one each receive waits at
        // most 1000 ms, enough to pick up an answer already sent without hanging.
        auto frame = connection.receive(sent ? -1 : 1000, nullptr);
        if (!frame) {
            std::fprintf(stderr, sent ? "watchpeer: the diary closed the connection\n" : "watchpeer: cannot send\n");
            return kUnreachable;
        }
        const auto& replyTo = frame->get("replyTo");
        if (replyTo.isNull()) continue;  // a push that arrived first
        if (const auto* error = frame->get("error").asString()) {
            std::printf("%s\n", json(*frame).c_str());
            std::fprintf(stderr, "watchpeer: error: %s\n", error->c_str());
            // A busy refusal counts as unreachable, status 3, unlike other transport errors, which
            // give 1.
            return *error == services::kWatchBusyError ? kUnreachable : kErrorReply;
        }
        const auto* reply = frame->get("body").asDictionary();
        if (!reply) return kErrorReply;
        std::printf("%s\n", json(*reply).c_str());
        std::fflush(stdout);
        const auto* result = reply->get("result").asString();
        // Only a result equal to "error" fails; a body with no result string still gives 0.
        return result && *result == "error" ? kErrorReply : 0;
    }
}

int listen(Connection& connection, long count, double timeoutSeconds) {
    // Seconds become whole milliseconds, so 1.5 gives 1500; any negative value means no limit.
    const int timeoutMs = timeoutSeconds < 0 ? -1 : static_cast<int>(timeoutSeconds * 1000);
    std::printf("listening\n");
    // Flushed at once because stdout is usually block-buffered on a pipe, and a waiting test would
    // not see the line.
    std::fflush(stdout);
    // A count of zero or less listens without end. The timeout applies to each receive separately,
    // so every frame that arrives starts it afresh.
    for (long received = 0; count <= 0 || received < count;) {
        bool timedOut = false;
        auto frame = connection.receive(timeoutMs, &timedOut);
        if (!frame) return timedOut ? kTimedOut : kUnreachable;
        if (const auto* error = frame->get("error").asString()) {
            std::fprintf(stderr, "watchpeer: error: %s\n", error->c_str());
            return *error == services::kWatchBusyError ? kUnreachable : kErrorReply;
        }
        auto message = services::parseWatchMessage(*frame);
        // Messages that fail to parse are neither printed nor answered, and do not count towards
        // the limit.
        if (!message.problem.empty()) continue;
        std::printf("%s\n", json(message.body).c_str());
        std::fflush(stdout);
        if (message.wantsReply)
            connection.send({{"replyTo", foundation::Value(message.id)},
                             {"body", foundation::Value(foundation::Dictionary{{"result", foundation::Value("OK")}})}});
        ++received;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string root;
    std::size_t i = 0;
    if (args.size() >= 2 && args[0] == "--root") {
        root = args[1];
        i = 2;
    }
    if (root.empty() || i >= args.size()) return usage("watchpeer: a data root and a command are needed");
    const std::string command = args[i++];
    // Matches an option at i and steps past it and its value. With i at 3 on "--level" and "4" at
    // index 4, i becomes 5 and the result points at args[4]. On a mismatch or a missing value i
    // stays put, so the next option can be tried and the usage message can name args[i].
    auto value = [&](const char* option) -> const std::string* {
        if (i + 1 >= args.size() || args[i] != option) return nullptr;
        i += 2;
        return &args[i - 1];
    };

    foundation::Dictionary body;
    long count = 0;
    double timeout = -1;
    if (command == "request") {
        body.set("command", foundation::Value("request"));
    } else if (command == "saveMood") {
        // Optional, so that a level of 0 differs from one never given. A repeated --level or
        // --text replaces the earlier value, while tags accumulate.
        std::optional<int64_t> level;
        std::optional<std::string> text;
        foundation::Array tags;
        while (i < args.size()) {
            if (const auto* v = value("--level")) {
                char* end = nullptr;
                long long parsed = std::strtoll(v->c_str(), &end, 10);
                // In "3x" parsing stops at the x, so *end is not null. An empty string needs its
                // own test, since end then points at the terminator.
                if (v->empty() || *end) return usage("watchpeer: --level takes an integer");
                level = parsed;
            } else if (const auto* t = value("--text")) {
                text = *t;
            } else if (const auto* tag = value("--tag")) {
                tags.push_back(foundation::Value(*tag));
            } else {
                return usage(("watchpeer: unknown option " + args[i]).c_str());
            }
        }
        if (!level) return usage("watchpeer: saveMood needs --level");
        body.set("command", foundation::Value("saveMood"));
        body.set("level", foundation::Value(*level));
        // Tags are sent even when the list is empty, whereas text is left out unless given.
        body.set("tags", foundation::Value(std::move(tags)));
        if (text) body.set("text", foundation::Value(*text));
    } else if (command == "listen") {
        while (i < args.size()) {
            if (const auto* v = value("--count")) {
                count = std::strtol(v->c_str(), nullptr, 10);
            } else if (const auto* t = value("--timeout")) {
                timeout = std::strtod(t->c_str(), nullptr);
            } else {
                return usage(("watchpeer: unknown option " + args[i]).c_str());
            }
        }
    } else {
        return usage(("watchpeer: unknown command " + command).c_str());
    }

    Connection connection;
    if (!connection.open(services::watchSocketPath(root))) {
        std::fprintf(stderr, "watchpeer: cannot connect to %s: %s\n", services::watchSocketPath(root).c_str(),
                     std::strerror(errno));
        return kUnreachable;
    }
    if (command == "listen") return listen(connection, count, timeout);
    return ask(connection, body);
}
