/*
 * Tests the link between the diary and a watch, from the byte format up to a live session. The
 * first tests feed frames to the reader, decoder and message check directly. The others start a
 * LocalWatchSession on a Unix socket below a temporary root and play the watch with a raw client,
 * so both well-formed and broken bytes can be sent. Session callbacks may come from another
 * thread, so recorded results are guarded by a mutex, and tests wait on conditions rather than
 * expecting an effect at once.
 */
#include "platform/services/WatchSession.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/TempDataRoot.h"
#include "tests/support/WatchRawClient.h"

using foundation::Dictionary;
using foundation::Value;
using namespace services;

namespace {

// Uses lstat so that a symbolic link in place of the file would be judged itself, not its target.
// If the path is missing the expectation fails and the zeroed struct yields mode 0. The mask keeps
// the permission bits and drops the file type.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// Keeps the run loop turning while it waits, so work queued there can make the condition true, and
// gives up at the limit so a broken session fails the test instead of hanging it.
bool waitFor(const std::function<bool()>& condition) { return foundation::RunLoop::runUntil(condition, 10); }

// Records what the session reports and answers every message that wants a reply with {"echo": message}.
class Recorder : public WatchSessionDelegate {
public:
    void activationDidComplete(WatchSession&, WatchActivationState state, const std::optional<foundation::Error>&) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Count and state change under one lock, so a test that has seen the count rise through
        // activationCount can then read the matching state.
        ++activations;
        lastState = state;
    }
    void didReceiveMessage(WatchSession&, const Dictionary& message, ReplyHandler reply) override {
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back(message);
        // The handler is empty when the sender wants no reply, hence the check. The message is
        // stored first, so a peer that has received the echo can count on the message having been
        // recorded.
        if (reply) reply({{"echo", Value(message)}});
    }
    int activationCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return activations;
    }
    std::size_t messageCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return messages.size();
    }

    std::mutex mutex;
    int activations = 0;
    WatchActivationState lastState = WatchActivationState::NotActivated;
    std::vector<Dictionary> messages;
};

// The root outlives the sessions a test creates, so a second session in the same test finds what
// the first left on disk. The recorder is shared between them as well.
class WatchSessionTest : public ::testing::Test {
protected:
    std::shared_ptr<LocalWatchSession> start() {
        auto session = std::make_shared<LocalWatchSession>(root.path());
        session->setDelegate(recorder);
        session->activate();
        // The count runs on for the whole test, so after a second start this condition already
        // holds from the first activation.
        EXPECT_TRUE(waitFor([&] { return recorder->activationCount() > 0; }));
        return session;
    }
    std::string socketPath() const { return watchSocketPath(root.path()); }

    testsupport::TempDataRoot root;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

// Frames are handled as strings here so they can be joined and cut; building from iterators keeps
// the zero bytes that a frame's length prefix contains.
std::string bytesText(const foundation::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

// A frame is a four-byte length, highest byte first, followed by that many bytes of payload. Fed
// one byte at a time, the reader has to hold back both half a length and half a payload, and must
// not lose the start of the second frame.
TEST(WatchFrameTest, ReaderCutsAByteStreamIntoFrames) {
    const Dictionary first{{"id", Value(int64_t(1))}}, second{{"replyTo", Value(int64_t(7))}, {"error", Value("x")}};
    const std::string stream = bytesText(*encodeWatchFrame(first)) + bytesText(*encodeWatchFrame(second));

    WatchFrameReader reader;
    std::vector<Dictionary> frames;
    std::string payload;
    for (char byte : stream) {  // one byte at a time, as a slow socket may deliver it
        reader.append(&byte, 1);
        while (reader.next(payload) == WatchFrameReader::Status::Frame) frames.push_back(*decodeWatchFrame(payload, nullptr));
    }
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], first);
    EXPECT_EQ(frames[1], second);
    // Nothing may be left over after the last frame; a remainder here would mean that the reader
    // had cut a frame at the wrong place.
    EXPECT_FALSE(reader.hasPartialFrame());

