#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/data/ManagedObject.h"
#include "platform/graphics/AttributedString.h"

class MoodRecord;

// A hashtag and the records that carry it. Its identity on every device is its name.
class MoodTag : public data::ManagedObject {
public:
    // The name without "#".
    std::optional<std::string> tagName();
    void setTagName(const std::optional<std::string>& name);
    // The unit of a valued tag, or none.
    std::optional<std::string> tagUnit();
    void setTagUnit(const std::optional<std::string>& unit);
    // The number of records that carry the tag, brought up to date at every save and with the level sum.
    int64_t frequency();
    void setFrequency(int64_t frequency);
    std::vector<std::shared_ptr<MoodRecord>> moodRecords();
    void addMoodRecordsObject(const std::shared_ptr<MoodRecord>& record);
    void removeMoodRecordsObject(const std::shared_ptr<MoodRecord>& record);

    // Held in memory only: the value set, else the tag's name. Also answered for the key "uniqueIdentifier",
    // so the three entities can be asked for it alike.
    std::optional<std::string> uniqueIdentifier();
    void setUniqueIdentifier(const std::optional<std::string>& identifier);

    // The sum of the levels of the tag's records, computed when none is cached (which also refreshes
    // frequency) and kept until cleared.
    int64_t cachedLevelSum();
    void setCachedLevelSum(std::optional<int64_t> sum);
    // The average level of the tag's records, computed afresh; 0 without records.
    double averageMoodLevel();

    // The name as shown: a name written all in lower case is capitalised ("work" shows as "Work").
    std::string displayName();
    // "#Name 7.5" in white, the name in the bold system font of the size, the rest in the regular one.
    graphics::AttributedString attributedStringWithFontFize(double fontSize);
    // The same for a copy of a tag's name and average, read after the tag itself may be gone.
    static graphics::AttributedString attributedStringWithFontFize(const std::string& tagName, double average,
                                                                   double fontSize);
    // "#Name 12" (the frequency) in white, all in the regular system font of the size.
    graphics::AttributedString attributedStringByCountWithFontFize(double fontSize);

    foundation::Value valueForKey(const std::string& key) override;
    void setValueForKey(const std::string& key, foundation::Value value) override;
    void willSave() override;

    // The same for a copy of a name.
    static std::string displayName(const std::string& tagName);

private:
    static graphics::AttributedString attributedText(const std::string& tagName, double fontSize,
                                                     const std::string& figure, bool boldName);

    std::optional<std::string> uniqueIdentifier_;
    std::optional<int64_t> cachedLevelSum_;
};
