/*
 * Tests how a note is parsed into tag tokens and how a MoodRecordState snapshot is written back to
 * its record. The parsing test runs a table of notes against the tokens each must give. The others
 * use a fixture on the delegate's managed object context: helpers create records, tags and photos,
 * a snapshot is built from a record, changed through its setters and applied. The tests then read
 * back the record, the stored tags, the image files and the reminder counter. A snapshot built
 * from nullptr stands for a cancelled new entry, so applying it deletes the record.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/recording/MoodRecordState.h"

#include <algorithm>

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodStoreQueries.h"
#include "app/core/model/MoodTag.h"
#include "platform/data/FetchRequest.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/AppDelegateFixture.h"

namespace {

const std::nullopt_t none = std::nullopt;

// One expected token: name, value and unit, the last two absent for a bare tag.
struct Expected {
    std::string name;
    std::optional<std::string> value = none;
    // An empty string and an absent unit mean different things: "#steps:12000" has a value and the
    // unit "", while a bare "#sleep" has neither value nor unit.
    std::optional<std::string> unit = none;
};

std::string describe(const std::vector<MoodPreTag>& tags) {
    std::ostringstream out;
    for (const MoodPreTag& tag : tags)
        out << "[" << tag.tagName << " | " << tag.tagValue.value_or("<none>") << " | "
            << tag.tagUnit.value_or("<none>") << "] ";
    return out.str();
}

struct Case {
    const char* note;
    std::vector<Expected> tags;
};

// A value is ASCII digits with at most one separator, comma or point, and the separator needs no
// digit after it: "5.x" gives "5." and "x". In "36,6,7" the second comma ends the value at "36,6",
// and since a comma is no letter the unit stays empty. A unit must begin with a letter but may go
// on with digits, as in "kg2".
const Case kCases[] = {
    // valued tokens
    {"#sleep:7.5h", {{"sleep", "7.5", "h"}}},
    {"#sleep:7,5", {{"sleep", "7,5", ""}}},
    {"#w:70kg2", {{"w", "70", "kg2"}}},
    {"#steps:12000", {{"steps", "12000", ""}}},
    {"#a:5.x", {{"a", "5.", "x"}}},
    {"#t:36,6,7", {{"t", "36,6", ""}}},
    // no digit after the colon: a bare tag, the rest stays text
    {"#sleep:", {{"sleep"}}},
    {"#sleep:h", {{"sleep"}}},
    {"#n:\u0663", {{"n"}}},           // Arabic-Indic digit three
    {"#n:\u096822kg", {{"n"}}},       // Devanagari digit two, then ASCII digits
    // where tokens start and end
    {"##tag", {{"tag"}}},
    {"word#tag", {{"tag"}}},
    {"#a#b", {{"a"}, {"b"}}},
    {"#", {}},
    {"# tag", {}},
    {"", {}},
    {"no tags at all", {}},
    {"#work and #work again", {{"work"}, {"work"}}},
    {"#Work, then #work.", {{"Work"}, {"work"}}},
    {"#a:1#b:2x", {{"a", "1", ""}, {"b", "2", "x"}}},
    {"#x-y_z'q", {{"x-y_z'q"}}},
    // apostrophes
    {"#don't", {{"don't"}}},
    {"#don\u2019t", {{"don"}}},
    // letters, marks and digits of other scripts are word characters
    {"#caf\u00e9 #cafe\u0301", {{"caf\u00e9"}, {"cafe\u0301"}}},
    {"#\u043f\u0440\u0438\u0432\u0435\u0442", {{"\u043f\u0440\u0438\u0432\u0435\u0442"}}},
    {"#\u65e5\u672c\u8a9e:3\u56de", {{"\u65e5\u672c\u8a9e", "3", "\u56de"}}},
    {"#\u0939\u093f\u0902\u0926\u0940", {{"\u0939\u093f\u0902\u0926\u0940"}}},  // vowel sign and anusvara are marks
    {"#run\u0663", {{"run\u0663"}}},
    {"#\u0645\u0632\u0627\u062c:7\u0643\u063a", {{"\u0645\u0632\u0627\u062c", "7", "\u0643\u063a"}}},
    // outside the Basic Multilingual Plane: a letter is two UTF-16 units and must not shift what follows
    {"\U0001D49C #after", {{"after"}}},
    {"#\U0001D49Cb:2\U0001D4B7 #next:1", {{"\U0001D49Cb", "2", "\U0001D4B7"}, {"next", "1", ""}}},
    {"\U0001F600#mood:8\U0001F600", {{"mood", "8", ""}}},  // an emoji is no word character
};

}  // namespace

TEST(MoodRecordState, FindTagsInText) {
    for (const Case& c : kCases) {
        std::vector<MoodPreTag> tags = MoodRecordState::findTagsInText(c.note);
        // Set before the size check, so that a wrong number of tokens also reports the note and
        // what was parsed from it.
        SCOPED_TRACE(std::string("note: ") + c.note + "  parsed: " + describe(tags));
        // Fatal because the loop below indexes both lists with one counter. A mismatch here also
        // ends the test, and the remaining rows are not run.
        ASSERT_EQ(tags.size(), c.tags.size());
        for (size_t i = 0; i < tags.size(); ++i) {
            EXPECT_EQ(tags[i].tagName, c.tags[i].name);
            EXPECT_EQ(tags[i].tagValue, c.tags[i].value);
            EXPECT_EQ(tags[i].tagUnit, c.tags[i].unit);
        }
    }
}

// ---- applying a snapshot ----

namespace {

// The delegate's main context over a temporary store, with the backup reminder on so that counts show.
class ApplyTest : public AppDelegateFixture {
protected:
    // The base class must run first, since it provides the delegate. A fatal failure on the
    // context keeps the test body from running, so the tests use the context without checking it
    // again.
    void SetUp() override {
        AppDelegateFixture::SetUp();
        delegate->setIsDropboxReminderEnabled(true);
        context = delegate->managedObjectContext();
        ASSERT_TRUE(context);
    }
    void TearDown() override {
        // The fixture's own reference goes before the base class takes its part down, so that it
        // does not keep the context alive past that point.
        context.reset();
        AppDelegateFixture::TearDown();
    }

    // Writes the note straight into the description and links no tags itself. A note such as "#a"
    // gets its tags when a snapshot of the record is applied.
    std::shared_ptr<MoodRecord> newRecord(int64_t level, const std::optional<std::string>& note = std::nullopt) {
        auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
        auto description = context->insert<MoodDescription>(kMoodDescriptionEntityName);
        record->setMoodLevel(level);
        record->setMoodDescription(description);
        description->setComment(note);
        delegate->saveContext();
        return record;
    }
    // Inserts without looking for an equal name, so the caller must not ask for a tag that is
    // already stored.
    std::shared_ptr<MoodTag> newTag(const std::string& name, const std::optional<std::string>& unit) {
        auto tag = context->insert<MoodTag>(kMoodTagEntityName);
        tag->setTagName(name);
        tag->setTagUnit(unit);
        delegate->saveContext();
        return tag;
    }
    // The request has no predicate and no sort order: it returns all tags in an unspecified order,
    // which is why the comparisons go through rowsOf.
    std::vector<std::shared_ptr<MoodTag>> storedTags() {
        foundation::Error error;
        return moodObjectsOfClass<MoodTag>(context->executeFetchRequest(data::FetchRequest(kMoodTagEntityName), &error));
    }
    size_t storedCount(const char* entity) {
        foundation::Error error;
        return context->countForFetchRequest(data::FetchRequest(entity), &error);
    }
    // No name, no path and no readable file all give the same empty string. A test that compares
    // bytes must first make sure that it started with some.
    static std::string fileBytes(const std::optional<std::string>& name) {
        auto path = MoodDescription::imageURLForName(name);
        if (!path) return {};
        auto bytes = foundation::contentsOfFile(*path);
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }
    static bool fileExists(const std::optional<std::string>& name) {
        auto path = MoodDescription::imageURLForName(name);
        return path && foundation::fileExists(*path);
    }
    // At 12 by 8 pixels the point (6, 4) lies in the middle, away from the edges, which is where
    // the cancel test reads the colour.
    static graphics::Image solid(const graphics::Color& color) { return graphics::Image::filled(12, 8, color); }

    // A saved entry with a red photo (and a blue thumbnail when asked), and what its description named then.
    struct Photographed {
        std::shared_ptr<MoodRecord> record;
        std::shared_ptr<MoodDescription> description;
        // Copies taken after the save, so they still hold the old names and checksum once an apply
        // has changed the description.
        std::optional<std::string> name, checksum, thumbName;
    };
    // The images are set on the description directly, without a snapshot. The level is 5, the
    // value the cancel test expects to get back.
    Photographed recordWithPhoto(const std::string& note, bool withThumb = false) {
        auto record = newRecord(5, note);
        auto description = record->moodDescription();
        description->setPhoto(solid(graphics::Color(1, 0, 0)));
        if (withThumb) description->setThumb(solid(graphics::Color(0, 0, 1)));
        delegate->saveContext();
        return {record, description, description->photoName(), description->photoChecksum(), description->thumbName()};
    }

    std::shared_ptr<data::Context> context;
};

// How the snapshot is applied: a new entry's Done, its Cancel (the empty snapshot), or an edit marked as one.
enum class Apply { NewEntry, CancelNew, MarkedEdit };

struct TagRow {
    std::string name;
    std::optional<std::string> unit;
};

struct ApplyCase {
    const char* title;
    std::vector<TagRow> storedBefore;
    std::optional<std::string> oldNote;  // the note the record had and applied before
    std::optional<std::string> note;
    Apply apply;
    // Not compared for CancelNew, where the record no longer exists.
    std::vector<TagRow> recordTags;  // the record's tags after, in name order; the stored tags are these
    std::vector<TagRow> storedAfter; // every stored tag after, in name order, with its frequency as unit text
    // How far the reminder counter moves over the whole row, including the apply of oldNote. The
    // cancel row has 2, one for the old note and one for the cancel; the marked edit has 1, which
    // comes from the old note alone.
    int64_t counted;
};

// Tags match regardless of case and accents, and the stored name takes the latest spelling. A unit
// that is already set wins over the note's, so kg stays against lb. An empty unit gives way: it
// becomes lb from "70lb" and is dropped by a bare token.
const ApplyCase kApplyCases[] = {
    {"one tag for #Work and #work, spelt as the latest", {}, {}, "#Work then #work", Apply::NewEntry,
     {{"work", {}}}, {{"work", "1"}}, 1},
    {"Cafe found again by #cafe", {{"Caf\u00e9", {}}}, {}, "#cafe", Apply::NewEntry, {{"cafe", {}}}, {{"cafe", "1"}}, 1},
    {"kg kept against lb", {{"weight", "kg"}}, {}, "#weight:70lb", Apply::NewEntry, {{"weight", "kg"}},
     {{"weight", "1"}}, 1},
    {"an empty unit takes lb", {{"weight", ""}}, {}, "#weight:70lb", Apply::NewEntry, {{"weight", "lb"}},
     {{"weight", "1"}}, 1},
    {"an empty unit dropped by a bare token", {{"weight", ""}}, {}, "#weight", Apply::NewEntry, {{"weight", {}}},
     {{"weight", "1"}}, 1},
    {"a new valued tag without unit gets the empty unit", {}, {}, "#steps:1200", Apply::NewEntry, {{"steps", ""}},
     {{"steps", "1"}}, 1},
    {"an empty note unlinks all, the tags stay", {}, "#a #b", "", Apply::NewEntry, {}, {{"a", "0"}, {"b", "0"}}, 2},
    {"Cancel of a new entry deletes it and counts", {}, "#a", std::nullopt, Apply::CancelNew, {},
     {{"a", "0"}}, 2},
    {"a marked edit never counts", {}, "#a", "#a #b", Apply::MarkedEdit, {{"a", {}}, {"b", {}}},
     {{"a", "1"}, {"b", "1"}}, 1},
};

// Takes the list by value and sorts by plain string comparison, in which capitals come before
// small letters. The expected rows in the table have to be written in that order.
std::vector<TagRow> rowsOf(std::vector<std::shared_ptr<MoodTag>> tags, bool frequencyAsUnit) {
    std::vector<TagRow> rows;
    for (const auto& tag : tags)
        rows.push_back({tag->tagName().value_or("<none>"),
                        frequencyAsUnit ? std::optional<std::string>(std::to_string(tag->frequency())) : tag->tagUnit()});
    std::sort(rows.begin(), rows.end(), [](const TagRow& a, const TagRow& b) { return a.name < b.name; });
    return rows;
}

// Both sides are compared as text, so that a failure prints the full lists and TagRow needs no
// equality operator.
std::string describe(const std::vector<TagRow>& rows) {
    std::string text;
    for (const auto& row : rows) text += "[" + row.name + " | " + row.unit.value_or("<none>") + "] ";
    return text;
}

}  // namespace

// All rows share one store and one context, so each row clears what the row before it left and
// measures the counter as a difference.
TEST_F(ApplyTest, TagsUnitsCountsAndDeletionAsOneTable) {
    for (const ApplyCase& c : kApplyCases) {
        SCOPED_TRACE(c.title);
        for (const auto& tag : storedTags()) context->deleteObject(tag);
        foundation::Error error;
        for (auto& record : context->executeFetchRequest(data::FetchRequest(kMoodRecordEntityName), &error))
            context->deleteObject(record);
        // Stores the deletions before the row begins. The cancel branch counts records and
        // descriptions in the whole store, so leftovers of earlier rows would spoil its zeros.
        delegate->saveContext();
        for (const auto& row : c.storedBefore) newTag(row.name, row.unit);

        auto record = newRecord(5, c.oldNote);
        if (c.oldNote) MoodRecordState(record).applyToRecord(record);
        // Takes the old note's apply back out, so that it is part of the difference. If the
        // counter was 3 when the row began, that apply makes it 4 and this gives 3; a second
        // counted apply ends at 5, and 5 - 3 is the 2 in the table.
        const int64_t before = delegate->dropboxCounter() - (c.oldNote ? 1 : 0);

        if (c.apply == Apply::CancelNew) {
            MoodRecordState(nullptr).applyToRecord(record);
            EXPECT_EQ(storedCount(kMoodRecordEntityName), 0u);
            EXPECT_EQ(storedCount(kMoodDescriptionEntityName), 0u);
        } else {
            // Taken after the old note was applied, so it starts from the record with its tags
            // already linked.
            MoodRecordState state(record);
            state.setComment(c.note);
            state.setMoodLevel(8);
            if (c.apply == Apply::MarkedEdit) state.setWasEdited(true);
            state.applyToRecord(record);
            EXPECT_EQ(record->moodLevel(), 8);
            EXPECT_EQ(record->moodDescription()->comment(), c.note);
            EXPECT_EQ(record->moodDescription()->wasEdited(), c.apply == Apply::MarkedEdit);
            // The test itself does not save after the apply, so a context without changes shows
            // that the apply saved.
            EXPECT_FALSE(context->hasChanges());
            auto tags = rowsOf(record->moodTags(), false);
            EXPECT_EQ(describe(tags), describe(c.recordTags));
            // The folded lookup gives what the per-token rule gives.
            for (const auto& tag : record->moodTags()) EXPECT_EQ(MoodStoreQueries::tagNamed(context, *tag->tagName()), tag);
        }
        EXPECT_EQ(describe(rowsOf(storedTags(), true)), describe(c.storedAfter));
        EXPECT_EQ(delegate->dropboxCounter() - before, c.counted);
    }
}

TEST_F(ApplyTest, AnUntouchedPhotoKeepsNameChecksumAndBytesThroughEveryApply) {
    auto [record, description, photoName, checksum, thumbName] = recordWithPhoto("note", true);
    const auto bytes = fileBytes(photoName);
    // Without this check a photo that was never written would pass the comparison at the end, as
    // two missing files give equal empty strings.
    ASSERT_FALSE(bytes.empty());

    MoodRecordState current(record);
    current.setWasEdited(true);
    current.setComment("changed");
    current.applyToRecord(record);  // a background save
    current.applyToRecord(record);  // Done
    EXPECT_EQ(description->photoName(), photoName);
    EXPECT_EQ(description->thumbName(), thumbName);
    EXPECT_EQ(description->photoChecksum(), checksum);
    EXPECT_EQ(fileBytes(photoName), bytes);
}

// A photo that cannot be read gives a null image in the snapshot. Applying it must not be taken
// for a removal: name and checksum stay, an unreadable file is left in place and a missing one is
// not created.
TEST_F(ApplyTest, APhotoMissingOrNotAJPEGAtOpeningKeepsItsName) {
    for (bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "missing" : "not a JPEG");
        auto [record, description, name, checksum, thumb] = recordWithPhoto("note");
        const auto path = *MoodDescription::imageURLForName(name);
        if (missing) foundation::removeItem(path);
        else foundation::writeFileAtomically(path, foundation::Bytes{'n', 'o', 'p', 'e'});

        MoodRecordState current(record);
        EXPECT_TRUE(current.photo().isNull());
        current.setComment("changed");
        current.applyToRecord(record);
        EXPECT_EQ(description->photoName(), name);
        EXPECT_EQ(description->photoChecksum(), checksum);
        EXPECT_EQ(foundation::fileExists(path), !missing);
    }
}

TEST_F(ApplyTest, CancelAfterAPhotoSetAndSavedGivesTheOriginalBack) {
    for (bool missingAtOpening : {false, true}) {
        SCOPED_TRACE(missingAtOpening ? "original file missing at opening" : "original file present");
        auto [record, description, originalName, originalChecksum, thumb] = recordWithPhoto("#old");
        // Must happen before the snapshots are built, since the case is about what they find when
        // they open the record.
        if (missingAtOpening) foundation::removeItem(*MoodDescription::imageURLForName(originalName));

        MoodRecordState initial(record);
        MoodRecordState current(record);
        MoodRecordState::shareImageWrites(initial, current);  // as the editor holds them
        current.setPhoto(solid(graphics::Color(0, 1, 0)));
        current.setComment("#new");
        current.setMoodLevel(2);
        current.applyToRecord(record);
        const auto replacedName = description->photoName();
        // The new photo gets a name of its own. Were it the same, the check that the replacement's
        // file is gone after the cancel would say nothing.
        ASSERT_NE(replacedName, originalName);
        ASSERT_TRUE(fileExists(replacedName));

        // Applying the snapshot taken at opening is the cancel. It has to undo an apply that was
        // already saved, including the image file that apply wrote.
        initial.applyToRecord(record);
        EXPECT_FALSE(fileExists(replacedName));
        EXPECT_EQ(record->moodLevel(), 5);
        EXPECT_EQ(description->comment(), "#old");
        ASSERT_EQ(record->moodTags().size(), 1u);
        EXPECT_EQ(record->moodTags().front()->tagName(), "old");
        if (missingAtOpening) {
            // With no file to restore, the description still gets its old name and checksum back.
            EXPECT_EQ(description->photoName(), originalName);
            EXPECT_EQ(description->photoChecksum(), originalChecksum);
        } else {
            auto photo = description->photo();
            ASSERT_FALSE(photo.isNull());
            // The original is red and the replacement green, so the two channels tell them apart.
            // The tolerance leaves room for small colour changes from encoding.
            EXPECT_NEAR(photo.premultipliedColorAt(6, 4).red, 1.0, 0.05);
            EXPECT_NEAR(photo.premultipliedColorAt(6, 4).green, 0.0, 0.05);
        }
    }
}

// Unlike a photo that merely could not be read, an explicit removal clears the names and deletes
// the files once applied. On a snapshot without a record the call has nothing to remove and leaves
// the photo null.
TEST_F(ApplyTest, RemovePhotoAndThumbRemovesBothFilesOnlyOnASnapshotOfARecord) {
    auto [record, description, photoName, checksum, thumbName] = recordWithPhoto("note", true);

    MoodRecordState empty(nullptr);
    empty.removePhotoAndThumb();
    EXPECT_TRUE(empty.photo().isNull());

    MoodRecordState current(record);
    current.removePhotoAndThumb();
    EXPECT_TRUE(current.photo().isNull());
    EXPECT_TRUE(current.thumb().isNull());
    current.applyToRecord(record);
    EXPECT_FALSE(fileExists(photoName));
    EXPECT_FALSE(fileExists(thumbName));
    EXPECT_FALSE(description->photoName().has_value());
    EXPECT_FALSE(description->thumbName().has_value());
}
