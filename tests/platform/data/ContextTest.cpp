/*
 * Runs object contexts against a store: a test changes objects in one context, saves, and reads
 * the result through another context, so what it checks comes from the store and not from the
 * writer's memory. Most of the concurrency tests depend on when each context first reads a row:
 * one that read before another context's save is stale, and its merge policy decides what its own
 * save does. The class used for Record objects changes what is set and saved, and writes its hooks
 * to one log that the fixture empties before a test. Child contexts save into their parent, and a
 * further save of the parent brings the data to the store. The wide-entity test at the end builds
 * its own model and store and does without the fixture.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "platform/foundation/RunLoop.h"
#include "tests/platform/data/StoreFixture.h"
#include "tests/support/MainQueueWatchdog.h"

namespace {

using data::ObjectPtr;
using foundation::Value;

// One log for the whole process, created on first use. Objects of different contexts write into
// the same list, so the order of entries also shows how the hooks of several contexts follow one
// another.
std::vector<std::string>& hookLog() {
    static std::vector<std::string> log;
    return log;
}

// The class of "Record": its own accessor for "uid" and every hook logged.
class TestRecord : public data::ManagedObject {
public:
    // Strings set for "uid" gain a "!", so "a" is stored as "a!"; other keys and non-string values
    // pass through as they are. The new string is complete before the assignment replaces the
    // value it was read from. The mark shows whether a write came through the class or went round
    // it.
    void setValueForKey(const std::string& key, Value value) override {
        if (key == "uid" && value.isString()) value = Value(*value.asString() + "!");
        ManagedObject::setValueForKey(key, std::move(value));
    }
    void awakeFromInsert() override { log("awakeFromInsert"); }
    void awakeFromFetch() override { log("awakeFromFetch"); }
    // Runs for deleted objects too, which are logged but not written to. For the others it sets
    // weight to 1.5 whatever was there, so a test that sets a weight on a Record and saves it
    // finds 1.5 in the store.
    void willSave() override {
        log("willSave");
        // Setting a value here must not call willSave again in this save.
        if (!isDeleted()) setPrimitiveValueForKey("weight", Value(1.5));
    }
    void didSave() override { log("didSave"); }
    void prepareForDeletion() override { log("prepareForDeletion"); }
    // The base class checks first, so its error is the one reported when both would refuse. A
    // level that is not an integer counts as 0 here and passes; -1 is refused. The caller may pass
    // a null error and still gets the result.
    bool validateForUpdate(foundation::Error* error) override {
        if (!ManagedObject::validateForUpdate(error)) return false;
        if (primitiveValueForKey("level").integerOr(0) < 0) {
            if (error) *error = data::dataError(data::ValidationError, "level must not be negative");
            return false;
        }
        return true;
    }

private:
    void log(const std::string& hook) {
        // Reads the primitive value, so logging does not depend on the class's accessors. An
        // object without a string uid is logged as "-", as happens in awakeFromInsert, which runs
        // before a uid is set.
        auto uid = primitiveValueForKey("uid");
        hookLog().push_back(hook + " " + (uid.isString() ? *uid.asString() : "-"));
    }
};

class ContextTest : public StoreFixture {
protected:
    // The class is registered before the base set-up runs, so whatever that opens or creates can
    // already find it. The log is static and outlives a test, hence the clearing.
    void SetUp() override {
        data::ManagedObject::registerClass<TestRecord>("TestRecord");
        hookLog().clear();
        StoreFixture::SetUp();
    }
    // Sets the uid as a primitive value, which leaves out the "!" of the class's setter. Tests can
    // then fetch with the same text they passed in, as in uid == 'r'.
    ObjectPtr record(const std::shared_ptr<data::Context>& ctx, const char* uid) {
        auto r = ctx->insertNewObject("Record");
        r->setPrimitiveValueForKey("uid", uid);
        return r;
    }
    // A saved record "r" with a detail and the label "work": both delete rules have something to act on.
    struct RecordDetailLabel {
        ObjectPtr record, detail, label;
    };
    // The save matters: afterwards the three objects have rows and no pending changes, so whatever
    // a test then finds updated or deleted comes from its own steps. The objects belong to the
    // fixture's context.
    RecordDetailLabel savedRecordWithDetailAndLabel() {
        RecordDetailLabel made{record(context, "r"), context->insertNewObject("Detail"), label(context, "work")};
        made.record->setObjectForKey("detail", made.detail);
        made.record->addObjectForKey("labels", made.label);
        save(context);
        return made;
    }
    ObjectPtr label(const std::shared_ptr<data::Context>& ctx, const char* name) {
        auto l = ctx->insertNewObject("Label");
        l->setValueForKey("name", name);
        return l;
    }
    // The answer depends on the context asked: it includes that context's unsaved objects and, for
    // a child, those of its parent. Tests that want to know what is stored therefore count through
    // a new context on the coordinator.
    size_t count(const std::shared_ptr<data::Context>& ctx, const std::string& entity) {
        foundation::Error error;
        return ctx->countForFetchRequest(request(entity), &error);
    }
};

TEST_F(ContextTest, KeyValueAccessGoesThroughTheClassPrimitiveAccessDoesNot) {
    auto r = context->insertNewObject("Record");
    ASSERT_TRUE(std::dynamic_pointer_cast<TestRecord>(r));
    r->setValueForKey("uid", "a");
    EXPECT_EQ(r->valueForKey("uid"), Value("a!"));
    r->setPrimitiveValueForKey("uid", "b");
    EXPECT_EQ(r->valueForKey("uid"), Value("b"));
    // The save commits the uid and the weight that willSave sets. Without it they would still be
    // pending, and the changes read below would hold more than the level.
    save(context);
    r->setValueForKey("level", 9);
    auto changed = r->changedValues();
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed["level"].value, Value(9));
    // The test never sets a level before the 9, so 5 is what a new Record starts with. Other tests
    // rely on the same 5 to recognise an untouched row.
    EXPECT_EQ(r->committedValuesForKeys({"level"})["level"].value, Value(5));
}

TEST_F(ContextTest, InversesAreKeptOnBothSidesAndSurviveTheStore) {
    auto r = record(context, "r");
    auto d = context->insertNewObject("Detail");
    auto work = label(context, "work"), home = label(context, "home");
    // The links are made from different ends on purpose: the detail takes the record, the record
    // takes one label, and the other label takes the record. In each case the opposite side has to
    // be filled in by the context.
    d->setObjectForKey("record", r);
    r->addObjectForKey("labels", work);
    home->addObjectForKey("records", r);
    auto parent = context->insertNewObject("Task");
    std::vector<ObjectPtr> children;
    // The titles are not in alphabetical order, so a relationship that came back sorted by title
    // could not pass for one that kept the order given.
    for (const char* title : {"c3", "c1", "c2"}) {
        auto child = context->insertNewObject("Photo");
        child->setValueForKey("title", title);
        children.push_back(child);
    }
    parent->setObjectsForKey("children", children);
    EXPECT_EQ(r->objectForKey("detail"), d);
    EXPECT_EQ(children[1]->objectForKey("parent"), parent);
    save(context);

    // Reads through a separately opened coordinator, so the objects must be rebuilt from what was
    // saved and cannot be borrowed from the first context.
    auto other = contextOn(openCoordinator());
    auto r2 = only(other, "Record");
    auto d2 = r2->objectForKey("detail");
    ASSERT_TRUE(d2);
    EXPECT_EQ(d2->objectForKey("record"), r2);
    std::set<std::string> names;
    for (const auto& l : r2->objectsForKey("labels")) {
        names.insert(*l->valueForKey("name").asString());
        auto back = l->objectsForKey("records");
        EXPECT_EQ(back.size(), 1u);
        // Compares pointers, not contents: within one context, following a relationship there and
        // back has to end at the very same object.
        EXPECT_EQ(back.front(), r2);
    }
    EXPECT_EQ(names, (std::set<std::string>{"work", "home"}));
    std::vector<std::string> order;
    for (const auto& child : only(other, "Task")->objectsForKey("children"))
        order.push_back(*child->valueForKey("title").asString());
    EXPECT_EQ(order, (std::vector<std::string>{"c3", "c1", "c2"}));

    // Moving a member to another parent takes it out of the first one, in memory and in the file.
    auto task2 = other->insertNewObject("Task");
    auto moved = only(other, "Photo", "title == 'c1'");
    moved->setObjectForKey("parent", task2);
    // The new task is unsaved but already takes part in fetches of its context, so it has to be
    // excluded by SELF. The task left over had c3, c1 and c2 and keeps two children.
    EXPECT_EQ(only(other, "Task", "SELF != %@", {task2})->objectsForKey("children").size(), 2u);
    save(other);
    auto third = contextOn(coordinator);
    // The count tells the two tasks apart without their IDs: the first has two children left and
    // the new one has one.
    auto firstTask = only(third, "Task", "children.@count == 2");
    ASSERT_TRUE(firstTask);
    // Taking c1 out of c3, c1, c2 leaves c3, c2. Index 1 is therefore c2, which shows that the
    // remaining children kept their order in the store.
    EXPECT_EQ(*firstTask->objectsForKey("children")[1]->valueForKey("title").asString(), "c2");
}

TEST_F(ContextTest, DeleteRulesCascadeNullifyAndDeny) {
    auto [r, d, l] = savedRecordWithDetailAndLabel();

    // Record.detail cascades; Record.labels nullifies, so the label stays without the record.
    context->deleteObject(r);
    // The delete rules act as soon as deleteObject is called. The detail is already marked deleted
    // and the label already cut off before anything is saved.
    EXPECT_TRUE(d->isDeleted());
    EXPECT_TRUE(l->objectsForKey("records").empty());
    // Losing a member changes the label too, so it counts as updated although the test never
    // touched it directly.
    EXPECT_TRUE(l->isUpdated());
    save(context);
    EXPECT_EQ(count(context, "Record"), 0u);
    EXPECT_EQ(count(context, "Detail"), 0u);
    auto other = contextOn(coordinator);
    EXPECT_TRUE(only(other, "Label")->objectsForKey("records").empty());

    // Label.records denies: a label with records cannot go, and the failed save writes nothing.
    auto r2 = record(context, "r2");
    r2->addObjectForKey("labels", l);
    save(context);
    context->deleteObject(l);
    foundation::Error error;
    // deleteObject on the label raises no complaint; the deny rule is checked when the save
    // validates. Until then the context holds a deletion that cannot be saved.
    EXPECT_FALSE(context->save(&error));
    EXPECT_EQ(error.code, data::ValidationRelationshipDeniedDelete);
    EXPECT_EQ(count(contextOn(coordinator), "Label"), 1u);
    // Once the records are gone the label may go.
    context->refreshObject(l, false);
    // Deleting the record lets its nullify rule take it out of Label.records. The label then has
    // no records left when the save validates its own deletion, so the deny rule has nothing to
    // object to.
    context->deleteObject(r2);
    context->deleteObject(l);
    save(context);
    EXPECT_EQ(count(contextOn(coordinator), "Label"), 0u);
}

// A deletion taken back before the save: the object is stored as an update with its own changes, while what the
// delete rules did stays done. Only a pending deletion of this context can be taken back.
TEST_F(ContextTest, AnUndeletedObjectIsSavedAsAnUpdateAndTheDeleteRulesStayDone) {
    auto [r, d, l] = savedRecordWithDetailAndLabel();
    // The record is saved and not deleted, so there is no deletion to take back and the call
    // reports false.
    EXPECT_FALSE(context->undeleteObject(r));

    // This change is made before the deletion and has to come through both the deletion and its
    // reversal: the level 7 is expected in the store further down.
    r->setValueForKey("level", 7);
    context->deleteObject(r);
    ASSERT_TRUE(context->undeleteObject(r));
    EXPECT_FALSE(r->isDeleted());
    EXPECT_TRUE(r->isUpdated());
    EXPECT_EQ(context->updatedObjects().size(), 2u);  // the record, once, and the label it was cut from
    // Undeleting the record does not bring back its detail, which the cascade deleted. The detail
    // is still pending deletion and goes with the next save.
    EXPECT_EQ(context->deletedObjects(), std::vector<ObjectPtr>{d});
    EXPECT_EQ(only(context, "Record"), r);
    save(context);

    auto other = contextOn(coordinator);
    auto stored = only(other, "Record");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->valueForKey("level"), Value(7));
    // The label was cut off by the nullify rule while the record was deleted. That link is not
    // restored, so the record is stored without labels.
    EXPECT_TRUE(stored->objectsForKey("labels").empty());
    EXPECT_EQ(count(other, "Detail"), 0u);

    context->deleteObject(r);
    save(context);
    // After the save the deletion is no longer pending and the row is gone, so it cannot be taken
    // back.
    EXPECT_FALSE(context->undeleteObject(r));
    EXPECT_EQ(count(contextOn(coordinator), "Record"), 0u);
}

TEST_F(ContextTest, HooksRunInTheirOrderAndValidationFailsTheSave) {
    auto r = record(context, "h");
    save(context);
    // The value set in willSave is also visible on the object in memory after the save, not just
    // in the row.
    EXPECT_EQ(r->valueForKey("weight"), Value(1.5));
    auto other = contextOn(coordinator);
    auto fetched = only(other, "Record");
    fetched->setValueForKey("level", 1);
    save(other);
    other->deleteObject(fetched);
    save(other);
    // The first entry has no uid because record() sets it after the insert. The first save gives
    // one pair, the fetch in the other context one awakeFromFetch, and the update a second pair.
    // The deletion logs prepareForDeletion at once and a third pair at its save. The first
    // context's object adds nothing while the other context works.
    EXPECT_EQ(hookLog(), (std::vector<std::string>{"awakeFromInsert -", "willSave h", "didSave h", "awakeFromFetch h",
                                                   "willSave h", "didSave h", "prepareForDeletion h", "willSave h",
                                                   "didSave h"}));

    // A refused value fails the save with the class's error, and the change stays pending.
    r->setValueForKey("level", -1);
    foundation::Error error;
    EXPECT_FALSE(context->save(&error));
    // The other context has already deleted this object's row, yet the error is the validation one
    // and not a merge conflict: values are validated before the write is tried.
    EXPECT_EQ(error.code, data::ValidationError);
    EXPECT_TRUE(context->hasChanges());
    // The model's own rules: a label needs a name, and values must be of their attribute's type.
    auto unnamed = contextOn(coordinator);
    auto l = unnamed->insertNewObject("Label");
    EXPECT_FALSE(unnamed->save(&error));
    EXPECT_EQ(error.code, data::ValidationMissingMandatoryProperty);
    l->setValueForKey("name", "n");
    // One wrong value for each case: text for a number, a fraction for a whole number, and a
    // number for text. Setting such a value is accepted; it is the save that refuses it.
    const std::vector<std::pair<const char*, Value>> wrong = {
        {"count", Value("seven")}, {"count", Value(7.5)}, {"name", Value(7)}};
    for (const auto& [key, value] : wrong) {
        l->setValueForKey(key, value);
        EXPECT_FALSE(unnamed->save(&error)) << key;
        EXPECT_EQ(error.code, data::ValidationError) << key;
        // Both attributes go back to valid values, so each round fails because of its own wrong
        // value and the save after the loop can succeed.
        l->setValueForKey("count", 0);
        l->setValueForKey("name", "n");
    }
    // Counts through a new context, so it shows that none of the four refused saves left a label
    // in the store.
    EXPECT_EQ(count(contextOn(coordinator), "Label"), 0u);
    save(unnamed);
}

TEST_F(ContextTest, ChildSeesParentsUnsavedStateAndSavesIntoTheParentOnly) {
    auto r = record(context, "parent's");
    auto l = label(context, "work");
    r->addObjectForKey("labels", l);
    auto child = childOf(context);
    // The child was given no coordinator of its own; it reports the one its parent uses.
    EXPECT_EQ(child->persistentStoreCoordinator(), coordinator);
    auto mine = only(child, "Record", "uid == %@", {"parent's"});
    ASSERT_TRUE(mine);
    // The same identity but a different object: each context has its own copy of a record, and the
    // ID links the two. The record is still unsaved here, so the ID is shared before a row exists.
    EXPECT_EQ(mine->objectID(), r->objectID());
    EXPECT_NE(mine, r);
    ASSERT_EQ(mine->objectsForKey("labels").size(), 1u);
    EXPECT_EQ(mine->objectsForKey("labels")[0]->valueForKey("name"), Value("work"));

    mine->setValueForKey("level", 8);
    auto extra = record(child, "child's");
    // Links a record new in the child to a label that the parent has not saved either. The save
    // has to carry both the new object and the relationship over to the parent's own copies.
    extra->addObjectForKey("labels", mine->objectsForKey("labels")[0]);
    save(child);
    EXPECT_FALSE(child->hasChanges());
    EXPECT_EQ(r->valueForKey("level"), Value(8));
    EXPECT_EQ(count(context, "Record"), 2u);
    // The parent's label now has its first record and the child's new one, so the inverse side was
    // brought up to date in the parent as well.
    EXPECT_EQ(l->objectsForKey("records").size(), 2u);
    EXPECT_EQ(count(contextOn(coordinator), "Record"), 0u);  // nothing reached the store yet
    save(context);
    EXPECT_EQ(count(contextOn(coordinator), "Record"), 2u);

    // A child may take permanent IDs before its save; the parent stores its objects under them.
    auto early = record(child, "early");
    foundation::Error error;
    ASSERT_TRUE(child->obtainPermanentIDs({early}, &error)) << error.localizedDescription();
    // The URI is taken before either save. If a save gave the object another ID, this text would
    // no longer find it when the reader looks it up at the end.
    const std::string uri = early->objectID().URIRepresentation();
    save(child);
    // A permanent ID does not make the object a stored one: the parent still has to treat it as an
    // insert, or its own save would not create the row.
    EXPECT_TRUE(context->objectRegisteredForID(early->objectID())->isInserted());
    save(context);
    // A new coordinator has only the URI and the store to go by, so finding the object shows that
    // the ID means the same outside the coordinator that issued it.
    auto reader = contextOn(openCoordinator());
    auto id = reader->persistentStoreCoordinator()->managedObjectIDForURIRepresentation(uri);
    ASSERT_TRUE(id);
    auto stored = reader->existingObjectWithID(*id, &error);
    ASSERT_TRUE(stored) << error.localizedDescription();
    EXPECT_EQ(stored->valueForKey("uid"), Value("early"));
}

TEST_F(ContextTest, PerformAndWaitReentersWithoutDeadlock) {
    auto privateContext = contextOn(coordinator, data::Context::ConcurrencyType::PrivateQueue);
    auto child = childOf(privateContext, data::Context::ConcurrencyType::PrivateQueue);
    // Atomic because the blocks belong to contexts with private queues and may run on other
    // threads than the one that checks the total.
    std::atomic<int> depth{0};
    privateContext->performAndWait([&] {
        // The outer block already occupies this context's queue, so the inner call has to run its
        // block at once; if it waited for its turn, the two would wait for each other for good.
        privateContext->performAndWait([&] {
            ++depth;
            record(privateContext, "p");
        });
        child->performAndWait([&] {
            // The child reads its parent by waiting on the parent's queue, which is waiting on us.
            EXPECT_EQ(count(child, "Record"), 1u);
            // One step further: this call comes from the child's block while the parent's queue is
            // still held by the outer block. It has to be let through as well, which brings the
            // depth from 1 to 2.
            privateContext->performAndWait([&] { ++depth; });
            record(child, "c");
            // Saves the child's record into the parent, whose queue is still busy with the block
            // that is waiting here. The parent then has "p" and "c", and its own save writes both.
            save(child);
        });
        save(privateContext);
    });
    EXPECT_EQ(depth, 2);
    EXPECT_EQ(count(contextOn(coordinator), "Record"), 2u);

    // A main-queue context runs perform blocks when the main queue runs.
    foundation::RunLoop::reset();
    auto mainContext = contextOn(coordinator, data::Context::ConcurrencyType::MainQueue);
    bool ran = false;
    // The flag becomes true only if the block runs and also counts two records, so one variable
    // checks both.
    mainContext->perform([&] { ran = count(mainContext, "Record") == 2; });
    // The test calls perform from its own thread and still finds nothing done: the block is
    // queued, not run on the spot.
    EXPECT_FALSE(ran);
    foundation::RunLoop::runUntilIdle();
    EXPECT_TRUE(ran);
}

// The main thread waits on a private child of the main-queue context: the child's fetch, its faults and its
// to-many reads are answered by the parent on the main queue, and its save goes into the parent.
TEST_F(ContextTest, APrivateChildOfTheMainContextCanBeWaitedOnFromTheMainThread) {
    foundation::RunLoop::reset();
    auto mainContext = contextOn(coordinator, data::Context::ConcurrencyType::MainQueue);
    record(mainContext, "saved")->addObjectForKey("labels", label(mainContext, "work"));
    save(mainContext);
    // Left unsaved, so the store alone cannot give the child its full answer; the parent has to be
    // asked.
    record(mainContext, "unsaved");
    auto child = childOf(mainContext, data::Context::ConcurrencyType::PrivateQueue);
    std::set<std::string> uids;
    size_t labels = 0;
    // The calling thread stays blocked until the child's block is done, and nothing in here runs
    // the main loop. Questions to the main-queue parent have to be answered during that wait.
    EXPECT_TRUE(testsupport::finishesWithoutMainQueueRescue([&] {
        child->performAndWait([&] {
            for (const auto& r : fetch(child, request("Record"))) {
                const std::string uid = r->valueForKey("uid").stringOr("");
                uids.insert(uid);
                // A to-many read on an object the child has just fetched. It makes its own request
                // to the parent, apart from the fetch that found the record.
                if (uid == "saved") labels = r->objectsForKey("labels").size();
            }
            record(child, "child's");
            save(child);
        });
    }));
    EXPECT_EQ(uids, (std::set<std::string>{"saved", "unsaved"}));
    EXPECT_EQ(labels, 1u);
    // The parent ends up with "saved", "unsaved" and the record that came from the child's save.
    EXPECT_EQ(count(mainContext, "Record"), 3u);
    EXPECT_EQ(count(contextOn(coordinator), "Record"), 1u);  // the child's save went no further than its parent
}

TEST_F(ContextTest, StaleWritesFailUnderTheErrorPolicyAndWinUnderPropertyTrump) {
    auto r = record(context, "r");
    save(context);
    auto first = contextOn(coordinator), second = contextOn(coordinator);
    // Both contexts read the record now, before either saves. That is what makes the later of the
    // two saves a stale one.
    auto a = only(first, "Record"), b = only(second, "Record");
    b->setValueForKey("level", 2);
    // This 9.0 does not reach the store, because willSave puts 1.5 over it during the save below.
    b->setValueForKey("weight", 9.0);
    save(second);

    // first read before second saved: its write is stale.
    a->setValueForKey("level", 1);
    // A new record that conflicts with nothing. It is there to show that a conflict on one object
    // keeps the rest of the same save out of the store too.
    auto unrelated = record(first, "in the same save");
    foundation::Error error;
    EXPECT_FALSE(first->save(&error));
    EXPECT_EQ(error.code, data::MergeConflict);
    // Pins the number behind the constant, so renumbering it would fail here.
    EXPECT_EQ(error.code, 133020);
    auto check = contextOn(coordinator);
    EXPECT_EQ(only(check, "Record", "uid == 'r'")->valueForKey("level"), Value(2));
    EXPECT_EQ(count(check, "Record"), 1u);  // the save wrote nothing at all

    first->setMergePolicy(data::MergePolicy::PropertyObjectTrump);
    // The failed save left the changes pending, so the same save can be repeated without setting
    // anything again. Only the policy is different.
    save(first);
    auto reader = contextOn(coordinator);
    auto after = only(reader, "Record", "uid == 'r'");
    EXPECT_EQ(after->valueForKey("level"), Value(1));     // first's change wins
    EXPECT_EQ(after->valueForKey("weight"), Value(1.5));  // willSave of first's save set it
    // A context that has merged the other save is no longer stale.
    auto third = contextOn(coordinator);
    auto c = only(third, "Record", "uid == 'r'");
    auto observer = foundation::NotificationCenter::defaultCenter()->addObserver(
        data::kContextDidSaveNotification, second.get(), [&](const foundation::Notification& n) {
            third->mergeChangesFromContextDidSave(data::Context::saveInfoFromNotification(n));
        });
    only(second, "Record", "uid == 'r'")->setValueForKey("flagged", true);
    foundation::Error ignored;
    // first has saved the record since second last did. Under this policy the save of second goes
    // through even if its copy is behind.
    second->setMergePolicy(data::MergePolicy::PropertyObjectTrump);
    save(second);
    // The merge runs inside the notification, so the third context already shows the new value
    // when the save of second returns.
    EXPECT_EQ(c->valueForKey("flagged"), Value(true));
    c->setValueForKey("level", 4);
    // The third context still has the policy it was made with, and its level change goes through
    // because the merge also brought its view of the row up to date.
    save(third);
}

TEST_F(ContextTest, SaveNoticesGoThroughTheCentreTheContextIsGiven) {
    auto own = std::make_shared<foundation::NotificationCenter>();
    std::vector<std::string> seenOwn, seenDefault;
    // Registers for the will-save and did-save notices of the fixture's context alone. The
    // callbacks hold a reference to the list the caller passed in, so both lists have to outlive
    // the observers.
    auto observe = [&](const std::shared_ptr<foundation::NotificationCenter>& center, std::vector<std::string>& seen) {
        std::vector<foundation::NotificationObserver> observers;
        observers.push_back(center->addObserver(data::kContextWillSaveNotification, context.get(),
                                                [&](const foundation::Notification&) { seen.push_back("will"); }));
        observers.push_back(center->addObserver(data::kContextDidSaveNotification, context.get(),
                                                [&](const foundation::Notification&) { seen.push_back("did"); }));
        return observers;
    };
    auto ownObservers = observe(own, seenOwn);
    auto defaultObservers = observe(foundation::NotificationCenter::defaultCenter(), seenDefault);
    context->setNotificationCenter(own);
    record(context, "one");
    save(context);
    EXPECT_EQ(seenOwn, (std::vector<std::string>{"will", "did"}));
    EXPECT_TRUE(seenDefault.empty());
    context->setNotificationCenter(nullptr);  // back to the default centre
    record(context, "two");
    save(context);
    // The first centre still has just the two notices of the first save: changing centres moves
    // the notices and does not send them to both.
    EXPECT_EQ(seenOwn.size(), 2u);
    EXPECT_EQ(seenDefault, (std::vector<std::string>{"will", "did"}));
}

TEST_F(ContextTest, DidSaveListsWhatWasSavedWithPermanentIDs) {
    auto kept = record(context, "kept");
    auto gone = record(context, "gone");
    // Gives both records rows, so that one can be updated and the other deleted by the save under
    // test. The observers are added afterwards and do not see this save.
    save(context);
    std::vector<std::string> seen;
    data::SaveInfo info;
    std::vector<ObjectPtr> inserted, updated, deleted;
    auto center = foundation::NotificationCenter::defaultCenter();
    auto willSave = center->addObserver(data::kContextWillSaveNotification, context.get(),
                                        [&](const foundation::Notification&) { seen.push_back("will"); });
    auto didSave = center->addObserver(data::kContextDidSaveNotification, context.get(),
                                       [&](const foundation::Notification& n) {
                                           seen.push_back("did");
                                           inserted = *n.userInfoValue<std::vector<ObjectPtr>>(data::kInsertedObjectsKey);
                                           updated = *n.userInfoValue<std::vector<ObjectPtr>>(data::kUpdatedObjectsKey);
                                           deleted = *n.userInfoValue<std::vector<ObjectPtr>>(data::kDeletedObjectsKey);
                                           info = data::Context::saveInfoFromNotification(n);
                                       });
    auto fresh = record(context, "new");
    kept->setValueForKey("level", 1);
    context->deleteObject(gone);
    // Inserted and deleted between two saves, so it has no row to write or remove. The checks on
    // the list sizes below show that it turns up neither as inserted nor as deleted.
    auto vanishing = record(context, "inserted then deleted");
    context->deleteObject(vanishing);
    save(context);
    EXPECT_EQ(seen, (std::vector<std::string>{"will", "did"}));
    ASSERT_EQ(inserted.size(), 1u);
    EXPECT_EQ(inserted[0], fresh);
    EXPECT_FALSE(inserted[0]->objectID().isTemporaryID());
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(updated[0], kept);
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0], gone);
    // Once its deletion is saved, the object no longer belongs to a context. The test's own
    // pointer is still good for reading its ID.
    EXPECT_FALSE(gone->managedObjectContext());
    ASSERT_EQ(info.inserted.size(), 1u);
    // The info was taken while the notice was being delivered. That it matches the object's
    // permanent ID shows the temporary one had been replaced before observers were told.
    EXPECT_EQ(info.inserted[0], fresh->objectID());
    EXPECT_EQ(info.deleted[0], gone->objectID());
    EXPECT_FALSE(context->hasChanges());
    // Nothing to save: no notifications.
    save(context);
    EXPECT_EQ(seen.size(), 2u);
}

TEST_F(ContextTest, MergingAnotherCoordinatorsSaveRefreshesAndDrops) {
    auto r = record(context, "r");
    auto d = record(context, "d");
    save(context);
    // A context on its own coordinator learns nothing of the first context's saves by itself; the
    // test hands it the save info by hand.
    auto otherContext = contextOn(openCoordinator());
    auto mine = only(otherContext, "Record", "uid == 'r'");
    auto doomed = only(otherContext, "Record", "uid == 'd'");
    mine->setValueForKey("weight", 3.0);  // a local change that the merge keeps

    data::SaveInfo info;
    auto observer = foundation::NotificationCenter::defaultCenter()->addObserver(
        data::kContextDidSaveNotification, context.get(),
        [&](const foundation::Notification& n) { info = data::Context::saveInfoFromNotification(n); });
    r->setValueForKey("level", 6);
    context->deleteObject(d);
    save(context);
    otherContext->mergeChangesFromContextDidSave(info);
    EXPECT_EQ(mine->valueForKey("level"), Value(6));
    EXPECT_EQ(mine->valueForKey("weight"), Value(3.0));
    // The merged deletion takes the object out of the other context, although the test still holds
    // a pointer to it.
    EXPECT_FALSE(doomed->managedObjectContext());
    EXPECT_FALSE(otherContext->objectRegisteredForID(doomed->objectID()));
    save(otherContext);  // not stale after the merge
    auto reader = contextOn(coordinator);
    auto check = only(reader, "Record");
    EXPECT_EQ(check->valueForKey("level"), Value(6));
    EXPECT_EQ(check->valueForKey("weight"), Value(1.5));  // the class's willSave has the last word
}

TEST_F(ContextTest, RefreshTurnsObjectsIntoFaultsAndResetForgetsThem) {
    auto r = record(context, "r");
    save(context);
    r->setValueForKey("level", 1);
    // With false, the pending level of 1 is thrown away and the object becomes a fault again. The
    // context then has nothing left to save.
    context->refreshObject(r, false);
    EXPECT_TRUE(r->isFault());
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(r->valueForKey("level"), Value(5));  // loads on first access
    EXPECT_FALSE(r->isFault());

    auto other = contextOn(coordinator);
    auto id = r->objectID();
    // Gives an object for the ID without loading its row; the values are read when the uid is
    // first asked for.
    auto fault = other->objectWithID(id);
    EXPECT_TRUE(fault->isFault());
    EXPECT_EQ(fault->valueForKey("uid"), Value("r"));

    context->reset();
    // The test's pointer keeps the object itself alive, but reset has cut it off from the context.
    // The row is untouched, as the count below shows.
    EXPECT_FALSE(r->managedObjectContext());
    EXPECT_FALSE(context->objectRegisteredForID(id));
    EXPECT_EQ(count(context, "Record"), 1u);
}

TEST_F(ContextTest, UnusedFaultsAreLetGoAndEverythingElseStays) {
    auto kept = record(context, "kept");
    auto dropped = record(context, "dropped");
    auto changed = record(context, "changed");
    auto loaded = record(context, "loaded");
    save(context);
    const auto droppedID = dropped->objectID();
    const auto changedID = changed->objectID();
    const auto loadedID = loaded->objectID();
    // Turns three of the four into faults; the fourth stays loaded. The list in the loop copies
    // the pointers, but those copies are gone when the loop ends, so they do not keep an object in
    // use.
    for (const auto& r : {kept, dropped, changed}) context->refreshObject(r, false);
    changed->setValueForKey("level", 7);
    auto fresh = record(context, "fresh");  // inserted, unsaved
    // Gives up the test's own pointers, leaving these objects to the context. For the first that
    // is enough to be let go; the second is kept by its change and the third by being loaded.
    dropped.reset();
    changed.reset();
    loaded.reset();  // loaded, not a fault
    context->discardUnusedFaults();
    EXPECT_FALSE(context->objectRegisteredForID(droppedID));
    EXPECT_TRUE(context->objectRegisteredForID(kept->objectID())) << "held outside the context";
    EXPECT_TRUE(context->objectRegisteredForID(changedID)) << "a change is never dropped";
    EXPECT_TRUE(context->objectRegisteredForID(loadedID)) << "only faults go";
    EXPECT_EQ(fresh->managedObjectContext(), context.get());
    EXPECT_EQ(kept->valueForKey("uid"), Value("kept"));
    // A dropped row comes back afresh from the store; the change is saved.
    save(context);
    EXPECT_EQ(context->objectWithID(droppedID)->valueForKey("uid"), Value("dropped"));
    EXPECT_EQ(context->objectWithID(changedID)->valueForKey("level"), Value(7));
    // Four saved records and the fresh one: letting an object go from the context does not delete
    // its row.
    EXPECT_EQ(count(context, "Record"), 5u);
}

TEST_F(ContextTest, PrivateContextOfAnotherCoordinatorSavesAndTheMainContextMerges) {
    foundation::RunLoop::reset();
    auto mainContext = contextOn(coordinator, data::Context::ConcurrencyType::MainQueue);
    auto r = record(mainContext, "shared");
    save(mainContext);
    auto background = contextOn(openCoordinator(), data::Context::ConcurrencyType::PrivateQueue);
    // Observers hop to the main queue to merge, as the app does.
    auto observer = foundation::NotificationCenter::defaultCenter()->addObserver(
        data::kContextDidSaveNotification, background.get(), [&](const foundation::Notification& n) {
            auto info = data::Context::saveInfoFromNotification(n);
            // The info is copied into the block, because the block runs after the observer has
            // returned and its local variable is gone. The merge itself is left to the main queue,
            // since the observer is called by the background context's save.
            mainContext->perform([&, info] { mainContext->mergeChangesFromContextDidSave(info); });
        });
    auto stale = contextOn(coordinator);
    // Has to be read before the background save. It then misses that save and the main context's
    // one, which is why its own save at the end is refused.
    auto staleCopy = only(stale, "Record");
    background->performAndWait([&] {
        auto mine = only(background, "Record");
        mine->setValueForKey("level", 9);
        record(background, "from the background");
        save(background);
    });
    EXPECT_EQ(r->valueForKey("level"), Value(5));  // not merged until the main queue runs
    foundation::RunLoop::runUntilIdle();
    EXPECT_EQ(r->valueForKey("level"), Value(9));
    EXPECT_EQ(count(mainContext, "Record"), 2u);
    r->setValueForKey("flagged", true);
    // The main context may write this row because it has merged the background save; its copy
    // counts as current again.
    save(mainContext);
    // A context that never merged writes from a stale row, also across coordinators.
    staleCopy->setValueForKey("level", 1);
    foundation::Error error;
    EXPECT_FALSE(stale->save(&error));
    EXPECT_EQ(error.code, data::MergeConflict);
}

TEST_F(ContextTest, WillSaveObserversSeeTheMembershipBeforeTheSave) {
    auto r = record(context, "r");
    auto work = label(context, "work");
    r->addObjectForKey("labels", work);
    save(context);
    auto other = contextOn(coordinator);
    auto mine = only(other, "Record");
    // One label joins and another leaves, so the number of members stays at one. A check of the
    // size alone could not tell old from new.
    mine->addObjectForKey("labels", label(other, "home"));
    mine->removeObjectForKey("labels", only(other, "Label", "name == 'work'"));
    std::vector<std::string> before, changed;
    auto observer = foundation::NotificationCenter::defaultCenter()->addObserver(
        data::kContextWillSaveNotification, other.get(), [&](const foundation::Notification&) {
            for (const auto& object : other->updatedObjects()) {
                // The labels gained or lost a record and may be listed as updated too, so the
                // observer picks out the record it wants.
                if (object != mine) continue;
                for (const auto& [key, value] : object->changedValues()) changed.push_back(key);
                // The committed members are still the old ones at this point: "work" is expected
                // here, although the record in memory already has "home" in its place.
                auto committed = object->committedValuesForKeys({"labels"});
                for (const auto& member : committed["labels"].objects)
                    before.push_back(*member->valueForKey("name").asString());
            }
        });
    save(other);
    EXPECT_EQ(changed, std::vector<std::string>{"labels"});
    EXPECT_EQ(before, std::vector<std::string>{"work"});
    // After the save the new membership has become the committed one, and "home" takes the place
    // of "work".
    auto after = mine->committedValuesForKeys({"labels"});
    ASSERT_EQ(after["labels"].objects.size(), 1u);
    EXPECT_EQ(after["labels"].objects[0]->valueForKey("name"), Value("home"));
}

TEST_F(ContextTest, AStaleManyToManyWriteUnderTrumpKeepsBothSidesInStep) {
    auto r = record(context, "r");
    label(context, "one");
    label(context, "two");
    save(context);
    auto first = contextOn(coordinator), second = contextOn(coordinator);
    auto r1 = only(first, "Record"), r2 = only(second, "Record");
    EXPECT_TRUE(r2->objectsForKey("labels").empty());  // second reads the labels now, before first's save
    r1->addObjectForKey("labels", only(first, "Label", "name == 'one'"));
    save(first);
    // second never saw "one" join; its view of r's labels wins.
    second->setMergePolicy(data::MergePolicy::PropertyObjectTrump);
    r2->addObjectForKey("labels", only(second, "Label", "name == 'two'"));
    save(second);

    auto reader = contextOn(coordinator);
    auto stored = only(reader, "Record");
    std::set<std::string> fromRecord;
    for (const auto& l : stored->objectsForKey("labels")) fromRecord.insert(*l->valueForKey("name").asString());
    // The second context read an empty set and added "two", so its view is "two" alone. Under this
    // policy that view replaces the stored set, and the "one" that the first context had saved is
    // lost.
    EXPECT_EQ(fromRecord, std::set<std::string>{"two"});
    for (const auto& l : fetch(reader, request("Label"))) {
        const auto members = l->objectsForKey("records");
        const bool linked = std::find(members.begin(), members.end(), stored) != members.end();
        // Asks each label from its own side. "two" must list the record and "one" must not; a link
        // left on one side only would show up here.
        EXPECT_EQ(linked, fromRecord.count(*l->valueForKey("name").asString()) > 0) << *l->valueForKey("name").asString();
    }
}

TEST_F(ContextTest, DeletingWhatAnotherSaveDeletedSucceedsButUpdatingItFails) {
    record(context, "r");
    save(context);
    auto first = contextOn(coordinator), second = contextOn(coordinator), third = contextOn(coordinator);
    // All three contexts read the record while it still exists, so two of them go on working with
    // a row that is gone.
    auto a = only(first, "Record"), b = only(second, "Record"), c = only(third, "Record");
    first->deleteObject(a);
    save(first);
    second->deleteObject(b);
    // The row is already gone, which is what this deletion wanted, so the save succeeds even under
    // the policy the context was made with.
    save(second);
    c->setValueForKey("level", 1);
    // Even the policy that lets stale changes win cannot help here: there is no row left to write
    // them over.
    third->setMergePolicy(data::MergePolicy::PropertyObjectTrump);
    foundation::Error error;
    EXPECT_FALSE(third->save(&error));
    EXPECT_EQ(error.code, data::MergeConflict);
    EXPECT_EQ(count(contextOn(coordinator), "Record"), 0u);
}

// The version check rides on the write: a stale write names the object and both versions, writes nothing of its
// save, and a stale write that wins carries the stored version on, so its context saves again without a conflict.
TEST_F(ContextTest, StaleWritesReportTheObjectAndBothVersionsAndWinnersCountOnFromTheStoredRow) {
    auto r = record(context, "r");
    save(context);
    const std::string uri = r->objectID().URIRepresentation();
    auto stale = contextOn(coordinator), winner = contextOn(coordinator), deleter = contextOn(coordinator);
    // All three copies are read at version 1. Two of them are not touched until the end, so their
    // saves report 1 as the version read however far the row has moved on.
    auto s = only(stale, "Record"), w = only(winner, "Record"), d = only(deleter, "Record");
    r->setValueForKey("level", 2);
    save(context);  // version 2
    winner->setMergePolicy(data::MergePolicy::PropertyObjectTrump);
    w->setValueForKey("flagged", true);
    save(winner);  // written over version 2: version 3
    winner->setMergePolicy(data::MergePolicy::Error);
    w->setValueForKey("level", 7);
    save(winner);  // version 4, no conflict: the winner's row is at 3

    // Expects a save to fail and to name the object, the version now stored and the version that
    // was read. The versions are compared as text.
    auto expectConflict = [&](const std::shared_ptr<data::Context>& ctx, const char* stored, const char* what) {
        foundation::Error error;
        EXPECT_FALSE(ctx->save(&error)) << what;
        EXPECT_EQ(error.code, data::MergeConflict) << what;
        EXPECT_EQ(error.userInfo["objectID"], uri) << what;
        EXPECT_EQ(error.userInfo["storedVersion"], stored) << what;
        EXPECT_EQ(error.userInfo["readVersion"], "1") << what;
    };
    s->setValueForKey("level", 1);
    // Would be a valid insert by itself. The count of 1 further down shows that it was held back
    // together with the conflicting update.
    record(stale, "in the stale save");
    expectConflict(stale, "4", "update");
    deleter->deleteObject(d);
    expectConflict(deleter, "4", "delete");

    auto check = contextOn(coordinator);
    EXPECT_EQ(count(check, "Record"), 1u);
    auto stored = only(check, "Record");
    EXPECT_EQ(stored->valueForKey("level"), Value(7));
    EXPECT_EQ(stored->valueForKey("flagged"), Value(true));

    // A row deleted under an update is gone under either policy, named by its object.
    auto late = contextOn(coordinator);
    // Reads the row just before the other context deletes it, so the update below aims at a row
    // that no longer exists.
    auto l = only(late, "Record");
    check->deleteObject(stored);
    save(check);
    for (auto policy : {data::MergePolicy::Error, data::MergePolicy::PropertyObjectTrump}) {
        late->setMergePolicy(policy);
        l->setValueForKey("level", 8);
        foundation::Error error;
        EXPECT_FALSE(late->save(&error));
        EXPECT_EQ(error.code, data::MergeConflict);
        EXPECT_EQ(error.userInfo["objectID"], uri);
        // With the row gone there is no stored version to report, so the key is absent and not
        // merely empty.
        EXPECT_EQ(error.userInfo.count("storedVersion"), 0u);
    }
}

// Records and details share row keys (1, 2, ...) in two hierarchies, their temporary IDs interleave, and deletes
// leave gaps that later objects fill: each ID still finds its own object, and only that one.
TEST_F(ContextTest, EachIDFindsItsObjectThroughGrowthDeletesAndReinserts) {
    std::vector<ObjectPtr> records, details;
    // Adds records and details in turn, which is what makes their temporary IDs interleave. The
    // uid follows the length of the list, and deleted objects stay in the list, so the second
    // batch starts at "r300".
    auto add = [&](int n) {
        for (int i = 0; i < n; ++i) {
            records.push_back(record(context, ("r" + std::to_string(records.size())).c_str()));
            details.push_back(context->insertNewObject("Detail"));
            records.back()->setObjectForKey("detail", details.back());
        }
    };
    auto expectRegistered = [&](const char* when) {
        size_t live = 0;
        for (const auto* list : {&records, &details}) {
            for (const auto& object : *list) {
                // A deleted object has no context once the save is done. Its ID must then find
                // nothing, even after later inserts; an object that is alive must be found as
                // itself.
                const bool gone = object->managedObjectContext() == nullptr;
                EXPECT_EQ(context->objectRegisteredForID(object->objectID()), gone ? nullptr : object)
                    << when << " " << object->objectID().URIRepresentation();
                live += gone ? 0 : 1;
            }
        }
        auto registered = context->registeredObjects();
        // Counts different addresses as well as entries. An object registered twice would make the
        // two numbers differ.
        std::set<const data::ManagedObject*> distinct;
        for (const auto& object : registered) distinct.insert(object.get());
        EXPECT_EQ(registered.size(), live) << when;
        EXPECT_EQ(distinct.size(), live) << when;
    };
    // Makes 600 objects. Deleting every third record takes 100 records and their 100 details,
    // leaving 400, and the 150 pairs added afterwards bring the total to 700.
    add(300);
    expectRegistered("temporary");
    save(context);
    // The same key in two entities: a lookup that went by the key alone would mix up record 7 and
    // detail 7.
    EXPECT_EQ(records[7]->objectID().primaryKey(), details[7]->objectID().primaryKey());
    expectRegistered("saved");
    for (size_t i = 0; i < records.size(); i += 3) context->deleteObject(records[i]);  // their details go too
    save(context);
    expectRegistered("deleted");
    add(150);
    save(context);
    expectRegistered("added again");
    auto fresh = contextOn(coordinator);
    // Index 1 was skipped by the deletion in steps of three and index 0 was not, so the first is
    // found in the store and the second is not.
    EXPECT_EQ(fresh->existingObjectWithID(records[1]->objectID(), nullptr)->valueForKey("uid"), Value("r1"));
    EXPECT_FALSE(fresh->existingObjectWithID(records[0]->objectID(), nullptr));
}

}  // namespace

namespace {

// A saved object of an entity with more properties than fit in one word of change flags: changes on both sides of
// the 64th are tracked, remembered as committed, and written, and nothing else is.
TEST(WideEntityTest, ChangesPastTheSixtyFourthPropertyAreTrackedAndWritten) {
    std::string attributes;
    // Builds the attributes a0 to a69, with a comma before each but the first.
    for (int i = 0; i < 70; ++i)
        attributes += std::string(i ? ", " : "") + "{\"name\": \"a" + std::to_string(i) + "\", \"type\": \"integer64\"}";
    foundation::Error error;
    auto model = data::Model::fromJSON(R"({"version": "Wide", "entities": [{"name": "Wide", "attributes": [)" +
                                           attributes + "]}]}",
                                       &error);
    ASSERT_TRUE(model) << error.localizedDescription();
    testsupport::TempDataRoot root;
    // Each call opens the same file with a new coordinator and a new context, so nothing passes
    // from one step of the test to the next except through the file.
    auto open = [&] {
        auto coordinator = data::PersistentStoreCoordinator::make(model);
        foundation::Error addError;
        EXPECT_TRUE(coordinator->addPersistentStore(data::kSQLiteStoreType, root.path() + "/Wide.sqlite", {}, &addError))
            << addError.localizedDescription();
        auto context = data::Context::make();
        context->setPersistentStoreCoordinator(coordinator);
        return context;
    };
    auto fetchOne = [](const std::shared_ptr<data::Context>& context) {
        foundation::Error fetchError;
        auto found = context->executeFetchRequest(data::FetchRequest("Wide"), &fetchError);
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? nullptr : found[0];
    };
    {
        auto context = open();
        auto wide = context->insertNewObject("Wide");
        // Each attribute gets its own index as its value, so a value that ended up in the wrong
        // column would be noticed.
        for (int i = 0; i < 70; ++i) wide->setValueForKey("a" + std::to_string(i), i);
        ASSERT_TRUE(context->save(&error)) << error.localizedDescription();
    }
    {
        auto context = open();
        auto wide = fetchOne(context);
        ASSERT_TRUE(wide);
        // Counting from 0, 63 is the last index that fits in a 64-bit word and 64 the first that
        // does not. The four keys lie at and away from that border, on both sides of it.
        for (const char* key : {"a1", "a63", "a64", "a69"}) wide->setValueForKey(key, 1000);
        std::set<std::string> changed;
        for (const auto& [key, value] : wide->changedValues()) changed.insert(key);
        EXPECT_EQ(changed, (std::set<std::string>{"a1", "a63", "a64", "a69"}));
        auto committed = wide->committedValuesForKeys({"a64", "a69", "a65"});
        EXPECT_EQ(committed["a64"].value, Value(64));
        EXPECT_EQ(committed["a69"].value, Value(69));
        // a65 was not changed, but 65 less 64 is 1, and a1 was. Flags that started over after 64
        // would confuse the two.
        EXPECT_EQ(committed["a65"].value, Value(65));
        ASSERT_TRUE(context->save(&error)) << error.localizedDescription();
        // The save has to clear the flags on both sides of the border, or the object would go on
        // reporting changes.
        EXPECT_TRUE(wide->changedValues().empty());
    }
    auto reopened = open();
    auto wide = fetchOne(reopened);
    ASSERT_TRUE(wide);
    // Checks all 70, not just the four: an attribute that was left alone must still hold its
    // index, for example 5 in a5, while a69 holds 1000.
    for (int i = 0; i < 70; ++i) {
        const bool set = i == 1 || i == 63 || i == 64 || i == 69;
        EXPECT_EQ(wide->valueForKey("a" + std::to_string(i)), Value(set ? 1000 : i)) << i;
    }
}

}  // namespace
