// Renaming a tag that 10,000 notes carry: the rename of the tag panel (the tag found by name, the notes of its
// records read with their descriptions prefetched, every token of the tag rewritten, one save) on a fresh
// context of a SQLite store, against bare ICU and SQLite doing the same: the notes of the tag read with one
// join, scanned with the same pattern, the names compared folded, spliced last first, and written back with
// the tag's new name in one transaction. Both sides start from the same notes and end with the same ones
// (checked before the timed runs). Prints the ratio (target at most 4) and the rename's time.
// Run: bin/bench/tag_rename_bench [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodStoreQueries.h"
#include "app/core/model/MoodTag.h"
#include "app/recording/MoodTagEditing.h"
#include "bench/BenchResources.h"
#include "bench/RatioReporter.h"
#include "platform/data/FetchRequest.h"
#include "platform/data/PersistentStoreCoordinator.h"

namespace {

// Builds two stores from the same generated notes, one through the app's model and one in plain
// SQLite tables, and times a tag rename on each. A single Setup owns both stores and their
// temporary folder. Before timing, main renames walk to stroll on each side, compares the sorted
// notes and renames back. The timed loops then switch between the two names and must leave the tag
// as walk, because the next call starts from that name.
constexpr int kTagged = 10000;
constexpr int kOthers = 2000;
// The valued form comes first because the regex takes the first alternative that matches:
// #walk:5km is then one token, where the bare form would stop at the colon.
constexpr const char* kScanPattern = R"(#[\w\-'\_]+:[0-9]+(\.|,)?[0-9]*[\w\-'\_]*|#[\w\-'\_]+)";

// Ends the process with status 1, so code after a failed check needs no branch for a missing
// object or a failed call.
[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

// Notes as people write them: the tag bare, valued, in capitals, before punctuation and a line break, beside
// a longer tag of the same start and other tags.
std::string taggedNote(int i) {
    // Six forms in turn, each with the tag at least once, so a rename has to change all 10,000
    // notes. Note 7 takes form 1 and reads "Day 7: #Walk. Long day at #work". The day number makes
    // every note distinct, which lets the sorted lists be compared one by one.
    static const char* forms[] = {"Ran #walk:5km then home",         "#Walk. Long day at #work",
                                  "tired #walking and #walk\nslept", "#coffee #walk, #sleep:7.5h",
                                  "by the river #WALK:2,5km #tea",   "#walk"};
    return "Day " + std::to_string(i) + ": " + forms[i % std::size(forms)];
}
std::string otherNote(int i) { return "Day " + std::to_string(i) + ": #work #sleep:8h and #walking"; }

// Takes the success codes of both sqlite3_exec and sqlite3_step, so one check serves either call.
void check(int status, sqlite3* db, const char* what) {
    if (status != SQLITE_OK && status != SQLITE_DONE && status != SQLITE_ROW) die(std::string(what) + ": " + sqlite3_errmsg(db));
}

// The diary's store: tags walk, work and walking, 12,000 entries.
struct OurStore {
    std::string path;
    std::shared_ptr<data::PersistentStoreCoordinator> coordinator;

    // Fills the store through one context and a single save; the renames later work on contexts of
    // their own.
    explicit OurStore(const std::string& file) : path(file) {
        foundation::Error error;
        auto model = MoodModel::load(&error);
        if (!model) die(error.localizedDescription());
        coordinator = data::PersistentStoreCoordinator::make(model);
        if (!coordinator->addPersistentStore(data::kSQLiteStoreType, path, {}, &error)) die(error.localizedDescription());
        auto context = freshContext();
        auto tag = [&](const char* name) {
            auto t = context->insert<MoodTag>(kMoodTagEntityName);
            t->setTagName(std::string(name));
            return t;
        };
        auto walk = tag("walk"), work = tag("work"), walking = tag("walking");
        for (int i = 0; i < kTagged + kOthers; ++i) {
            auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
            record->setMoodLevel(1 + i % 10);
            record->setDate(foundation::Date::fromReferenceInterval(700000000.0 + 3600.0 * i));
            auto description = context->insert<MoodDescription>(kMoodDescriptionEntityName);
            description->setComment(i < kTagged ? taggedNote(i) : otherNote(i));
            record->setMoodDescription(description);
            // Entries 0 to 9999 carry walk and work, the last 2,000 walking and work. Those last
            // ones must come through a rename of walk unchanged.
            record->addMoodTagsObject(i < kTagged ? walk : walking);
            record->addMoodTagsObject(work);
        }
        if (!context->save(&error)) die(error.localizedDescription());
    }

    // A new context on the shared coordinator for each call, so a rename does not start with the
    // objects that an earlier rename had loaded.
    std::shared_ptr<data::Context> freshContext() const {
        auto context = data::Context::make();
        context->setPersistentStoreCoordinator(coordinator);
        return context;
    }

    void rename(const std::string& from, const std::string& to) const {
        auto context = freshContext();
        auto tag = MoodStoreQueries::tagNamed(context, from);
        if (!tag) die("no tag " + from);
        foundation::Error error;
        bool saved = false;
        // The save happens inside the callback, and its result goes both to renameTag and into
        // saved. As saved starts out false, a rename that never gets as far as saving also ends in
        // die.
        MoodTagEditing::renameTag(context, tag, to, "", [&] { return saved = context->save(&error); });
        if (!saved) die("the rename did not save: " + error.localizedDescription());
    }

    std::vector<std::string> notes() const {
        auto context = freshContext();
        foundation::Error error;
        std::vector<std::string> out;
        for (const auto& d : moodObjectsOfClass<MoodDescription>(
                 context->executeFetchRequest(data::FetchRequest(kMoodDescriptionEntityName), &error)))
            out.push_back(d->comment().value_or(""));
        // The fetch asks for no order, so sorting is what makes this list comparable with the one
        // from BareStore.
        std::sort(out.begin(), out.end());
        return out;
    }
};

// The same notes in three plain tables.
struct BareStore {
    sqlite3* db = nullptr;
    std::unique_ptr<icu::RegexPattern> pattern;
    // ICU owns this shared instance; it must not be deleted here.
    const icu::Normalizer2* nfd = nullptr;

    explicit BareStore(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) die("cannot open " + path);
        // The closing BEGIN leaves a transaction open until the COMMIT after the inserts, which
        // spares a separate commit for each row. The index lets the rename find the links of a tag
        // without scanning the whole table.
        check(sqlite3_exec(db,
                           "CREATE TABLE tag(id INTEGER PRIMARY KEY, name TEXT);"
                           "CREATE TABLE note(id INTEGER PRIMARY KEY, comment TEXT);"
                           "CREATE TABLE link(note INTEGER, tag INTEGER);"
                           "CREATE INDEX link_tag ON link(tag);"
                           "INSERT INTO tag VALUES (1, 'walk'), (2, 'work'), (3, 'walking');"
                           "BEGIN;",
                           nullptr, nullptr, nullptr),
              db, "schema");
        sqlite3_stmt* note = nullptr;
        sqlite3_stmt* link = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO note VALUES (?, ?)", -1, &note, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO link VALUES (?, ?)", -1, &link, nullptr);
        for (int i = 0; i < kTagged + kOthers; ++i) {
            const std::string text = i < kTagged ? taggedNote(i) : otherNote(i);
            sqlite3_bind_int(note, 1, i + 1);
            sqlite3_bind_text(note, 2, text.c_str(), -1, SQLITE_TRANSIENT);
            check(sqlite3_step(note), db, "note");
            // A statement has to be reset before it can be bound and stepped again for the next
            // row.
            sqlite3_reset(note);
            // The numbers are the tag ids from the schema: 1 walk, 2 work, 3 walking. The links
            // match the tags that OurStore gives the same entry.
            for (int tag : {i < kTagged ? 1 : 3, 2}) {
                sqlite3_bind_int(link, 1, i + 1);
                sqlite3_bind_int(link, 2, tag);
                check(sqlite3_step(link), db, "link");
                sqlite3_reset(link);
            }
        }
        sqlite3_finalize(note);
        sqlite3_finalize(link);
        check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db, "commit");
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError{};
        pattern.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(kScanPattern), 0, parseError, status));
        nfd = icu::Normalizer2::getNFDInstance(status);
        // ICU calls do nothing once status holds a failure, so one check covers both the pattern
        // and the normalizer.
        if (U_FAILURE(status)) die("ICU set-up failed");
    }
    // sqlite3_close refuses while statements are open, which is why each method finalizes its own.
    ~BareStore() { sqlite3_close(db); }

    // Case folded, decomposed, marks dropped.
    icu::UnicodeString folded(const icu::UnicodeString& text) const {
        UErrorCode status = U_ZERO_ERROR;
        // foldCase changes its string in place, hence the copy. "É" folds to "é", decomposes to
        // "e" and a combining accent, and comes out as "e"; "WALK" comes out as "walk".
        icu::UnicodeString decomposed = nfd->normalize(icu::UnicodeString(text).foldCase(), status);
        icu::UnicodeString out;
        for (int32_t i = 0; i < decomposed.length();) {
            const UChar32 c = decomposed.char32At(i);
            if (u_charType(c) != U_NON_SPACING_MARK) out.append(c);
            // Steps by whole code points, so a character stored as a surrogate pair moves the
            // index by two and is not split.
            i += U16_LENGTH(c);
        }
        return out;
    }

    void rename(const std::string& from, const std::string& to) const {
        UErrorCode status = U_ZERO_ERROR;
        sqlite3_stmt* find = nullptr;
        sqlite3_prepare_v2(db, "SELECT id FROM tag WHERE name = ?", -1, &find, nullptr);
        sqlite3_bind_text(find, 1, from.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(find) != SQLITE_ROW) die("no tag " + from);
        const int tag = sqlite3_column_int(find, 0);
        sqlite3_finalize(find);

        const icu::UnicodeString name = folded(icu::UnicodeString::fromUTF8(from));
        const icu::UnicodeString replacement = icu::UnicodeString::fromUTF8(to);
        std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(status));
        // Changes are gathered first and written once the read statement is finalized, so no note
        // is updated while the query is still walking the table.
        std::vector<std::pair<int, std::string>> changed;
        sqlite3_stmt* read = nullptr;
        sqlite3_prepare_v2(db, "SELECT note.id, note.comment FROM note JOIN link ON link.note = note.id WHERE link.tag = ?",
                           -1, &read, nullptr);
        sqlite3_bind_int(read, 1, tag);
        while (sqlite3_step(read) == SQLITE_ROW) {
            const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(read, 1));
            icu::UnicodeString text = icu::UnicodeString::fromUTF8(bytes ? bytes : "");
            std::vector<std::pair<int32_t, int32_t>> names;  // the name part of each token of the tag
            matcher->reset(text);
            while (matcher->find(status)) {
                // Start skips the # and end is exclusive. In "Day 4: by the river #WALK:2,5km
                // #tea" the token begins at 20, so start is 21, the colon is at 25 and end is 31:
                // the name is 4 units from 21.
                const int32_t start = matcher->start(status) + 1, end = matcher->end(status);
                int32_t stop = text.indexOf(u':', start);
                // The search for the colon runs on past the token. For #coffee in "#coffee #walk,
                // #sleep:7.5h" it finds the colon after #sleep, which lies beyond end, so the name
                // stops at end instead.
                if (stop < 0 || stop > end) stop = end;
                // Whole names are compared, so #walking is left alone when walk is renamed, while
                // #Walk and #WALK match.
                if (folded(text.tempSubString(start, stop - start)) == name) names.emplace_back(start, stop - start);
            }
            if (names.empty()) continue;
            // Going from stroll to walk or back changes the length by two units, which would shift
            // the offsets of later names; starting from the last keeps the earlier ones valid.
            for (auto it = names.rbegin(); it != names.rend(); ++it) text.replace(it->first, it->second, replacement);
            std::string out;
            changed.emplace_back(sqlite3_column_int(read, 0), text.toUTF8String(out));
        }
        sqlite3_finalize(read);

        // The notes and the tag's name are committed together, in one transaction.
        check(sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr), db, "begin");
        sqlite3_stmt* write = nullptr;
        sqlite3_prepare_v2(db, "UPDATE note SET comment = ? WHERE id = ?", -1, &write, nullptr);
        for (const auto& [id, text] : changed) {
            // SQLite may use the string without copying it, because changed outlives the statement
            // and is not altered in this loop.
            sqlite3_bind_text(write, 1, text.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int(write, 2, id);
            check(sqlite3_step(write), db, "update");
            sqlite3_reset(write);
        }
        sqlite3_finalize(write);
        sqlite3_stmt* retag = nullptr;
        // Links refer to the tag by id, so this one row is enough and the link table stays as it
        // is.
        sqlite3_prepare_v2(db, "UPDATE tag SET name = ? WHERE id = ?", -1, &retag, nullptr);
        sqlite3_bind_text(retag, 1, to.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(retag, 2, tag);
        check(sqlite3_step(retag), db, "rename");
        sqlite3_finalize(retag);
        check(sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr), db, "commit");
    }

    std::vector<std::string> notes() const {
        std::vector<std::string> out;
        sqlite3_stmt* read = nullptr;
        sqlite3_prepare_v2(db, "SELECT comment FROM note", -1, &read, nullptr);
        while (sqlite3_step(read) == SQLITE_ROW)
            out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(read, 0)));
        sqlite3_finalize(read);
        std::sort(out.begin(), out.end());
        return out;
    }
};

