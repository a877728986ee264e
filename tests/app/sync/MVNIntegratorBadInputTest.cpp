/*
 * Drives the merge of one simulated device, B, with change data from another, A, that was damaged
 * after it arrived. Each test saves objects on A, hands the save over to B, in two tests rewrites
 * the arrived changes inside B's event store, then merges and compares text snapshots of the two
 * devices. The order matters: the damage has to fall between the hand-over and the merge, because
 * only then is it in B's event store and not yet applied. Failures must leave B without objects,
 * while skipped values must leave the rest of the save in place.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/sync/engine/MVNEventIntegrator.h"
#include "tests/app/sync/engine/EngineFixture.h"
#include "tests/support/SyncDevice.h"
#include "tests/support/SyncSnapshot.h"
#include "tests/support/TempDataRoot.h"

namespace {

using foundation::Value;
using testsupport::SyncDevice;

// A change of the other device's save as it arrived on this one, open for damage.
struct Arrived {
    MVNObjectChange& change;
    // A working copy of the change's list. Replacing or adding entries here reaches the event
    // store only when the caller writes the list back.
    std::vector<MVNPropertyChangeValuePtr>& values;
    // Set by a damage that writes the archive itself, so that the caller does not write the list
    // back over the broken bytes.
    bool archiveReplaced = false;
    // Gives the first entry of that name, shared with the list, so assigning through it alters the
    // list's own entry. Null when the change has none: the cases that use the result directly rely
    // on the setup having set that property.
    MVNPropertyChangeValuePtr value(const std::string& name) {
        for (const auto& v : values)
            if (v->propertyName == name) return v;
        return nullptr;
    }
};

// The change's value of `name`, added when the change has none.
MVNPropertyChangeValuePtr photoValue(Arrived& a, const std::string& name) {
    if (auto found = a.value(name)) return found;
    // The new entry has a name but no value yet; the caller fills it in through the returned
    // pointer.
    a.values.push_back(std::make_shared<MVNPropertyChangeValue>(MVNPropertyChangeValue::Attribute, name));
    return a.values.back();
}

// Each change of `entity` that the other device's save brought into `device`'s event store, handed to `each`
// inside the event context; saved after.
void alterArrivedChanges(SyncDevice& device, const std::string& entity, const std::function<void(MVNObjectChange&)>& each) {
    auto ctx = device.eventStore->managedObjectContext();
    ctx->performAndWait([&] {
        foundation::Error error;
        // The fetch names no event, so changes from earlier hand-overs are visited too. It runs
        // once, before the loop, so `each` may insert further changes without having them visited
        // in turn.
        for (const auto& object : ctx->executeFetchRequest(data::FetchRequest("MVNObjectChange"), &error)) {
            auto change = std::dynamic_pointer_cast<MVNObjectChange>(object);
            if (change->nameOfEntity() == entity) each(*change);
        }
        // A fatal assertion returns from this lambda only; the calling test goes on.
        ASSERT_TRUE(ctx->save(&error)) << error.localizedDescription();
    });
}

class MVNIntegratorBadInputTest : public testing::Test {
protected:
    // The level is set for each test and put back to 1 afterwards, so it does not carry over into
    // other tests of the same process.
    void SetUp() override { MVNSetLoggingLevel(2); }
    void TearDown() override { MVNSetLoggingLevel(1); }
    testsupport::TempDataRoot root;
};

// Runs a table of damages, each on a fresh pair of devices. A case either expects an error code
// and an empty B, or expects success and lets its own check look at what B kept.
TEST_F(MVNIntegratorBadInputTest, DamagedChangesGiveAnErrorOrAreSkippedAndNothingCrashes) {
    struct Case {
        const char* name;
        const char* entity;  // the change to damage
        std::function<void(Arrived&)> damage;
        long long error;  // 0: the run succeeds
        // Called only when `error` is 0, so the failing cases leave it null. It gets B's snapshot,
        // keyed by entity and identifier such as "MoodTag:plain", and the identifier of A's
        // record.
        std::function<void(const std::map<std::string, std::string>&, const std::string& record)> check;
        // Text the captured log must contain; null leaves the log unchecked.
        const char* logged = nullptr;
    };
    // An empty result means the record is not in the snapshot.
    auto recordText = [](const std::map<std::string, std::string>& s, const std::string& id) {
        auto found = s.find("MoodRecord:" + id);
        return found == s.end() ? std::string() : found->second;
    };
    // The record arrives, its level as a new record has it.
    auto levelLeftOut = [&](const std::map<std::string, std::string>& s, const std::string& id) {
        // Needed before the next check, which an absent record would pass as well, since nothing
        // is found in an empty text.
        EXPECT_FALSE(recordText(s, id).empty());
        EXPECT_EQ(recordText(s, id).find("moodLevel=[5]"), std::string::npos) << recordText(s, id);
    };
    const std::vector<Case> cases = {
        {"a string for the level", kMoodRecordEntityName, [](Arrived& a) { a.value("moodLevel")->value = Value("high"); }, 0,
         [&](const auto& s, const std::string& id) {
             levelLeftOut(s, id);
             EXPECT_EQ(recordText(s, id).find("high"), std::string::npos);
         },
         "Value does not fit attribute MoodRecord.moodLevel"},
        {"a level out of its range", kMoodRecordEntityName, [](Arrived& a) { a.value("moodLevel")->value = Value(int64_t(100000)); }, 0,
         [&](const auto& s, const std::string& id) {
             // Neither the 5 that A saved nor the damaged 100000 may show: the value is dropped,
             // not clamped or stored.
             levelLeftOut(s, id);
             EXPECT_EQ(recordText(s, id).find("100000"), std::string::npos);
         },
         "Value does not fit"},
        {"NaN for the latitude", kMoodDescriptionEntityName,
         [](Arrived& a) { a.value("latitude")->value = Value(std::numeric_limits<double>::quiet_NaN()); }, 0,
         [&](const auto& s, const std::string&) {
             // Counted because the expectations in the loop would pass unseen if no description
             // had arrived.
             size_t descriptions = 0;
             for (const auto& [key, value] : s)
                 if (key.rfind("MoodDescription:", 0) == 0) {
                     ++descriptions;
                     // A saved 60.2 and the damage made it NaN, so -1.0 shows that the attribute
                     // was left alone while the comment of the same change was still applied.
                     EXPECT_NE(value.find("latitude=[-1.0]"), std::string::npos) << "the default stays: " << value;
                     EXPECT_NE(value.find("comment=[\"note\"]"), std::string::npos) << value;
                 }
             EXPECT_EQ(descriptions, 1u);
         },
         "Value does not fit attribute MoodDescription.latitude"},
        {"a date for the note", kMoodDescriptionEntityName,
         [](Arrived& a) { a.value("comment")->value = Value(foundation::Date::fromReferenceInterval(5)); }, 0,
         [&](const auto& s, const std::string& id) { EXPECT_FALSE(recordText(s, id).empty()); }, "Value does not fit"},
        {"an entity of another identifier", kMoodRecordEntityName, [](Arrived& a) { a.change.setNameOfEntity(kMoodTagEntityName); }, 0,
         [&](const auto& s, const std::string& id) {
             // The change keeps the record's identifier but now claims to be a tag. It must make
             // neither a record nor a tag under that identifier.
             EXPECT_TRUE(recordText(s, id).empty());
             for (const auto& [key, value] : s) EXPECT_EQ(key.find("MoodTag:" + id), std::string::npos) << key;
         },
         "names an identifier of MoodRecord"},
        {"an unknown entity", kMoodTagEntityName, [](Arrived& a) { a.change.setNameOfEntity("MoodWeather"); }, 0,
         [&](const auto& s, const std::string& id) {
             // Only the tag's change is lost; the record that linked to it still arrives.
             EXPECT_FALSE(recordText(s, id).empty());
             EXPECT_FALSE(s.count("MoodTag:plain"));
         }},
        {"an unknown attribute", kMoodRecordEntityName, [](Arrived& a) { a.value("moodLevel")->propertyName = "moodColour"; }, 0,
         levelLeftOut,
         "Attribute from change value not in model: moodColour"},
        {"a photo name out of the image folder", kMoodDescriptionEntityName,
         [](Arrived& a) { photoValue(a, "photoName")->value = Value("../../sentinel/keep.txt"); }, 0,
         [&](const auto& s, const std::string& id) {
             // The bad name is dropped without taking the record with it, and no part of the path
             // may reach a stored value.
             EXPECT_FALSE(recordText(s, id).empty());
             for (const auto& [key, value] : s) EXPECT_EQ(value.find("keep.txt"), std::string::npos) << value;
         },
         "MoodDescription.photoName names a photo the app never makes"},
        {"a thumbnail name with a folder", kMoodDescriptionEntityName,
         [](Arrived& a) { photoValue(a, "thumbName")->value = Value("x/0123456789abcdef01234567.jpg"); }, 0,
         [&](const auto& s, const std::string&) {
             for (const auto& [key, value] : s) EXPECT_EQ(value.find("x/0123"), std::string::npos) << value;
         },
         "MoodDescription.thumbName names a photo the app never makes"},
        {"a data file named ../x", kMoodDescriptionEntityName,
         [](Arrived& a) {
             // With the value emptied and a file name set, the text has to come from a data file.
             // A name that climbs out of its folder ends in the same error as a file that is
             // missing.
             a.value("comment")->value = Value();
             a.value("comment")->filename = "../x";
         },
         MVNErrorCodeMissingDataFiles, nullptr},
        {"a data file that is not there", kMoodDescriptionEntityName,
         [](Arrived& a) {
             // The name has an ordinary form here, but the test puts no file of that name in
             // place.
             a.value("comment")->value = Value();
             a.value("comment")->filename = "0F0E0D0C-0B0A-4908-8706-050403020100";
         },
         MVNErrorCodeMissingDataFiles, nullptr},
        {"an undecodable archive", kMoodRecordEntityName,
         [](Arrived& a) {
             // Eight bytes that begin like a binary property list and then stop, so no list of
             // values can be read from them.
             a.change.setPropertyChangeValuesArchive(Value(foundation::Bytes{'b', 'p', 'l', 'i', 's', 't', 0, 1}));
             a.archiveReplaced = true;
         },
         MVNErrorCodeGeneric, nullptr},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folders, "/0/A" and "/0/B" for the first, so no store or event of
        // one case is seen by the next.
        const std::string base = root.path() + "/" + std::to_string(index++);
        auto a = std::make_unique<SyncDevice>("A", base + "/A");
        auto b = std::make_unique<SyncDevice>("B", base + "/B");
        std::string id;
        {
            auto scope = a->use();
            auto record = a->context->insert<MoodRecord>(kMoodRecordEntityName);
            auto description = a->context->insert<MoodDescription>(kMoodDescriptionEntityName);
            record->setMoodLevel(5);
            record->setMoodDescription(description);
            description->setComment("note");
            description->setLatitude(60.2);
            auto tag = a->context->insert<MoodTag>(kMoodTagEntityName);
            tag->setTagName("plain");
            record->addMoodTagsObject(tag);
            // Copied out while the record is at hand; it is the key by which the checks later find
            // the same record on B.
            id = *record->uniqueIdentifier();
        }
        ASSERT_TRUE(a->save());
        const auto before = testsupport::syncSnapshot(*a);
        testsupport::handOver(*a, *b);
        alterArrivedChanges(*b, c.entity, [&](MVNObjectChange& change) {
            // The list is copied but its entries are shared pointers, so the damage edits the
            // entries in place and the write-back below stores them.
            auto values = *change.propertyChangeValues();
            Arrived arrived{change, values};
            c.damage(arrived);
            if (!arrived.archiveReplaced) change.setPropertyChangeValues(values);
        });
        // Starts after the damage is saved, so what it holds comes from the merge and the
        // snapshots after it.
        EngineLogCapture log(foundation::LogLevel::Warning);
        auto error = b->merge();
        if (c.error) {
            // Fatal, because the next line reads through the error.
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code, c.error) << error->localizedDescription();
            EXPECT_TRUE(testsupport::syncSnapshot(*b).empty()) << "nothing applied";
            // A failed run must not leave a merge event behind either.
            EXPECT_TRUE(b->eventIdentifiers(MVNStoreModificationEventTypeMerge).empty());
            if (c.error == MVNErrorCodeGeneric) {
                EXPECT_NE(error->userInfo[kMVNFailureReasonKey].find("event"), std::string::npos);
            }
        } else {
            EXPECT_FALSE(error) << error->localizedDescription();
            c.check(testsupport::syncSnapshot(*b), id);
        }
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.logged;
        }
        EXPECT_EQ(testsupport::syncSnapshot(*a), before) << "the other device is untouched";
        // Holds for both outcomes: no event may stay marked as incomplete, whether the merge
        // succeeded or gave up.
        EXPECT_TRUE(b->eventStore->incompleteEventIdentifiers().empty());
    }
}

// Identifiers are unique per entity only: a tag may be named like a record's identifier, and each relationship
// still reaches an object of its own destination.
TEST_F(MVNIntegratorBadInputTest, ATagNamedLikeARecordLinksNoWrongEntity) {
    auto a = std::make_unique<SyncDevice>("A", root.path() + "/A");
    auto b = std::make_unique<SyncDevice>("B", root.path() + "/B");
    std::string id;
    {
        auto scope = a->use();
        auto record = a->context->insert<MoodRecord>(kMoodRecordEntityName);
        auto description = a->context->insert<MoodDescription>(kMoodDescriptionEntityName);
        record->setMoodDescription(description);
        id = *record->uniqueIdentifier();
        auto tag = a->context->insert<MoodTag>(kMoodTagEntityName);
        // The tag takes the record's identifier as its name, and the description is given it
        // below, so three entities share one identifier.
        tag->setTagName(id);
        record->addMoodTagsObject(tag);
        // And a description whose identifier is the tag's too.
        description->setValueForKey("uniqueIdentifier", Value(id));
    }
    ASSERT_TRUE(a->save());
    testsupport::handOver(*a, *b);
    auto error = b->merge();
    ASSERT_FALSE(error) << error->localizedDescription();
    EXPECT_EQ(testsupport::syncSnapshot(*a), testsupport::syncSnapshot(*b));
    // One record, one description and one tag. Two empty or equally short snapshots would pass the
    // comparison above, so the count is checked as well.
    EXPECT_EQ(testsupport::syncSnapshot(*b).size(), 3u);
}

// One event may insert an identifier twice (two objects of one identity in a save, or the store the history did
// not know holding two rows of one name): one object takes both changes. A second, made for the first change
// and left without its values, would be a nameless tag that no record names, recorded later under a drawn
// identifier by whatever reads the store whole.
TEST_F(MVNIntegratorBadInputTest, AnIdentifierInsertedTwiceInOneEventMakesOneObject) {
    auto a = std::make_unique<SyncDevice>("A", root.path() + "/A");
    auto b = std::make_unique<SyncDevice>("B", root.path() + "/B");
    std::shared_ptr<MoodRecord> record;
    {
        auto scope = a->use();
        record = a->context->insert<MoodRecord>(kMoodRecordEntityName);
        auto description = a->context->insert<MoodDescription>(kMoodDescriptionEntityName);
        record->setMoodDescription(description);
    }
    ASSERT_TRUE(a->save());
    // The event comes to a device that has merged before: a full integration would delete an object its run
    // does not name and hide the fault.
    testsupport::handOver(*a, *b);
    // This merge takes in the first save, which has no tags, so the alteration below meets only
    // the tags of the second.
    ASSERT_FALSE(b->merge());
    {
        auto scope = a->use();
        record->moodDescription()->setComment("#plain #other");
        for (const char* name : {"plain", "other"}) {
            auto tag = a->context->insert<MoodTag>(kMoodTagEntityName);
            tag->setTagName(name);
            record->addMoodTagsObject(tag);
        }
    }
    ASSERT_TRUE(a->save());
    testsupport::handOver(*a, *b);
    // Gives each arrived tag change a twin, so the event inserts "plain" twice and "other" twice.
    alterArrivedChanges(*b, kMoodTagEntityName, [&](MVNObjectChange& change) {
        auto twin = b->eventStore->managedObjectContext()->insert<MVNObjectChange>("MVNObjectChange");
        // Same event, entity and identifier as the original: that is what makes it a repeat within
        // one event and not a later change.
        twin->setStoreModificationEvent(change.storeModificationEvent());
        twin->setType(MVNObjectChangeTypeInsert);
        twin->setNameOfEntity(kMoodTagEntityName);
        twin->setGlobalIdentifier(change.globalIdentifier());
        twin->setPropertyChangeValues(*change.propertyChangeValues());
    });
    auto error = b->merge();
    ASSERT_FALSE(error) << error->localizedDescription();
    const auto snapshot = testsupport::syncSnapshot(*b);
    // The key of a tag without a name. The lookup in the message runs only when the expectation
    // fails, so it does not throw when the key is absent.
    EXPECT_FALSE(snapshot.count("MoodTag:?")) << snapshot.at("MoodTag:?");
    EXPECT_EQ(snapshot, testsupport::syncSnapshot(*a));
}

}  // namespace
