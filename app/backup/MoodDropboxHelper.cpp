/*
 * Packs the diary, its side files and its pictures into a zip, and puts such a zip back in place
 * of the live data. A restore first lists, unpacks, checks and rebuilds the content in a work
 * folder inside the library directory, and only then swaps it with the live items one move at a
 * time. A journal file in the library is written before the first move and marked done after the
 * last, so the state on disk can be told apart at any moment. recoverInterruptedRestore reads that
 * journal at a later launch and either rolls the swap back or finishes the clean-up. It has to run
 * before the diary store is opened and before a backup or restore starts, because it moves store
 * files and deletes work folders.
 */
#include "app/backup/MoodDropboxHelper.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "app/backup/MoodJSONUtil.h"
#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/support/MoodPaths.h"
#include "app/core/support/MoodUserDefaultsOperator.h"
#include "app/sync/MoodSyncManager.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Volume.h"
#include "platform/foundation/Zip.h"
#include "platform/ui/Device.h"

namespace {

constexpr const char* kLogCategory = "MoodDropboxHelper";
constexpr const char* kUnpackedFolderName = "Backup";
// Despite its name, this folder holds the old live items during the swap; rollBack takes them from
// here.
constexpr const char* kSetAsideFolderName = "NewBackup";
constexpr const char* kLevelsFileName = "mood.plist";
constexpr const char* kAlarmKey = "alarm";
// Real seconds a restore waits for a running merge to stop before it gives up.
constexpr double kSyncStopWait = 30;

// The live items a restore replaces, in the order of the swap.
const std::vector<std::string>& swappedItems() {
    // The store's "-journal", "-wal" and "-shm" companions move along with it, because SQLite
    // would otherwise pair a leftover log of the old diary with the new store. The same list
    // drives the record of what existed, both move loops and rollBack, so an item added here is
    // covered by all of them.
    static const std::vector<std::string> items = {kMoodStoreFileName,
                                                   std::string(kMoodStoreFileName) + "-journal",
                                                   std::string(kMoodStoreFileName) + "-wal",
                                                   std::string(kMoodStoreFileName) + "-shm",
                                                   kMoodImageStoreDirectoryName,
                                                   kLevelsFileName,
                                                   kMoodEmotionsFileName};
    return items;
}

// The settings a restore writes; the journal keeps their old values.
const std::vector<std::string>& restoredSettings() {
    // A setting that a restore changes has to be listed here, or a rollback leaves the new value
    // standing.
    static const std::vector<std::string> keys = {kAlarmKey, kMoodGradientEnabledKey, kMoodGradientFromColorKey,
                                                  kMoodGradientMiddleColorKey, kMoodGradientToColorKey};
    return keys;
}

std::string library() { return foundation::libraryDirectoryPath(); }
std::string journalPath() { return foundation::joinPath(library(), kMoodRestoreJournalFileName); }

// The reason goes into the message and also, by itself, under "exception", next to the path of the
// archive.
foundation::Error refused(const std::string& path, const std::string& reason) {
    return foundation::Error(kMoodDropboxHelperDomain, kMoodDropboxHelperArchiveRefused,
                             "The backup file cannot be restored: " + reason, {{"path", path}, {"exception", reason}});
}

foundation::Error notMade(const std::string& reason) {
    return foundation::Error(kMoodDropboxHelperDomain, kMoodDropboxHelperBackupNotMade,
                             "The backup could not be made: " + reason, {{"exception", reason}});
}

// The folder lies inside the library, next to the live items, so the swap moves things within one
// directory tree and does not have to copy them in from a temporary location. Its prefix is what
// removeLeftWorkFolders later looks for. On failure the result is empty and the error, if asked
// for, carries errno.
std::optional<std::string> makeWorkFolder(foundation::Error* error) {
    foundation::ensureDataRoot();
    foundation::createDirectory(library(), true);
    std::string pattern = foundation::joinPath(library(), std::string(kMoodBackupWorkFolderPrefix) + "XXXXXX");
    // mkdtemp replaces the six X characters inside the string itself, so afterwards the pattern is
    // the real path of the new folder.
    if (!::mkdtemp(pattern.data())) {
        if (error) *error = foundation::fileError(errno, pattern, true, "cannot make the work folder");
        return std::nullopt;
    }
    return pattern;
}

// Failures are dropped on purpose of the callers: they clean up and have nothing better to do with
// an error. An empty path is ignored, which matters when a journal has no "work" value.
void removeQuietly(const std::string& path) {
    if (!path.empty() && (foundation::fileExists(path) || foundation::isDirectory(path))) foundation::removeItem(path);
    // A dangling link answers neither question.
    struct stat st {};
    if (!path.empty() && ::lstat(path.c_str(), &st) == 0) foundation::removeItem(path);
}

// lstat looks at the name itself, so a symbolic link counts as existing even when its target is
// gone. The swap and the rollback move names, not what they point to.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A link to a regular file does not count as plain, again because of lstat; this keeps linked
// content out of both backups and restores.
bool isPlainFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Writes one entry's content into a new file of the work folder: never over anything, never through a link.
// Not synced file by file: the commit's syncfs covers the work folder before the journal is marked done.
bool unpackEntry(foundation::ZipReader& reader, size_t index, const std::string& target, std::string* reason) {
    // O_EXCL makes the open fail if the name is already taken, and mode 0600 keeps the unpacked
    // diary readable by its owner only.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *reason = "cannot write " + target + ": " + std::strerror(errno);
        return false;
    }
    bool written = true;
    foundation::Error error;
    // The sink gets the inflated bytes in pieces and loops because write may take fewer than
    // asked: of 10 bytes with 4 accepted, the pointer moves on by 4 and 6 remain. An interrupted
    // call is repeated; a result of zero counts as failure, so the loop cannot spin.
    const bool read = reader.readEntry(index, [&](const char* bytes, size_t count) {
        while (count > 0) {
            const auto put = ::write(fd, bytes, count);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) { written = false; return false; }
            bytes += put;
            count -= static_cast<size_t>(put);
        }
        return true;
    }, &error);
    ::close(fd);
    // The flag tells a write failure on this disk from an entry that cannot be read, so that the
    // reason names the right cause.
    if (!read || !written) {
        *reason = !written ? "cannot write " + target : error.description;
        return false;
    }
    return true;
}

