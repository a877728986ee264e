/*
 * Gives positions in store histories their order and text form, and does the arithmetic of the
 * sets that hold one position per store. Two sets are joined store by store through a single
 * reducing routine that the minimum and maximum operations share, while comparing sets is a
 * partial order over revision numbers alone. Global counts travel along with the revisions but
 * only order single revisions of different stores. The map keyed by store identifier is what keeps
 * a set at one revision per store.
 */
#include "app/sync/engine/MVNRevision.h"

#include <algorithm>

#include "app/sync/engine/MVNFoundation.h"

// Equality and the hash both rest on this string, so all three fields count: revision 3 of store A
// with global count 7 gives "7_3_A" and differs from the same revision with count 8.
std::string MVNRevision::uniqueIdentifier() const {
    return std::to_string(globalCount) + "_" + std::to_string(revisionNumber) + "_" +
           persistentStoreIdentifier.value_or("");
}

// Within one store the global count is ignored: revision 4 comes before revision 6 even if its
// count is higher. A result of 0 across stores only says that the global counts tie, not that
// operator== holds.
int MVNRevision::compare(const MVNRevision& other) const {
    bool sameStore = persistentStoreIdentifier && other.persistentStoreIdentifier &&
                     *persistentStoreIdentifier == *other.persistentStoreIdentifier;
    int64_t mine = sameStore ? revisionNumber : globalCount;
    int64_t theirs = sameStore ? other.revisionNumber : other.globalCount;
    return mine < theirs ? -1 : mine > theirs ? 1 : 0;
}

std::string MVNRevision::description() const {
    return "store id: " + persistentStoreIdentifier.value_or("(null)") + "\nrevision: " +
           std::to_string(revisionNumber) + "\nglobal count: " + std::to_string(globalCount);
}

std::vector<MVNRevision> MVNRevisionSet::revisions() const {
    std::vector<MVNRevision> out;
    out.reserve(revisionsByIdentifier_.size());
    for (const auto& [identifier, revision] : revisionsByIdentifier_) out.push_back(revision);
    return out;
}

std::set<std::string> MVNRevisionSet::persistentStoreIdentifiers() const {
    std::set<std::string> out;
    for (const auto& [identifier, revision] : revisionsByIdentifier_) out.insert(identifier);
    return out;
}

// The pointer leads into the map itself: it is null for an unknown store and dangles once that
// store's entry is removed, so copy the revision before changing the set.
const MVNRevision* MVNRevisionSet::revisionForPersistentStoreIdentifier(const std::string& identifier) const {
    auto it = revisionsByIdentifier_.find(identifier);
    return it == revisionsByIdentifier_.end() ? nullptr : &it->second;
}

void MVNRevisionSet::addRevision(const MVNRevision& revision) {
    if (!revision.persistentStoreIdentifier) return;
    auto it = revisionsByIdentifier_.find(*revision.persistentStoreIdentifier);
    if (it != revisionsByIdentifier_.end()) {
        // Logged before the replacement, so that the message still shows the revision about to be
        // lost.
        MVN_LOG_ERROR("Found duplicate store in revision set. Existing Set: " + description() + "\rNew Rev: " +
                      revision.description());
        it->second = revision;
        return;
    }
    revisionsByIdentifier_.emplace(*revision.persistentStoreIdentifier, revision);
}

// Goes by the store alone: the entry is erased even when its numbers differ from those of the
// revision given.
void MVNRevisionSet::removeRevision(const MVNRevision& revision) {
    if (revision.persistentStoreIdentifier) revisionsByIdentifier_.erase(*revision.persistentStoreIdentifier);
}

void MVNRevisionSet::removeRevisionForPersistentStoreIdentifier(const std::string& identifier) {
    revisionsByIdentifier_.erase(identifier);
}

