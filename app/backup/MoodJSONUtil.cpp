/*
 * Writes the user's mood data as a set of backup files into a given folder, and builds a fresh
 * SQLite store from entries read out of such a backup. On the way out, the entries are put
 * together as JSON text by hand, from record to description and tags, while the other files are
 * converted whole from arrays; each file is written atomically under its fixed name. On the way
 * in, importEntries fills and saves a new store, closes it and reopens it to count what arrived.
 * It takes the entry values as already checked by entriesFromJSONString, and the image files must
 * be in their folder beforehand, because the checksums are computed from them.
 */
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

// Falls back to a pair of quotes when the text can't be quoted, so that the hand-built JSON around
// it stays well formed.
std::string quoted(std::string_view text) { return foundation::jsonQuotedString(text).value_or("\"\""); }

foundation::Error importError(const std::string& text) {
    return foundation::Error(kLogCategory, 1, text);
}

// Filling a store and counting it afterwards both open it here, so they use the same model and
// options. Returns null on failure.
std::shared_ptr<data::PersistentStoreCoordinator> openStore(const std::string& path, foundation::Error* error) {
    auto model = MoodModel::load(error);
    if (!model) return nullptr;
    auto coordinator = data::PersistentStoreCoordinator::make(model);
    data::StoreOptions options;
    options.migratePersistentStoresAutomatically = true;
    options.inferMappingModelAutomatically = true;
    // With SQLite's DELETE journal the changes go into the main database file rather than a
    // separate write-ahead log, so a closed store is complete as a single file.
    options.journalMode = "DELETE";
    options.checkIntegrity = true;
    if (!coordinator->addPersistentStore(data::kSQLiteStoreType, path, options, error)) return nullptr;
    return coordinator;
}

}  // namespace

// ---- writing ----

std::string MoodJSONUtil::shortestText(double value) {
    // to_chars without a precision gives the shortest text that reads back as the very same
    // double, and always with a decimal point: 0.1 gives "0.1", where a fixed 17 digits would give
    // 0.10000000000000001. coordinateOf reads it back with the matching from_chars.
    char buffer[64];
    const auto [end, code] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return code == std::errc() ? std::string(buffer, end) : std::string("0");
}

std::string MoodJSONUtil::jsonCreateFile() {
    auto delegate = MoodAppDelegate::sharedDelegate();
    // Without a delegate there is no context to fetch from; the result is still valid JSON, though
    // entriesFromJSONString refuses an array without entries.
    if (!delegate) return "[]";
    foundation::Error error;
    auto records = moodObjectsOfClass<MoodRecord>(
        delegate->managedObjectContext()->executeFetchRequest(data::FetchRequest(kMoodRecordEntityName), &error));
    return jsonRecords(records);
}

