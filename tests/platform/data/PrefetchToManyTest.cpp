#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/platform/data/StoreFixture.h"

// Loading one to-many of many objects at once gives each the members, in the order, that loading it alone gives:
// through the members' column (with a sub-entity among them), through a link table whose positions were moved by
// later saves, and for an ordered to-many; past the store's batch of owners, and for owners named twice.
namespace {

using data::ObjectPtr;

const char* const kShelfModelJSON = R"({
  "version": "1",
  "entities": [
    {"name": "Shelf", "attributes": [{"name": "name", "type": "string"}],
     "relationships": [
        {"name": "notes", "destination": "Note", "inverse": "shelf", "toMany": true},
        {"name": "tags", "destination": "Tag", "inverse": "shelves", "toMany": true},
        {"name": "pages", "destination": "Page", "inverse": "shelf", "toMany": true, "ordered": true}]},
    {"name": "Note", "attributes": [{"name": "name", "type": "string"}],
     "relationships": [{"name": "shelf", "destination": "Shelf", "inverse": "notes"}]},
    {"name": "Memo", "parent": "Note", "attributes": [{"name": "text", "type": "string"}]},
    {"name": "Tag", "attributes": [{"name": "name", "type": "string"}],
     "relationships": [{"name": "shelves", "destination": "Shelf", "inverse": "tags", "toMany": true}]},
    {"name": "Page", "attributes": [{"name": "name", "type": "string"}],
     "relationships": [{"name": "shelf", "destination": "Shelf", "inverse": "pages"}]}
  ]
})";

const std::vector<std::string> kKeys = {"notes", "tags", "pages"};
constexpr int kShelves = 520;  // more than one batch of the SQLite store

std::vector<std::string> names(const std::vector<ObjectPtr>& objects) {
    std::vector<std::string> out;
    for (const auto& object : objects) out.push_back(object->valueForKey("name").stringOr("?"));
    return out;
}

class PrefetchToManyTest : public StoreFixture, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        storeType = GetParam();
        openWithModel(kShelfModelJSON, "Shelves.store");
        if (HasFatalFailure()) return;

        std::vector<ObjectPtr> tags;
        for (int t = 0; t < 6; ++t) {
            tags.push_back(context->insertNewObject("Tag"));
            tags.back()->setValueForKey("name", "t" + std::to_string(t));
        }
        std::vector<ObjectPtr> shelves;
        for (int i = 0; i < kShelves; ++i) {
            auto shelf = context->insertNewObject("Shelf");
            shelf->setValueForKey("name", "s" + std::to_string(1000 + i));
            shelves.push_back(shelf);
        }
        // Members made in an order other than the shelves', so that keys and positions differ from it.
        for (int i = kShelves - 1; i >= 0; --i) {
            const auto& shelf = shelves[static_cast<size_t>(i)];
            for (int n = 0; n < i % 4; ++n) {
                auto note = context->insertNewObject(n % 2 ? "Memo" : "Note");
                note->setValueForKey("name", "n" + std::to_string(i) + "." + std::to_string(n));
                note->setObjectForKey("shelf", shelf);
            }
            for (int t = 0; t < (i * 7) % 5; ++t) shelf->addObjectForKey("tags", tags[static_cast<size_t>((i + 5 - t) % 6)]);
            for (int p = 0; p < i % 3; ++p) {
                auto page = context->insertNewObject("Page");
                page->setValueForKey("name", "p" + std::to_string(i) + "." + std::to_string(p));
                page->setObjectForKey("shelf", shelf);
            }
        }
        save(context);
        // A tag taken out and put back moves to the end of the shelf's list.
        std::vector<std::pair<ObjectPtr, ObjectPtr>> moved;
        for (int i = 0; i < kShelves; i += 3) {
            const auto& shelf = shelves[static_cast<size_t>(i)];
            auto members = shelf->objectsForKey("tags");
            if (members.size() < 2) continue;
            shelf->removeObjectForKey("tags", members.front());
            moved.emplace_back(shelf, members.front());
        }
        save(context);
        for (const auto& [shelf, tag] : moved) shelf->addObjectForKey("tags", tag);
        save(context);
        context->reset();
    }

    std::vector<ObjectPtr> shelvesOf(const std::shared_ptr<data::Context>& ctx) {
        data::FetchRequest request("Shelf");
        request.sortDescriptors = {{"name", true}};
        return fetch(ctx, request);
    }
};

TEST_P(PrefetchToManyTest, EachOwnerGetsWhatItsOwnLoadGives) {
    std::map<std::string, std::map<std::string, std::vector<std::string>>> alone;
    {
        auto ctx = contextOn(coordinator);
        for (const auto& shelf : shelvesOf(ctx))
            for (const auto& key : kKeys) alone[key][shelf->valueForKey("name").stringOr("")] = names(shelf->objectsForKey(key));
    }
    auto ctx = contextOn(coordinator);
    auto shelves = shelvesOf(ctx);
    ASSERT_EQ(shelves.size(), static_cast<size_t>(kShelves));
    // One named twice, one changed before it is loaded, one a fault: the last two load as they would alone.
    auto owners = shelves;
    owners.push_back(shelves[7]);
    auto changed = shelves[9];
    auto extra = ctx->insertNewObject("Note");
    extra->setValueForKey("name", "extra");
    changed->addObjectForKey("notes", extra);
    auto fault = ctx->objectWithID(shelves[11]->objectID());
    for (const auto& key : kKeys) ctx->prefetchToMany(owners, key);

    for (const auto& shelf : shelves) {
        const std::string name = shelf->valueForKey("name").stringOr("");
        for (const auto& key : kKeys) {
            auto expected = alone[key][name];
            if (shelf == changed && key == "notes") expected.push_back("extra");
            EXPECT_EQ(names(shelf->objectsForKey(key)), expected) << name << "." << key;
        }
    }
    EXPECT_EQ(names(fault->objectsForKey("tags")), alone["tags"]["s1011"]);
}

// The members are read at the prefetch, not at the first use afterwards.
TEST_P(PrefetchToManyTest, MembersAreReadAtThePrefetch) {
    auto ctx = contextOn(coordinator);
    auto shelves = shelvesOf(ctx);
    ctx->prefetchToMany(shelves, "tags");
    ctx->prefetchToMany(shelves, "notes");
    const auto tagsBefore = names(shelves[4]->objectsForKey("tags"));
    ASSERT_FALSE(tagsBefore.empty());
    {
        auto other = contextOn(coordinator);
        auto theirs = shelvesOf(other);
        for (const auto& tag : theirs[4]->objectsForKey("tags")) theirs[4]->removeObjectForKey("tags", tag);
        for (const auto& note : theirs[3]->objectsForKey("notes")) other->deleteObject(note);
        save(other);
    }
    EXPECT_EQ(names(shelves[4]->objectsForKey("tags")), tagsBefore);
    EXPECT_EQ(shelves[3]->objectsForKey("notes").size(), 3u);
    EXPECT_TRUE(shelvesOf(contextOn(coordinator))[4]->objectsForKey("tags").empty());
}

INSTANTIATE_TEST_SUITE_P(Stores, PrefetchToManyTest, testing::Values(data::kSQLiteStoreType, data::kBinaryStoreType));

}  // namespace
