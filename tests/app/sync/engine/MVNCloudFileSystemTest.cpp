#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/sync/engine/MVNCheckpoint.h"
#include "app/sync/engine/MVNCloudFileSystem.h"
#include "app/sync/engine/MVNFileCoordination.h"
#include "app/sync/engine/MVNFoundation.h"
#include "app/sync/engine/MVNLocalCloudFileSystem.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/ManualTime.h"
#include "tests/support/TempDataRoot.h"

using foundation::Error;

namespace {

struct Result {
    bool done = false;
    std::optional<Error> error;
    bool exists = false, directory = false;
    std::optional<std::vector<MVNCloudItemPtr>> items;
    bool onMain = false;
};

void wait(Result& r) { ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return r.done; }, 30)); }

MVNCloudCompletion into(Result& r) {
    return [&r](std::optional<Error> e) {
        r.onMain = foundation::Queue::main()->isCurrent();
        r.error = e;
        r.done = true;
    };
}

}  // namespace

TEST(MVNCloudFileTest, ArchivesCopiesAndDescribesItself) {
    MVNCloudFile file;
    file.path = "/MainStore/events/1_S_2.mvnevent";
    file.name = "1_S_2.mvnevent";
    file.size = 5000000000ull;
    auto bytes = foundation::KeyedArchiver::archivedData(file);
    ASSERT_TRUE(bytes);
    auto back = foundation::KeyedUnarchiver::unarchivedObject<std::shared_ptr<MVNCloudFile>>(*bytes, MVNCloudFile::archiveClasses());
    ASSERT_TRUE(back && *back);
    EXPECT_EQ((*back)->path, file.path);
    EXPECT_EQ((*back)->name, file.name);
    EXPECT_EQ((*back)->size, file.size);

    // Without "sizeNumber" the size reads 0.
    struct NoSize : foundation::KeyedArchivable {
        std::string archiveClassName() const override { return "MVNCloudFile"; }
        void encodeWithCoder(foundation::KeyedEncoder& coder) const override {
            coder.encodeInteger("classVersion", 0);
            coder.encodeValue("path", foundation::Value(std::string("/p")));
            coder.encodeValue("name", foundation::Value(std::string("p")));
        }
    } noSize;
    auto sizeless = foundation::KeyedUnarchiver::unarchivedObject<std::shared_ptr<MVNCloudFile>>(
        *foundation::KeyedArchiver::archivedData(noSize), MVNCloudFile::archiveClasses());
    ASSERT_TRUE(sizeless && *sizeless);
    EXPECT_EQ((*sizeless)->size, 0u);
    EXPECT_EQ((*sizeless)->name, "p");

    auto copy = file.copy();
    copy->name = "other";
    EXPECT_NE(copy.get(), &file);
    EXPECT_EQ(file.name, "1_S_2.mvnevent");
    EXPECT_EQ(copy->size, file.size);

    char head[64];
    std::snprintf(head, sizeof head, "<MVNCloudFile: %p>", static_cast<const void*>(&file));
    EXPECT_EQ(file.description(), std::string(head) + "\rpath: /MainStore/events/1_S_2.mvnevent; \rname: 1_S_2.mvnevent; \r"
                                                      "size: 5000000000; \r");
    MVNCloudDirectory directory;
    directory.path = "/d";
    directory.name = "d";
    EXPECT_NE(directory.description().find("\rpath: /d; \rname: d; \rcontents: (null); \r"), std::string::npos);
}

class MVNLocalCloudFileSystemTest : public testing::Test {
protected:
    void SetUp() override {
        cloud = root.path() + "/cloud";
        ASSERT_TRUE(foundation::createDirectory(cloud, true));
        fs = std::make_unique<MVNLocalCloudFileSystem>(cloud);
    }
    testsupport::TempDataRoot root;
    std::string cloud;
    std::unique_ptr<MVNLocalCloudFileSystem> fs;
};

