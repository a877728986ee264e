#pragma once
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A small HTTP responder on 127.0.0.1 for tests of URL transfers: answers each request with the scripted
// status and body, optionally stopping after the first `holdAfterBytes` bytes of the body until release() (so a
// test can act while a transfer is half done, without waiting on time). It reads at most 64 MiB a request and
// serves one connection at a time; it stops when destroyed.
class LoopbackResponder {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headerFields;
        std::optional<size_t> holdAfterBytes;
    };
    struct Request {
        std::string method;
        std::string target;
        std::map<std::string, std::string> headerFields;  // names in lower case
        std::string body;
    };

    LoopbackResponder();
    ~LoopbackResponder();
    LoopbackResponder(const LoopbackResponder&) = delete;
    LoopbackResponder& operator=(const LoopbackResponder&) = delete;

    void setReply(Reply reply);
    std::string url(const std::string& target = "/") const;
    // Lets a held body go on.
    void release();
    // Blocks until the held reply has sent its first part (bounded by a real-time guard of 30 s).
    bool waitUntilHolding();
    std::vector<Request> requests() const;

private:
    void serve();
    void handle(int client);

    int listener_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Reply reply_;
    bool released_ = false;
    bool holding_ = false;
    bool stopping_ = false;
    std::vector<Request> requests_;
    std::thread thread_;
};

}  // namespace testsupport
