#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "app/sync/engine/MVNCloudManager.h"
#include "app/sync/engine/MVNEventMigrator.h"
#include "app/sync/engine/MVNFoundation.h"
#include "app/sync/engine/MVNLocalCloudFileSystem.h"
#include "platform/data/BinaryStore.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "tests/app/sync/engine/EngineFixture.h"
#include "tests/app/sync/engine/EventFiles.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageCodec.h"
#include "tests/support/TempDataRoot.h"

using namespace eventfiles;
using foundation::Error;
using foundation::Value;

namespace {

const std::string kA = "AAAAAAAA-1111-2222-3333-444444444444";
const std::string kB = "BBBBBBBB-1111-2222-3333-444444444444";

std::set<std::string> namesIn(const std::string& dir) {
    auto names = foundation::contentsOfDirectory(dir);
    return names ? std::set<std::string>(names->begin(), names->end()) : std::set<std::string>();
}

// One device: its event store, image store and cloud manager over the shared local cloud folder.
struct Device {
    Device(const std::string& root, const std::string& cloud, const std::string& identifier) {
        imageStore = root + "/imageStore";
        foundation::createDirectory(imageStore, true);
        MVNEventStoreEnvironment environment;
        environment.notificationCenter = std::make_shared<foundation::NotificationCenter>();
        environment.imageStoreDirectory = imageStore;
        store = leechedStore(root + "/events", "MainStore", environment);
        store->setPersistentStoreIdentifier(identifier);
        fs = std::make_shared<MVNLocalCloudFileSystem>(cloud);
        manager = std::make_unique<MVNCloudManager>(store, fs);
        saved = store->notificationCenter()->addObserver(kMVNImageSavedNotification, [this](const foundation::Notification& n) {
            if (auto name = n.objectAs<std::string>()) savedNames.push_back(*name);
        });
    }

    std::optional<Error> run(const std::function<void(MVNCloudManager::Completion)>& start) {
        bool done = false;
        std::optional<Error> result;
        start([&](std::optional<Error> error) {
            result = error;
            done = true;
        });
        waitFor(done);
        return result;
    }
    std::optional<Error> snapshot() { return run([&](auto d) { manager->snapshotRemoteFilesWithCompletion(d); }); }
    std::optional<Error> exportAll() {
        if (auto e = run([&](auto d) { manager->exportNewLocalBaselineWithCompletion(d); })) return e;
        if (auto e = run([&](auto d) { manager->exportDataFilesWithCompletion(d); })) return e;
        return run([&](auto d) { manager->exportNewLocalNonBaselineEventsWithCompletion(d); });
    }
    std::optional<Error> importAll() {
        if (auto e = run([&](auto d) { manager->importNewBaselineEventsWithCompletion(d); })) return e;
        if (auto e = run([&](auto d) { manager->importNewRemoteNonBaselineEventsWithCompletion(d); })) return e;
        return run([&](auto d) { manager->importNewDataFilesWithCompletion(d); });
    }
    // A save of this device at `revision`, with one change.
    MVNEventPtr recordSave(const std::string& own, int64_t revision, int64_t count, const std::string& record,
                           const std::optional<std::string>& dataFile = std::nullopt) {
        auto ctx = store->managedObjectContext();
        MVNEventPtr made;
        ctx->performAndWait([&] {
            made = event(*ctx, MVNStoreModificationEventTypeSave, own, revision, count);
            change(*ctx, made, globalIdentifier(*ctx, "MoodRecord", record), "level", Value(int64_t{revision}), dataFile);
        });
        save(*store);
        return made;
    }

    std::string imageStore;
    std::shared_ptr<MVNEventStore> store;
    std::shared_ptr<MVNLocalCloudFileSystem> fs;
    std::unique_ptr<MVNCloudManager> manager;
    std::vector<std::string> savedNames;
    foundation::NotificationObserver saved;
};

class MVNCloudManagerTest : public testing::Test {
protected:
    void SetUp() override {
        cloud = root.path() + "/cloud";
        ASSERT_TRUE(foundation::createDirectory(cloud, true));
        a = std::make_unique<Device>(root.path() + "/a", cloud, kA);
        b = std::make_unique<Device>(root.path() + "/b", cloud, kB);
        ASSERT_FALSE(a->run([&](auto d) { a->manager->createRemoteDirectoryStructureWithCompletion(d); }));
    }
    std::string remote(const std::string& path) { return cloud + path; }

    testsupport::TempDataRoot root;
    std::string cloud;
    std::unique_ptr<Device> a, b;
};

}  // namespace

