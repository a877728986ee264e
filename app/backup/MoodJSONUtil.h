#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/Color.h"

class MoodRecord;
class MoodDescription;
class MoodTag;

// The payload files of a backup.
inline constexpr const char* kMoodBackupJSONFileName = "backup.json";
inline constexpr const char* kMoodBackupMoodsFileName = "moods.json";
inline constexpr const char* kMoodBackupColorsFileName = "colors.json";
inline constexpr const char* kMoodBackupRemindersFileName = "reminders.json";
inline constexpr const char* kMoodBackupEmotionsFileName = "emotions.xml";

// What the checks allow of a restored payload.
inline constexpr size_t kMoodBackupMaxReminders = 100;
inline constexpr int64_t kMoodBackupMaxReminderCount = 100;
inline constexpr size_t kMoodBackupMaxSuggestions = 10000;

struct MoodImportedTag {
    std::string tagName;
    int64_t frequency = 0;
    int64_t cachedLevelSum = 0;
};

// One entry of "backup.json", checked.
struct MoodImportedEntry {
    std::optional<foundation::Date> date;
    int64_t moodLevel = 0;
    std::optional<std::string> comment;
    std::optional<std::string> thumbName;
    std::optional<std::string> photoName;
    double latitude = -1;
    double longitude = -1;
    bool wasEdited = false;
    std::vector<MoodImportedTag> tags;
};

// Writes the payload files of a backup and reads them back. Writing goes into a folder the caller names
// (never the live Library); reading checks every value and refuses a file whole when one is out of its kind.
class MoodJSONUtil {
public:
    // "yyyy-MM-dd hh:mm:ss a", "en_US", the current zone: used for writing and for reading.
    static foundation::DateFormatter unifiedDateFormatter();

    // "backup.json" of the application delegate's main context.
    std::string jsonCreateFile();
    static std::string jsonRecords(const std::vector<std::shared_ptr<MoodRecord>>& records);
    static std::string jsonRecord(MoodRecord& record, const foundation::DateFormatter& formatter);
    static std::string jsonDescription(MoodDescription& description);
    static std::string jsonTags(const std::vector<std::shared_ptr<MoodTag>>& tags);
    static std::string jsonTag(MoodTag& tag);
    // The shortest text that reads back as the same number ("0", "60.1699", "-0.5").
    static std::string shortestText(double value);

    // Each writes its file into `folder` atomically; false (error set) when it could not.
    bool createJSONFile(const std::string& folder, foundation::Error* error);
    bool createJSONMoodsFile(const std::string& folder, foundation::Error* error);
    bool createJSONColorFile(const std::string& folder, foundation::Error* error);
    bool createRemindersFile(const std::string& folder, foundation::Error* error);
    bool createEmotionsFile(const std::string& folder, foundation::Error* error);
    static foundation::Array jsonColorsFile(const std::vector<graphics::Color>& colors);

    // The checked readings: nullopt with the reason when the file is refused.
    static std::optional<std::vector<MoodImportedEntry>> entriesFromJSONString(std::string_view text,
                                                                               std::string* reason);
    static std::optional<foundation::Array> moodsFromJSON(std::string_view text, std::string* reason);
    static std::optional<std::array<graphics::Color, 3>> colorsFromPropertyList(std::string_view data,
                                                                                 std::string* reason);
    static std::optional<foundation::Array> remindersFromPropertyList(std::string_view data, std::string* reason);
    static std::optional<std::vector<std::string>> suggestionsFromPropertyList(std::string_view data,
                                                                              std::string* reason);
    // Raw line feeds inside strings become "\n"; those between tokens stay.
    static std::string escapingLineFeedsInStrings(std::string_view text);

    // Builds a new store at storePath holding the entries (tags shared by [cd]-folded name, the spelling read
    // last kept; units from the notes' valued tags; checksums from the files of imageFolder), saves it and
    // opens it again: true only when it then holds every entry.
    static bool importEntries(const std::vector<MoodImportedEntry>& entries, const std::string& storePath,
                              const std::string& imageFolder, foundation::Error* error);
    // The number of entries of a store file opened through the app's model (migrated, checked); nullopt
    // (error set) when it cannot be opened.
    static std::optional<size_t> entryCountOfStore(const std::string& storePath, foundation::Error* error);
};
