#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Queue.h"

// The errors of the archive: code 0, an archive that is refused (user info "path" and "exception", the
// reason); code 1, a backup that could not be made (user info "exception").
inline constexpr const char* kMoodDropboxHelperDomain = "MoodDropboxHelperDomain";
inline constexpr long long kMoodDropboxHelperArchiveRefused = 0;
inline constexpr long long kMoodDropboxHelperBackupNotMade = 1;
inline constexpr const char* kMoodBackupWasLoadedNotification = "MoodBackupWasLoadedNotification";
// In the Library: the record of a restore that is replacing live files.
inline constexpr const char* kMoodRestoreJournalFileName = "RestoreJournal.plist";
// The work folders of a backup or restore are "<prefix>XXXXXX" in the Library: never swept as temporary.
inline constexpr const char* kMoodBackupWorkFolderPrefix = "BackupWork.";

// What an archive may hold before anything of it is written. Tuned to hold any diary the app makes with
// room to spare: photos are written at most a few MiB, a diary of 100,000 entries is about 40 MiB of JSON.
struct MoodBackupCaps {
    uint64_t maxEntries = 100000;
    uint64_t imageBytes = 32ull << 20;
    uint64_t backupJSONBytes = 256ull << 20;
    uint64_t storeBytes = 2ull << 30;
    uint64_t sideFileBytes = 1ull << 20;
    // The unpacked archive must leave this much of the disk free.
    uint64_t freeSpaceReserve = 256ull << 20;
    // An entry above bombFloor bytes that inflates more than bombRatio times is refused.
    double bombRatio = 200;
    uint64_t bombFloor = 1ull << 20;
};

// Makes the backup archive of the whole diary and restores the diary from one, all or nothing.
class MoodDropboxHelper {
public:
    static std::shared_ptr<MoodDropboxHelper> sharedHelper();
    // "ddMMyyyy_HHmm", device locale and zone.
    static foundation::DateFormatter formatter();
    // "<device name>_<ddMMyyyy_HHmm>.backup[1]" with every "/" as ".".
    static std::string backupFileName(bool suffix);

    using BackupCompletion =
        std::function<void(const std::optional<std::string>& path, const std::optional<foundation::Error>& error)>;
    using RestoreCompletion = std::function<void(const std::optional<foundation::Error>& error)>;

    // The archive in the temporary folder; the completion runs once, before the call returns.
    void createBackup(bool suffix, const BackupCompletion& completion);
    // Checks the whole archive, builds the new diary beside the live one and then swaps it in; any failure
    // leaves the live diary as it was. The completion runs once, before the call returns.
    void restoreWithBackupFilePath(const std::string& path, const RestoreCompletion& completion);

    // A restore cut short by a kill: rolled back, or finished when it had committed. Runs at launch before
    // the store or the settings are read. True when a journal was found.
    static bool recoverInterruptedRestore();

    // Where a committed restore removes the diary it replaced, after its completion (the files of a photo
    // store that was synced to disk take a while to go). Tests wait on it with sync.
    static std::shared_ptr<foundation::Queue> cleanUpQueue();

    MoodBackupCaps& caps() { return caps_; }
    // Tests: called before each step of the swap with its number (from 1); false fails the restore there.
    std::function<bool(int step)> commitStepHook;
    // Tests: called after each step of the swap (for a kill at a chosen point).
    std::function<void(int step)> afterCommitStep;

private:
    MoodBackupCaps caps_;
};