    WatchFrameReader limit;
    // The length is passed explicitly because the bytes contain zeros, at which a C string would
    // end. They read as 0x00010000, or 65536.
    limit.append("\x00\x01\x00\x00", 4);  // exactly 64 KiB announced: wait for it
    EXPECT_EQ(limit.next(payload), WatchFrameReader::Status::NeedMore);
    WatchFrameReader over;
    // One more than the limit, 65537, is rejected from the length alone, before a single payload
    // byte has arrived, so a peer cannot make the reader store an oversized frame.
    over.append("\x00\x01\x00\x01", 4);
    EXPECT_EQ(over.next(payload), WatchFrameReader::Status::TooLarge);

    // A frame that would not fit is not written at all.
    foundation::Error error;
    // The string alone is as long as the limit, so the property list around it takes the frame
    // over.
    EXPECT_FALSE(encodeWatchFrame({{"big", Value(std::string(kWatchFrameMaxLength, 'a'))}}, &error));
}

// Two of the payloads come close: the XML one holds a proper dictionary in the wrong format, the
// array one is binary with the wrong root. Each refusal must also give a reason in words.
TEST(WatchFrameTest, OnlyABinaryDictionaryIsAFrame) {
    const std::string xml = *foundation::xmlStringFromPropertyList(Value(Dictionary{{"id", Value(int64_t(1))}}));
    const std::string array = bytesText(*foundation::dataFromPropertyList(Value(foundation::Array{Value(1)}),
                                                                          foundation::PropertyListFormat::Binary));
    for (const std::string& payload : {std::string("not a plist"), std::string(), xml, array}) {
        std::string problem;
        EXPECT_FALSE(decodeWatchFrame(payload, &problem)) << payload;
        EXPECT_FALSE(problem.empty());
    }
}

// Types are matched strictly: true and 2.0 are not accepted as an id, nor the integer 1 as
// wantsReply. An id of 0 stands for "none", so it cannot be used by a message either.
TEST(WatchFrameTest, MessageChecks) {
    const Dictionary body{{"command", Value("request")}};
    struct Case {
        Dictionary frame;
        int64_t id;
        bool usable;
    };
    const Case cases[] = {
        {{{"id", Value(int64_t(3))}, {"wantsReply", Value(true)}, {"body", Value(body)}}, 3, true},
        {{{"wantsReply", Value(true)}, {"body", Value(body)}}, 0, false},
        {{{"id", Value(int64_t(0))}, {"wantsReply", Value(true)}, {"body", Value(body)}}, 0, false},
        {{{"id", Value(true)}, {"wantsReply", Value(true)}, {"body", Value(body)}}, 0, false},
        {{{"id", Value(2.0)}, {"wantsReply", Value(true)}, {"body", Value(body)}}, 0, false},
        {{{"id", Value(int64_t(4))}, {"wantsReply", Value(int64_t(1))}, {"body", Value(body)}}, 4, false},
        {{{"id", Value(int64_t(5))}, {"wantsReply", Value(false)}, {"body", Value("text")}}, 5, false},
    };
    for (const Case& c : cases) {
        auto message = parseWatchMessage(c.frame);
        EXPECT_EQ(message.id, c.id);
        EXPECT_EQ(message.problem.empty(), c.usable) << message.problem;
    }
}

// The marker on disk records that a watch has once connected. It is written on the first
// connection, but isPaired keeps the answer it had at activation, so it takes a second session on
// the same root to see it.
TEST_F(WatchSessionTest, PrivateFolderAndSocketAndThePairedMarker) {
    {
        auto session = start();
        ASSERT_TRUE(session->supported());
        EXPECT_EQ(modeOf(watchSessionDirectory(root.path())), 0700u);
        EXPECT_EQ(modeOf(socketPath()), 0600u);
        EXPECT_EQ(recorder->lastState, WatchActivationState::Activated);
        EXPECT_FALSE(session->isPaired());
        EXPECT_FALSE(foundation::fileExists(watchPairedMarkerPath(root.path())));

        testsupport::WatchRawClient client(socketPath());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(waitFor([&] { return session->isReachable(); }));
        // Checked without a wait of its own: by the time the session calls itself reachable, the
        // marker has to be on disk.
        EXPECT_EQ(modeOf(watchPairedMarkerPath(root.path())), 0600u);
        EXPECT_FALSE(session->isPaired()) << "pairing counts from the next activation";
    }
    EXPECT_FALSE(foundation::fileExists(socketPath())) << "the socket goes with its session";
    auto again = start();
    EXPECT_TRUE(again->isPaired());
}

