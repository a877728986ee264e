#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// One position in one store's history: the store, its revision number and the global count of the event it
// belongs to (-1: none).
class MVNRevision {
public:
    MVNRevision() = default;
    MVNRevision(std::optional<std::string> persistentStoreIdentifier, int64_t revisionNumber,
                int64_t globalCount = -1)
        : persistentStoreIdentifier(std::move(persistentStoreIdentifier)),
          revisionNumber(revisionNumber),
          globalCount(globalCount) {}

    std::optional<std::string> persistentStoreIdentifier;
    int64_t revisionNumber = -1;
    int64_t globalCount = -1;

    // "<global count>_<revision number>_<store>" (an absent store as the empty string).
    std::string uniqueIdentifier() const;
    // Revision numbers within one store, global counts across stores (two absent stores are not one store).
    int compare(const MVNRevision& other) const;
    bool operator==(const MVNRevision& other) const { return uniqueIdentifier() == other.uniqueIdentifier(); }
    size_t hash() const { return std::hash<std::string>()(uniqueIdentifier()); }
    std::string description() const;
};

// At most one revision per store: the engine's vector clock.
class MVNRevisionSet {
public:
    MVNRevisionSet() = default;

    std::vector<MVNRevision> revisions() const;
    std::set<std::string> persistentStoreIdentifiers() const;
    size_t numberOfRevisions() const { return revisionsByIdentifier_.size(); }
    const MVNRevision* revisionForPersistentStoreIdentifier(const std::string& identifier) const;

    // Files the revision under its store (replacing, and logging, one already there); a revision without a
    // store cannot be filed.
    void addRevision(const MVNRevision& revision);
    void removeRevision(const MVNRevision& revision);
    void removeRevisionForPersistentStoreIdentifier(const std::string& identifier);

    // Store by store over the union of both sets: f of both numbers where both have the store, else the one.
    MVNRevisionSet revisionSetByReducingRevisionSet(const MVNRevisionSet& other,
                                                    const std::function<int64_t(int64_t, int64_t)>& f) const;
    MVNRevisionSet revisionSetByTakingStoreWiseMinimumWithRevisionSet(const MVNRevisionSet& other) const;
    MVNRevisionSet revisionSetByTakingStoreWiseMaximumWithRevisionSet(const MVNRevisionSet& other) const;
    static MVNRevisionSet revisionSetByTakingStoreWiseMaximumOfRevisionSets(const std::vector<MVNRevisionSet>& sets);

    // -1 earlier, 1 later, 0 for equal and for concurrent sets alike (ask isEqualToRevisionSet to tell them apart).
    int compare(const MVNRevisionSet& other) const;
    // The same stores with the same revision numbers; global counts are not compared.
    bool isEqualToRevisionSet(const MVNRevisionSet& other) const;
    std::string description() const;

private:
    std::map<std::string, MVNRevision> revisionsByIdentifier_;
};