TEST_F(MVNCloudManagerTest, LaysOutTheCloudAndTheTransitCache) {
    auto& m = *a->manager;
    EXPECT_EQ(m.remoteMervionDirectory(), "/MainStore");
    EXPECT_EQ(m.remoteStoresDirectory(), "/MainStore/stores");
    EXPECT_EQ(m.remoteEventsDirectory(), "/MainStore/events");
    EXPECT_EQ(m.remoteBaselinesDirectory(), "/MainStore/baselines");
    EXPECT_EQ(m.remoteDataDirectory(), "/MainStore/data");
    EXPECT_EQ(m.localFileRoot(), a->store->pathToEventDataRootDirectory() + "/transitcache");
    EXPECT_EQ(m.localUploadDirectory(), m.localFileRoot() + "/MainStore/upload");
    EXPECT_EQ(m.localDownloadDirectory(), m.localFileRoot() + "/MainStore/download");
    EXPECT_TRUE(foundation::isDirectory(m.localUploadDirectory()));
    EXPECT_TRUE(foundation::isDirectory(m.localDownloadDirectory()));
    EXPECT_EQ(m.imageStoreDirectory(), a->imageStore);
    EXPECT_EQ(namesIn(remote("/MainStore")), (std::set<std::string>{"baselines", "data", "events", "stores"}));

    // A path standing as a plain file counts as present; the first failure stops the rest.
    struct Case {
        std::vector<std::string> paths;
        bool fails;
        std::set<std::string> made;
    };
    ASSERT_TRUE(foundation::writeFileAtomically(remote("/plain"), std::string("x")));
    const Case cases[] = {
        {{"/plain", "/made"}, false, {"made", "plain"}},
        {{"/x1", "/missing/parent", "/x2"}, true, {"x1"}},
    };
    for (const auto& c : cases) {
        auto error = a->run([&](auto d) { m.createRemoteDirectories(c.paths, d); });
        EXPECT_EQ(error.has_value(), c.fails);
        for (const auto& name : c.made) EXPECT_TRUE(foundation::fileExists(remote("/" + name))) << name;
    }
    EXPECT_FALSE(foundation::fileExists(remote("/x2")));

    // Emptying leaves hidden names and goes on past what is gone.
    ASSERT_TRUE(foundation::writeFileAtomically(m.localUploadDirectory() + "/.keep", std::string("k")));
    ASSERT_TRUE(foundation::writeFileAtomically(m.localUploadDirectory() + "/file", std::string("f")));
    ASSERT_TRUE(foundation::createDirectory(m.localUploadDirectory() + "/folder/inner", true));
    Error error;
    EXPECT_TRUE(m.removeFilesInDirectory(m.localUploadDirectory(), &error));
    EXPECT_EQ(namesIn(m.localUploadDirectory()), std::set<std::string>{".keep"});
    EXPECT_FALSE(m.removeFilesInDirectory(root.path() + "/nowhere", &error));
}

TEST_F(MVNCloudManagerTest, RegistersAndReadsBackRegistrations) {
    auto& m = *a->manager;
    struct Reading {
        std::optional<foundation::Dictionary> info;
        std::optional<Error> error;
    };
    auto read = [&](const std::string& identifier) {
        Reading r;
        bool done = false;
        m.retrieveRegistrationInfoForStoreWithIdentifier(identifier, [&](auto info, auto error) {
            r = {info, error};
            done = true;
        });
        waitFor(done);
        return r;
    };
    // Never registered: no dictionary, no error.
    auto none = read(kA);
    EXPECT_FALSE(none.info);
    EXPECT_FALSE(none.error);

    foundation::Dictionary info{{"storeIdentifier", Value(kA)}, {"leechDate", Value(foundation::Date::fromReferenceInterval(1000))},
                                {"extra", Value(std::string("kept"))}};
    ASSERT_FALSE(a->run([&](auto d) { m.setRegistrationInfo(info, kA, d); }));
    auto content = foundation::stringWithContentsOfFile(remote("/MainStore/stores/" + kA));
    ASSERT_TRUE(content);
    EXPECT_NE(content->find("<?xml"), std::string::npos);
    auto back = read(kA);
    ASSERT_TRUE(back.info);
    EXPECT_EQ(*back.info, info);
    EXPECT_TRUE(namesIn(m.localDownloadDirectory()).empty());

    // The staged copy goes even when the upload fails (the file is there already).
    auto failed = a->run([&](auto d) { m.setRegistrationInfo(info, kA, d); });
    ASSERT_TRUE(failed);
    EXPECT_TRUE(namesIn(m.localUploadDirectory()).empty());

    // A file that is no dictionary reads as none, without an error; an empty dictionary counts.
    ASSERT_TRUE(foundation::writeFileAtomically(remote("/MainStore/stores/array"), std::string(*foundation::xmlStringFromPropertyList(Value(foundation::Array{})))));
    ASSERT_TRUE(foundation::writeFileAtomically(remote("/MainStore/stores/junk"), std::string("not a plist")));
    ASSERT_TRUE(foundation::writeFileAtomically(remote("/MainStore/stores/empty"), std::string(*foundation::xmlStringFromPropertyList(Value(foundation::Dictionary{})))));
    for (const char* name : {"array", "junk"}) {
        auto r = read(name);
        EXPECT_FALSE(r.info) << name;
        EXPECT_FALSE(r.error) << name;
    }
    auto empty = read("empty");
    ASSERT_TRUE(empty.info);
    EXPECT_TRUE(empty.info->empty());
}

