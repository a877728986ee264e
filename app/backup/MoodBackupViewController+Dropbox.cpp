// The Dropbox destination of the backup screen: one backup in the app folder's root, replaced only once the
// new one is there and checked, and restored from a checked download.
#include <algorithm>
#include <filesystem>

#include "app/backup/MoodBackupViewController.h"
#include "app/backup/MoodDropboxHelper.h"
#include "app/core/MoodAppDelegate.h"
#include "app/core/support/MoodUserDefaultsOperator.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/StringsTable.h"
#include "platform/foundation/TimeZone.h"
#include "platform/services/DropboxClient.h"
#include "platform/ui/Application.h"

namespace {

constexpr const char* kLogCategory = "MoodBackupViewController";
// The answer values of this destination's two-button sheets. The handlers test only for
// kAnswerYes, so an answer with another value ends the attempt just as Cancel does.
constexpr int64_t kAnswerYes = 4;
constexpr int64_t kAnswerCancel = 5;

std::string tr(const char* key) { return foundation::localizedString(key); }

// Works byte by byte. The lambda takes an unsigned char because std::tolower is undefined for
// negative values, which a plain char can hold for bytes outside ASCII.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The size test comes first because the subtraction is unsigned: with a text shorter than the
// ending it would wrap around to a huge offset and compare would throw.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The backups of a listing (files whose name ends in ".backup", in any case), newest first. Server times are
// all of one fixed form, so their text orders as the times do.
std::vector<services::DropboxMetadata> backupsOf(const std::vector<services::DropboxMetadata>& entries) {
    std::vector<services::DropboxMetadata> backups;
    // A temporary upload ends in ".backup1", not ".backup", so it is left out here and is neither
    // shown as the last backup nor offered for restore. Only the comparison uses the lowered name;
    // the entry keeps its own spelling.
    for (const auto& entry : entries)
        if (entry.tag == "file" && endsWith(lower(entry.name), ".backup")) backups.push_back(entry);
    // Being stable, the sort leaves entries with equal times in the order of the listing. As text,
    // a time starting "2024-03-10" sorts above one starting "2024-03-09", so front() is the newest
    // and back() the oldest; finishBackup relies on that order.
    std::stable_sort(backups.begin(), backups.end(),
                     [](const auto& a, const auto& b) { return a.serverModified > b.serverModified; });
    return backups;
}

// The part of a file name before its first ".": the device and the time of the backup.
std::string sourceOf(const std::string& name) { return name.substr(0, name.find('.')); }

// A file as the service must hold it: its size and content_hash.
bool matchesFile(const services::DropboxMetadata& metadata, const std::string& path) {
    // The error_code overload reports a missing or unreadable file as a code instead of throwing,
    // and such a file counts as no match. Size is compared first, which spares reading and hashing
    // a file that already differs.
    std::error_code code;
    const auto size = std::filesystem::file_size(path, code);
    if (code || size != metadata.size) return false;
    const auto hash = services::dropboxContentHash(path);
    // A hash that could not be computed, or one the service left empty, is a mismatch: a file
    // passes only on a positive proof.
    return hash && !metadata.contentHash.empty() && *hash == metadata.contentHash;
}

// Wraps a failed check made here as an error of the Dropbox domain, so that it travels through the
// same problem and failAttempt path as an error the service reports.
foundation::Error checkError(const std::string& what) {
    return foundation::Error(services::kDropboxErrorDomain, services::DropboxBadAnswer, what);
}

}  // namespace

bool MoodBackupViewController::checkAutorizedClient() const { return services::DropboxClient::shared().isLinked(); }

// Turns a server time into text for the info row. A time that does not fit the pattern comes back
// unchanged, so the row shows the raw text rather than nothing.
std::string MoodBackupViewController::dateString(const std::string& text) {
    // A machine time: read in the fixed locale and UTC, whatever the device's calendar.
    foundation::DateFormatter reader;
    reader.setLocale(foundation::Locale::posix());
    reader.setTimeZone(foundation::TimeZone::utc());
    reader.setDateFormat("yyyy-MM-dd'T'HH:mm:ssZ");
    const auto date = reader.dateFromString(text);
    if (!date) return text;
    // The writer is a second formatter, so the fixed locale and UTC set for reading do not carry
    // over into what the user sees.
    foundation::DateFormatter writer;
    writer.setDateStyle(foundation::DateFormatterStyle::Medium);
    writer.setTimeStyle(foundation::DateFormatterStyle::Short);
    return writer.stringFromDate(*date);
}