TEST_F(WatchSessionTest, MessagesAndRepliesBothWays) {
    auto session = start();
    // Held in an optional so the test can make the watch disappear half-way through by resetting
    // it. The reference below must not be used after that point.
    std::optional<testsupport::WatchRawClient> peer(std::in_place, socketPath());
    auto& client = *peer;
    ASSERT_TRUE(waitFor([&] { return session->isReachable(); }));

    // From the watch, with and without a reply wanted.
    ASSERT_TRUE(client.sendMessage(5, {{"command", Value("request")}}));
    auto reply = client.receive();
    ASSERT_TRUE(reply);
    // Replies are matched by id: replyTo repeats the 5 that the watch chose for its message.
    EXPECT_EQ(reply->get("replyTo"), Value(int64_t(5)));
    EXPECT_EQ(reply->get("body")["echo"]["command"], Value("request"));
    ASSERT_TRUE(client.sendMessage(6, {{"command", Value("quiet")}}, false));
    // Message 6 wants no reply, so its arrival shows only in the recorder. Had an answer been sent
    // after all, the next receive below would pick it up in place of the diary's own message and
    // fail.
    ASSERT_TRUE(waitFor([&] { return recorder->messageCount() == 2; }));

    // From the diary: the watch's reply reaches the reply handler, its transport error the error handler.
    std::mutex mutex;
    // The handlers below write here, possibly from another thread, so both access helpers take the
    // lock. A text per outcome shows which of the two handlers ran and with what.
    std::vector<std::string> outcomes;
    auto note = [&](std::string what) {
        std::lock_guard<std::mutex> lock(mutex);
        outcomes.push_back(std::move(what));
    };
    auto count = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return outcomes.size();
    };
    for (int i = 0; i < 2; ++i) {
        session->sendMessage(
            {{"command", Value("data")}}, [&](const Dictionary& body) { note("reply " + *body.get("result").asString()); },
            [&](const foundation::Error& error) { note("error " + error.description); });
        auto sent = client.receive();
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->get("body")["command"], Value("data"));
        EXPECT_EQ(sent->get("wantsReply"), Value(true));
        // The first round answers with a body and the second with an error, each under the id the
        // diary has assigned, so one of each handler is exercised.
        if (i == 0)
            client.sendFrame({{"replyTo", sent->get("id")}, {"body", Value(Dictionary{{"result", Value("OK")}})}});
        else
            client.sendFrame({{"replyTo", sent->get("id")}, {"error", Value("no room")}});
        // Waiting for each outcome before the next send keeps the order of the list fixed for the
        // comparison below.
        ASSERT_TRUE(waitFor([&] { return count() == std::size_t(i + 1); }));
    }
    EXPECT_EQ(outcomes, (std::vector<std::string>{"reply OK", "error no room"}));

    // A pending reply fails when the watch goes; with no watch a send fails at once.
    session->sendMessage({{"command", Value("data")}}, [&](const Dictionary&) { note("late reply"); },
                         [&](const foundation::Error& error) { note("gone " + std::to_string(error.code)); });
    // Makes sure that the message has reached the watch before the connection is cut. Otherwise
    // this might test a failed send instead of a reply that is still owed.
    ASSERT_TRUE(client.receive());
    peer.reset();
    ASSERT_TRUE(waitFor([&] { return count() == 3; }));
    // No reply handler is given, which is allowed; the failure still reaches the error handler,
    // with the same code as for a watch that left.
    session->sendMessage({{"command", Value("steps")}}, nullptr,
                         [&](const foundation::Error& error) { note("unreachable " + std::to_string(error.code)); });
    ASSERT_TRUE(waitFor([&] { return count() == 4; }));
    EXPECT_EQ(outcomes[2], "gone " + std::to_string(kWatchSessionNotReachable));
    EXPECT_EQ(outcomes[3], "unreachable " + std::to_string(kWatchSessionNotReachable));
}

