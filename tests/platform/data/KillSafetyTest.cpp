#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/data/BinaryStore.h"
#include "platform/data/Context.h"
#include "platform/data/ValueTransformer.h"
#include "tests/support/KillChild.h"
#include "tests/support/TempDataRoot.h"

// A child process makes some saves, then a long one, and is killed in the middle of it; the parent then opens the
// store and finds every earlier save whole. The child is this very test program, started again with the store
// to use in its environment; it tells the parent through a pipe when it is inside the long save.

namespace {

using data::ObjectPtr;
using foundation::Value;

constexpr int kEarlierSaves = 5;
constexpr int kLongSaveEntries = 3000;  // with their payloads, more than SQLite keeps in memory before writing

const char* kModel = R"({"version": "Kill 1", "entities": [
    {"name": "Entry", "attributes": [
        {"name": "n", "type": "integer64"},
        {"name": "payload", "type": "binary"},
        {"name": "mark", "type": "transformable", "transformer": "KillSwitch"}],
     "relationships": [{"name": "tags", "destination": "Tag", "inverse": "entries", "toMany": true}]},
    {"name": "Tag", "attributes": [{"name": "name", "type": "string"}],
     "relationships": [{"name": "entries", "destination": "Entry", "inverse": "tags", "toMany": true}]}]})";

foundation::Bytes payloadFor(int64_t n, size_t size) {
    foundation::Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((n * 31 + static_cast<int64_t>(i)) & 0xFF);
    return bytes;
}

using testsupport::killchild::signalAndHold;

void registerKillSwitch(int signalFd, int holdFd) {
    // "stop" as a value stops the process while the save is being written; anything else is stored as it is.
    data::registerValueTransformer("KillSwitch", {[=](const Value& v) -> std::optional<foundation::Bytes> {
                                                      const auto* s = v.asString();
                                                      if (!s) return std::nullopt;
                                                      if (*s == "stop" && signalFd >= 0) signalAndHold(signalFd, holdFd);
                                                      return foundation::Bytes(s->begin(), s->end());
                                                  },
                                                  [](const foundation::Bytes& b) -> std::optional<Value> {
                                                      return Value(std::string(b.begin(), b.end()));
                                                  }});
}

std::shared_ptr<data::Context> openStore(const std::string& type, const std::string& path, foundation::Error* error) {
    auto model = data::Model::fromJSON(kModel, error);
    if (!model) return nullptr;
    auto coordinator = data::PersistentStoreCoordinator::make(model);
    if (!coordinator->addPersistentStore(type, path, {}, error)) return nullptr;
    auto context = data::Context::make(data::Context::ConcurrencyType::Confinement);
    context->setPersistentStoreCoordinator(coordinator);
    return context;
}

// The child's part: earlier saves that each insert an entry with a tag and rewrite the previous entry, then the
// long save.
int runChild(const std::string& type, const std::string& path, int signalFd, int holdFd) {
    registerKillSwitch(signalFd, holdFd);
    foundation::Error error;
    auto context = openStore(type, path, &error);
    if (!context) return 10;
    ObjectPtr previous;
    for (int i = 1; i <= kEarlierSaves; ++i) {
        auto entry = context->insertNewObject("Entry");
        entry->setValueForKey("n", i);
        entry->setValueForKey("payload", Value(payloadFor(i, 1000)));
        entry->setValueForKey("mark", "saved");
        auto tag = context->insertNewObject("Tag");
        tag->setValueForKey("name", "tag " + std::to_string(i));
        entry->addObjectForKey("tags", tag);
        if (previous) previous->setValueForKey("payload", Value(payloadFor(-i, 2000)));
        if (!context->save(&error)) return 11;
        previous = entry;
    }
    auto store = std::dynamic_pointer_cast<data::BinaryStore>(
        context->persistentStoreCoordinator()->persistentStores().front());
    if (store) store->setBeforeRenameHook([=] { signalAndHold(signalFd, holdFd); });
    previous->setValueForKey("payload", Value(payloadFor(0, 10)));
    for (int i = 0; i < kLongSaveEntries; ++i) {
        auto entry = context->insertNewObject("Entry");
        entry->setValueForKey("n", 1000 + i);
        entry->setValueForKey("payload", Value(payloadFor(i, 4000)));
        // The SQLite store stops in the middle of its rows; the binary store once the new file is written.
        entry->setValueForKey("mark", !store && i == kLongSaveEntries - 10 ? "stop" : "long");
        entry->addObjectForKey("tags", context->insertNewObject("Tag"));
    }
    context->save(&error);
    return 12;  // the parent should have killed us before this
}