// Text that does not parse gives false as well, so a broken list is not mistaken for an empty one
// and goes on to the full parser, which supplies the reason for the refusal.
bool isEmptyList(const std::string& text) {
    auto parsed = foundation::jsonObjectWithData(MoodJSONUtil::escapingLineFeedsInStrings(text));
    return parsed && parsed->asArray() && parsed->asArray()->empty();
}

enum class ItemKind { Payload, Store, Image };

struct PlannedEntry {
    // Position in the reader's own listing. The entry is read by this index because the name below
    // may have lost its leading slash.
    size_t index;
    std::string name;  // relative, without the leading "/"
    ItemKind kind;
};

// The archive's listing against the allow-list and the caps; the entries to unpack, or the reason.
std::optional<std::vector<PlannedEntry>> planEntries(const foundation::ZipReader& reader, const MoodBackupCaps& caps,
                                                     uint64_t available, std::string* reason) {
    // Works from the archive's listing alone, before anything is unpacked. One unacceptable entry
    // refuses the whole archive; nothing is skipped silently, so a restore does not end up with
    // part of a backup.
    static const std::set<std::string> payloads = {kMoodBackupJSONFileName, kMoodBackupMoodsFileName,
                                                   kMoodBackupColorsFileName, kMoodBackupRemindersFileName,
                                                   kMoodBackupEmotionsFileName};
    const std::string imagePrefix = std::string(kMoodImageStoreDirectoryName) + "/";
    std::vector<PlannedEntry> plan;
    std::set<std::string> seen;
    uint64_t total = 0;
    const auto& entries = reader.entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        std::string name = entry.name;
        // createBackup writes names with a leading "/", and one such slash is dropped here. A
        // second slash stays and makes the name fail the allow-list, so a target path cannot leave
        // the unpack folder.
        if (!name.empty() && name.front() == '/') name.erase(0, 1);
        PlannedEntry planned{i, name, ItemKind::Payload};
        // The side-file cap is the default; the diary list, the store and the pictures replace it
        // with their own.
        uint64_t cap = caps.sideFileBytes;
        if (payloads.count(name)) {
            if (name == kMoodBackupJSONFileName) cap = caps.backupJSONBytes;
        } else if (name == kMoodStoreFileName) {
            planned.kind = ItemKind::Store;
            cap = caps.storeBytes;
        } else if (name.rfind(imagePrefix, 0) == 0 && MoodDescription::isImageStoreName(name.substr(imagePrefix.size()))) {
            planned.kind = ItemKind::Image;
            cap = caps.imageBytes;
        } else {
            *reason = "the entry \"" + entry.name + "\" is not one of a backup";
            return std::nullopt;
        }
        // The check uses the stripped name, so "/backup.json" and "backup.json" count as the same
        // entry. Two entries with one target would otherwise collide in unpackEntry, which refuses
        // an existing file.
        if (!seen.insert(name).second) {
            *reason = "the entry \"" + entry.name + "\" comes twice";
            return std::nullopt;
        }
        if (entry.isSymbolicLink() || entry.isDirectory()) {
            *reason = "the entry \"" + entry.name + "\" is not a plain file";
            return std::nullopt;
        }
        if (entry.isEncrypted() ||
            (entry.method != foundation::kZipMethodStored && entry.method != foundation::kZipMethodDeflate)) {
            *reason = "the entry \"" + entry.name + "\" is encrypted or packed in an unknown way";
            return std::nullopt;
        }
        if (entry.uncompressedSize > cap) {
            *reason = "the entry \"" + entry.name + "\" is too large";
            return std::nullopt;
        }
        // Both conditions must hold. With a ratio of 100, an entry of 1,000 packed bytes may
        // declare up to 100,000; beyond that it is refused, but only if it is also above the
        // floor, since small repetitive files can pack very tightly without being a danger to the
        // disk.
        if (entry.uncompressedSize > caps.bombFloor &&
            static_cast<double>(entry.uncompressedSize) > caps.bombRatio * static_cast<double>(entry.compressedSize)) {
            *reason = "the entry \"" + entry.name + "\" inflates too far";
            return std::nullopt;
        }
        total += entry.uncompressedSize;
        plan.push_back(std::move(planned));
    }
    // Either the list or the store is enough as a source for the diary; pictures and side files
    // alone are not.
    if (!seen.count(kMoodBackupJSONFileName) && !seen.count(kMoodStoreFileName)) {
        *reason = "the archive holds no diary";
        return std::nullopt;
    }
    // The first comparison guards the subtraction, which is unsigned and would wrap. With 100
    // units free and a reserve of 30, a total of 70 passes and 71 fails; with 20 free the check
    // ends before 20 - 30 is computed.
    if (available < caps.freeSpaceReserve || total > available - caps.freeSpaceReserve) {
        *reason = "there is not enough room on the disk";
        return std::nullopt;
    }
    return plan;
}

