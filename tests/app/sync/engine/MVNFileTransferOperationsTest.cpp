/*
 * Runs download and upload operations against an HTTP responder on loopback and checks the error
 * they end with, the local file and the request that was sent. A test sets the reply, attaches an
 * Outcome, queues the operation and turns the run loop until the completion has filled the Outcome
 * in. The reply has to be set before the operation is queued, and the Outcome has to outlive it,
 * because the completion writes through a reference.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/sync/engine/MVNFileTransferOperations.h"
#include "app/sync/engine/MVNFoundation.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "tests/app/sync/engine/EngineFixture.h"
#include "tests/support/LoopbackResponder.h"
#include "tests/support/TempDataRoot.h"

using foundation::Error;

namespace {

// "done" is what the run loop waits for; "calls" shows whether a completion came more than once,
// which a flag would hide.
struct Outcome {
    bool done = false;
    int calls = 0;
    std::optional<Error> error;
};

// To be called before the operation is queued, or it could finish with no completion set.
void attach(MVNURLTransferOperation& op, Outcome& out) {
    op.setCompletion([&out](std::optional<Error> error) {
        ++out.calls;
        out.error = error;
        out.done = true;
    });
}

foundation::URLRequest get(const std::string& url) {
    foundation::URLRequest request;
    request.url = url;
    return request;
}

}  // namespace

// Statuses 200 to 299 are successes: 299 ends without an error, while 300 just past the edge and
// 404 give code 1001.
TEST(MVNFileTransferOperationsTest, DownloadsWriteTheBodyAndTheStatusDecides) {
    testsupport::TempDataRoot root;
    testsupport::LoopbackResponder responder;
    foundation::OperationQueue queue;
    struct Case {
        int status;
        std::string body;
        std::optional<long long> code;
    };
    const Case cases[] = {{200, "event bytes", std::nullopt}, {299, "edge", std::nullopt}, {404, "no such page", 1001}, {300, "moved", 1001}};
    const std::string local = root.path() + "/down.bin";
    // 26 characters against the 11 of "event bytes": a download that wrote over the file without
    // truncating it would leave a tail of the old text.
    ASSERT_TRUE(foundation::writeFileAtomically(local, std::string("old content that is longer")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        responder.setReply({c.status, c.body, {}, std::nullopt});
        auto op = MVNFileDownloadOperation::make(get(responder.url("/f")), local);
        Outcome out;
        attach(*op, out);
        queue.addOperation(op);
        // Waits for isFinished() as well, so that an operation is over before the next round
        // changes the reply and the Outcome goes out of scope.
        ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return out.done && op->isFinished(); }, 30));
        EXPECT_EQ(out.calls, 1);
        EXPECT_EQ(foundation::stringWithContentsOfFile(local), c.body);  // a bad status still writes its body
        // An ASSERT, because the checks below dereference the error.
        ASSERT_EQ(out.error.has_value(), c.code.has_value());
        if (c.code) {
            EXPECT_EQ(out.error->domain, kMVNErrorDomain);
            EXPECT_EQ(out.error->code, *c.code);
            EXPECT_EQ(out.error->description, "Status code: " + std::to_string(c.status));
        }
    }
    // A local file that cannot be made: 107.
    auto op = MVNFileDownloadOperation::make(get(responder.url("/f")), root.path() + "/no/such/dir/file");
    Outcome out;
    attach(*op, out);
    queue.addOperation(op);
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return out.done; }, 30));
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->code, 107);
    EXPECT_EQ(out.error->description, "Could not create local file for downloading");
}

TEST(MVNFileTransferOperationsTest, ACancelledDownloadLeavesNoFileAndCompletesWith101) {
    testsupport::TempDataRoot root;
    testsupport::LoopbackResponder responder;
    foundation::OperationQueue queue;
    // The responder holds this reply part way until release(), so the cancel falls inside a
    // running transfer.
    responder.setReply({200, std::string(200000, 'z'), {}, size_t{5000}});
    const std::string local = root.path() + "/down.bin";
    auto op = MVNFileDownloadOperation::make(get(responder.url("/slow")), local);
    Outcome out;
    attach(*op, out);
    queue.addOperation(op);
    // The local file must exist before the cancel; otherwise its absence at the end would not show
    // that the cancelled download removed it.
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return foundation::fileExists(local); }, 30));
    ASSERT_TRUE(responder.waitUntilHolding());
    op->cancel();
    responder.release();
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return op->isFinished(); }, 30));
    // Lets queued work run out, so that a second completion would be counted before "calls" is
    // checked.
    foundation::RunLoop::runUntilIdle();
    EXPECT_EQ(out.calls, 1);
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->code, 101);
    EXPECT_FALSE(foundation::fileExists(local));
}

TEST(MVNFileTransferOperationsTest, UploadsSendTheFileWithItsLengthAndLogABadAnswer) {
    testsupport::TempDataRoot root;
    testsupport::LoopbackResponder responder;
    foundation::OperationQueue queue;
    const std::string local = root.path() + "/up.bin";
    const std::string content(12345, 'u');
    ASSERT_TRUE(foundation::writeFileAtomically(local, content));

    foundation::URLRequest put = get(responder.url("/up"));
    put.method = "PUT";
    put.setValueForHTTPHeaderField("x", "X-Mood");
    auto op = MVNFileUploadOperation::make(put, local);
    // The length is known as soon as the operation is made, before it is queued: it is the size of
    // the local file, 12345 bytes.
    EXPECT_EQ(op->request().valueForHTTPHeaderField("Content-Length"), "12345");
    responder.setReply({201, "", {}, std::nullopt});
    Outcome out;
    attach(*op, out);
    queue.addOperation(op);
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return out.done; }, 30));
    EXPECT_FALSE(out.error);
    auto requests = responder.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "PUT");
    // The responder's header fields are looked up in lower case, although "X-Mood" was set in
    // mixed case.
    EXPECT_EQ(requests[0].headerFields["x-mood"], "x");
    EXPECT_EQ(requests[0].headerFields["content-length"], "12345");
    EXPECT_EQ(requests[0].body, content);
    EXPECT_TRUE(foundation::fileExists(local));

    EngineLogCapture log;
    responder.setReply({500, "<Error>Quota</Error>", {}, std::nullopt});
    auto bad = MVNFileUploadOperation::make(put, local);
    Outcome badOut;
    attach(*bad, badOut);
    queue.addOperation(bad);
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return badOut.done; }, 30));
    ASSERT_TRUE(badOut.error);
    EXPECT_EQ(badOut.error->code, 1001);
    EXPECT_EQ(badOut.error->description, "Status code: 500");
    // The body of a bad answer goes to the log, while the error itself carries just the status.
    EXPECT_TRUE(log.contains("Response XML: <Error>Quota</Error>"));
}
