/*
 * Moves sync events between two stores through event files and checks that what arrives equals
 * what was recorded. Saves are written into the source store, one migrator exports them to files
 * under a temporary root, and a second migrator imports these into the target, where dumps and
 * object counts are compared. Migrators answer through completions, so a test has to wait for the
 * answer before it looks at a file or a store. Other cases read the files directly, or feed in
 * missing, ambiguous, damaged and repeated events to pin down which error comes back and what
 * stays behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "app/sync/engine/MVNEventMigrator.h"
#include "app/sync/engine/MVNFoundation.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/foundation/FileManager.h"
#include "tests/app/sync/engine/EngineFixture.h"
#include "tests/app/sync/engine/EventFiles.h"
#include "tests/support/TempDataRoot.h"

using namespace eventfiles;
using foundation::Error;
using foundation::Value;

namespace {

// The two stores need different identifiers: events are recorded as saves of A, and each of them
// also carries a revision of B. A's identifier is also built into the download file names further
// down.
const std::string kA = "AAAAAAAA-1111-2222-3333-444444444444";
const std::string kB = "BBBBBBBB-1111-2222-3333-444444444444";
const std::string kPhoto = "00a1b2c3d4e5f60718293a4b.jpg";

class MVNEventMigratorTest : public testing::Test {
protected:
    // Both stores live in their own directory under one root, so an event can get from one to the
    // other only through a file.
    void SetUp() override {
        source = leechedStore(root.path() + "/a");
        target = leechedStore(root.path() + "/b");
        source->setPersistentStoreIdentifier(kA);
        target->setPersistentStoreIdentifier(kB);
    }

    // Turns a completion-style call into a return value; an empty optional means success, hence
    // the many ASSERT_FALSE(run(...)). The completion writes to locals of this call by reference,
    // so the function must not return before it has run. The result is stored before the flag is
    // set, so that whoever sees the flag finds the result.
    std::optional<Error> run(const std::function<void(MVNEventMigrator::Completion)>& start) {
        bool done = false;
        std::optional<Error> result;
        start([&](std::optional<Error> error) {
            result = error;
            done = true;
        });
        waitFor(done);
        return result;
    }

    // A save of A at revision `revision` touching the record `record`, with a photo when asked.
    void recordSave(int64_t revision, int64_t count, const std::string& record, bool photo = false) {
        auto ctx = source->managedObjectContext();
        ctx->performAndWait([&] {
            // The event gets its own revision for A plus one record for B at 3, so every recorded
            // save accounts for two revision rows.
            auto e = event(*ctx, MVNStoreModificationEventTypeSave, kA, revision, count, {{kB, 3}});
            // The lookup comes first so that a second save of the same record reuses its
            // identifier instead of creating a twin. The answer is aligned with the question and
            // holds null for an unknown string, hence the check of element 0 as well as of the
            // list.
            auto gids = MVNGlobalIdentifier::fetchGlobalIdentifiersForIdentifierStrings({record}, {"MoodRecord"}, *ctx);
            auto gid = gids && !gids->empty() && (*gids)[0] ? (*gids)[0] : globalIdentifier(*ctx, "MoodRecord", record);
            change(*ctx, e, gid, "level", Value(int64_t{revision}), photo ? std::optional<std::string>(kPhoto) : std::nullopt);
            // The tag is named after the revision, so each revision adds an identifier of its own.
            // Saves 1 and 2 of "rec-1" together leave three identifiers (rec-1, tag-1, tag-2) and
            // four changes.
            auto tag = globalIdentifier(*ctx, "MoodTag", "tag-" + std::to_string(revision));
            change(*ctx, e, tag, "tagName", Value(std::string("t")));
        });
        save(*source);
    }

    std::string file(const std::string& name) { return root.path() + "/" + name; }

    // Members are destroyed in reverse order, so the fixture lets go of its stores before the
    // directory that holds their files. Keep the root declared first.
    testsupport::TempDataRoot root;
    std::shared_ptr<MVNEventStore> source, target;
};

}  // namespace

TEST_F(MVNEventMigratorTest, AnEventTravelsWholeAndASharedIdentifierOnce) {
    recordSave(1, 1, "rec-1", true);
    recordSave(2, 2, "rec-1");  // shares the record's global identifier with the first
    MVNEventMigrator out(source);
    ASSERT_FALSE(run([&](auto done) { out.migrateLocalEventWithRevision(1, file("1.mvnevent"), {200, 300}, done); }));
    ASSERT_FALSE(run([&](auto done) { out.migrateLocalEventWithRevision(2, file("2.mvnevent"), {200, 300}, done); }));

    // The target already knows the record: its identifier is reused, not copied.
    auto ctx = target->managedObjectContext();
    ctx->performAndWait([&] { globalIdentifier(*ctx, "MoodRecord", "rec-1"); });
    save(*target);
    MVNEventMigrator in(target);
    ASSERT_FALSE(run([&](auto done) { in.migrateEventsInFromFiles({file("1.mvnevent"), file("2.mvnevent")}, done); }));
    size_t registered = 0;
    target->managedObjectContext()->performAndWait([&] { registered = target->managedObjectContext()->registeredObjects().size(); });
    EXPECT_LT(registered, 20u) << "the context keeps what it imported";
    EXPECT_EQ(dump(*target), dump(*source));
    // File 1 brings rec-1 and tag-1, file 2 brings rec-1 and tag-2, and the target held rec-1
    // beforehand. Without reuse, the count would be above three.
    EXPECT_EQ(countOf(*target, "MVNGlobalIdentifier"), 3u);  // rec-1 once, two tags
    EXPECT_EQ(countOf(*target, "MVNDataFile"), 1u);
    EXPECT_TRUE(target->incompleteEventIdentifiers().empty());

    // An empty list changes nothing.
    ASSERT_FALSE(run([&](auto done) { in.migrateEventsInFromFiles({}, done); }));
    EXPECT_EQ(dump(*target), dump(*source));
}

// Changes the source's context after the save and exports without saving again. The files must
// follow the context: the first event leaves with two data files, the second with none.
TEST_F(MVNEventMigratorTest, AnExportTakesTheContextsDataFilesNotOnlyTheSavedOnes) {
    recordSave(1, 1, "rec-1", true);
    recordSave(2, 2, "rec-2", true);
    // A data file of the first save's change, not saved yet, and one of the second save's taken away.
    auto ctx = source->managedObjectContext();
    ctx->performAndWait([&] {
        auto first = MVNStoreModificationEvent::fetchStoreModificationEventsWithTypes({200}, kA, *ctx);
        // A failing ASSERT returns only from this lambda, not from the test, and works here
        // because the lambda returns void.
        ASSERT_TRUE(first);
        for (const auto& e : *first)
            for (const auto& c : e->objectChanges()) {
                // Each save has two changes, and only the one on the record carries a photo; the
                // tag's change is skipped here.
                if (c->dataFiles().empty()) continue;
                if (e->eventRevision()->revisionNumber() == 1) {
                    auto extra = ctx->insertNewObject("MVNDataFile");
                    extra->setValueForKey("filename", std::string("11a1b2c3d4e5f60718293a4b.jpg"));
                    extra->setObjectForKey("objectChange", c);
                } else {
                    ctx->deleteObject(c->dataFiles().front());
                }
            }
    });
    MVNEventMigrator out(source);
    ASSERT_FALSE(run([&](auto done) { out.migrateLocalEventWithRevision(1, file("1.mvnevent"), {200}, done); }));
    ASSERT_FALSE(run([&](auto done) { out.migrateLocalEventWithRevision(2, file("2.mvnevent"), {200}, done); }));
    MVNEventMigrator in(target);
    ASSERT_FALSE(run([&](auto done) { in.migrateEventsInFromFiles({file("1.mvnevent"), file("2.mvnevent")}, done); }));
    // Both belong to the first event. The saved rows would also add up to two, one for each event,
    // which is why the dumps are compared as well.
    EXPECT_EQ(countOf(*target, "MVNDataFile"), 2u);
    EXPECT_EQ(dump(*target), dump(*source));
}

// Both events change rec-1, so the identifier links them. An export that followed the identifier
// back to all its changes would pull event 1 into the file of event 2.
TEST_F(MVNEventMigratorTest, AFileHoldsOneEventEvenWhenAnotherSharesItsObject) {
    recordSave(1, 1, "rec-1");
    recordSave(2, 2, "rec-1");
    MVNEventMigrator out(source);
    ASSERT_FALSE(run([&](auto done) { out.migrateLocalEventWithRevision(2, file("2.mvnevent"), {200}, done); }));
    MVNEventMigrator in(target);
    ASSERT_FALSE(run([&](auto done) { in.migrateEventsInFromFiles({file("2.mvnevent")}, done); }));
    EXPECT_EQ(countOf(*target, "MVNStoreModificationEvent"), 1u);
    // The level change and the tag change of save 2; the level change of save 1 hangs on the same
    // identifier but stays out.
    EXPECT_EQ(countOf(*target, "MVNObjectChange"), 2u);

    // Writing both events to one file copies their shared identifier once.
    auto ctx = source->managedObjectContext();
    std::optional<Error> written;
    bool done = false;
    // Events belong to their context, so they are fetched and handed to the migrator inside one of
    // its blocks. The block captures locals of the test by reference, which makes the wait below
    // necessary.
    ctx->perform([&] {
        auto events = MVNStoreModificationEvent::fetchStoreModificationEventsWithTypes({200}, kA, *ctx);
        out.migrateStoreModificationEvents(*events, file("both.mvnevent"), [&](auto error) {
            written = error;
            done = true;
        });
    });
    waitFor(done);
    ASSERT_FALSE(written);
    // A fresh store, because the target already holds event 2 from the first half and would blur
    // the counts.
    auto other = leechedStore(root.path() + "/c");
    MVNEventMigrator third(other);
    ASSERT_FALSE(run([&](auto d) { third.migrateEventsInFromFiles({file("both.mvnevent")}, d); }));
    EXPECT_EQ(countOf(*other, "MVNGlobalIdentifier"), 3u);
    EXPECT_EQ(dump(*other), dump(*source));
}

// Gives a value a comparable text. Strings are quoted, so the text '5' differs from the number 5
// and 'nil' from a missing value; bytes are reduced to a digest to keep rows short. A value that
// fits none of the cases yields only its type's name, so two such values with different contents
// read alike.
std::string show(const Value& v) {
    if (v.isNull()) return "nil";
    if (const auto* text = v.asString()) return "'" + *text + "'";
    if (const auto* bytes = v.asData()) return "data " + foundation::md5Hex(bytes->data(), bytes->size());
    if (auto n = v.integerValue()) return std::to_string(*n);
    if (auto d = v.doubleValue()) return std::to_string(*d);
    return foundation::valueTypeName(v.type());
}

// Every row of an event file, each object named by what it holds and each relationship by the names of its
// members, sorted: two files of the same objects read alike whatever their keys.
std::vector<std::string> rowsOfFile(const std::string& path, const std::string& type,
                                    const std::shared_ptr<const data::Model>& model) {
    auto coordinator = data::PersistentStoreCoordinator::make(model);
    Error error;
    // A file that cannot be opened becomes a single row with the reason, so the mismatch shows up
    // in the comparison's output instead of as an empty list.
    if (!coordinator->addPersistentStore(type, path, {}, &error)) return {"unreadable: " + error.localizedDescription()};
    auto context = data::Context::make(data::Context::ConcurrencyType::Confinement);
    context->setPersistentStoreCoordinator(coordinator);
    // Names an object by content, since keys differ between files. The attribute is looked up in
    // the entity before its value is read, because each key exists only on some entities. A null
    // object, such as an unset to-one relationship, becomes "-".
    auto name = [](const data::ObjectPtr& o) -> std::string {
        if (!o) return "-";
        const std::string& entity = o->entity()->name();
        std::string own;
        for (const char* key : {"uniqueIdentifier", "globalIdentifier", "filename", "persistentStoreIdentifier", "nameOfEntity"})
            if (o->entity()->attributeNamed(key)) own += show(o->valueForKey(key)) + "/";
        // A change is told apart by the identifier it points to, so this expects every change in
        // the file to have one.
        if (entity == "MVNObjectChange") own += "of " + show(o->objectForKey("globalIdentifier")->valueForKey("globalIdentifier"));
        if (entity == "MVNEventRevision") own += show(o->valueForKey("revisionNumber"));
        return entity + "(" + own + ")";
    };
    std::vector<std::string> rows;
    for (const auto* entity : model->entities()) {
        data::FetchRequest request(entity->name());
        // Each entity is fetched in its own pass; with subentities included, an object could turn
        // up in more than one of them.
        request.includesSubentities = false;
        for (const auto& o : context->executeFetchRequest(request, &error)) {
            std::string row = name(o) + ":";
            for (const auto* attribute : entity->attributes())
                if (!attribute->transient) row += " " + attribute->name + "=" + show(o->valueForKey(attribute->name));
            for (const auto* relationship : entity->relationships()) {
                if (relationship->transient) continue;
                std::vector<std::string> members;
                if (relationship->toMany)
                    for (const auto& member : o->objectsForKey(relationship->name)) members.push_back(name(member));
                else
                    members.push_back(name(o->objectForKey(relationship->name)));
                // The members of a to-many relationship come in no promised order, so they are
                // sorted before they become part of the row.
                std::sort(members.begin(), members.end());
                row += " " + relationship->name + "=[";
                for (const auto& member : members) row += member + ",";
                row += "]";
            }
            rows.push_back(row);
        }
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The file written straight from the events holds what a copy of them through a context holds: the same
// objects, values and links on both sides, also the side the rules do not follow (a global identifier's
// changes) and the data files a context has not saved yet.
TEST_F(MVNEventMigratorTest, AFileWrittenFromTheObjectsHoldsWhatACopyThroughAContextHolds) {
    recordSave(1, 1, "rec-1", true);
    recordSave(2, 2, "rec-1");
    recordSave(3, 3, "rec-2", true);
    auto ctx = source->managedObjectContext();
    ctx->performAndWait([&] {
        auto saves = MVNStoreModificationEvent::fetchStoreModificationEventsWithTypes({200}, kA, *ctx);
        ASSERT_TRUE(saves);
        // Only the photo change of save 3 gets a second data file, and it stays unsaved so that
        // both ways of writing have to take it from the context.
        for (const auto& e : *saves)
            for (const auto& c : e->objectChanges())
                if (!c->dataFiles().empty() && e->eventRevision()->revisionNumber() == 3) {
                    auto extra = ctx->insertNewObject("MVNDataFile");
                    extra->setValueForKey("filename", std::string("11a1b2c3d4e5f60718293a4b.jpg"));
                    extra->setObjectForKey("objectChange", c);
                }
    });
    MVNEventMigrator direct(source), throughContext(source);
    // Asking for SQLite sends this migrator through a context copy, while the other keeps its
    // default, whose file is opened as a binary store below.
    throughContext.storeTypeForNewFiles = data::kSQLiteStoreType;
    std::optional<Error> first, second;
    bool done = false;
    // Both files are written from one block, so they start from the same events in the same state
    // of the context.
    ctx->perform([&] {
        auto events = MVNStoreModificationEvent::fetchStoreModificationEventsWithTypes({200}, kA, *ctx);
        direct.migrateStoreModificationEvents(*events, file("direct.mvnevent"), [&](auto error) { first = error; });
        throughContext.migrateStoreModificationEvents(*events, file("copied.sqlite"), [&](auto error) {
            second = error;
            done = true;
        });
    });
    waitFor(done);
    ASSERT_FALSE(first);
    ASSERT_FALSE(second);
    const auto direct_ = rowsOfFile(file("direct.mvnevent"), data::kBinaryStoreType, ctx->model());
    // Three events; two revisions and two changes for each; rec-1, rec-2 and three tags; one photo
    // from save 1, and a photo plus the extra file from save 3. That makes 23 rows, and the fixed
    // number keeps two equally incomplete files from passing as equal.
    EXPECT_EQ(direct_.size(), 3u + 6u + 6u + 5u + 3u) << "events, revisions, changes, identifiers, data files";
    EXPECT_EQ(direct_, rowsOfFile(file("copied.sqlite"), data::kSQLiteStoreType, ctx->model()));
}

TEST_F(MVNEventMigratorTest, NoOrTwoMatchingEventsWriteNoFile) {
    recordSave(1, 1, "rec-1");
    MVNEventMigrator out(source);
    // Only revision 1 exists, so asking for 9 finds nothing. The call must answer with an error
    // and must not leave an empty file at the path.
    auto error = run([&](auto done) { out.migrateLocalEventWithRevision(9, file("none.mvnevent"), {200, 300}, done); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kMVNErrorDomain);
    EXPECT_EQ(error->code, -1);
    EXPECT_EQ(error->description, "Failed to fetch local event in migrateLocalEventToTemporaryFilesForRevision...");
    EXPECT_FALSE(foundation::fileExists(file("none.mvnevent")));
    // A type outside the allowed ones is not found either.
    EXPECT_TRUE(run([&](auto done) { out.migrateLocalEventWithRevision(1, file("merge.mvnevent"), {300}, done); }));
    recordSave(1, 5, "rec-2");  // a second event at revision 1: the history is damaged for it
    EXPECT_TRUE(run([&](auto done) { out.migrateLocalEventWithRevision(1, file("two.mvnevent"), {200}, done); }));
    EXPECT_FALSE(foundation::fileExists(file("two.mvnevent")));
    // No baseline was recorded at all. The message names the baseline method, which tells this
    // failure from the one of the event lookup above.
    error = run([&](auto done) { out.migrateLocalBaselineWithUniqueIdentifier("nope", 1, "AAAAAAAA", file("b.mvnevent"), done); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description, "Failed to fetch local event in migrateLocalBaselineWithUniqueIdentifier...");
}

// Imports a good file, a bad one and another good one in this order. The good first file must stay
// saved, the bad one must leave no trace, and the last must not be touched.
TEST_F(MVNEventMigratorTest, TheFirstFailingFileStopsTheRestAndLeavesNothingOfItself) {
    recordSave(1, 1, "rec-1");
    recordSave(2, 2, "rec-2");
    MVNEventMigrator out(source);
    ASSERT_FALSE(run([&](auto done) { out.migrateLocalEventWithRevision(1, file("1.mvnevent"), {200}, done); }));
    // Revision 2 goes into file 3: the file names follow the order of import, not the revisions.
    ASSERT_FALSE(run([&](auto done) { out.migrateLocalEventWithRevision(2, file("3.mvnevent"), {200}, done); }));
    // File 2: a valid store whose change lacks its values, so it fails only at the event store's save, after
    // its objects were copied in.
    {
        auto ctx = source->managedObjectContext();
        ctx->performAndWait([&] {
            auto e = event(*ctx, MVNStoreModificationEventTypeSave, kA, 7, 7);
            auto c = change(*ctx, e, globalIdentifier(*ctx, "MoodRecord", "rec-bad"), "level", Value(int64_t{1}));
            // Write it with the class's checks off: the plain object takes any values.
            data::ManagedObject::registerClass("MVNObjectChange", [] { return std::make_shared<data::ManagedObject>(); });
        });
        auto events = std::vector<MVNEventPtr>();
        ctx->performAndWait([&] {
            // Saves 1 and 2 are already stored, so the only inserted event still pending in the
            // context is the one at revision 7.
            for (const auto& o : ctx->insertedObjects())
                if (auto e = std::dynamic_pointer_cast<MVNStoreModificationEvent>(o)) events.push_back(e);
        });
        // The plain file copy of the change gets no values at all.
        bool done = false;
        ctx->perform([&] {
            // Clears the values on the pending change itself, so that the written file carries a
            // change without any.
            for (const auto& o : ctx->insertedObjects())
                if (o->entity()->name() == "MVNObjectChange") o->setValueForKey("propertyChangeValues", Value());
            out.migrateStoreModificationEvents(events, file("2.mvnevent"), [&](auto) { done = true; });
        });
        waitFor(done);
        // The class registry is shared by the whole process. Without putting the real class back,
        // the import below and later tests would get plain objects that skip the check this test
        // relies on.
        data::ManagedObject::registerClass<MVNObjectChange>("MVNObjectChange");
        // Drops the unsaved bad event from the source's context, which otherwise would keep it
        // pending.
        ctx->performAndWait([&] { ctx->reset(); });
    }
    // Makes sure the import below fails over the file's content and not because the file is
    // missing.
    ASSERT_TRUE(foundation::fileExists(file("2.mvnevent")));

    MVNEventMigrator in(target);
    auto error = run([&](auto done) {
        in.migrateEventsInFromFiles({file("1.mvnevent"), file("2.mvnevent"), file("3.mvnevent")}, done);
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kMVNErrorDomain);
    EXPECT_EQ(countOf(*target, "MVNStoreModificationEvent"), 1u);  // file 1 saved, file 3 never read
    EXPECT_TRUE(target->incompleteEventIdentifiers().empty());
    // A later flush saves nothing of file 2.
    bool flushed = false;
    // Objects of file 2 left pending in the target's context would reach the store with this
    // flush, so the counts after it are the real proof of the clean-up.
    target->flushWithCompletion([&](auto) { flushed = true; });
    waitFor(flushed);
    EXPECT_EQ(countOf(*target, "MVNStoreModificationEvent"), 1u);
    // rec-1 and tag-1 from file 1; rec-bad from the refused file is not among them.
    EXPECT_EQ(countOf(*target, "MVNGlobalIdentifier"), 2u);

    // A damaged file fails with the metadata's error.
    ASSERT_TRUE(foundation::writeFileAtomically(file("junk.mvnevent"), std::string("not a store")));
    error = run([&](auto done) { in.migrateEventsInFromFiles({file("junk.mvnevent")}, done); });
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->domain.empty());
}

namespace {

// Downloads arrive as one run: saved together in batches, a file whose event is already there (saved, or copied
// earlier in the same run) passed over, a refused one passed over too, and the context let go of what it saved.
TEST_F(MVNEventMigratorTest, ARunOfDownloadsIsSavedInBatchesAndLeavesTheContextSmall) {
    // Thirty files more than one save takes, so the run cannot finish with a single save.
    constexpr int kCount = static_cast<int>(MVNEventMigrator::kFilesPerSave) + 30;
    MVNEventMigrator out(source);
    std::vector<MVNEventMigrator::DownloadedFile> files;
    ASSERT_TRUE(foundation::createDirectory(file("again"), true));
    for (int n = 1; n <= kCount; ++n) {
        // The records cycle through seven names, so files share identifiers: saves 1 and 8 both
        // touch rec-1. An identifier must still be found once the context has let go of an earlier
        // batch.
        recordSave(n, n, "rec-" + std::to_string(n % 7));
        const std::string name = std::to_string(n) + "_" + kA + "_" + std::to_string(n) + ".mvnevent";
        ASSERT_FALSE(run([&](auto done) { out.migrateLocalEventWithRevision(n, file(name), {200}, done); }));
        files.push_back({file(name), *MVNEventFile::fromFilename(name, MVNEventFileFolder::Events)});
    }
    // The same event under its name a second time, and a file that is no store under a good name.
    ASSERT_TRUE(foundation::copyRegularFile(files[4].path, file("again/5_" + kA + "_5.mvnevent"), false));
    files.push_back({file("again/5_" + kA + "_5.mvnevent"), files[4].name});
    const std::string junk = std::to_string(kCount + 1) + "_" + kA + "_" + std::to_string(kCount + 1) + ".mvnevent";
    ASSERT_TRUE(foundation::writeFileAtomically(file(junk), std::string("not a store")));
    files.push_back({file(junk), *MVNEventFile::fromFilename(junk, MVNEventFileFolder::Events)});
    // The saved events of A are present already for none of them.
    auto present = [](const MVNEventFile& name, data::Context& context) {
        data::FetchRequest request("MVNStoreModificationEvent");
        request.predicate = name.eventFetchPredicate();
        return context.countForFetchRequest(request, nullptr) > 0;
    };

    MVNEventMigrator in(target);
    bool done = false;
    std::optional<Error> error;
    std::vector<MVNEventMigrator::FileResult> results;
    in.importDownloadedEventFiles(files, MVNEventFileFolder::Events, present, [&](auto e, auto r) {
        error = e;
        results = r;
        done = true;
    });
    waitFor(done);
    ASSERT_FALSE(error) << error->localizedDescription();
    // Results are read by position below, one for each file in the order given, so their number is
    // asserted before any is indexed.
    ASSERT_EQ(results.size(), files.size());
    for (int n = 0; n < kCount; ++n) EXPECT_EQ(results[n].outcome, MVNEventMigrator::Outcome::Imported) << n;
    EXPECT_EQ(results[kCount].outcome, MVNEventMigrator::Outcome::Present);
    // The junk file carries its error in its own result, while the error of the whole run stays
    // empty: one bad download does not fail the others.
    EXPECT_EQ(results[kCount + 1].outcome, MVNEventMigrator::Outcome::Refused);
    EXPECT_TRUE(results[kCount + 1].error);
    size_t registered = 0;
    target->managedObjectContext()->performAndWait([&] { registered = target->managedObjectContext()->registeredObjects().size(); });
    // Each event alone brings itself, two revisions and two changes. Thirty files would already
    // leave 150 objects registered if the context held on to them.
    EXPECT_LT(registered, 20u) << "the context keeps what it imported";
    EXPECT_EQ(dump(*target), dump(*source));
    // Seven records plus one tag for each imported file; a record duplicated between batches would
    // raise the target's count.
    EXPECT_EQ(countOf(*target, "MVNGlobalIdentifier"), countOf(*source, "MVNGlobalIdentifier"));
    EXPECT_TRUE(target->incompleteEventIdentifiers().empty());
}

}  // namespace
