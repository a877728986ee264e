/*
 * Gives the attributes and relationships of a diary entry typed accessors over the managed
 * object's key-value access. The values live in the base object under their key strings, so the
 * class keeps no state of its own. Strings pass through the shared conversion helpers, and related
 * objects are cast to their entity class on the way out.
 */
#include "app/core/model/MoodRecord.h"

#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodTag.h"

std::optional<std::string> MoodRecord::uniqueIdentifier() { return moodStringValue(valueForKey("uniqueIdentifier")); }
void MoodRecord::setUniqueIdentifier(const std::optional<std::string>& identifier) {
    setValueForKey("uniqueIdentifier", moodValueOfString(identifier));
}

std::optional<foundation::Date> MoodRecord::date() { return valueForKey("date").dateValue(); }
// Looks up the attribute's index again only when the entity differs from that of the previous
// record, so 1000 records of one entity in a row cost one lookup. A record without an entity gives
// the index -1.
std::optional<foundation::Date> MoodRecord::DateReader::operator()(MoodRecord& record) {
    if (record.entity() != entity_) {
        entity_ = record.entity();
        index_ = entity_ ? entity_->propertyIndex("date") : -1;
    }
    return record.primitiveDateAtIndex(index_);
}

void MoodRecord::setDate(const std::optional<foundation::Date>& date) {
    setValueForKey("date", date ? foundation::Value(*date) : foundation::Value());
}

int64_t MoodRecord::moodLevel() { return valueForKey("moodLevel").integerOr(0); }
void MoodRecord::setMoodLevel(int64_t level) { setValueForKey("moodLevel", level); }

std::shared_ptr<MoodDescription> MoodRecord::moodDescription() {
    // Null both when no description is set and when the related object is of another class.
    return std::dynamic_pointer_cast<MoodDescription>(objectForKey("moodDescription"));
}
void MoodRecord::setMoodDescription(const std::shared_ptr<MoodDescription>& description) {
    setObjectForKey("moodDescription", description);
}

std::vector<std::shared_ptr<MoodTag>> MoodRecord::moodTags() { return moodObjectsOfClass<MoodTag>(objectsForKey("moodTags")); }
void MoodRecord::setMoodTags(const std::vector<std::shared_ptr<MoodTag>>& tags) {
    setObjectsForKey("moodTags", std::vector<data::ObjectPtr>(tags.begin(), tags.end()));
}
void MoodRecord::addMoodTagsObject(const std::shared_ptr<MoodTag>& tag) { addObjectForKey("moodTags", tag); }
void MoodRecord::removeMoodTagsObject(const std::shared_ptr<MoodTag>& tag) { removeObjectForKey("moodTags", tag); }

void MoodRecord::awakeFromInsert() {
    // The base class runs first; the identifier is then filled in only if none is there yet.
    data::ManagedObject::awakeFromInsert();
    moodAssignUniqueIdentifier(*this);
}