TEST_F(MVNCloudManagerTest, EventsTravelInGlobalCountOrderAndOnlyOnce) {
    EXPECT_EQ(MVNCloudManager::sortFilenamesByGlobalCount({"100_S_1.mvnevent", "10_S_2.mvnevent", "x.mvnevent", "9_S_3.mvnevent"}),
              (std::vector<std::string>{"x.mvnevent", "9_S_3.mvnevent", "10_S_2.mvnevent", "100_S_1.mvnevent"}));

    a->recordSave(kA, 1, 100, "r1");
    a->recordSave(kA, 2, 9, "r2");
    a->recordSave(kA, 3, 10, "r3");
    // An eight-digit revision still travels as a save.
    a->recordSave(kA, 12345678, 11, "r4");
    ASSERT_FALSE(a->snapshot());
    ASSERT_FALSE(a->exportAll());
    EXPECT_EQ(namesIn(remote("/MainStore/events")),
              (std::set<std::string>{"100_" + kA + "_1.mvnevent", "9_" + kA + "_2.mvnevent", "10_" + kA + "_3.mvnevent",
                                     "11_" + kA + "_12345678.mvnevent"}));
    EXPECT_TRUE(namesIn(a->manager->localUploadDirectory()).empty());
    // Nothing more to send once the snapshot has them.
    ASSERT_FALSE(a->snapshot());
    EXPECT_TRUE(a->manager->localEventFilesMissingFromRemoteCloudFiles(a->manager->snapshotEventFilenames, {200, 300}).empty());
    ASSERT_FALSE(a->exportAll());

    ASSERT_FALSE(b->snapshot());
    EXPECT_EQ(b->manager->filesRequiringRetrievalFromAvailableRemoteFiles(b->manager->snapshotEventFilenames, {200, 300}),
              (std::vector<std::string>{"9_" + kA + "_2.mvnevent", "10_" + kA + "_3.mvnevent", "11_" + kA + "_12345678.mvnevent",
                                        "100_" + kA + "_1.mvnevent"}));
    // What a download cut inside its copy left behind goes with the rest; a hidden file of another kind stays.
    ASSERT_TRUE(foundation::writeFileAtomically(b->manager->localDownloadDirectory() + "/.9_" + kA + "_2.mvnevent.tmp-a1B2c3", std::string("cut")));
    ASSERT_TRUE(foundation::writeFileAtomically(b->manager->localDownloadDirectory() + "/.keep", std::string()));
    ASSERT_FALSE(b->importAll());
    EXPECT_EQ(dump(*b->store), dump(*a->store));
    EXPECT_EQ(namesIn(b->manager->localDownloadDirectory()), (std::set<std::string>{".keep"}));
    // Already present: chosen no more, and a file downloaded anyway is deleted, not imported twice.
    EXPECT_TRUE(b->manager->filesRequiringRetrievalFromAvailableRemoteFiles(b->manager->snapshotEventFilenames, {200, 300}).empty());
    ASSERT_FALSE(b->importAll());
    EXPECT_EQ(countOf(*b->store, "MVNStoreModificationEvent"), 4u);
}

TEST_F(MVNCloudManagerTest, TheSnapshotDecidesWhatIsRemoved) {
    a->recordSave(kA, 1, 1, "r1");
    // Without a snapshot nothing is removed.
    auto missing = a->run([&](auto d) { a->manager->removeOutdatedRemoteFilesWithCompletion(d); });
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->code, 208);

    ASSERT_TRUE(foundation::writeFileAtomically(remote("/MainStore/events/not-an-event.txt"), std::string("?")));
    ASSERT_TRUE(foundation::writeFileAtomically(remote("/MainStore/events/5_" + kB + "_1.mvnevent"), std::string("?")));
    ASSERT_TRUE(foundation::writeFileAtomically(remote("/MainStore/data/0F6B6E2A-1C3D-4E5F-8A9B-0C1D2E3F4A5B"), std::string("d")));
    ASSERT_FALSE(a->snapshot());
    ASSERT_FALSE(a->exportAll());  // uploaded after the snapshot: the removal never touches it
    ASSERT_FALSE(a->run([&](auto d) { a->manager->removeOutdatedRemoteFilesWithCompletion(d); }));
    EXPECT_EQ(namesIn(remote("/MainStore/events")), std::set<std::string>{"1_" + kA + "_1.mvnevent"});
    EXPECT_TRUE(namesIn(remote("/MainStore/data")).empty());

    // Two devices removing the same outdated file: the one that finds it gone already does not fail.
    const std::string stale = remote("/MainStore/events/6_" + kB + "_2.mvnevent");
    ASSERT_TRUE(foundation::writeFileAtomically(stale, std::string("?")));
    ASSERT_FALSE(a->snapshot());
    ASSERT_FALSE(b->snapshot());
    ASSERT_FALSE(b->run([&](auto d) { b->manager->removeOutdatedRemoteFilesWithCompletion(d); }));
    EXPECT_FALSE(foundation::fileExists(stale));
    EXPECT_FALSE(a->run([&](auto d) { a->manager->removeOutdatedRemoteFilesWithCompletion(d); }));

    // A failed snapshot leaves none, the listings before the failure included.
    struct FailingData : MVNLocalCloudFileSystem {
        using MVNLocalCloudFileSystem::MVNLocalCloudFileSystem;
        void contentsOfDirectoryAtPath(const std::string& path, MVNCloudListingCompletion completion) override {
            if (path != "/MainStore/data") return MVNLocalCloudFileSystem::contentsOfDirectoryAtPath(path, completion);
            foundation::Queue::main()->async([completion] { completion(std::nullopt, MVNError(MVNErrorCodeServerError)); });
        }
    };
    a->manager = std::make_unique<MVNCloudManager>(a->store, std::make_shared<FailingData>(cloud));
    auto failed = a->snapshot();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code, 1001);
    EXPECT_FALSE(a->manager->snapshotBaselineFilenames);
    EXPECT_FALSE(a->manager->snapshotEventFilenames);
    EXPECT_FALSE(a->manager->snapshotDataFilenames);
}

