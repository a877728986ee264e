#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "app/sync/engine/MVNCheckpoint.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "tests/app/sync/CloudRounds.h"
#include "tests/support/KillChild.h"
#include "tests/support/TempDataRoot.h"

// A child process merges device B over the cloud folder, taking in A's entries and photo and sending out its
// own, and is killed at one of the transfers' named checkpoints, where it tells the parent through a pipe and
// waits. The parent then opens B as the next start of the app would: the next merge completes, every event is
// held once, nothing partial lies under a real name, and A and B then converge.

namespace {

using namespace cloudrounds;

using testsupport::killchild::signalAndHold;

const foundation::Dictionary kRegistration{{"storeIdentifier", foundation::Value(std::string("B"))}};

std::optional<foundation::Error> registerStore(SyncCloudDevice& d) {
    auto identifier = d->eventStore->persistentStoreIdentifier().value_or("");
    return d.onMain([&d, identifier](auto done) { d.manager->setRegistrationInfo(kRegistration, identifier, done); });
}

std::optional<foundation::Dictionary> registrationOf(SyncCloudDevice& d) {
    auto identifier = d->eventStore->persistentStoreIdentifier().value_or("");
    std::optional<foundation::Dictionary> info;
    d.onMain([&](auto done) {
        d.manager->retrieveRegistrationInfoForStoreWithIdentifier(identifier, [&info, done](auto found, auto error) {
            info = found;
            done(error);
        });
    });
    return info;
}

// A few seeded edits, photos among them.
void editSome(SyncCloudDevice& d, uint32_t seed, int count) {
    Edits edits = editsFor(seed);
    uint32_t planned = seed;
    for (int i = 0; i < count; ++i) ASSERT_TRUE(editOnce(*d, edits, planned));
    // A photo for certain.
    auto scope = d->use();
    auto record = recordsOf(*d).front();
    givePhoto(record->moodDescription(), edits);
    ASSERT_TRUE(d->save());
}

TEST(SyncCloudKillChild, Merge) {
    const char* root = std::getenv("SYNC_CLOUD_KILL_ROOT");
    if (!root) GTEST_SKIP() << "runs only as the child of the kill test";
    const std::string point = std::getenv("SYNC_CLOUD_KILL_POINT");
    const int signalFd = testsupport::killchild::signalFd();
    const int holdFd = testsupport::killchild::holdFd();
    SyncCloudDevice b("B", std::string(root) + "/B", std::string(root) + "/cloud", false);
    editSome(b, 20, 4);
    MVNSetCheckpointHandler([=](std::string_view name) {
        if (name == point) signalAndHold(signalFd, holdFd);
    });
    if (registerStore(b)) std::_Exit(11);
    if (b.sync()) std::_Exit(12);
    std::_Exit(13);  // the checkpoint was never reached
}

class SyncCloudKillTest : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        cloud = root.path() + "/cloud";
        foundation::createDirectory(cloud, true);
        // A's diary with photos is in the cloud; B exists and has never merged.
        SyncCloudDevice a("A", root.path() + "/A", cloud);
        editSome(a, 10, 5);
        ASSERT_FALSE(a.sync());
        SyncCloudDevice b("B", root.path() + "/B", cloud);
    }

    void cutAt(const std::string& point) {
        const auto outcome = testsupport::killchild::run(
            "sync-cloud-kill-child", "SyncCloudKillChild.Merge",
            {{"SYNC_CLOUD_KILL_ROOT", root.path()}, {"SYNC_CLOUD_KILL_POINT", point}});
        ASSERT_TRUE(outcome.reachedPoint)
            << "the child ended before " << point << ", status " << WEXITSTATUS(outcome.status);
        ASSERT_TRUE(outcome.killed());
    }

    // The facade's start-up clean-up of unfinished events.
    static void cleanUpIncompleteEvents(testsupport::SyncDevice& d) {
        auto store = d.eventStore;
        auto ctx = store->managedObjectContext();
        ctx->performAndWait([&] {
            for (const auto& identifier : store->incompleteEventIdentifiers()) {
                if (auto event = MVNStoreModificationEvent::fetchStoreModificationEventWithUniqueIdentifier(identifier, *ctx))
                    ctx->deleteObject(event);
                foundation::Error error;
                if (ctx->save(&error)) store->deregisterIncompleteEventIdentifier(identifier);
            }
        });
    }

    // Every event held once.
    static void expectEachEventOnce(testsupport::SyncDevice& d) {
        std::map<std::string, int> seen;
        auto ctx = d.eventStore->managedObjectContext();
        ctx->performAndWait([&] {
            for (const auto& object : ctx->executeFetchRequest(data::FetchRequest("MVNStoreModificationEvent"), nullptr))
                if (auto event = std::dynamic_pointer_cast<MVNStoreModificationEvent>(object)) ++seen[event->uniqueIdentifier()];
        });
        for (const auto& [identifier, count] : seen) EXPECT_EQ(count, 1) << identifier << " on " << d.name();
    }

    // Under every real name in the cloud and the image store lies a whole file: an event file that opens as a
    // binary store, a data file equal to its sender's, an image that decodes.
    void expectNothingPartial(testsupport::SyncDevice& a, testsupport::SyncDevice& b) {
        for (const char* folder : {"/MainStore/events", "/MainStore/baselines"})
            for (const auto& [name, digest] : testsupport::syncFolderDigests(cloud + folder)) {
                if (name.front() == '.') continue;
                foundation::Error error;
                auto metadata = data::PersistentStoreCoordinator::metadataForPersistentStore(cloud + folder + "/" + name, &error);
                EXPECT_TRUE(metadata && metadata->storeType == data::kBinaryStoreType) << folder << "/" << name;
            }
        std::map<std::string, std::string> sent;
        for (auto* d : {&a, &b}) {
            auto scope = d->use();
            for (const auto& dir : {d->eventStore->pathToDataFileDirectory(), d->eventStore->pathToNewlyImportedDataFileDirectory()})
                for (const auto& [name, digest] : testsupport::syncFolderDigests(dir)) sent[name] = digest;
        }
        for (const auto& [name, digest] : testsupport::syncFolderDigests(cloud + "/MainStore/data")) {
            if (name.front() == '.') continue;
            EXPECT_EQ(digest, sent.count(name) ? sent[name] : "none") << "data/" << name;
        }
        for (auto* d : {&a, &b}) {
            const std::string images = d->root() + "/Library/imageStore";
            for (const auto& [name, digest] : testsupport::syncFolderDigests(images)) {
                if (name.front() == '.') continue;
                EXPECT_TRUE(graphics::loadImageFile(images + "/" + name)) << d->name() << "'s image " << name;
            }
        }
    }

    testsupport::TempDataRoot root;
    std::string cloud;
};