TEST_F(MVNLocalCloudFileSystemTest, OperationsWorkOffTheCallerAndCompleteOnTheMainQueue) {
    EXPECT_TRUE(fs->isConnected());
    EXPECT_FALSE(fs->supportsInitialPreparation());
    EXPECT_FALSE(fs->supportsRepairMervionDirectory());
    ASSERT_TRUE(fs->identityToken());
    EXPECT_FALSE(fs->identityToken()->empty());

    struct Step {
        const char* what;
        std::function<void(Result&)> run;
        bool fails;
    };
    const std::string local = root.path() + "/local.bin";
    ASSERT_TRUE(foundation::writeFileAtomically(local, std::string("payload")));
    const Step steps[] = {
        {"create", [&](Result& r) { fs->createDirectoryAtPath("/MainStore", into(r)); }, false},
        {"create again", [&](Result& r) { fs->createDirectoryAtPath("/MainStore", into(r)); }, true},
        {"create without parent", [&](Result& r) { fs->createDirectoryAtPath("/No/Such", into(r)); }, true},
        {"upload", [&](Result& r) { fs->uploadLocalFile(local, "/MainStore/f.bin", into(r)); }, false},
        {"upload over a file", [&](Result& r) { fs->uploadLocalFile(local, "/MainStore/f.bin", into(r)); }, true},
        {"download", [&](Result& r) { fs->downloadFromPath("/MainStore/f.bin", root.path() + "/down.bin", into(r)); }, false},
        {"download over a file", [&](Result& r) { fs->downloadFromPath("/MainStore/f.bin", local, into(r)); }, true},
        {"download of nothing", [&](Result& r) { fs->downloadFromPath("/MainStore/none", root.path() + "/x", into(r)); }, true},
        {"remove", [&](Result& r) { fs->removeItemAtPath("/MainStore/f.bin", into(r)); }, false},
        {"remove of nothing", [&](Result& r) { fs->removeItemAtPath("/MainStore/f.bin", into(r)); }, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        Result r;
        step.run(r);
        EXPECT_FALSE(r.done);  // the completion waits for the main queue
        wait(r);
        EXPECT_TRUE(r.onMain);
        EXPECT_EQ(r.error.has_value(), step.fails) << (r.error ? r.error->localizedDescription() : "");
    }
    EXPECT_EQ(foundation::stringWithContentsOfFile(root.path() + "/down.bin"), "payload");
    EXPECT_EQ(foundation::stringWithContentsOfFile(local), "payload");

    // No completion is fine; what is asked for later finds it done.
    fs->createDirectoryAtPath("/Quiet", nullptr);
    Result after;
    fs->connect(into(after));
    wait(after);
    EXPECT_TRUE(foundation::isDirectory(cloud + "/Quiet"));

    // The copies (and their flushes) run on the file system's queue, not on the asking main thread, and the
    // completions come in the order the operations were asked for.
    std::atomic<int> copiesOnMain{0}, copies{0};
    MVNSetCheckpointHandler([&](std::string_view name) {
        if (name != kMVNCheckpointDownloadCopying) return;
        ++copies;
        if (foundation::isMainThread()) ++copiesOnMain;
    });
    std::vector<std::string> order;
    auto note = [&](std::string what) { return [&order, what](std::optional<Error>) { order.push_back(what); }; };
    fs->createDirectoryAtPath("/Ordered", note("create"));
    fs->uploadLocalFile(local, "/Ordered/g.bin", note("upload"));
    fs->downloadFromPath("/Ordered/g.bin", root.path() + "/g.bin", note("download"));
    fs->removeItemAtPath("/Ordered/g.bin", note("remove"));
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return order.size() == 4; }, 30));
    MVNSetCheckpointHandler({});
    EXPECT_EQ(order, (std::vector<std::string>{"create", "upload", "download", "remove"}));
    EXPECT_EQ(copies.load(), 1);
    EXPECT_EQ(copiesOnMain.load(), 0);
    EXPECT_EQ(foundation::stringWithContentsOfFile(root.path() + "/g.bin"), "payload");
    EXPECT_FALSE(foundation::fileExists(cloud + "/Ordered/g.bin"));

    // A root that does not exist: connect is still fine; the operations report the file manager's errors.
    MVNLocalCloudFileSystem missing(root.path() + "/nowhere");
    Result connected;
    missing.connect(into(connected));
    wait(connected);
    EXPECT_FALSE(connected.error);
    Result created;
    missing.createDirectoryAtPath("/MainStore", into(created));
    wait(created);
    ASSERT_TRUE(created.error);
    EXPECT_EQ(created.error->code, foundation::FileNoSuchFile);
}

