/*
 * Keeps a tag's name, unit, frequency and records in the managed object's keyed storage, with an
 * identifier and a level sum held beside it in memory. Reading the sum when none is cached walks
 * the records and refreshes the stored frequency in the same pass, and the average divides one by
 * the other. Before a save the frequency is recounted without loading the records. The text
 * builders share one private routine that joins the shown name to a figure.
 */
#include "app/core/model/MoodTag.h"

#include <cstdio>

#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "platform/foundation/String.h"

namespace {
constexpr const char* kUniqueIdentifierKey = "uniqueIdentifier";
}

std::optional<std::string> MoodTag::tagName() { return moodStringValue(valueForKey("tagName")); }
void MoodTag::setTagName(const std::optional<std::string>& name) { setValueForKey("tagName", moodValueOfString(name)); }
std::optional<std::string> MoodTag::tagUnit() { return moodStringValue(valueForKey("tagUnit")); }
void MoodTag::setTagUnit(const std::optional<std::string>& unit) { setValueForKey("tagUnit", moodValueOfString(unit)); }
int64_t MoodTag::frequency() { return valueForKey("frequency").integerOr(0); }
void MoodTag::setFrequency(int64_t frequency) { setValueForKey("frequency", frequency); }

std::vector<std::shared_ptr<MoodRecord>> MoodTag::moodRecords() {
    return moodObjectsOfClass<MoodRecord>(objectsForKey("moodRecords"));
}
void MoodTag::addMoodRecordsObject(const std::shared_ptr<MoodRecord>& record) { addObjectForKey("moodRecords", record); }
void MoodTag::removeMoodRecordsObject(const std::shared_ptr<MoodRecord>& record) {
    removeObjectForKey("moodRecords", record);
}

// Until an identifier is set this follows the name, so a rename changes it too; setting an empty
// optional brings that back.
std::optional<std::string> MoodTag::uniqueIdentifier() { return uniqueIdentifier_ ? uniqueIdentifier_ : tagName(); }
void MoodTag::setUniqueIdentifier(const std::optional<std::string>& identifier) { uniqueIdentifier_ = identifier; }

// The identifier's key is caught here because its value lives in a member; other keys go to the
// base class.
foundation::Value MoodTag::valueForKey(const std::string& key) {
    if (key == kUniqueIdentifierKey) return moodValueOfString(uniqueIdentifier());
    return data::ManagedObject::valueForKey(key);
}

void MoodTag::setValueForKey(const std::string& key, foundation::Value value) {
    if (key == kUniqueIdentifierKey) return setUniqueIdentifier(moodStringValue(value));
    data::ManagedObject::setValueForKey(key, std::move(value));
}

// Records of levels 7, 8 and 6 give a sum of 21 and a frequency of 3. While a sum is cached,
// neither value is refreshed, even if records were added since.
int64_t MoodTag::cachedLevelSum() {
    if (!cachedLevelSum_) {
        const auto records = moodRecords();
        int64_t sum = 0;
        for (const auto& record : records) sum += record->moodLevel();
        cachedLevelSum_ = sum;
        // Written only when it differs, so reading an average does not mark the tag changed.
        const auto count = static_cast<int64_t>(records.size());
        if (frequency() != count) setFrequency(count);
    }
    return *cachedLevelSum_;
}

void MoodTag::setCachedLevelSum(std::optional<int64_t> sum) { cachedLevelSum_ = sum; }

double MoodTag::averageMoodLevel() {
    // Clearing first makes the sum and the frequency come from the same pass over the records.
    cachedLevelSum_.reset();
    const int64_t sum = cachedLevelSum();
    // Read after the sum, because computing the sum is what brings the frequency up to date.
    const int64_t count = frequency();
    return count < 1 ? 0 : static_cast<double>(sum) / static_cast<double>(count);
}

void MoodTag::willSave() {
    data::ManagedObject::willSave();
    // A tag being deleted gets no recount and no further write.
    if (isDeleted()) return;
    // Counted where the records are kept: a tag that gains an entry does not read its thousands.
    const auto count = static_cast<int64_t>(countOfObjectsForKey("moodRecords"));
    if (frequency() != count) setFrequency(count);
}

std::string MoodTag::displayName() { return displayName(tagName().value_or("")); }

std::string MoodTag::displayName(const std::string& name) {
    // "work" equals its lower-case form and becomes "Work"; "iPad" differs from its own and stays
    // as typed.
    return name == foundation::lowercased(name) ? foundation::capitalized(name) : name;
}

graphics::AttributedString MoodTag::attributedText(const std::string& tagName, double fontSize,
                                                   const std::string& figure, bool boldName) {
    const std::string name = displayName(tagName);
    graphics::TextAttributes attributes;
    attributes.font = graphics::Font::systemFont(fontSize);
    attributes.foregroundColor = graphics::Color::white();
    graphics::AttributedString text("#" + name + " " + figure, attributes);
    // Ranges count UTF-16 units, not bytes, and the length is that of the shown name. "#Work 7.5"
    // has its name at {1, 4} and the space at {5, 1}, which gets the wide kern.
    const size_t nameLength = foundation::utf16Length(name);
    text.setFont(boldName ? graphics::Font::boldSystemFont(fontSize) : graphics::Font::systemFont(fontSize),
                 {1, nameLength});
    text.setKern(1.0, {0, 1});
    text.setKern(7.0, {1 + nameLength, 1});
    return text;
}

graphics::AttributedString MoodTag::attributedStringWithFontFize(double fontSize) {
    const double average = averageMoodLevel();
    return attributedStringWithFontFize(tagName().value_or(""), average, fontSize);
}

graphics::AttributedString MoodTag::attributedStringWithFontFize(const std::string& tagName, double average,
                                                                 double fontSize) {
    char figure[64];
    // One decimal is kept: an average of 22 / 3 is written "7.3".
    std::snprintf(figure, sizeof figure, "%.1f", average);
    return attributedText(tagName, fontSize, figure, true);
}

// Uses the frequency as stored, without walking the records, so changes since its last refresh do
// not show.
graphics::AttributedString MoodTag::attributedStringByCountWithFontFize(double fontSize) {
    return attributedText(tagName().value_or(""), fontSize, std::to_string(frequency()), false);
}
