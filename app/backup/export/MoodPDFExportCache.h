#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/NotificationCenter.h"

// Settings keys of the stored report.
inline constexpr const char* kMoodCreatedPDFKey = "CreatedPDF";
inline constexpr const char* kMoodExportFromKey = "ExportFrom";
inline constexpr const char* kMoodExportToKey = "ExportTo";
// What else the stored report was drawn with (locale, zone, gradient, captions).
inline constexpr const char* kMoodExportFingerprintKey = "ExportFingerprint";

// Whether "mood.pdf" may be shared again instead of being built: it was built for the same period with the
// same locale, zone, gradient colours and captions, nothing was saved since, and the file is still a PDF.
// The watcher forgets the report at every save of any context, at the restore's and the model's change
// notifications and when an image is written.
class MoodPDFExportCache {
public:
    static bool isValid(const std::string& path, foundation::Date from, foundation::Date to);
    static void store(foundation::Date from, foundation::Date to);
    static void invalidate();
    // Counts the invalidations: a build that saw it change meanwhile is not stored.
    static std::uint64_t generation();
    static std::string fingerprint();

    // Observes the default centre while it lives.
    class Watcher {
    public:
        Watcher();

    private:
        std::vector<foundation::NotificationObserver> observers_;
    };
};