TEST_P(SyncCloudKillTest, TheNextMergeCompletesWithEverythingOnce) {
    cutAt(GetParam());
    std::vector<std::unique_ptr<SyncCloudDevice>> devices;
    devices.push_back(std::make_unique<SyncCloudDevice>("A", root.path() + "/A", cloud, false));
    devices.push_back(std::make_unique<SyncCloudDevice>("B", root.path() + "/B", cloud, false));
    auto& a = *devices[0];
    auto& b = *devices[1];
    cleanUpIncompleteEvents(*b);
    // The leech's registration is written again when the cloud does not have it.
    if (!registrationOf(b)) {
        ASSERT_FALSE(registerStore(b));
    }
    auto error = b.sync();
    ASSERT_FALSE(error) << "step " << error->userInfo["step"] << ": " << error->localizedDescription();
    expectEachEventOnce(*b);
    EXPECT_EQ(registrationOf(b), kRegistration);
    mergeUntilQuiet(devices, cloud, 0);
    expectEachEventOnce(*a);
    expectEachEventOnce(*b);
    expectNothingPartial(*a, *b);
    expectConverged(devices, 0);
}

INSTANTIATE_TEST_SUITE_P(Checkpoints, SyncCloudKillTest,
                         testing::Values(std::string(kMVNCheckpointImportCopied), std::string(kMVNCheckpointImportSaved),
                                         std::string(kMVNCheckpointDownloadBeforeDeletion), std::string(kMVNCheckpointStaged),
                                         std::string(kMVNCheckpointUploaded), std::string(kMVNCheckpointPhotoPlaced),
                                         std::string(kMVNCheckpointRegistrationWritten)),
                         [](const testing::TestParamInfo<std::string>& point) {
                             std::string name;
                             for (char c : point.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace
