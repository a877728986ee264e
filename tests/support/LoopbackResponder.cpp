/*
 * A small HTTP server on the loopback address that gives tests a scripted reply and remembers what
 * was asked. One thread accepts connections and deals with them one at a time: it reads the
 * request, records it, copies the current reply and sends it. A reply can stop partway through its
 * body until release() is called, so a test can act in the middle of a transfer. The test's thread
 * and the server's share the reply, the requests and the hold flags under one mutex.
 */
#include "tests/support/LoopbackResponder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace testsupport {
namespace {

// 64 MiB (67,108,864 bytes), the bound for both the header search and the body length.
constexpr size_t kMaxRequest = 64u << 20;

bool sendAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        // send() may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns a vanished
        // client into an error return; otherwise SIGPIPE could end the test process.
        ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

std::string lower(std::string s) {
    // The cast matters: std::tolower is undefined for the negative values that a plain char can
    // hold.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

}  // namespace

LoopbackResponder::LoopbackResponder() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname() reads back below. Listening
    // starts before the thread does, so a client may connect as soon as the constructor returns.
    address.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

LoopbackResponder::~LoopbackResponder() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Also ends a hold in progress, which would otherwise keep the thread in handle() and
        // block the join.
        released_ = true;
    }
    changed_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    // The listener is closed after the join, so the thread never polls a descriptor number that
    // has been closed and perhaps reused.
    thread_.join();
    ::close(listener_);
}

void LoopbackResponder::setReply(Reply reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
    // A release stays in force until the next reply is set, so later requests for the same reply
    // pass without holding. Clearing both flags makes the new reply hold afresh and makes
    // waitUntilHolding() wait for that hold.
    released_ = false;
    holding_ = false;
}

std::string LoopbackResponder::url(const std::string& target) const {
    // The target follows the port directly, so it must bring its own leading slash.
    return "http://127.0.0.1:" + std::to_string(port_) + target;
}

void LoopbackResponder::release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

bool LoopbackResponder::waitUntilHolding() {
    std::unique_lock lock(mutex_);
    // Gives up with false after 30 seconds. It returns true at once if a hold has already been
    // reached since the last setReply(), even one that is over.
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return holding_; });
}

std::vector<LoopbackResponder::Request> LoopbackResponder::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackResponder::serve() {
    for (;;) {
        pollfd waiting{listener_, POLLIN, 0};
        // The 100 ms limit makes the thread look at stopping_ regularly even when nobody connects.
        int ready = ::poll(&waiting, 1, 100);
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        if (ready <= 0) continue;
        int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        handle(client);
        ::close(client);
    }
}

void LoopbackResponder::handle(int client) {
    std::string data;
    char buffer[65536];
    size_t headerEnd = std::string::npos;
    // The search covers all the data so far, so a blank line split between two reads is still
    // found. A client that closes before that gets no reply and leaves no recorded request.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0 || data.size() > kMaxRequest) return;
        data.append(buffer, static_cast<size_t>(got));
    }
    Request request;
    std::string head = data.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    size_t space = first.find(' ');
    request.method = first.substr(0, space);
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 10 - 3 - 1 = 6
    // characters from 4: "/a?b=1".
    request.target = first.substr(space + 1, first.find(' ', space + 1) - space - 1);
    size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (at < head.size()) {
        size_t end = head.find("\r\n", at);
        // `head` stops before the blank line, so its last field has no line end of its own.
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(at, end - at);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            // Names are lower-cased so that the content-length lookup works however the client
            // spelled it. A repeated field keeps its last value.
            request.headerFields[lower(line.substr(0, colon))] = value;
        }
        at = end + 2;
    }
    size_t bodyLength = 0;
    if (auto it = request.headerFields.find("content-length"); it != request.headerFields.end())
        bodyLength = std::min<size_t>(std::stoull(it->second), kMaxRequest);
    // The read that brought the end of the header may have brought part of the body too; the 4
    // skips the blank line's "\r\n\r\n".
    request.body = data.substr(headerEnd + 4);
    while (request.body.size() < bodyLength) {
        ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        request.body.append(buffer, static_cast<size_t>(got));
    }
    Reply reply;
    {
        std::lock_guard lock(mutex_);
        // Recorded once the body has arrived and before anything is sent, so a test can inspect
        // the request while its reply is on hold.
        requests_.push_back(request);
        reply = reply_;
    }
    std::string header = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    // The full length is announced even for a held reply, so the client knows that more is to
    // come.
    header += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : reply.headerFields) header += name + ": " + value + "\r\n";
    header += "\r\n";
    if (!sendAll(client, header.data(), header.size())) return;
    // With a 1000-byte body and a hold after 300, 300 bytes go out now and 700 after the release.
    // A hold beyond the end is cut to 1000, so it comes after the whole body.
    size_t firstPart = reply.holdAfterBytes ? std::min(*reply.holdAfterBytes, reply.body.size()) : reply.body.size();
    if (!sendAll(client, reply.body.data(), firstPart)) return;
    if (reply.holdAfterBytes) {
        std::unique_lock lock(mutex_);
        holding_ = true;
        changed_.notify_all();
        // Hold until released, or until the client goes away.
        while (!released_) {
            // The lock is dropped while polling so that release() and the destructor can set
            // released_; it is seen on a later turn of the loop, which waits at most 20 ms per
            // poll.
            lock.unlock();
            pollfd peer{client, POLLIN | POLLRDHUP, 0};
            int ready = ::poll(&peer, 1, 20);
            lock.lock();
            if (ready > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR))) return;
            if (ready > 0) {
                lock.unlock();
                char sink[256];
                // Extra bytes from the client are read and dropped; left unread they would make
                // every poll return at once and the loop spin.
                ssize_t got = ::recv(client, sink, sizeof sink, 0);
                lock.lock();
                if (got <= 0) return;
            }
        }
    }
    sendAll(client, reply.body.data() + firstPart, reply.body.size() - firstPart);
}

}  // namespace testsupport