// ---- the journal ----

foundation::Value settingsSnapshot() {
    // A key without a value is left out instead of being stored as empty; putSettingsBack reads
    // its absence as "was not set".
    auto defaults = foundation::UserDefaults::standard();
    foundation::Dictionary values;
    for (const auto& key : restoredSettings())
        if (defaults->hasObjectForKey(key)) values.set(key, defaults->objectForKey(key));
    return foundation::Value(values);
}

void putSettingsBack(const foundation::Dictionary& values) {
    auto defaults = foundation::UserDefaults::standard();
    for (const auto& key : restoredSettings()) {
        // A missing key is removed, so a setting that the restore introduced disappears again
        // instead of keeping its new value.
        if (const auto* value = values.find(key)) defaults->setObject(key, *value);
        else defaults->removeObjectForKey(key);
    }
    defaults->synchronize();
}

// The atomic write matters for the second call, which marks the journal done: a launch finds
// either the earlier journal or the finished one, not a mixture.
bool writeJournal(const foundation::Dictionary& journal, foundation::Error* error) {
    auto text = foundation::xmlStringFromPropertyList(foundation::Value(journal), error);
    return text && foundation::writeFileAtomically(journalPath(), *text, error);
}

// Puts every live item back from the set-aside folder and removes what the restore put in its place.
void rollBack(const foundation::Dictionary& journal) {
    const auto work = journal.get("work").stringOr("");
    const auto aside = foundation::joinPath(work, kSetAsideFolderName);
    const auto* had = journal.get("had").asDictionary();
    // Each item is in one of three states. If its old copy is in the set-aside folder, that copy
    // replaces whatever is live. If there is no old copy but "had" says the item existed, it was
    // not moved yet and stays untouched. If it did not exist before, a live one came from the
    // restore and is removed. A second run after a kill is harmless: an item already put back has
    // no old copy left and falls into the second case.
    for (auto item = swappedItems().rbegin(); item != swappedItems().rend(); ++item) {
        const auto live = foundation::joinPath(library(), *item);
        const auto old = foundation::joinPath(aside, *item);
        const bool wasThere = had && had->get(*item).boolOr(false);
        if (exists(old)) {
            removeQuietly(live);
            foundation::Error error;
            if (!foundation::moveItem(old, live, &error))
                foundation::logError(kLogCategory, "cannot put back " + *item + ": " + error.localizedDescription());
        } else if (!wasThere) {
            removeQuietly(live);
        }
    }
    // Settings live outside the moved files and are therefore written back from the journal's
    // snapshot.
    if (const auto* settings = journal.get("settings").asDictionary()) putSettingsBack(*settings);
    // The moves are flushed before the work folder and the journal are removed, so a power loss
    // cannot keep the removal and lose the moves.
    foundation::syncFileSystem(library());
    // Only once the live items are back does the work folder go.
    removeQuietly(work);
    removeQuietly(journalPath());
    foundation::syncFileSystem(library());
}

