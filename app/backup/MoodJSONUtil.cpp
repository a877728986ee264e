#include "app/backup/MoodJSONUtil.h"

#include <charconv>
#include <cmath>
#include <unordered_map>

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodStoreQueries.h"
#include "app/core/model/MoodTag.h"
#include "app/core/support/MobileUsable.h"
#include "app/core/support/MoodPaths.h"
#include "app/core/support/MoodUserDefaultsOperator.h"
#include "app/recording/MoodEmotionsFile.h"
#include "app/recording/MoodRecordState.h"
#include "app/reminders/MoodReminder.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/String.h"
#include "platform/foundation/TimeZone.h"

namespace {

constexpr const char* kLogCategory = "MoodJSONUtil";

std::string quoted(std::string_view text) { return foundation::jsonQuotedString(text).value_or("\"\""); }

bool fail(std::string* reason, std::string text) {
    if (reason) *reason = std::move(text);
    return false;
}

bool hasControlCharacters(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

std::optional<int64_t> exactInteger(const foundation::Value& value) {
    if (value.isInteger()) return value.integerValue();
    if (value.isDouble()) {
        const double d = *value.doubleValue();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15) return static_cast<int64_t>(d);
    }
    return std::nullopt;
}

std::optional<double> finiteNumber(const foundation::Value& value) {
    if (!value.isNumber()) return std::nullopt;
    const double d = value.doubleOr(NAN);
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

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

foundation::Error importError(const std::string& text) {
    return foundation::Error(kLogCategory, 1, text);
}

std::shared_ptr<data::PersistentStoreCoordinator> openStore(const std::string& path, foundation::Error* error) {
    auto model = MoodModel::load(error);
    if (!model) return nullptr;
    auto coordinator = data::PersistentStoreCoordinator::make(model);
    data::StoreOptions options;
    options.migratePersistentStoresAutomatically = true;
    options.inferMappingModelAutomatically = true;
    options.journalMode = "DELETE";
    options.checkIntegrity = true;
    if (!coordinator->addPersistentStore(data::kSQLiteStoreType, path, options, error)) return nullptr;
    return coordinator;
}

}  // namespace

foundation::DateFormatter MoodJSONUtil::unifiedDateFormatter() {
    foundation::DateFormatter formatter;
    formatter.setLocale(foundation::Locale("en_US"));
    formatter.setTimeZone(foundation::TimeZone::current());
    formatter.setDateFormat("yyyy-MM-dd hh:mm:ss a");
    return formatter;
}

// ---- writing ----

std::string MoodJSONUtil::shortestText(double value) {
    char buffer[64];
    const auto [end, code] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return code == std::errc() ? std::string(buffer, end) : std::string("0");
}

std::string MoodJSONUtil::jsonCreateFile() {
    auto delegate = MoodAppDelegate::sharedDelegate();
    if (!delegate) return "[]";
    foundation::Error error;
    auto records = moodObjectsOfClass<MoodRecord>(
        delegate->managedObjectContext()->executeFetchRequest(data::FetchRequest(kMoodRecordEntityName), &error));
    return jsonRecords(records);
}

std::string MoodJSONUtil::jsonRecords(const std::vector<std::shared_ptr<MoodRecord>>& records) {
    const auto formatter = unifiedDateFormatter();
    std::string text = "[";
    bool first = true;
    for (const auto& record : records) {
        if (!first) text += ",";
        first = false;
        text += jsonRecord(*record, formatter);
    }
    return text + "]";
}

std::string MoodJSONUtil::jsonRecord(MoodRecord& record, const foundation::DateFormatter& formatter) {
    std::string text = "{\"date\":";
    const auto date = record.date();
    text += quoted(date ? formatter.stringFromDate(*date) : std::string());
    text += ",\"moodLevel\":" + std::to_string(static_cast<int32_t>(record.moodLevel()));
    // An entry without a description is written with an empty one, which reads back the same.
    auto description = record.moodDescription();
    text += ",\"moodDescription\":";
    text += description ? jsonDescription(*description) : std::string("{\"wasEdited\":0}");
    const auto tags = record.moodTags();
    if (!tags.empty()) text += ",\"moodTags\":" + jsonTags(tags);
    return text + "}";
}

std::string MoodJSONUtil::jsonDescription(MoodDescription& description) {
    std::string text = "{";
    auto add = [&](const char* key, const std::string& value) {
        text += quoted(key) + ":" + value + ",";
    };
    if (auto comment = description.comment()) add("comment", quoted(*comment));
    if (auto thumb = description.thumbName()) add("thumbName", quoted(*thumb));
    if (auto photo = description.photoName()) add("photoName", quoted(*photo));
    if (description.latitude() != -1) add("latitude", quoted(shortestText(description.latitude())));
    if (description.longitude() != -1) add("longitude", quoted(shortestText(description.longitude())));
    text += "\"wasEdited\":" + std::string(description.wasEdited() ? "1" : "0");
    return text + "}";
}

std::string MoodJSONUtil::jsonTags(const std::vector<std::shared_ptr<MoodTag>>& tags) {
    std::string text = "[";
    for (size_t i = 0; i < tags.size(); ++i) {
        if (i) text += ",";
        text += jsonTag(*tags[i]);
    }
    return text + "]";
}

std::string MoodJSONUtil::jsonTag(MoodTag& tag) {
    return "{\"tagName\":" + quoted(tag.tagName().value_or("")) +
           ",\"frequency\":" + std::to_string(static_cast<int32_t>(tag.frequency())) +
           ",\"cachedLevelSum\":" + std::to_string(static_cast<int32_t>(tag.cachedLevelSum())) + "}";
}

bool MoodJSONUtil::createJSONFile(const std::string& folder, foundation::Error* error) {
    return foundation::writeFileAtomically(foundation::joinPath(folder, kMoodBackupJSONFileName), jsonCreateFile(),
                                           error);
}

bool MoodJSONUtil::createJSONMoodsFile(const std::string& folder, foundation::Error* error) {
    auto source = applicationNewCaptionPath();
    if (!foundation::fileExists(source))
        source = foundation::Bundle::main()->pathForResource("mood", "plist").value_or("");
    auto levels = foundation::propertyListArrayFromFile(source, error);
    if (!levels) return false;
    auto text = foundation::jsonStringWithObject(foundation::Value(*levels), true, error);
    return text && foundation::writeFileAtomically(foundation::joinPath(folder, kMoodBackupMoodsFileName), *text, error);
}

foundation::Array MoodJSONUtil::jsonColorsFile(const std::vector<graphics::Color>& colors) {
    foundation::Array result;
    for (const auto& color : colors)
        result.push_back(foundation::Value::array({color.red(), color.green(), color.blue()}));
    return result;
}

bool MoodJSONUtil::createJSONColorFile(const std::string& folder, foundation::Error* error) {
    auto delegate = MoodAppDelegate::sharedDelegate();
    if (!delegate) return false;
    auto text = foundation::xmlStringFromPropertyList(
        foundation::Value(jsonColorsFile({delegate->fromColor(), delegate->middleColor(), delegate->toColor()})), error);
    return text && foundation::writeFileAtomically(foundation::joinPath(folder, kMoodBackupColorsFileName), *text, error);
}

bool MoodJSONUtil::createRemindersFile(const std::string& folder, foundation::Error* error) {
    auto alarms = MoodUserDefaultsOperator::sharedOperator()->remindersAlarms().value_or(foundation::Array{});
    auto text = foundation::xmlStringFromPropertyList(foundation::Value(alarms), error);
    return text &&
           foundation::writeFileAtomically(foundation::joinPath(folder, kMoodBackupRemindersFileName), *text, error);
}

bool MoodJSONUtil::createEmotionsFile(const std::string& folder, foundation::Error* error) {
    foundation::Array names;
    for (auto& name : MoodEmotionsFile::suggestedTagNames()) names.push_back(foundation::Value(name));
    auto text = foundation::xmlStringFromPropertyList(foundation::Value(names), error);
    return text &&
           foundation::writeFileAtomically(foundation::joinPath(folder, kMoodBackupEmotionsFileName), *text, error);
}

// ---- reading ----

std::string MoodJSONUtil::escapingLineFeedsInStrings(std::string_view text) {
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
        if (escaped) { escaped = false; continue; }
        if (inString && c == '\\') escaped = true;
        else if (c == '"') inString = !inString;
    }
    return result;
}