// f is applied to the revision numbers and to the global counts separately, so the result need not
// be a revision that ever existed: the minimum of revision 5 with count 10 and revision 7 with
// count 8 is revision 5 with count 8.
MVNRevisionSet MVNRevisionSet::revisionSetByReducingRevisionSet(
    const MVNRevisionSet& other, const std::function<int64_t(int64_t, int64_t)>& f) const {
    MVNRevisionSet result;
    std::set<std::string> stores = persistentStoreIdentifiers();
    for (const auto& [identifier, revision] : other.revisionsByIdentifier_) stores.insert(identifier);
    for (const auto& identifier : stores) {
        const MVNRevision* mine = revisionForPersistentStoreIdentifier(identifier);
        const MVNRevision* theirs = other.revisionForPersistentStoreIdentifier(identifier);
        if (mine && theirs)
            result.addRevision(MVNRevision(identifier, f(mine->revisionNumber, theirs->revisionNumber),
                                           f(mine->globalCount, theirs->globalCount)));
        else
            result.addRevision(mine ? *mine : *theirs);
    }
    return result;
}

MVNRevisionSet MVNRevisionSet::revisionSetByTakingStoreWiseMinimumWithRevisionSet(const MVNRevisionSet& other) const {
    return revisionSetByReducingRevisionSet(other, [](int64_t a, int64_t b) { return std::min(a, b); });
}

MVNRevisionSet MVNRevisionSet::revisionSetByTakingStoreWiseMaximumWithRevisionSet(const MVNRevisionSet& other) const {
    return revisionSetByReducingRevisionSet(other, [](int64_t a, int64_t b) { return std::max(a, b); });
}

MVNRevisionSet MVNRevisionSet::revisionSetByTakingStoreWiseMaximumOfRevisionSets(
    const std::vector<MVNRevisionSet>& sets) {
    MVNRevisionSet result;
    // Folding from an empty set works because a store found on one side only is kept unchanged; an
    // empty list gives an empty set.
    for (const auto& set : sets) result = result.revisionSetByTakingStoreWiseMaximumWithRevisionSet(set);
    return result;
}

int MVNRevisionSet::compare(const MVNRevisionSet& other) const {
    bool same = true, atOrBefore = true, atOrAfter = true;
    std::set<std::string> stores = persistentStoreIdentifiers();
    for (const auto& [identifier, revision] : other.revisionsByIdentifier_) stores.insert(identifier);
    for (const auto& identifier : stores) {
        const MVNRevision* mine = revisionForPersistentStoreIdentifier(identifier);
        const MVNRevision* theirs = other.revisionForPersistentStoreIdentifier(identifier);
        // A store that one set lacks puts the other set ahead there, whatever the revision number,
        // even -1.
        if (!mine || !theirs) {
            same = false;
            if (!theirs) atOrBefore = false;
            if (!mine) atOrAfter = false;
            continue;
        }
        if (mine->revisionNumber != theirs->revisionNumber) same = false;
        if (mine->revisionNumber > theirs->revisionNumber) atOrBefore = false;
        if (mine->revisionNumber < theirs->revisionNumber) atOrAfter = false;
    }
    // Any difference clears at least one of the two flags, so both cannot hold past this point.
    // {A:3, B:2} against {A:4, B:2} gives -1, while {A:3, B:5} against {A:4, B:2} clears both and
    // falls through to 0 as concurrent.
    if (same) return 0;
    if (atOrBefore) return -1;
    if (atOrAfter) return 1;
    return 0;
}

bool MVNRevisionSet::isEqualToRevisionSet(const MVNRevisionSet& other) const {
    // With equal sizes, finding each store of this set in the other proves that the stores are the
    // same, so the other set needs no walk of its own.
    if (revisionsByIdentifier_.size() != other.revisionsByIdentifier_.size()) return false;
    for (const auto& [identifier, revision] : revisionsByIdentifier_) {
        const MVNRevision* theirs = other.revisionForPersistentStoreIdentifier(identifier);
        if (!theirs || theirs->revisionNumber != revision.revisionNumber) return false;
    }
    return true;
}

std::string MVNRevisionSet::description() const {
    std::string out = "<MVNRevisionSet>\n";
    for (const auto& [identifier, revision] : revisionsByIdentifier_)
        out += "Store: " + identifier + ", Global Count: " + std::to_string(revision.globalCount) +
               ", Revision: " + std::to_string(revision.revisionNumber) + "\n";
    return out;
}