// The journal goes last: a kill during the folder's removal leaves it marked done, and the next
// launch comes back here.
void finish(const foundation::Dictionary& journal) {
    removeQuietly(journal.get("work").stringOr(""));
    removeQuietly(journalPath());
}

// Once the journal is gone the work folder is no live data (a launch sweeps one a kill left), so the
// replaced diary goes off the main thread.
void finishLater(const foundation::Dictionary& journal) {
    removeQuietly(journalPath());
    // The path is copied into the task, which may run after the caller's journal dictionary is
    // gone.
    MoodDropboxHelper::cleanUpQueue()->async([work = journal.get("work").stringOr("")] { removeQuietly(work); });
}

}  // namespace

std::shared_ptr<foundation::Queue> MoodDropboxHelper::cleanUpQueue() {
    // One serial queue for the whole process, created on first use, so removals run one after
    // another.
    static const auto queue = foundation::Queue::makeSerial("MoodDropboxHelper.cleanUp");
    return queue;
}

std::shared_ptr<MoodDropboxHelper> MoodDropboxHelper::sharedHelper() {
    static const auto helper = std::make_shared<MoodDropboxHelper>();
    return helper;
}

foundation::DateFormatter MoodDropboxHelper::formatter() {
    foundation::DateFormatter formatter;
    formatter.setLocale(foundation::Locale::current());
    formatter.setTimeZone(foundation::TimeZone::current());
    // The name is exact to the minute, so two backups within the same minute get the same name;
    // createBackup removes the earlier file for that reason.
    formatter.setDateFormat("ddMMyyyy_HHmm");
    return formatter;
}

std::string MoodDropboxHelper::backupFileName(bool suffix) {
    std::string name = ui::Device::current().name() + "_" + formatter().stringFromDate(foundation::processClock().now()) +
                       ".backup" + (suffix ? "1" : "");
    // The device name is free text, and a slash in it would act as a path separator: "A/B" becomes
    // "A.B".
    for (auto& c : name)
        if (c == '/') c = '.';
    return name;
}