TEST_F(MVNCloudManagerTest, DataFilesTravelAndNewlyImportedOnesNeverLeave) {
    const std::string name = "0F6B6E2A-1C3D-4E5F-8A9B-0C1D2E3F4A5B";
    ASSERT_TRUE(a->store->storeDataInFile(foundation::Bytes(20000, 7), name));
    a->recordSave(kA, 1, 1, "r1", name);
    ASSERT_FALSE(a->snapshot());
    ASSERT_FALSE(a->exportAll());
    EXPECT_EQ(namesIn(remote("/MainStore/data")), std::set<std::string>{name});

    ASSERT_FALSE(b->snapshot());
    ASSERT_FALSE(b->importAll());
    EXPECT_EQ(b->store->newlyImportedDataFilenames(), std::set<std::string>{name});
    // B exports nothing of it.
    ASSERT_FALSE(b->run([&](auto d) { b->manager->exportDataFilesWithCompletion(d); }));
    Error error;
    EXPECT_TRUE(b->manager->removeOutOfDateNewlyImportedFiles(&error));
    EXPECT_EQ(b->store->newlyImportedDataFilenames(), std::set<std::string>{name});
    // Once gone from the cloud, the next run deletes it locally.
    ASSERT_TRUE(foundation::removeItem(remote("/MainStore/data/" + name)));
    ASSERT_FALSE(b->snapshot());
    EXPECT_TRUE(b->manager->removeOutOfDateNewlyImportedFiles(&error));
    EXPECT_TRUE(b->store->newlyImportedDataFilenames().empty());
}

namespace {

// A binary event file written straight, as a peer (or an attacker) could.
void writeFile(const std::string& path, const std::function<void(data::Context&)>& fill,
               const std::string& type = data::kBinaryStoreType) {
    foundation::Error error;
    auto model = MVNLoadEventStoreModel(&error);
    auto coordinator = data::PersistentStoreCoordinator::make(model);
    ASSERT_TRUE(coordinator->addPersistentStore(type, path, {}, &error)) << error.localizedDescription();
    auto ctx = data::Context::make();
    ctx->setPersistentStoreCoordinator(coordinator);
    fill(*ctx);
    ASSERT_TRUE(ctx->save(&error)) << error.localizedDescription();
}

MVNEventPtr saveOf(data::Context& ctx, int16_t type, const std::string& store, int64_t revision, int64_t count) {
    auto e = event(ctx, type, store, revision, count);
    change(ctx, e, globalIdentifier(ctx, "MoodRecord", "rec-" + std::to_string(count)), "level", Value(int64_t{1}));
    return e;
}

}  // namespace