// Passes on whatever attempt is current. With none running that is 0, which lookUp treats as a
// plain refresh; called during an attempt, the lookup belongs to that attempt and its failure ends
// it.
void MoodBackupViewController::getBackupMetadata(MetadataCompletion completion, bool reportFailure) {
    lookUp(attempt_, std::move(completion), reportFailure);
}

// Lists the app folder's root, updates backups_ and the info row, then hands the newest backup, or
// nullopt if there is none, to the completion. Attempt 0 means a refresh, whose failure is only
// logged; for another number a failure ends the attempt, with an alert if reportFailure is set.
// The completion is not called on failure or when no account is linked, so callers must not rely
// on it for cleanup.
void MoodBackupViewController::lookUp(std::uint64_t attempt, MetadataCompletion completion, bool reportFailure) {
    if (!checkAutorizedClient()) return;
    auto weak = weakSelf();
    auto task = services::DropboxClient::shared().listFolder(
        "", [weak, attempt, completion, reportFailure](const std::optional<std::vector<services::DropboxMetadata>>& entries,
                                                        const std::optional<foundation::Error>& error) {
            auto self = weak.lock();
            if (!self) return;
            // An ended attempt's answer changes nothing; a refresh of its own still shows.
            if (attempt != 0 && !self->isCurrentAttempt(attempt)) return;
            // A refresh has its own task slot, so its answer clears lookupTask_ and leaves
            // currentTask_ to a running attempt.
            if (attempt == 0) self->lookupTask_.reset();
            if (!entries) {
                foundation::logError(kLogCategory, "the backup lookup failed: " + (error ? error->localizedDescription() : std::string("?")));
                if (attempt != 0) {
                    self->endAttempt();
                    if (reportFailure)
                        self->showAlert(tr("Attention!"), error ? error->localizedDescription() : tr("Backup can't be found"), tr("OK"));
                }
                // A refresh can fail while an attempt is running; the overlay then belongs to that
                // attempt and stays. After endAttempt above, attempt_ is 0 and the overlay is
                // hidden.
                if (self->attempt_ == 0) self->hidePrepareActivityIndicator();
                return;
            }
            // The whole list is kept, not just the newest entry: startBackupUpload later takes it
            // as the set of older backups to clear away.
            self->backups_ = backupsOf(*entries);
            std::optional<services::DropboxMetadata> found;
            if (!self->backups_.empty()) found = self->backups_.front();
            if (found) {
                std::string line = tr("Last backup: %@\nFrom %@");
                // The two marks are filled in order: once the first has become the date, the next
                // search finds the mark for the source. A translation that lacks a mark simply
                // goes without that part. A file named "Phone-0930.backup" gives the source
                // "Phone-0930".
                const auto first = line.find("%@");
                if (first != std::string::npos) line.replace(first, 2, dateString(found->serverModified));
                const auto second = line.find("%@");
                if (second != std::string::npos) line.replace(second, 2, sourceOf(found->name));
                self->items_[kInfoRow] = line;
            } else {
                self->items_[kInfoRow] = tr("Backup not found");
            }
            // items_ is changed before the reload, so the table reads the new text. Without a
            // table the text just stays in items_.
            if (self->tableView_) {
                self->tableView_->beginUpdates();
                self->tableView_->reloadRowsAtIndexPaths({{0, kInfoRow}}, ui::TableViewRowAnimation::Automatic);
                self->tableView_->endUpdates();
            }
            if (completion) completion(found);
        });
    // An attempt's listing goes into currentTask_ and a refresh into lookupTask_, so a refresh
    // does not push out the task an attempt depends on.
    if (attempt != 0) currentTask_ = task;
    else {
        // A newer refresh replaces the one under way, which is cancelled first, so that two
        // refreshes do not compete for the same row.
        if (lookupTask_) lookupTask_->cancel();
        lookupTask_ = task;
    }
}

// Picks up the work that waited for the link. While a destination is being chosen it returns early
// and leaves the request flags set. A waiting restore wins over a waiting backup, and the flags
// are cleared before the work starts so that one request is served once. With nothing waiting and
// no attempt running, it only refreshes the info row.
void MoodBackupViewController::dropboxLinkedOccured() {
    if (!checkAutorizedClient() || choosingDestination_) return;
    if (restoreRequested_) {
        restoreRequested_ = backupRequested_ = false;
        doRestoreDropbox();
    } else if (backupRequested_) {
        backupRequested_ = false;
        createBackupDropbox();
    } else if (attempt_ == 0) {
        getBackupMetadata(nullptr);
    }
}

