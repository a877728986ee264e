// The checked readings of the payload files of MoodJSONUtil. They stand on the platform alone, so that the
// fuzz build takes them without the app.
#include "app/backup/MoodJSONUtil.h"

#include <charconv>
#include <cmath>

#include "app/core/model/MoodDescription.h"
#include "app/reminders/MoodReminder.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TimeZone.h"

namespace {

// The return value exists for the comma form used below: `return fail(reason, text), std::nullopt`
// records the message and gives the empty result in one statement. A null `reason` is allowed, and
// the message is then dropped.
bool fail(std::string* reason, std::string text) {
    if (reason) *reason = std::move(text);
    return false;
}

// The bytes are read as unsigned char on purpose: where plain char is signed, the bytes of a
// multi-byte UTF-8 letter would be negative and count as below 0x20. As it is, "é" passes, while a
// tab, a line feed or 0x7f is found.
bool hasControlCharacters(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// Takes a double only when it is whole, so 7.0 gives 7, while 7.5, a text or null gives nothing.
// The 9e15 bound stays below 2^53, up to which a double holds each integer exactly, and it keeps
// the cast within int64_t.
std::optional<int64_t> exactInteger(const foundation::Value& value) {
    if (value.isInteger()) return value.integerValue();
    if (value.isDouble()) {
        const double d = *value.doubleValue();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15) return static_cast<int64_t>(d);
    }
    return std::nullopt;
}

// The NAN default turns a number that can't be had as a double into the same empty result as an
// infinite one, so callers need only a range test afterwards.
std::optional<double> finiteNumber(const foundation::Value& value) {
    if (!value.isNumber()) return std::nullopt;
    const double d = value.doubleOr(NAN);
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// Coordinates are stored as text, so a plain JSON number is refused here. from_chars ignores the
// locale and must use up the whole text: "52.5" passes, "52.5N", " 52.5" and an empty text do not.
// It also reads "inf" and "nan", hence the isfinite test.
std::optional<double> coordinateOf(const foundation::Value& value, double limit) {
    const auto* text = value.asString();
    if (!text) return std::nullopt;
    double number = 0;
    const auto* end = text->data() + text->size();
    const auto [last, code] = std::from_chars(text->data(), end, number);
    if (code != std::errc() || last != end || !std::isfinite(number)) return std::nullopt;
    if (number == -1) return number;  // the form of "no place", whatever the limit
    return std::fabs(number) <= limit ? std::optional<double>(number) : std::nullopt;
}

}  // namespace

// Writing and reading both take their formatter from here, so a change of pattern or locale makes
// the dates in existing backups unreadable. The fixed en_US locale keeps AM and PM independent of
// the device language. The hour is on the 12-hour clock: 15:04:05 becomes "03:04:05 PM". The text
// carries no zone and is taken in the device's current one.
foundation::DateFormatter MoodJSONUtil::unifiedDateFormatter() {
    foundation::DateFormatter formatter;
    formatter.setLocale(foundation::Locale("en_US"));
    formatter.setTimeZone(foundation::TimeZone::current());
    formatter.setDateFormat("yyyy-MM-dd hh:mm:ss a");
    return formatter;
}

// ---- reading ----

std::string MoodJSONUtil::escapingLineFeedsInStrings(std::string_view text) {
    // JSON forbids a raw line feed inside a string, so each one there becomes the two characters
    // \n, while line feeds between tokens stay as they are. For this the scan has to know at each
    // character whether it is inside a string.
    std::string result;
    result.reserve(text.size());
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString && c == '\n') {
            result += "\\n";
            escaped = false;
            continue;
        }
        result += c;
        // The character after a backslash is copied without being looked at, so \" does not end
        // the string. In \\" the second backslash is the escaped one, and the quote after it does
        // close the string.
        if (escaped) { escaped = false; continue; }
        if (inString && c == '\\') escaped = true;
        else if (c == '"') inString = !inString;
    }
    return result;
}

