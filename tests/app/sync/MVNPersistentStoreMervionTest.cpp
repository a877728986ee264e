/*
 * Runs simulated devices in one process, with separate entry stores and facades, over a cloud that
 * is only a shared folder, and checks how leeching, merging, deleeching and restarting leave both
 * sides. A saved entry travels from a device's context into its event store, through the recording
 * file system into the folder, and back out by another device's merge, whose saves the delegate
 * collects for replay into that device's context. Completions arrive through the main run loop, so
 * tests pump it before they look at results. A device must leech before it merges, and opening it
 * again plays the part of an app restart.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/sync/engine/MVNCheckpoint.h"
#include "app/sync/engine/MVNCloudManager.h"
#include "app/sync/engine/MVNEventModel.h"
#include "app/sync/engine/MVNEventStore.h"
#include "app/sync/engine/MVNFoundation.h"
#include "app/sync/engine/MVNLocalCloudFileSystem.h"
#include "app/sync/engine/MVNPersistentStoreMervion.h"
#include "platform/data/Context.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/SyncDevice.h"
#include "tests/support/TempDataRoot.h"

using foundation::Error;
using testsupport::ScopedDataRoot;

namespace {

// The local folder with a record of every call, failures on demand and a token that can change.
class RecordingFileSystem : public MVNLocalCloudFileSystem {
public:
    using MVNLocalCloudFileSystem::MVNLocalCloudFileSystem;

    std::optional<std::string> identityToken() const override { return token; }
    // Makes the change inside the base class's own change step. A test that assigns the field
    // directly alters what identityToken returns without passing through that step, which is how a
    // change that happened unnoticed is staged.
    void changeToken(std::optional<std::string> next) {
        changeIdentityToken([&] { token = std::move(next); });
    }

    void connect(MVNCloudCompletion completion) override {
        note("connect", "");
        MVNLocalCloudFileSystem::connect(std::move(completion));
    }
    void fileExistsAtPath(const std::string& path, MVNCloudExistsCompletion completion) override {
        note("exists", path);
        MVNLocalCloudFileSystem::fileExistsAtPath(path, std::move(completion));
    }
    void contentsOfDirectoryAtPath(const std::string& path, MVNCloudListingCompletion completion) override {
        note("list", path);
        MVNLocalCloudFileSystem::contentsOfDirectoryAtPath(path, std::move(completion));
    }
    void createDirectoryAtPath(const std::string& path, MVNCloudCompletion completion) override {
        note("mkdir", path);
        MVNLocalCloudFileSystem::createDirectoryAtPath(path, std::move(completion));
    }
    void removeItemAtPath(const std::string& path, MVNCloudCompletion completion) override {
        note("remove", path);
        MVNLocalCloudFileSystem::removeItemAtPath(path, std::move(completion));
    }
    void uploadLocalFile(const std::string& localPath, const std::string& path, MVNCloudCompletion completion) override {
        note("upload", path);
        // Searching backwards from position 0 makes this a starts-with test: "/MainStore/stores"
        // refuses "/MainStore/stores/x" but lets "/MainStore/baselines/x" through. The call has
        // been noted by now, so refused attempts appear in the record too.
        if (failUploadsUnder && path.rfind(*failUploadsUnder, 0) == 0) {
            // The refusal is posted to the main queue instead of being called inline, so the
            // caller has returned from this method before its completion runs, as it would with a
            // real transfer.
            foundation::Queue::main()->async([completion] { completion(MVNError(MVNErrorCodeConnectionError, "refused")); });
            return;
        }
        MVNLocalCloudFileSystem::uploadLocalFile(localPath, path, std::move(completion));
    }
    // One at a time, so each upload is recorded and can be refused.
    void uploadLocalFiles(std::vector<std::pair<std::string, std::string>> files, MVNCloudBatchCompletion completion) override {
        MVNCloudFileSystem::uploadLocalFiles(std::move(files), std::move(completion));
    }
    void downloadFromPath(const std::string& path, const std::string& localPath, MVNCloudCompletion completion) override {
        note("download", path);
        // The hook runs before the refusal test and before the copy, so a test can act while the
        // engine is still waiting for this file. It runs on whatever thread asked for the
        // download.
        if (onDownload) onDownload(path);
        if (failDownloadsUnder && path.rfind(*failDownloadsUnder, 0) == 0) {
            foundation::Queue::main()->async([completion] { completion(MVNError(MVNErrorCodeConnectionError, "refused")); });
            return;
        }
        MVNLocalCloudFileSystem::downloadFromPath(path, localPath, std::move(completion));
    }

    std::vector<std::string> calls() {
        // The lock guards the list against calls noted from other threads. Handing out a copy lets
        // a test walk the record without holding the lock.
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clearCalls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    std::optional<std::string> token = std::string("user");
    // Path prefixes for which transfers are refused. Left unset, nothing is refused, and resetting
    // one restores normal service for later steps of the same test.
    std::optional<std::string> failUploadsUnder, failDownloadsUnder;
    std::function<void(const std::string&)> onDownload;

private:
    // An entry is the kind, one space and the path, for example "upload /MainStore/events/x".
    // Tests search by prefix and rely on that space, so "list " matches listings of any directory.
    void note(const std::string& kind, const std::string& path) {
        std::lock_guard lock(mutex_);
        calls_.push_back(kind + " " + path);
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

class RecordingDelegate : public testsupport::UniqueIdentifierDelegate {
public:
    void persistentStoreMervionWillImportStore(MVNPersistentStoreMervion&) override {
        if (onWillImport) onWillImport();
    }
    // Only collects the save. Device::merge later takes the list and applies it to the entry
    // context on the test's thread, which is why the list has a lock.
    void persistentStoreMervionDidSaveMergeChanges(MVNPersistentStoreMervion&, const foundation::Notification& n) override {
        std::lock_guard lock(mutex);
        saves.push_back(data::Context::saveInfoFromNotification(n));
    }
    void persistentStoreMervionDidDeleech(MVNPersistentStoreMervion&, const Error& error) override {
        deleechCodes.push_back(error.code);
    }
    std::function<void()> onWillImport;
    std::mutex mutex;
    std::vector<data::SaveInfo> saves;
    std::vector<long long> deleechCodes;
};

// One device: its data root, entry store and context, and the facade over the shared folder.
struct Device {
    // The order matters: the folder must exist before the data root is pointed at it, the entry
    // store must be on disk before the facade opens over its path, and the file system must exist
    // before open hands it over. The device gets its own notification centre, so a save on one
    // device is not announced to the engine of another in the same process.
    Device(const std::string& rootPath, const std::string& cloud) : root(rootPath) {
        std::filesystem::create_directories(root);
        ScopedDataRoot scope(root);
        foundation::ensureDataRoot();
        Error error;
        model = MoodModel::load(&error);
        center = std::make_shared<foundation::NotificationCenter>();
        coordinator = data::PersistentStoreCoordinator::make(model);
        EXPECT_TRUE(coordinator->addPersistentStore(data::kSQLiteStoreType, storePath(), {}, &error)) << error.localizedDescription();
        context = data::Context::make();
        context->setPersistentStoreCoordinator(coordinator);
        context->setNotificationCenter(center);
        fs = std::make_shared<RecordingFileSystem>(cloud);
        open();
    }
    ~Device() {
        // The pointer is null when a test has let go of the facade or when opening failed, so it
        // is tested first.
        if (mervion) mervion->dismantle();
    }

    // Also serves as a restart: the old facade is let go before a new one is made over the same
    // event data, while the entry store, context and file system carry on. Running the loop until
    // idle lets posted start-up work finish, so callers can read the leeched state at once.
    void open() {
        ScopedDataRoot scope(root);
        mervion.reset();
        mervion = MVNPersistentStoreMervion::make("MainStore", storePath(), std::nullopt, *MoodModel::path(), fs,
                                                  root + "/eventdata",
                                                  MVNMervionEnvironment{center, nullptr, MoodDescription::imagesURL()},
                                                  delegate);
        ASSERT_TRUE(mervion);
        foundation::RunLoop::runUntilIdle();
    }

    std::string storePath() const { return root + "/Library/Model.sqlite"; }
    std::string eventDataPath() const { return root + "/eventdata/MainStore"; }

    // Saves a linked record and description, then waits for the engine to take note of the save.
    // The date follows from the level, so level 3 gives 800000003 seconds after the reference
    // date, and entries with different levels get different dates.
    void addEntry(const std::string& comment, int level = 5) {
        ScopedDataRoot scope(root);
        auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
        auto description = context->insert<MoodDescription>(kMoodDescriptionEntityName);
        record->setMoodDescription(description);
        record->setDate(foundation::Date::fromReferenceInterval(800000000.0 + level));
        record->setMoodLevel(level);
        description->setComment(comment);
        Error error;
        ASSERT_TRUE(context->save(&error)) << error.localizedDescription();
        flush();
    }

    // An empty block on the event context's queue returns only once the work queued before it has
    // run, so an event started by the last save is in place afterwards. Without an event context
    // there is nothing to wait for.
    void flush() {
        if (auto events = mervion->eventStore()->managedObjectContext()) events->performAndWait([] {});
    }

    // Turns a call with a completion into a blocking one by pumping the run loop for up to 120
    // seconds. An empty result means success, or a timeout that the expectation has already
    // reported. The completion writes to locals by reference, so it must arrive before this
    // returns. The final idle run lets work posted behind the completion finish as well.
    std::optional<Error> run(const std::function<void(MVNMervionCompletion)>& start) {
        ScopedDataRoot scope(root);
        bool done = false;
        std::optional<Error> result;
        start([&](std::optional<Error> error) {
            result = error;
            done = true;
        });
        EXPECT_TRUE(foundation::RunLoop::runUntil([&] { return done; }, 120));
        foundation::RunLoop::runUntilIdle();
        return result;
    }
    std::optional<Error> leech() { return run([&](auto d) { mervion->leechPersistentStoreWithCompletion(d); }); }
    std::optional<Error> merge() {
        auto result = run([&](auto d) { mervion->mergeWithCompletion(d); });
        // The merged changes reach this device's context, as the app's delegate brings them in.
        std::vector<data::SaveInfo> saves;
        {
            std::lock_guard lock(delegate->mutex);
            // Swapping empties the delegate's list, so a save is replayed once only, and the lock
            // is released before the context does its work. Saves are replayed even if the merge
            // ended with an error, because some may have been committed before it stopped.
            saves.swap(delegate->saves);
        }
        for (const auto& info : saves) context->mergeChangesFromContextDidSave(info);
        return result;
    }
    std::optional<Error> deleech() { return run([&](auto d) { mervion->deleechPersistentStoreWithCompletion(d); }); }

    std::set<std::string> comments() {
        std::set<std::string> out;
        Error error;
        for (const auto& object : context->executeFetchRequest(data::FetchRequest(kMoodDescriptionEntityName), &error))
            if (auto text = object->valueForKey("comment").stringValue()) out.insert(*text);
        return out;
    }
    // Every description's note, duplicates kept: a set would hide an entry given twice.
    std::multiset<std::string> allComments() {
        // A description with no comment counts as an empty string here, while comments() leaves it
        // out, so the size of this set equals the number of descriptions fetched.
        std::multiset<std::string> out;
        Error error;
        for (const auto& object : context->executeFetchRequest(data::FetchRequest(kMoodDescriptionEntityName), &error))
            out.insert(object->valueForKey("comment").stringValue().value_or(""));
        return out;
    }
    size_t recordCount() {
        Error error;
        return context->executeFetchRequest(data::FetchRequest(kMoodRecordEntityName), &error).size();
    }
    // What a restore does to the diary: the same entries again, under fresh identifiers.
    void replaceEntriesWithCopies() {
        // Texts and levels are read out before the objects are deleted, and the deletions are
        // saved before anything is added. With "one" at level 4 and "two" at level 6, four objects
        // go in one save, then two saves bring back the same texts, levels and dates as new
        // objects.
        ScopedDataRoot scope(root);
        Error error;
        std::vector<std::pair<std::string, int>> entries;
        for (const auto& object : context->executeFetchRequest(data::FetchRequest(kMoodRecordEntityName), &error)) {
            auto record = std::dynamic_pointer_cast<MoodRecord>(object);
            auto description = record->moodDescription();
            entries.emplace_back(description ? description->valueForKey("comment").stringValue().value_or("") : "",
                                 static_cast<int>(record->moodLevel()));
            if (description) context->deleteObject(description);
            context->deleteObject(record);
        }
        ASSERT_TRUE(context->save(&error)) << error.localizedDescription();
        for (const auto& [comment, level] : entries) addEntry(comment, level);
    }
    // Counts on the event context's own queue, since its objects belong there. Zero is returned
    // when there is no event context, when the fetch gives nothing back and when no event has the
    // type.
    size_t eventsOfType(int16_t type) {
        size_t n = 0;
        auto events = mervion->eventStore()->managedObjectContext();
        if (!events) return 0;
        events->performAndWait([&] {
            auto found = MVNStoreModificationEvent::fetchStoreModificationEventsWithTypes({type}, std::nullopt, *events);
            n = found ? found->size() : 0;
        });
        return n;
    }

    std::string root;
    std::shared_ptr<const data::Model> model;
    std::shared_ptr<foundation::NotificationCenter> center;
    std::shared_ptr<data::PersistentStoreCoordinator> coordinator;
    std::shared_ptr<data::Context> context;
    std::shared_ptr<RecordingFileSystem> fs;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<MVNPersistentStoreMervion> mervion;
};

// A directory that cannot be listed gives the same empty set as one with no entries, so a test
// that expects emptiness accepts a folder that was never created.
std::set<std::string> namesIn(const std::string& directory) {
    auto names = foundation::contentsOfDirectory(directory);
    return names ? std::set<std::string>(names->begin(), names->end()) : std::set<std::string>();
}

class MVNPersistentStoreMervionTest : public testing::Test {
protected:
    void SetUp() override {
        cloud = temp.path() + "/cloud";
        std::filesystem::create_directories(cloud);
        a = std::make_unique<Device>(temp.path() + "/a", cloud);
    }
    std::unique_ptr<Device> device(const std::string& name) { return std::make_unique<Device>(temp.path() + "/" + name, cloud); }

    // Declared before the device, so it is destroyed after it: the facade is dismantled while its
    // files still exist.
    testsupport::TempDataRoot temp;
    std::string cloud;
    std::unique_ptr<Device> a;
};

// Maps success to 0, so one comparison covers both the presence of an error and its code.
long long code(const std::optional<Error>& error) { return error ? error->code : 0; }

}  // namespace

TEST_F(MVNPersistentStoreMervionTest, AFirstLeechRegistersTheStoreAndPublishesABaselineOfEveryEntry) {
    a->addEntry("first");
    a->addEntry("second", 3);
    EXPECT_FALSE(a->mervion->isLeeched());
    ASSERT_FALSE(a->leech());
    EXPECT_TRUE(a->mervion->isLeeched());
    auto store = a->mervion->eventStore();
    const auto identifier = store->persistentStoreIdentifier();
    ASSERT_TRUE(identifier);
    EXPECT_EQ(namesIn(cloud + "/MainStore/stores"), (std::set<std::string>{*identifier}));
    EXPECT_EQ(namesIn(cloud + "/MainStore/baselines").size(), 1u);
    // The store must remember the baseline it was built from. If that link were missing, the next
    // start would treat the leech as cut short and remove its event data.
    EXPECT_EQ(store->identifierOfBaselineUsedToConstructStore(), store->currentBaselineIdentifier());
    EXPECT_TRUE(store->incompleteEventIdentifiers().empty());
    EXPECT_EQ(a->eventsOfType(MVNStoreModificationEventTypeBaseline), 1u);
    // Two records and two descriptions.
    size_t changes = 0;
    store->managedObjectContext()->performAndWait([&] {
        auto baseline = MVNStoreModificationEvent::fetchMostRecentBaselineStoreModificationEvent(*store->managedObjectContext());
        changes = baseline->objectChanges().size();
    });
    EXPECT_EQ(changes, 4u);

    // Twice: 103, nothing changed.
    EXPECT_EQ(code(a->leech()), MVNErrorCodeDisallowedStateChange);
    EXPECT_EQ(store->persistentStoreIdentifier(), identifier);
    EXPECT_TRUE(a->mervion->isLeeched());

    // The leeched state survives a restart.
    a->open();
    EXPECT_TRUE(a->mervion->isLeeched());
}

TEST_F(MVNPersistentStoreMervionTest, ALeechThatCannotFinishLeavesNoEventData) {
    // A save during the import.
    a->addEntry("first");
    // Saves into the entry store from inside the import callback, so the store changes under a
    // leech that is reading it. The leech's completion reports only a cancellation, while the
    // delegate is told the cause, which may come later and is therefore waited for.
    a->delegate->onWillImport = [&] { a->addEntry("during"); };
    EXPECT_EQ(code(a->leech()), MVNErrorCodeCancelled);
    foundation::RunLoop::runUntil([&] { return !a->delegate->deleechCodes.empty(); }, 10);
    EXPECT_EQ(a->delegate->deleechCodes, (std::vector<long long>{MVNErrorCodeSaveOccurredDuringLeeching}));
    EXPECT_FALSE(a->mervion->isLeeched());
    EXPECT_FALSE(a->mervion->eventStore()->containsEventData());
    a->delegate->onWillImport = nullptr;

    // The registration cannot be written.
    a->fs->failUploadsUnder = "/MainStore/stores";
    // A refused registration is the leech's own failure, so this time the connection error comes
    // straight back through the completion, and the event database must be gone.
    EXPECT_EQ(code(a->leech()), MVNErrorCodeConnectionError);
    EXPECT_FALSE(a->mervion->isLeeched());
    EXPECT_FALSE(foundation::fileExists(a->eventDataPath() + "/events.sqlite"));

    // A restart finds nothing leeched, and a later leech goes through.
    a->fs->failUploadsUnder.reset();
    a->open();
    EXPECT_FALSE(a->mervion->isLeeched());
    ASSERT_FALSE(a->leech());
    EXPECT_TRUE(a->mervion->isLeeched());
}

TEST_F(MVNPersistentStoreMervionTest, AFailedBaselineExportDoesNotFailTheLeechAndTheNextMergeExportsIt) {
    a->addEntry("first");
    // The prefix refuses baselines only, so the registration still goes up and the leech counts as
    // done. The baseline stays in the local event store, where the next merge finds it and uploads
    // it.
    a->fs->failUploadsUnder = "/MainStore/baselines";
    ASSERT_FALSE(a->leech());
    EXPECT_TRUE(a->mervion->isLeeched());
    EXPECT_TRUE(namesIn(cloud + "/MainStore/baselines").empty());
    a->fs->failUploadsUnder.reset();
    ASSERT_FALSE(a->merge());
    EXPECT_EQ(namesIn(cloud + "/MainStore/baselines").size(), 1u);
}

TEST_F(MVNPersistentStoreMervionTest, DeleechingRemovesTheEventDataLeechedOrNot) {
    // Leftover event data is made by hand, without a leech. The deleech must report that the store
    // was not leeched and still remove the folder, so the error does not mean that nothing was
    // done.
    std::filesystem::create_directories(a->eventDataPath() + "/data");
    EXPECT_EQ(code(a->deleech()), MVNErrorCodeDisallowedStateChange);
    EXPECT_FALSE(foundation::fileExists(a->eventDataPath()));
    ASSERT_FALSE(a->leech());
    ASSERT_FALSE(a->deleech());
    EXPECT_FALSE(a->mervion->isLeeched());
    EXPECT_FALSE(foundation::fileExists(a->eventDataPath()));
}

TEST_F(MVNPersistentStoreMervionTest, ASignOutDeleechesTheStore) {
    ASSERT_FALSE(a->leech());
    // The start-up check passes and the token is watched from then on.
    a->open();
    ASSERT_TRUE(a->mervion->isLeeched());
    a->fs->changeToken(std::nullopt);
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return !a->delegate->deleechCodes.empty(); }, 10));
    EXPECT_EQ(a->delegate->deleechCodes, (std::vector<long long>{MVNErrorCodeCloudIdentityChanged}));
    EXPECT_FALSE(a->mervion->isLeeched());
}

TEST_F(MVNPersistentStoreMervionTest, AMergeChecksItsStoreBeforeTouchingTheCloud) {
    // Opening the device may have reached the cloud already. Clearing the record makes the empty
    // list below prove that the merge was turned down before its first call.
    a->fs->clearCalls();
    auto error = a->merge();
    EXPECT_EQ(code(error), MVNErrorCodeDisallowedStateChange);
    EXPECT_EQ(error->description, "Attempt to merge a store that is not leeched.");
    EXPECT_TRUE(a->fs->calls().empty());
    EXPECT_FALSE(a->mervion->isMerging());

    ASSERT_FALSE(a->leech());
    std::filesystem::rename(a->storePath(), a->storePath() + ".moved");
    EXPECT_EQ(code(a->merge()), MVNErrorCodeMissingStore);
    // Putting the store back gets the next merge past the file check and on to the identity check.
    // That merge ends with a cancellation and not with the error for an unleeched store, so a
    // missing file alone does not deleech.
    std::filesystem::rename(a->storePath() + ".moved", a->storePath());

    // The cloud identity changed while the app was not looking: 101, then the delegate hears 202.
    a->fs->token = "someone else";
    EXPECT_EQ(code(a->merge()), MVNErrorCodeCancelled);
    foundation::RunLoop::runUntil([&] { return !a->delegate->deleechCodes.empty(); }, 10);
    EXPECT_EQ(a->delegate->deleechCodes, (std::vector<long long>{MVNErrorCodeCloudIdentityChanged}));
    EXPECT_FALSE(a->mervion->isLeeched());
}

TEST_F(MVNPersistentStoreMervionTest, TheRegistrationIsCheckedOnEveryMerge) {
    a->addEntry("first");
    ASSERT_FALSE(a->leech());
    // The rest of the test depends on this setting: without the check, a missing registration
    // would go unnoticed by a merge.
    ASSERT_TRUE(a->mervion->eventStore()->verifiesStoreRegistrationInCloud());
    // Unreadable: counts as present.
    a->fs->failDownloadsUnder = "/MainStore/stores";
    // A registration that cannot be fetched proves nothing about whether it exists, so the merge
    // carries on. If it were taken as absent, a passing connection failure would throw the device
    // out of the set.
    EXPECT_FALSE(a->merge());
    EXPECT_TRUE(a->mervion->isLeeched());
    a->fs->failDownloadsUnder.reset();
    // Absent: deleeched.
    std::filesystem::remove_all(cloud + "/MainStore/stores");
    EXPECT_EQ(code(a->merge()), MVNErrorCodeCancelled);
    foundation::RunLoop::runUntil([&] { return !a->delegate->deleechCodes.empty(); }, 10);
    EXPECT_EQ(a->delegate->deleechCodes, (std::vector<long long>{MVNErrorCodeStoreUnregistered}));
    EXPECT_FALSE(a->mervion->isLeeched());
}

TEST_F(MVNPersistentStoreMervionTest, AMergeWithNothingNewSavesNothingAndMergesRunOneAfterAnother) {
    a->addEntry("first");
    ASSERT_FALSE(a->leech());
    ASSERT_FALSE(a->merge());
    // Counted after one merge has settled the history, so any later rise would come from the two
    // merges below.
    const size_t merges = a->eventsOfType(MVNStoreModificationEventTypeMerge);
    // Back to back: each completion once, in order, each after its run ended.
    std::vector<std::string> order;
    bool secondDone = false;
    {
        ScopedDataRoot scope(a->root);
        // Both merges are requested before the run loop turns, so the second has to wait for the
        // first. The suffix " merging" would show up in the list if a completion ran while the
        // facade still called itself busy.
        a->mervion->mergeWithCompletion([&](std::optional<Error> error) {
            order.push_back(std::string("first ") + (error ? error->localizedDescription() : "ok") +
                            (a->mervion->isMerging() ? " merging" : ""));
        });
        a->mervion->mergeWithCompletion([&](std::optional<Error> error) {
            order.push_back(std::string("second ") + (error ? error->localizedDescription() : "ok") +
                            (a->mervion->isMerging() ? " merging" : ""));
            secondDone = true;
        });
        ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return secondDone; }, 120));
        foundation::RunLoop::runUntilIdle();
    }
    EXPECT_EQ(order, (std::vector<std::string>{"first ok", "second ok"}));
    EXPECT_EQ(a->eventsOfType(MVNStoreModificationEventTypeMerge), merges);
    // These merges went straight to the facade and not through Device::merge, which would have
    // emptied this list, so a save made by either would still be here.
    EXPECT_TRUE(a->delegate->saves.empty());
}

TEST_F(MVNPersistentStoreMervionTest, TwoDevicesOverOneFolderConverge) {
    auto b = device("b");
    a->addEntry("from a");
    b->addEntry("from b");
    ASSERT_FALSE(a->leech());
    ASSERT_FALSE(b->leech());
    // Device a merges on both sides of b's merge: first with what b's leech left in the cloud,
    // then again to take in whatever b's merge put there.
    ASSERT_FALSE(a->merge());
    ASSERT_FALSE(b->merge());
    ASSERT_FALSE(a->merge());
    EXPECT_EQ(a->comments(), (std::set<std::string>{"from a", "from b"}));
    EXPECT_EQ(b->comments(), a->comments());

    // A save on one reaches the other through its event file.
    b->addEntry("later on b", 7);
    ASSERT_FALSE(b->merge());
    ASSERT_FALSE(a->merge());
    EXPECT_EQ(a->comments(), (std::set<std::string>{"from a", "from b", "later on b"}));
    EXPECT_EQ(b->comments(), a->comments());
}

TEST_F(MVNPersistentStoreMervionTest, CancellingWhileRemoteEventsImportSkipsTheRestOfTheMerge) {
    auto b = device("b");
    b->addEntry("from b");
    ASSERT_FALSE(b->leech());
    ASSERT_FALSE(a->leech());
    // Takes in b's first entry now, so the save made next is the new work that the cancelled merge
    // has to fetch.
    ASSERT_FALSE(a->merge());
    b->addEntry("second on b", 2);
    ASSERT_FALSE(b->merge());

    // Step 11 downloads b's save event; the cancel comes while it runs.
    std::vector<std::string> order;
    bool cancelled = false;
    a->fs->onDownload = [&](const std::string& path) {
        if (path.rfind("/MainStore/events/", 0) != 0 || cancelled) return;
        // Set before the cancel is requested, so later event downloads in the same merge do not
        // cancel again. The path test ignores downloads that are not events.
        cancelled = true;
        a->mervion->cancelMergeWithCompletion([&] { order.push_back("cancel done"); });
    };
    a->fs->clearCalls();
    // Goes through run with its own completion, since Device::merge would hide the moment at which
    // the merge ended relative to the cancel.
    auto error = a->run([&](MVNMervionCompletion done) {
        a->mervion->mergeWithCompletion([&, done](std::optional<Error> e) {
            order.push_back(std::string("merge ") + std::to_string(code(e)) + (a->mervion->isMerging() ? " merging" : ""));
            done(e);
        });
    });
    // The cancel's completion may come after the merge's, which already ended the wait in run, so
    // both entries are awaited before the order is compared.
    foundation::RunLoop::runUntil([&] { return order.size() == 2; }, 10);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(order, (std::vector<std::string>{"merge 101", "cancel done"}));
    // Nothing of steps 12 to 21: no data file asked for, nothing uploaded.
    for (const auto& call : a->fs->calls()) EXPECT_EQ(call.rfind("upload", 0), std::string::npos) << call;
    EXPECT_EQ(a->comments(), (std::set<std::string>{"from b"}));
    a->fs->onDownload = nullptr;
    // The event passed over by the cancelled merge must still be picked up by a plain one, so
    // cancelling delays b's second entry and does not lose it.
    ASSERT_FALSE(a->merge());
    EXPECT_EQ(a->comments(), (std::set<std::string>{"from b", "second on b"}));
}

TEST_F(MVNPersistentStoreMervionTest, EventDataOfALeechCutShortIsRemovedQuietlyAtStartUp) {
    for (const char* how : {"marker", "no baseline identifier"}) {
        SCOPED_TRACE(how);
        // The second round leeches the same device again. That works only because the first
        // round's restart removed the event data; a store still leeched would refuse with 103.
        ASSERT_FALSE(a->leech());
        if (std::string(how) == "marker") a->mervion->eventStore()->registerIncompleteEventIdentifier(kMVNLeechInProgressIdentifier, true);
        else a->mervion->eventStore()->setIdentifierOfBaselineUsedToConstructStore(std::nullopt);
        // The marks are written through the facade's event store, so they must be made before it
        // is dismantled. The restart then meets the state an interrupted leech would have left.
        a->mervion->dismantle();
        a->open();
        EXPECT_FALSE(a->mervion->isLeeched());
        EXPECT_FALSE(foundation::fileExists(a->eventDataPath() + "/events.sqlite"));
        EXPECT_TRUE(a->delegate->deleechCodes.empty());
    }
}

TEST_F(MVNPersistentStoreMervionTest, StartUpSettlesTheRegistryOfUnfinishedEvents) {
    ASSERT_FALSE(a->leech());
    a->addEntry("saved");
    auto store = a->mervion->eventStore();
    auto events = store->managedObjectContext();
    std::string savedEvent;
    // The fetch and the insert run on the event context's queue. An assertion that fails in this
    // block leaves the block only, and the test goes on after it.
    events->performAndWait([&] {
        auto saves = MVNStoreModificationEvent::fetchStoreModificationEventsWithTypes({MVNStoreModificationEventTypeSave}, std::nullopt, *events);
        ASSERT_TRUE(saves && saves->size() == 1);
        savedEvent = saves->front()->uniqueIdentifier();
        auto unfinished = events->insert<MVNStoreModificationEvent>("MVNStoreModificationEvent");
        unfinished->setUniqueIdentifier("unfinished-merge");
        Error error;
        ASSERT_TRUE(events->save(&error)) << error.localizedDescription();
    });
    // A save stored whole whose registration outlived it, a merge cut short, an identifier with no event.
    store->registerIncompleteEventIdentifier(savedEvent, true);
    store->registerIncompleteEventIdentifier("unfinished-merge", false);
    store->registerIncompleteEventIdentifier("never-written", false);
    a->mervion->dismantle();
    a->open();
    a->flush();
    EXPECT_TRUE(a->mervion->isLeeched());
    EXPECT_TRUE(a->delegate->deleechCodes.empty());
    EXPECT_TRUE(a->mervion->eventStore()->incompleteEventIdentifiers().empty());
    EXPECT_EQ(a->eventsOfType(MVNStoreModificationEventTypeSave), 1u);
    EXPECT_EQ(a->eventsOfType(MVNStoreModificationEventTypeIncomplete), 0u);

    // A mandatory identifier with no event, the history whole all the same: nothing to record.
    a->mervion->eventStore()->registerIncompleteEventIdentifier("lost-save", true);
    a->mervion->dismantle();
    a->open();
    EXPECT_TRUE(a->mervion->isLeeched());
    EXPECT_TRUE(a->delegate->deleechCodes.empty());
    EXPECT_EQ(a->eventsOfType(MVNStoreModificationEventTypeSave), 1u);
}

// The app quits by dismantling its facade and ending the process, while a merge may still be finishing on the
// engine's queues. What that merge writes after the dismantle must not leave the store unleeched at the next
// start: the store would drop out of the set, and the sync manager would take it as signed out.
TEST_F(MVNPersistentStoreMervionTest, AQuitWhileAMergeFinishesLeavesTheStoreLeeched) {
    auto b = device("b");
    ASSERT_FALSE(a->leech());
    ASSERT_FALSE(b->leech());
    b->addEntry("from b");
    ASSERT_FALSE(b->merge());
    const auto identifier = a->mervion->eventStore()->persistentStoreIdentifier();
    ASSERT_TRUE(identifier);
    // A second owner keeps the facade alive for the handler and for the merge still running, even
    // after the device replaces its own pointer.
    auto facade = a->mervion;
    std::atomic<bool> quit{false};
    MVNSetCheckpointHandler([&](std::string_view name) {
        // The exchange returns the old value, so only the first arrival at this checkpoint quits.
        // The flag is atomic because the handler may be called on an engine queue.
        if (name != kMVNCheckpointMergeAfterEventSave || quit.exchange(true)) return;
        facade->dismantle();
        facade->cancelMergeWithCompletion(nullptr);
    });
    // The result is ignored because a merge interrupted here may end either way. What counts is
    // the state the next start finds.
    a->merge();
    // The handler is global and refers to locals of this test, so it must be taken out before they
    // go out of scope.
    MVNSetCheckpointHandler(nullptr);
    ASSERT_TRUE(quit);

    a->open();
    EXPECT_TRUE(a->mervion->isLeeched());
    EXPECT_EQ(a->mervion->eventStore()->persistentStoreIdentifier(), identifier);
    EXPECT_TRUE(a->delegate->deleechCodes.empty());
    EXPECT_FALSE(a->merge());
    EXPECT_TRUE(a->comments().count("from b"));
}

// A quit that dismantles the facade while a merge runs, at each road the merge takes: the merge's remaining work
// meets a store that is gone and ends with its completion, without calling into a context that is gone; the
// next start merges the rest, and the save acknowledged before the quit reaches the other device.
TEST_F(MVNPersistentStoreMervionTest, AQuitAtAnyStepOfAMergeEndsItAndTheNextStartCatchesUp) {
    for (auto checkpoint : {kMVNCheckpointDownloadCopying, kMVNCheckpointMergeRebased, kMVNCheckpointMergeApplied,
                            kMVNCheckpointMergeAfterPreCommitSave, kMVNCheckpointMergeAfterCommit,
                            kMVNCheckpointMergeIntegrated, kMVNCheckpointStaged, kMVNCheckpointUploaded}) {
        const std::string name(checkpoint);
        SCOPED_TRACE(name);
        const std::string folder = temp.path() + "/" + name;
        std::filesystem::create_directories(folder + "/cloud");
        // Each checkpoint gets its own pair of devices and its own cloud, so whatever one
        // interrupted merge leaves behind cannot help or hinder the next round.
        Device x(folder + "/x", folder + "/cloud"), y(folder + "/y", folder + "/cloud");
        ASSERT_FALSE(x.leech());
        ASSERT_FALSE(y.leech());
        y.addEntry("from y", 1);
        y.addEntry("more from y", 2);
        ASSERT_FALSE(y.merge());
        // Saved after the leech and before the interrupted merge, so it exists as a local event
        // that x has not yet sent. It is the save that must not be lost by the quit.
        x.addEntry("from x", 3);

        auto facade = x.mervion;
        std::atomic<bool> quit{false};
        MVNSetCheckpointHandler([&](std::string_view reached) {
            if (reached == checkpoint && !quit.exchange(true)) facade->dismantle();
        });
        // The completion must still arrive though the facade was dismantled midway; otherwise run
        // would time out and fail the expectation there.
        x.merge();
        MVNSetCheckpointHandler(nullptr);
        // A checkpoint that is not reached would leave an ordinary merge and let the round pass
        // without testing a quit.
        ASSERT_TRUE(quit) << "the merge never came by";

        x.open();
        EXPECT_TRUE(x.mervion->isLeeched());
        EXPECT_TRUE(x.delegate->deleechCodes.empty());
        EXPECT_FALSE(x.merge());
        // One merge on each side is enough: x fetches y's two entries and uploads its own, then y
        // fetches that one. The multisets would reveal an entry applied twice, once before the
        // quit and once after it.
        EXPECT_FALSE(y.merge());
        EXPECT_EQ(x.allComments(), (std::multiset<std::string>{"from x", "from y", "more from y"}));
        EXPECT_EQ(y.allComments(), x.allComments());
    }
}

TEST_F(MVNPersistentStoreMervionTest, ASaveThatNeverBecameAnEventIsCaughtUpAndReachesTheOtherDevices) {
    a->addEntry("kept", 1);
    a->addEntry("edited", 2);
    a->addEntry("deleted", 3);
    ASSERT_FALSE(a->leech());
    {
        // A save the engine never saw, as one cut short between the store's commit and its event.
        ScopedDataRoot scope(a->root);
        // A second coordinator and context write to the same file, and their separate notification
        // centre keeps the save from the engine. The device's own context does not hear of it
        // either, so its loaded objects go stale.
        auto coordinator = data::PersistentStoreCoordinator::make(a->model);
        Error error;
        ASSERT_TRUE(coordinator->addPersistentStore(data::kSQLiteStoreType, a->storePath(), {}, &error));
        auto unseen = data::Context::make();
        unseen->setPersistentStoreCoordinator(coordinator);
        unseen->setNotificationCenter(std::make_shared<foundation::NotificationCenter>());
        for (const auto& object : unseen->executeFetchRequest(data::FetchRequest(kMoodDescriptionEntityName), &error)) {
            const auto comment = object->valueForKey("comment").stringValue();
            if (comment == "edited") object->setValueForKey("comment", foundation::Value("edited off the record"));
            if (comment == "deleted") {
                // The record is reached through the description, so it is looked up and deleted
                // before the description is.
                unseen->deleteObject(object->objectForKey("moodRecord"));
                unseen->deleteObject(object);
            }
        }
        auto record = unseen->insert<MoodRecord>(kMoodRecordEntityName);
        auto description = unseen->insert<MoodDescription>(kMoodDescriptionEntityName);
        record->setMoodDescription(description);
        record->setDate(foundation::Date::fromReferenceInterval(800001000.0));
        description->setComment("unrecorded");
        ASSERT_TRUE(unseen->save(&error)) << error.localizedDescription();
    }
    // Plays the registration left by a save whose event was not written. It gives start-up an
    // unfinished identifier to settle, with real differences between the entry store and the
    // recorded history this time.
    a->mervion->eventStore()->registerIncompleteEventIdentifier("lost-save", true);
    a->mervion->dismantle();
    a->open();
    a->flush();
    EXPECT_TRUE(a->mervion->isLeeched());
    EXPECT_TRUE(a->delegate->deleechCodes.empty());
    EXPECT_TRUE(a->mervion->eventStore()->incompleteEventIdentifiers().empty());
    // One event: the two new objects inserted, the edited description's comment alone, the two gone deleted.
    std::multiset<std::string> changes;
    auto events = a->mervion->eventStore()->managedObjectContext();
    events->performAndWait([&] {
        auto saves = MVNStoreModificationEvent::fetchStoreModificationEventsWithTypes({MVNStoreModificationEventTypeSave}, std::nullopt, *events);
        ASSERT_TRUE(saves && saves->size() == 1);
        for (const auto& change : saves->front()->objectChanges()) {
            // A line is the change type, the entity and, for updates alone, the names of the
            // changed properties. The edited description gives "200 MoodDescription comment", so a
            // catch-up that rewrote the whole object would add names and fail. The untouched
            // "kept" entry must give no line at all.
            std::string line = std::to_string(change->type()) + " " + change->nameOfEntity().value_or("");
            if (change->type() == MVNObjectChangeTypeUpdate) {
                const auto values = change->propertyChangeValues();
                if (values)
                    for (const auto& value : *values) line += " " + value->propertyName;
            }
            changes.insert(line);
        }
    });
    EXPECT_EQ(changes, (std::multiset<std::string>{"100 MoodRecord", "100 MoodDescription", "200 MoodDescription comment",
                                                   "300 MoodRecord", "300 MoodDescription"}));

    auto b = device("b");
    ASSERT_FALSE(b->leech());
    ASSERT_FALSE(a->merge());
    ASSERT_FALSE(b->merge());
    // Drops the objects loaded before the unseen save, so the comparison reads what the store
    // holds and not old values in memory.
    a->context->reset();
    EXPECT_EQ(a->comments(), (std::set<std::string>{"kept", "edited off the record", "unrecorded"}));
    EXPECT_EQ(b->comments(), a->comments());
}

TEST_F(MVNPersistentStoreMervionTest, OnlyDamagedEventDataIsSetAside) {
    ASSERT_FALSE(a->leech());
    a->mervion->dismantle();
    // Dismantled and released first, so that this device no longer works on the event database
    // while the test swaps the file underneath it.
    a->mervion.reset();
    const std::string events = a->eventDataPath() + "/events.sqlite";
    // Not damage: the file cannot be opened as a file at all. No facade, and nothing removed.
    std::filesystem::rename(events, events + ".kept");
    // A directory with the database's name makes opening fail without any damaged content. The
    // real database waits under another name, so the test can tell whether the failed attempt
    // touched it.
    std::filesystem::create_directories(events);
    {
        ScopedDataRoot scope(a->root);
        EXPECT_FALSE(MVNPersistentStoreMervion::make("MainStore", a->storePath(), std::nullopt, *MoodModel::path(), a->fs,
                                                     a->root + "/eventdata", MVNMervionEnvironment{a->center}, a->delegate));
    }
    EXPECT_TRUE(foundation::fileExists(events + ".kept"));
    // Removing a directory this way works only if it is empty, so it would throw if the failed
    // attempt had put anything inside.
    std::filesystem::remove(events);
    // Damage: set aside whole beside a fresh event store, not leeched.
    std::ofstream(events) << "not a database, though it sits where one should";
    std::filesystem::remove(events + ".kept");
    a->open();
    EXPECT_FALSE(a->mervion->isLeeched());
    std::vector<std::string> aside;
    // Only the fixed start of the name is compared, because the rest varies. Exactly one such
    // folder is expected, still holding the damaged file, beside the new event data.
    for (const auto& name : namesIn(temp.path() + "/a/eventdata"))
        if (name.rfind("MainStore.corrupt-", 0) == 0) aside.push_back(name);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(foundation::fileExists(temp.path() + "/a/eventdata/" + aside[0] + "/events.sqlite"));
    ASSERT_FALSE(a->leech());
    EXPECT_TRUE(a->mervion->isLeeched());
}

TEST_F(MVNPersistentStoreMervionTest, AMergeTouchesTheCloudInItsStepsOrder) {
    a->addEntry("first");
    ASSERT_FALSE(a->leech());
    // Gives the merge a local event to upload, since the first entry is already covered by the
    // baseline made while leeching.
    a->addEntry("second", 2);
    a->fs->clearCalls();
    ASSERT_FALSE(a->merge());
    const auto calls = a->fs->calls();
    ASSERT_FALSE(calls.empty());
    // Gives -1 when nothing matches, so a position is meaningful only once it is known to be at
    // least 0. For the calls "exists x", "list y", "upload z", the prefix "upload " gives 2.
    auto firstIndex = [&](const std::string& prefix) {
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
        return -1L;
    };
    auto lastIndex = [&](const std::string& prefix) {
        long last = -1;
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].rfind(prefix, 0) == 0) last = static_cast<long>(i);
        return last;
    };
    const std::string registration = "exists /MainStore/stores/" + *a->mervion->eventStore()->persistentStoreIdentifier();
    // The registration check (4), the directories (6), the snapshot (7), then the uploads (18 to 20).
    EXPECT_EQ(calls.front(), registration);
    ASSERT_GE(firstIndex("list /MainStore/baselines"), 0);
    EXPECT_LT(lastIndex("exists /MainStore/events"), firstIndex("list /MainStore/baselines"));
    // The last listing of any directory comes before the first upload, so the merge finishes
    // looking at the cloud before it starts to change files there.
    EXPECT_LT(lastIndex("list "), firstIndex("upload "));
    EXPECT_GE(firstIndex("upload /MainStore/events/"), 0);
}

// A restored diary holds its entries under fresh identifiers. Leaving the set for it retires the baseline that
// held the replaced entries alone, so the next merge does not bring them back beside their new copies; a
// baseline another store took part in stays in the cloud.
TEST_F(MVNPersistentStoreMervionTest, AStoreReplacedWithFreshIdentifiersRejoinsWithoutItsOldEntries) {
    a->addEntry("one", 4);
    a->addEntry("two", 6);
    ASSERT_FALSE(a->leech());
    ASSERT_EQ(namesIn(cloud + "/MainStore/baselines").size(), 1u);

    ASSERT_FALSE(a->run([&](auto d) { a->mervion->deleechPersistentStoreRetiringOwnBaselinesWithCompletion(d); }));
    EXPECT_FALSE(a->mervion->isLeeched());
    EXPECT_FALSE(foundation::fileExists(a->eventDataPath()));
    EXPECT_TRUE(namesIn(cloud + "/MainStore/baselines").empty());

    // The replacement happens while the store is out of the set, so no event links the old objects
    // to the new. The next leech builds its baseline from the copies alone.
    a->replaceEntriesWithCopies();
    a->open();
    ASSERT_FALSE(a->leech());
    ASSERT_FALSE(a->merge());
    // The second merge shows that the result is stable: old entries must not turn up once the
    // first merge has put its own files in the cloud.
    ASSERT_FALSE(a->merge());
    EXPECT_EQ(a->allComments(), (std::multiset<std::string>{"one", "two"}));
    EXPECT_EQ(a->recordCount(), 2u);

    // A retiring deleech of a store never leeched is refused as any deleech is, and removes nothing.
    auto b = device("b");
    EXPECT_EQ(code(b->run([&](auto d) { b->mervion->deleechPersistentStoreRetiringOwnBaselinesWithCompletion(d); })),
              MVNErrorCodeDisallowedStateChange);
    // The one baseline left is the one a made when it rejoined. The refused call on b must not
    // touch it, though both devices share the folder.
    EXPECT_EQ(namesIn(cloud + "/MainStore/baselines").size(), 1u);
}

TEST_F(MVNPersistentStoreMervionTest, RetiringKeepsABaselineAnotherStoreTookPartIn) {
    auto b = device("b");
    a->addEntry("from a");
    b->addEntry("from b");
    ASSERT_FALSE(a->leech());
    ASSERT_FALSE(b->leech());
    ASSERT_FALSE(a->merge());
    // a's baseline now holds b's entries too, and is the only one left in the cloud.
    const auto merged = namesIn(cloud + "/MainStore/baselines");
    ASSERT_EQ(merged.size(), 1u);
    ASSERT_FALSE(a->run([&](auto d) { a->mervion->deleechPersistentStoreRetiringOwnBaselinesWithCompletion(d); }));
    EXPECT_FALSE(a->mervion->isLeeched());
    EXPECT_EQ(namesIn(cloud + "/MainStore/baselines"), merged);
    // With a gone, b must still find the shared baseline and keep both entries. Had a retired it
    // on leaving, b would have lost a file that its own history rests on.
    ASSERT_FALSE(b->merge());
    EXPECT_EQ(b->allComments(), (std::multiset<std::string>{"from a", "from b"}));
}

// One object per global identifier: two devices that leech copies of one diary each hold it once after merging.
TEST_F(MVNPersistentStoreMervionTest, TwoDevicesLeechingCopiesOfOneDiaryHoldEachEntryOnce) {
    a->addEntry("shared one", 3);
    a->addEntry("shared two", 8);
    // The copy has to be in place before the device is built, because its constructor opens
    // whatever store lies at that path. The count of 2 then confirms that the copied file carries
    // both entries.
    std::filesystem::create_directories(temp.path() + "/b/Library");
    std::filesystem::copy_file(a->storePath(), temp.path() + "/b/Library/Model.sqlite");
    auto b = device("b");
    ASSERT_EQ(b->recordCount(), 2u);
    b->addEntry("only b", 5);
    ASSERT_FALSE(a->leech());
    ASSERT_FALSE(b->leech());
    // The second round lets a take in what b uploaded at the end of the first. Three entries are
    // expected, two shared and one of b's own; if the copies were not recognised as the same
    // objects, there would be 2 + 2 + 1 = 5.
    for (int round = 0; round < 2; ++round) {
        ASSERT_FALSE(a->merge());
        ASSERT_FALSE(b->merge());
    }
    const std::multiset<std::string> expected{"shared one", "shared two", "only b"};
    EXPECT_EQ(a->allComments(), expected);
    EXPECT_EQ(b->allComments(), expected);
    EXPECT_EQ(a->recordCount(), 3u);
    EXPECT_EQ(b->recordCount(), 3u);
}