// Notes which row was tapped, marks the app as busy and starts the link. No attempt has begun at
// this point: createBackupDropbox and doRestoreDropbox come here before beginAttempt and are
// called again from dropboxLinkedOccured.
void MoodBackupViewController::startDropboxLink(std::size_t row) {
    // The work waits for the link; it goes on once the account is linked.
    (row == kBackupRow ? backupRequested_ : restoreRequested_) = true;
    if (auto delegate = MoodAppDelegate::sharedDelegate()) delegate->setBackupOrrestoreStarted(true);
    auto weak = weakSelf();
    // If start returns false, the end handler is called by hand, so that a link that never began
    // clears the flags and the busy state in the same way as one that failed.
    if (!dropboxLink_.start(sharedAs<MoodViewController>(), [weak](bool linked) {
            if (auto self = weak.lock()) self->dropboxLinkEnded(linked);
        }))
        dropboxLinkEnded(false);
}

// Ends the wait for a link. When linked with work waiting, the busy state is kept and the work
// goes on; otherwise everything set up for the wait is undone.
void MoodBackupViewController::dropboxLinkEnded(bool linked) {
    if (linked && (backupRequested_ || restoreRequested_)) {
        dropboxLinkedOccured();
        return;
    }
    // Both requests are dropped, so that an account linked later does not start a backup or
    // restore the user has moved on from.
    backupRequested_ = restoreRequested_ = false;
    ui::Application::shared().setIdleTimerDisabled(false);
    if (auto delegate = MoodAppDelegate::sharedDelegate()) delegate->setBackupOrrestoreStarted(false);
    hidePrepareActivityIndicator();
}

// Gives the attempt a fresh number. Each asynchronous step carries it and hands it to
// isCurrentAttempt before touching the screen. The counter lastAttempt_ is not wound back by
// endAttempt: after attempt 3 ends, the next is 4, and a late answer for 3 cannot pass for it. The
// value 0 is kept for "no attempt".
std::uint64_t MoodBackupViewController::beginAttempt() {
    attempt_ = ++lastAttempt_;
    if (auto delegate = MoodAppDelegate::sharedDelegate()) delegate->setBackupOrrestoreStarted(true);
    return attempt_;
}

// The common end of each attempt, successful or not: it removes a downloaded file, lets go of the
// pending start and the tasks, and takes back the busy state. Callers that show a result do so
// first, since this also hides the prepare overlay.
void MoodBackupViewController::endAttempt() {
    // Cleared first, so that while the rest is undone no callback can still count as part of this
    // attempt.
    attempt_ = 0;
    if (!downloadPath_.empty()) foundation::removeItem(downloadPath_);
    downloadPath_.clear();
    pendingStart_.cancel();
    currentTask_.reset();
    currentBatchUploadTask_.reset();
    ui::Application::shared().setIdleTimerDisabled(false);
    if (auto delegate = MoodAppDelegate::sharedDelegate()) delegate->setBackupOrrestoreStarted(false);
    hidePrepareActivityIndicator();
}

// ---- backup ----

void MoodBackupViewController::createBackupDropbox() {
    if (!checkAutorizedClient()) return startDropboxLink(kBackupRow);
    // The attempt begins before the lookup, so that the listing's answer and the user's answer are
    // both tied to it.
    const auto attempt = beginAttempt();
    auto weak = weakSelf();
    lookUp(
        attempt,
        [weak, attempt](const std::optional<services::DropboxMetadata>& old) {
            auto self = weak.lock();
            if (!self || !self->isCurrentAttempt(attempt)) return;
            self->currentTask_.reset();
            // With nothing to replace there is nothing to ask. The missing old entry also tells
            // the later steps to upload under the final name at once, with no temporary and no
            // move.
            if (!old) return self->startBackupUpload(attempt, std::nullopt);
            std::vector<std::shared_ptr<MoodActionItem>> answers = {MoodActionItem::actionItem(tr("Yes"), kAnswerYes),
                                                                    MoodActionItem::actionItem(tr("Cancel"), kAnswerCancel)};
            self->showActionSheet(tr("Old backup file will be replaced with new ones. Are you sure?"), std::nullopt, answers,
                                  [weak, attempt, old](int64_t answer) {
                                      auto screen = weak.lock();
                                      if (!screen || !screen->isCurrentAttempt(attempt)) return;
                                      if (answer != kAnswerYes) return screen->endAttempt();
                                      screen->startBackupUpload(attempt, old);
                                  });
        },
        true);
}