// All or nothing: the first bad entry ends the reading, `reason` names it and no entries are
// returned. Importing can therefore rely on the checks made here for each entry. Absent optional
// keys read as null and leave the field as MoodImportedEntry sets it up.
std::optional<std::vector<MoodImportedEntry>> MoodJSONUtil::entriesFromJSONString(std::string_view text,
                                                                                  std::string* reason) {
    foundation::Error error;
    auto parsed = foundation::jsonObjectWithData(escapingLineFeedsInStrings(text), &error);
    if (!parsed) return fail(reason, "backup.json does not parse: " + error.description), std::nullopt;
    const auto* array = parsed->asArray();
    if (!array) return fail(reason, "backup.json is no array"), std::nullopt;
    // An empty array counts as a failure, so a caller never gets an empty list as a success.
    if (array->empty()) return fail(reason, "backup.json holds no entries"), std::nullopt;
    const auto formatter = unifiedDateFormatter();
    std::vector<MoodImportedEntry> entries;
    entries.reserve(array->size());
    for (size_t i = 0; i < array->size(); ++i) {
        const auto& object = (*array)[i];
        // Entries are counted from 1 in the messages, so index 0 is reported as "entry 1".
        const std::string where = "backup.json entry " + std::to_string(i + 1) + ": ";
        if (!object.isDictionary()) return fail(reason, where + "no object"), std::nullopt;
        MoodImportedEntry entry;
        // A missing or null date is accepted and leaves the entry without one; a date of another
        // type, such as a number, rejects the file.
        if (const auto* date = object["date"].asString()) entry.date = formatter.dateFromString(*date);
        else if (!object["date"].isNull()) return fail(reason, where + "date is no text"), std::nullopt;
        // The level is required: a missing key gives no integer and fails here just as 0, 11 or
        // 5.5 does.
        const auto level = exactInteger(object["moodLevel"]);
        if (!level || *level < 1 || *level > 10) return fail(reason, where + "level not 1 to 10"), std::nullopt;
        entry.moodLevel = *level;
        const auto& description = object["moodDescription"];
        if (!description.isNull()) {
            if (!description.isDictionary()) return fail(reason, where + "description is no object"), std::nullopt;
            if (const auto& comment = description["comment"]; !comment.isNull()) {
                if (!comment.isString()) return fail(reason, where + "note is no text"), std::nullopt;
                entry.comment = *comment.asString();
            }
            // Each key is paired with the field it fills, so both names pass the same test. The
            // names are later joined to the image folder's path, which is why one that is no image
            // store name rejects the file instead of being ignored.
            for (auto [key, slot] : {std::pair{"thumbName", &entry.thumbName}, std::pair{"photoName", &entry.photoName}}) {
                const auto& name = description[key];
                if (name.isNull()) continue;
                if (!name.isString() || !MoodDescription::isImageStoreName(*name.asString()))
                    return fail(reason, where + key + " is no image name"), std::nullopt;
                *slot = *name.asString();
            }
            // The limits differ, as latitude ends at 90 degrees and longitude at 180: "120" is
            // refused as a latitude and taken as a longitude.
            for (auto [key, slot, limit] : {std::tuple{"latitude", &entry.latitude, 90.0},
                                            std::tuple{"longitude", &entry.longitude, 180.0}}) {
                const auto& value = description[key];
                if (value.isNull()) continue;
                const auto number = coordinateOf(value, limit);
                if (!number) return fail(reason, where + key + " out of range"), std::nullopt;
                *slot = *number;
            }
            if (const auto& edited = description["wasEdited"]; !edited.isNull()) {
                // The writer puts 0 or 1 here, but true and false are read as well; 2 or a text is
                // refused.
                const auto flag = edited.isBool() ? std::optional<int64_t>(*edited.boolValue() ? 1 : 0) : exactInteger(edited);
                if (!flag || (*flag != 0 && *flag != 1)) return fail(reason, where + "wasEdited not 0 or 1"), std::nullopt;
                entry.wasEdited = *flag == 1;
            }
        }
        if (const auto& tags = object["moodTags"]; !tags.isNull()) {
            const auto* list = tags.asArray();
            if (!list) return fail(reason, where + "tags are no array"), std::nullopt;
            for (const auto& tag : *list) {
                const auto* name = tag["tagName"].asString();
                if (!tag.isDictionary() || !name || name->empty() || hasControlCharacters(*name))
                    return fail(reason, where + "a tag without a sound name"), std::nullopt;
                const auto frequency = exactInteger(tag["frequency"]);
                const auto sum = exactInteger(tag["cachedLevelSum"]);
                // An absent figure and a malformed one both come out empty from exactInteger, so
                // the null test tells them apart: no frequency at all becomes 0 below, while "3"
                // as text or 2.5 rejects the file.
                if ((!tag["frequency"].isNull() && !frequency) || (!tag["cachedLevelSum"].isNull() && !sum))
                    return fail(reason, where + "tag figures are no integers"), std::nullopt;
                entry.tags.push_back({*name, frequency.value_or(0), sum.value_or(0)});
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Checks the levels but hands back the array as it was parsed, so keys other than "text" and
// "color1" go through unexamined. There must be exactly ten levels, matching the mood levels 1 to
// 10.
std::optional<foundation::Array> MoodJSONUtil::moodsFromJSON(std::string_view text, std::string* reason) {
    foundation::Error error;
    auto parsed = foundation::jsonObjectWithData(text, &error);
    const auto* levels = parsed ? parsed->asArray() : nullptr;
    if (!levels || levels->size() != 10) return fail(reason, "moods.json is not ten levels"), std::nullopt;
    for (const auto& level : *levels) {
        const auto* colour = level["color1"].asArray();
        if (!level.isDictionary() || !level["text"].isString() || !colour || colour->size() != 3)
            return fail(reason, "moods.json has a level without text and colour"), std::nullopt;
        for (const auto& component : *colour) {
            const auto value = finiteNumber(component);
            // Components here run from 0 to 255, unlike those of colors.json, which run from 0 to
            // 1.
            if (!value || *value < 0 || *value > 255) return fail(reason, "moods.json has a colour out of range"), std::nullopt;
        }
    }
    return *levels;
}

// Despite its name, colors.json holds a property list, as createJSONColorFile writes it. The order
// of the three colours is kept, since position alone tells them apart.
std::optional<std::array<graphics::Color, 3>> MoodJSONUtil::colorsFromPropertyList(std::string_view data,
                                                                                    std::string* reason) {
    auto parsed = foundation::propertyListFromData(data);
    const auto* colours = parsed ? parsed->asArray() : nullptr;
    if (!colours || colours->size() != 3) return fail(reason, "colors.json is not three colours"), std::nullopt;
    std::array<graphics::Color, 3> result;
    for (size_t i = 0; i < 3; ++i) {
        const auto* components = (*colours)[i].asArray();
        // More than three components are allowed; those after the third are ignored, and the
        // opacity is set to 1 below.
        if (!components || components->size() < 3) return fail(reason, "colors.json has a short colour"), std::nullopt;
        double rgb[3];
        for (size_t c = 0; c < 3; ++c) {
            const auto value = finiteNumber((*components)[c]);
            if (!value || *value < 0 || *value > 1) return fail(reason, "colors.json has a component out of range"), std::nullopt;
            rgb[c] = *value;
        }
        result[i] = graphics::Color(rgb[0], rgb[1], rgb[2], 1);
    }
    return result;
}

// An empty list is valid, as a backup made without reminders has one. The array is returned as
// parsed, not as reminder objects.
std::optional<foundation::Array> MoodJSONUtil::remindersFromPropertyList(std::string_view data, std::string* reason) {
    auto parsed = foundation::propertyListFromData(data);
    const auto* reminders = parsed ? parsed->asArray() : nullptr;
    if (!reminders || reminders->size() > kMoodBackupMaxReminders)
        return fail(reason, "reminders.json is no list of at most 100 reminders"), std::nullopt;
    for (const auto& reminder : *reminders) {
        // The conversion serves only as a test that the dictionary can be turned into a reminder;
        // its result is thrown away.
        if (!reminder.isDictionary() || !MoodReminder::dictionaryToReminder(reminder))
            return fail(reason, "reminders.json holds something else than a reminder"), std::nullopt;
        for (const char* key : {"reminderCount"}) {
            const auto& count = reminder[key];
            if (count.isNull()) continue;
            const auto value = exactInteger(count);
            if (!value || *value < 0 || *value > kMoodBackupMaxReminderCount)
                return fail(reason, "reminders.json has a count out of range"), std::nullopt;
        }
        if (const auto& random = reminder["randomReminder"]; random.isDictionary()) {
            // A random reminder without a repeat count is treated as 0 and passes; a count that is
            // present must be a whole number within the same bounds as reminderCount.
            const auto value = random["repeatCount"].isNull() ? std::optional<int64_t>(0) : exactInteger(random["repeatCount"]);
            if (!value || *value < 0 || *value > kMoodBackupMaxReminderCount)
                return fail(reason, "reminders.json has a count out of range"), std::nullopt;
        }
    }
    return *reminders;
}

// One bad name rejects the whole list, while an empty list is accepted. Order and duplicates are
// kept.
std::optional<std::vector<std::string>> MoodJSONUtil::suggestionsFromPropertyList(std::string_view data,
                                                                                  std::string* reason) {
    auto parsed = foundation::propertyListFromData(data);
    const auto* names = parsed ? parsed->asArray() : nullptr;
    if (!names || names->size() > kMoodBackupMaxSuggestions)
        return fail(reason, "emotions.xml is no list of at most 10,000 names"), std::nullopt;
    std::vector<std::string> result;
    for (const auto& name : *names) {
        const auto* text = name.asString();
        if (!text || text->empty() || hasControlCharacters(*text))
            return fail(reason, "emotions.xml holds something else than a tag name"), std::nullopt;
        result.push_back(*text);
    }
    return result;
}