struct Setup {
    std::string root;
    std::unique_ptr<OurStore> ours;
    std::unique_ptr<BareStore> bare;
    Setup() {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/tag-rename-bench-XXXXXX";
        root = mkdtemp(pattern);
        ours = std::make_unique<OurStore>(root + "/Model.sqlite");
        bare = std::make_unique<BareStore>(root + "/bare.sqlite");
    }
    ~Setup() {
        // The stores close before the folder that holds their files is removed.
        ours.reset();
        bare.reset();
        std::filesystem::remove_all(root);
    }
};

Setup& setup() {
    static Setup instance;
    return instance;
}

// Each run renames the tag back and forth, so every run starts from the notes of the one before.
template <class Store>
void renameBackAndForth(benchmark::State& state, const Store& store) {
    // The library may call this function several times, to settle the iteration count or for
    // repetitions, and each call expects to find the tag as walk.
    bool forth = true;
    for (auto _ : state) {
        if (forth) store.rename("walk", "stroll");
        else store.rename("stroll", "walk");
        forth = !forth;
    }
    // After an odd number of runs the tag is still stroll: three runs go stroll, walk, stroll and
    // leave forth false. Without this step the next call would look for walk and die.
    if (!forth) store.rename("stroll", "walk");  // after the timed loop
}