// Runs in two delayed steps on the main queue: 0.2 s for the overlay before the archive is made,
// then 0.1 s for the progress indicator before the upload starts. Both steps check the attempt
// again, since it may have ended during the wait.
void MoodBackupViewController::startBackupUpload(std::uint64_t attempt, std::optional<services::DropboxMetadata> old) {
    startBackupAnimationActivityIndicator();
    auto weak = weakSelf();
    // The archive is made once the overlay is drawn.
    pendingStart_ = foundation::Queue::main()->after(0.2, [weak, attempt, old] {
        auto self = weak.lock();
        if (!self || !self->isCurrentAttempt(attempt)) return;
        // The flag asks for an archive to stand beside an old backup; uploadBackup expects its
        // name to end in ".backup1", so that the upload does not collide with the old file.
        // Without an archive nothing has been sent, and the attempt ends with the old backup
        // untouched.
        const std::optional<std::string> made = makeBackupArchive(old.has_value());
        if (!made) {
            self->hideBackupActivityIndicatorWithResult(false);
            return self->endAttempt();
        }
        self->showBackupIndicator();
        // A copy, because a refresh may replace backups_ while the upload runs; what this attempt
        // deletes must not change under it.
        auto others = self->backups_;
        self->pendingStart_ = foundation::Queue::main()->after(0.1, [weak, attempt, archive = *made, old, others] {
            if (auto screen = weak.lock(); screen && screen->isCurrentAttempt(attempt))
                screen->uploadBackup(attempt, archive, old, others);
        });
    });
}

// Sends the archive and checks the service's answer against the local file. Without an old backup
// the upload is already the final file; with one, commitBackup gives it its final name.
void MoodBackupViewController::uploadBackup(std::uint64_t attempt, const std::string& archive,
                                            std::optional<services::DropboxMetadata> old,
                                            std::vector<services::DropboxMetadata> others) {
    pendingStart_ = {};
    const std::string name = foundation::lastPathComponent(archive);
    // Drops the one trailing character of a temporary name: "Phone.backup1" becomes
    // "Phone.backup". A name without that ending stays as it is, and the two names are then equal.
    const std::string finalName = old && endsWith(name, ".backup1") ? name.substr(0, name.size() - 1) : name;
    services::DropboxClient::UploadItem item;
    item.localPath = archive;
    item.dropboxPath = "/" + name;
    // A temporary left by an earlier failed attempt is ours to replace.
    item.overwrite = name != finalName;
    // Kept apart from the item because the completion needs the path to discard or rename the
    // upload.
    const std::string uploaded = item.dropboxPath;
    auto weak = weakSelf();
    currentBatchUploadTask_ = services::DropboxClient::shared().uploadBatch(
        {item},
        [weak, attempt](std::uint64_t sent, std::uint64_t total) {
            auto self = weak.lock();
            // Progress is cosmetic, so it is skipped once the attempt or the indicator is gone.
            // The test for total guards the division by zero; 512 of 2048 bytes gives 0.25.
            if (self && self->isCurrentAttempt(attempt) && self->hud_ && total > 0)
                self->hud_->setProgress(static_cast<float>(static_cast<double>(sent) / static_cast<double>(total)));
        },
        [weak, attempt, archive, uploaded, old, others](const std::vector<services::DropboxClient::UploadResult>& results,
                                                         const std::optional<foundation::Error>& error) {
            auto self = weak.lock();
            if (!self || !self->isCurrentAttempt(attempt)) return;
            self->currentBatchUploadTask_.reset();
            // The first problem found wins: the error of the whole batch, then the item's own
            // error, then a missing result, and last a size or hash that differs. One item was
            // sent, so a count other than one is no answer to it.
            std::optional<foundation::Error> problem = error;
            if (!problem && (results.size() != 1 || results.front().error || !results.front().metadata))
                problem = results.size() == 1 && results.front().error ? results.front().error
                                                                       : std::optional(checkError("No result for the backup"));
            if (!problem && !matchesFile(*results.front().metadata, archive))
                problem = checkError("The uploaded backup differs from the archive");
            // No older backup has been touched by now, so dropping the upload takes the folder
            // back to where it was.
            if (problem) return self->discardUpload(attempt, uploaded, problem);
            if (!old) {
                // The new file carries its final name here. An entry with that same path is the
                // new backup itself and must not end up among the files to delete.
                std::vector<services::DropboxMetadata> stale;
                for (const auto& other : others)
                    if (other.pathLower != lower(uploaded)) stale.push_back(other);
                return self->finishBackup(attempt, std::move(stale));
            }
            self->commitBackup(attempt, uploaded, archive, others);
        });
}

