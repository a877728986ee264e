/*
 * Decides whether a report file written earlier can be used again, from a created flag, the
 * period's two dates and a fingerprint kept in the user defaults. `store` writes all four,
 * `isValid` compares them before it opens the file, and `invalidate` removes only the flag, which
 * is enough because `isValid` reads it first. A counter kept in memory goes up with each
 * invalidation, so a caller can read `generation` before and after a build and compare; `store`
 * itself does not check it.
 */
#include "app/backup/export/MoodPDFExportCache.h"

#include <algorithm>
#include <atomic>

#include "app/core/MoodAppDelegate.h"
#include "app/core/support/MoodPaths.h"
#include "platform/data/Context.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"

namespace {

// Starts at zero with the process, so only two reads within one run can be compared. Atomic, so
// that counting and reading need no lock across threads.
std::atomic<std::uint64_t> invalidations{0};

}  // namespace

// Joins the parts with bars, for example "en_US|Europe/Paris|default|default|default|bundled"
// while no colour or caption file is stored. Storing a colour equal to the default still changes
// the text, as its hash replaces "default", and the report is built again.
std::string MoodPDFExportCache::fingerprint() {
    std::string text = foundation::Locale::current().identifier() + "|" + foundation::TimeZone::current().name() + "|";
    // The gradient as stored (what the delegate's setters write), so a colour set anywhere counts.
    auto defaults = foundation::UserDefaults::standard();
    for (const char* key : {kMoodGradientFromColorKey, kMoodGradientMiddleColorKey, kMoodGradientToColorKey}) {
        const auto data = defaults->dataForKey(key);
        text += data ? foundation::md5Hex(data->data(), data->size()) : "default";
        text += "|";
    }
    // The contents are hashed, not the file's time, so writing the same captions again keeps the
    // report valid.
    const auto captions = foundation::contentsOfFile(applicationNewCaptionPath());
    text += captions ? foundation::md5Hex(captions->data(), captions->size()) : "bundled";
    return text;
}

bool MoodPDFExportCache::isValid(const std::string& path, foundation::Date from, foundation::Date to) {
    auto defaults = foundation::UserDefaults::standard();
    if (!defaults->boolForKey(kMoodCreatedPDFKey)) return false;
    // A date that was never stored comes back empty and differs from any given date, so it counts
    // as another period.
    const auto storedFrom = defaults->objectForKey(kMoodExportFromKey).dateValue();
    const auto storedTo = defaults->objectForKey(kMoodExportToKey).dateValue();
    if (storedFrom != from || storedTo != to) return false;
    if (defaults->objectForKey(kMoodExportFingerprintKey).stringValue() != fingerprint()) return false;
    // A file removed, replaced or cut short is built again.
    const auto bytes = foundation::contentsOfFile(path);
    // The minimum size keeps the read of the first five bytes in range.
    if (!bytes || bytes->size() < 8) return false;
    const std::string head(bytes->begin(), bytes->begin() + 5);
    // A file cut short loses its end marker. The search covers the last 32 bytes, or the whole
    // file when it is shorter, so the start never falls before the first byte.
    const std::string tail(bytes->end() - std::min<std::size_t>(bytes->size(), 32), bytes->end());
    return head == "%PDF-" && tail.find("%%EOF") != std::string::npos;
}

void MoodPDFExportCache::store(foundation::Date from, foundation::Date to) {
    auto defaults = foundation::UserDefaults::standard();
    defaults->setBool(kMoodCreatedPDFKey, true);
    defaults->setObject(kMoodExportFromKey, foundation::Value(from));
    defaults->setObject(kMoodExportToKey, foundation::Value(to));
    defaults->setObject(kMoodExportFingerprintKey, foundation::Value(fingerprint()));
    defaults->synchronize();
}

void MoodPDFExportCache::invalidate() {
    // Counted before the early return: a build under way must see the change even when no report
    // is stored.
    ++invalidations;
    auto defaults = foundation::UserDefaults::standard();
    if (defaults->objectForKey(kMoodCreatedPDFKey).isNull()) return;  // a burst writes once
    defaults->removeObjectForKey(kMoodCreatedPDFKey);
    defaults->synchronize();
}

std::uint64_t MoodPDFExportCache::generation() { return invalidations.load(); }

MoodPDFExportCache::Watcher::Watcher() {
    auto center = foundation::NotificationCenter::defaultCenter();
    for (const char* name : {data::kContextDidSaveNotification, kMoodModelHasChangedNotification,
                             "MoodBackupWasLoadedNotification", "MVNImageSaved"})
        observers_.push_back(center->addObserver(name, [](const foundation::Notification&) { invalidate(); }));
}