// Calls the completion once, before returning: with the path of the finished zip in the temporary
// directory, or with an error and no path. On success the file is left for the caller.
void MoodDropboxHelper::createBackup(bool suffix, const BackupCompletion& completion) {
    foundation::ensureDataRoot();
    const auto tmp = foundation::temporaryDirectoryPath();
    foundation::createDirectory(tmp, true);
    const auto path = foundation::joinPath(tmp, backupFileName(suffix));
    foundation::Error error;
    if (exists(path) && !foundation::removeItem(path, &error)) {
        completion(std::nullopt, error);
        return;
    }
    auto work = makeWorkFolder(&error);
    if (!work) {
        completion(std::nullopt, notMade(error.description));
        return;
    }
    // Cleans up both the half-written zip and the work folder before reporting. It does not end
    // the method, so each use is followed by a return.
    auto failed = [&](const std::string& reason) {
        removeQuietly(path);
        removeQuietly(*work);
        foundation::logError(kLogCategory, "backup not made: " + reason);
        completion(std::nullopt, notMade(reason));
    };
    MoodJSONUtil util;
    auto delegate = MoodAppDelegate::sharedDelegate();
    const bool gradient = delegate && delegate->gradientColorEnabled();
    // The calls stop at the first failure, whose error is then reported. The colour file is made
    // only while the gradient is on; its absence from the archive later makes the restore switch
    // the gradient off.
    if (!util.createJSONFile(*work, &error) || !util.createJSONMoodsFile(*work, &error) ||
        !util.createRemindersFile(*work, &error) || (gradient && !util.createJSONColorFile(*work, &error)) ||
        !util.createEmotionsFile(*work, &error)) {
        failed(error.description);
        return;
    }
    // What the restore would refuse is no backup.
    std::string reason;
    auto json = foundation::stringWithContentsOfFile(foundation::joinPath(*work, kMoodBackupJSONFileName));
    // The diary list is read back from disk and run through the parser that the restore uses. An
    // empty diary, exactly "[]", is accepted without it.
    if (!json || (*json != "[]" && !MoodJSONUtil::entriesFromJSONString(*json, &reason))) {
        failed("the diary does not make a sound backup.json: " + reason);
        return;
    }
    auto writer = foundation::ZipWriter::create(path, &error);
    if (!writer) {
        failed(error.description);
        return;
    }
    // The added slash matches what planEntries strips. A file with no known creation date gets the
    // current time instead.
    auto add = [&](const std::string& file, const std::string& name) {
        auto contents = foundation::contentsOfFile(file, &error);
        if (!contents) return false;
        const auto date = foundation::creationDate(file).value_or(foundation::processClock().now());
        return writer->addEntry("/" + name,
                                std::string_view(reinterpret_cast<const char*>(contents->data()), contents->size()),
                                date, 1, &error);
    };
    for (const char* payload : {kMoodBackupJSONFileName, kMoodBackupMoodsFileName, kMoodBackupRemindersFileName,
                                kMoodBackupColorsFileName, kMoodBackupEmotionsFileName}) {
        const auto file = foundation::joinPath(*work, payload);
        // The colour file may be missing, and that is no error.
        if (!exists(file)) continue;
        if (!add(file, payload)) {
            failed(error.description);
            return;
        }
    }
    const auto images = foundation::joinPath(library(), kMoodImageStoreDirectoryName);
    if (auto names = foundation::contentsOfDirectory(images)) {
        for (const auto& name : *names) {
            const auto file = foundation::joinPath(images, name);
            // The same name test as in planEntries, so a stray file in the picture folder cannot
            // make the archive unacceptable to a restore.
            if (!MoodDescription::isImageStoreName(name) || !isPlainFile(file)) continue;
            if (!add(file, std::string(kMoodImageStoreDirectoryName) + "/" + name)) {
                failed(error.description);
                return;
            }
        }
    }
    // A zip's directory is written at its end, so the file is a usable archive only after a
    // successful close.
    if (!writer->close(&error)) {
        failed(error.description);
        return;
    }
    removeQuietly(*work);
    completion(path, std::nullopt);
}

