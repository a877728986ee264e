/*
 * Tests the HTTP client over real loopback connections: what it refuses to send, where bodies come
 * from and go to, when it resends, and how it cancels. Completions arrive on the main queue, which
 * the tests run through waitFor(). Handlers run on the server's threads, so the hit counters are
 * atomic and captured strings are read only after the answer is in. Resend waits go by a manual
 * clock, so tests step through half a minute of delays without living through it. The fixture also
 * collects the log, which must not contain secrets.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/stat.h>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Scheduler.h"
#include "platform/services/HttpClient.h"
#include "tests/support/http/LoopbackHttpServer.h"
#include "tests/support/ManualTime.h"
#include "tests/support/TempDataRoot.h"

using services::HttpClient;
using services::HttpRequest;
using services::HttpResponse;

namespace {

// Receives the outcome of one request. The completion writes to it by reference, so it must live
// until the answer has come or the request is cancelled.
struct Answer {
    bool done = false;
    HttpResponse response;
    std::optional<foundation::Error> error;
};

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream is closed at the end of the statement, so the file is complete on return.
void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Lets debug lines reach the sink too, so the search for secrets covers them.
        foundation::setLogLevel(foundation::LogLevel::Debug);
        // Lines may come from a thread other than the test's, hence the lock here and in log().
        foundation::setLogSink([this](foundation::LogLevel, std::string_view, std::string_view message) {
            std::lock_guard lock(logMutex);
            logText += std::string(message) + "\n";
        });
    }
    void TearDown() override {
        // The fake's threads end with the connections kept for reuse.
        HttpClient::closeIdleConnections();
        // The sink captures the fixture, so it is taken out before the fixture is destroyed.
        foundation::setLogSink({});
        foundation::setLogLevel(foundation::LogLevel::Info);
    }

    // Wraps the client's send() and checks in each completion that it runs on the main queue.
    std::shared_ptr<services::HttpTask> send(HttpRequest request, Answer& answer, services::HttpProgress progress = {}) {
        return HttpClient::send(
            std::move(request),
            [&answer](const HttpResponse& response, const std::optional<foundation::Error>& error) {
                EXPECT_TRUE(foundation::Queue::main()->isCurrent());
                answer.done = true;
                answer.response = response;
                answer.error = error;
            },
            std::move(progress));
    }
    // Runs the main loop for at most 20 real seconds and tells whether the condition came true.
    static bool waitFor(const std::function<bool()>& condition) { return foundation::RunLoop::runUntil(condition, 20); }
    std::string log() {
        std::lock_guard lock(logMutex);
        return logText;
    }

    testsupport::TempDataRoot root;
    testsupport::ManualTime time;
    testsupport::LoopbackHttpServer fake;
    std::atomic<int> hits{0};
    std::mutex logMutex;
    std::string logText;
};

// Places a secret in the query, the bearer token and the form body. The server must receive the
// token and form as given, while the log shows only method, address and status.
TEST_F(HttpClientTest, AnswersOnTheMainQueueAndLogsNoSecret) {
    std::string authorization, formBody;
    fake.server().Post("/token", [&](const httplib::Request& request, httplib::Response& response) {
        ++hits;
        authorization = request.get_header_value("Authorization");
        formBody = request.body;
        response.set_content("{\"ok\":true}", "application/json");
    });
    fake.start();

    HttpRequest request;
    request.method = "POST";
    request.url = fake.url("/token?state=st4te-value");
    request.bearerToken = "t0ken-secret";
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.body = "code=c0de-secret&code_verifier=ver1fier-secret";
    Answer answer;
    send(request, answer);
    EXPECT_FALSE(answer.done);  // never inline
    ASSERT_TRUE(waitFor([&] { return answer.done; }));
    EXPECT_FALSE(answer.error);
    EXPECT_EQ(answer.response.status, 200);
    EXPECT_EQ(answer.response.body, "{\"ok\":true}");
    // The lookup uses lower case on purpose: header names do not depend on case.
    EXPECT_EQ(answer.response.header("content-type"), "application/json");
    EXPECT_EQ(authorization, "Bearer t0ken-secret");
    EXPECT_EQ(formBody, request.body);
    const std::string lines = log();
    // The logged address ends at the path, so the state value in the query is missing from it.
    EXPECT_NE(lines.find("POST http://127.0.0.1:" + std::to_string(fake.port()) + "/token: 200"), std::string::npos) << lines;
    for (const char* secret : {"t0ken-secret", "c0de-secret", "ver1fier-secret", "st4te-value"})
        EXPECT_EQ(lines.find(secret), std::string::npos) << secret << " in " << lines;
}

TEST_F(HttpClientTest, RefusesWhatBreaksTheRulesWithoutSendingIt) {
    // Matches any path, so a request that slips through is counted wherever it goes.
    fake.server().Get(".*", [&](const httplib::Request&, httplib::Response&) { ++hits; });
    fake.start();
    struct Case {
        std::string url;
        std::string token;
        bool allowed;
    };
    const Case cases[] = {
        {"https://api.example.com/2/files", "", true},
        {fake.url("/x"), "", true},
        {"http://localhost:1/x", "", true},
        {"http://[::1]:1/x", "", true},
        {"http://api.example.com/2/files", "", false},
        {"http://127.0.0.2/x", "", false},
        {"ftp://127.0.0.1/x", "", false},
        {"file:///etc/passwd", "", false},
        {"https://user:pw@api.example.com/", "", false},
        {fake.url("/x?access_token=abc"), "", false},
        {fake.url("/x?a=1&Refresh_Token=abc"), "", false},
        {fake.url("/x?client_secret=s"), "", false},
        {fake.url("/x?q=tok123"), "tok123", false},
        {fake.url("/x"), "tok\r\nX-Evil: 1", false},
        {"not a url", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        HttpRequest request;
        request.url = c.url;
        request.bearerToken = c.token;
        const auto error = HttpClient::check(request);
        EXPECT_EQ(!error, c.allowed);
        if (error) {
            EXPECT_EQ(error->code, services::HttpClientRefused);
        }
    }
    HttpRequest header;
    header.url = fake.url("/x");
    // Other headers follow the same rule on line breaks as the token.
    header.setHeader("Dropbox-API-Arg", "{}\r\nX-Evil: 1");
    EXPECT_TRUE(HttpClient::check(header));

    HttpRequest request;
    request.url = fake.url("/x?access_token=abc");
    Answer answer;
    // send() applies the same check and reports the refusal through the completion, with no
    // request reaching the server.
    send(request, answer);
    ASSERT_TRUE(waitFor([&] { return answer.done; }));
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->code, services::HttpClientRefused);
    EXPECT_EQ(hits.load(), 0);
    // A refused address must not be logged with its query either.
    EXPECT_EQ(log().find("access_token=abc"), std::string::npos);
}

// A redirect is handed to the caller as the answer, since following it could take the request to
// an address that was never checked.
TEST_F(HttpClientTest, NoRedirectIsFollowedAndAnswersAreCapped) {
    std::atomic<int> elsewhere{0};
    fake.server().Get("/moved", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/elsewhere");
    });
    fake.server().Get("/elsewhere", [&](const httplib::Request&, httplib::Response&) { ++elsewhere; });
    fake.server().Get("/big", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(4096, 'x'), "application/octet-stream");
    });
    fake.start();

    HttpRequest moved;
    moved.url = fake.url("/moved");
    Answer redirect;
    send(moved, redirect);
    ASSERT_TRUE(waitFor([&] { return redirect.done; }));
    EXPECT_EQ(redirect.response.status, 302);
    EXPECT_EQ(elsewhere.load(), 0);

    // The cap has to hold both for a body kept in memory and for one written to a file.
    for (const bool toFile : {false, true}) {
        SCOPED_TRACE(toFile);
        HttpRequest big;
        big.url = fake.url("/big");
        // The body has 4096 bytes, so a cap of 4095 fails by one byte and a cap of 4096 just fits.
        big.maxResponseBytes = 4095;
        if (toFile) big.responseFilePath = root.path() + "/big";
        Answer capped;
        send(big, capped);
        ASSERT_TRUE(waitFor([&] { return capped.done; }));
        ASSERT_TRUE(capped.error);
        EXPECT_EQ(capped.error->code, services::HttpClientTooLarge);
        big.maxResponseBytes = 4096;
        Answer fits;
        send(big, fits);
        ASSERT_TRUE(waitFor([&] { return fits.done; }));
        EXPECT_FALSE(fits.error);
        // The file pass reuses the path of the capped attempt, so a size of exactly 4096 also
        // shows that nothing from that attempt was left in front.
        EXPECT_EQ(toFile ? readFile(root.path() + "/big").size() : fits.response.body.size(), 4096u);
    }
}

// Sends part of a file as a body, then receives a body into a file, with a range beyond the end
// and an error answer as the edge cases.
TEST_F(HttpClientTest, BodiesStreamFromAFileRangeAndIntoAFile) {
    std::string received;
    fake.server().Put("/chunk", [&](const httplib::Request& request, httplib::Response& response) {
        received = request.body;
        response.set_content("ok", "text/plain");
    });
    fake.server().Get("/file", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content("the whole file", "application/octet-stream");
    });
    fake.server().Get("/missing", [&](const httplib::Request&, httplib::Response& response) {
        response.status = 409;
        response.set_content("{\"error_summary\":\"path/not_found/\"}", "application/json");
    });
    fake.start();

    std::string source;
    // Letters repeat every 26 bytes, so a wrong offset shows: byte 1000 is an m, since 1000 leaves
    // 12 when divided by 26.
    for (int n = 0; n < 100000; ++n) source += static_cast<char>('a' + n % 26);
    writeFile(root.path() + "/source", source);
    HttpRequest chunk;
    chunk.method = "PUT";
    chunk.url = fake.url("/chunk");
    chunk.bodyFilePath = root.path() + "/source";
    chunk.bodyFileOffset = 1000;
    chunk.bodyFileLength = 65536;
    std::uint64_t lastSent = 0, lastToSend = 0;
    Answer sent;
    // Progress is measured against the range, not the file: the total is 65536 although the source
    // has 100000 bytes.
    send(chunk, sent, [&](std::uint64_t s, std::uint64_t total, std::uint64_t, std::uint64_t) {
        lastSent = s;
        lastToSend = total;
    });
    ASSERT_TRUE(waitFor([&] { return sent.done; }));
    EXPECT_FALSE(sent.error);
    EXPECT_EQ(received, source.substr(1000, 65536));
    EXPECT_EQ(lastToSend, 65536u);
    EXPECT_EQ(lastSent, 65536u);

    // Offset 99999 plus 2 bytes reaches 100001, one past the end. The request fails as a file
    // error instead of sending a short body.
    chunk.bodyFileOffset = 99999;
    chunk.bodyFileLength = 2;
    Answer beyond;
    send(chunk, beyond);
    ASSERT_TRUE(waitFor([&] { return beyond.done; }));
    ASSERT_TRUE(beyond.error);
    EXPECT_EQ(beyond.error->code, services::HttpClientFileFailed);

    const std::string target = root.path() + "/answer";
    HttpRequest download;
    download.url = fake.url("/file");
    download.responseFilePath = target;
    Answer got;
    send(download, got);
    ASSERT_TRUE(waitFor([&] { return got.done; }));
    EXPECT_EQ(readFile(target), "the whole file");
    // With a response file set, the body stays empty and fileBytes tells the length, 14 here.
    EXPECT_TRUE(got.response.body.empty());
    EXPECT_EQ(got.response.fileBytes, 14u);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The downloaded file is readable and writable by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // An error's text is the answer's body; the file does not take it.
    download.url = fake.url("/missing");
    Answer missing;
    send(download, missing);
    ASSERT_TRUE(waitFor([&] { return missing.done; }));
    EXPECT_EQ(missing.response.status, 409);
    EXPECT_EQ(missing.response.body, "{\"error_summary\":\"path/not_found/\"}");
    // The 14 bytes of the earlier download are gone too, so old content cannot pass for the answer
    // to this request.
    EXPECT_EQ(readFile(target), "");
}

// The resends of one request, on the manual clock: the times at which each attempt reached the fake.
class ResendTest : public HttpClientTest {
protected:
    // Sends the request and steps the manual clock from one resend to the next. Returns the
    // seconds after the start at which each attempt arrived, rounded to hundredths so that they
    // compare exactly. Handlers must count in hits, since that is how an attempt is noticed.
    std::vector<double> attemptTimes(HttpRequest request, Answer& answer, int expectedAttempts) {
        std::vector<double> times;
        const double start = time.now().timeIntervalSince1970();
        send(std::move(request), answer);
        int seen = 0;
        while (!answer.done) {
            // Waits for a new hit and then for what follows it, either the final answer or a
            // scheduled resend. Without the second part the clock could be moved before the
            // resend's timer exists.
            if (!waitFor([&] { return hits.load() > seen && (answer.done || foundation::Scheduler::shared().count() > 0); })) {
                ADD_FAILURE() << "no attempt " << seen + 1;
                break;
            }
            for (; seen < hits.load(); ++seen)
                times.push_back(std::round((time.now().timeIntervalSince1970() - start) * 100) / 100);
            // Stops at the expected count even if the answer is still on its way; the wait after
            // the loop collects it.
            if (answer.done || seen >= expectedAttempts) break;
            // Nothing is resent before its time.
            const double due = foundation::Scheduler::shared().nextFireDate()->timeIntervalSince1970();
            // Stops a hundredth of a second short of the due time. For a resend due in 2 seconds
            // the clock moves 1.99, the hit count must hold still, and the last 0.01 sets it off.
            time.advance(due - time.now().timeIntervalSince1970() - 0.01);
            // The condition is never true, so the loop runs for the full 0.05 real seconds and
            // gives a premature resend the chance to show.
            foundation::RunLoop::runUntil([] { return false; }, 0.05);
            EXPECT_EQ(hits.load(), seen);
            time.advance(0.01);
        }
        waitFor([&] { return answer.done; });
        return times;
    }
};

TEST_F(ResendTest, ServerFailuresAreResentFiveTimesDoublingFromOneSecond) {
    int failures = 5;
    fake.server().Get("/flaky", [&](const httplib::Request&, httplib::Response& response) {
        ++hits;
        // Counts down on each hit: five failures, then success on the sixth.
        if (failures-- > 0) response.status = 503;
        else response.set_content("at last", "text/plain");
    });
    fake.server().Post("/once", [&](const httplib::Request&, httplib::Response& response) {
        ++hits;
        response.status = 500;
    });
    fake.start();

    HttpRequest request;
    request.url = fake.url("/flaky");
    request.idempotent = true;
    Answer answer;
    // The waits are 1, 2, 4, 8 and 16 seconds, which add up to attempts at 0, 1, 3, 7, 15 and 31.
    EXPECT_EQ(attemptTimes(request, answer, 6), (std::vector<double>{0, 1, 3, 7, 15, 31}));
    EXPECT_EQ(answer.response.status, 200);
    EXPECT_EQ(answer.response.body, "at last");
    // The first send counts as an attempt, so five resends make six.
    EXPECT_EQ(answer.response.attempts, 6);

    // A sixth failure is the answer.
    hits = 0;
    // Safe to change here, as the previous request has been answered and no handler is running.
    failures = 6;
    Answer failed;
    attemptTimes(request, failed, 6);
    EXPECT_EQ(hits.load(), 6);
    // When the resends are used up, the server's last answer is passed on with its status.
    EXPECT_EQ(failed.response.status, 503);

    // A request that may not be repeated is not.
    hits = 0;
    HttpRequest post;
    post.method = "POST";
    post.url = fake.url("/once");
    Answer once;
    send(post, once);
    ASSERT_TRUE(waitFor([&] { return once.done; }));
    EXPECT_EQ(once.response.status, 500);
    EXPECT_EQ(hits.load(), 1);
    // No resend is left waiting, so the single hit is not just an early reading.
    EXPECT_EQ(foundation::Scheduler::shared().count(), 0u);
}

// The server's own wait replaces the doubling.
TEST_F(ResendTest, TooManyRequestsWaitsItsRetryAfter) {
    int limited = 2;
    fake.server().Post("/limited", [&](const httplib::Request&, httplib::Response& response) {
        ++hits;
        if (limited-- > 0) {
            response.status = 429;
            response.set_header("Retry-After", "7");
        } else {
            response.set_content("{}", "application/json");
        }
    });
    fake.start();
    HttpRequest request;
    request.method = "POST";  // even a request that is not idempotent: a 429 was not carried out
    request.url = fake.url("/limited");
    Answer answer;
    // Each wait is the 7 seconds asked for; the doubling would have given 0, 1 and 3.
    EXPECT_EQ(attemptTimes(request, answer, 3), (std::vector<double>{0, 7, 14}));
    EXPECT_EQ(answer.response.status, 200);
}

// A broken download is resumed with a Range request, and the rest is appended to what the file
// already holds.
TEST_F(ResendTest, ADroppedDownloadGoesOnFromWhereItBroke) {
    const std::string whole(300000, 'z');
    std::vector<std::string> ranges;
    fake.server().Get("/archive", [&](const httplib::Request& request, httplib::Response& response) {
        ++hits;
        ranges.push_back(request.get_header_value("Range"));
        if (hits.load() == 1) {
            // The connection breaks after 100,000 of 300,000 bytes.
            response.set_content_provider(whole.size(), "application/octet-stream",
                                          [&](size_t offset, size_t, httplib::DataSink& sink) {
                                              // The first call writes 100000 bytes and the next
                                              // one, at offset 100000, returns false. The server
                                              // then drops the connection although 300000 bytes
                                              // were announced.
                                              if (offset >= 100000) return false;
                                              sink.write(whole.data(), 100000);
                                              return true;
                                          });
            return;
        }
        // The server answers the Range with a 206 of the rest.
        response.set_content(whole, "application/octet-stream");
    });
    fake.start();
    HttpRequest request;
    request.url = fake.url("/archive");
    // The break is mended by a resend, so the request has to be marked as repeatable.
    request.idempotent = true;
    request.responseFilePath = root.path() + "/archive";
    request.resumeResponseFile = true;
    Answer answer;
    EXPECT_EQ(attemptTimes(request, answer, 2), (std::vector<double>{0, 1}));
    EXPECT_FALSE(answer.error);
    // The status is that of the last attempt, although the file holds the whole content.
    EXPECT_EQ(answer.response.status, 206);
    // The first attempt sends no Range, which reads as an empty string; the second starts at the
    // first byte missing.
    EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=100000-"}));
    const std::string got = readFile(root.path() + "/archive");
    EXPECT_EQ(got.size(), whole.size());
    // Compared as a plain truth value, so a failure does not print two strings of 300000 bytes.
    EXPECT_TRUE(got == whole);
}

// Cancels once while a body is arriving and once while a resend is waiting for its time. In
// neither case may the completion be called.
TEST_F(HttpClientTest, CancelStopsTheTransferAndAWaitingResend) {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    fake.server().Get("/held", [&](const httplib::Request&, httplib::Response& response) {
        ++hits;
        // Writes five bytes and then holds the connection open until the test releases it, or for
        // 20 seconds at most, so the cancel surely falls in the middle of a transfer.
        response.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
            if (offset > 0) {
                std::unique_lock lock(mutex);
                released.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
                return false;
            }
            sink.write("first", 5);
            return true;
        });
    });
    fake.server().Get("/down", [&](const httplib::Request&, httplib::Response& response) {
        ++hits;
        response.status = 502;
    });
    fake.start();

    HttpRequest held;
    held.url = fake.url("/held");
    bool called = false;
    std::uint64_t progressCalls = 0;
    auto task = HttpClient::send(
        held, [&](const HttpResponse&, const std::optional<foundation::Error>&) { called = true; },
        [&](std::uint64_t, std::uint64_t, std::uint64_t received, std::uint64_t) { progressCalls += received > 0; });
    ASSERT_TRUE(waitFor([&] { return progressCalls > 0; }));
    task->cancel();
    {
        // Released only after the cancel, so the end of the transfer cannot be the server's doing.
        // It also frees the server's thread.
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    // Leaves 0.3 real seconds for a late completion to show itself.
    foundation::RunLoop::runUntil([] { return false; }, 0.3);
    EXPECT_FALSE(called);
    EXPECT_TRUE(task->isCancelled());

    HttpRequest down;
    down.url = fake.url("/down");
    down.idempotent = true;
    Answer answer;
    auto waiting = send(down, answer);
    // A scheduled item means that the 502 has been handled and the resend is waiting.
    ASSERT_TRUE(waitFor([] { return foundation::Scheduler::shared().count() > 0; }));
    waiting->cancel();
    // Far beyond the one second of the first wait, so a resend that was still scheduled would go
    // out now.
    time.advance(60);
    foundation::RunLoop::runUntil([] { return false; }, 0.2);
    EXPECT_EQ(hits.load(), 2);  // the held request and the first of these
    EXPECT_FALSE(answer.done);
}

// A certificate nobody vouches for: the transfer fails (TLS is verified even on loopback).
TEST_F(HttpClientTest, AnUntrustedCertificateIsRefused) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    ASSERT_TRUE(key);
    X509* certificate = X509_new();
    // Valid from an hour ago to an hour ahead, so the dates give no ground for refusal.
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // The issuer is the certificate's own subject, which makes it self-signed.
    X509_set_issuer_name(certificate, name);
    // Signing comes after the fields are filled in, because the signature covers them.
    X509_sign(certificate, key, EVP_sha256());
    // The server takes its certificate and key as file paths, so both are written out as PEM
    // first.
    const std::string certPath = root.path() + "/cert.pem", keyPath = root.path() + "/key.pem";
    FILE* out = std::fopen(certPath.c_str(), "w");
    PEM_write_X509(out, certificate);
    std::fclose(out);
    out = std::fopen(keyPath.c_str(), "w");
    PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(out);
    X509_free(certificate);
    EVP_PKEY_free(key);

    httplib::SSLServer tls(certPath.c_str(), keyPath.c_str());
    ASSERT_TRUE(tls.is_valid());
    std::atomic<int> served{0};
    tls.Get("/", [&](const httplib::Request&, httplib::Response& response) {
        ++served;
        response.set_content("secret", "text/plain");
    });
    const int port = tls.bind_to_any_port("127.0.0.1");
    // The port is bound before this thread starts, so the request below can already connect.
    std::thread thread([&] { tls.listen_after_bind(); });
    HttpRequest request;
    request.url = "https://127.0.0.1:" + std::to_string(port) + "/";
    Answer answer;
    send(request, answer);
    // The result is kept and asserted only after the join. An assertion that returned earlier
    // would destroy a thread still joinable, which ends the whole program.
    const bool done = waitFor([&] { return answer.done; });
    tls.stop();
    thread.join();
    ASSERT_TRUE(done);
    ASSERT_TRUE(answer.error);
    EXPECT_EQ(answer.error->code, services::HttpClientTransferFailed);
    // The handler never ran: the transfer failed before a request was handed over.
    EXPECT_EQ(served.load(), 0);
}

// Checks the delay calculation directly, without a server. A numeric Retry-After wins up to the
// cap; otherwise the wait doubles with each attempt.
TEST(HttpClientDelayTest, RetryAfterIsObeyedWithinItsCap) {
    HttpResponse limited;
    limited.status = 429;
    limited.headers = {{"Retry-After", "12"}};
    EXPECT_EQ(HttpClient::resendDelay(1, &limited), 12);
    limited.headers = {{"Retry-After", "1e9"}};
    EXPECT_EQ(HttpClient::resendDelay(1, &limited), HttpClient::kMaximumRetryAfterSeconds);
    limited.headers = {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}};
    EXPECT_EQ(HttpClient::resendDelay(3, &limited), 4);  // a date is not read: the doubling stands
    // Attempt 5 waits 2 to the power of 4, that is 16 seconds; with no response there is no header
    // to consult.
    EXPECT_EQ(HttpClient::resendDelay(5, nullptr), 16);
    // The port and path stay; the query and the fragment are cut off.
    EXPECT_EQ(HttpClient::redactedURL("https://h.example:8443/a/b?code=1#f"), "https://h.example:8443/a/b");
}

}  // namespace
