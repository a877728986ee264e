#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "app/sync/engine/MVNEventModel.h"
#include "platform/data/Predicate.h"

inline constexpr const char* kMVNEventFileExtension = "mvnevent";

// Where a name was found: the two folders of event files tell a three-part name's kind apart where its text
// cannot (a save at revision 10,000,000 and a baseline both have an eight-character third part).
enum class MVNEventFileFolder { Unknown, Baselines, Events };

// The name of an event file and what it identifies: made from an event it gives the name to upload under and
// every name the event may already lie under; made from a name it gives the identifying fields and the fetch
// that finds the event. No input or output of its own.
class MVNEventFile {
public:
    // From an event of an event store (on its context's queue).
    explicit MVNEventFile(MVNStoreModificationEvent& event);
    // Nothing when the name does not parse, or when it is no plain file name (a "/", a NUL, a leading ".").
    static std::optional<MVNEventFile> fromFilename(const std::string& filename,
                                                    MVNEventFileFolder folder = MVNEventFileFolder::Unknown);

    bool isBaseline() const { return baseline_; }
    bool eventShouldBeUnique() const { return eventShouldBeUnique_; }
    int64_t globalCount() const { return globalCount_; }
    int64_t revisionNumber() const { return revisionNumber_; }
    const std::optional<std::string>& persistentStoreIdentifier() const { return persistentStoreIdentifier_; }
    const std::optional<std::string>& persistentStorePrefix() const { return persistentStorePrefix_; }
    const std::optional<std::string>& uniqueIdentifier() const { return uniqueIdentifier_; }

    std::string preferredFilename() const;
    std::set<std::string> aliases() const;
    data::PredicatePtr eventFetchPredicate() const;

private:
    MVNEventFile() = default;
    bool baseline_ = false;
    bool eventShouldBeUnique_ = true;
    int64_t globalCount_ = 0;
    int64_t revisionNumber_ = -1;
    std::optional<std::string> persistentStoreIdentifier_;
    std::optional<std::string> persistentStorePrefix_;
    std::optional<std::string> uniqueIdentifier_;
};

// The integer value of a name's leading decimal digits (0 without any), clamped to 64 bits.
int64_t MVNLeadingInteger(const std::string& text);