// Runs in two phases. Until the journal is written, a failure only discards the work folder and
// the live data is untouched; from then on, a failure goes through rollBack. The completion is
// called once, before the method returns, with an empty value for success.
void MoodDropboxHelper::restoreWithBackupFilePath(const std::string& path, const RestoreCompletion& completion) {
    foundation::Error error;
    foundation::ZipReader::Limits limits;
    limits.maxEntries = caps_.maxEntries;
    auto reader = foundation::ZipReader::open(path, limits, &error);
    if (!reader) {
        completion(refused(path, error.description));
        return;
    }
    std::string reason;
    // Unknown free space counts as zero, so an archive with any content is then refused for lack
    // of room.
    const auto available = foundation::availableSpace(library()).value_or(0);
    auto plan = planEntries(*reader, caps_, available, &reason);
    if (!plan) {
        completion(refused(path, reason));
        return;
    }
    auto work = makeWorkFolder(&error);
    if (!work) {
        completion(error);
        return;
    }
    // The raw archive content gets its own subfolder. Items directly in the work folder have
    // passed their checks, and the swap picks up only those.
    const auto unpacked = foundation::joinPath(*work, kUnpackedFolderName);
    auto abandon = [&](const foundation::Error& failure) {
        removeQuietly(*work);
        foundation::logError(kLogCategory, "restore failed: " + failure.localizedDescription());
        completion(failure);
    };
    // Made up front, with its parent, because unpackEntry opens files and does not create folders.
    if (!foundation::createDirectory(foundation::joinPath(unpacked, kMoodImageStoreDirectoryName), true, &error)) {
        abandon(error);
        return;
    }
    for (const auto& entry : *plan) {
        if (!unpackEntry(*reader, entry.index, foundation::joinPath(unpacked, entry.name), &reason)) {
            abandon(refused(path, reason));
            return;
        }
    }
    reader.reset();

    // Every payload is checked, and the new diary built, before a live file moves.
    auto readPayload = [&](const char* name) -> std::optional<std::string> {
        const auto file = foundation::joinPath(unpacked, name);
        // A payload missing from the archive gives an empty result, which the steps below treat as
        // "not part of this backup".
        if (!isPlainFile(file)) return std::nullopt;
        return foundation::stringWithContentsOfFile(file, nullptr, caps_.backupJSONBytes);
    };
    const auto newStore = foundation::joinPath(*work, kMoodStoreFileName);
    auto json = readPayload(kMoodBackupJSONFileName);
    // "backup.json" holding entries is imported over the archive's store; an empty list beside a store leaves
    // the store as the diary.
    if (json && isPlainFile(foundation::joinPath(unpacked, kMoodStoreFileName)) && isEmptyList(*json)) json.reset();
    // An empty list without a store beside it is still set here and goes through the parser and
    // the import like any other list.
    if (json) {
        auto entries = MoodJSONUtil::entriesFromJSONString(*json, &reason);
        if (!entries) {
            abandon(refused(path, reason));
            return;
        }
        // The new store is built under its final name in the work folder. The import is also given
        // the unpacked pictures, so that folder can move to its final place only afterwards.
        if (!MoodJSONUtil::importEntries(*entries, newStore,
                                         foundation::joinPath(unpacked, kMoodImageStoreDirectoryName), &error)) {
            abandon(refused(path, "the entries cannot be stored: " + error.description));
            return;
        }
    } else {
        const auto archived = foundation::joinPath(unpacked, kMoodStoreFileName);
        auto count = MoodJSONUtil::entryCountOfStore(archived, &error);
        // A store without entries is refused, so that a live diary is not replaced by nothing. An
        // empty count means the file could not be opened, which gets a different reason.
        if (!count || *count == 0) {
            abandon(refused(path, count ? "Model.sqlite holds no entries"
                                        : "Model.sqlite cannot be opened: " + error.description));
            return;
        }
        if (!foundation::moveItem(archived, newStore, &error)) {
            abandon(error);
            return;
        }
    }
    // Without this payload no level file is staged, and since the live one is set aside anyway,
    // none is left after the restore.
    std::optional<foundation::Array> levels;
    if (auto text = readPayload(kMoodBackupMoodsFileName)) {
        levels = MoodJSONUtil::moodsFromJSON(*text, &reason);
        if (!levels) {
            abandon(refused(path, reason));
            return;
        }
        auto plist = foundation::xmlStringFromPropertyList(foundation::Value(*levels), &error);
        if (!plist || !foundation::writeFileAtomically(foundation::joinPath(*work, kLevelsFileName), *plist, &error)) {
            abandon(error);
            return;
        }
    }
    // Only parsed at this point; the colours are applied after the files have moved, so a bad
    // colour file stops the restore while nothing has changed.
    std::optional<std::array<graphics::Color, 3>> colours;
    if (auto text = readPayload(kMoodBackupColorsFileName)) {
        colours = MoodJSONUtil::colorsFromPropertyList(*text, &reason);
        if (!colours) {
            abandon(refused(path, reason));
            return;
        }
    }
    std::optional<foundation::Array> reminders;
    if (auto text = readPayload(kMoodBackupRemindersFileName)) {
        reminders = MoodJSONUtil::remindersFromPropertyList(*text, &reason);
        if (!reminders) {
            abandon(refused(path, reason));
            return;
        }
    }
    {
        std::optional<std::string> suggestions;
        if (auto text = readPayload(kMoodBackupEmotionsFileName)) {
            auto names = MoodJSONUtil::suggestionsFromPropertyList(*text, &reason);
            if (!names) {
                abandon(refused(path, reason));
                return;
            }
            foundation::Array array;
            for (auto& name : *names) array.push_back(foundation::Value(name));
            // An archive without a suggestion list falls back to the one bundled with the app, so
            // the old diary's suggestions do not carry over.
            suggestions = foundation::xmlStringFromPropertyList(foundation::Value(array), &error);
        } else if (auto bundled = foundation::Bundle::main()->pathForResource("emotions", "plist")) {
            suggestions = foundation::stringWithContentsOfFile(*bundled, &error);
        }
        if (suggestions &&
            !foundation::writeFileAtomically(foundation::joinPath(*work, kMoodEmotionsFileName), *suggestions, &error)) {
            abandon(error);
            return;
        }
    }
    const auto newImages = foundation::joinPath(unpacked, kMoodImageStoreDirectoryName);
    // With no pictures in the archive, no picture folder is staged, and the library ends up
    // without one.
    if (foundation::contentsOfDirectory(newImages).value_or(std::vector<std::string>{}).empty())
        removeQuietly(newImages);
    else if (!foundation::moveItem(newImages, foundation::joinPath(*work, kMoodImageStoreDirectoryName), &error)) {
        abandon(error);
        return;
    }

    // The swap. The main context's changes are saved first; the sync manager stops its merge; the stack is
    // dropped and not built again until the swap is over.
    auto delegate = MoodAppDelegate::sharedDelegate();
    auto sync = MoodSyncManager::sharedSyncManager();
    // Saving first brings pending edits into the old store, so they are still there if the swap is
    // rolled back.
    if (delegate) delegate->saveContext();
    // A merge may be writing the live store: nothing moves until the engine has let go of it.
    auto syncStopped = std::make_shared<bool>(false);
    sync->suspendForRestore([syncStopped] { *syncStopped = true; });
    if (!foundation::RunLoop::runUntil([syncStopped] { return *syncStopped; }, kSyncStopWait)) {
        sync->resumeAfterRestore(false);
        abandon(foundation::Error(kMoodDropboxHelperDomain, kMoodDropboxHelperBackupNotMade,
                                  "the sync did not stop in time; nothing was restored"));
        return;
    }
    if (delegate) delegate->applicationDropLinks();

    const auto aside = foundation::joinPath(*work, kSetAsideFolderName);
    foundation::Dictionary journal;
    journal.set("work", foundation::Value(*work));
    foundation::Dictionary had;
    // Taken before the first move, since afterwards the library no longer shows what was there
    // originally.
    for (const auto& item : swappedItems()) had.set(item, exists(foundation::joinPath(library(), item)));
    journal.set("had", foundation::Value(had));
    journal.set("settings", settingsSnapshot());
    journal.set("done", false);

    int step = 0;
    // Starts the next numbered step and reports the previous one as finished. With three live
    // items and two new ones, step 1 prepares the folder and journal, 2 to 4 set aside, 5 and 6
    // move in, 7 writes settings, 8 flushes and 9 marks the journal done. A hook that returns
    // false sets the error and so takes the same path as a real failure.
    auto nextStep = [&]() {
        if (step > 0 && afterCommitStep) afterCommitStep(step);
        ++step;
        if (commitStepHook && !commitStepHook(step)) {
            error = foundation::Error(kMoodDropboxHelperDomain, kMoodDropboxHelperBackupNotMade,
                                      "the restore was stopped at step " + std::to_string(step));
            return false;
        }
        return true;
    };
    auto failCommit = [&](const foundation::Error& failure) {
        rollBack(journal);
        sync->resumeAfterRestore(false);
        foundation::logError(kLogCategory, "restore rolled back: " + failure.localizedDescription());
        completion(failure);
    };
    // The order counts: the journal is written after its folder exists and before any live item
    // moves, so an interrupted move has a record to be undone from.
    if (!nextStep() || !foundation::createDirectory(aside, false, &error) || !writeJournal(journal, &error)) {
        // Nothing live has moved yet.
        removeQuietly(journalPath());
        removeQuietly(*work);
        sync->resumeAfterRestore(false);
        completion(error);
        return;
    }
    for (const auto& item : swappedItems()) {
        const auto live = foundation::joinPath(library(), item);
        // Absent items use up no step, so step numbers depend on what the library and the archive
        // hold.
        if (!exists(live)) continue;
        if (!nextStep() || !foundation::moveItem(live, foundation::joinPath(aside, item), &error)) {
            failCommit(error);
            return;
        }
    }
    for (const auto& item : swappedItems()) {
        // An item with no new counterpart is simply skipped; its old version stays set aside and
        // goes away with the work folder.
        const auto fresh = foundation::joinPath(*work, item);
        if (!exists(fresh)) continue;
        if (!nextStep() || !foundation::moveItem(fresh, foundation::joinPath(library(), item), &error)) {
            failCommit(error);
            return;
        }
    }
    if (!nextStep()) {
        failCommit(error);
        return;
    }
    auto reminderStore = MoodUserDefaultsOperator::sharedOperator();
    // The settings follow the files because rollBack can undo both: the old values were put in the
    // journal before the swap.
    reminderStore->setRemindersAlarms(reminders);
    if (delegate) {
        delegate->setGradientColorEnabled(colours.has_value());
        if (colours) {
            delegate->setFromColor((*colours)[0]);
            delegate->setMiddleColor((*colours)[1]);
            delegate->setToColor((*colours)[2]);
        }
    }
    // Flushed before the journal is marked done; otherwise a power loss could leave a done mark on
    // disk while some of the moves are missing.
    if (!nextStep() || !foundation::syncFileSystem(library(), &error)) {
        failCommit(error);
        return;
    }
    // This write is the turning point: a kill before it leads to a rollback at the next launch, a
    // kill after it only to the remaining clean-up.
    journal.set("done", true);
    if (!nextStep() || !writeJournal(journal, &error)) {
        failCommit(error);
        return;
    }
    if (afterCommitStep) afterCommitStep(step);
    finishLater(journal);
    // True tells the sync manager that the diary was replaced; the failure paths pass false.
    sync->resumeAfterRestore(true);
    if (delegate) delegate->clearNotificationCenter();
    // The notifications come through the main queue after a delay, and the completion below does
    // not wait for them.
    foundation::Queue::main()->after(2.0, [] {
        auto center = foundation::NotificationCenter::defaultCenter();
        center->post(kMoodBackupWasLoadedNotification, nullptr);
        center->post(kMoodModelHasChangedNotification, nullptr);
    });
    completion(std::nullopt);
}