TEST_F(MVNCloudManagerTest, HostileDownloadsAreRefusedAndChangeNothing) {
    const std::string events = remote("/MainStore/events");
    const std::string baselines = remote("/MainStore/baselines");
    const std::string good = "1_" + kA + "_1.mvnevent";
    writeFile(events + "/" + good, [](data::Context& c) { saveOf(c, 200, kA, 1, 1); });
    const std::string baselineFile = remote("/base.bin");
    writeFile(baselineFile, [](data::Context& c) {
        auto e = saveOf(c, 100, kA, 0, 3);
        e->setUniqueIdentifier("BASE-1");
    });
    auto bytes = *foundation::stringWithContentsOfFile(baselineFile);

    struct Hostile {
        const char* why;
        std::string dir;
        std::string name;
        std::function<void(const std::string& path)> make;
        bool damaged = false;  // cut or altered: its digest fails, and the refuser removes it from the cloud
    };
    auto plain = [](std::string content) { return [content](const std::string& p) { ASSERT_TRUE(foundation::writeFileAtomically(p, content)); }; };
    const Hostile cases[] = {
        {"empty", events, "2_" + kA + "_2.mvnevent", plain("")},
        {"halved baseline", baselines, "3_BASE-1_AAAAAAAA.mvnevent", plain(bytes.substr(0, bytes.size() / 2)), true},
        {"altered baseline", baselines, "3_BASE-3_AAAAAAAA.mvnevent",
         plain(bytes.substr(0, bytes.size() / 2) + char(bytes[bytes.size() / 2] ^ 1) + bytes.substr(bytes.size() / 2 + 1)), true},
        {"cut inside the signature's digest", baselines, "3_BASE-4_AAAAAAAA.mvnevent", plain(bytes.substr(0, 20)), true},
        {"wrong magic", events, "4_" + kA + "_4.mvnevent", plain("NOTBINS" + bytes.substr(7))},
        {"sqlite", events, "5_" + kA + "_5.mvnevent", [](const std::string& p) { writeFile(p, [](data::Context& c) { saveOf(c, 200, kA, 5, 5); }, data::kSQLiteStoreType); }},
        {"two events", events, "6_" + kA + "_6.mvnevent", [](const std::string& p) { writeFile(p, [](data::Context& c) { saveOf(c, 200, kA, 6, 6); saveOf(c, 200, kA, 60, 6); }); }},
        {"type 0", events, "7_" + kA + "_7.mvnevent", [](const std::string& p) { writeFile(p, [](data::Context& c) { saveOf(c, 0, kA, 7, 7); }); }},
        {"baseline in events", events, "8_" + kA + "_8.mvnevent", [](const std::string& p) { writeFile(p, [](data::Context& c) { saveOf(c, 100, kA, 8, 8); }); }},
        {"count", events, "9_" + kA + "_9.mvnevent", [](const std::string& p) { writeFile(p, [](data::Context& c) { saveOf(c, 200, kA, 9, 90); }); }},
        {"store", events, "10_" + kA + "_10.mvnevent", [](const std::string& p) { writeFile(p, [](data::Context& c) { saveOf(c, 200, kB, 10, 10); }); }},
        {"revision", events, "11_" + kA + "_11.mvnevent", [](const std::string& p) { writeFile(p, [](data::Context& c) { saveOf(c, 200, kA, 12, 11); }); }},
        {"identifier", baselines, "13_OTHER_AAAAAAAA.mvnevent", [](const std::string& p) { writeFile(p, [](data::Context& c) { auto e = saveOf(c, 100, kA, 0, 13); e->setUniqueIdentifier("BASE-2"); }); }},
        {"undecodable change", events, "14_" + kA + "_14.mvnevent", [](const std::string& p) {
             writeFile(p, [](data::Context& c) { auto e = saveOf(c, 200, kA, 14, 14);
                 for (auto& ch : e->objectChanges()) ch->setPropertyChangeValuesArchive(Value(foundation::Bytes{1, 2, 3})); });
         }},
        {"a baseline naming 1,001 stores", baselines, "17_BASE-5_AAAAAAAA.mvnevent", [](const std::string& p) {
             writeFile(p, [](data::Context& c) {
                 std::vector<std::pair<std::string, int64_t>> others;
                 for (int i = 0; i < 1000; ++i) others.emplace_back("F" + std::to_string(100000 + i) + "-0000-4000-8000-000000000000", 1);
                 auto e = event(c, 100, kA, 0, 17, others);
                 e->setUniqueIdentifier("BASE-5");
                 change(c, e, globalIdentifier(c, "MoodRecord", "rec-17"), "level", Value(int64_t{1}));
             });
         }},
        {"count beyond any history", events, "9223372036854775807_" + kA + "_18.mvnevent", [](const std::string& p) {
             writeFile(p, [](data::Context& c) { saveOf(c, 200, kA, 18, std::numeric_limits<int64_t>::max()); });
         }},
        {"data name ../x", events, "15_" + kA + "_15.mvnevent", [](const std::string& p) {
             writeFile(p, [](data::Context& c) { auto e = event(c, 200, kA, 15, 15);
                 change(c, e, globalIdentifier(c, "MoodRecord", "rec-15"), "level", Value(int64_t{1}), std::string("../x")); });
         }},
    };
    for (const auto& c : cases) c.make(c.dir + "/" + c.name);
    // A link in the cloud folder is no file of it.
    ASSERT_EQ(symlink((events + "/" + good).c_str(), (events + "/16_" + kA + "_16.mvnevent").c_str()), 0);

    EngineLogCapture log;
    const auto before = dump(*b->store);
    ASSERT_FALSE(b->snapshot());
    EXPECT_FALSE(b->run([&](auto d) { b->manager->importNewBaselineEventsWithCompletion(d); }));
    EXPECT_FALSE(b->run([&](auto d) { b->manager->importNewRemoteNonBaselineEventsWithCompletion(d); }));
    // Only the good file came in.
    auto after = dump(*b->store);
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_NE(after.front().find("count 1 "), std::string::npos);
    EXPECT_EQ(countOf(*b->store, "MVNObjectChange"), 1u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_TRUE(log.contains("Refused downloaded event file " + c.name)) << c.name;
        EXPECT_TRUE(b->manager->refusedFilenames().count(c.name));
    }
    EXPECT_TRUE(namesIn(b->manager->localDownloadDirectory()).empty());
    EXPECT_TRUE(b->store->incompleteEventIdentifiers().empty());
    // Later steps run. A damaged file is gone from the cloud, logged, so that its owner sends it again; every
    // other refused name stays for the peers that can read it.
    ASSERT_FALSE(b->run([&](auto d) { b->manager->importNewDataFilesWithCompletion(d); }));
    ASSERT_FALSE(b->exportAll());
    ASSERT_FALSE(b->run([&](auto d) { b->manager->removeOutdatedRemoteFilesWithCompletion(d); }));
    for (const auto& c : cases) {
        EXPECT_EQ(foundation::fileExists(c.dir + "/" + c.name), !c.damaged) << c.why;
        EXPECT_EQ(log.contains("Removing damaged event file from the cloud: /MainStore/baselines/" + c.name), c.damaged) << c.why;
    }
}

// A readable file this device refuses (another store's event under A's name) is not fetched again at every
// sync while it is listed as it was; it stays in the cloud, and once it changes it is fetched again.
TEST_F(MVNCloudManagerTest, ARefusedFileIsFetchedAgainOnlyOnceItChanges) {
    const std::string name = "5_" + kA + "_5.mvnevent";
    const std::string path = remote("/MainStore/events/" + name);
    writeFile(path, [](data::Context& c) { saveOf(c, 200, kB, 5, 5); });
    auto sync = [&] {
        EngineLogCapture log;
        EXPECT_FALSE(b->snapshot());
        EXPECT_FALSE(b->importAll());
        EXPECT_FALSE(b->run([&](auto d) { b->manager->removeOutdatedRemoteFilesWithCompletion(d); }));
        EXPECT_TRUE(b->manager->refusedFilenames().count(name));
        EXPECT_TRUE(foundation::fileExists(path));
        return log.contains("Refused downloaded event file " + name);
    };
    EXPECT_TRUE(sync());
    EXPECT_FALSE(sync());
    EXPECT_FALSE(sync());
    ASSERT_TRUE(foundation::removeItem(path));
    writeFile(path, [](data::Context& c) {
        auto e = event(c, 200, kB, 5, 5);
        change(c, e, globalIdentifier(c, "MoodRecord", "rec-5"), "note", Value(std::string(64, 'n')));
    });
    EXPECT_TRUE(sync());
    EXPECT_EQ(countOf(*b->store, "MVNStoreModificationEvent"), 0u);
}

