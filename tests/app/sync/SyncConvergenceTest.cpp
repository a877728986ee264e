/*
 * Checks that diaries edited apart become equal once their devices have exchanged all events and
 * merged. converge() sets up the devices, each with a folder of its own, and a plan of entries,
 * then takes 40 steps drawn from one generator: edits, hand-overs, merges and edits of a shared
 * entry. Then it brings all devices together and compares their snapshots with the first one's.
 * Handing over and merging are separate steps, so a device may go on editing while it holds events
 * it has not integrated.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/DiaryBuilder.h"
#include "tests/support/SyncDevice.h"
#include "tests/support/SyncSnapshot.h"
#include "tests/support/TempDataRoot.h"

namespace {

using testsupport::SyncDevice;

// Devices that have not met yet can each insert a tag of the same name. The edits draw below(6),
// which has to change with the length of this list.
const char* const kTagNames[] = {"work", "home", "run", "sleep", "coffee", "friends"};

// Seeded edits on several devices with hand-overs and merges in between, in an order drawn from the seed; at the
// end every device has every event, and every entry store holds the same objects.
class SyncConvergenceTest : public testing::TestWithParam<int> {
protected:
    // The steps all draw from this one generator, so adding, dropping or reordering a call of
    // below() changes whatever follows it for a given seed.
    struct Run {
        std::mt19937 random;
        std::vector<std::unique_ptr<SyncDevice>> devices;
        std::vector<testsupport::DiaryEntry> plan;
        size_t planned = 0;
        uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(random() % n); }
    };

    static std::vector<std::shared_ptr<MoodRecord>> records(SyncDevice& d) {
        foundation::Error error;
        auto request = data::FetchRequest(kMoodRecordEntityName);
        // The index drawn in edit() must not depend on the order in which the store happens to
        // return its rows.
        request.sortDescriptors = {{"uniqueIdentifier", true}};
        return moodObjectsOfClass<MoodRecord>(d.context->executeFetchRequest(request, &error));
    }

    static std::shared_ptr<MoodTag> tagNamed(SyncDevice& d, const std::string& name) {
        foundation::Error error;
        for (const auto& tag : moodObjectsOfClass<MoodTag>(d.context->executeFetchRequest(data::FetchRequest(kMoodTagEntityName), &error)))
            if (tag->tagName() == name) return tag;
        // The new tag is not saved here; the save at the end of edit() stores it together with the
        // link to it.
        auto tag = d.context->insert<MoodTag>(kMoodTagEntityName);
        tag->setTagName(name);
        return tag;
    }

    // One edit of the device's diary, saved.
    static void edit(Run& run, SyncDevice& d) {
        auto scope = d.use();
        auto all = records(d);
        // An empty diary can only take an insert, and then no number is drawn. Otherwise 0
        // inserts, 1 to 4 change a record and 5 deletes it.
        const uint32_t kind = all.empty() ? 0 : run.below(6);
        if (kind == 0) {
            const auto& entry = run.plan[run.planned++ % run.plan.size()];
            auto record = d.context->insert<MoodRecord>(kMoodRecordEntityName);
            auto description = d.context->insert<MoodDescription>(kMoodDescriptionEntityName);
            record->setMoodDescription(description);
            record->setDate(entry.date);
            record->setMoodLevel(entry.level);
            description->setComment(entry.note);
            if (run.below(3) == 0) description->setPhoto(testsupport::diaryPicture(static_cast<int>(run.below(5)), 24, 16));
            record->addMoodTagsObject(tagNamed(d, kTagNames[run.below(6)]));
        } else {
            auto record = all[run.below(static_cast<uint32_t>(all.size()))];
            switch (kind) {
            case 1: record->moodDescription()->setComment("edited " + std::to_string(run.below(1000))); break;
            case 2: record->setMoodLevel(1 + run.below(9)); break;
            case 3: record->addMoodTagsObject(tagNamed(d, kTagNames[run.below(6)])); break;
            case 4: {
                auto tags = record->moodTags();
                if (!tags.empty()) record->removeMoodTagsObject(tags[run.below(static_cast<uint32_t>(tags.size()))]);
                break;
            }
            default: d.context->deleteObject(record); break;
            }
        }
        foundation::Error error;
        ASSERT_TRUE(d.save(&error)) << d.name() << ": " << error.localizedDescription();
    }

    void converge(int deviceCount) {
        const int seed = GetParam();
        SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(deviceCount) + " devices");
        Run run;
        run.random.seed(static_cast<uint32_t>(seed));
        testsupport::DiaryOptions options;
        options.years = 0;
        options.extraDays = 20;
        // A fixed last day and time zone keep the plan independent of the machine's clock and
        // zone.
        options.lastDay = foundation::Date::fromReferenceInterval(800000000);
        options.timeZone = "Europe/Helsinki";
        options.seed = static_cast<uint32_t>(seed);
        run.plan = testsupport::diaryEntries(options);
        for (int i = 0; i < deviceCount; ++i) {
            const std::string name(1, static_cast<char>('A' + i));
            run.devices.push_back(std::make_unique<SyncDevice>(name, root.path() + "/" + name));
        }
        const auto count = static_cast<uint32_t>(deviceCount);
        for (int step = 0; step < 40; ++step) {
            // Of the ten values, 0 to 4 edit, 5 to 7 hand over, 8 merges and 9 takes the last
            // branch.
            const uint32_t what = run.below(10);
            auto& d = *run.devices[run.below(count)];
            if (what < 5) {
                edit(run, d);
            } else if (what < 8) {
                auto& from = *run.devices[run.below(count)];
                // If the same device is drawn twice, the step does nothing.
                if (&from != &d) testsupport::handOver(from, d);
            } else if (what < 9) {
                auto error = d.merge();
                ASSERT_FALSE(error) << d.name() << " at step " << step << ": " << error->localizedDescription();
            } else {
                // One entry edited on two devices at once, both knowing it.
                auto& other = *run.devices[(run.below(count - 1) + 1 + static_cast<uint32_t>(&d - run.devices[0].get())) % count];
                auto mine = records(d);
                for (const auto& record : mine) {
                    auto theirs = records(other);
                    for (const auto& candidate : theirs)
                        if (candidate->uniqueIdentifier() == record->uniqueIdentifier()) {
                            record->setMoodLevel(1 + run.below(9));
                            candidate->setMoodLevel(1 + run.below(9));
                            candidate->moodDescription()->setComment("both " + std::to_string(step));
                            ASSERT_TRUE(d.save());
                            ASSERT_TRUE(other.save());
                            // Leaves both loops after the first match, so a step changes at most
                            // one entry; without a match it changes none.
                            goto done;
                        }
                }
            done:;
            }
        }
        // Everyone gets everything, then merges; twice, so the merge events travel too.
        for (int round = 0; round < 2; ++round)
            for (auto& to : run.devices) {
                // With three devices, A merges first in round one, before B and C have merged, so
                // what their merges record can reach A only in round two.
                for (auto& from : run.devices)
                    if (from != to) testsupport::handOver(*from, *to);
                auto error = to->merge();
                ASSERT_FALSE(error) << to->name() << ": " << error->localizedDescription();
            }
        const auto expected = testsupport::syncSnapshot(*run.devices[0]);
        // Looking at the first device is enough: the others must equal its snapshot, so a doubled
        // object elsewhere shows up as a difference below.
        for (const auto& [key, value] : expected) EXPECT_EQ(value.find("TWICE"), std::string::npos) << key;
        for (size_t i = 1; i < run.devices.size(); ++i) {
            const auto other = testsupport::syncSnapshot(*run.devices[i]);
            EXPECT_EQ(other, expected) << "device " << run.devices[i]->name() << " differs; seed " << seed;
        }
        if (HasFailure()) std::cerr << "failing seed: " << seed << " with " << deviceCount << " devices\n";
    }

    testsupport::TempDataRoot root;
};

TEST_P(SyncConvergenceTest, TwoDevices) { converge(2); }
TEST_P(SyncConvergenceTest, ThreeDevices) { converge(3); }

// The end of the range is excluded: seeds 1 to 8, each with two and with three devices, make 16
// runs.
INSTANTIATE_TEST_SUITE_P(Seeds, SyncConvergenceTest, testing::Range(1, 9));

}  // namespace