std::optional<std::vector<MoodImportedEntry>> MoodJSONUtil::entriesFromJSONString(std::string_view text,
                                                                                  std::string* reason) {
    foundation::Error error;
    auto parsed = foundation::jsonObjectWithData(escapingLineFeedsInStrings(text), &error);
    if (!parsed) return fail(reason, "backup.json does not parse: " + error.description), std::nullopt;
    const auto* array = parsed->asArray();
    if (!array) return fail(reason, "backup.json is no array"), std::nullopt;
    if (array->empty()) return fail(reason, "backup.json holds no entries"), std::nullopt;
    const auto formatter = unifiedDateFormatter();
    std::vector<MoodImportedEntry> entries;
    entries.reserve(array->size());
    for (size_t i = 0; i < array->size(); ++i) {
        const auto& object = (*array)[i];
        const std::string where = "backup.json entry " + std::to_string(i + 1) + ": ";
        if (!object.isDictionary()) return fail(reason, where + "no object"), std::nullopt;
        MoodImportedEntry entry;
        if (const auto* date = object["date"].asString()) entry.date = formatter.dateFromString(*date);
        else if (!object["date"].isNull()) return fail(reason, where + "date is no text"), std::nullopt;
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
            for (auto [key, slot] : {std::pair{"thumbName", &entry.thumbName}, std::pair{"photoName", &entry.photoName}}) {
                const auto& name = description[key];
                if (name.isNull()) continue;
                if (!name.isString() || !MoodDescription::isImageStoreName(*name.asString()))
                    return fail(reason, where + key + " is no image name"), std::nullopt;
                *slot = *name.asString();
            }
            for (auto [key, slot, limit] : {std::tuple{"latitude", &entry.latitude, 90.0},
                                            std::tuple{"longitude", &entry.longitude, 180.0}}) {
                const auto& value = description[key];
                if (value.isNull()) continue;
                const auto number = coordinateOf(value, limit);
                if (!number) return fail(reason, where + key + " out of range"), std::nullopt;
                *slot = *number;
            }
            if (const auto& edited = description["wasEdited"]; !edited.isNull()) {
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
                if ((!tag["frequency"].isNull() && !frequency) || (!tag["cachedLevelSum"].isNull() && !sum))
                    return fail(reason, where + "tag figures are no integers"), std::nullopt;
                entry.tags.push_back({*name, frequency.value_or(0), sum.value_or(0)});
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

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
            if (!value || *value < 0 || *value > 255) return fail(reason, "moods.json has a colour out of range"), std::nullopt;
        }
    }
    return *levels;
}

