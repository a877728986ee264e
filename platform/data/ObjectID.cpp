#include "platform/data/ObjectID.h"

#include <atomic>
#include <charconv>

namespace data {

namespace {
constexpr const char* kScheme = "x-mood-data://";
std::atomic<int64_t> gNextTemporary{1};
}  // namespace

ObjectID ObjectID::temporary(const EntityDescription* entity) {
    ObjectID id;
    id.entity_ = entity;
    id.key_ = gNextTemporary++;
    id.temporary_ = true;
    id.computeHash();
    return id;
}

ObjectID ObjectID::permanent(const EntityDescription* entity, std::shared_ptr<const std::string> storeIdentifier,
                             int64_t primaryKey) {
    ObjectID id;
    id.entity_ = entity;
    id.store_ = std::move(storeIdentifier);
    id.key_ = primaryKey;
    id.computeHash();
    return id;
}

// An ID of the same hierarchy takes this one's hash with the key's share changed, without hashing the names again.
ObjectID ObjectID::inSameStore(const EntityDescription* entity, int64_t primaryKey) const {
    if (temporary_ || !entity || !entity_ || entity->rootEntity() != entity_->rootEntity())
        return permanent(entity, store_, primaryKey);
    ObjectID id;
    id.entity_ = entity;
    id.store_ = store_;
    id.key_ = primaryKey;
    id.hash_ = groupHash() + static_cast<size_t>(primaryKey);
    return id;
}

const std::string& ObjectID::storeIdentifier() const {
    static const std::string empty;
    return store_ ? *store_ : empty;
}

std::string ObjectID::URIRepresentation() const {
    if (!entity_) return {};
    if (temporary_) return std::string(kScheme) + "/" + entity_->name() + "/t" + std::to_string(key_);
    return std::string(kScheme) + storeIdentifier() + "/" + entity_->name() + "/p" + std::to_string(key_);
}

std::optional<ObjectID::URIParts> ObjectID::parsePermanentURI(const std::string& uri) {
    const std::string scheme = kScheme;
    if (uri.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
    std::string rest = uri.substr(scheme.size());
    auto slash1 = rest.find('/');
    if (slash1 == std::string::npos || slash1 == 0) return std::nullopt;
    auto slash2 = rest.find('/', slash1 + 1);
    if (slash2 == std::string::npos || slash2 == slash1 + 1) return std::nullopt;
    URIParts parts;
    parts.storeIdentifier = rest.substr(0, slash1);
    parts.entityName = rest.substr(slash1 + 1, slash2 - slash1 - 1);
    std::string key = rest.substr(slash2 + 1);
    if (key.size() < 2 || key[0] != 'p') return std::nullopt;
    auto [end, ec] = std::from_chars(key.data() + 1, key.data() + key.size(), parts.primaryKey);
    if (ec != std::errc() || end != key.data() + key.size() || parts.primaryKey <= 0) return std::nullopt;
    return parts;
}

bool ObjectID::operator==(const ObjectID& other) const {
    if (temporary_ != other.temporary_ || key_ != other.key_) return false;
    if (!entity_ || !other.entity_) return entity_ == other.entity_;
    if (temporary_) return true;  // temporary numbers are unique in the process
    if (hash_ != other.hash_) return false;
    if (entity_ != other.entity_ && entity_->rootEntity()->name() != other.entity_->rootEntity()->name()) return false;
    return store_ == other.store_ || storeIdentifier() == other.storeIdentifier();
}

// Keys of one hierarchy and store hash to consecutive values, so that a context's table of objects is walked
// in memory order when keys come in order (inserts, fetches by key); hierarchies and stores are offset apart.
void ObjectID::computeHash() {
    size_t root = entity_ ? std::hash<std::string>()(entity_->rootEntity()->name()) : 0;
    size_t store = store_ ? std::hash<std::string>()(*store_) : 0;
    hash_ = static_cast<size_t>(key_) + root * 0x9E3779B97F4A7C15ull + store * 0xC2B2AE3D27D4EB4Full +
            (temporary_ ? 0x165667B19E3779F9ull : 0);
}

}  // namespace data