// Renames the checked upload to its final name. If an older backup holds that name, the method
// deletes it and then calls itself with the entry gone from the list and oldDeleted set, so the
// second pass goes on to the move.
void MoodBackupViewController::commitBackup(std::uint64_t attempt, const std::string& uploaded, const std::string& archive,
                                            std::vector<services::DropboxMetadata> others, bool oldDeleted) {
    // Only the final "backup1" goes: a device name may hold the same letters.
    const std::string target = uploaded.substr(0, uploaded.size() - 1);
    auto weak = weakSelf();
    // The same device in the same minute: the old backup holds the final name, so it goes first, once the new
    // one is there and checked; should the move then fail, the checked copy stays under its temporary name.
    const auto taken = std::find_if(others.begin(), others.end(), [&](const auto& other) { return other.pathLower == lower(target); });
    if (taken != others.end()) {
        // Copied before the erase, which makes the iterator invalid. Taking the entry out of the
        // list also keeps finishBackup from deleting that path again, when it already holds the
        // new backup.
        const auto old = *taken;
        others.erase(taken);
        currentTask_ = services::DropboxClient::shared().deletePath(
            old.pathLower, [weak, attempt, uploaded, archive, others](const std::optional<services::DropboxMetadata>&,
                                                                      const std::optional<foundation::Error>& error) {
                auto self = weak.lock();
                if (!self || !self->isCurrentAttempt(attempt)) return;
                self->currentTask_.reset();
                if (error) return self->discardUpload(attempt, uploaded, error);
                // The flag travels on so that confirmMove knows the checked temporary may be the
                // only copy left and must not be discarded.
                self->commitBackup(attempt, uploaded, archive, others, true);
            });
        return;
    }
    currentTask_ = services::DropboxClient::shared().move(
        uploaded, target,
        [weak, attempt, uploaded, archive, target, others, oldDeleted](const std::optional<services::DropboxMetadata>& moved,
                                                                        const std::optional<foundation::Error>& error) {
            auto self = weak.lock();
            if (!self || !self->isCurrentAttempt(attempt)) return;
            self->currentTask_.reset();
            // The target's path now belongs to the new backup, so it is left out of what is to be
            // deleted.
            std::vector<services::DropboxMetadata> stale;
            for (const auto& other : others)
                if (other.pathLower != lower(target)) stale.push_back(other);
            if (moved) return self->finishBackup(attempt, std::move(stale));
            // A failed answer does not settle whether the file was moved, so the folder is asked
            // before anything is removed. The move's error goes along to be reported if the backup
            // did fail.
            self->confirmMove(attempt, uploaded, archive, target, std::move(stale), oldDeleted, error);
        });
}

// Decides the outcome of a move that reported no result. The backup counts as done only if a file
// with the archive's size and hash stands at the target and the temporary is gone. A listing that
// fails proves neither, so it leads to failure.
void MoodBackupViewController::confirmMove(std::uint64_t attempt, const std::string& uploaded, const std::string& archive,
                                           const std::string& target, std::vector<services::DropboxMetadata> stale,
                                           bool oldDeleted, const std::optional<foundation::Error>& error) {
    // A move whose answer was lost may still have been made: the listing tells.
    auto weak = weakSelf();
    currentTask_ = services::DropboxClient::shared().listFolder(
        "", [weak, attempt, uploaded, archive, target, stale, oldDeleted, error](
                const std::optional<std::vector<services::DropboxMetadata>>& entries, const std::optional<foundation::Error>&) {
            auto self = weak.lock();
            if (!self || !self->isCurrentAttempt(attempt)) return;
            self->currentTask_.reset();
            const bool standing = entries && std::any_of(entries->begin(), entries->end(), [&](const auto& entry) {
                                      return entry.tag == "file" && entry.pathLower == lower(target) && matchesFile(entry, archive);
                                  });
            const bool leftBehind = entries && std::any_of(entries->begin(), entries->end(),
                                                           [&](const auto& entry) { return entry.pathLower == lower(uploaded); });
            if (standing && !leftBehind) return self->finishBackup(attempt, stale);
            // With the old backup gone, the checked upload is all there is: it stays.
            if (oldDeleted) return self->failAttempt(error);
            self->discardUpload(attempt, uploaded, error);
        });
}

