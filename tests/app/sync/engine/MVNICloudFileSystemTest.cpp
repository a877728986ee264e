/*
 * Runs MVNICloudFileSystem against real folders under a temporary data root, with a CloudDocuments
 * account deciding whether the device is signed in. Operations report through callbacks, so run
 * and list start one and pump the run loop until it answers. Connecting comes first wherever files
 * are touched, because it makes the root folder and starts monitoring; the tests then act through
 * cloud paths such as /MainStore and check the result directly on disk. Time-outs and notice
 * delays are driven by ManualTime, so a test waits for the state that starts a delay before it
 * advances the clock.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <atomic>

#include "app/sync/engine/MVNCheckpoint.h"
#include "app/sync/engine/MVNFoundation.h"
#include "app/sync/engine/MVNICloudFileSystem.h"
#include "tests/app/sync/engine/CloudFileSystemNotices.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/ManualTime.h"
#include "tests/support/SyncthingDevices.h"
#include "tests/support/TempDataRoot.h"
#include "tests/support/LoopbackResponder.h"

using foundation::Error;
namespace fs = std::filesystem;

namespace {

// One device home signed in to a folder whose syncthing does not answer: present items count as current.
struct Home {
    std::string home, folder;
    // Kept beside the file system so that a test can sign out or switch the account while the file
    // system is in use.
    std::shared_ptr<services::CloudDocuments> documents;
    std::shared_ptr<MVNICloudFileSystem> fileSystem;

    // Leaving relative out puts the root at its default name; a value places it elsewhere below
    // the sync folder. With signedIn false the folder still exists on disk, so failures come from
    // the missing account and not from a missing folder.
    explicit Home(const std::string& root, bool signedIn = true, std::optional<std::string> relative = std::nullopt) {
        home = root + "/home";
        folder = home + "/CloudDocuments";
        fs::create_directories(folder);
        documents = services::CloudDocuments::forHome(home);
        if (signedIn)
            documents->setAccount("folder-x", folder, "http://127.0.0.1:" + std::to_string(testsupport::freeLoopbackPort()), "key");
        // Account changes reach their listeners through the run loop. Draining it here keeps the
        // sign-in from showing up later as an identity change in the middle of a test.
        foundation::RunLoop::runUntilIdle();
        fileSystem = MVNICloudFileSystem::make(std::nullopt, relative, documents);
    }
    // Holds only for a Home built without a relative root; the nested-root case builds its path
    // from folder instead.
    std::string root() const { return folder + "/" + kMVNICloudDefaultRootName; }
};

// Turns a callback operation into a blocking call. It returns the operation's error, or nothing on
// success, so EXPECT_FALSE(run(...)) means the operation succeeded. A callback that never comes
// also yields nothing, but the expectation on the wait has failed the test by then. The callback
// writes to locals of this frame, which is why the function stays here until done is set.
std::optional<Error> run(const std::function<void(MVNCloudCompletion)>& operation, bool* onMain = nullptr) {
    bool done = false;
    std::optional<Error> result;
    operation([&](std::optional<Error> error) {
        if (onMain) *onMain = foundation::Queue::main()->isCurrent();
        result = error;
        done = true;
    });
    EXPECT_TRUE(foundation::RunLoop::runUntil([&] { return done; }, 60));
    return result;
}

// Outcome of one directory listing. An empty folder gives items with no entries, while a failed
// listing gives no items at all; names() returns an empty set for both, so tests that care look at
// items and error themselves.
struct Listing {
    std::optional<std::vector<MVNCloudItemPtr>> items;
    std::optional<Error> error;
    std::set<std::string> names() const {
        std::set<std::string> out;
        if (items)
            for (const auto& item : *items) out.insert(item->name + (item->isDirectory() ? "/" : ""));
        return out;
    }
};

// Same waiting scheme as run, for the one call that delivers items along with its error.
Listing list(MVNICloudFileSystem& fileSystem, const std::string& path) {
    Listing listing;
    bool done = false;
    fileSystem.contentsOfDirectoryAtPath(path, [&](auto items, auto error) {
        listing.items = items;
        listing.error = error;
        done = true;
    });
    EXPECT_TRUE(foundation::RunLoop::runUntil([&] { return done; }, 60));
    return listing;
}

}  // namespace

// Every block has its own data root and Home, so the sign-in state and leftovers of one case
// cannot reach the next.
TEST(MVNICloudFileSystemTest, ConnectionTable) {
    testsupport::ManualTime time;
    {
        // No account: connect fails with 1003, the preparation does not, file operations give 1002 on main.
        testsupport::TempDataRoot root;
        Home device(root.path(), false);
        auto error = run([&](auto c) { device.fileSystem->connect(c); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, MVNErrorCodeAuthenticationFailure);
        EXPECT_EQ(error->description, "User is not logged into iCloud.");
        EXPECT_FALSE(device.fileSystem->isConnected());
        EXPECT_FALSE(device.fileSystem->identityToken());
        EXPECT_FALSE(run([&](auto c) { device.fileSystem->performInitialPreparation(c); }));
        // Starts false, so the later check passes only if the callback really ran on the main
        // queue.
        bool onMain = false;
        error = run([&](auto c) { device.fileSystem->createDirectoryAtPath("/MainStore", c); }, &onMain);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, MVNErrorCodeConnectionError);
        EXPECT_TRUE(onMain);
        Listing listing = list(*device.fileSystem, "/");
        EXPECT_FALSE(listing.items);
        ASSERT_TRUE(listing.error);
        EXPECT_EQ(listing.error->code, MVNErrorCodeConnectionError);
        EXPECT_FALSE(device.fileSystem->isMonitoring());
    }
    {
        // Signed in: the root is made, monitoring runs, the token is the folder's.
        testsupport::TempDataRoot root;
        Home device(root.path());
        EXPECT_FALSE(run([&](auto c) { device.fileSystem->connect(c); }));
        EXPECT_TRUE(device.fileSystem->isConnected());
        EXPECT_EQ(device.fileSystem->identityToken(), std::optional<std::string>("folder-x"));
        EXPECT_TRUE(foundation::isDirectory(device.root()));
        EXPECT_TRUE(device.fileSystem->isMonitoring());
        // The folder gone after sign-in: set-up fails with 1001.
        fs::remove_all(device.folder);
        // Only the set-up step is repeated here. The whole sync folder is gone, not just the root
        // inside it, and set-up must report that instead of creating the folder anew; the root URL
        // is then empty as well.
        auto error = run([&](auto c) { device.fileSystem->setupRootDirectory(c); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, MVNErrorCodeServerError);
        EXPECT_FALSE(device.fileSystem->rootDirectoryURL());
    }
    {
        // A file in the root's place is replaced by an empty folder; a killed copy's temporary is removed.
        testsupport::TempDataRoot root;
        Home device(root.path());
        EXPECT_FALSE(run([&](auto c) { device.fileSystem->connect(c); }));
        // Connecting again on an already connected file system repeats the root set-up, which is
        // what lets this block damage the root and have it put right.
        fs::remove_all(device.root());
        testsupport::writeWholeFile(device.root(), "not a folder");
        EXPECT_FALSE(run([&](auto c) { device.fileSystem->connect(c); }));
        EXPECT_TRUE(foundation::isDirectory(device.root()));
        EXPECT_TRUE(fs::is_empty(device.root()));
        fs::create_directories(device.root() + "/MainStore/events");
        // Both files are hidden, but only this one has the name of an atomic-write temporary. The
        // clean-up therefore has to go by the name pattern and reach nested folders, since .keep
        // must survive.
        testsupport::writeWholeFile(device.root() + "/MainStore/events/.1_S_1.mvnevent.tmp-a1b2c3", "part");
        testsupport::writeWholeFile(device.root() + "/MainStore/.keep", "ours");
        EXPECT_FALSE(run([&](auto c) { device.fileSystem->connect(c); }));
        EXPECT_FALSE(fs::exists(device.root() + "/MainStore/events/.1_S_1.mvnevent.tmp-a1b2c3"));
        EXPECT_TRUE(fs::exists(device.root() + "/MainStore/.keep"));
    }
    {
        // A root in a nested place is made with its parents.
        testsupport::TempDataRoot root;
        Home device(root.path(), true, std::string("a/b/root"));
        EXPECT_FALSE(run([&](auto c) { device.fileSystem->connect(c); }));
        EXPECT_TRUE(foundation::isDirectory(device.folder + "/a/b/root"));
    }
}

TEST(MVNICloudFileSystemTest, FileOperationsTable) {
    testsupport::ManualTime time;
    testsupport::TempDataRoot root;
    Home device(root.path());
    auto& cloud = *device.fileSystem;
    // Asserted, not merely expected: without the root folder nothing below could give a meaningful
    // result.
    ASSERT_FALSE(run([&](auto c) { cloud.connect(c); }));

    ASSERT_FALSE(run([&](auto c) { cloud.createDirectoryAtPath("/MainStore", c); }));
    // An empty folder is a success with an empty list, unlike the missing folder further down,
    // which gives an error and no list.
    Listing empty = list(cloud, "/MainStore");
    ASSERT_TRUE(empty.items);
    EXPECT_TRUE(empty.items->empty());
    EXPECT_FALSE(empty.error);

    // Hidden entries, a folder's contents and a link are never listed; the link is logged.
    std::vector<std::string> lines;
    // The sink writes into the local vector, so it is taken out again right after the listing and
    // before anything can leave the test.
    foundation::setLogSink([&](foundation::LogLevel, std::string_view category, std::string_view message) {
        if (category == "MVN") lines.emplace_back(message);
    });
    const std::string store = device.root() + "/MainStore";
    testsupport::writeWholeFile(store + "/.hidden", "x");
    // The events folder is not created beforehand; the helper makes the missing parent.
    testsupport::writeWholeFile(store + "/events/1_S_1.mvnevent", "event");
    testsupport::writeWholeFile(store + "/a.txt", "12345");
    fs::create_symlink("/etc/passwd", store + "/link");
    ::mkfifo((store + "/fifo").c_str(), 0600);
    Listing listing = list(cloud, "/MainStore");
    foundation::setLogSink(nullptr);
    // Five entries were put in the store. The hidden file, the link and the fifo drop out, and the
    // event file inside events does not appear because a listing covers one level only.
    EXPECT_EQ(listing.names(), (std::set<std::string>{"a.txt", "events/"}));
    for (const auto& item : *listing.items) {
        EXPECT_EQ(item->path, "/MainStore/" + item->name);
        // The 5 is the length of "12345". A directory's contents stay unset, which tells a folder
        // that was not read apart from one that is empty.
        if (!item->isDirectory()) EXPECT_EQ(std::static_pointer_cast<MVNCloudFile>(item)->size, 5u);
        else EXPECT_FALSE(std::static_pointer_cast<MVNCloudDirectory>(item)->contents);
    }
    // Two dashed rules frame the heading and the entry lines. The count is a minimum, so further
    // lines do no harm, and asserting it first makes the indexing below valid.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines.front(), std::string(52, '-'));
    EXPECT_EQ(lines[1], "   -> contentsOfDirectoryAtPath: /MainStore");
    EXPECT_EQ(lines.back(), std::string(52, '-'));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "   -> /MainStore/a.txt"), lines.end());

    // A missing folder cannot be walked: 107.
    Listing missing = list(cloud, "/Nothing");
    ASSERT_TRUE(missing.error);
    EXPECT_EQ(missing.error->code, MVNErrorCodeFileAccessFailed);
    EXPECT_FALSE(missing.items);

    // One row of the table: what labels a failure message, and fails says whether an error is
    // expected.
    struct Case {
        const char* what;
        std::function<void(MVNCloudCompletion)> operation;
        bool fails;
    };
    const std::string local = root.path() + "/local";
    fs::create_directories(local);
    // Source and target differ in content in both directions, so a copy that reports success
    // without replacing the target is caught by the reads after the loop.
    testsupport::writeWholeFile(local + "/up.bin", "new contents");
    testsupport::writeWholeFile(store + "/up.bin", "old");
    testsupport::writeWholeFile(local + "/down.bin", "old local");
    // The rows run in order on the same store and depend on each other: events is removed by one
    // row so that the next finds it missing, and a.txt must outlive the failed create over it to
    // be downloaded later.
    std::vector<Case> cases = {
        {"create under a missing parent", [&](auto c) { cloud.createDirectoryAtPath("/MainStore/x/y", c); }, true},
        {"create over an item", [&](auto c) { cloud.createDirectoryAtPath("/MainStore/a.txt", c); }, true},
        {"create", [&](auto c) { cloud.createDirectoryAtPath("/MainStore/data", c); }, false},
        {"remove a folder", [&](auto c) { cloud.removeItemAtPath("/MainStore/events", c); }, false},
        {"remove a missing item", [&](auto c) { cloud.removeItemAtPath("/MainStore/events", c); }, true},
        {"upload over a file", [&](auto c) { cloud.uploadLocalFile(local + "/up.bin", "/MainStore/up.bin", c); }, false},
        {"download over a file", [&](auto c) { cloud.downloadFromPath("/MainStore/a.txt", local + "/down.bin", c); }, false},
        {"download of a link", [&](auto c) { cloud.downloadFromPath("/MainStore/link", local + "/linked.bin", c); }, true},
        {"download of a missing file", [&](auto c) { cloud.downloadFromPath("/MainStore/none", local + "/none.bin", c); }, true},
    };
    for (const auto& c : cases) {
        auto error = run(c.operation);
        EXPECT_EQ(error.has_value(), c.fails) << c.what << (error ? ": " + error->localizedDescription() : "");
    }
    EXPECT_TRUE(foundation::isDirectory(store + "/data"));
    EXPECT_FALSE(fs::exists(store + "/events"));
    EXPECT_EQ(testsupport::readWholeFile(store + "/up.bin"), "new contents");
    EXPECT_EQ(testsupport::readWholeFile(local + "/down.bin"), "12345");
    // A refused download leaves no file at its target. For the link this also shows that it was
    // not followed to the file it points at.
    EXPECT_FALSE(fs::exists(local + "/linked.bin"));
    EXPECT_FALSE(fs::exists(local + "/none.bin"));
    // Nothing of the copies is left beside their targets.
    for (const auto& entry : fs::directory_iterator(store))
        EXPECT_FALSE(foundation::isAtomicWriteTemporaryName(entry.path().filename().string())) << entry.path();

    // Both flags start false, so the final check needs the callback to set each of them.
    bool exists = false, directory = false, done = false;
    cloud.fileExistsAtPath("/MainStore/data", [&](bool e, bool d, auto) { exists = e, directory = d, done = true; });
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return done; }, 30));
    EXPECT_TRUE(exists && directory);
}

// A kill test cuts a download inside its copy: the checkpoint comes once, with the first chunk in a hidden
// temporary and nothing yet at the target; the other file operations never pass it.
TEST(MVNICloudFileSystemTest, ADownloadPassesItsCheckpointInsideTheCopy) {
    testsupport::ManualTime time;
    testsupport::TempDataRoot root;
    Home device(root.path());
    auto& cloud = *device.fileSystem;
    ASSERT_FALSE(run([&](auto c) { cloud.connect(c); }));
    ASSERT_FALSE(run([&](auto c) { cloud.createDirectoryAtPath("/MainStore", c); }));
    const std::string local = root.path() + "/local";
    fs::create_directories(local);
    // Large enough that the first chunk is not the whole file; otherwise the partial size seen at
    // the checkpoint could not stay below 200000.
    testsupport::writeWholeFile(device.root() + "/MainStore/big.bin", std::string(200000, 'b'));
    testsupport::writeWholeFile(local + "/up.bin", std::string(200000, 'u'));

    // The starting values are the failing ones: if the handler never ran, targetThere would still
    // be true and partBytes still 0, and the checks below would fail.
    struct Seen {
        int passes = 0;
        bool targetThere = true;
        uintmax_t partBytes = 0;
    } seen;
    const std::string target = local + "/down.bin";
    // The handler is called with a checkpoint name, so other names are ignored and only passes
    // inside a download's copy are counted.
    MVNSetCheckpointHandler([&](std::string_view name) {
        if (name != kMVNCheckpointDownloadCopying) return;
        ++seen.passes;
        seen.targetThere = fs::exists(target);
        // The temporary is looked for in the target's own folder, where the copy is written before
        // it takes the final name.
        for (const auto& entry : fs::directory_iterator(local))
            if (foundation::isAtomicWriteTemporaryName(entry.path().filename().string())) seen.partBytes = entry.file_size();
    });
    EXPECT_FALSE(run([&](auto c) { cloud.uploadLocalFile(local + "/up.bin", "/MainStore/up.bin", c); }));
    // The upload runs first with a file of the same size, so a count of 0 shows that size alone
    // does not lead to this checkpoint.
    EXPECT_EQ(seen.passes, 0);
    EXPECT_FALSE(run([&](auto c) { cloud.downloadFromPath("/MainStore/big.bin", target, c); }));
    // The handler refers to locals of this test and must be gone before they are.
    MVNSetCheckpointHandler(nullptr);
    EXPECT_EQ(seen.passes, 1);
    EXPECT_FALSE(seen.targetThere);
    EXPECT_GT(seen.partBytes, 0u);
    EXPECT_LT(seen.partBytes, 200000u);
    EXPECT_EQ(fs::file_size(target), 200000u);
}

TEST(MVNICloudFileSystemTest, AnItemHeldPastThirtySecondsGivesUp) {
    testsupport::ManualTime time;
    testsupport::TempDataRoot root;
    Home device(root.path());
    ASSERT_FALSE(run([&](auto c) { device.fileSystem->connect(c); }));
    const std::string held = device.root() + "/held";
    testsupport::writeWholeFile(held, "x");

    // Shared between the writer thread and the test thread, hence atomic.
    std::atomic<bool> release{false};
    std::atomic<bool> holding{false};
    // A second coordinator on its own thread takes the write claim on the item and keeps it until
    // released, so the removal below has to wait for it.
    std::thread writer([&] {
        foundation::FileCoordinator other;
        other.coordinateWriting(held, 0, nullptr, [&](const std::string&) {
            holding = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
    });
    // The claim must be held before the removal starts, or the removal could go first and succeed.
    ASSERT_TRUE(testsupport::waitFor([&] { return holding.load(); }, 10));
    bool done = false;
    std::optional<Error> error;
    device.fileSystem->removeItemAtPath("/held", [&](auto e) { error = e, done = true; });
    // The clock may move only once the removal is really waiting. Advanced earlier, the 29 seconds
    // would pass before its time-out had begun to count.
    ASSERT_TRUE(testsupport::waitFor([] { return foundation::FileCoordinator::waitingCount() == 1; }, 10));
    time.advance(29);
    foundation::RunLoop::runUntilIdle();
    EXPECT_FALSE(done);
    // 29 + 1.5 = 30.5 seconds, just past the limit of 30; at 29 the operation was still waiting.
    time.advance(1.5);
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return done; }, 10));
    // Released only after the answer has come, so the error can only stem from the time-out and
    // not from the claim ending.
    release = true;
    writer.join();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kMVNErrorDomain);
    EXPECT_EQ(error->code, MVNErrorCodeFileCoordinatorTimedOut);
    // Checked after the writer has let go: a removal that timed out is not carried out late.
    EXPECT_TRUE(fs::exists(held));
}

// A download is being tracked when its syncthing stops answering: nothing pulls the item any more, so it is
// not current, and its tracking ends at its 30 s time-out; the update notice follows 5 s later.
TEST(MVNICloudFileSystemTest, ATrackedDownloadWhoseSyncthingGoesAwayEndsAtThirtySeconds) {
    testsupport::ManualTime time;
    testsupport::TempDataRoot root;
    // Relative to the sync folder, so it begins with the root's name; the same string is used in
    // the scripted answer and in the URL being tracked.
    const std::string name = std::string(kMVNICloudDefaultRootName) + "/pulled.bin";
    // One scripted answer serves every question: the need list names the file, its index entry says it is not
    // current here, and the start of its pull is taken.
    auto server = std::make_unique<testsupport::LoopbackResponder>();
    // The global version A:2 is ahead of the local A:1, which marks the file as not current on
    // this device. Need list and index entry sit in one object, so either question finds its
    // fields there.
    server->setReply({200, R"({"progress":[],"queued":[{"name":")" + name + R"(","size":4096}],"rest":[],)"
                           R"("global":{"version":["A:2"]},"local":{"version":["A:1"]}})"});
    // Counts requests whose target begins with /rest/db/file; rfind with position 0 tests the
    // prefix only.
    auto fileQuestions = [&] {
        int asked = 0;
        for (const auto& request : server->requests()) asked += request.target.rfind("/rest/db/file", 0) == 0;
        return asked;
    };
    // Brings the address to the form Home uses, without a trailing slash.
    std::string address = server->url("");
    if (address.back() == '/') address.pop_back();
    // The same layout as Home, built by hand because Home picks its own port, and here the account
    // must point at the responder.
    const std::string home = root.path() + "/home", folder = home + "/CloudDocuments";
    fs::create_directories(folder);
    auto documents = services::CloudDocuments::forHome(home);
    ASSERT_TRUE(documents->setAccount("folder-x", folder, address, "key"));
    foundation::RunLoop::runUntilIdle();
    auto fileSystem = MVNICloudFileSystem::make(std::nullopt, std::nullopt, documents);
    // Attached before connecting, so that a notice sent during connection would be counted too.
    Notices notices(*fileSystem);
    ASSERT_FALSE(run([&](auto c) { fileSystem->connect(c); }));
    const std::string url = folder + "/" + name;
    // Both conditions are needed before the server goes: the download is tracked, and at least one
    // file question was asked while answers still came.
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return fileSystem->downloadingURLs().count(url) && fileQuestions() > 0; }, 30));

    server.reset();
    time.advance(29);
    // The condition never holds, so this simply pumps the loop for its full 0.3 seconds and gives
    // tracking that ends too early the chance to show.
    foundation::RunLoop::runUntil([] { return false; }, 0.3);
    EXPECT_EQ(fileSystem->downloadingURLs(), std::set<std::string>{url});
    // Brings the total to 30.5 seconds, past the time-out.
    time.advance(1.5);
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return fileSystem->downloadingURLs().empty(); }, 30));
    // The 5 second delay starts when the notice becomes pending. Waiting for that first makes the
    // advance of 5.1 below enough to deliver it.
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return fileSystem->isDidDownloadNotificationPending(); }, 30));
    EXPECT_EQ(notices.updates, 0);
    time.advance(5.1);
    foundation::RunLoop::runUntilIdle();
    EXPECT_EQ(notices.updates, 1);
    fileSystem->stopMonitoring();
}

TEST(MVNICloudFileSystemTest, ChangeNoticesOwnAndForeign) {
    testsupport::ManualTime time;
    testsupport::TempDataRoot root;
    Home device(root.path());
    auto& cloud = *device.fileSystem;
    ASSERT_FALSE(run([&](auto c) { cloud.connect(c); }));
    Notices notices(cloud);
    auto settle = [&] {
        // The presenter heard every own change when none is left waiting for its notice.
        ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return cloud.locallyModifiedPaths().empty(); }, 10));
    };

    // This device's create, upload and remove: no notice, once each.
    const std::string local = root.path() + "/up.bin";
    testsupport::writeWholeFile(local, "data");
    ASSERT_FALSE(run([&](auto c) { cloud.createDirectoryAtPath("/MainStore", c); }));
    // (A new folder's contents are reported once its watch is in place, so the upload waits for it.)
    settle();
    ASSERT_FALSE(run([&](auto c) { cloud.uploadLocalFile(local, "/MainStore/up.bin", c); }));
    settle();
    ASSERT_FALSE(run([&](auto c) { cloud.removeItemAtPath("/MainStore", c); }));
    settle();
    // Twice the notice delay, so a notice wrongly started by an own change would have arrived by
    // now.
    time.advance(10);
    EXPECT_EQ(notices.updates, 0);
    EXPECT_FALSE(cloud.isDidDownloadNotificationPending());

    // Two changes by another party 3 s apart: one notice, 5 s after the second.
    auto foreign = [&](const std::string& name) {
        // Waits for exactly one more foreign change. That pins one count per written file and
        // makes sure the change has been heard before the clock moves on.
        const int before = cloud.foreignChangeCount();
        testsupport::writeWholeFile(device.root() + "/" + name, "theirs");
        ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return cloud.foreignChangeCount() == before + 1; }, 10));
    };
    foreign("one");
    // With the first change at 0 the notice would be due at 5; the second at 3 moves it to 8. The
    // steps below look at 7.9, where nothing has come, and at 8.1, where one notice has.
    time.advance(3);
    foreign("two");
    time.advance(4.9);
    EXPECT_EQ(notices.updates, 0);
    time.advance(0.2);
    EXPECT_EQ(notices.updates, 1);
    EXPECT_EQ(notices.order, (std::vector<std::string>{"progress", "update"}));
    // The notice restarts monitoring.
    EXPECT_TRUE(cloud.isMonitoring());
    // Long enough to show that the restarted monitoring does not take the existing files for new
    // changes and send another notice.
    time.advance(30);
    EXPECT_EQ(notices.updates, 1);
}

TEST(MVNICloudFileSystemTest, IdentityChangeTellsObserversOnceAndStopsMonitoring) {
    testsupport::ManualTime time;
    testsupport::TempDataRoot root;
    Home device(root.path());
    ASSERT_FALSE(run([&](auto c) { device.fileSystem->connect(c); }));
    ASSERT_TRUE(device.fileSystem->isMonitoring());
    // One entry per observer call. An identity change calls twice, first with false and then with
    // true, and the token is read only on the second call, when the new one is in place.
    std::vector<bool> told;
    std::vector<std::optional<std::string>> tokens;
    auto observer = device.fileSystem->addIdentityTokenObserver([&](bool did) {
        told.push_back(did);
        if (did) tokens.push_back(device.fileSystem->identityToken());
    });
    device.documents->signOut();
    foundation::RunLoop::runUntilIdle();
    EXPECT_EQ(told, (std::vector<bool>{false, true}));
    EXPECT_EQ(tokens, (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_FALSE(device.fileSystem->isMonitoring());
    // Time alone must not bring monitoring back after a sign-out.
    time.advance(60);
    EXPECT_FALSE(device.fileSystem->isMonitoring());

    // Same folder on disk but another folder ID, so the token is what changes.
    device.documents->setAccount("folder-y", device.folder, "http://127.0.0.1:1", "key");
    foundation::RunLoop::runUntilIdle();
    EXPECT_EQ(told.size(), 4u);
    EXPECT_EQ(tokens.back(), std::optional<std::string>("folder-y"));
    // Signing in again does not resume monitoring by itself; that takes a new connect.
    EXPECT_FALSE(device.fileSystem->isMonitoring());
    EXPECT_FALSE(run([&](auto c) { device.fileSystem->connect(c); }));
    EXPECT_TRUE(device.fileSystem->isMonitoring());
}

TEST(MVNICloudFileSystemTest, RepairFoldsDuplicatesBackTwoFirst) {
    testsupport::ManualTime time;
    testsupport::TempDataRoot root;
    Home device(root.path());
    ASSERT_FALSE(run([&](auto c) { device.fileSystem->connect(c); }));
    const std::string store = device.root() + "/MainStore";
    // Each conflict has a known winner. 1_A_1 exists in the store itself, which beats any
    // duplicate; 2_B_1 exists only in " 2" and " 5", so the one folded first stays.
    testsupport::writeWholeFile(store + "/events/1_A_1.mvnevent", "root's");
    testsupport::writeWholeFile(store + " 2/events/1_A_1.mvnevent", "duplicate's");
    testsupport::writeWholeFile(store + " 2/events/2_B_1.mvnevent", "from 2");
    testsupport::writeWholeFile(store + " 5/events/2_B_1.mvnevent", "from 5");
    testsupport::writeWholeFile(store + " 5/data/photo", "photo");
    fs::create_symlink("/etc/passwd", store + " 5/data/link");
    // Neither of these two is a duplicate to merge: " 10" has a two-digit suffix, and " 3" is a
    // file, not a folder. Both must be left as they are.
    testsupport::writeWholeFile(store + " 10/x", "ten");
    testsupport::writeWholeFile(store + " 3", "a file");

    EXPECT_EQ(device.fileSystem->directoriesToMergeForDirectory(store),
              (std::vector<std::string>{store + " 2", store + " 5"}));
    EXPECT_FALSE(run([&](auto c) { device.fileSystem->repairMervionDirectory("/MainStore", c); }));
    EXPECT_EQ(testsupport::readWholeFile(store + "/events/1_A_1.mvnevent"), "root's");
    EXPECT_EQ(testsupport::readWholeFile(store + "/events/2_B_1.mvnevent"), "from 2");
    EXPECT_EQ(testsupport::readWholeFile(store + "/data/photo"), "photo");
    // Asks about the link itself, since a plain existence check would follow it.
    EXPECT_FALSE(fs::is_symlink(store + "/data/link"));
    EXPECT_FALSE(fs::exists(store + " 2"));
    EXPECT_FALSE(fs::exists(store + " 5"));
    EXPECT_TRUE(fs::exists(store + " 10/x"));
    EXPECT_TRUE(fs::is_regular_file(store + " 3"));

    // The root's own duplicates too.
    testsupport::writeWholeFile(device.root() + " 2/MainStore/stores/S", "registration");
    // The same call with the same path also folds a duplicate of the folder above the store, so
    // the registration ends up in the real MainStore.
    EXPECT_FALSE(run([&](auto c) { device.fileSystem->repairMervionDirectory("/MainStore", c); }));
    EXPECT_EQ(testsupport::readWholeFile(store + "/stores/S"), "registration");
    EXPECT_FALSE(fs::exists(device.root() + " 2"));
}
