#pragma once
// Two devices A and B in one process over the app's model, and what tests of tags and links between them
// write each time: an entry with its description, a tag or an entry found by name, a hand-over with its merge.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/SyncDevice.h"
#include "tests/support/SyncSnapshot.h"
#include "tests/support/TempDataRoot.h"

namespace testsupport {

class TwoSyncDevicesTest : public testing::Test {
protected:
    void SetUp() override {
        a = std::make_unique<SyncDevice>("A", root.path() + "/A");
        b = std::make_unique<SyncDevice>("B", root.path() + "/B");
    }

    static std::shared_ptr<MoodRecord> insert(SyncDevice& d, const std::string& id) {
        auto record = d.context->insert<MoodRecord>(kMoodRecordEntityName);
        auto description = d.context->insert<MoodDescription>(kMoodDescriptionEntityName);
        record->setUniqueIdentifier(id);
        description->setUniqueIdentifier(id + "-d");
        record->setMoodDescription(description);
        record->setMoodLevel(5);
        record->setDate(foundation::Date::fromReferenceInterval(800000000));
        return record;
    }

    static std::shared_ptr<MoodTag> tag(SyncDevice& d, const std::string& name) {
        foundation::Error error;
        for (const auto& t : moodObjectsOfClass<MoodTag>(d.context->executeFetchRequest(data::FetchRequest(kMoodTagEntityName), &error)))
            if (t->tagName() == name) return t;
        return nullptr;
    }

    static std::shared_ptr<MoodRecord> entry(SyncDevice& d, const std::string& id) {
        foundation::Error error;
        for (const auto& r : moodObjectsOfClass<MoodRecord>(d.context->executeFetchRequest(data::FetchRequest(kMoodRecordEntityName), &error)))
            if (r->uniqueIdentifier() == id) return r;
        return nullptr;
    }

    static void deliver(SyncDevice& from, SyncDevice& to) {
        handOver(from, to);
        auto error = to.merge();
        ASSERT_FALSE(error) << error->localizedDescription();
    }

    TempDataRoot root;
    std::unique_ptr<SyncDevice> a, b;
};

}  // namespace testsupport