namespace {
// Work folders of a backup or a restore that a kill left (none of them is live data once no journal names it).
void removeLeftWorkFolders() {
    // Deletes by name prefix without asking whether a folder is in use, so it must not run while a
    // backup or restore is working.
    for (const auto& name : foundation::contentsOfDirectory(library()).value_or(std::vector<std::string>{}))
        if (name.rfind(kMoodBackupWorkFolderPrefix, 0) == 0) removeQuietly(foundation::joinPath(library(), name));
}
}  // namespace

// The result tells whether a journal was found, not whether the old or the new diary is now live.
bool MoodDropboxHelper::recoverInterruptedRestore() {
    if (!exists(journalPath())) {
        removeLeftWorkFolders();
        return false;
    }
    auto journal = foundation::propertyListDictionaryFromFile(journalPath());
    if (!journal) {
        // A journal that cannot be read was never completed by its atomic write: nothing had moved.
        foundation::logError(kLogCategory, "an unreadable restore journal is removed");
        removeQuietly(journalPath());
        return true;
    }
    // A journal without a readable "done" value counts as unfinished and is rolled back.
    if (journal->get("done").boolOr(false)) {
        foundation::logInfo(kLogCategory, "finishing a restore that had committed");
        finish(*journal);
    } else {
        foundation::logInfo(kLogCategory, "rolling back a restore that was cut short");
        rollBack(*journal);
    }
    removeLeftWorkFolders();
    return true;
}
