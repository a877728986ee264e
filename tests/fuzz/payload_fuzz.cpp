// The checks a restore runs on the payload files of a backup; the first byte picks the file. What passes
// holds to the checks' promises (levels 1 to 10, places in range, image names of the store's form, tag names
// without control characters, ten levels, three colours within 0..1, at most 100 reminders and 10,000 names),
// and written again in its own format it reads back equal.
#include <cmath>
#include <cstdio>
#include <string>

#include "app/backup/MoodJSONUtil.h"
#include "app/core/model/MoodDescription.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TimeZone.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

const fuzz::Bounds kBounds{256 * 1024, 64 * fuzz::kMegabyte, 512 * fuzz::kMegabyte};

// The bytes are taken unsigned so that UTF-8 beyond ASCII passes: the lead byte 0xC3 is 195 here,
// but as a signed char it would be -61 and count as a control character.
bool soundName(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

// Seventeen significant digits bring every finite double back exactly, which sameEntry needs
// because it compares coordinates with ==. The longest such text, like -1.7976931348623157e+308,
// has 24 characters and fits the buffer.
std::string number(double value) {
    char buffer[64];
    const int length = std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return std::string(buffer, static_cast<size_t>(length));
}

// "backup.json" as the writer lays out an entry.
std::string written(const std::vector<MoodImportedEntry>& entries) {
    const auto formatter = MoodJSONUtil::unifiedDateFormatter();
    // A text that cannot be quoted is written as an empty string, so the document stays well
    // formed and the loss shows up when the entries are compared.
    auto quoted = [](const std::string& text) { return foundation::jsonQuotedString(text).value_or("\"\""); };
    std::string text = "[";
    for (const auto& entry : entries) {
        // Before the first entry the text is just "[", so a length above 1 means that an entry
        // stands before this one and a comma is due.
        if (text.size() > 1) text += ",";
        text += "{";
        // Fields without a value are left out, not written empty, so that absent reads back as
        // absent. The comma can go with the field because "moodLevel" follows in every case.
        if (entry.date) text += "\"date\":" + quoted(formatter.stringFromDate(*entry.date)) + ",";
        text += "\"moodLevel\":" + std::to_string(entry.moodLevel) + ",\"moodDescription\":{";
        if (entry.comment) text += "\"comment\":" + quoted(*entry.comment) + ",";
        if (entry.thumbName) text += "\"thumbName\":" + quoted(*entry.thumbName) + ",";
        if (entry.photoName) text += "\"photoName\":" + quoted(*entry.photoName) + ",";
        // Coordinates go out as quoted strings, while "wasEdited" below is a bare 1 or 0.
        text += "\"latitude\":" + quoted(number(entry.latitude)) + ",\"longitude\":" + quoted(number(entry.longitude)) + ",";
        text += std::string("\"wasEdited\":") + (entry.wasEdited ? "1" : "0") + "}";
        // An entry without tags gets no "moodTags" key at all, so the reader has to take the
        // missing key as an empty list for the comparison to hold.
        if (!entry.tags.empty()) {
            text += ",\"moodTags\":[";
            for (size_t i = 0; i < entry.tags.size(); ++i) {
                const auto& tag = entry.tags[i];
                text += std::string(i ? "," : "") + "{\"tagName\":" + quoted(tag.tagName) +
                        ",\"frequency\":" + std::to_string(tag.frequency) +
                        ",\"cachedLevelSum\":" + std::to_string(tag.cachedLevelSum) + "}";
            }
            text += "]";
        }
        text += "}";
    }
    return text + "]";
}

// Equality is exact, and tags must match in order. The sizes are compared first, and the loop
// stops at the first difference, so b.tags is not indexed past its end.
bool sameEntry(const MoodImportedEntry& a, const MoodImportedEntry& b) {
    bool tags = a.tags.size() == b.tags.size();
    for (size_t i = 0; tags && i < a.tags.size(); ++i)
        tags = a.tags[i].tagName == b.tags[i].tagName && a.tags[i].frequency == b.tags[i].frequency &&
               a.tags[i].cachedLevelSum == b.tags[i].cachedLevelSum;
    return tags && a.date == b.date && a.moodLevel == b.moodLevel && a.comment == b.comment &&
           a.thumbName == b.thumbName && a.photoName == b.photoName && a.latitude == b.latitude &&
           a.longitude == b.longitude && a.wasEdited == b.wasEdited;
}

// A refusal must name its reason, and a success must hold at least one entry. What was accepted is
// then laid out by written() and has to pass the same reader again.
void entries(std::string_view text) {
    std::string reason;
    auto read = MoodJSONUtil::entriesFromJSONString(text, &reason);
    if (!read) {
        FUZZ_CHECK(!reason.empty());
        return;
    }
    FUZZ_CHECK(!read->empty());
    for (const auto& entry : *read) {
        FUZZ_CHECK(entry.moodLevel >= 1 && entry.moodLevel <= 10);
        // The limits are written as what must hold, so a NaN fails them as well: it equals
        // nothing, and its absolute value is not <= 90.
        FUZZ_CHECK(entry.latitude == -1 || std::fabs(entry.latitude) <= 90);
        FUZZ_CHECK(entry.longitude == -1 || std::fabs(entry.longitude) <= 180);
        // The loop runs over pointers to optionals: the first star reaches the optional, where an
        // absent name is fine, and the second one the name itself.
        for (const auto* name : {&entry.thumbName, &entry.photoName})
            FUZZ_CHECK(!*name || MoodDescription::isImageStoreName(**name));
        for (const auto& tag : entry.tags) FUZZ_CHECK(soundName(tag.tagName));
    }
    auto again = MoodJSONUtil::entriesFromJSONString(written(*read), &reason);
    // The equal count is checked before the loop, which uses one index for both lists.
    FUZZ_CHECK(again && again->size() == read->size());
    for (size_t i = 0; i < read->size(); ++i) FUZZ_CHECK(sameEntry((*read)[i], (*again)[i]));
}

// No reason is asked for, so a refusal simply ends the run; only accepted lists are checked and
// sent through JSON once more.
void moods(std::string_view text) {
    auto read = MoodJSONUtil::moodsFromJSON(text, nullptr);
    if (!read) return;
    FUZZ_CHECK(read->size() == 10);
    auto writtenText = foundation::jsonStringWithObject(foundation::Value(*read));
    FUZZ_CHECK(writtenText);
    auto again = MoodJSONUtil::moodsFromJSON(*writtenText, nullptr);
    FUZZ_CHECK(again && fuzz::sameValue(foundation::Value(*again), foundation::Value(*read)));
}

void colours(std::string_view text) {
    auto read = MoodJSONUtil::colorsFromPropertyList(text, nullptr);
    if (!read) return;
    foundation::Array list;
    for (const auto& colour : *read) {
        for (double component : {colour.red(), colour.green(), colour.blue()})
            FUZZ_CHECK(std::isfinite(component) && component >= 0 && component <= 1);
        // Only red, green and blue are stored, as a list of three numbers for each colour; alpha
        // is neither written nor compared.
        list.push_back(foundation::Value::array({colour.red(), colour.green(), colour.blue()}));
    }
    auto writtenText = foundation::xmlStringFromPropertyList(foundation::Value(list));
    FUZZ_CHECK(writtenText);
    auto again = MoodJSONUtil::colorsFromPropertyList(*writtenText, nullptr);
    FUZZ_CHECK(again);
    // The components are compared with ==, so the XML text must carry each double without
    // rounding.
    for (size_t i = 0; i < 3; ++i)
        FUZZ_CHECK((*again)[i].red() == (*read)[i].red() && (*again)[i].green() == (*read)[i].green() &&
                   (*again)[i].blue() == (*read)[i].blue());
}

void reminders(std::string_view text) {
    auto read = MoodJSONUtil::remindersFromPropertyList(text, nullptr);
    if (!read) return;
    FUZZ_CHECK(read->size() <= kMoodBackupMaxReminders);
    // The restore stores what passed as it is; the settings file keeps it as XML.
    auto writtenText = foundation::xmlStringFromPropertyList(foundation::Value(*read));
    if (!writtenText) return;  // a date beyond what XML holds; the settings are binary
    auto again = MoodJSONUtil::remindersFromPropertyList(*writtenText, nullptr);
    FUZZ_CHECK(again);
    // Both sides drop fractions of a second, because XML dates do not hold them and a sound list
    // would otherwise differ from its own copy.
    FUZZ_CHECK(fuzz::sameValue(fuzz::withWholeSecondDates(foundation::Value(*again)),
                               fuzz::withWholeSecondDates(foundation::Value(*read))));
}

void suggestions(std::string_view text) {
    auto read = MoodJSONUtil::suggestionsFromPropertyList(text, nullptr);
    if (!read) return;
    FUZZ_CHECK(read->size() <= kMoodBackupMaxSuggestions);
    foundation::Array list;
    for (const auto& name : *read) {
        // This also backs the XML step below: XML 1.0 has no way to hold most control characters,
        // so a name with one could not be written and read back.
        FUZZ_CHECK(soundName(name));
        list.push_back(foundation::Value(name));
    }
    auto writtenText = foundation::xmlStringFromPropertyList(foundation::Value(list));
    FUZZ_CHECK(writtenText);
    auto again = MoodJSONUtil::suggestionsFromPropertyList(*writtenText, nullptr);
    FUZZ_CHECK(again && *again == *read);
}

}  // namespace

MOOD_FUZZ_BOUNDS(kBounds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One zone with an hour repeated and one skipped each year, fixed for every run.
    static const bool zoned = [] {
        // The initializer of a local static runs once, at the first input and before any payload
        // is read, so all later inputs find the same zone.
        foundation::TimeZone::setCurrent(foundation::TimeZone::named("Europe/Helsinki"));
        return true;
    }();
    (void)zoned;
    // An empty input has no byte to pick a file with, and size - 1 below would wrap around to a
    // huge length.
    if (size == 0) return 0;
    const auto text = fuzz::asText(data + 1, size - 1);
    // The remainder makes every byte value pick one of the five files. In a seed file the digits
    // "2" to "6" (bytes 50 to 54) pick entries, moods, colours, reminders and suggestions in that
    // order, and the payload follows right after the digit.
    switch (data[0] % 5) {
        case 0: entries(text); break;
        case 1: moods(text); break;
        case 2: colours(text); break;
        case 3: reminders(text); break;
        default: suggestions(text); break;
    }
    return 0;
}