// Two kinds of damage are told apart. Once the length is unusable the stream cannot be followed
// any further, so the connection ends; if only the content is bad, the next frame still starts at
// a known place, so an error is sent and the connection goes on.
TEST_F(WatchSessionTest, BadFramesGetAnErrorOrTheConnectionClosed) {
    auto session = start();
    const std::string xml = *foundation::xmlStringFromPropertyList(
        Value(Dictionary{{"id", Value(int64_t(1))}, {"wantsReply", Value(true)}, {"body", Value(Dictionary{})}}));
    const std::string arrayRoot = bytesText(
        *foundation::dataFromPropertyList(Value(foundation::Array{Value(int64_t(1))}), foundation::PropertyListFormat::Binary));
    const Dictionary body{{"command", Value("request")}};
    struct Case {
        const char* name;
        std::function<void(testsupport::WatchRawClient&)> send;
        bool closes;          // the diary ends the connection
        // Stays 0 where no id could be read. That includes the XML row: its text does contain id
        // 1, but the payload is turned down before the fields are looked at.
        int64_t replyTo = 0;  // of the error frame when it answers
    };
    const Case cases[] = {
        {"oversized", [](auto& c) { c.sendRaw(std::string("\x00\x01\x00\x01", 4) + std::string(100, 'x')); }, true},
        {"cut short", [](auto& c) { c.sendRaw(std::string("\x00\x00\x00\x64", 4) + "only ten.."); }, true},
        {"not a plist", [](auto& c) { c.sendPayload("hello"); }, false},
        {"xml", [&](auto& c) { c.sendPayload(xml); }, false},
        {"array root", [&](auto& c) { c.sendPayload(arrayRoot); }, false},
        {"no id", [&](auto& c) { c.sendFrame({{"wantsReply", Value(true)}, {"body", Value(body)}}); }, false},
        {"body not a dictionary",
         [&](auto& c) { c.sendFrame({{"id", Value(int64_t(9))}, {"wantsReply", Value(true)}, {"body", Value("x")}}); },
         false, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<testsupport::WatchRawClient> client(std::in_place, socketPath());
        ASSERT_TRUE(waitFor([&] { return session->isReachable(); }));
        c.send(*client);
        // This row is picked out by its name, so renaming it would send it to the branch below,
        // which waits for an error frame.
        if (std::string(c.name) == "cut short") {
            // The watch gives up half-way: the diary drops the connection and frees the place for the next.
            client.reset();
        } else if (c.closes) {
            // The reason is sent before the connection is closed, so the watch can still read it.
            auto error = client->receive();
            ASSERT_TRUE(error);
            EXPECT_TRUE(error->get("error").asString());
            EXPECT_TRUE(client->closedByPeer());
        } else {
            auto error = client->receive();
            ASSERT_TRUE(error);
            EXPECT_EQ(error->get("replyTo"), Value(c.replyTo));
            EXPECT_TRUE(error->get("error").asString());
            // The connection stays usable.
            ASSERT_TRUE(client->sendMessage(2, body));
            auto reply = client->receive();
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->get("replyTo"), Value(int64_t(2)));
        }
        client.reset();
        // The session serves one watch at a time. Connecting the next client before the place is
        // free would earn it the busy error and fail its row for the wrong reason.
        ASSERT_TRUE(waitFor([&] { return !session->isReachable(); }));
    }
    // The follow-up messages on the connections that stayed open are the ones expected here; a bad
    // frame passed on to the delegate would differ from them.
    for (const auto& message : recorder->messages) EXPECT_EQ(message, body) << "only the good requests arrive";
}

// The second connection is accepted just long enough to be told why it is turned away. Letting it
// in must not displace the first.
TEST_F(WatchSessionTest, ASecondPeerIsBusy) {
    auto session = start();
    testsupport::WatchRawClient first(socketPath());
    ASSERT_TRUE(waitFor([&] { return session->isReachable(); }));
    testsupport::WatchRawClient second(socketPath());
    ASSERT_TRUE(second.connected());
    auto answer = second.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->get("error"), Value(kWatchBusyError));
    EXPECT_TRUE(second.closedByPeer());
    // The first is still served.
    ASSERT_TRUE(first.sendMessage(1, {{"command", Value("request")}}));
    auto reply = first.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->get("replyTo"), Value(int64_t(1)));
}

