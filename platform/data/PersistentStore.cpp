/*
 * Holds the parts of a store that do not depend on its file format, built on the virtual calls
 * each store type supplies. A save runs as one sequence of begin, apply, check and commit, while
 * the bulk reads and key requests fall back to one call per item. The two text functions turn
 * entity hashes into hexadecimal and back.
 */
#include "platform/data/PersistentStore.h"

#include <algorithm>

#include "platform/foundation/Crypto.h"

namespace data {

StoreMetadata PersistentStore::metadata() const {
    StoreMetadata metadata;
    metadata.storeType = type();
    metadata.identifier = identifier();
    metadata.modelVersionIdentifier = model_->versionIdentifier();
    metadata.entityVersionHashes = model_->entityVersionHashes();
    return metadata;
}

bool PersistentStore::save(std::vector<StoreChange>& changes, MergePolicy policy, foundation::Error* error) {
    if (changes.empty()) return true;
    if (!beginSave(error)) return false;
    for (auto& change : changes) {
        // The first change refused ends the save: the rollback undoes those applied before it, and
        // the later ones are not tried.
        if (!applyChange(change, policy, error)) {
            rollbackSave();
            return false;
        }
    }
    if (!checkSave(error)) {
        rollbackSave();
        return false;
    }
    // Versions come without their changes' names, so they are matched by order alone: with the
    // second and third of three changes put off and versions {4, 9}, the second gets 4 and the
    // third 9.
    auto versions = takePutOffVersions();
    size_t next = 0;
    for (auto& change : changes)
        if (change.versionPutOff && next < versions.size()) change.newVersion = versions[next++];
    return commitSave(error);
}

std::optional<std::vector<std::vector<int64_t>>> PersistentStore::allocatePrimaryKeysOfEach(
    const std::vector<KeyRequest>& requests, foundation::Error* error) {
    std::vector<std::vector<int64_t>> out;
    out.reserve(requests.size());
    for (const auto& [entity, count] : requests) {
        auto keys = allocatePrimaryKeys(entity, count, error);
        // One failure gives up the whole answer, so a caller does not see lists for only some
        // requests.
        if (!keys) return std::nullopt;
        out.push_back(std::move(*keys));
    }
    return out;
}

std::optional<std::vector<std::vector<ObjectID>>> PersistentStore::relatedObjectIDsOfEach(
    const std::vector<ObjectID>& owners, const RelationshipDescription& relationship, foundation::Error* error) {
    std::vector<std::vector<ObjectID>> out;
    out.reserve(owners.size());
    for (const auto& owner : owners) {
        auto members = relatedObjectIDs(owner, relationship, error);
        if (!members) return std::nullopt;
        out.push_back(std::move(*members));
    }
    return out;
}

std::optional<StoredMembership> PersistentStore::relatedMembership(const ObjectID& id,
                                                                  const RelationshipDescription& relationship,
                                                                  const std::vector<ObjectID>& candidates, bool withCount,
                                                                  foundation::Error* error) {
    auto members = relatedObjectIDs(id, relationship, error);
    if (!members) return std::nullopt;
    StoredMembership out;
    if (withCount) out.count = members->size();
    // One answer per candidate in the candidates' order, each a linear search through the members.
    for (const auto& candidate : candidates)
        out.contains.push_back(std::find(members->begin(), members->end(), candidate) != members->end());
    return out;
}

std::string hashText(const std::vector<uint8_t>& hash) { return foundation::hexString(hash.data(), hash.size()); }

// Accepts either letter case; "a7" gives 10 * 16 + 7 = 167. An odd length or any other character
// yields nothing, while empty text yields an empty hash.
std::optional<std::vector<uint8_t>> hashFromText(const std::string& text) {
    if (text.size() % 2 != 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = digit(text[i]), low = digit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return bytes;
}

}  // namespace data