// Deletes the older backups by calling itself with a list one shorter each time, and reports
// success once the list is empty. The list is newest first and is taken from the back, so the
// oldest goes first: of C, B, A the order is A, B, C. If the chain is cut short, the more recent
// ones remain.
void MoodBackupViewController::finishBackup(std::uint64_t attempt, std::vector<services::DropboxMetadata> stale) {
    if (stale.empty()) {
        MoodUserDefaultsOperator::sharedOperator()->setLastBackupDate(foundation::processClock().now());
        hideBackupActivityIndicatorWithResult(true);
        endAttempt();
        // Comes after endAttempt, when attempt_ is 0, so the lookup runs as a plain refresh and
        // shows the new backup in the info row.
        getBackupMetadata(nullptr);
        return;
    }
    // The older backups go last, one by one; one that stays is removed by the next backup.
    const auto entry = stale.back();
    stale.pop_back();
    auto weak = weakSelf();
    currentTask_ = services::DropboxClient::shared().deletePath(
        entry.pathLower, [weak, attempt, stale, path = entry.pathLower](const std::optional<services::DropboxMetadata>&,
                                                                        const std::optional<foundation::Error>& error) {
            // A failed deletion is logged and the chain goes on, because the new backup already
            // stands. The log line is written even if the screen or the attempt is gone.
            if (error) foundation::logWarning(kLogCategory, "an older backup stays: " + path + ": " + error->localizedDescription());
            auto self = weak.lock();
            if (self && self->isCurrentAttempt(attempt)) self->finishBackup(attempt, stale);
        });
}

// Deletes the upload and then fails the attempt with the problem that led here. An error of the
// deletion itself is only logged, since there may be no such file to delete.
void MoodBackupViewController::discardUpload(std::uint64_t attempt, const std::string& uploaded,
                                             const std::optional<foundation::Error>& error) {
    // The temporary goes, whether or not it was committed; the old backup stays the backup.
    auto weak = weakSelf();
    currentTask_ = services::DropboxClient::shared().deletePath(
        uploaded, [weak, attempt, error, uploaded](const std::optional<services::DropboxMetadata>&,
                                                   const std::optional<foundation::Error>& deleteError) {
            if (deleteError)
                foundation::logInfo(kLogCategory, "the temporary upload " + uploaded + " was not removed: " +
                                                      deleteError->localizedDescription());
            auto self = weak.lock();
            if (self && self->isCurrentAttempt(attempt)) self->failAttempt(error);
        });
}

// The shared end of failed Dropbox work. operation_ chooses which overlay shows the failure; the
// refresh after endAttempt then brings the info row in line with what the folder holds now.
void MoodBackupViewController::failAttempt(const std::optional<foundation::Error>& error) {
    if (error) foundation::logError(kLogCategory, "the Dropbox attempt failed: " + error->localizedDescription());
    if (operation_ == Operation::Restore) hideRestoreActivityIndicatorWithResult(false);
    else hideBackupActivityIndicatorWithResult(false);
    endAttempt();
    getBackupMetadata(nullptr);
}

// ---- restore ----

