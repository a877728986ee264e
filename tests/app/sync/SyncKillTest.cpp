/*
 * Checks that a save or merge cut off by a kill leaves stores from which sync can still go on.
 * Each Cut is handed through environment variables to a child process running SyncKillChild.Run,
 * which writes a first diary on device A and then starts the operation to be killed. The parent
 * waits for the child's signal, kills it and opens the same folders A and B under the shared root.
 * After a save it looks for a trace of the committed change in A's event store; after a merge it
 * cleans up B, merges again and compares B with A.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "app/sync/engine/MVNCheckpoint.h"
#include "tests/support/KillChild.h"
#include "tests/support/SyncDevice.h"
#include "tests/support/SyncSnapshot.h"
#include "tests/support/TempDataRoot.h"

// A child process saves or merges and is killed: at one of the engine's named checkpoints, where it tells the
// parent through a pipe and waits, or at a seeded moment after it said it was starting. The parent then opens
// what the child left as the next start of the app would.

namespace {

using testsupport::SyncDevice;

// Must differ from the level 3 that writeDiary() stores, because the parent tells by it whether
// the killed save was committed.
constexpr int64_t kKilledLevel = 9;

using testsupport::killchild::signalAndHold;
using testsupport::killchild::tell;

// A's diary before the cut: an entry with a tag, then a second save.
std::string writeDiary(SyncDevice& a) {
    auto scope = a.use();
    auto record = a.context->insert<MoodRecord>(kMoodRecordEntityName);
    auto description = a.context->insert<MoodDescription>(kMoodDescriptionEntityName);
    record->setMoodDescription(description);
    record->setMoodLevel(3);
    description->setComment("before");
    auto tag = a.context->insert<MoodTag>(kMoodTagEntityName);
    tag->setTagName("kept");
    record->addMoodTagsObject(tag);
    // Exit code 20 means the set-up failed, as distinct from 12 for a checkpoint that was not
    // reached.
    if (!a.save()) std::_Exit(20);
    return *record->uniqueIdentifier();
}

int runChild(const std::string& mode, const std::string& root, const std::string& point, int signalFd, int holdFd) {
    auto a = std::make_unique<SyncDevice>("A", root + "/A");
    const std::string id = writeDiary(*a);
    const bool atRandom = point == "random";
    // Installed only after writeDiary(), whose own save would otherwise stop at a save checkpoint
    // before the operation under test has begun. A random cut needs no handler, since the parent's
    // delay picks its moment.
    if (!atRandom)
        MVNSetCheckpointHandler([=](std::string_view name) {
            if (name == point) signalAndHold(signalFd, holdFd);
        });
    if (mode == "save") {
        auto scope = a->use();
        auto records = moodObjectsOfClass<MoodRecord>(a->context->executeFetchRequest(data::FetchRequest(kMoodRecordEntityName), nullptr));
        records.front()->setMoodLevel(kKilledLevel);
        auto more = a->context->insert<MoodTag>(kMoodTagEntityName);
        more->setTagName("during");
        records.front()->addMoodTagsObject(more);
        // Told only once the changes are prepared, so the parent's delay runs against the save and
        // not against the set-up.
        if (atRandom) tell(signalFd);
        a->save();
    } else {
        auto b = std::make_unique<SyncDevice>("B", root + "/B");
        testsupport::handOver(*a, *b);
        // The events are in B's store by now, so the parent can repeat the merge without another
        // hand-over.
        if (atRandom) tell(signalFd);
        b->merge();
    }
    (void)id;
    // The operation may finish before the delay is over. Holding here keeps the process alive for
    // the kill; a normal exit would fail the parent's check that it was killed.
    if (atRandom) signalAndHold(signalFd, holdFd);
    return 12;  // a named checkpoint was never reached
}

TEST(SyncKillChild, Run) {
    const char* mode = std::getenv("SYNC_KILL_MODE");
    if (!mode) GTEST_SKIP() << "runs only as the child of the kill test";
    std::_Exit(runChild(mode, std::getenv("SYNC_KILL_ROOT"), std::getenv("SYNC_KILL_POINT"),
                        testsupport::killchild::signalFd(), testsupport::killchild::holdFd()));
}

// The mode is "save" or "merge", and the point is a checkpoint's name or "random". A random point
// goes with a seed other than 0: the child goes by the point, the parent by the seed.
struct Cut {
    std::string mode;
    std::string point;
    int seed = 0;  // random moments: microseconds drawn from it
};

void PrintTo(const Cut& c, std::ostream* os) { *os << c.mode << " at " << c.point << (c.seed ? " " + std::to_string(c.seed) : ""); }

std::string describe(const testing::TestParamInfo<Cut>& info) {
    std::string name = info.param.mode + "_";
    // Test names may hold only letters, digits and underscores, so a dot in a point becomes an
    // underscore. The save at "random" with seed 3 is named save_random3.
    for (char c : info.param.point) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    if (info.param.seed) name += std::to_string(info.param.seed);
    return name;
}

class SyncKillTest : public testing::TestWithParam<Cut> {
protected:
    // Runs the child up to its cut and kills it there.
    void cut(const Cut& c) {
        // A moment somewhere inside the operation, or just after it.
        std::chrono::microseconds delay(0);
        if (c.seed) {
            std::mt19937 random(static_cast<uint32_t>(c.seed));
            // From 0 to 39999 microseconds. A seed repeats the same delay, but what the child is
            // doing at that moment still depends on the machine's speed.
            delay = std::chrono::microseconds(random() % 40000);
        }
        const auto outcome = testsupport::killchild::run(
            "sync-kill-child", "SyncKillChild.Run",
            {{"SYNC_KILL_MODE", c.mode}, {"SYNC_KILL_ROOT", root.path()}, {"SYNC_KILL_POINT", c.point}}, delay);
        ASSERT_TRUE(outcome.reachedPoint) << "the child ended before its cut, status " << outcome.status;
        ASSERT_TRUE(outcome.killed());
    }

    // The facade's start-up clean-up of unfinished events, until the facade does it.
    static void cleanUpIncompleteEvents(SyncDevice& d) {
        auto store = d.eventStore;
        auto ctx = store->managedObjectContext();
        ctx->performAndWait([&] {
            for (const auto& identifier : store->incompleteEventIdentifiers()) {
                auto event = MVNStoreModificationEvent::fetchStoreModificationEventWithUniqueIdentifier(identifier, *ctx);
                if (!event) continue;
                ctx->deleteObject(event);
                foundation::Error error;
                // The identifier is dropped only once the deletion is saved; if that save fails,
                // it stays registered and the event can still be found by it.
                if (ctx->save(&error)) store->deregisterIncompleteEventIdentifier(identifier);
            }
            // A second pass by type catches events still marked incomplete that the registered
            // identifiers did not lead to.
            auto unfinished = MVNStoreModificationEvent::fetchStoreModificationEventsWithTypes(
                {MVNStoreModificationEventTypeIncomplete}, std::nullopt, *ctx);
            if (unfinished)
                for (const auto& event : *unfinished) ctx->deleteObject(event);
            foundation::Error error;
            ASSERT_TRUE(ctx->save(&error)) << error.localizedDescription();
        });
    }

    testsupport::TempDataRoot root;
};

TEST_P(SyncKillTest, NothingCommittedIsLostFromSync) {
    const Cut c = GetParam();
    cut(c);
    auto a = std::make_unique<SyncDevice>("A", root.path() + "/A", false);
    if (c.mode == "save") {
        auto records = moodObjectsOfClass<MoodRecord>(a->context->executeFetchRequest(data::FetchRequest(kMoodRecordEntityName), nullptr));
        ASSERT_EQ(records.size(), 1u);
        // Level 9 means the killed save reached the store; level 3 means only the first save did.
        const bool committed = records.front()->moodLevel() == kKilledLevel;
        // A finished save event carrying the killed save's level, with nothing of it registered any more.
        bool recorded = false;
        auto ctx = a->eventStore->managedObjectContext();
        ctx->performAndWait([&] {
            auto events = MVNStoreModificationEvent::fetchStoreModificationEventsWithTypes({MVNStoreModificationEventTypeSave},
                                                                                          std::nullopt, *ctx);
            ASSERT_TRUE(events);
            for (const auto& event : *events)
                for (const auto& change : event->objectChanges())
                    if (auto values = change->propertyChangeValues())
                        for (const auto& value : *values)
                            if (change->type() == MVNObjectChangeTypeUpdate && value->propertyName == "moodLevel" &&
                                value->value == foundation::Value(kKilledLevel))
                                recorded = true;
        });
        const bool registered = !a->eventStore->incompleteMandatoryEventIdentifiers().empty();
        // Both may be there (cut before the deregistration): the store is then leeched again whole.
        if (committed) {
            // If the level is still 3, nothing is asked of the events: there is no committed
            // change that sync could lose.
            EXPECT_TRUE(recorded || registered) << "a committed save with neither its event nor its identifier";
        }
    } else {
        auto b = std::make_unique<SyncDevice>("B", root.path() + "/B", false);
        EXPECT_TRUE(b->eventStore->incompleteMandatoryEventIdentifiers().empty()) << "a merge registers nothing mandatory";
        // Has to come before the merge, so that the merge does not start with the killed run's
        // unfinished event still in the store.
        cleanUpIncompleteEvents(*b);
        auto error = b->merge();
        ASSERT_FALSE(error) << error->localizedDescription();
        // B had no entries of its own, so after a complete merge it must hold exactly what A
        // holds.
        EXPECT_EQ(testsupport::syncSnapshot(*b), testsupport::syncSnapshot(*a)) << "as an unkilled run, no object twice";
    }
}

std::vector<Cut> cuts() {
    std::vector<Cut> all;
    for (auto point : {kMVNCheckpointSaveRegistered, kMVNCheckpointSaveDidSaveBegins, kMVNCheckpointSaveDataFilesWritten,
                       kMVNCheckpointSaveBetweenSaves, kMVNCheckpointSaveAfterLastSave})
        all.push_back({"save", std::string(point)});
    for (auto point : {kMVNCheckpointMergeAfterPreCommitSave, kMVNCheckpointMergeAfterCommit, kMVNCheckpointMergeAfterEventSave})
        all.push_back({"merge", std::string(point)});
    // Seeds start at 1 because 0 stands for a cut without a delay. With the eight named points
    // this makes 28 cuts.
    for (int seed = 1; seed <= 10; ++seed) {
        all.push_back({"save", "random", seed});
        all.push_back({"merge", "random", seed});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Cuts, SyncKillTest, testing::ValuesIn(cuts()), describe);

}  // namespace
