/*
 * Runs the delegate's store stack on real files in the test's own data root: where the store is
 * found, what a save announces, and what a refused store or the image clean-up leaves behind. The
 * first managedObjectContext() call builds the stack and opens the store, so tests that plant a
 * store file do it before that call. applicationDropLinks() lets the stack go, and the next call
 * builds a new one from the file. The hooks set in SetUp keep the shared sync manager on the
 * current context, and its request count shows which saves were noticed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodTag.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Image.h"
#include "app/main/MoodAppWiring.h"
#include "tests/support/AppDelegateFixture.h"

namespace {

using foundation::joinPath;

class MoodAppDelegateStoreTest : public AppDelegateFixture {
protected:
    // The store stack with the program's wiring, as a launch installs it (the sync manager follows the context).
    void SetUp() override {
        // The base SetUp comes first because the hooks are made for the delegate and set on it.
        AppDelegateFixture::SetUp();
        delegate->setHooks(moodAppWiringHooks(delegate));
    }

    void TearDown() override {
        // The sink installed by captureErrorLogs holds `this`, so it must be gone before the test
        // object is.
        foundation::setLogSink({});
        AppDelegateFixture::TearDown();
    }

    // Where a store may lie before the move; the delegate opens the one in the Library.
    static std::string documentsStorePath() {
        return joinPath(foundation::documentsDirectoryPath(), "Model.sqlite");
    }
    static std::string libraryStorePath() { return joinPath(foundation::libraryDirectoryPath(), "Model.sqlite"); }

    // A store file of the diary's model holding one record per level, made without the delegate.
    static void makeStore(const std::string& path, const std::vector<int64_t>& levels) {
        // Coordinator and context are locals of this helper, so the delegate later opens the file
        // with a stack of its own.
        foundation::Error error;
        auto coordinator = data::PersistentStoreCoordinator::make(MoodModel::load(&error));
        ASSERT_TRUE(coordinator->addPersistentStore(data::kSQLiteStoreType, path, {}, &error))
            << error.localizedDescription();
        auto context = data::Context::make(data::Context::ConcurrencyType::MainQueue);
        context->setPersistentStoreCoordinator(coordinator);
        for (auto level : levels) context->insert<MoodRecord>(kMoodRecordEntityName)->setMoodLevel(level);
        ASSERT_TRUE(context->save(&error)) << error.localizedDescription();
    }

    // Goes through the delegate's context, so the first call in a test also builds the stack, with
    // any move of the store. Sorted ascending, so the expected lists do not depend on the order of
    // insertion.
    std::vector<int64_t> storedLevels() {
        foundation::Error error;
        data::FetchRequest request(kMoodRecordEntityName);
        request.sortDescriptors = {{"moodLevel", true}};
        std::vector<int64_t> levels;
        for (const auto& record :
             moodObjectsOfClass<MoodRecord>(delegate->managedObjectContext()->executeFetchRequest(request, &error)))
            levels.push_back(record->moodLevel());
        return levels;
    }

    // Nothing is saved here. The description is attached because several tests go on through
    // record->moodDescription().
    std::shared_ptr<MoodRecord> insertRecord(int64_t level) {
        auto context = delegate->managedObjectContext();
        auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
        record->setMoodLevel(level);
        record->setMoodDescription(context->insert<MoodDescription>(kMoodDescriptionEntityName));
        return record;
    }

    // Counts requests as they are made, so tests read it straight after a save without waiting for
    // a sync to run.
    size_t syncRequests() const { return MoodSyncManager::sharedSyncManager()->synchronizeRequestCount(); }

    // Keeps messages of level Error only. Call it after the preparing saves when the number of
    // entries matters.
    void captureErrorLogs() {
        foundation::setLogSink([this](foundation::LogLevel level, std::string_view, std::string_view message) {
            if (level == foundation::LogLevel::Error) errorLogs.emplace_back(message);
        });
    }

    std::vector<std::string> errorLogs;
};

TEST_F(MoodAppDelegateStoreTest, DirectoriesAndFilesLieInTheDataRoot) {
    EXPECT_EQ(delegate->applicationDocumentsDirectory(), joinPath(root.path(), "Documents"));
    EXPECT_EQ(delegate->applicationLibraryDirectory(), joinPath(root.path(), "Library"));
    EXPECT_EQ(delegate->storeURL(), joinPath(root.path(), "Library/Model.sqlite"));
    EXPECT_EQ(delegate->applicationNewCaptionURL(), joinPath(root.path(), "Library/mood.plist"));
}

TEST_F(MoodAppDelegateStoreTest, StoreOnlyInDocumentsIsMovedOnceAndOpenedInTheLibrary) {
    makeStore(documentsStorePath(), {4, 7});
    // Counts posts from here on, so it has to exist before the read below builds the stack.
    Posts stops(kMoodStopMigrationNotification);

    EXPECT_EQ(storedLevels(), (std::vector<int64_t>{4, 7}));
    EXPECT_TRUE(delegate->isStoreAvailable());
    EXPECT_FALSE(foundation::fileExists(documentsStorePath()));
    EXPECT_TRUE(foundation::fileExists(libraryStorePath()));
    // One stop post for each build, whether or not a store was moved: the second build, with
    // nothing to move, brings the count to 2.
    EXPECT_EQ(stops.received.size(), 1u);

    // The next build finds nothing to move and opens the same store.
    delegate->applicationDropLinks();
    EXPECT_EQ(storedLevels(), (std::vector<int64_t>{4, 7}));
    EXPECT_EQ(stops.received.size(), 2u);
}

TEST_F(MoodAppDelegateStoreTest, StoreInBothPlacesUsesTheLibraryAndLeavesTheDocumentsCopy) {
    makeStore(documentsStorePath(), {1});
    makeStore(libraryStorePath(), {5, 9});
    // Compared byte for byte at the end, which would also show a copy that was opened and written
    // to, not only one that was moved.
    auto documentsBytes = foundation::contentsOfFile(documentsStorePath());
    ASSERT_TRUE(documentsBytes);

    // The two stores hold different levels, so the result tells which one was opened: {1} would
    // mean the Documents copy.
    EXPECT_EQ(storedLevels(), (std::vector<int64_t>{5, 9}));
    EXPECT_EQ(foundation::contentsOfFile(documentsStorePath()), documentsBytes);
}

TEST_F(MoodAppDelegateStoreTest, SaveWithoutChangesStillAnnouncesAndDropsTheCachedReport) {
    auto defaults = foundation::UserDefaults::standard();
    defaults->setBool(kCreatedPDFKey, true);
    // Builds the stack before the listener below exists, so the one post counted comes from the
    // save.
    delegate->managedObjectContext();
    Posts changes(kMoodModelHasChangedNotification);

    delegate->saveContext();

    EXPECT_EQ(changes.received.size(), 1u);
    EXPECT_FALSE(defaults->hasObjectForKey(kCreatedPDFKey));
    // Drops the defaults held in memory, so the next read shows whether the removal reached the
    // file.
    foundation::UserDefaults::resetStandard();
    EXPECT_FALSE(foundation::UserDefaults::standard()->hasObjectForKey(kCreatedPDFKey)) << "removal not written";
    EXPECT_EQ(syncRequests(), 0u) << "nothing was saved, so nothing asks for a sync";
}

TEST_F(MoodAppDelegateStoreTest, SavesReachTheStoreAndEachAsksForOneSync) {
    insertRecord(6);
    delegate->saveContext();
    // The record and its description go out in one save and make one request, not one per object.
    EXPECT_EQ(syncRequests(), 1u);
    EXPECT_FALSE(delegate->managedObjectContext()->hasChanges());

    auto sync = MoodSyncManager::sharedSyncManager();
    EXPECT_EQ(sync->managedObjectContext(), delegate->managedObjectContext());
    EXPECT_EQ(sync->storePath(), delegate->storeURL());

    // A fresh stack reads what was saved.
    delegate->applicationDropLinks();
    EXPECT_EQ(storedLevels(), (std::vector<int64_t>{6}));
}

TEST_F(MoodAppDelegateStoreTest, AfterDropLinksOnlyTheNewContextIsObserved) {
    // This reference keeps the old context alive after the links are dropped, so it can be saved
    // again below.
    auto oldContext = delegate->managedObjectContext();
    EXPECT_EQ(delegate->managedObjectContext(), oldContext) << "built once";

    delegate->applicationDropLinks();
    auto newContext = delegate->managedObjectContext();
    ASSERT_NE(newContext, oldContext);
    // Building the new context is enough to move the sync manager over; setHooks is not called
    // again.
    EXPECT_EQ(MoodSyncManager::sharedSyncManager()->managedObjectContext(), newContext);

    insertRecord(3);
    delegate->saveContext();
    EXPECT_EQ(syncRequests(), 1u);

    // The old context still works on its own coordinator, but nobody listens to it any more.
    oldContext->insert<MoodRecord>(kMoodRecordEntityName)->setMoodLevel(8);
    foundation::Error error;
    ASSERT_TRUE(oldContext->save(&error)) << error.localizedDescription();
    // Still 1, from the new context's save; a context still observed would have made it 2.
    EXPECT_EQ(syncRequests(), 1u);
}

TEST_F(MoodAppDelegateStoreTest, WithoutHooksSavesAskNothingAndLaterHooksFollowTheContextOfTheTime) {
    // SetUp has already set the wiring, so it is taken away and the stack dropped: the next
    // context is built with no hook to pass it on.
    delegate->setHooks({});
    delegate->applicationDropLinks();
    auto context = delegate->managedObjectContext();
    insertRecord(4);
    delegate->saveContext();
    EXPECT_EQ(syncRequests(), 0u) << "no wiring, no sync";
    EXPECT_EQ(storedLevels(), (std::vector<int64_t>{4})) << "the store itself works on";

    delegate->setHooks(moodAppWiringHooks(delegate));
    // Setting hooks while a context exists hands that context over at once, without a rebuild.
    EXPECT_EQ(MoodSyncManager::sharedSyncManager()->managedObjectContext(), context);
    insertRecord(7);
    delegate->saveContext();
    // Only the save of level 7 counts; the one made without hooks is not caught up on.
    EXPECT_EQ(syncRequests(), 1u);
}

TEST_F(MoodAppDelegateStoreTest, TagLookupAndPlaceRemovalGoThroughTheMainContext) {
    auto record = insertRecord(5);
    auto tag = delegate->managedObjectContext()->insert<MoodTag>(kMoodTagEntityName);
    tag->setTagName("work");
    record->moodDescription()->setLatitude(52.5);
    record->moodDescription()->setLongitude(13.4);
    delegate->saveContext();
    // Letter case is ignored, and the object returned is the very one inserted, since both calls
    // use the same context.
    EXPECT_EQ(delegate->tagNamed("WORK"), tag);
    // The name is compared as text: read as a pattern, "wor*" would have matched "work".
    EXPECT_EQ(delegate->tagNamed("wor*"), nullptr);

    Posts changes(kMoodModelHasChangedNotification);
    delegate->removeCoordinates();
    EXPECT_EQ(changes.received.size(), 1u);
    EXPECT_FALSE(delegate->managedObjectContext()->hasChanges()) << "removeCoordinates saves";
    // A removed place reads -1 in both fields. Zero would not do as a mark, being a real latitude
    // and longitude.
    EXPECT_EQ(record->moodDescription()->latitude(), -1);
    EXPECT_EQ(record->moodDescription()->longitude(), -1);
}

TEST_F(MoodAppDelegateStoreTest, FailedSaveIsLoggedAndKeepsTheChanges) {
    auto record = insertRecord(2);
    // Puts the row into the file with level 2, the state both coordinators start from.
    delegate->saveContext();
    captureErrorLogs();

    // Another coordinator changes the same row first, so the main context's write is stale.
    foundation::Error error;
    auto other = data::PersistentStoreCoordinator::make(delegate->managedObjectModel());
    ASSERT_TRUE(other->addPersistentStore(data::kSQLiteStoreType, delegate->storeURL(), {}, &error));
    auto otherContext = data::Context::make(data::Context::ConcurrencyType::MainQueue);
    otherContext->setPersistentStoreCoordinator(other);
    auto otherRecords = moodObjectsOfClass<MoodRecord>(
        otherContext->executeFetchRequest(data::FetchRequest(kMoodRecordEntityName), &error));
    ASSERT_EQ(otherRecords.size(), 1u);
    otherRecords.front()->setMoodLevel(9);
    // The file now says 9 while the main context still builds on 2, so its change to 4 below meets
    // a row that has moved on.
    ASSERT_TRUE(otherContext->save(&error)) << error.localizedDescription();

    record->setMoodLevel(4);
    Posts changes(kMoodModelHasChangedNotification);
    delegate->saveContext();

    // The announcement comes even though the save failed, so listeners cannot take it as proof
    // that the data is on disk.
    EXPECT_EQ(changes.received.size(), 1u);
    // The edit to 4 stays pending in the context and is not dropped with the failed save.
    EXPECT_TRUE(delegate->managedObjectContext()->hasChanges());
    ASSERT_EQ(errorLogs.size(), 1u);
    EXPECT_NE(errorLogs.front().find("save failed"), std::string::npos) << errorLogs.front();
}

TEST_F(MoodAppDelegateStoreTest, DamagedStoreIsReportedNeverSavedAndLeftAsItWas) {
    // Lacks the header every SQLite database file begins with, so it cannot be opened as one.
    const std::string damaged(4096, 'x');
    ASSERT_TRUE(foundation::writeFileAtomically(libraryStorePath(), damaged));
    auto orphan = MoodDescription::newNameForImage(graphics::Image::filled(4, 4, graphics::Color::white()));
    ASSERT_TRUE(orphan);
    foundation::UserDefaults::standard()->setBool(kCreatedPDFKey, true);
    captureErrorLogs();
    // All three listeners must stand before the context is first asked for, since the failure is
    // posted during that call.
    Posts failures(kMoodFailMigrationNotification);
    Posts stops(kMoodStopMigrationNotification);
    Posts changes(kMoodModelHasChangedNotification);

    auto context = delegate->managedObjectContext();
    EXPECT_FALSE(delegate->isStoreAvailable());
    ASSERT_EQ(failures.received.size(), 1u);
    const auto* reported = failures.received.front().userInfoValue<foundation::Error>("error");
    ASSERT_TRUE(reported);
    EXPECT_FALSE(reported->domain.empty());
    // The stop is posted after a failure too, so it means that the opening has ended, not that it
    // went well.
    EXPECT_EQ(stops.received.size(), 1u);
    EXPECT_FALSE(errorLogs.empty());

    // The context still takes objects in memory without a store; they just cannot be written.
    insertRecord(7);
    delegate->saveContext();
    // As with a save that has no changes, the announcement and the dropping of the cached report
    // do not depend on anything being written.
    EXPECT_EQ(changes.received.size(), 1u);
    EXPECT_FALSE(foundation::UserDefaults::standard()->hasObjectForKey(kCreatedPDFKey));
    EXPECT_TRUE(context->hasChanges()) << "nothing may be saved without a store";
    EXPECT_EQ(syncRequests(), 0u);

    // With no descriptions to read, every image would look unnamed: the clean-up must leave them all.
    delegate->clearImageStore();
    EXPECT_EQ(delegate->imageStoreCleanupQueue(), nullptr);
    EXPECT_TRUE(foundation::fileExists(*MoodDescription::imageURLForName(orphan)));

    // The damaged file is neither repaired nor replaced by an empty store, so its bytes are all
    // still there.
    EXPECT_EQ(foundation::stringWithContentsOfFile(libraryStorePath()), damaged);
}

TEST_F(MoodAppDelegateStoreTest, ImageCleanUpPutsAsideOnlyOldUnnamedImagesAndOnlyOnceTheStoreHasPassed) {
    auto white = graphics::Image::filled(4, 4, graphics::Color::white());
    auto photographed = insertRecord(5)->moodDescription();
    photographed->setPhoto(white);
    photographed->setThumb(white);
    auto bare = insertRecord(6)->moodDescription();
    bare->setPhotoName(std::string());  // an empty name names nothing
    delegate->saveContext();

    auto launch = foundation::Date::now();
    // Fixes the moment that divides old files from new ones, so the file dates below can be set
    // exactly around it.
    MoodAppDelegate::setLaunchBeganDate(launch);
    // Writes an image that no description names and dates it relative to the launch; a negative
    // number makes it older.
    auto makeFile = [&](double secondsFromLaunch) {
        auto name = MoodDescription::newNameForImage(white);
        EXPECT_TRUE(name);
        EXPECT_TRUE(foundation::setModificationDate(*MoodDescription::imageURLForName(name),
                                                    launch.addingTimeInterval(secondsFromLaunch)));
        return *name;
    };
    // The two differ only in age: the one from 60 s before the launch is put aside, the one from 5
    // s after it stays, as an image written during the launch may not be named yet.
    auto orphan = makeFile(-60);
    const auto orphanBytes = foundation::stringWithContentsOfFile(*MoodDescription::imageURLForName(orphan));
    auto justMerged = makeFile(+5);
    // Not an image name, so it must stay although no description names it.
    auto foreign = joinPath(MoodDescription::imagesURL(), "notes.txt");
    ASSERT_TRUE(foundation::writeFileAtomically(foreign, std::string("kept")));
    // The named images are made as old as the orphan, so it is their names that keep them in place
    // and not their age.
    for (const auto& name : {*photographed->photoName(), *photographed->thumbName()})
        ASSERT_TRUE(foundation::setModificationDate(*MoodDescription::imageURLForName(name), launch.addingTimeInterval(-60)));

    // The store opened at launch has not given its verdict yet: nothing may be judged by what it reads.
    delegate->clearImageStore();
    EXPECT_EQ(delegate->imageStoreCleanupQueue(), nullptr) << "the clean-up did not wait for the store's check";
    // The request made above is held until the verdict: once the check passes, the queue exists
    // without a second clearImageStore().
    ASSERT_TRUE(delegate->waitForStoreCheck());
    auto queue = delegate->imageStoreCleanupQueue();
    ASSERT_TRUE(queue);
    // The moves are done on this queue, so the folder is only looked at after it has finished.
    ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(30));

    // Joins the path directly, because asking MoodDescription for an image by name can bring it
    // back from where it was put aside.
    auto path = [](const std::string& name) { return joinPath(MoodDescription::imagesURL(), name); };
    EXPECT_FALSE(foundation::fileExists(path(orphan)));
    // Put aside means moved with its bytes unchanged, not deleted.
    EXPECT_EQ(foundation::stringWithContentsOfFile(joinPath(path(kMoodUnreferencedImagesDirectoryName), orphan)),
              orphanBytes);
    EXPECT_TRUE(foundation::fileExists(path(justMerged)));
    EXPECT_TRUE(foundation::fileExists(path(*photographed->photoName())));
    EXPECT_TRUE(foundation::fileExists(path(*photographed->thumbName())));
    EXPECT_TRUE(foundation::fileExists(foreign));
}

TEST_F(MoodAppDelegateStoreTest, LaunchDateDefaultsToTheDelegatesCreation) {
    // No launch date is set yet, so the new delegate must fall back to its own creation time,
    // which these two readings enclose. A date left over from another test would break this.
    auto before = foundation::Date::now();
    auto fresh = std::make_shared<MoodAppDelegate>();
    auto after = foundation::Date::now();
    EXPECT_GE(fresh->launchBeganDate(), before);
    EXPECT_LE(fresh->launchBeganDate(), after);

    auto set = before.addingTimeInterval(-3600);
    // The date is set on the class, not on one delegate, and it wins over the creation time even
    // for a delegate that already exists.
    MoodAppDelegate::setLaunchBeganDate(set);
    EXPECT_EQ(fresh->launchBeganDate(), set);
}

}  // namespace