std::string MoodJSONUtil::jsonRecords(const std::vector<std::shared_ptr<MoodRecord>>& records) {
    // One formatter serves all the records, instead of being set up again for each of them.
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

// A record at level 7 with no description and no tags ends as {"date":"2024-03-05 03:04:05
// PM","moodLevel":7,"moodDescription":{"wasEdited":0}}. The key names must stay those that
// entriesFromJSONString looks up.
std::string MoodJSONUtil::jsonRecord(MoodRecord& record, const foundation::DateFormatter& formatter) {
    std::string text = "{\"date\":";
    const auto date = record.date();
    // A record without a date still gets the key, with an empty text as its value.
    text += quoted(date ? formatter.stringFromDate(*date) : std::string());
    text += ",\"moodLevel\":" + std::to_string(static_cast<int32_t>(record.moodLevel()));
    // An entry without a description is written with an empty one, which reads back the same.
    auto description = record.moodDescription();
    text += ",\"moodDescription\":";
    text += description ? jsonDescription(*description) : std::string("{\"wasEdited\":0}");
    const auto tags = record.moodTags();
    // The key is left out when there are no tags; the reader takes a missing list as none.
    if (!tags.empty()) text += ",\"moodTags\":" + jsonTags(tags);
    return text + "}";
}

std::string MoodJSONUtil::jsonDescription(MoodDescription& description) {
    std::string text = "{";
    // Each pair is added with a comma after it. That holds only because wasEdited is always
    // written last and without one, so a new optional key has to go before it.
    auto add = [&](const char* key, const std::string& value) {
        text += quoted(key) + ":" + value + ",";
    };
    if (auto comment = description.comment()) add("comment", quoted(*comment));
    if (auto thumb = description.thumbName()) add("thumbName", quoted(*thumb));
    if (auto photo = description.photoName()) add("photoName", quoted(*photo));
    // -1 stands for "no place", and the key is then left out. Other values are written as quoted
    // text, such as "52.5", because coordinateOf accepts text only.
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
    // Captions stored by the app take precedence; the bundled mood.plist is used only when that
    // file doesn't exist.
    auto source = applicationNewCaptionPath();
    if (!foundation::fileExists(source))
        source = foundation::Bundle::main()->pathForResource("mood", "plist").value_or("");
    auto levels = foundation::propertyListArrayFromFile(source, error);
    if (!levels) return false;
    // The source is a property list but the copy is real JSON, which moodsFromJSON parses as such;
    // the colours, reminders and tag names are written as XML property lists instead.
    auto text = foundation::jsonStringWithObject(foundation::Value(*levels), true, error);
    return text && foundation::writeFileAtomically(foundation::joinPath(folder, kMoodBackupMoodsFileName), *text, error);
}

// Keeps red, green and blue and drops the opacity, which the reader sets to 1 again.
foundation::Array MoodJSONUtil::jsonColorsFile(const std::vector<graphics::Color>& colors) {
    foundation::Array result;
    for (const auto& color : colors)
        result.push_back(foundation::Value::array({color.red(), color.green(), color.blue()}));
    return result;
}

bool MoodJSONUtil::createJSONColorFile(const std::string& folder, foundation::Error* error) {
    auto delegate = MoodAppDelegate::sharedDelegate();
    if (!delegate) return false;
    // The order is from, middle, to, and colorsFromPropertyList returns the colours by position,
    // so both sides have to keep it.
    auto text = foundation::xmlStringFromPropertyList(
        foundation::Value(jsonColorsFile({delegate->fromColor(), delegate->middleColor(), delegate->toColor()})), error);
    return text && foundation::writeFileAtomically(foundation::joinPath(folder, kMoodBackupColorsFileName), *text, error);
}

bool MoodJSONUtil::createRemindersFile(const std::string& folder, foundation::Error* error) {
    // With no stored alarms an empty list is written, so the file exists in either case and
    // remindersFromPropertyList accepts it.
    auto alarms = MoodUserDefaultsOperator::sharedOperator()->remindersAlarms().value_or(foundation::Array{});
    auto text = foundation::xmlStringFromPropertyList(foundation::Value(alarms), error);
    return text &&
           foundation::writeFileAtomically(foundation::joinPath(folder, kMoodBackupRemindersFileName), *text, error);
}

// Writes the suggested names as a plain list of strings, the form suggestionsFromPropertyList
// expects.
bool MoodJSONUtil::createEmotionsFile(const std::string& folder, foundation::Error* error) {
    foundation::Array names;
    for (auto& name : MoodEmotionsFile::suggestedTagNames()) names.push_back(foundation::Value(name));
    auto text = foundation::xmlStringFromPropertyList(foundation::Value(names), error);
    return text &&
           foundation::writeFileAtomically(foundation::joinPath(folder, kMoodBackupEmotionsFileName), *text, error);
}

// ---- import ----

bool MoodJSONUtil::importEntries(const std::vector<MoodImportedEntry>& entries, const std::string& storePath,
                                 const std::string& imageFolder, foundation::Error* error) {
    // The import replaces and does not merge: an existing store at the path is deleted before
    // anything is built. A failure further down returns false with the earlier store already gone,
    // so the path must not be that of a store still needed.
    if (foundation::fileExists(storePath) && !foundation::removeItem(storePath, error)) return false;
    {
        // The block keeps the coordinator, the context and their objects local, so that they are
        // released before the file is opened a second time for the count.
        auto coordinator = openStore(storePath, error);
        if (!coordinator) return false;
        auto context = data::Context::make(data::Context::ConcurrencyType::Confinement);
        context->setPersistentStoreCoordinator(coordinator);
        // Tags are matched by this key, without regard to case or accents: "Café", "CAFE" and
        // "cafe" are one tag.
        auto folded = [](std::string_view name) {
            return foundation::foldedForComparison(foundation::toUTF16(name),
                                                   foundation::CompareOptions::CaseAndDiacriticInsensitive);
        };
        // Three outcomes: no name gives nothing and the checksum attribute is left alone; a name
        // without a regular file behind it gives an empty text; otherwise the result is the MD5
        // hash of the file.
        auto checksum = [&](const std::optional<std::string>& name) -> std::optional<std::string> {
            if (!name || name->empty()) return std::nullopt;
            const auto path = foundation::joinPath(imageFolder, *name);
            return foundation::isRegularFile(path) ? MobileUsable::md5HashOfPath(path) : std::string();
        };
        // Lives across all the entries, so that each tag is inserted once and shared by the
        // records using it. Declared inside the loop, it would give every entry its own copies.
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
            // The backup holds no units for its tags, so they are found again in the note's text.
            // emplace keeps the first unit when a note names the same tag twice.
            std::unordered_map<std::u16string, std::optional<std::string>> units;
            if (entry.comment)
                for (const auto& token : MoodRecordState::findTagsInText(*entry.comment))
                    if (token.tagUnit && !token.tagUnit->empty()) units.emplace(folded(token.tagName), token.tagUnit);
            for (const auto& imported : entry.tags) {
                const auto key = folded(imported.tagName);
                // A reference into the map, so the tag inserted on the next line is stored there
                // for later entries.
                auto& tag = tags[key];
                if (!tag) tag = context->insert<MoodTag>(kMoodTagEntityName);
                // Name and figures are set again at each use, so the last entry wins: "Work" with
                // frequency 3 followed by "work" with 4 leaves one tag, named "work", with 4. The
                // figures are taken over from the backup and not added up.
                tag->setTagName(imported.tagName);
                tag->setFrequency(imported.frequency);
                tag->setCachedLevelSum(imported.cachedLevelSum);
                if (auto unit = units.find(key); unit != units.end()) {
                    // Unlike the name, the unit stays with the first entry that supplies one;
                    // later units don't replace it.
                    const auto current = tag->tagUnit();
                    if (!current || current->empty()) tag->setTagUnit(unit->second);
                }
                record->addMoodTagsObject(tag);
            }
        }
        if (!context->save(error)) return false;
    }
    // Counts from the reopened file and not from the objects in memory, so a save that reported
    // success but stored fewer records is still noticed. With 2 records for 3 entries the import
    // fails with "the new store holds 2 of 3 entries".
    auto count = entryCountOfStore(storePath, error);
    if (!count) return false;
    if (*count != entries.size()) {
        if (error) *error = importError("the new store holds " + std::to_string(*count) + " of " +
                                        std::to_string(entries.size()) + " entries");
        return false;
    }
    return true;
}

// An empty result means the store couldn't be opened or counted, whereas 0 is a valid count of an
// empty store; callers have to keep the two apart.
std::optional<size_t> MoodJSONUtil::entryCountOfStore(const std::string& storePath, foundation::Error* error) {
    auto coordinator = openStore(storePath, error);
    if (!coordinator) return std::nullopt;
    auto context = data::Context::make(data::Context::ConcurrencyType::Confinement);
    context->setPersistentStoreCoordinator(coordinator);
    foundation::Error fetchError;
    const auto count = context->countForFetchRequest(data::FetchRequest(kMoodRecordEntityName), &fetchError);
    // The count alone can't show a failure, so a filled-in error domain is the sign of one. The
    // separate error object starts out empty, which keeps anything already in the caller's `error`
    // from being mistaken for a failed fetch.
    if (!fetchError.domain.empty()) {
        if (error) *error = fetchError;
        return std::nullopt;
    }
    return count;
}
