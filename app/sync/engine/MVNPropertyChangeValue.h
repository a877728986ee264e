#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/data/Context.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Value.h"

class MVNEventStore;

// The photo's pseudo-property of the diary's "MoodDescription": its value is the photo file named by "photoName".
inline constexpr const char* kMVNPhotoDataPropertyName = "photoData";
inline constexpr const char* kMVNPhotoEntityName = "MoodDescription";
inline constexpr const char* kMVNPhotoNameAttributeName = "photoName";
// Binary values longer than this go to a data file.
inline constexpr size_t kMVNInlineDataLimit = 10000;

// One member of a relationship change: the object's ID while recording, its global identifier once converted;
// neither is the null marker (an object without a global identifier).
struct MVNIdentifier {
    std::variant<std::monostate, data::ObjectID, std::string> value;

    MVNIdentifier() = default;
    MVNIdentifier(data::ObjectID id) : value(std::move(id)) {}
    MVNIdentifier(std::string identifier) : value(std::move(identifier)) {}
    MVNIdentifier(const char* identifier) : value(std::string(identifier)) {}
    bool isNull() const { return std::holds_alternative<std::monostate>(value); }
    const std::string* string() const { return std::get_if<std::string>(&value); }
    const data::ObjectID* objectID() const { return std::get_if<data::ObjectID>(&value); }
    bool operator==(const MVNIdentifier& other) const { return value == other.value; }
    // For sorting: the null marker, then IDs by their URI, then strings.
    std::string sortKey() const;
};
// A set of members (no two equal).
using MVNIdentifierSet = std::vector<MVNIdentifier>;

// What is known of the property a value is made from: its name and its description in the entity (neither for
// the bare "photoData").
struct MVNPropertyDescription {
    std::string name;
    const data::AttributeDescription* attribute = nullptr;
    const data::RelationshipDescription* relationship = nullptr;
};

class MVNPropertyChangeValue;
using MVNPropertyChangeValuePtr = std::shared_ptr<MVNPropertyChangeValue>;

// The change of one property of one object inside an object change.
class MVNPropertyChangeValue : public foundation::KeyedArchivable {
public:
    enum Type : int64_t { Attribute = 0, ToOne = 1, ToMany = 2, OrderedToMany = 3 };

    MVNPropertyChangeValue() = default;
    MVNPropertyChangeValue(int64_t type, std::string propertyName)
        : type(type), propertyName(std::move(propertyName)) {}

    // One value per name, in their order.
    static std::vector<MVNPropertyChangeValuePtr> propertyChangesForObject(const data::ObjectPtr& object,
                                                                           const std::shared_ptr<MVNEventStore>& eventStore,
                                                                           const std::vector<std::string>& propertyNames,
                                                                           bool isPreSave, bool storeValues);
    // Every property's value of each saved object as it was last saved, in the entity's order, then "photoData"
    // where `withPhotoData` says so: the values propertyChangesForObject gives for those names in the form that
    // stores from the saved state, read by the properties' indexes.
    static std::vector<std::vector<MVNPropertyChangeValuePtr>> propertyChangesForSavedObjects(
        const std::vector<data::ObjectPtr>& objects, const std::shared_ptr<MVNEventStore>& eventStore,
        const std::vector<bool>& withPhotoData);
    static MVNPropertyChangeValuePtr make(const data::ObjectPtr& object, const MVNPropertyDescription& description,
                                          const std::shared_ptr<MVNEventStore>& eventStore, bool isPreSave,
                                          bool storeValues);
    static int64_t propertyChangeTypeForPropertyDescription(const MVNPropertyDescription& description);