// A save's file cut in the cloud: the device that refuses it removes it, and the owner's next export sends it
// whole again, which the other device then takes.
TEST_F(MVNCloudManagerTest, ADamagedEventFileComesAgainFromItsOwner) {
    a->recordSave(kA, 1, 1, "r1");
    ASSERT_FALSE(a->snapshot());
    ASSERT_FALSE(a->exportAll());
    const std::string path = remote("/MainStore/events/1_" + kA + "_1.mvnevent");
    auto whole = *foundation::stringWithContentsOfFile(path);
    ASSERT_TRUE(foundation::writeFileAtomically(path, whole.substr(0, whole.size() - 5)));

    ASSERT_FALSE(b->snapshot());
    EXPECT_FALSE(b->run([&](auto d) { b->manager->importNewRemoteNonBaselineEventsWithCompletion(d); }));
    EXPECT_EQ(countOf(*b->store, "MVNStoreModificationEvent"), 0u);
    EXPECT_FALSE(foundation::fileExists(path));

    ASSERT_FALSE(a->snapshot());
    ASSERT_FALSE(a->exportAll());
    EXPECT_EQ(foundation::stringWithContentsOfFile(path)->size(), whole.size());
    ASSERT_FALSE(b->snapshot());
    ASSERT_FALSE(b->importAll());
    EXPECT_EQ(dump(*b->store), dump(*a->store));
}

TEST_F(MVNCloudManagerTest, AFileGoneAfterTheListingFailsThatRunOnly) {
    a->recordSave(kA, 1, 1, "r1");
    a->recordSave(kA, 2, 2, "r2");
    ASSERT_FALSE(a->snapshot());
    ASSERT_FALSE(a->exportAll());
    ASSERT_FALSE(b->snapshot());
    ASSERT_TRUE(foundation::removeItem(remote("/MainStore/events/1_" + kA + "_1.mvnevent")));
    auto error = b->run([&](auto d) { b->manager->importNewRemoteNonBaselineEventsWithCompletion(d); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, foundation::FileNoSuchFile);
    ASSERT_FALSE(b->snapshot());
    EXPECT_FALSE(b->run([&](auto d) { b->manager->importNewRemoteNonBaselineEventsWithCompletion(d); }));
    EXPECT_EQ(countOf(*b->store, "MVNStoreModificationEvent"), 1u);
}

namespace {

const std::string kPhoto = "00a1b2c3d4e5f60718293a4b.jpg";
const std::string kThumb = "11a1b2c3d4e5f60718293a4b.jpg";

std::string jpeg(int width, int height, double shade) {
    auto bytes = graphics::encodeJPEG(graphics::Image::filled(width, height, graphics::Color::gray(shade)), 0.9);
    return std::string(bytes.begin(), bytes.end());
}

std::string md5(const std::string& text) { return foundation::md5Hex(text.data(), text.size()); }

foundation::Dictionary entry(const std::string& photo, const std::string& thumb, const std::string& photoSum,
                             const std::string& thumbSum) {
    foundation::Dictionary e;
    if (!photo.empty() && !thumb.empty()) {
        e.set("photoName", Value(photo));
        e.set("thumbName", Value(thumb));
    }
    if (!photoSum.empty() && !thumbSum.empty()) {
        e.set("photoChecksum", Value(photoSum));
        e.set("thumbChecksum", Value(thumbSum));
    }
    if (thumb.empty()) e.set("photoName", Value(photo));
    return e;
}

}  // namespace

class MVNPhotoRuleTest : public MVNCloudManagerTest {
protected:
    void SetUp() override {
        MVNCloudManagerTest::SetUp();
        photo = jpeg(600, 800, 0.3);
        other = jpeg(600, 800, 0.8);
        download = b->manager->localDownloadDirectory() + "/" + kPhoto;
    }
    std::string inStore(const std::string& name) { return b->imageStore + "/" + name; }
    std::optional<std::string> read(const std::string& path) { return foundation::stringWithContentsOfFile(path); }
    void put(const std::string& path, const std::string& content) { ASSERT_TRUE(foundation::writeFileAtomically(path, content)); }
    void settle() { foundation::RunLoop::runUntilIdle(); }

    std::string photo, other, download;
};

TEST_F(MVNPhotoRuleTest, ADownloadFillsOrRepairsOnlyWithTheRecordedPhoto) {
    struct Case {
        const char* what;
        std::optional<std::string> stored;       // the photo already in the image store
        std::optional<std::string> storedThumb;  // the thumbnail already there
        std::string downloaded;
        bool withChecksums;
        bool withThumbName;
        std::string photoAfter;
        std::vector<std::string> notified;
    };
    const std::string goodThumb = "thumb bytes";
    const Case cases[] = {
        {"new entry: both missing", std::nullopt, std::nullopt, photo, true, true, photo, {kPhoto, kThumb}},
        {"photo in place: left, thumbnail still built", photo, std::nullopt, photo, true, true, photo, {kThumb}},
        {"damaged thumbnail rebuilt, photo fine", photo, std::string("bad"), photo, true, true, photo, {kThumb}},
        {"thumbnail in place: nothing", photo, goodThumb, photo, true, true, photo, {}},
        {"damaged photo repaired by the recorded one", other, goodThumb, photo, true, true, photo, {kPhoto}},
        {"a download that is not the recorded photo never goes over a good one", photo, goodThumb, other, true, true, photo, {}},
        {"nor over a damaged one", jpeg(10, 10, 0.5), goodThumb, other, true, true, jpeg(10, 10, 0.5), {}},
        {"without checksums nothing is replaced", other, std::nullopt, photo, false, true, other, {kThumb}},
        {"without a thumbnail name no thumbnail is touched", std::nullopt, std::nullopt, photo, true, false, photo, {kPhoto}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& name : {kPhoto, kThumb}) foundation::removeItem(inStore(name));
        if (c.stored) put(inStore(kPhoto), *c.stored);
        if (c.storedThumb) put(inStore(kThumb), *c.storedThumb);
        put(download, c.downloaded);
        b->manager->photoAndThumbDictrionary = foundation::Dictionary{
            {kPhoto, Value(entry(kPhoto, c.withThumbName ? kThumb : "", c.withChecksums ? md5(photo) : "",
                                 c.withChecksums ? md5(goodThumb) : ""))}};
        b->savedNames.clear();
        b->manager->applyPhotoRule(kPhoto, download);
        settle();
        EXPECT_EQ(read(inStore(kPhoto)).value_or("<none>"), c.photoAfter);
        EXPECT_EQ(b->savedNames, c.notified);
        EXPECT_EQ(read(download), c.downloaded);  // copied, never moved
        if (!c.withThumbName) {
            EXPECT_FALSE(foundation::fileExists(inStore(kThumb)));
        }
    }

    // A built thumbnail is 264 x 264 pixels.
    auto thumb = graphics::loadImageFile(inStore(kThumb));
    foundation::removeItem(inStore(kThumb));
    foundation::removeItem(inStore(kPhoto));
    b->manager->photoAndThumbDictrionary =
        foundation::Dictionary{{kPhoto, Value(entry(kPhoto, kThumb, md5(photo), md5(goodThumb)))}};
    b->manager->applyPhotoRule(kPhoto, download);
    settle();
    thumb = graphics::loadImageFile(inStore(kThumb));
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb.pixelWidth(), 264);
    EXPECT_EQ(thumb.pixelHeight(), 264);
}