TEST(KillSafetyChild, Run) {
    const char* type = std::getenv("MOOD_KILL_CHILD_TYPE");
    if (!type) GTEST_SKIP() << "runs only as the child of the kill test";
    std::_Exit(runChild(type, std::getenv("MOOD_KILL_CHILD_PATH"), testsupport::killchild::signalFd(),
                        testsupport::killchild::holdFd()));
}

class KillSafetyTest : public testing::TestWithParam<const char*> {};

TEST_P(KillSafetyTest, AKilledLongSaveLeavesEveryEarlierSaveWhole) {
    const std::string type = GetParam();
    testsupport::TempDataRoot root;
    const std::string path = root.path() + "/Killed.store";
    // Waits until the child is inside the long save, or gave up.
    const auto outcome = testsupport::killchild::run("kill-test-child", "KillSafetyChild.Run",
                                                     {{"MOOD_KILL_CHILD_TYPE", type}, {"MOOD_KILL_CHILD_PATH", path}});
    ASSERT_TRUE(outcome.reachedPoint) << "the child ended before its long save, status " << outcome.status;
    ASSERT_TRUE(outcome.killed());

    // The kill came in the middle of writing: SQLite's journal of the open transaction, or the new binary file
    // not yet renamed, is still there.
    size_t leftovers = 0;
    for (const auto& file : std::filesystem::directory_iterator(root.path()))
        if (file.path().string() != path) ++leftovers;
    EXPECT_EQ(leftovers, 1u);
    if (type == data::kSQLiteStoreType) {
        EXPECT_TRUE(std::filesystem::exists(path + "-journal"));
    }

    registerKillSwitch(-1, -1);
    foundation::Error error;
    auto context = openStore(type, path, &error);
    ASSERT_TRUE(context) << error.localizedDescription();
    data::FetchRequest request("Entry");
    request.sortDescriptors = {{"n", true}};
    auto entries = context->executeFetchRequest(request, &error);
    ASSERT_EQ(entries.size(), static_cast<size_t>(kEarlierSaves)) << error.localizedDescription();
    for (int i = 1; i <= kEarlierSaves; ++i) {
        const auto& entry = entries[static_cast<size_t>(i - 1)];
        EXPECT_EQ(entry->valueForKey("n"), Value(i));
        // Rewritten by the next save, except the last one, whose rewrite was part of the killed save.
        auto expected = i < kEarlierSaves ? payloadFor(-(i + 1), 2000) : payloadFor(i, 1000);
        EXPECT_EQ(entry->valueForKey("payload"), Value(expected)) << i;
        EXPECT_EQ(entry->valueForKey("mark"), Value("saved"));
        auto tags = entry->objectsForKey("tags");
        ASSERT_EQ(tags.size(), 1u) << i;
        EXPECT_EQ(tags[0]->valueForKey("name"), Value("tag " + std::to_string(i)));
    }
    EXPECT_EQ(context->countForFetchRequest(data::FetchRequest("Tag"), &error), static_cast<size_t>(kEarlierSaves));
    // And the store takes new saves.
    context->insertNewObject("Entry")->setValueForKey("n", 99);
    ASSERT_TRUE(context->save(&error)) << error.localizedDescription();
    auto again = openStore(type, path, &error);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->countForFetchRequest(data::FetchRequest("Entry"), &error), static_cast<size_t>(kEarlierSaves + 1));
}

INSTANTIATE_TEST_SUITE_P(BothTypes, KillSafetyTest, testing::Values(data::kSQLiteStoreType, data::kBinaryStoreType));

}  // namespace