std::optional<std::array<graphics::Color, 3>> MoodJSONUtil::colorsFromPropertyList(std::string_view data,
                                                                                    std::string* reason) {
    auto parsed = foundation::propertyListFromData(data);
    const auto* colours = parsed ? parsed->asArray() : nullptr;
    if (!colours || colours->size() != 3) return fail(reason, "colors.json is not three colours"), std::nullopt;
    std::array<graphics::Color, 3> result;
    for (size_t i = 0; i < 3; ++i) {
        const auto* components = (*colours)[i].asArray();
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

std::optional<foundation::Array> MoodJSONUtil::remindersFromPropertyList(std::string_view data, std::string* reason) {
    auto parsed = foundation::propertyListFromData(data);
    const auto* reminders = parsed ? parsed->asArray() : nullptr;
    if (!reminders || reminders->size() > kMoodBackupMaxReminders)
        return fail(reason, "reminders.json is no list of at most 100 reminders"), std::nullopt;
    for (const auto& reminder : *reminders) {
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
            const auto value = random["repeatCount"].isNull() ? std::optional<int64_t>(0) : exactInteger(random["repeatCount"]);
            if (!value || *value < 0 || *value > kMoodBackupMaxReminderCount)
                return fail(reason, "reminders.json has a count out of range"), std::nullopt;
        }
    }
    return *reminders;
}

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

// ---- import ----

bool MoodJSONUtil::importEntries(const std::vector<MoodImportedEntry>& entries, const std::string& storePath,
                                 const std::string& imageFolder, foundation::Error* error) {
    if (foundation::fileExists(storePath) && !foundation::removeItem(storePath, error)) return false;
    {
        auto coordinator = openStore(storePath, error);
        if (!coordinator) return false;
        auto context = data::Context::make(data::Context::ConcurrencyType::Confinement);
        context->setPersistentStoreCoordinator(coordinator);
        auto folded = [](std::string_view name) {
            return foundation::foldedForComparison(foundation::toUTF16(name),
                                                   foundation::CompareOptions::CaseAndDiacriticInsensitive);
        };
        auto checksum = [&](const std::optional<std::string>& name) -> std::optional<std::string> {
            if (!name || name->empty()) return std::nullopt;
            const auto path = foundation::joinPath(imageFolder, *name);
            return foundation::isRegularFile(path) ? MobileUsable::md5HashOfPath(path) : std::string();
        };
        std::unordered_map<std::u16string, std::shared_ptr<MoodTag>> tags;
        for (const auto& entry : entries) {
            auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
            auto description = context->insert<MoodDescription>(kMoodDescriptionEntityName);
            if (!record || !description) {
                if (error) *error = importError("the model has no entries");
                return false;
            }
            record->setDate(entry.date);
            record->setMoodLevel(entry.moodLevel);
            description->setComment(entry.comment);
            description->setThumbName(entry.thumbName);
            description->setPhotoName(entry.photoName);
            description->setLatitude(entry.latitude);
            description->setLongitude(entry.longitude);
            if (auto sum = checksum(entry.photoName)) description->setPhotoChecksum(sum);
            if (auto sum = checksum(entry.thumbName)) description->setThumbChecksum(sum);
            description->setWasEdited(entry.wasEdited);
            record->setMoodDescription(description);
            std::unordered_map<std::u16string, std::optional<std::string>> units;
            if (entry.comment)
                for (const auto& token : MoodRecordState::findTagsInText(*entry.comment))
                    if (token.tagUnit && !token.tagUnit->empty()) units.emplace(folded(token.tagName), token.tagUnit);
            for (const auto& imported : entry.tags) {
                const auto key = folded(imported.tagName);
                auto& tag = tags[key];
                if (!tag) tag = context->insert<MoodTag>(kMoodTagEntityName);
                tag->setTagName(imported.tagName);
                tag->setFrequency(imported.frequency);
                tag->setCachedLevelSum(imported.cachedLevelSum);
                if (auto unit = units.find(key); unit != units.end()) {
                    const auto current = tag->tagUnit();
                    if (!current || current->empty()) tag->setTagUnit(unit->second);
                }
                record->addMoodTagsObject(tag);
            }
        }
        if (!context->save(error)) return false;
    }
    auto count = entryCountOfStore(storePath, error);
    if (!count) return false;
    if (*count != entries.size()) {
        if (error) *error = importError("the new store holds " + std::to_string(*count) + " of " +
                                        std::to_string(entries.size()) + " entries");
        return false;
    }
    return true;
}

std::optional<size_t> MoodJSONUtil::entryCountOfStore(const std::string& storePath, foundation::Error* error) {
    auto coordinator = openStore(storePath, error);
    if (!coordinator) return std::nullopt;
    auto context = data::Context::make(data::Context::ConcurrencyType::Confinement);
    context->setPersistentStoreCoordinator(coordinator);
    foundation::Error fetchError;
    const auto count = context->countForFetchRequest(data::FetchRequest(kMoodRecordEntityName), &fetchError);
    if (!fetchError.domain.empty()) {
        if (error) *error = fetchError;
        return std::nullopt;
    }
    return count;
}