TEST_F(MVNPhotoRuleTest, NamesFromAnotherDeviceNeverLeaveTheImageStore) {
    const std::string library = root.path() + "/b";
    put(library + "/Model.sqlite", "the diary");
    put(download, photo);
    const std::string traversal = b->manager->localDownloadDirectory() + "/../x.jpg";
    b->manager->photoAndThumbDictrionary = foundation::Dictionary{
        {kPhoto, Value(entry(kPhoto, "../Model.sqlite", md5(photo), "0"))},
        {"../Model.sqlite", Value(entry("../Model.sqlite", kThumb, md5(photo), "0"))},
    };
    b->manager->applyPhotoRule(kPhoto, download);
    b->manager->applyPhotoRule("../Model.sqlite", download);
    ASSERT_FALSE(b->run([&](auto d) { b->manager->checkPhotosAndThumbsWithCompletion(d); }));
    settle();
    EXPECT_EQ(read(library + "/Model.sqlite"), "the diary");
    EXPECT_EQ(namesIn(b->imageStore), std::set<std::string>{kPhoto});
    EXPECT_EQ(b->savedNames, std::vector<std::string>{kPhoto});
    EXPECT_FALSE(foundation::fileExists(traversal));

    // A data file not in the table is left alone.
    b->savedNames.clear();
    put(b->manager->localDownloadDirectory() + "/22a1b2c3d4e5f60718293a4b.jpg", photo);
    b->manager->applyPhotoRule("22a1b2c3d4e5f60718293a4b.jpg", b->manager->localDownloadDirectory() + "/22a1b2c3d4e5f60718293a4b.jpg");
    settle();
    EXPECT_TRUE(b->savedNames.empty());
}

TEST_F(MVNPhotoRuleTest, APhotoWhoseEntryCameAMergeLateIsPlacedByTheCheck) {
    // A's photo travels as a data file; B imports it before it knows the entry.
    ASSERT_TRUE(a->store->storeDataInFile(foundation::Bytes(photo.begin(), photo.end()), kPhoto));
    a->recordSave(kA, 1, 1, "r1", kPhoto);
    ASSERT_FALSE(a->snapshot());
    ASSERT_FALSE(a->exportAll());
    ASSERT_FALSE(b->snapshot());
    ASSERT_FALSE(b->importAll());
    settle();
    EXPECT_TRUE(b->savedNames.empty());
    EXPECT_EQ(b->store->newlyImportedDataFilenames(), std::set<std::string>{kPhoto});

    // The next merge knows the entry; nothing is downloaded again, the check places it from the event store.
    b->manager->photoAndThumbDictrionary =
        foundation::Dictionary{{kPhoto, Value(entry(kPhoto, kThumb, md5(photo), "not yet"))}};
    ASSERT_FALSE(b->snapshot());
    ASSERT_FALSE(b->importAll());
    ASSERT_FALSE(b->run([&](auto d) { b->manager->checkPhotosAndThumbsWithCompletion(d); }));
    settle();
    EXPECT_EQ(read(inStore(kPhoto)), photo);
    EXPECT_TRUE(foundation::fileExists(inStore(kThumb)));
    EXPECT_EQ(b->savedNames, (std::vector<std::string>{kPhoto, kThumb}));
    // With both in place the check changes nothing.
    b->savedNames.clear();
    ASSERT_FALSE(b->run([&](auto d) { b->manager->checkPhotosAndThumbsWithCompletion(d); }));
    settle();
    EXPECT_TRUE(b->savedNames.empty());
}

