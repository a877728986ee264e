/*
 * Tests tag completion while typing, the rewriting of notes when a tag is renamed or deleted, and
 * the file of suggested emotion names. The first tests are tables over plain strings with UTF-16
 * ranges and need no store. TagStoreTest repeats the edits on the delegate's context, with entries
 * whose tags come from applying their notes, so that text and links agree from the start. The
 * edits receive their save as a callback, which lets a test count the saves or make one fail.
 * Afterwards the notes are parsed afresh and compared with the linked tags.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodTag.h"
#include "app/recording/MoodEmotionsFile.h"
#include "app/recording/MoodRecordState.h"
#include "app/recording/MoodTagCompletion.h"
#include "app/recording/MoodTagEditing.h"
#include "platform/data/FetchRequest.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/AppDelegateFixture.h"

namespace {

using foundation::Range;
namespace completion = MoodTagCompletion;
namespace editing = MoodTagEditing;

// The note with "|" marking the cursor, split into the text and the cursor's UTF-16 index.
struct Cursor {
    std::string text;
    // Counted in UTF-16 units, not in bytes of the UTF-8 text; the length is 0 for a plain cursor.
    Range selection;
};
// The text must contain a bar. Without one, npos + 1 wraps to 0 and the text would come out twice.
// "Ran #wa|" gives a cursor at 7, and "#\U0001D49C|" one at 3, because that letter takes two
// units.
Cursor at(std::string marked) {
    const auto bar = marked.find('|');
    std::string text = marked.substr(0, bar) + marked.substr(bar + 1);
    return {text, {foundation::utf16Length(marked.substr(0, bar)), 0}};
}

TEST(MoodTagCompletionTest, TheTokenAtTheCursorAndWhatAChoiceSplicesIn) {
    struct Case {
        const char* marked;
        const char* name;          // the row chosen
        const char* result;        // the note afterwards with its cursor, or "" when nothing happens
    };
    const Case cases[] = {
        {"Ran #|", "walk", "Ran #walk|"},
        {"Ran #wa|", "walk", "Ran #walk|"},
        {"#hap|", "Happy", "#happy|"},                               // the typed part keeps its spelling
        {"x #HAP|", "happy", "x #HAPpy|"},
        {"#strass|", "Stra\u00dfenbahn", "#strassenbahn|"},          // folding changes the length
        {"#cafe\u0301|", "caf\u00e9", "#cafe\u0301|"},               // decomposed: nothing is left to add
        {"#cafe|", "caf\u00e9s", "#cafes|"},                          // the accent is the typed part's business
        {"#caf|", "caf\u00e9", "#caf\u00e9|"},
        {"#xyz|", "walk", "#walk|"},                                  // no prefix fits: the whole name
        {"#wa| more", "walk", "#walk| more"},
        {"#\U0001D49C|", "\U0001D49Cb", "#\U0001D49Cb|"},            // a surrogate pair stays whole
        {"#wa|lk", "walk", ""},                                       // inside a token
        {"|#wa", "walk", ""},
        {"no tag|", "walk", ""},
        {"#sleep #|wa", "walk", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marked);
        const Cursor before = at(c.marked);
        auto splice = completion::completionSplice(before.text, before.selection, c.name);
        if (!*c.result) {
            EXPECT_FALSE(splice);
            continue;
        }
        ASSERT_TRUE(splice);
        // The splice's range and cursor count UTF-16 units, so the edit has to be made on UTF-16
        // text; byte offsets would go wrong after the first accented letter.
        std::u16string text = foundation::toUTF16(before.text);
        // Checked first, because replacing from a position beyond the end would throw instead of
        // failing the case.
        ASSERT_LE(splice->range.end(), text.size());
        text.replace(splice->range.location, splice->range.length, foundation::toUTF16(splice->replacement));
        ASSERT_LE(splice->cursor, text.size());
        // The cursor refers to the text after the replacement, so the bar goes in last.
        text.insert(splice->cursor, u"|");
        EXPECT_EQ(foundation::toUTF8(text), c.result);
    }

    // A selection shows nothing; the name part is empty after a lone "#".
    EXPECT_FALSE(completion::rangeOfIncompleteTag("#walk", {1, 4}));
    // An empty range at 5 still means a tag has been started, unlike no range at all, so a lone
    // "#" can offer the whole list.
    EXPECT_EQ(completion::rangeOfIncompleteTag("Ran #", {5, 0}), (Range{5, 0}));
    // A cursor at 9 in a text of two units is out of range and gives no tag.
    EXPECT_FALSE(completion::rangeOfIncompleteTag("#a", {9, 0}));
}

// Each row replays one edit of the text field and hands over the text after it, the new cursor,
// the range that was replaced and the typed string. The name is read from the new text: typing
// "a:" after "#walk" gives "walka".
TEST(MoodTagCompletionTest, AUnitFollowsOnlyTheColonJustTypedAtTheEnd) {
    struct Case {
        const char* before;  // old text, with the cursor
        const char* typed;   // replaces the selection ("" deletes one character back)
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"Ran #walk|", ":", "walk"},
        {"#walk:km|", "", std::nullopt},         // deleting back to ":"
        {"#walk:|", "x", std::nullopt},
        {"#walk| and more", ":", std::nullopt},  // a colon mid-note
        {"x #walk:|", ":", std::nullopt},        // "::" is no name
        {"Ran #walk|", "a:", "walka"},
        {"walk|", ":", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        const Cursor before = at(c.before);
        std::u16string text = foundation::toUTF16(before.text);
        Range range = before.selection;
        // A deletion replaces the one unit before the cursor with nothing: with the cursor at 8
        // the range is {7, 1}. This needs a cursor above 0.
        if (!*c.typed) range = {range.location - 1, 1};
        text.replace(range.location, range.length, foundation::toUTF16(c.typed));
        // The cursor ends up right behind the typed text. For "Ran #walk|" and "a:" it moves from
        // 9 to 11.
        const Range after{range.location + foundation::utf16Length(c.typed), 0};
        EXPECT_EQ(completion::tagNameBeforeTypedColon(foundation::toUTF8(text), after, range, c.typed), c.name);
    }
    // A name counts as used whether it has a value, a colon with nothing after it, a colon
    // followed by other text, or no colon.
    EXPECT_EQ(completion::usedTagNames("#a:5km #b: #c:x #d"), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(MoodTagEditingTest, RenameAndDeleteRewriteExactlyTheTokensOfTheTag) {
    struct Case {
        const char* note;
        const char* renamed;  // run -> jog
        const char* deleted;  // run removed
    };
    // Deleting a bare token also takes one space after it, so "#run today" becomes "today". A
    // token with a value leaves that space, as in " then ". Before a full stop, a comma or a line
    // break nothing more is removed. In "#run:great" no digit follows the colon, so ":great" is
    // ordinary text and survives.
    const Case cases[] = {
        {"#run today", "#jog today", "today"},
        {"went for a #run", "went for a #jog", "went for a "},
        {"a #run. b #run, c #run\nd", "a #jog. b #jog, c #jog\nd", "a . b , c \nd"},
        {"#Run and #R\u00fan", "#jog and #jog", "and "},
        {"#run:5km then #Run:5,2", "#jog:5km then #jog:5,2", " then "},
        {"#run:great", "#jog:great", ":great"},
        {"#work#run done", "#work#jog done", "#work done"},
        {"#running #runs #run-fast", "#running #runs #run-fast", "#running #runs #run-fast"},
        {"#runner #run #walk", "#runner #jog #walk", "#runner #walk"},
        {"no tag here", "no tag here", "no tag here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        EXPECT_EQ(editing::renamedNote(c.note, "run", "jog"), c.renamed);
        EXPECT_EQ(editing::noteWithoutTag(c.note, "run"), c.deleted);
    }
    // Names no token can have reach nothing, and nothing throws.
    EXPECT_EQ(editing::renamedNote("#axb #a.b #c #c++(", "a.b", "z"), "#axb #a.b #c #c++(");
    // The token in "#c++(" is just c, so the name "c++(" matches nothing. Characters like these
    // must be taken literally: read as a pattern, "a.b" would also catch "axb", and an open
    // bracket would be an error.
    EXPECT_EQ(editing::noteWithoutTag("#axb #a.b #c #c++(", "c++("), "#axb #a.b #c #c++(");

    // A name must be one that the parser could read back as a single token, or the rewritten notes
    // would no longer lead to the tag. The trailing line break in "x\n" counts as a bad character
    // too.
    for (const char* name : {"", "my tag", "#x", "a*b", "x\n", "a.b"}) EXPECT_FALSE(editing::isValidTagName(name)) << name;
    // A name may start with a digit, which a unit may not.
    for (const char* name : {"x", "don't", "caf\u00e9", "a-b_c", "7up"}) EXPECT_TRUE(editing::isValidTagName(name)) << name;
    // A leading digit would run into the value: "70" with the unit "2x" would be read back as 702
    // and x.
    for (const char* unit : {"2x", "k g", "kg\n", "#"}) EXPECT_FALSE(editing::isValidTagUnit(unit)) << unit;
    // An empty unit is accepted, meaning that the tag has none, whereas an empty name is refused.
    for (const char* unit : {"", "km", "\u043a\u0433", "x2"}) EXPECT_TRUE(editing::isValidTagUnit(unit)) << unit;
}

// Runs the edits on the delegate's main context, so that notes, links, tags and saves can be
// checked together.
class TagStoreTest : public AppDelegateFixture {
protected:
    void SetUp() override {
        AppDelegateFixture::SetUp();
        context = delegate->managedObjectContext();
        ASSERT_TRUE(context);
    }
    void TearDown() override {
        // Dropped before the base class tears down, so that the fixture does not hold on to the
        // context beyond it.
        context.reset();
        AppDelegateFixture::TearDown();
    }

    // An entry whose tags are those its note gives, as Done gives them.
    std::shared_ptr<MoodRecord> entry(const std::string& note) {
        auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
        record->setMoodLevel(5);
        record->setMoodDescription(context->insert<MoodDescription>(kMoodDescriptionEntityName));
        delegate->saveContext();
        MoodRecordState state(record);
        state.setComment(note);
        // This step creates or finds the tags and links them; until then the record has neither a
        // note nor tags.
        state.applyToRecord(record);
        return record;
    }
    // Finds the tag or makes it. The unit is used for a new tag only; one that is found keeps its
    // own.
    std::shared_ptr<MoodTag> tag(const std::string& name, std::optional<std::string> unit = std::nullopt) {
        auto found = delegate->tagNamed(name);
        if (found) return found;
        auto made = context->insert<MoodTag>(kMoodTagEntityName);
        made->setTagName(name);
        made->setTagUnit(unit);
        delegate->saveContext();
        return made;
    }
    // Keeps the order of the list, since the completion test checks the order as well as the
    // names.
    std::vector<std::string> names(const std::vector<std::shared_ptr<MoodTag>>& tags) {
        std::vector<std::string> out;
        for (const auto& t : tags) out.push_back(t->tagName().value_or("?"));
        return out;
    }
    // Every record's tags are, under [cd], the names a fresh parse of its note gives.
    void expectTagsFollowNotes() {
        foundation::Error error;
        for (const auto& record : moodObjectsOfClass<MoodRecord>(
                 context->executeFetchRequest(data::FetchRequest(kMoodRecordEntityName), &error))) {
            std::vector<std::string> parsed;
            for (const auto& t : MoodRecordState::findTagsInText(record->moodDescription()->comment().value_or("")))
                parsed.push_back(lowercased(t.tagName));
            std::vector<std::string> linked;
            for (const auto& t : record->moodTags()) linked.push_back(lowercased(*t->tagName()));
            std::sort(parsed.begin(), parsed.end());
            // A parse gives one token for each occurrence, while a record links a tag once, so
            // repeats are removed. The sort before it is needed because unique only drops
            // neighbours.
            parsed.erase(std::unique(parsed.begin(), parsed.end()), parsed.end());
            // Repeats are kept on this side on purpose: two linked tags whose names fold to the
            // same text make the check fail.
            std::sort(linked.begin(), linked.end());
            EXPECT_EQ(linked, parsed) << record->moodDescription()->comment().value_or("");
        }
    }
    static std::string lowercased(const std::string& s) {
        return foundation::toUTF8(foundation::foldedForComparison(foundation::toUTF16(s),
                                                                  foundation::CompareOptions::CaseAndDiacriticInsensitive));
    }
    std::string note(const std::shared_ptr<MoodRecord>& record) { return record->moodDescription()->comment().value_or(""); }

    std::shared_ptr<data::Context> context;
};

// One store goes through a plain rename, a merge, refused input and a new tag in turn. Each part
// builds on the state the last one left, so their order matters.
TEST_F(TagStoreTest, RenameRewritesEveryNoteOfTheTagOnceAndMergesIntoANamedTag) {
    auto a = entry("#run:5km. then #Run:5,2\n#walk");
    auto b = entry("#work#run done, #sleep:great");
    auto c = entry("#walk only");
    int saves = 0;
    auto save = [&] {
        ++saves;
        return delegate->saveContext(nullptr);
    };

    std::shared_ptr<MoodTag> survivor;
    ASSERT_EQ(editing::renameTag(context, tag("run"), "Jog", "km", save, &survivor), editing::RenameResult::Renamed);
    // Two notes were rewritten, and a single save covers them and the tag together.
    EXPECT_EQ(saves, 1);
    // The tag's new unit does not reach into the notes: "5km" and the unitless "5,2" stay as
    // typed.
    EXPECT_EQ(note(a), "#Jog:5km. then #Jog:5,2\n#walk");
    EXPECT_EQ(note(b), "#work#Jog done, #sleep:great");
    EXPECT_EQ(survivor->tagName(), "Jog");
    EXPECT_EQ(survivor->tagUnit(), "km");
    EXPECT_FALSE(delegate->tagNamed("run"));
    expectTagsFollowNotes();

    // Into walk: the records move, jog goes, walk takes the typed spelling.
    ASSERT_EQ(editing::renameTag(context, survivor, "WALK", "", save, &survivor), editing::RenameResult::Renamed);
    // Only the tokens of the tag that goes are rewritten. The "#walk" already in the note keeps
    // its spelling, although the tag is now called WALK.
    EXPECT_EQ(note(a), "#WALK:5km. then #WALK:5,2\n#walk");
    EXPECT_EQ(survivor, delegate->tagNamed("walk"));
    EXPECT_EQ(survivor->tagName(), "WALK");
    // Counts entries, not tokens: the first entry had both tags and counts once, which with the
    // second and third makes 3.
    EXPECT_EQ(survivor->frequency(), 3);
    EXPECT_FALSE(delegate->tagNamed("jog"));
    EXPECT_EQ(note(c), "#walk only");
    expectTagsFollowNotes();

    // Refused: nothing changes, nothing is saved.
    for (const auto& [name, unit, result] : std::vector<std::tuple<std::string, std::string, editing::RenameResult>>{
             {"", "", editing::RenameResult::BadName}, {"my tag", "", editing::RenameResult::BadName},
             {"#x", "", editing::RenameResult::BadName}, {"a*b", "", editing::RenameResult::BadName},
             {"ok", "2x", editing::RenameResult::BadUnit}}) {
        EXPECT_EQ(editing::renameTag(context, survivor, name, unit, save), result) << name;
    }
    // Still the two saves of the renames above, so none of the refused calls got as far as saving.
    EXPECT_EQ(saves, 2);
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(survivor->tagName(), "WALK");

    // A suggestion that was never stored becomes a new tag.
    ASSERT_EQ(editing::renameTag(context, nullptr, "calm", "min", save, &survivor), editing::RenameResult::Renamed);
    // With no tag passed in there are no notes to rewrite; the survivor handed back is the tag
    // that can now be looked up by name.
    EXPECT_EQ(delegate->tagNamed("calm"), survivor);
    EXPECT_EQ(survivor->tagUnit(), "min");
}

// A rename whose save is refused (another context changed a note's row meanwhile, 133020) puts back what it did:
// the context holds the notes, links and tags of before, and its next save stores none of the rename, only what
// was pending beside it.
TEST_F(TagStoreTest, ARenameWhoseSaveFailsPutsBackItsChanges) {
    // Every entry's note with its tags, and every tag with its unit, as a context holds them.
    auto state = [](const std::shared_ptr<data::Context>& c) {
        // Gives one line for each entry, such as "#walk home -> walk @5", and one for each tag
        // with its unit. The edited mark is left out, so the change that provokes the conflict
        // below does not show up in the comparison.
        std::vector<std::string> rows;
        foundation::Error error;
        for (const auto& record : moodObjectsOfClass<MoodRecord>(c->executeFetchRequest(data::FetchRequest(kMoodRecordEntityName), &error))) {
            std::vector<std::string> tags;
            for (const auto& t : record->moodTags()) tags.push_back(t->tagName().value_or("?"));
            std::sort(tags.begin(), tags.end());
            std::string row = record->moodDescription()->comment().value_or("") + " ->";
            for (const auto& t : tags) row += " " + t;
            rows.push_back(row + " @" + std::to_string(record->moodLevel()));
        }
        for (const auto& t : moodObjectsOfClass<MoodTag>(c->executeFetchRequest(data::FetchRequest(kMoodTagEntityName), &error)))
            rows.push_back("tag " + t->tagName().value_or("?") + ":" + t->tagUnit().value_or(""));
        // The fetches have no sort order, so the lines are sorted to make two states comparable.
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    auto first = entry("#run far #walk");
    entry("#Run then rest");
    entry("#walk home");
    auto aside = entry("#sleep");
    const auto before = state(context);
    struct Case {
        const char* newName;  // none: the tag's delete
        const char* unit;
    };
    // Into another tag (one entry has both), in place, a respelling of the same tag, and a delete.
    for (const Case& c : {Case{"WALK", ""}, Case{"jog", "km"}, Case{"RUN", "x"}, Case{nullptr, ""}}) {
        SCOPED_TRACE(c.newName ? c.newName : "delete");
        // A second context on the same store plays the other writer. It is made anew in each
        // round, so it reads the row as last stored.
        auto other = data::Context::make();
        other->setPersistentStoreCoordinator(context->persistentStoreCoordinator());
        foundation::Error error;
        auto stale = std::dynamic_pointer_cast<MoodDescription>(
            other->existingObjectWithID(first->moodDescription()->objectID(), &error));
        ASSERT_TRUE(stale);
        // Flipped rather than set, so that there is a real change to store in every round.
        stale->setWasEdited(!stale->wasEdited());
        // From here on the main context's copy of this description is older than the stored row.
        // The note contains run, so each rename and the delete must change that description, and
        // their save meets the conflict.
        ASSERT_TRUE(other->save(&error)) << error.localizedDescription();

        aside->setMoodLevel(aside->moodLevel() + 1);  // pending beside the rename: it stays
        foundation::Error saveError;
        auto save = [&] { return delegate->saveContext(&saveError); };
        if (c.newName) {
            // Starts out as a real tag, so that finding it null afterwards shows the failed rename
            // cleared it.
            std::shared_ptr<MoodTag> survivor = tag("sleep");
            EXPECT_EQ(editing::renameTag(context, tag("run"), c.newName, c.unit, save, &survivor),
                      editing::RenameResult::NotSaved);
            EXPECT_FALSE(survivor);
        } else {
            EXPECT_FALSE(editing::deleteTag(context, tag("run"), save));
        }
        EXPECT_EQ(saveError.code, data::MergeConflict) << saveError.localizedDescription();
        auto expected = before;
        // Only the entry with the pending change may differ from before: its level went from 5 to
        // 6.
        for (auto& row : expected)
            if (row.starts_with("#sleep")) row = "#sleep -> sleep @" + std::to_string(aside->moodLevel());
        // The changed line may belong at another place, and the compared state is sorted.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(state(context), expected);
        // Equal values are not enough. An object that was put back but still counted as changed
        // would be stored with the next save, so the changed objects must be the aside entry
        // alone.
        const auto updated = context->updatedObjects();
        EXPECT_TRUE(updated.size() == 1 && updated.front() == aside) << updated.size() << " objects changed";
        EXPECT_TRUE(context->insertedObjects().empty());
        EXPECT_TRUE(context->deletedObjects().empty());

        // Succeeds although the other context's change is still newer, because the description in
        // conflict is no longer among the objects to save.
        ASSERT_TRUE(delegate->saveContext(&saveError)) << saveError.localizedDescription();
        // A new context has nothing in memory and so shows what the store really holds.
        auto fresh = data::Context::make();
        fresh->setPersistentStoreCoordinator(context->persistentStoreCoordinator());
        EXPECT_EQ(state(fresh), expected);
        // Returns the level to 5, so that the next round and the comparison after the loop start
        // from the same state.
        aside->setMoodLevel(5);
        ASSERT_TRUE(delegate->saveContext(&saveError));
    }
    // A suggestion made a tag: it goes again.
    EXPECT_EQ(editing::renameTag(context, nullptr, "calm", "", [] { return false; }), editing::RenameResult::NotSaved);
    // The save callback only returned false and never reached the store, so the clean context
    // shows that the inserted tag was taken out again.
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(state(context), before);
}

TEST_F(TagStoreTest, NamesNoTokenCanHaveChangeNoNote) {
    auto record = entry("#axb #c and more");
    auto odd = tag("a.b");
    auto odder = tag("c++(");
    // Linked by hand, because no parse of a note can produce the names "a.b" or "c++(".
    odd->addMoodRecordsObject(record);
    odder->addMoodRecordsObject(record);
    delegate->saveContext();
    ASSERT_EQ(editing::renameTag(context, odd, "z", "", [&] { return delegate->saveContext(nullptr); }),
              editing::RenameResult::Renamed);
    editing::deleteTag(context, odder, [&] { return delegate->saveContext(nullptr); });
    // The links alone must not cause a rewrite. With the names read as patterns or cut short,
    // "#axb" or "#c" would have been hit.
    EXPECT_EQ(note(record), "#axb #c and more");
    EXPECT_TRUE(delegate->tagNamed("axb"));
    EXPECT_TRUE(delegate->tagNamed("c"));
}

// The tokens differ in case, value and place, and one directly follows another tag; all of them go
// under a single save.
TEST_F(TagStoreTest, DeleteRemovesTheTokensAndTheTagWithOneSave) {
    auto a = entry("#coffee done, #Coffee:2cups #coffee, ok");
    auto b = entry("#work#coffee done");
    int saves = 0;
    EXPECT_TRUE(editing::deleteTag(context, tag("coffee"), [&] { ++saves; return delegate->saveContext(nullptr); }));
    EXPECT_EQ(saves, 1);
    // The first token takes the space after it. "#Coffee:2cups" has a value and leaves its space,
    // and the last token is followed by a comma, so two spaces remain between the commas.
    EXPECT_EQ(note(a), "done,  , ok");
    EXPECT_EQ(note(b), "#work done");
    EXPECT_FALSE(delegate->tagNamed("coffee"));
    expectTagsFollowNotes();
}

TEST_F(TagStoreTest, CompletionListsUsedTagsByFrequencyThenNameAndSuggestionsAfter) {
    entry("#Work #Walk");
    entry("#Work #wander");
    entry("#Work #sleep #sleepless");
    // Suggestions live unsaved in a child context, so the main context and the store never see
    // them. A fetch in the child finds its own tags as well as those of its parent.
    auto child = data::Context::make(data::Context::ConcurrencyType::MainQueue);
    child->setParentContext(context);
    child->performAndWait([&] {
        for (const char* name : {"Worried", "amazed"}) {
            auto suggestion = child->insert<MoodTag>(kMoodTagEntityName);
            suggestion->setTagName(std::string(name));
        }
    });
    struct Case {
        const char* prefix;
        std::vector<std::string> rows;
    };
    // Work leads with three entries. Tags with one entry follow by name, capitals first, so Walk
    // comes before sleep. Suggestions have no entries and come last, in the same name order. A
    // single hit equal to the prefix gives no rows, as there is nothing to complete; "SLEEP" has
    // two hits and shows both.
    const Case cases[] = {
        {"w", {"Work", "Walk", "wander", "Worried"}},
        {"", {"Work", "Walk", "sleep", "sleepless", "wander", "Worried", "amazed"}},
        {"work", {}},  // one hit, the prefix itself
        {"SLEEP", {"sleep", "sleepless"}},
        {"wor", {"Work", "Worried"}},
        {"x", {}},
        {"*", {}},      // literal: no tag begins with "*"
        {"w?", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> rows;
        // The child context is used through its own queue. The call waits until the block is done,
        // so the block may fill a local variable by reference.
        child->performAndWait([&] { rows = names(completion::completionOptions(child, c.prefix)); });
        EXPECT_EQ(rows, c.rows) << c.prefix;
    }
    std::vector<std::string> limited;
    // The limit applies after sorting, so the most used tags are the ones that remain.
    child->performAndWait([&] { limited = names(completion::completionOptions(child, "", 2)); });
    EXPECT_EQ(limited, (std::vector<std::string>{"Work", "Walk"}));
}

TEST_F(TagStoreTest, EmotionsFileLosesEveryFoldedEqualNameAndIsWrittenOnlyWhenItIsAListOfNames) {
    const std::string file = MoodEmotionsFile::path();
    // Three spellings that fold to the same name, one other name and an entry that is no valid tag
    // name because of its spaces.
    foundation::Array names{foundation::Value("Happy"), foundation::Value("happy"), foundation::Value("H\u00e4ppy"),
                            foundation::Value("calm"), foundation::Value("not a tag")};
    ASSERT_TRUE(foundation::writePropertyListToFile(foundation::Value(names), file));
    // The invalid entry is passed over, while names that are equal under folding are all listed,
    // in file order.
    EXPECT_EQ(MoodEmotionsFile::suggestedTagNames(),
              (std::vector<std::string>{"Happy", "happy", "H\u00e4ppy", "calm"}));
    EXPECT_TRUE(MoodEmotionsFile::removeName("HAPPY"));
    // Removing a name leaves the other entries alone, including the one that is never suggested.
    EXPECT_EQ(*foundation::propertyListArrayFromFile(file),
              (foundation::Array{foundation::Value("calm"), foundation::Value("not a tag")}));
    // False means that no entry matched.
    EXPECT_FALSE(MoodEmotionsFile::removeName("nothing"));

    // Not a list of names, damaged or missing: untouched, byte for byte.
    const std::string mixed = *foundation::xmlStringFromPropertyList(
        foundation::Value(foundation::Array{foundation::Value("calm"), foundation::Value(int64_t{3})}));
    // The first content is a well-formed list with a number in it, the second breaks off in the
    // middle. "calm" occurs in both, so the refusal is due to the form of the file and not to a
    // name that was not found.
    for (const std::string& bytes : {mixed, std::string("<?xml version=\"1.0\"?><plist><array><string>calm")}) {
        ASSERT_TRUE(foundation::writeFileAtomically(file, bytes));
        EXPECT_FALSE(MoodEmotionsFile::removeName("calm"));
        EXPECT_EQ(*foundation::stringWithContentsOfFile(file), bytes);
    }
    // The file still holds the broken content from the last round, and reading it gives an empty
    // list.
    EXPECT_TRUE(MoodEmotionsFile::suggestedTagNames().empty());
    ASSERT_TRUE(foundation::removeItem(file));
    EXPECT_FALSE(MoodEmotionsFile::removeName("calm"));
    EXPECT_TRUE(MoodEmotionsFile::suggestedTagNames().empty());
    // Neither the removal nor the reading may create the file.
    EXPECT_FALSE(foundation::fileExists(file));
}

}  // namespace
