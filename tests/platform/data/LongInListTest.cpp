#include <gtest/gtest.h>

#include <set>

#include "platform/data/BinaryStore.h"
#include "tests/platform/data/StoreFixture.h"

// "IN" over lists far longer than SQLite takes as separate arguments or bound variables: the stores answer what
// evaluating the predicate on every object in memory answers.
namespace {

using data::ObjectPtr;
using data::PredicateArgument;
using foundation::Value;

class LongInListTest : public StoreFixture, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        storeType = GetParam();
        StoreFixture::SetUp();
    }

    // Every record, from a context of its own, so the answers come from the saved rows.
    std::vector<ObjectPtr> everyRecord(const std::shared_ptr<data::Context>& ctx) {
        return fetch(ctx, data::FetchRequest("Record"));
    }

    // The fetch's answer and the answer of evaluation in memory, as sets of uids.
    void expectSameAsInMemory(const std::string& format, const std::vector<PredicateArgument>& args,
                              size_t expectedCount) {
        auto ctx = contextOn(coordinator);
        foundation::Error error;
        auto predicate = data::Predicate::parse(format, args, &error);
        ASSERT_TRUE(predicate) << error.localizedDescription();
        data::FetchRequest request("Record");
        request.predicate = predicate;
        auto fetched = ctx->executeFetchRequest(request, &error);
        ASSERT_TRUE(error.domain.empty()) << format << ": " << error.localizedDescription();
        std::set<std::string> fromStore, inMemory;
        for (const auto& object : fetched) fromStore.insert(*object->valueForKey("uid").asString());
        for (const auto& object : everyRecord(ctx))
            if (predicate->evaluate(object)) inMemory.insert(*object->valueForKey("uid").asString());
        EXPECT_EQ(fromStore, inMemory) << format;
        EXPECT_EQ(fromStore.size(), expectedCount) << format;
    }
};

TEST_P(LongInListTest, TenThousandStringsAnswerAsInMemory) {
    for (int i = 0; i < 12000; ++i) {
        auto r = context->insertNewObject("Record");
        r->setValueForKey("uid", "uid-" + std::to_string(i));
    }
    auto accented = context->insertNewObject("Record");
    accented->setValueForKey("uid", "caf\u00e9");  // precomposed
    save(context);

    // Every second stored uid, a spelling that stores none, and the accent decomposed.
    std::vector<Value> uids;
    for (int i = 0; i < 19996; i += 2) uids.emplace_back("uid-" + std::to_string(i));
    uids.emplace_back("uid-none");
    uids.emplace_back("cafe\u0301");
    ASSERT_EQ(uids.size(), 10000u);
    Value list{foundation::Array(uids)};
    expectSameAsInMemory("uid IN %@", {list}, 6001);
    expectSameAsInMemory("NOT (uid IN %@)", {list}, 6000);
    expectSameAsInMemory("uid IN[c] %@", {list}, 6001);
}

TEST_P(LongInListTest, FiftyThousandObjectIDsAnswerAsInMemory) {
    std::vector<ObjectPtr> records;
    for (int i = 0; i < 30000; ++i) {
        auto r = context->insertNewObject("Record");
        r->setValueForKey("uid", "r" + std::to_string(i));
        r->setValueForKey("level", i % 700);
        records.push_back(r);
    }
    save(context);

    // Every third record, then IDs of rows that do not exist, up to 50,000.
    std::vector<data::ObjectID> ids;
    for (size_t i = 0; i < records.size(); i += 3) ids.push_back(records[i]->objectID());
    for (int64_t key = 1000000; ids.size() < 50000; ++key) ids.push_back(records[0]->objectID().inSameStore(
                                                               records[0]->objectID().entity(), key));
    ASSERT_EQ(ids.size(), 50000u);
    expectSameAsInMemory("SELF IN %@", {PredicateArgument(ids)}, 10000);
    expectSameAsInMemory("NOT (SELF IN %@)", {PredicateArgument(ids)}, 20000);

    // Numbers too go in as one value.
    std::vector<Value> levels;
    for (int level = 0; level < 600; level += 2) levels.emplace_back(level);
    size_t expected = 0;
    for (int i = 0; i < 30000; ++i) expected += (i % 700) < 600 && (i % 700) % 2 == 0;
    expectSameAsInMemory("level IN %@", {Value(foundation::Array(levels))}, expected);
}

// ASCII rows are looked up without conversion: they must still meet items that only fold to them (a Kelvin
// sign decomposes to "K", "ß" folds to "ss"), under each option.
TEST_P(LongInListTest, AsciiRowsMeetItemsThatFoldToThem) {
    for (const char* uid : {"K", "k", "ss", "SS", "Abc", "abc", "cafe", "caf\u00e9", "\u212A"}) {
        auto r = context->insertNewObject("Record");
        r->setValueForKey("uid", uid);
    }
    save(context);
    const std::vector<Value> items = {Value("\u212A"), Value("\u00df"), Value("ABC"), Value("cafe\u0301")};
    struct Case {
        const char* format;
        size_t count;
    } cases[] = {{"uid IN %@", 3}, {"uid IN[c] %@", 8}, {"uid IN[cd] %@", 9}};
    for (const auto& c : cases) expectSameAsInMemory(c.format, {PredicateArgument(Value(foundation::Array(items)))}, c.count);
}

INSTANTIATE_TEST_SUITE_P(Stores, LongInListTest, testing::Values(data::kSQLiteStoreType, data::kBinaryStoreType),
                         [](const auto& param) {
                             return std::string(std::string(param.param) == data::kSQLiteStoreType ? "SQLite" : "Binary");
                         });

}  // namespace