TEST_F(MVNPhotoRuleTest, ANewPhotoArrivesThroughTheDataTransfer) {
    ASSERT_TRUE(a->store->storeDataInFile(foundation::Bytes(photo.begin(), photo.end()), kPhoto));
    a->recordSave(kA, 1, 1, "r1", kPhoto);
    ASSERT_FALSE(a->snapshot());
    ASSERT_FALSE(a->exportAll());
    ASSERT_FALSE(b->snapshot());
    b->manager->photoAndThumbDictrionary =
        foundation::Dictionary{{kPhoto, Value(entry(kPhoto, kThumb, md5(photo), "t"))}};
    ASSERT_FALSE(b->importAll());
    settle();
    EXPECT_EQ(read(inStore(kPhoto)), photo);
    EXPECT_EQ(b->savedNames, (std::vector<std::string>{kPhoto, kThumb}));
    EXPECT_EQ(b->store->newlyImportedDataFilenames(), std::set<std::string>{kPhoto});
}

TEST_F(MVNCloudManagerTest, AStagingFailureIsReportedAfterWhatWasStagedWentUp) {
    a->recordSave(kA, 1, 1, "r1");
    a->recordSave(kA, 1, 5, "r5");  // a second event at revision 1: it cannot be told apart, so it fails to stage
    a->recordSave(kA, 2, 2, "r2");
    ASSERT_FALSE(a->snapshot());
    auto error = a->run([&](auto d) { a->manager->exportNewLocalNonBaselineEventsWithCompletion(d); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, MVNErrorCodeMultipleErrors);
    EXPECT_EQ(namesIn(remote("/MainStore/events")), std::set<std::string>{"2_" + kA + "_2.mvnevent"});
    EXPECT_TRUE(namesIn(a->manager->localUploadDirectory()).empty());
}

// A baseline's file made ahead is what its staging uploads, once its bytes are there; another device reads it
// as any baseline. Used once: the next staging of the name reads the event back, as it does when the bytes
// could not be made.
TEST_F(MVNCloudManagerTest, APreparedFileIsStagedOnceInPlaceOfTheEventReadBack) {
    const std::string prepared = "11111111-2222-3333-4444-555555555555";
    auto ctx = a->store->managedObjectContext();
    std::string name;
    std::map<std::string, data::BinaryStore::Table> tables;
    ctx->performAndWait([&] {
        auto baseline = event(*ctx, MVNStoreModificationEventTypeBaseline, kA, 0, 0);
        baseline->setUniqueIdentifier("C0FFEE00-1111-2222-3333-444444444444");
        change(*ctx, baseline, globalIdentifier(*ctx, "MoodRecord", "r1"), "level", Value(int64_t{4}));
        Error error;
        ASSERT_TRUE(ctx->save(&error)) << error.localizedDescription();
        name = MVNEventFile(*baseline).preferredFilename();
        tables = MVNEventMigrator::eventFileTables({baseline}, false);
    });
    const std::string uploaded = remote("/MainStore/baselines/") + name;
    auto storeOfUpload = [&] {
        Error error;
        auto metadata = data::BinaryStore::readMetadata(uploaded, &error);
        return metadata ? metadata->identifier : "unreadable: " + error.localizedDescription();
    };
    auto exportBaseline = [&](const std::shared_ptr<MVNPreparedEventFile>& file, std::function<void()> meanwhile) {
        foundation::removeItem(uploaded);
        EXPECT_FALSE(a->snapshot());
        a->manager->addPreparedEventFile(file);
        bool done = false;
        std::optional<Error> result;
        a->manager->exportNewLocalBaselineWithCompletion([&](std::optional<Error> error) {
            result = error;
            done = true;
        });
        if (meanwhile) meanwhile();
        waitFor(done);
        a->manager->forgetPreparedEventFiles();
        return result;
    };

    auto file = std::make_shared<MVNPreparedEventFile>(name);
    // The staging waits for bytes made while it runs.
    ASSERT_FALSE(exportBaseline(file, [&] {
        foundation::RunLoop::runUntilIdle();
        Error error;
        file->fulfil(data::BinaryStore::contentsOfNewFile(*ctx->model(), tables, prepared, &error));
    }));
    EXPECT_EQ(storeOfUpload(), prepared);
    ASSERT_FALSE(b->snapshot());
    ASSERT_FALSE(b->run([&](auto d) { b->manager->importNewBaselineEventsWithCompletion(d); }));
    EXPECT_EQ(dump(*b->store), dump(*a->store));

    // Staged once: the next export of the name reads the event back.
    ASSERT_FALSE(exportBaseline(nullptr, {}));
    EXPECT_NE(storeOfUpload(), prepared);
    EXPECT_EQ(storeOfUpload().rfind("unreadable", 0), std::string::npos);
    // Bytes that could not be made: read back too.
    auto failed = std::make_shared<MVNPreparedEventFile>(name);
    failed->fulfil(std::nullopt);
    ASSERT_FALSE(exportBaseline(failed, {}));
    EXPECT_NE(storeOfUpload(), prepared);
    EXPECT_EQ(storeOfUpload().rfind("unreadable", 0), std::string::npos);
}
