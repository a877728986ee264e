/*
 * Checks the mapping between event file names and stored events in both directions. A table of
 * names is parsed without any store, and each row fixes the fields expected back. The fixture then
 * opens an event store under a temporary root, where events are created, saved and turned into
 * file objects that yield names. Those names, along with some altered ones, are parsed again, and
 * the predicate each one gives is run as a fetch whose result count is compared.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/sync/engine/MVNEventFile.h"
#include "app/sync/engine/MVNEventStore.h"
#include "platform/data/FetchRequest.h"
#include "tests/app/sync/engine/EngineFixture.h"

namespace {

// The two stores differ within their first eight characters, "ABCD-123" against "ZZZZ-999".
// Baseline names carry only that much of the store, so the decoy baseline could not be told apart
// if the prefixes were equal.
const std::string kStore = "ABCD-1234-5678-90EF";
const std::string kOther = "ZZZZ-9999-0000-1111";
const std::string kEventID = "E1E1E1E1-0000-1111-2222-333344445555";

// Rows that must be rejected stop after the parses flag; the remaining fields are then
// value-initialized and never compared.
struct NameCase {
    const char* name;
    MVNEventFileFolder folder;
    bool parses;
    bool baseline;
    bool unique;
    // A first part that is not a number does not reject the name: "x_S_7.mvnevent" parses with a
    // count of 0.
    int64_t globalCount;
    // Expected to be -1 for baselines, whose names hold no revision.
    int64_t revision;
    std::optional<std::string> store;
    // For a save this is the first eight characters of the store identifier, or all of it when
    // shorter: "ABCD-1234" gives "ABCD-123" and "S" gives "S". For a baseline it is the third part
    // of the name, absent in the two-part form.
    std::optional<std::string> prefix;
    std::optional<std::string> identifier;
};

}  // namespace

TEST(MVNEventFileTest, NamesParseInTheirThreeFormsAndNothingElse) {
    using F = MVNEventFileFolder;
    // The third part decides the form when the folder is unknown: "7" is a revision, while
    // "ABCD1234" is a store prefix. A sync-conflict suffix is dropped and the extension may be
    // missing, but one part, four parts, a leading dot, a slash or an empty name is rejected.
    const NameCase cases[] = {
        {"12_ABCD-1234_7.mvnevent", F::Unknown, true, false, true, 12, 7, "ABCD-1234", "ABCD-123", std::nullopt},
        {"3_E1E1_ABCD1234.mvnevent", F::Unknown, true, true, true, 3, -1, std::nullopt, "ABCD1234", "E1E1"},
        {"5_E1E1.mvnevent", F::Unknown, true, true, false, 5, -1, std::nullopt, std::nullopt, "E1E1"},
        // Eight digits of revision read back as a baseline wherever the folder is not known...
        {"4_S_12345678.mvnevent", F::Unknown, true, true, true, 4, -1, std::nullopt, "12345678", "S"},
        {"4_S_12345678.mvnevent", F::Baselines, true, true, true, 4, -1, std::nullopt, "12345678", "S"},
        // ...and as the save they are in "events".
        {"4_S_12345678.mvnevent", F::Events, true, false, true, 4, 12345678, "S", "S", std::nullopt},
        {"12_S_7.sync-conflict-20240101-123456-ABCDEFG.mvnevent", F::Events, true, false, true, 12, 7, "S", "S",
         std::nullopt},
        {"x_S_7.mvnevent", F::Unknown, true, false, true, 0, 7, "S", "S", std::nullopt},
        {"12_S_7", F::Unknown, true, false, true, 12, 7, "S", "S", std::nullopt},
        {"a.mvnevent", F::Unknown, false},
        {"a_b_c_d.mvnevent", F::Unknown, false},
        {".12_S_7.mvnevent", F::Unknown, false},
        {"12_../x_7.mvnevent", F::Unknown, false},
        {"", F::Unknown, false},
    };
    for (const auto& c : cases) {
        // The folder is part of the trace because the same name appears in several rows with
        // different folders.
        SCOPED_TRACE(std::string(c.name) + " in folder " + std::to_string(static_cast<int>(c.folder)));
        auto file = MVNEventFile::fromFilename(c.name, c.folder);
        // Fatal on mismatch, so the field checks below never read an empty optional.
        ASSERT_EQ(file.has_value(), c.parses);
        if (!file) continue;
        EXPECT_EQ(file->isBaseline(), c.baseline);
        EXPECT_EQ(file->eventShouldBeUnique(), c.unique);
        EXPECT_EQ(file->globalCount(), c.globalCount);
        EXPECT_EQ(file->revisionNumber(), c.revision);
        EXPECT_EQ(file->persistentStoreIdentifier(), c.store);
        EXPECT_EQ(file->persistentStorePrefix(), c.prefix);
        EXPECT_EQ(file->uniqueIdentifier(), c.identifier);
    }
}

class MVNEventFileStoreTest : public testing::Test {
protected:
    void SetUp() override {
        MVNRegisterEventModelClasses();
        store = MVNEventStore::make("MainStore", root.path() + "/events");
        foundation::Error error;
        // A fatal failure in SetUp keeps the test body from running against a store that did not
        // open.
        ASSERT_TRUE(store->prepareNewEventStore(&error)) << error.localizedDescription();
        context = store->managedObjectContext();
    }
    // Runs the file's predicate on the context's own queue and returns how many events it selects.
    // The count is captured by reference, which works because performAndWait blocks until the
    // block has finished.
    size_t matches(const MVNEventFile& file) {
        size_t count = 0;
        context->performAndWait([&] {
            data::FetchRequest request("MVNStoreModificationEvent");
            request.predicate = file.eventFetchPredicate();
            foundation::Error error;
            count = context->executeFetchRequest(request, &error).size();
            // A failed fetch could also yield zero results, which would satisfy the rows expecting
            // 0 unless the error were checked too.
            EXPECT_TRUE(error.domain.empty()) << error.localizedDescription();
        });
        return count;
    }
    // Declared first so that it is destroyed last, after the context and the store that use its
    // path.
    testsupport::TempDataRoot root;
    std::shared_ptr<MVNEventStore> store;
    std::shared_ptr<data::Context> context;
};

TEST_F(MVNEventFileStoreTest, EventsGiveTheirNamesAndAliasesAndNamesFindTheirEvents) {
    // Optionals let the files be built inside the block, where the events are at hand, and be read
    // after it.
    std::optional<MVNEventFile> saveFile, mergeFile, baselineFile, bigFile;
    context->performAndWait([&] {
        // The last two arguments are the revision and then the global count, the reverse of their
        // order in the name: 7, 12 becomes "12_..._7".
        auto save = EventModelFixture::event(*context, MVNStoreModificationEventTypeSave, kStore, 7, 12);
        auto merge = EventModelFixture::event(*context, MVNStoreModificationEventTypeMerge, kStore, 8, 13);
        auto big = EventModelFixture::event(*context, MVNStoreModificationEventTypeSave, kStore, 12345678, 14);
        auto baseline = EventModelFixture::event(*context, MVNStoreModificationEventTypeBaseline, kStore, 2, 3);
        baseline->setUniqueIdentifier(kEventID);
        // Decoys: the same numbers of another store, a baseline of another store with the same identifier.
        EventModelFixture::event(*context, MVNStoreModificationEventTypeSave, kOther, 7, 12);
        auto otherBaseline = EventModelFixture::event(*context, MVNStoreModificationEventTypeBaseline, kOther, 2, 3);
        otherBaseline->setUniqueIdentifier(kEventID);
        foundation::Error error;
        ASSERT_TRUE(context->save(&error)) << error.localizedDescription();
        saveFile.emplace(*save);
        mergeFile.emplace(*merge);
        baselineFile.emplace(*baseline);
        bigFile.emplace(*big);
    });
    EXPECT_EQ(saveFile->preferredFilename(), "12_" + kStore + "_7.mvnevent");
    EXPECT_EQ(saveFile->aliases(), std::set<std::string>{"12_" + kStore + "_7.mvnevent"});
    EXPECT_EQ(saveFile->uniqueIdentifier().has_value(), true);  // made from an event, it knows its identifier
    EXPECT_EQ(mergeFile->preferredFilename(), "13_" + kStore + "_8.mvnevent");
    // The baseline's revision, 2, appears nowhere in its name; the count, the identifier and the
    // store's first eight characters do.
    EXPECT_EQ(baselineFile->preferredFilename(), "3_" + kEventID + "_ABCD-123.mvnevent");
    EXPECT_EQ(baselineFile->aliases(),
              (std::set<std::string>{"3_" + kEventID + "_ABCD-123.mvnevent", "3_" + kEventID + ".mvnevent"}));
    EXPECT_EQ(bigFile->preferredFilename(), "14_" + kStore + "_12345678.mvnevent");

    struct Lookup {
        std::string name;
        MVNEventFileFolder folder;
        size_t found;
    };
    // In the row with no match, 12 is the save's count and 8 the merge's revision, so both numbers
    // must belong to one event. With its folder unknown, the big save's name is read as a baseline
    // with identifier kStore and prefix "12345678", which no event has.
    const Lookup lookups[] = {
        {saveFile->preferredFilename(), MVNEventFileFolder::Events, 1},
        {mergeFile->preferredFilename(), MVNEventFileFolder::Events, 1},
        {"12_" + kStore + "_8.mvnevent", MVNEventFileFolder::Events, 0},
        // The eight-digit save is found only when its folder is known.
        {bigFile->preferredFilename(), MVNEventFileFolder::Events, 1},
        {bigFile->preferredFilename(), MVNEventFileFolder::Unknown, 0},
        // The baseline by its prefix; the two-part name finds both stores' baselines of that identifier.
        {baselineFile->preferredFilename(), MVNEventFileFolder::Baselines, 1},
        {"3_" + kEventID + ".mvnevent", MVNEventFileFolder::Baselines, 2},
        {"3_" + kEventID + "_NOTTHERE.mvnevent", MVNEventFileFolder::Baselines, 0},
        // A baseline's name never finds a save, nor the reverse.
        {"12_" + kEventID + "_ABCD-123.mvnevent", MVNEventFileFolder::Baselines, 0},
    };
    for (const auto& lookup : lookups) {
        SCOPED_TRACE(lookup.name);
        auto file = MVNEventFile::fromFilename(lookup.name, lookup.folder);
        ASSERT_TRUE(file);
        // An exact count also exposes predicates that are too loose: ignoring the store would make
        // the save's name find 2, because the decoy shares its 7 and 12.
        EXPECT_EQ(matches(*file), lookup.found);
    }
}
