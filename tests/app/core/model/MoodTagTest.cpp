/*
 * Checks what a tag derives from its records: the frequency counted at a save, the cached level
 * sum and average, the identifier, the display texts, and the lookup by name. Changes go through
 * the fixture's context or a fresh one, and storedTag then reads the saved tag through yet another
 * context, so a count that is right only in memory does not pass. The lookup table runs twice,
 * before and after a save, because unsaved and stored tags must give the same answers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/model/MoodStoreQueries.h"
#include "app/core/model/MoodTag.h"
#include "platform/foundation/String.h"
#include "tests/support/DiaryStoreFixture.h"

namespace {

class MoodTagTest : public DiaryStoreFixture {
protected:
    // The tag as saved, read through a fresh context that lives until the next call.
    std::shared_ptr<MoodTag> storedTag(const std::string& name) {
        reader = newContext();
        for (const auto& tag : fetchAll<MoodTag>(reader, kMoodTagEntityName))
            if (tag->tagName() == name) return tag;
        // Null means that no saved tag has exactly this name; the comparison is case-sensitive,
        // unlike the lookup tested at the end.
        return nullptr;
    }
    // Kept in the fixture because the returned tag's relationships are still read after storedTag
    // has returned.
    std::shared_ptr<data::Context> reader;
};

TEST_F(MoodTagTest, FrequencyIsRecountedAtEverySave) {
    auto tag = insertTag("work");
    auto first = insertRecord(6);
    auto second = insertRecord(8);
    first->addMoodTagsObject(tag);
    tag->addMoodRecordsObject(second);  // either end of the relationship
    // A deliberately wrong value: the save has to replace 9 with 2, the number of records linked
    // above.
    tag->setFrequency(9);
    save();
    ASSERT_TRUE(storedTag("work"));
    EXPECT_EQ(storedTag("work")->frequency(), 2);

    // The link to second was made from the tag's end and stays, so one record remains.
    first->removeMoodTagsObject(tag);
    save();
    EXPECT_EQ(storedTag("work")->frequency(), 1);

    // Deleting a record must also take it out of the tag, with no explicit removal from the
    // relationship.
    context->deleteObject(second);
    save();
    EXPECT_EQ(storedTag("work")->frequency(), 0);
    EXPECT_TRUE(storedTag("work")->moodRecords().empty());
}

// The Done of an entry in a large diary: a context that never read the tag's records counts them at the save.
TEST_F(MoodTagTest, FrequencyIsRightWhenTheTagsRecordsWereNeverRead) {
    auto tag = insertTag("walk");
    std::vector<std::shared_ptr<MoodRecord>> records;
    for (int level : {3, 5, 7}) {
        records.push_back(insertRecord(level));
        records.back()->addMoodTagsObject(tag);
    }
    // This record has no tag and must not be counted. It takes the tag in the second half of the
    // test.
    insertRecord(9);
    save();

    auto done = newContext();
    auto walk = fetchAll<MoodTag>(done, kMoodTagEntityName).front();
    auto entry = done->insert<MoodRecord>(kMoodRecordEntityName);
    entry->setMoodLevel(6);
    entry->addMoodTagsObject(walk);
    save(done);
    // Three stored records plus the new entry make 4. The live object in the saving context has to
    // show the new count too, not only the stored copy.
    EXPECT_EQ(walk->frequency(), 4);
    EXPECT_EQ(storedTag("walk")->frequency(), 4);
    EXPECT_EQ(storedTag("walk")->moodRecords().size(), 4u);

    // One entry leaves the tag, one is deleted, the untagged one takes it: 4 - 2 + 1.
    auto edit = newContext();
    auto again = fetchAll<MoodTag>(edit, kMoodTagEntityName).front();
    for (const auto& record : fetchAll<MoodRecord>(edit, kMoodRecordEntityName)) {
        if (record->moodLevel() == 3) record->removeMoodTagsObject(again);
        if (record->moodLevel() == 5) edit->deleteObject(record);
        if (record->moodLevel() == 9) record->addMoodTagsObject(again);
    }
    save(edit);
    EXPECT_EQ(again->frequency(), 3);
    auto stored = storedTag("walk");
    EXPECT_EQ(stored->frequency(), 3);
    // The count alone would not tell which records are left. Of the five levels 3, 5, 6, 7 and 9,
    // only the three largest add up to 22, so the sum identifies them.
    int64_t levels = 0;
    for (const auto& record : stored->moodRecords()) levels += record->moodLevel();
    EXPECT_EQ(levels, 7 + 6 + 9);
}

TEST_F(MoodTagTest, AverageLevelRecomputesTheCachedSumAndFrequency) {
    auto sleep = insertTag("sleep");
    for (int level : {7, 8}) insertRecord(level)->addMoodTagsObject(sleep);
    auto empty = insertTag("empty");
    save();

    // 7 + 8 gives 15, and 15 over two records gives 7.5. A tag without records averages 0, so no
    // division by its zero count shows through.
    EXPECT_EQ(sleep->cachedLevelSum(), 15);
    EXPECT_DOUBLE_EQ(sleep->averageMoodLevel(), 7.5);
    EXPECT_EQ(empty->frequency(), 0);
    EXPECT_DOUBLE_EQ(empty->averageMoodLevel(), 0);
    EXPECT_FALSE(context->hasChanges()) << "reading an unchanged average marks nothing";

    // The sum stays cached until cleared; the average always starts afresh and refreshes the frequency.
    insertRecord(3)->addMoodTagsObject(sleep);
    // With the third record the true sum is 18, yet the cached 15 is still returned, and reading
    // it leaves the frequency at the 0 set here. Asking for the average then recomputes both: 18 /
    // 3 = 6, with the frequency back at 3.
    sleep->setFrequency(0);
    EXPECT_EQ(sleep->cachedLevelSum(), 15);
    EXPECT_EQ(sleep->frequency(), 0);
    EXPECT_DOUBLE_EQ(sleep->averageMoodLevel(), 6);
    EXPECT_EQ(sleep->frequency(), 3);
    sleep->setCachedLevelSum(100);
    EXPECT_EQ(sleep->cachedLevelSum(), 100);
    // Clearing the cache, unlike setting a number, makes the next read add up the records again: 7
    // + 8 + 3 = 18.
    sleep->setCachedLevelSum(std::nullopt);
    EXPECT_EQ(sleep->cachedLevelSum(), 18);
}

TEST_F(MoodTagTest, UniqueIdentifierIsTheNameUnlessOneIsSet) {
    auto tag = insertTag("run");
    EXPECT_EQ(tag->uniqueIdentifier(), "run");
    // Access by key has to agree with the accessor, including the fallback to the name.
    EXPECT_EQ(tag->valueForKey("uniqueIdentifier"), foundation::Value("run"));
    tag->setUniqueIdentifier("from another device");
    EXPECT_EQ(tag->valueForKey("uniqueIdentifier"), foundation::Value("from another device"));
    // A null value set by key removes the identifier. The later rename shows that the fallback
    // reads the current name rather than a copy made earlier.
    tag->setValueForKey("uniqueIdentifier", foundation::Value());
    tag->setTagName("Run");
    EXPECT_EQ(tag->uniqueIdentifier(), "Run");
}

TEST_F(MoodTagTest, AttributedTextsShowTheDisplayNameWithAverageOrCount) {
    auto sleep = insertTag("sleep");
    for (int level : {7, 8}) insertRecord(level)->addMoodTagsObject(sleep);
    auto nyc = insertTag("NYC");
    insertRecord(9)->addMoodTagsObject(nyc);
    auto cafe = insertTag("café");
    save();

    // Only the first letter is raised and the rest is left alone, so NYC does not become Nyc.
    EXPECT_EQ(sleep->displayName(), "Sleep");
    EXPECT_EQ(nyc->displayName(), "NYC");
    EXPECT_EQ(cafe->displayName(), "Café");
    // The average is written with one decimal even when it is whole, as in 9.0, while the count is
    // a plain integer.
    EXPECT_EQ(sleep->attributedStringWithFontFize(14).string(), "#Sleep 7.5");
    EXPECT_EQ(nyc->attributedStringWithFontFize(14).string(), "#NYC 9.0");
    EXPECT_EQ(sleep->attributedStringByCountWithFontFize(14).string(), "#Sleep 2");
    EXPECT_EQ(cafe->attributedStringByCountWithFontFize(14).string(), "#Café 0");

    struct Case {
        graphics::AttributedString text;
        graphics::FontWeight nameWeight;
    };
    // The two texts differ in the weight of the name: bold beside an average, regular beside a
    // count.
    for (const auto& c : {Case{cafe->attributedStringWithFontFize(14), graphics::FontWeight::Bold},
                          Case{cafe->attributedStringByCountWithFontFize(14), graphics::FontWeight::Regular}}) {
        SCOPED_TRACE(c.text.string());
        const auto& text = c.text;
        for (size_t i = 0; i < text.length(); ++i) {
            const auto& attributes = text.attributesAt(i);
            ASSERT_TRUE(attributes.font && attributes.foregroundColor);
            EXPECT_EQ(attributes.font->pointSize, 14);
            EXPECT_EQ(*attributes.foregroundColor, graphics::Color::white());
            const bool inName = i >= 1 && i <= 4;  // "Café" is four UTF-16 units
            EXPECT_EQ(attributes.font->weight, inName ? c.nameWeight : graphics::FontWeight::Regular) << i;
            // Index 0 is the hash sign and index 5 the space after the name, so the extra spacing
            // sits just before and just after the name.
            EXPECT_EQ(attributes.kern, i == 0 ? 1.0 : i == 5 ? 7.0 : 0.0) << i;
        }
    }
}

TEST_F(MoodTagTest, TagNamedMatchesTheWholeNameIgnoringCaseAndDiacritics) {
    // Several names hold characters that pattern matching could treat as wildcards, or a quote
    // that could end a string in a query format.
    for (const char* name : {"work", "Café", "abc", "a_b", "50%", "500", "it's", "w?rk", "star*"}) insertTag(name);
    struct Case {
        const char* query;
        const char* expected;  // empty: no tag
    };
    // Near misses show that such characters are taken literally. Were the underscore a wildcard,
    // a_c would find abc; were the percent sign one, 5% would find 50% or 500; and wo?k would find
    // work. A mere prefix, an empty query and a trailing space find nothing.
    const std::vector<Case> cases = {
        {"WORK", "work"}, {"cafe", "Café"}, {"CAFÉ", "Café"}, {"a_b", "a_b"}, {"a_c", ""},
        {"50%", "50%"},   {"5%", ""},       {"it's", "it's"}, {"IT'S", "it's"}, {"w?rk", "w?rk"},
        {"wo?k", ""},     {"*", ""},        {"w*", ""},       {"star*", "star*"}, {"STAR*", "star*"},
        {"sta", ""},      {"", ""},         {"work ", ""},
    };
    auto check = [&](const std::shared_ptr<data::Context>& ctx, const char* where) {
        for (const auto& c : cases) {
            auto tag = MoodStoreQueries::tagNamed(ctx, c.query);
            if (!*c.expected) {
                // The message is built only when the check fails, so the tag is not dereferenced
                // when it is null, as it should be here.
                EXPECT_EQ(tag, nullptr) << where << ": \"" << c.query << "\" found " << tag->tagName().value_or("?");
            } else {
                // A fatal assertion leaves only the lambda: the remaining queries of that pass are
                // skipped, but the test goes on to its next step.
                ASSERT_NE(tag, nullptr) << where << ": \"" << c.query << "\"";
                EXPECT_EQ(tag->tagName(), c.expected) << where << ": \"" << c.query << "\"";
            }
        }
    };
    check(context, "unsaved");
    save();
    check(newContext(), "saved");
}

}  // namespace
