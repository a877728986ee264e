/*
 * Runs real HTTP transfers against a responder on the loopback interface and checks what the
 * delegate is told. A connection is started with a Recorder, the main run loop is turned until the
 * recorder has seen an end, and then the recorded calls and the requests the responder received
 * are compared. Cancelling and a refused connection are covered too, the first by stopping a
 * transfer while the responder holds its reply back.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URLConnection.h"
#include "tests/support/LoopbackResponder.h"
#include "tests/support/TempDataRoot.h"

using namespace foundation;

namespace {

// Keeps the order of the callbacks and what they carried. Either ending sets ended, which is the
// condition the tests wait for in runUntil, so a failed transfer stops the wait as well as a
// finished one.
struct Recorder : URLConnectionDelegate {
    std::vector<std::string> calls;
    std::string data;
    long status = 0;
    std::optional<Error> error;
    bool ended = false;
    bool onMain = true;
    void connectionDidReceiveResponse(URLConnection&, const URLResponse& response) override {
        // Joined with the earlier result, so one callback on a wrong queue leaves it false for
        // good.
        onMain = onMain && Queue::main()->isCurrent();
        status = response.statusCode;
        calls.push_back("response");
    }
    void connectionDidReceiveData(URLConnection&, const std::string& block) override {
        onMain = onMain && Queue::main()->isCurrent();
        // A body may arrive in several blocks; a run of them is noted as one "data", so the
        // expected order does not depend on how the transfer was split.
        if (calls.empty() || calls.back() != "data") calls.push_back("data");
        data += block;
    }
    void connectionDidFinishLoading(URLConnection&) override {
        onMain = onMain && Queue::main()->isCurrent();
        calls.push_back("finished");
        ended = true;
    }
    void connectionDidFailWithError(URLConnection&, const Error& e) override {
        calls.push_back("failed");
        error = e;
        ended = true;
    }
};

}  // namespace

TEST(URLConnectionTest, SendsTheRequestAsGivenAndCallsBackOnTheStartingQueueInOrder) {
    testsupport::TempDataRoot root;
    testsupport::LoopbackResponder responder;
    responder.setReply({404, "not here", {}, std::nullopt});
    auto recorder = std::make_shared<Recorder>();
    URLRequest request;
    request.url = responder.url("/files/a.bin?x=1");
    request.setValueForHTTPHeaderField("Bearer t", "Authorization");
    auto connection = URLConnection::start(request, recorder);
    ASSERT_TRUE(RunLoop::runUntil([&] { return recorder->ended; }, 30));
    // A 404 is still a completed transfer: it comes as response, data and finished, and not as a
    // failure.
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"response", "data", "finished"}));
    EXPECT_EQ(recorder->status, 404);
    EXPECT_EQ(recorder->data, "not here");
    EXPECT_TRUE(recorder->onMain);
    auto requests = responder.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/files/a.bin?x=1");
    // Looked up in lower case although it was set as "Authorization".
    EXPECT_EQ(requests[0].headerFields["authorization"], "Bearer t");

    // A body streamed from a file, with the method and length given.
    const std::string file = root.path() + "/body.bin";
    std::string bytes(200000, 'q');
    // A NUL near the start would cut the body to 7 bytes if it were handled as a C string
    // somewhere on the way.
    bytes[7] = '\0';
    ASSERT_TRUE(writeFileAtomically(file, bytes));
    responder.setReply({201, "", {}, std::nullopt});
    auto uploader = std::make_shared<Recorder>();
    URLRequest put;
    put.url = responder.url("/up");
    put.method = "PUT";
    put.bodyFilePath = file;
    put.setValueForHTTPHeaderField(std::to_string(bytes.size()), "Content-Length");
    auto upload = URLConnection::start(put, uploader);
    ASSERT_TRUE(RunLoop::runUntil([&] { return uploader->ended; }, 30));
    EXPECT_EQ(uploader->status, 201);
    requests = responder.requests();
    // The responder's list keeps the earlier GET, so the upload is the second request.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "PUT");
    EXPECT_EQ(requests[1].body, bytes);
}

TEST(URLConnectionTest, ACancelledTransferCallsNothingMoreAndARefusedOneFails) {
    testsupport::LoopbackResponder responder;
    responder.setReply({200, std::string(100000, 'b'), {}, size_t{1000}});
    auto recorder = std::make_shared<Recorder>();
    URLRequest request;
    request.url = responder.url("/slow");
    auto connection = URLConnection::start(request, recorder);
    // Cancelling only once the reply is held back makes sure the transfer is still unfinished at
    // that moment.
    ASSERT_TRUE(responder.waitUntilHolding());
    connection->cancel();
    responder.release();
    // Gives callbacks already queued on the main queue their chance to run, so a late "finished"
    // would be seen below.
    RunLoop::runUntilIdle();
    EXPECT_TRUE(std::find(recorder->calls.begin(), recorder->calls.end(), "finished") == recorder->calls.end());
    EXPECT_FALSE(recorder->error);

    // Nothing listens on a closed port: the connection fails with the transfer's error.
    int port;
    {
        testsupport::LoopbackResponder gone;
        port = std::stoi(gone.url().substr(gone.url().rfind(':') + 1));
    }
    auto failing = std::make_shared<Recorder>();
    URLRequest refused;
    refused.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    auto c2 = URLConnection::start(refused, failing);
    ASSERT_TRUE(RunLoop::runUntil([&] { return failing->ended; }, 30));
    EXPECT_EQ(failing->calls, (std::vector<std::string>{"failed"}));
    EXPECT_EQ(failing->error->domain, kURLErrorDomain);
}
