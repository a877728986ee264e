#include <gtest/gtest.h>

#include <thread>

#include "tests/platform/data/StoreFixture.h"

// Several coordinators in one process on one SQLite file, each with its own copy of the model, as the app and
// the sync engine have.

namespace {

using data::ObjectPtr;
using foundation::Value;

class MultipleCoordinatorsTest : public StoreFixture {
protected:
    std::shared_ptr<data::PersistentStoreCoordinator> ownCopy() {
        auto copy = data::Model::fromJSON(kTestModelJSON);
        auto c = data::PersistentStoreCoordinator::make(copy);
        foundation::Error error;
        EXPECT_TRUE(c->addPersistentStore(data::kSQLiteStoreType, path, {}, &error)) << error.localizedDescription();
        return c;
    }
    ObjectPtr record(const std::shared_ptr<data::Context>& ctx, const char* uid) {
        auto r = ctx->insertNewObject("Record");
        r->setValueForKey("uid", uid);
        return r;
    }
};

TEST_F(MultipleCoordinatorsTest, SavesThroughOneAreSeenThroughTheOthers) {
    auto a = contextOn(ownCopy()), b = contextOn(ownCopy());
    auto r = record(a, "r");
    auto l = a->insertNewObject("Label");
    l->setValueForKey("name", "work");
    r->addObjectForKey("labels", l);
    save(a);
    EXPECT_EQ(a->persistentStoreCoordinator()->persistentStores().front()->identifier(),
              b->persistentStoreCoordinator()->persistentStores().front()->identifier());

    auto seen = only(b, "Record", "ANY labels.name == 'work'");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->objectID(), r->objectID());  // one ID, whichever model copy made it
    EXPECT_NE(seen->objectID().entity(), r->objectID().entity());
    seen->setValueForKey("level", 8);
    save(b);
    auto later = contextOn(a->persistentStoreCoordinator());
    EXPECT_EQ(only(later, "Record")->valueForKey("level"), Value(8));
    // An ID or its URI from one coordinator names the same row through another.
    EXPECT_EQ(later->objectWithID(seen->objectID()), only(later, "Record"));
    auto id = a->persistentStoreCoordinator()->managedObjectIDForURIRepresentation(seen->objectID().URIRepresentation());
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, r->objectID());
}

TEST_F(MultipleCoordinatorsTest, AStaleSaveFailsWithAConflictAndLosesNothingThenTrumpWritesItsOwnChanges) {
    auto a = contextOn(ownCopy()), b = contextOn(ownCopy());
    record(a, "r");
    save(a);
    auto mine = only(a, "Record"), theirs = only(b, "Record");
    mine->setValueForKey("level", 1);
    mine->setValueForKey("weight", 2.0);
    save(a);

    theirs->setValueForKey("level", 3);
    auto extra = record(b, "extra");
    foundation::Error error;
    EXPECT_FALSE(b->save(&error));
    EXPECT_EQ(error.domain, data::kDataErrorDomain);
    EXPECT_EQ(error.code, 133020);
    EXPECT_TRUE(b->hasChanges());  // nothing of the failed save is lost in memory either
    EXPECT_EQ(theirs->valueForKey("level"), Value(3));
    auto check = contextOn(ownCopy());
    EXPECT_EQ(only(check, "Record", "uid == 'r'")->valueForKey("level"), Value(1));
    EXPECT_TRUE(fetch(check, request("Record", "uid == 'extra'")).empty());

    b->setMergePolicy(data::MergePolicy::PropertyObjectTrump);
    save(b);
    auto after = contextOn(ownCopy());
    auto r = only(after, "Record", "uid == 'r'");
    EXPECT_EQ(r->valueForKey("level"), Value(3));     // b's own change wins
    EXPECT_EQ(r->valueForKey("weight"), Value(2.0));  // a's other change stays
    EXPECT_EQ(fetch(after, request("Record")).size(), 2u);

    // Refreshing is the other way out of a conflict: the stale row is read again and the save goes through.
    theirs->setValueForKey("level", 4);
    save(b);
    mine->setValueForKey("flagged", true);
    EXPECT_FALSE(a->save(&error));
    EXPECT_EQ(error.code, data::MergeConflict);
    a->refreshObject(mine, true);
    EXPECT_EQ(mine->valueForKey("level"), Value(4));
    save(a);
    auto last = contextOn(ownCopy());
    EXPECT_EQ(only(last, "Record", "uid == 'r'")->valueForKey("flagged"), Value(true));
    EXPECT_EQ(only(last, "Record", "uid == 'r'")->valueForKey("level"), Value(4));
}