void MoodBackupViewController::doRestoreDropbox() {
    if (!checkAutorizedClient()) return startDropboxLink(kRestoreRow);
    const auto attempt = beginAttempt();
    auto weak = weakSelf();
    lookUp(
        attempt,
        [weak, attempt](const std::optional<services::DropboxMetadata>& entry) {
            auto self = weak.lock();
            if (!self || !self->isCurrentAttempt(attempt)) return;
            self->currentTask_.reset();
            if (!entry) {
                // The attempt ends before the alert, so the screen is no longer busy while the
                // message is up.
                self->endAttempt();
                self->showAlert(tr("Dropbox backup"), tr("Backup can't be found"), tr("OK"));
                return;
            }
            std::string question = tr("Are you sure you want to recover the data from %@?");
            if (const auto at = question.find("%@"); at != std::string::npos) question.replace(at, 2, sourceOf(entry->name));
            std::vector<std::shared_ptr<MoodActionItem>> answers = {MoodActionItem::actionItem(tr("Yes"), kAnswerYes),
                                                                    MoodActionItem::actionItem(tr("Cancel"), kAnswerCancel)};
            self->showActionSheet(question, std::nullopt, answers, [weak, attempt, entry](int64_t answer) {
                auto screen = weak.lock();
                if (!screen || !screen->isCurrentAttempt(attempt)) return;
                if (answer != kAnswerYes) return screen->endAttempt();
                // The entry the user agreed to is handed on, so the download is checked against
                // that file and not against whatever is newest by then.
                screen->downloadBackup(attempt, *entry);
            });
        },
        true);
}

// Fetches the backup to a temporary file and lets it through to restoreDownloaded only after it
// has been checked. The file is removed on each path that does not reach the restore.
void MoodBackupViewController::downloadBackup(std::uint64_t attempt, const services::DropboxMetadata& entry) {
    startRestoreAnimationActivityIndicator();
    showRestoreIndicator();
    // Downloads land among the temporary files, which the next tap sweeps, never among the user's documents.
    const std::string path = foundation::joinPath(foundation::temporaryDirectoryPath(), foundation::uuidString() + ".backup");
    // Recorded so that endAttempt can remove the file if the attempt ends while the download is
    // still running.
    downloadPath_ = path;
    auto weak = weakSelf();
    currentTask_ = services::DropboxClient::shared().download(
        entry.pathLower, path,
        [weak, attempt](std::uint64_t received, std::uint64_t total) {
            auto self = weak.lock();
            if (self && self->isCurrentAttempt(attempt) && self->hud_ && total > 0)
                self->hud_->setProgress(static_cast<float>(static_cast<double>(received) / static_cast<double>(total)));
        },
        [weak, attempt, path, entry](const std::optional<services::DropboxMetadata>& sent, const std::optional<foundation::Error>& error) {
            auto self = weak.lock();
            if (!self || !self->isCurrentAttempt(attempt)) {
                // endAttempt may have run before the file was fully written, so it is removed here
                // again.
                foundation::removeItem(path);
                return;
            }
            self->currentTask_.reset();
            // Three things must hold: the service described what it sent, its hash is the one in
            // the listing, so the file was not replaced in between, and the bytes on disk match
            // that description.
            std::optional<foundation::Error> problem = error;
            // The file the listing named, as the service sent it: its size and hash both.
            if (!problem && (!sent || sent->contentHash != entry.contentHash || !matchesFile(*sent, path)))
                problem = checkError("The downloaded backup differs from the one in Dropbox");
            if (problem) {
                foundation::removeItem(path);
                return self->failAttempt(problem);
            }
            self->restoreDownloaded(attempt, path);
        });
}

// The last step for both destinations: the Google Drive download ends here too. It takes over the
// file at path and removes it whether the restore succeeds, fails or is called off. The delay lets
// the overlay appear before the restore occupies the main queue.
void MoodBackupViewController::restoreDownloaded(std::uint64_t attempt, const std::string& path) {
    startRestoreAnimationActivityIndicator();
    auto weak = weakSelf();
    pendingStart_ = foundation::Queue::main()->after(0.2, [weak, attempt, path] {
        auto self = weak.lock();
        if (!self || !self->isCurrentAttempt(attempt)) {
            foundation::removeItem(path);
            return;
        }
        self->pendingStart_ = {};
        // Starts as false, so a restore that does not report back counts as failed. The callback
        // writes to this local by reference and the value is read right after the call, so the
        // callback has to run before restoreWithBackupFilePath returns.
        bool ok = false;
        MoodDropboxHelper::sharedHelper()->restoreWithBackupFilePath(path, [&](const std::optional<foundation::Error>& error) {
            ok = !error;
            if (error) foundation::logError(kLogCategory, "restore failed: " + error->localizedDescription());
        });
        foundation::removeItem(path);
        // Queued rather than called, so it runs after this block has shown the result and ended
        // the attempt.
        foundation::Queue::main()->async([] {
            if (auto delegate = MoodAppDelegate::sharedDelegate()) delegate->applicationDropLinks();
        });
        self->hideRestoreActivityIndicatorWithResult(ok);
        self->endAttempt();
    });
}
