#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/data/ManagedObject.h"
#include "platform/foundation/Date.h"

class MoodDescription;
class MoodTag;

// One diary entry. Accessors go through key-value access, so they behave as the store's own keys do.
class MoodRecord : public data::ManagedObject {
public:
    // Set on insert to a fresh UUID unless the inserting code gives its own afterwards.
    std::optional<std::string> uniqueIdentifier();
    void setUniqueIdentifier(const std::optional<std::string>& identifier);
    std::optional<foundation::Date> date();
    void setDate(const std::optional<foundation::Date>& date);
    // What `date` gives, for a walk over many records: the attribute is found by name once per entity, not
    // once per record.
    class DateReader {
    public:
        std::optional<foundation::Date> operator()(MoodRecord& record);

    private:
        const data::EntityDescription* entity_ = nullptr;
        int index_ = -1;
    };
    // 1..10, 10 best; 0 while unset.
    int64_t moodLevel();
    void setMoodLevel(int64_t level);

    std::shared_ptr<MoodDescription> moodDescription();
    void setMoodDescription(const std::shared_ptr<MoodDescription>& description);
    std::vector<std::shared_ptr<MoodTag>> moodTags();
    void setMoodTags(const std::vector<std::shared_ptr<MoodTag>>& tags);
    void addMoodTagsObject(const std::shared_ptr<MoodTag>& tag);
    void removeMoodTagsObject(const std::shared_ptr<MoodTag>& tag);

    void awakeFromInsert() override;
};