TEST_F(MultipleCoordinatorsTest, MergingADidSaveOfAnotherCoordinatorInsertsUpdatesAndDeletes) {
    auto a = contextOn(ownCopy()), b = contextOn(ownCopy());
    record(a, "kept");
    record(a, "doomed");
    save(a);
    auto kept = only(b, "Record", "uid == 'kept'");
    auto doomed = only(b, "Record", "uid == 'doomed'");
    kept->setValueForKey("weight", 5.0);  // b's own pending change, kept through the merge

    data::SaveInfo info;
    auto observer = foundation::NotificationCenter::defaultCenter()->addObserver(
        data::kContextDidSaveNotification, a.get(),
        [&](const foundation::Notification& n) { info = data::Context::saveInfoFromNotification(n); });
    auto theirKept = only(a, "Record", "uid == 'kept'");
    theirKept->setValueForKey("level", 9);
    a->deleteObject(only(a, "Record", "uid == 'doomed'"));
    auto added = record(a, "added");
    auto detail = a->insertNewObject("Detail");
    detail->setObjectForKey("record", theirKept);
    save(a);

    b->mergeChangesFromContextDidSave(info);
    EXPECT_EQ(kept->valueForKey("level"), Value(9));
    EXPECT_EQ(kept->valueForKey("weight"), Value(5.0));
    ASSERT_TRUE(kept->objectForKey("detail"));
    EXPECT_EQ(kept->objectForKey("detail")->objectID(), detail->objectID());
    EXPECT_FALSE(doomed->managedObjectContext());
    EXPECT_FALSE(b->objectRegisteredForID(doomed->objectID()));
    auto known = b->objectRegisteredForID(added->objectID());
    ASSERT_TRUE(known);
    EXPECT_EQ(known->valueForKey("uid"), Value("added"));
    save(b);  // not stale after the merge
    auto check = contextOn(ownCopy());
    EXPECT_EQ(only(check, "Record", "uid == 'kept'")->valueForKey("weight"), Value(5.0));
    EXPECT_EQ(fetch(check, request("Record")).size(), 2u);
}

// A save refused over another context's change keeps its changes, a loaded to-many among them. The other's
// delete, merged in afterwards, must leave that list too: else the next save links a row that is gone, and every
// later load of the list meets a fault nothing can fulfil, and each save that touches it fails.
TEST_F(MultipleCoordinatorsTest, AMergedDeleteLeavesNoLinkToItsRowInChangesKeptThroughARefusedSave) {
    auto a = contextOn(ownCopy()), b = contextOn(ownCopy());
    for (const bool fromRecord : {true, false}) {
        SCOPED_TRACE(fromRecord ? "linked from the record" : "linked from the label");
        auto doomed = record(a, "doomed");
        auto label = a->insertNewObject("Label");
        label->setValueForKey("name", "work");
        doomed->addObjectForKey("labels", label);
        save(a);

        auto theirLabel = only(b, "Label", "name == 'work'");
        ASSERT_EQ(theirLabel->objectsForKey("records").size(), 1u);  // loaded
        auto added = record(b, "added");
        if (fromRecord) added->addObjectForKey("labels", theirLabel);
        else theirLabel->addObjectForKey("records", added);

        data::SaveInfo info;
        auto observer = foundation::NotificationCenter::defaultCenter()->addObserver(
            data::kContextDidSaveNotification, a.get(),
            [&](const foundation::Notification& n) { info = data::Context::saveInfoFromNotification(n); });
        a->deleteObject(only(a, "Record", "uid == 'doomed'"));
        save(a);
        foundation::Error error;
        EXPECT_FALSE(b->save(&error));
        EXPECT_EQ(error.code, 133020);
        b->mergeChangesFromContextDidSave(info);
        save(b);

        auto check = contextOn(ownCopy());
        auto stored = only(check, "Label", "name == 'work'");
        ASSERT_TRUE(stored);
        const auto members = stored->objectsForKey("records");
        ASSERT_EQ(members.size(), 1u);
        EXPECT_EQ(members.front()->valueForKey("uid"), Value("added"));
        auto kept = only(check, "Record", "uid == 'added'");
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->countOfObjectsForKey("labels"), 1u);
        // Nothing stands in the way of the next change either.
        check->deleteObject(kept);
        save(check);
        auto rest = only(check, "Label", "name == 'work'");
        EXPECT_EQ(rest->countOfObjectsForKey("records"), 0u);
        check->deleteObject(rest);
        save(check);
        a = contextOn(ownCopy());
        b = contextOn(ownCopy());
    }
}

TEST_F(MultipleCoordinatorsTest, NoCoordinatorLockIsHeldWhileSaveNotificationsArePosted) {
    auto c = ownCopy();
    auto ctx = contextOn(c);
    std::vector<std::string> heldDuring;
    auto lockedElsewhere = [&] {
        bool free = false;
        std::thread other([&] {
            free = c->mutex().try_lock();
            if (free) c->mutex().unlock();
        });
        other.join();
        return !free;
    };
    auto center = foundation::NotificationCenter::defaultCenter();
    std::vector<foundation::NotificationObserver> observers;
    for (const char* name : {data::kContextWillSaveNotification, data::kContextDidSaveNotification})
        observers.push_back(center->addObserver(name, ctx.get(), [&, name](const foundation::Notification&) {
            if (lockedElsewhere()) heldDuring.push_back(name);
        }));
    record(ctx, "r");
    save(ctx);
    EXPECT_TRUE(heldDuring.empty()) << heldDuring.front();
    // The check itself sees a held lock.
    c->lock();
    EXPECT_TRUE(lockedElsewhere());
    c->unlock();
}

}  // namespace
