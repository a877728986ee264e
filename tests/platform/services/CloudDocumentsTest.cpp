/*
 * Tests file sharing from several sides: real Syncthing instances carrying files between folders,
 * the REST client against scripted replies, the account kept for a home, and the shutdown of the
 * event poller. A scripted reply stays in force until the next one is set, so one reply can serve
 * several calls. Notices of account changes come through the main queue, so a test must run the
 * loop before it counts them. Work done by other processes or threads is awaited by polling a
 * condition up to a limit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/foundation/FileManager.h"
#include "tests/support/SyncthingDevices.h"
#include "tests/support/TempDataRoot.h"

namespace {

// Repeatable filler: the same size and seed give the same bytes, so a test can rebuild the
// expected content instead of keeping it. The 32-bit state wraps on overflow, and its top byte is
// used because the low bits of such a generator repeat quickly. Seed 7 gives 7 * 1664525 +
// 1013904223 = 1025555898 as its first state, whose top byte is 61.
std::string bytesOf(size_t size, unsigned seed) {
    std::string data(size, '\0');
    uint32_t x = seed;
    for (auto& c : data) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return data;
}

}  // namespace

TEST(SyncthingDevicesTest, AFileWrittenOnOneDeviceArrivesWholeOnTheOther) {
    testsupport::TempDataRoot root;
    testsupport::SyncthingDevices devices(root.path(), 2);
    ASSERT_TRUE(devices.startAll());
    ASSERT_TRUE(devices.waitAllConnected());

    const std::string data = bytesOf(200 * 1024, 7);
    const std::string staged = devices[0].folder + "/.staged.tmp-abc123";
    testsupport::writeWholeFile(staged, data);
    // A rename within one folder happens in one step, so photo.jpg never exists half written and a
    // scan cannot pick up part of it.
    std::filesystem::rename(staged, devices[0].folder + "/photo.jpg");

    const std::string arrived = devices[1].folder + "/photo.jpg";
    // Waiting for the name is enough before reading, since Syncthing gives a pulled file its final
    // name only once it is complete.
    ASSERT_TRUE(testsupport::waitFor([&] { return foundation::fileExists(arrived); }, 60));
    EXPECT_EQ(testsupport::readWholeFile(arrived), data);
    // The ignore line keeps our temporaries home.
    EXPECT_TRUE(devices.waitInSync());
    EXPECT_FALSE(foundation::fileExists(devices[1].folder + "/.staged.tmp-abc123"));

    // Every socket of the running instances is TCP on 127.0.0.1 (or a local one of the process itself).
    for (int i = 0; i < 2; ++i) {
        const auto sockets = devices.socketsOf(i);
        EXPECT_FALSE(sockets.empty());
        for (const auto& socket : sockets) EXPECT_TRUE(socket == "tcp 127.0.0.1" || socket == "unix") << socket;
    }

    // The monitor and its child.
    const auto pids = devices.processesOf(0);
    EXPECT_GE(pids.size(), 2u);
    devices.stop(0);
    devices.stop(1);
    // Signal 0 sends nothing and only asks whether the process exists, so a non-zero result means
    // it is gone. The list had to be taken before the stop, while there were still processes to
    // find.
    for (pid_t pid : pids) EXPECT_NE(::kill(pid, 0), 0) << pid;
}

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/LoopbackResponder.h"
#include "tests/support/ManualTime.h"

TEST(SyncthingClientTest, LoopbackOnlyBoundedAnswersAndSafeNames) {
    // Only http on loopback is ever spoken to.
    for (const char* address : {"http://10.0.0.1:8384", "https://127.0.0.1:8384", "http://127.0.0.1.evil:80",
                                "http://127.0.0.1:99999", "http://127.0.0.1:", "http://localhost@evil:80"}) {
        // Each address misses in its own way: another host, https, a host that only begins like
        // loopback, a port above 65535, an empty port, and localhost as the user part before the
        // real host.
        services::SyncthingClient client(address, "key");
        EXPECT_FALSE(client.isUsable()) << address;
        foundation::Error error;
        EXPECT_FALSE(client.ping(&error));
        EXPECT_EQ(error.code, services::SyncthingNotLoopback) << address;
    }
    EXPECT_TRUE(services::SyncthingClient::isLoopbackAddress("http://127.0.0.1:8384"));
    EXPECT_TRUE(services::SyncthingClient::isLoopbackAddress("http://[::1]:8384"));

    testsupport::LoopbackResponder responder;
    // Drops one trailing slash if there is one, because the paths given to the client start with a
    // slash themselves.
    const std::string address = responder.url("").substr(0, responder.url("").size() - (responder.url("").back() == '/' ? 1 : 0));
    services::SyncthingClient client(address, "s3cret-key");
    // The need list keeps names inside the folder only, and files only.
    responder.setReply({200,
                        R"({"progress":[{"name":"a/p.bin","size":5,"type":"FILE_INFO_TYPE_FILE"}],)"
                        R"("queued":[{"name":"../out","size":1},{"name":"/etc/passwd","size":1},{"name":"q.bin","size":7}],)"
                        R"("rest":[{"name":"dir","type":"FILE_INFO_TYPE_DIRECTORY"},{"name":"gone","deleted":true},)"
                        R"({"name":"a/./b","size":1},{"name":"r.bin","size":9}]})"});
    std::vector<std::string> logged;
    // Stays in place across the failing calls below, so their messages are searched for the key
    // too. The closure refers to the local vector, so the sink has to be cleared before this test
    // returns.
    foundation::setLogSink([&](foundation::LogLevel, std::string_view, std::string_view message) { logged.emplace_back(message); });
    auto need = client.need("folder one");
    ASSERT_TRUE(need);
    // Three of the eight entries survive: a/p.bin, q.bin and r.bin. The others climb out of the
    // folder, are absolute, are a directory, are deleted or hold a dot segment. q.bin shows that
    // an entry without a type still counts as a file.
    ASSERT_EQ(need->progress.size(), 1u);
    ASSERT_EQ(need->queued.size(), 1u);
    EXPECT_EQ(need->queued[0].name, "q.bin");
    EXPECT_EQ(need->queued[0].size, 7u);
    ASSERT_EQ(need->rest.size(), 1u);
    EXPECT_EQ(need->rest[0].name, "r.bin");
    auto requests = responder.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().headerFields["x-api-key"], "s3cret-key");
    // Searching with rfind from position 0 tests for a prefix, so further query parameters may
    // follow. The space in the folder's name has to arrive as %20.
    EXPECT_EQ(requests.back().target.rfind("/rest/db/need?folder=folder%20one", 0), 0u);

    // An answer over its bound, a bad status and no JSON are errors.
    responder.setReply({200, std::string(1000, 'x')});
    foundation::Error error;
    // The last argument is the bound: a body of 1000 bytes against 100.
    EXPECT_FALSE(client.call("GET", "/rest/x", &error, 10, 100));
    EXPECT_EQ(error.code, services::SyncthingResponseTooLarge);
    responder.setReply({403, "no"});
    EXPECT_FALSE(client.ping(&error));
    EXPECT_EQ(error.code, services::SyncthingBadStatus);
    responder.setReply({200, "not json"});
    EXPECT_FALSE(client.need("f", &error));
    EXPECT_EQ(error.code, services::SyncthingBadResponse);
    // Current when the local version equals the global one; an item the index does not know is current.
    responder.setReply({200, R"({"global":{"version":["A:2"]},"local":{"version":["A:1"]}})"});
    EXPECT_EQ(client.isCurrent("f", "x"), std::optional<bool>(false));
    responder.setReply({200, R"({"global":{"version":["A:2"]},"local":{"version":["A:2"]}})"});
    EXPECT_EQ(client.isCurrent("f", "x"), std::optional<bool>(true));
    // Here a 404 is an answer and not a failure: the result is true, where ping turned a 403 into
    // an error.
    responder.setReply({404, "no such object in the index"});
    EXPECT_EQ(client.isCurrent("f", "x"), std::optional<bool>(true));
    foundation::setLogSink(nullptr);
    for (const auto& line : logged) EXPECT_EQ(line.find("s3cret-key"), std::string::npos) << line;
}

TEST(CloudDocumentsTest, AccountSettingsIdentityNoticesAndAnUnreachableQuery) {
    // Declared first and so destroyed last, which keeps the manual clock in place for as long as
    // the documents and the query that use it.
    testsupport::ManualTime time;
    testsupport::TempDataRoot root;
    const std::string home = root.path() + "/home";
    const std::string folder = home + "/CloudDocuments";
    std::filesystem::create_directories(folder);
    auto documents = services::CloudDocuments::forHome(home);
    EXPECT_FALSE(documents->identityToken());
    EXPECT_FALSE(documents->containerFolderPath());
    int told = 0;
    auto observer = documents->center()->addObserver(services::CloudDocuments::kIdentityDidChangeNotification, documents.get(),
                                                     [&](const auto&) {
                                                         EXPECT_TRUE(foundation::Queue::main()->isCurrent());
                                                         ++told;
                                                     });
    foundation::Error error;
    // The refused address must post no notice either, or the count after the loop has run would be
    // 2 and not 1.
    EXPECT_FALSE(documents->setAccount("f", folder, "http://192.168.1.2:8384", "key", &error));
    EXPECT_EQ(error.code, services::SyncthingNotLoopback);
    // With nothing listening on this port the account is well formed and accepted, yet every call
    // to it fails to connect.
    const int port = testsupport::freeLoopbackPort();
    ASSERT_TRUE(documents->setAccount("f", folder, "http://127.0.0.1:" + std::to_string(port), "key"));
    EXPECT_EQ(told, 0);  // on the main queue, later
    foundation::RunLoop::runUntilIdle();
    EXPECT_EQ(told, 1);
    EXPECT_EQ(documents->identityToken(), std::optional<std::string>("f"));
    EXPECT_EQ(documents->containerFolderPath(), std::optional<std::string>(folder));
    EXPECT_FALSE(documents->containerFolderPath(std::string("iCloud.other")));
    // The key is a keychain item, never a setting; read back by a new instance of the same home.
    const std::string settings = testsupport::readWholeFile(services::CloudDocuments::settingsPathForHome(home));
    EXPECT_EQ(settings.find("<string>key</string>"), std::string::npos);
    EXPECT_TRUE(services::CloudDocuments::forHome(home)->client());
    EXPECT_EQ(documents->relativeName(folder + "/a/b"), std::optional<std::string>("a/b"));
    EXPECT_FALSE(documents->relativeName(folder + "/../x"));
    // This is a sibling, CloudDocumentsx/y, whose path merely begins with the folder's. A bare
    // prefix comparison without the separator would take it for an item inside.
    EXPECT_FALSE(documents->relativeName(folder + "x/y"));

    // Unreachable: gathering finishes with nothing, then retries on a back-off of the process clock.
    auto query = std::make_shared<services::CloudItemQuery>(documents, folder + "/root");
    int gathered = 0;
    auto gatherObserver = documents->center()->addObserver(services::CloudItemQuery::kDidFinishGatheringNotification,
                                                           query.get(), [&](const auto&) { ++gathered; });
    query->start();
    // The notice comes even though nothing could be asked, so a listener waiting for the first
    // gathering is not left hanging.
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return gathered == 1; }, 20));
    EXPECT_EQ(query->resultCount(), 0u);
    // Items count as current meanwhile.
    testsupport::writeWholeFile(folder + "/root/x", "here");
    // Nothing was ever heard about this item, which is why it counts as current. An item once
    // reported as not current is treated differently, as the next test shows.
    EXPECT_TRUE(documents->isCurrent(folder + "/root/x"));
    // Moves the clock on by 3 in two steps, so retries can fall due without real waiting. A failed
    // retry must not announce the end of gathering again, so the count stays at 1.
    time.advance(1);
    time.advance(2);
    foundation::RunLoop::runUntilIdle();
    EXPECT_EQ(gathered, 1);
    query->stop();

    documents->signOut();
    foundation::RunLoop::runUntilIdle();
    // Signing out posts the same notice as signing in, again only once the loop runs, which takes
    // the count from 1 to 2.
    EXPECT_EQ(told, 2);
    EXPECT_FALSE(documents->identityToken());
}

// An instance that stops answering mid-pull pulls nothing more: what it last said was not current stays so,
// so a read of it waits (for its time-out) rather than taking what is there, or nothing, for the file.
TEST(CloudDocumentsTest, AnItemLastSaidNotCurrentStaysSoWhileSyncthingIsUnreachable) {
    testsupport::TempDataRoot root;
    const std::string home = root.path() + "/home";
    const std::string folder = home + "/CloudDocuments";
    std::filesystem::create_directories(folder);
    // Held by pointer so that it can be destroyed in mid-test, which makes the address unreachable
    // while the account stays as it was.
    auto responder = std::make_unique<testsupport::LoopbackResponder>();
    std::string address = responder->url("");
    if (address.back() == '/') address.pop_back();
    auto documents = services::CloudDocuments::forHome(home);
    ASSERT_TRUE(documents->setAccount("f", folder, address, "key"));
    const std::string pulling = folder + "/root/pulling.bin", older = folder + "/root/older.bin",
                      done = folder + "/root/done.bin", other = folder + "/root/other.bin";
    testsupport::writeWholeFile(older, "an older version");
    testsupport::writeWholeFile(other, "never asked about");
    responder->setReply({200, R"({"global":{"version":["A:2"]},"local":{"version":["A:1"]}})"});
    EXPECT_FALSE(documents->isCurrent(pulling));
    EXPECT_FALSE(documents->isCurrent(older));
    EXPECT_FALSE(documents->isCurrent(done));
    // A newer answer replaces the remembered one, so done.bin changes from not current to current
    // while the other two keep their earlier answer.
    responder->setReply({200, R"({"global":{"version":["A:2"]},"local":{"version":["A:2"]}})"});
    EXPECT_TRUE(documents->isCurrent(done));

    // From here on only remembered answers are left. older.bin stays not current although a file
    // is there, and done.bin stays current although none was ever written, so the file on disk
    // does not decide. other.bin was never asked about and takes the default, current.
    responder.reset();
    EXPECT_FALSE(documents->isCurrent(pulling));
    EXPECT_FALSE(documents->isCurrent(older));
    EXPECT_TRUE(documents->isCurrent(done));
    EXPECT_TRUE(documents->isCurrent(other));
    foundation::RunLoop::runUntilIdle();
}

TEST(SyncthingEventPollerTest, AHandlerThatDropsThePollersOwnerEndsThePollOnItsOwnThread) {
    testsupport::LoopbackResponder responder;
    // Every request gets this same event, so a poller that kept going would have something to hand
    // to its handler again.
    responder.setReply({200, R"([{"id":1,"type":"LocalIndexUpdated","data":{"folder":"f"}}])"});
    std::string address = responder.url("");
    if (address.back() == '/') address.pop_back();
    auto client = std::make_shared<services::SyncthingClient>(address, "key");

    // The owner lives only in `owner`; its handler lets go of it, so the poller is stopped on its own thread.
    struct Owner {
        std::unique_ptr<services::SyncthingEventPoller> poller;
        std::atomic<bool>* destroyed;
        // Resets the poller before raising the flag, so a raised flag means the poller's
        // destruction has returned. In this test that happens on the poller's own thread, which
        // cannot join itself.
        ~Owner() {
            poller.reset();
            *destroyed = true;
        }
    };
    // Atomic because the poller's thread writes them while the test's thread reads them.
    std::atomic<bool> destroyed{false}, stateReleased{false}, heardAfterStop{false};
    // Raises its flag when the last shared pointer to it goes. One copy is held by the handler, so
    // the flag tells when the handler itself has been destroyed.
    struct Release {
        std::atomic<bool>* flag = nullptr;
        ~Release() { *flag = true; }
    };
    auto release = std::make_shared<Release>();
    release->flag = &stateReleased;
    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
    owner->destroyed = &destroyed;
    owner->poller = std::make_unique<services::SyncthingEventPoller>(
        client, "f", [&owner, &destroyed, &heardAfterStop, release](const std::string&, const foundation::Value&) {
            if (destroyed) heardAfterStop = true;
            // Drops the only reference from inside the handler, so the owner and its poller are
            // destroyed while this call is still running. The handler's captures have to outlive
            // the poller object until the call returns.
            owner.reset();
        });
    owner->poller->start();
    // Gives up the test's own reference, which leaves the handler's copy as the last. The owner
    // pointer is not touched here after the start, since the poller's thread may reset it at any
    // time.
    release.reset();
    // Waits at most 1000 steps of 10 ms, about ten seconds, and stops early once the flag is up.
    for (int i = 0; i < 1000 && !stateReleased; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(destroyed);
    // The thread ended by itself and let go of what it held, hearing no further event.
    EXPECT_TRUE(stateReleased);
    EXPECT_FALSE(heardAfterStop);
}

// A home kept for a device that joins later: the running instances connect and carry among themselves without
// it, and once it starts (its REST port taken meanwhile, so it takes another and signs its home in there) it
// pulls what they hold.
TEST(SyncthingDevicesTest, AHomeStartedLateJoinsAndPullsWhatTheOthersHold) {
    testsupport::TempDataRoot root;
    testsupport::SyncthingDevices devices(root.path(), 3);
    ASSERT_TRUE(devices.start(0));
    ASSERT_TRUE(devices.start(1));
    ASSERT_TRUE(devices.waitAllConnected());
    testsupport::writeWholeFile(devices[0].folder + "/a.bin", bytesOf(4096, 3));
    ASSERT_TRUE(devices.waitCarried(60));
    EXPECT_TRUE(foundation::fileExists(devices[1].folder + "/a.bin"));

    // A plain listening socket occupies the port already noted for the third device, so its start
    // has to find another.
    int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(devices[2].guiPort));
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    // Remembered now because a successful start changes guiPort.
    const int first = devices[2].guiPort;
    ASSERT_TRUE(devices.start(2));
    ::close(taken);
    EXPECT_NE(devices[2].guiPort, first);
    // A fresh instance reads the account back from the home, which shows that the new port was
    // stored there and not only kept in memory.
    EXPECT_EQ(services::CloudDocuments::forHome(devices[2].home)->restAddress(), devices[2].address());
    // The same call passed earlier with two instances running; this time the third has to be
    // connected as well.
    ASSERT_TRUE(devices.waitAllConnected());
    ASSERT_TRUE(devices.waitCarried(60));
    EXPECT_EQ(testsupport::readWholeFile(devices[2].folder + "/a.bin"), bytesOf(4096, 3));
}
