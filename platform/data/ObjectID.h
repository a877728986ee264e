#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/data/Model.h"

namespace data {

// The identity of one object: temporary (made at insert, known only in memory) until its object is saved or
// permanent IDs are obtained, then permanent (a store's UUID and the row key). Two IDs are equal when they
// name the same row of the same store, whichever coordinator or model copy produced them.
class ObjectID {
public:
    ObjectID() = default;
    static ObjectID temporary(const EntityDescription* entity);
    static ObjectID permanent(const EntityDescription* entity, std::shared_ptr<const std::string> storeIdentifier,
                              int64_t primaryKey);

    // A permanent ID of the same store as this one.
    ObjectID inSameStore(const EntityDescription* entity, int64_t primaryKey) const;
    // Another coordinator on the same file names the store with its own copy of the identifier.
    bool isInSameStore(const ObjectID& other) const {
        return !temporary_ && !other.temporary_ &&
               (store_ == other.store_ || (store_ && other.store_ && *store_ == *other.store_));
    }
    bool isOfStore(const std::shared_ptr<const std::string>& storeIdentifier) const {
        return store_ && store_ == storeIdentifier;
    }

    explicit operator bool() const { return entity_ != nullptr; }
    const EntityDescription* entity() const { return entity_; }
    bool isTemporaryID() const { return temporary_; }
    // Empty for a temporary ID.
    const std::string& storeIdentifier() const;
    int64_t primaryKey() const { return key_; }

    // "x-mood-data://<store UUID>/<Entity>/p<key>"; a temporary ID reads "x-mood-data:///<Entity>/t<number>".
    std::string URIRepresentation() const;

    struct URIParts {
        std::string storeIdentifier;
        std::string entityName;
        int64_t primaryKey = 0;
    };
    // The parts of a permanent URI; nothing for a temporary or malformed one.
    static std::optional<URIParts> parsePermanentURI(const std::string& uri);

    bool operator==(const ObjectID& other) const;
    size_t hash() const { return hash_; }
    // The hash without the key's share: equal for all IDs of one hierarchy in one store (or all temporary ones).
    size_t groupHash() const { return hash_ - static_cast<size_t>(key_); }

private:
    void computeHash();

    const EntityDescription* entity_ = nullptr;
    std::shared_ptr<const std::string> store_;
    int64_t key_ = 0;
    bool temporary_ = false;
    size_t hash_ = 0;
};

struct ObjectIDHash {
    size_t operator()(const ObjectID& id) const { return id.hash(); }
};

}  // namespace data