    void updateWithObject(const data::ObjectPtr& object, bool isPreSave, bool storeValues);
    // The new value stored by the rule of its property.
    void storeNewValue(const data::AttributeDescription* attribute, const data::RelationshipDescription* relationship,
                       bool photoRule, data::PropertyValue newValue);
    void storeAttributeChange(const data::AttributeDescription* attribute, foundation::Value newValue);
    void storeAttributeChangeForPhotoData(const data::AttributeDescription* attribute, foundation::Value newValue);
    void storeToOneRelationshipChange(const data::ObjectPtr& target);
    void storeToManyRelationshipChange(const std::vector<data::ObjectPtr>& members);
    void storeOrderedToManyRelationshipChange(const std::vector<data::ObjectPtr>& members);
    // The value for the app's object: the data file's bytes or the value, through the transformer's reverse.
    foundation::Value attributeValueForAttributeDescription(const data::AttributeDescription* attribute) const;
    void mergeToManyRelationshipFromSubordinatePropertyChangeValue(const MVNPropertyChangeValue& other);

    // The image store of the value's event store; nothing without one.
    std::optional<std::string> imageStore() const;
    // A photo's path in it; only the photo-name form is joined, another name gives nothing.
    std::optional<std::string> photoURL(const std::string& photoName) const;

    // Keyed coding: the archive other devices read ("$array" of values at the root).
    std::string archiveClassName() const override { return "MVNPropertyChangeValue"; }
    void encodeWithCoder(foundation::KeyedEncoder& coder) const override;
    static foundation::KeyedClassSet archiveClasses();
    static std::optional<foundation::Bytes> archivedData(const std::vector<MVNPropertyChangeValuePtr>& values,
                                                         foundation::Error* error = nullptr);
    // The archive of each list, as archivedData gives it (nothing where it fails), made on a few threads when
    // there are many: nothing may change the values while this runs.
    static std::vector<std::optional<foundation::Bytes>> archivedDataOfEach(
        const std::vector<std::vector<MVNPropertyChangeValuePtr>>& lists);
    // The archive of each list, as archivedData gives it, handed with its index to `consume` on the calling
    // thread in the lists' order while later ones are still made on a few threads; `consume` may take the list
    // it is handed (lists[index], through its own reference) and must not touch any later one. An exception from
    // `consume` stops the rest.
    static void archivedDataOfEachInOrder(const std::vector<std::vector<MVNPropertyChangeValuePtr>>& lists,
                                          const std::function<void(size_t, std::optional<foundation::Bytes>)>& consume);
    static std::optional<std::vector<MVNPropertyChangeValuePtr>> valuesFromArchivedData(const foundation::Bytes& data,
                                                                                        foundation::Error* error = nullptr);
    // The values of each archive, as valuesFromArchivedData reads them (nothing and its error where it fails),
    // read on a few threads when there are many; results keep the archives' order.
    static std::vector<std::optional<std::vector<MVNPropertyChangeValuePtr>>> valuesFromArchivedDataOfEach(
        const std::vector<const foundation::Bytes*>& archives, std::vector<foundation::Error>* errors = nullptr);
    // The archive read in place from the list's bytes, without the list's Value tree; nullopt for any archive it
    // does not take as read (a damaged one among them), which valuesFromArchivedData then reads the general way:
    // through the property list's Value tree and the unarchiver, as tests hold the two to the same results.
    static std::optional<std::vector<MVNPropertyChangeValuePtr>> valuesReadInPlace(const foundation::Bytes& data);
    static std::optional<std::vector<MVNPropertyChangeValuePtr>> valuesFromArchivedDataThroughValueTree(
        const foundation::Bytes& data, foundation::Error* error = nullptr);
    std::string description() const;

    int64_t type = Attribute;
    std::string propertyName;
    foundation::Value value;  // null: none
    std::optional<std::string> filename;
    std::optional<MVNIdentifier> relatedIdentifier;
    std::optional<MVNIdentifierSet> addedIdentifiers;
    std::optional<MVNIdentifierSet> removedIdentifiers;
    std::optional<std::map<int64_t, MVNIdentifier>> movedIdentifiersByIndex;
    // While recording only.
    data::ObjectID objectID;
    std::optional<std::vector<data::ObjectID>> relatedObjectIDs;
    std::weak_ptr<MVNEventStore> eventStore;
};