// Goes through what a session may find at its socket path: a dead socket is replaced, while a live
// one or an ordinary file is left as it is and the new session reports itself unsupported.
TEST_F(WatchSessionTest, StaleSocketReplacedLiveOneLongPathOrOtherFileUnsupported) {
    // No session has run yet to create the folder, and bind needs it to exist.
    ASSERT_TRUE(foundation::createDirectory(watchSessionDirectory(root.path()), true));
    {  // a socket whose program died without removing it
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socketPath().c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // Binding creates the file and closing the descriptor leaves it behind with nobody
        // listening, so a connection attempt to it is refused. That is how it differs from the
        // live socket further down.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    }
    auto session = start();
    EXPECT_TRUE(session->supported());

    LocalWatchSession rival(root.path());
    EXPECT_FALSE(rival.supported()) << "a live socket is left alone";
    // The rival's probe was a connection of its own; it is gone again before the watch connects.
    // (Accepting it wrote the marker.)
    ASSERT_TRUE(waitFor([&] {
        // Both conditions are needed. Before the probe is accepted the session is also
        // unreachable, so only the marker shows that the probe has been dealt with and that the
        // client will not meet it and be told the session is busy.
        return foundation::fileExists(watchPairedMarkerPath(root.path())) && !session->isReachable();
    }));
    testsupport::WatchRawClient client(socketPath());
    EXPECT_TRUE(client.connected());
    EXPECT_TRUE(waitFor([&] { return session->isReachable(); }));

    // A Unix socket address has room for only a short path, 108 bytes on Linux. Ninety characters
    // for this folder on top of the root and the watch folder go past it, though the folder itself
    // can be created.
    const std::string deep = root.path() + "/" + std::string(90, 'd');
    ASSERT_TRUE(foundation::createDirectory(deep, true));
    EXPECT_FALSE(LocalWatchSession(deep).supported());

    const std::string other = root.path() + "/other";
    ASSERT_TRUE(foundation::createDirectory(watchSessionDirectory(other), true));
    ASSERT_TRUE(foundation::writeFileAtomically(watchSocketPath(other), std::string_view("mine")));
    EXPECT_FALSE(LocalWatchSession(other).supported());
    // The file must keep its content: the session may clear away a dead socket, but not somebody's
    // file.
    EXPECT_EQ(foundation::stringWithContentsOfFile(watchSocketPath(other)), "mine");
}

// Runs `body` in a child that has become the user nobody; the child's exit status is the answer.
static int asNobody(const std::function<int()>& body) {
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        // The group is changed first, since after setuid the process no longer has the right to do
        // so. Leaving through _exit keeps the child from running the parent's exit handlers and
        // the rest of the tests.
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(99);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two barriers stand between another user and the session: the folder's mode and the check of the
// peer's uid. The first attempt meets the folder; the modes are then opened so that the second
// gets as far as the uid check.
TEST_F(WatchSessionTest, AnotherUserCannotConnect) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    auto session = start();
    // Only the watch folder stands in the way.
    ::chmod(root.path().c_str(), 0755);
    ::chmod((root.path() + "/Library").c_str(), 0755);
    const std::string path = socketPath();
    // Encoded before the fork, so the child has little to do beyond its socket calls. It is a
    // proper message that wants a reply, so silence cannot be put down to a bad frame.
    const auto request = *encodeWatchFrame(
        {{"id", Value(int64_t(1))}, {"wantsReply", Value(true)}, {"body", Value(Dictionary{{"command", Value("x")}})}});
    // 0: refused as wanted; 1: connected; 2: connected and answered.
    auto attempt = [&] {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return 0;
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char byte;
        // Blocks until a byte arrives or the connection ends. Any byte counts as an answer, so
        // even an error frame would give 2 and not the expected 1.
        return ::recv(fd, &byte, 1, 0) > 0 ? 2 : 1;
    };
    EXPECT_EQ(asNobody(attempt), 0) << "the 0700 folder keeps others out";

    ::chmod(watchSessionDirectory(root.path()).c_str(), 0755);
    ::chmod(path.c_str(), 0666);
    EXPECT_EQ(asNobody(attempt), 1) << "with the modes loosened the uid check still refuses";
    // A refused peer must leave no trace: it does not count as the watch, does not write the
    // paired marker and gets no message through to the delegate.
    EXPECT_FALSE(session->isReachable());
    EXPECT_FALSE(foundation::fileExists(watchPairedMarkerPath(root.path())));
    EXPECT_EQ(recorder->messageCount(), 0u);
}