// Uploads placed together stop where one alone would have failed: those before it are in place (whole), the
// rest are not sent. The one-at-a-time form every file system has answers alike.
TEST_F(MVNLocalCloudFileSystemTest, UploadsTogetherStopAtTheFirstFileThatCannotGo) {
    ASSERT_TRUE(foundation::createDirectory(cloud + "/data", false));
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* name : {"a", "b", "c"}) {
        ASSERT_TRUE(foundation::writeFileAtomically(root.path() + "/" + name, std::string(50000, name[0])));
        files.emplace_back(root.path() + "/" + name, std::string("/data/") + name);
    }
    ASSERT_TRUE(foundation::writeFileAtomically(cloud + "/data/b", std::string("theirs")));
    struct Case {
        const char* what;
        std::function<void(MVNCloudBatchCompletion)> upload;
    };
    const Case cases[] = {
        {"together", [&](MVNCloudBatchCompletion done) { fs->uploadLocalFiles(files, std::move(done)); }},
        {"one at a time", [&](MVNCloudBatchCompletion done) { fs->MVNCloudFileSystem::uploadLocalFiles(files, std::move(done)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        foundation::removeItem(cloud + "/data/a");
        bool finished = false;
        std::size_t placed = 99;
        std::optional<Error> error;
        c.upload([&](std::size_t done, std::optional<Error> e) {
            placed = done;
            error = e;
            finished = true;
        });
        ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return finished; }, 30));
        EXPECT_EQ(placed, 1u);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, foundation::FileWriteFileExists);
        EXPECT_EQ(foundation::stringWithContentsOfFile(cloud + "/data/a"), std::string(50000, 'a'));
        EXPECT_EQ(foundation::stringWithContentsOfFile(cloud + "/data/b"), "theirs");
        EXPECT_FALSE(foundation::fileExists(cloud + "/data/c"));
        EXPECT_EQ(foundation::contentsOfDirectory(cloud + "/data")->size(), 2u) << "no temporary left";
    }
    bool finished = false;
    std::optional<Error> error;
    files.erase(files.begin(), files.begin() + 2);
    fs->uploadLocalFiles(files, [&](std::size_t done, std::optional<Error> e) {
        EXPECT_EQ(done, 1u);
        error = e;
        finished = true;
    });
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return finished; }, 30));
    EXPECT_FALSE(error);
    EXPECT_EQ(foundation::stringWithContentsOfFile(cloud + "/data/c"), std::string(50000, 'c'));
}

TEST_F(MVNLocalCloudFileSystemTest, ListingsGiveFilesAndFoldersOnlyAndDownloadsRefuseLinks) {
    ASSERT_TRUE(foundation::createDirectory(cloud + "/M/sub/deeper", true));
    ASSERT_TRUE(foundation::writeFileAtomically(cloud + "/M/.hidden", std::string("h")));
    ASSERT_TRUE(foundation::writeFileAtomically(cloud + "/M/a.mvnevent", std::string("12345")));
    ASSERT_TRUE(foundation::writeFileAtomically(root.path() + "/diary.sqlite", std::string("secret")));
    ASSERT_EQ(symlink((root.path() + "/diary.sqlite").c_str(), (cloud + "/M/planted").c_str()), 0);

    Result listed;
    fs->contentsOfDirectoryAtPath("/M", [&](auto items, auto error) {
        listed.items = items;
        listed.error = error;
        listed.done = true;
    });
    wait(listed);
    ASSERT_TRUE(listed.items);
    std::set<std::string> seen;
    for (const auto& item : *listed.items) {
        seen.insert(item->name + (item->isDirectory() ? "/" : "") + " " + item->path);
        if (item->isDirectory()) {
            EXPECT_FALSE(std::static_pointer_cast<MVNCloudDirectory>(item)->contents);
        } else {
            EXPECT_EQ(std::static_pointer_cast<MVNCloudFile>(item)->size, 5u);
        }
    }
    EXPECT_EQ(seen, (std::set<std::string>{"a.mvnevent /M/a.mvnevent", "sub/ /M/sub"}));

    Result missing;
    fs->contentsOfDirectoryAtPath("/Nope", [&](auto items, auto error) {
        missing.items = items;
        missing.error = error;
        missing.done = true;
    });
    wait(missing);
    ASSERT_TRUE(missing.items);
    EXPECT_TRUE(missing.items->empty());
    EXPECT_FALSE(missing.error);

    Result download;
    fs->downloadFromPath("/M/planted", root.path() + "/copy", into(download));
    wait(download);
    EXPECT_TRUE(download.error);
    EXPECT_FALSE(foundation::fileExists(root.path() + "/copy"));

    Result exists;
    fs->fileExistsAtPath("/M/sub", [&](bool e, bool d, auto error) {
        exists.exists = e;
        exists.directory = d;
        exists.error = error;
        exists.done = true;
    });
    wait(exists);
    EXPECT_TRUE(exists.exists);
    EXPECT_TRUE(exists.directory);
}