void renameTag(benchmark::State& state) { renameBackAndForth(state, *setup().ours); }
void bareIcuAndSqlite(benchmark::State& state) { renameBackAndForth(state, *setup().bare); }

}  // namespace

BENCHMARK(renameTag)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(bareIcuAndSqlite)->Unit(benchmark::kMillisecond)->MinTime(2);

int main(int argc, char** argv) {
    benchsupport::useBundledResources();
    MoodModel::registerEntityClasses();
    // Both sides must make the same notes of the same notes, or the ratio means nothing.
    auto& s = setup();
    s.ours->rename("walk", "stroll");
    s.bare->rename("walk", "stroll");
    const auto ourNotes = s.ours->notes(), bareNotes = s.bare->notes();
    // The size is checked as well, since two lists that are equally short would compare as equal.
    if (ourNotes != bareNotes || ourNotes.size() != std::size_t(kTagged + kOthers)) {
        std::printf("the two sides wrote different notes: the ratio means nothing\n");
        // Stops at the shorter list, as the sizes may differ, and prints just the first pair that
        // differs.
        for (std::size_t i = 0; i < std::min(ourNotes.size(), bareNotes.size()); ++i)
            if (ourNotes[i] != bareNotes[i]) {
                std::printf("ours: %s\nbare: %s\n", ourNotes[i].c_str(), bareNotes[i].c_str());
                break;
            }
        return 1;
    }
    // Brings back the name, not the spelling: on the bare side #WALK:2,5km became #stroll:2,5km
    // and returns as #walk:2,5km. The timed runs therefore start from lower-case tags there.
    s.ours->rename("stroll", "walk");
    s.bare->rename("stroll", "walk");

    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.ratioRow("recording/rename a tag of 10,000 notes vs bare ICU and SQLite", "renameTag", "bareIcuAndSqlite", 4.0);
    std::printf("rename of a tag of 10,000 notes: %.1f ms\n", reporter.medianTime("renameTag"));
    benchmark::Shutdown();
    return 0;
}
