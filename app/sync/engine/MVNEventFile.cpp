/*
 * Translates between a store event's identity and the name of its file, in both directions, and
 * builds the predicate that finds the event again. An instance is filled either from a stored
 * event or by parsing a filename; naming and fetching then work from those fields alone. Saves and
 * merges are identified by global count, store identifier and revision number, baselines by global
 * count, unique identifier and, where known, the leading characters of the store identifier.
 */
#include "app/sync/engine/MVNEventFile.h"

#include <cctype>
#include <limits>
#include <vector>

#include "app/sync/engine/MVNFoundation.h"

using foundation::Value;

namespace {

// Used both to cut a store identifier and to recognise a baseline's last name piece, so changing
// it also changes how existing filenames are read.
constexpr size_t kPrefixLength = 8;

std::string prefixOf(const std::string& identifier) { return identifier.substr(0, kPrefixLength); }

// Throws instead of returning null, so callers can combine the result without checking it.
data::PredicatePtr parsed(const std::string& format, const std::vector<data::PredicateArgument>& arguments) {
    foundation::Error error;
    auto predicate = data::Predicate::parse(format, arguments, &error);
    if (!predicate) throw MVNException("Invalid predicate " + format + ": " + error.localizedDescription());
    return predicate;
}

// Empty pieces are kept, because the caller tells the name forms apart by their count: "12__5"
// gives three pieces, the middle one empty.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return parts;
}

}  // namespace

// Never fails: text without leading digits gives 0, "12abc" gives 12, and values out of range stop
// at the nearest int64_t limit.
int64_t MVNLeadingInteger(const std::string& text) {
    // As the phone's number reading: leading blanks, an optional sign, then digits; anything else ends it.
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    int64_t value = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        int digit = text[at] - '0';
        if (!negative) {
            // Tested before multiplying, since signed overflow is undefined. With value
            // 922337203685477580, a digit 7 still fits and gives exactly max, while 8 returns max
            // early.
            if (value > (max - digit) / 10) return max;
            value = value * 10 + digit;
        } else {
            // Negative numbers are built downwards because min has no positive counterpart;
            // negating at the end could not reach it.
            if (value < (min + digit) / 10) return min;
            value = value * 10 - digit;
        }
    }
    return value;
}

MVNEventFile::MVNEventFile(MVNStoreModificationEvent& event) {
    baseline_ = event.type() == MVNStoreModificationEventTypeBaseline;
    globalCount_ = event.globalCount();
    uniqueIdentifier_ = event.uniqueIdentifier();
    eventShouldBeUnique_ = true;
    // An event without a revision leaves the store identifier and its prefix unset.
    if (auto revision = event.eventRevision()) {
        revisionNumber_ = revision->revisionNumber();
        persistentStoreIdentifier_ = revision->persistentStoreIdentifier();
    }
    if (persistentStoreIdentifier_) persistentStorePrefix_ = prefixOf(*persistentStoreIdentifier_);
}

std::optional<MVNEventFile> MVNEventFile::fromFilename(const std::string& filename, MVNEventFileFolder folder) {
    if (filename.empty() || filename.front() == '.' || filename.find('/') != std::string::npos ||
        filename.find('\0') != std::string::npos)
        return std::nullopt;
    // The extension, whatever it is, goes first.
    std::string stem = filename;
    if (size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.erase(dot);
    auto parts = split(stem, '_');
    MVNEventFile file;
    if (parts.size() == 3) {
        const bool eightCharacters = parts[2].size() == kPrefixLength;
        // Three pieces can mean either form. Outside the events folder, "5_ABC_1234abcd" is a
        // baseline with prefix "1234abcd"; in it, the last piece is always read as a revision
        // number.
        const bool baseline = folder == MVNEventFileFolder::Events ? false : eightCharacters;
        file.globalCount_ = MVNLeadingInteger(parts[0]);
        file.eventShouldBeUnique_ = true;
        if (baseline) {
            file.baseline_ = true;
            file.uniqueIdentifier_ = parts[1];
            file.persistentStorePrefix_ = parts[2];
            file.revisionNumber_ = -1;
        } else {
            file.baseline_ = false;
            file.persistentStoreIdentifier_ = parts[1];
            file.revisionNumber_ = MVNLeadingInteger(parts[2]);
            file.persistentStorePrefix_ = prefixOf(parts[1]);
        }
        return file;
    }
    // The short baseline form carries no store prefix, so the fetch predicate cannot narrow by
    // store.
    if (parts.size() == 2) {
        file.baseline_ = true;
        file.globalCount_ = MVNLeadingInteger(parts[0]);
        file.uniqueIdentifier_ = parts[1];
        file.revisionNumber_ = -1;
        file.eventShouldBeUnique_ = false;
        return file;
    }
    return std::nullopt;
}

std::string MVNEventFile::preferredFilename() const {
    const std::string extension = std::string(".") + kMVNEventFileExtension;
    if (baseline_)
        return std::to_string(globalCount_) + "_" + uniqueIdentifier_.value_or("") + "_" +
               persistentStorePrefix_.value_or("") + extension;
    return std::to_string(globalCount_) + "_" + persistentStoreIdentifier_.value_or("") + "_" +
           std::to_string(revisionNumber_) + extension;
}

// A baseline also answers to its two-piece name, the form that fromFilename reads without a
// prefix.
std::set<std::string> MVNEventFile::aliases() const {
    std::set<std::string> names{preferredFilename()};
    if (baseline_)
        names.insert(std::to_string(globalCount_) + "_" + uniqueIdentifier_.value_or("") + "." + kMVNEventFileExtension);
    return names;
}

data::PredicatePtr MVNEventFile::eventFetchPredicate() const {
    if (baseline_) {
        auto part = parsed("type = %d AND globalCount = %lld AND uniqueIdentifier = %@",
                           {Value(int64_t{MVNStoreModificationEventTypeBaseline}), Value(globalCount_),
                            Value(uniqueIdentifier_.value_or(""))});
        if (!persistentStorePrefix_) return part;
        return data::Predicate::andPredicate(
            {part, parsed("eventRevision.persistentStoreIdentifier BEGINSWITH %@", {Value(*persistentStorePrefix_)})});
    }
    // The filename does not tell a save from a merge, so both types are accepted and the store and
    // revision number pick the event.
    return parsed(
        "(type = %d OR type = %d) AND globalCount = %lld AND eventRevision.persistentStoreIdentifier = %@ AND "
        "eventRevision.revisionNumber = %lld",
        {Value(int64_t{MVNStoreModificationEventTypeSave}), Value(int64_t{MVNStoreModificationEventTypeMerge}),
         Value(globalCount_), Value(persistentStoreIdentifier_.value_or("")), Value(revisionNumber_)});
}