TEST(MVNFileCoordinationTest, TheDeadlineBoundsTheWaitNeverTheWork) {
    testsupport::ManualTime time;
    testsupport::TempDataRoot root;
    const std::string item = root.path() + "/item";
    EXPECT_EQ(mvn_timeoutQueue().get(), mvn_timeoutQueue().get());
    EXPECT_EQ(mvn_timeoutQueue()->label(), "com.mooddiary.engine.mervions.queue.filecoordinatortimeout");

    // Granted at once: the accessor runs once, the error is left alone, the check later does nothing.
    {
        auto coordinator = std::make_shared<foundation::FileCoordinator>();
        Error error(kMVNErrorDomain, 42);
        int runs = 0;
        mvn_coordinateReadingItemAtURL(coordinator, item, 0, 30, &error, [&](const std::string& url) {
            EXPECT_EQ(url, item);
            ++runs;
        });
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(error.code, 42);
        time.advance(31);
        mvn_timeoutQueue()->sync([] {});
        EXPECT_FALSE(coordinator->isCancelled());
    }
    // An accessor that starts before the deadline runs to its end however long it takes.
    {
        auto coordinator = std::make_shared<foundation::FileCoordinator>();
        Error error(kMVNErrorDomain, 42);
        bool finished = false;
        time.advance(0);
        mvn_coordinateWritingItemAtURL(coordinator, item, foundation::FileCoordinator::WritingForReplacing, 30, &error,
                                       [&](const std::string&) {
                                           time.advance(29);
                                           time.advance(60);
                                           mvn_timeoutQueue()->sync([] {});
                                           finished = true;
                                       });
        EXPECT_TRUE(finished);
        EXPECT_EQ(error.code, 42);
    }
    // Held by another writer past the deadline: the accessor never runs, the error is the cancellation.
    {
        foundation::FileCoordinator holder;
        auto coordinator = std::make_shared<foundation::FileCoordinator>();
        Error error;
        std::atomic<bool> ran{false};
        ASSERT_TRUE(holder.coordinateWriting(item, 0, nullptr, [&](const std::string&) {
            std::thread waiting([&] {
                mvn_coordinateReadingItemAtURL(coordinator, item, 0, 30, &error, [&](const std::string&) { ran = true; });
            });
            // The check is scheduled before the request waits; firing it cancels the waiting request.
            while (foundation::FileCoordinator::waitingCount() == 0) std::this_thread::yield();
            time.advance(30);
            waiting.join();
        }));
        EXPECT_FALSE(ran);
        EXPECT_EQ(error.domain, foundation::kFoundationErrorDomain);
        EXPECT_EQ(error.code, foundation::UserCancelled);
    }
    // Read-and-write hands both granted paths over, reading first.
    {
        auto coordinator = std::make_shared<foundation::FileCoordinator>();
        Error error;
        std::vector<std::string> got;
        mvn_coordinateReadingItemAtURL(coordinator, item + "-r", 1, item + "-w", 8, 30, &error,
                                       [&](const std::string& r, const std::string& w) { got = {r, w}; });
        EXPECT_EQ(got, (std::vector<std::string>{item + "-r", item + "-w"}));
    }
}

TEST(MVNCloudFileSystemIdentityTest, ObserversHearWillThenDidAroundTheChange) {
    struct Switching : MVNLocalCloudFileSystem {
        using MVNLocalCloudFileSystem::MVNLocalCloudFileSystem;
        std::optional<std::string> identityToken() const override { return token; }
        void signIn(const std::string& user) {
            changeIdentityToken([&] { token = user; });
        }
        std::optional<std::string> token;
    } fs("/nowhere");
    std::vector<std::string> heard;
    auto observer = fs.addIdentityTokenObserver([&](bool didChange) {
        heard.push_back(std::string(didChange ? "did " : "will ") + fs.identityToken().value_or("none"));
    });
    fs.signIn("alice");
    EXPECT_EQ(heard, (std::vector<std::string>{"will none", "did alice"}));
    observer.remove();
    fs.signIn("bob");
    EXPECT_EQ(heard.size(), 2u);
}
