// The Google Drive destination of the backup screen: the backups in the folder "Tarvessa" of the user's
// Drive; an older backup goes only once the new one is there and checked.
#include <algorithm>
#include <filesystem>

#include "app/backup/MoodBackupViewController.h"
#include "app/backup/MoodDropboxHelper.h"
#include "app/core/MoodAppDelegate.h"
#include "app/core/support/MoodUserDefaultsOperator.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/StringsTable.h"
#include "platform/services/GoogleDriveClient.h"
#include "platform/ui/Application.h"

namespace {

constexpr const char* kLogCategory = "MoodBackupViewController";
// Used both to search for the folder and to create it. The two must agree, or a backup would not
// find the folder made by the one before and would create another.
constexpr const char* kFolderName = "Tarvessa";
constexpr const char* kArchiveType = "application/x-zip";
// Must lie outside the answers given to backups, which count up from kFirstBackupAnswer; being
// smaller, it turns into a negative index.
constexpr int64_t kAnswerCancel = 5;
// The backups of the sheet answer 100, 101, …
constexpr int64_t kFirstBackupAnswer = 100;

std::string tr(const char* key) { return foundation::localizedString(key); }

// The size test keeps the unsigned subtraction from wrapping around when the text is shorter than
// the ending.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A file as the service must hold it: the local file's size and MD5.
bool matchesFile(const services::GoogleDriveFile& file, const std::string& path) {
    // With the error_code overload a missing local file is a mismatch and not an exception. The
    // size is optional in the service's answer, and an answer without one proves nothing, so it
    // fails as well.
    std::error_code code;
    const auto size = std::filesystem::file_size(path, code);
    if (code || !file.size || *file.size != size) return false;
    const auto md5 = foundation::md5HexOfFile(path);
    // Both checksums must exist before they are compared, so a file that could not be read or an
    // answer without an MD5 does not pass.
    return md5 && !file.md5Checksum.empty() && *md5 == file.md5Checksum;
}

// Gives checks that fail here the form of a Google Drive error, so that they share the reporting
// path of errors from the service.
foundation::Error checkError(const std::string& what) {
    return foundation::Error(services::kGoogleDriveErrorDomain, services::GoogleDriveBadAnswer, what);
}

}  // namespace

// Shows the error's own description, or a general text when there is no error to quote.
void MoodBackupViewController::attention(const std::optional<foundation::Error>& error) {
    showAlert(tr("Attention!"), error ? error->description : tr("Backup failed"), tr("OK"));
}

// Takes the outcome of a sign-in, whether a tap asked for it or not. Without a user it clears the
// old sign-in and decides whether to speak up; with one it stores the user and starts the backup
// or restore that was waiting.
void MoodBackupViewController::signInDidFinish(const std::optional<services::GoogleUser>& user,
                                               const std::optional<foundation::Error>& error) {
    if (!user) {
        // User and authorizer go together, so that the service does not keep working with the
        // authorization of a user the screen no longer has.
        googleUser_.reset();
        if (googleDriveService_) googleDriveService_->setAuthorizer(nullptr);
        // Tells a sign-in the user is waiting for from one nobody asked for, which fails without
        // an alert. The busy state is taken back only while no attempt runs, because a running
        // attempt clears it itself in endAttempt.
        const bool asked = backupRequested_ || restoreRequested_;
        // The work stays waiting for a later sign-in; only the screen's busy state goes.
        if (asked && attempt_ == 0) {
            ui::Application::shared().setIdleTimerDisabled(false);
            if (auto delegate = MoodAppDelegate::sharedDelegate()) delegate->setBackupOrrestoreStarted(false);
            hidePrepareActivityIndicator();
        }
        // A user who gave up hears nothing; a sign-in that could not be made says why.
        const bool quiet = !error || (error->domain == services::kOAuthErrorDomain &&
                                      (error->code == services::OAuthCancelled || error->code == services::OAuthNotLinked));
        if (asked && !quiet) attention(error);
        return;
    }
    // The user and the authorizer are set before any work starts: the folder query uses the user's
    // email, and the requests go through the authorized service.
    googleUser_ = user;
    if (googleDriveService_) googleDriveService_->setAuthorizer(user->authorization);
    if (backupRequested_) {
        // Cleared before the start, so that a second sign-in answer does not run the same backup
        // again.
        backupRequested_ = false;
        createBackupGoogleDriveStart();
    } else if (restoreRequested_) {
        restoreRequested_ = false;
        doRestoreGoogleDriveStart();
    }
}

namespace {
// A user whose session still holds tokens (a refused renewal removes them: the user signs in again).
bool signedIn(const std::optional<services::GoogleUser>& user) {
    // Having a user is not enough. The authorization may be absent or may have lost its tokens
    // while googleUser_ is still set, so all three are tested, in an order that keeps null from
    // being dereferenced.
    return user && user->authorization && user->authorization->isLinked();
}
}  // namespace

// Records what is to follow and starts the sign-in. The work itself goes on in signInDidFinish,
// which reads these flags.
void MoodBackupViewController::signInToGoogleDriveFor(bool backup) {
    // The later tap is the one the sign-in serves.
    backupRequested_ = backup;
    // Exactly one of the two flags is set: a tap on restore after an unfinished tap on backup
    // replaces that request and does not add to it.
    restoreRequested_ = !backup;
    if (auto delegate = MoodAppDelegate::sharedDelegate()) delegate->setBackupOrrestoreStarted(true);
    services::GoogleSignIn::shared().signIn();
}

// Goes straight to work when user, tokens and service are all there; if one is lacking, the tap
// becomes a waiting request and a sign-in starts.
void MoodBackupViewController::createBackupGoogleDrive() {
    if (signedIn(googleUser_) && googleDriveService_) return createBackupGoogleDriveStart();
    signInToGoogleDriveFor(true);
}

void MoodBackupViewController::doRestoreGoogleDrive() {
    if (signedIn(googleUser_) && googleDriveService_) return doRestoreGoogleDriveStart();
    signInToGoogleDriveFor(false);
}

// Looks for the backup folder and answers in one of three ways: an id, an error, or neither, which
// means that there is no such folder. Callers have to test the error before they take a missing id
// as "not there". If the attempt has ended, the completion is not called at all.
void MoodBackupViewController::findDriveFolder(std::uint64_t attempt, FolderCompletion completion) {
    // Of several folders of the name the oldest counts; one in the trash is none.
    const std::string query = "name = " + services::googleDriveQueryLiteral(kFolderName) + " and mimeType = " +
                              services::googleDriveQueryLiteral(services::kGoogleDriveFolderType) + " and " +
                              services::googleDriveQueryLiteral(googleUser_ ? googleUser_->email : "") +
                              " in owners and trashed = false";
    auto weak = weakSelf();
    // The listing is asked for by creation time, oldest first, so the first match in the loop
    // below is the oldest folder. If two folders share the name, repeated backups therefore keep
    // to the same one.
    currentTask_ = googleDriveService_->listFiles(
        query, "id, name, mimeType, trashed, createdTime", "createdTime",
        [weak, attempt, completion](const std::optional<std::vector<services::GoogleDriveFile>>& files,
                                    const std::optional<foundation::Error>& error) {
            auto self = weak.lock();
            if (!self || !self->isCurrentAttempt(attempt)) return;
            self->currentTask_.reset();
            // A missing list goes out with an error in any case, made up here if the service gave
            // none; otherwise the caller would read it as "no folder" and create a second one.
            if (!files) return completion(std::nullopt, error.value_or(checkError("No answer")));
            // Type and trash state are tested again on the answer itself, so the choice does not
            // rest on the query alone.
            for (const auto& file : *files)
                if (!file.trashed && file.mimeType == services::kGoogleDriveFolderType) return completion(file.id, std::nullopt);
            completion(std::nullopt, std::nullopt);
        });
}

// Hands over the folder's backups, newest first. An empty list means that the folder holds none,
// while nullopt means that the question failed; the two are treated differently in backup and
// restore.
void MoodBackupViewController::listDriveBackups(std::uint64_t attempt, const std::string& folderId, FilesCompletion completion) {
    auto weak = weakSelf();
    currentTask_ = googleDriveService_->listFiles(
        services::googleDriveQueryLiteral(folderId) + " in parents and trashed = false",
        "id, name, mimeType, size, trashed, md5Checksum, createdTime", "createdTime desc",
        [weak, attempt, completion](const std::optional<std::vector<services::GoogleDriveFile>>& files,
                                    const std::optional<foundation::Error>& error) {
            auto self = weak.lock();
            if (!self || !self->isCurrentAttempt(attempt)) return;
            self->currentTask_.reset();
            // A null list comes with an error without exception, and createBackupGoogleDriveStart
            // counts on it when it reads the error's text unchecked.
            if (!files) return completion(std::nullopt, error.value_or(checkError("No answer")));
            // Other files the user may have put into the folder are passed over. This matters
            // beyond display, since a backup run later deletes what this list names. The ending is
            // compared as written: "A.BACKUP" is not counted here, unlike in the Dropbox listing.
            std::vector<services::GoogleDriveFile> backups;
            for (const auto& file : *files)
                if (!file.trashed && file.mimeType != services::kGoogleDriveFolderType && endsWith(file.name, ".backup"))
                    backups.push_back(file);
            // Newest first, whatever order the pages came in; the times are all of one form.
            std::stable_sort(backups.begin(), backups.end(),
                             [](const auto& a, const auto& b) { return a.createdTime > b.createdTime; });
            completion(backups, std::nullopt);
        });
}

// ---- backup ----

void MoodBackupViewController::createBackupGoogleDriveStart() {
    const auto attempt = beginAttempt();
    startBackupAnimationActivityIndicator();
    auto weak = weakSelf();
    pendingStart_ = foundation::Queue::main()->after(0.2, [weak, attempt] {
        auto self = weak.lock();
        if (!self || !self->isCurrentAttempt(attempt)) return;
        self->pendingStart_ = {};
        // No temporary name is asked for: Google Drive tells files apart by id and allows two of
        // the same name in a folder, so the new backup can stand beside an old one without a later
        // rename.
        const std::optional<std::string> made = makeBackupArchive(false);
        if (!made) {
            self->hideBackupActivityIndicatorWithResult(false);
            return self->endAttempt();
        }
        const std::string archive = *made;
        // The rest of the work once a folder id is known, shared by the two ways of getting one:
        // the folder found or the folder just created. It is captured by value, so it outlives
        // this block.
        const auto withFolder = [weak, attempt, archive](const std::string& folderId) {
            auto screen = weak.lock();
            if (!screen || !screen->isCurrentAttempt(attempt)) return;
            screen->listDriveBackups(attempt, folderId,
                                     [weak, attempt, archive, folderId](const std::optional<std::vector<services::GoogleDriveFile>>& olds,
                                                                        const std::optional<foundation::Error>& error) {
                                         auto again = weak.lock();
                                         if (!again || !again->isCurrentAttempt(attempt)) return;
                                         // Without the list nothing old is known, so nothing is deleted.
                                         if (!olds)
                                             foundation::logWarning(kLogCategory, "the older backups are not known: " +
                                                                                      error->localizedDescription());
                                         // The upload goes ahead even if the listing failed, with
                                         // an empty list in place of the older backups. They then
                                         // stay in the folder until a later backup can list them.
                                         again->uploadDriveBackup(attempt, folderId, archive,
                                                                  olds.value_or(std::vector<services::GoogleDriveFile>{}));
                                     });
        };
        self->findDriveFolder(attempt, [weak, attempt, withFolder](const std::optional<std::string>& folderId,
                                                                   const std::optional<foundation::Error>& error) {
            auto screen = weak.lock();
            if (!screen) return;
            // The error is tested before the id, because a lookup that failed also has no id and
            // must not lead to a new folder.
            if (error) return screen->failDriveBackup(attempt, *error);
            if (folderId) return withFolder(*folderId);
            // Reached only when the lookup succeeded and found nothing. The task takes the place
            // of the finished lookup as the attempt's current one.
            screen->currentTask_ = screen->googleDriveService_->createFolder(
                kFolderName, [weak, attempt, withFolder](const std::optional<services::GoogleDriveFile>& folder,
                                                         const std::optional<foundation::Error>& createError) {
                    auto again = weak.lock();
                    if (!again || !again->isCurrentAttempt(attempt)) return;
                    again->currentTask_.reset();
                    if (!folder) return again->failDriveBackup(attempt, createError.value_or(checkError("No folder")));
                    withFolder(folder->id);
                });
        });
    });
}

// Logs the error, shows the failure, ends the attempt and then puts up the alert. It checks the
// attempt itself, so a callback may call it without a test of its own, and an ended attempt gives
// no alert.
void MoodBackupViewController::failDriveBackup(std::uint64_t attempt, const foundation::Error& error) {
    if (!isCurrentAttempt(attempt)) return;
    foundation::logError(kLogCategory, "the Google Drive backup failed: " + error.localizedDescription());
    hideBackupActivityIndicatorWithResult(false);
    endAttempt();
    attention(error);
}

// Switches to the progress indicator and starts the upload 0.1 s later, which gives the indicator
// a chance to appear. The list of older backups is only carried through to the check.
void MoodBackupViewController::uploadDriveBackup(std::uint64_t attempt, const std::string& folderId, const std::string& archive,
                                                 std::vector<services::GoogleDriveFile> olds) {
    showBackupIndicator();
    auto weak = weakSelf();
    pendingStart_ = foundation::Queue::main()->after(0.1, [weak, attempt, folderId, archive, olds] {
        auto self = weak.lock();
        if (!self || !self->isCurrentAttempt(attempt)) return;
        self->pendingStart_ = {};
        self->currentBatchUploadTask_ = self->googleDriveService_->upload(
            archive, foundation::lastPathComponent(archive), folderId, kArchiveType,
            [weak, attempt](std::uint64_t sent, std::uint64_t total) {
                auto screen = weak.lock();
                // A total of 0 is skipped because it would divide by zero; 300 of 1200 bytes sets
                // the bar to 0.25.
                if (screen && screen->isCurrentAttempt(attempt) && screen->hud_ && total > 0)
                    screen->hud_->setProgress(static_cast<float>(static_cast<double>(sent) / static_cast<double>(total)));
            },
            [weak, attempt, archive, olds](const std::optional<services::GoogleDriveFile>& file,
                                           const std::optional<foundation::Error>& error) {
                auto screen = weak.lock();
                if (!screen || !screen->isCurrentAttempt(attempt)) return;
                screen->currentBatchUploadTask_.reset();
                if (!file) return screen->failDriveBackup(attempt, error.value_or(checkError("No file")));
                // The upload's answer supplies only the id from here on; whether the file arrived
                // whole is decided by checkDriveUpload.
                screen->checkDriveUpload(attempt, *file, archive, olds);
            });
    });
}

// Decides whether the new backup may take the place of the older ones. Only a file that the
// service still holds, out of the trash and with the archive's size and MD5, leads on to
// deleteDriveBackups.
void MoodBackupViewController::checkDriveUpload(std::uint64_t attempt, const services::GoogleDriveFile& uploaded,
                                                const std::string& archive, std::vector<services::GoogleDriveFile> olds) {
    auto weak = weakSelf();
    // The service's own word on what it holds, asked apart from the upload's answer.
    currentTask_ = googleDriveService_->getFile(
        uploaded.id, [weak, attempt, archive, olds, id = uploaded.id](const std::optional<services::GoogleDriveFile>& held,
                                                                       const std::optional<foundation::Error>& error) {
            auto self = weak.lock();
            if (!self || !self->isCurrentAttempt(attempt)) return;
            self->currentTask_.reset();
            // An error of the request counts as a problem too: a file that could not be checked is
            // handled like one that differs.
            std::optional<foundation::Error> problem = error;
            if (!problem && (!held || held->trashed || !matchesFile(*held, archive)))
                problem = checkError("The uploaded backup differs from the archive");
            if (problem) {
                // A copy that cannot be trusted goes; the older backups stay.
                self->currentTask_ = self->googleDriveService_->deleteFile(id, [weak, attempt, problem](const auto& deleteError) {
                    // A failed deletion is only logged. The attempt fails either way, with the
                    // problem found by the check and not with the deletion's error.
                    if (deleteError)
                        foundation::logWarning(kLogCategory, "an unchecked upload stays: " + deleteError->localizedDescription());
                    if (auto screen = weak.lock()) screen->failDriveBackup(attempt, *problem);
                });
                return;
            }
            // Set as soon as the check has passed: from here the backup exists, and trouble while
            // deleting older ones does not change that.
            MoodUserDefaultsOperator::sharedOperator()->setLastBackupDate(foundation::processClock().now());
            // Compares ids and not names, since an older backup may bear the same name as the new
            // one. Leaving out the new id makes sure the file just checked is not deleted.
            std::vector<services::GoogleDriveFile> stale;
            for (const auto& old : olds)
                if (old.id != id) stale.push_back(old);
            self->deleteDriveBackups(attempt, std::move(stale));
        });
}

// Calls itself with one entry fewer until the list is empty, then shows success and ends the
// attempt. The list is newest first and entries are taken from its end, so with three older
// backups the oldest goes first and the most recent last.
void MoodBackupViewController::deleteDriveBackups(std::uint64_t attempt, std::vector<services::GoogleDriveFile> olds) {
    if (olds.empty()) {
        hideBackupActivityIndicatorWithResult(true);
        return endAttempt();
    }
    // One by one; one that stays is removed by the next backup.
    const auto old = olds.back();
    olds.pop_back();
    auto weak = weakSelf();
    currentTask_ = googleDriveService_->deleteFile(old.id, [weak, attempt, olds, name = old.name](const auto& error) {
        // The error is noted and the next entry is taken all the same: the new backup is complete,
        // so a leftover does not make the run a failure.
        if (error) foundation::logWarning(kLogCategory, "an older backup stays: " + name + ": " + error->localizedDescription());
        auto self = weak.lock();
        if (self && self->isCurrentAttempt(attempt)) self->deleteDriveBackups(attempt, olds);
    });
}

// ---- restore ----

void MoodBackupViewController::doRestoreGoogleDriveStart() {
    const auto attempt = beginAttempt();
    auto weak = weakSelf();
    // Neither this helper nor the next one tests the attempt. They can rely on findDriveFolder and
    // listDriveBackups, which call their completions only while the attempt is current.
    const auto notFound = [weak] {
        if (auto self = weak.lock()) {
            self->endAttempt();
            self->showAlert(tr("GoogleDrive backup"), tr("Backup can't be found"), tr("OK"));
        }
    };
    const auto failed = [weak](const std::optional<foundation::Error>& error) {
        if (auto self = weak.lock()) {
            if (error) foundation::logError(kLogCategory, "the Google Drive lookup failed: " + error->localizedDescription());
            // The attempt ends before the alert, so the busy state is gone while the message is
            // shown.
            self->endAttempt();
            self->attention(error);
        }
    };
    findDriveFolder(attempt, [weak, attempt, notFound, failed](const std::optional<std::string>& folderId,
                                                               const std::optional<foundation::Error>& error) {
        auto self = weak.lock();
        if (!self) return;
        // Tested before the id: after a failed lookup, "can't be found" would wrongly tell the
        // user that no backup exists.
        if (error) return failed(error);
        if (!folderId) return notFound();
        self->listDriveBackups(attempt, *folderId, [weak, attempt, notFound, failed](
                                                       const std::optional<std::vector<services::GoogleDriveFile>>& backups,
                                                       const std::optional<foundation::Error>& listError) {
            auto screen = weak.lock();
            if (!screen) return;
            if (!backups) return failed(listError);
            if (backups->empty()) return notFound();
            if (backups->size() == 1) return screen->downloadDriveBackup(attempt, backups->front());
            // Which one is the user's to say: newest first.
            std::vector<std::shared_ptr<MoodActionItem>> items;
            // Each answer encodes the position in the list: three backups answer 100, 101 and 102.
            // The names serve only as labels, so two backups of one name can still be told apart.
            for (std::size_t n = 0; n < backups->size(); ++n)
                items.push_back(MoodActionItem::actionItem((*backups)[n].name, kFirstBackupAnswer + static_cast<int64_t>(n)));
            items.push_back(MoodActionItem::actionItem(tr("Cancel"), kAnswerCancel));
            // The sheet's handler keeps its own copy of the list, so a position refers to the same
            // backups that were on display.
            screen->showActionSheet(tr("GoogleDrive backup"), std::nullopt, items, [weak, attempt, list = *backups](int64_t answer) {
                auto again = weak.lock();
                if (!again || !again->isCurrentAttempt(attempt)) return;
                // Turns the answer back into a position. Of three backups, 101 gives 1, the second
                // newest; Cancel gives 5 - 100 = -95 and ends the attempt, as does any position
                // past the end. The subtraction is signed, so the test for negative values works.
                const auto index = answer - kFirstBackupAnswer;
                if (index < 0 || index >= static_cast<int64_t>(list.size())) return again->endAttempt();
                again->downloadDriveBackup(attempt, list[static_cast<std::size_t>(index)]);
            });
        });
    });
}

// Downloads the chosen backup to a temporary file, checks it against the listing and passes it to
// restoreDownloaded, which also removes it afterwards.
void MoodBackupViewController::downloadDriveBackup(std::uint64_t attempt, const services::GoogleDriveFile& file) {
    startRestoreAnimationActivityIndicator();
    showRestoreIndicator();
    const std::string path = foundation::joinPath(foundation::temporaryDirectoryPath(), "data.backup");
    // The name is the same for each download, so a file left from an earlier one is removed before
    // the new data is written.
    foundation::removeItem(path);
    // Noted so that endAttempt can clear the file away if the attempt ends before the download
    // does.
    downloadPath_ = path;
    auto weak = weakSelf();
    // The size from the listing is preferred as the measure of progress; 0 stands for a listing
    // without a size, and then the total reported during the download is used.
    const std::uint64_t expected = file.size.value_or(0);
    currentTask_ = googleDriveService_->download(
        file.id, path,
        [weak, attempt, expected](std::uint64_t received, std::uint64_t total) {
            auto self = weak.lock();
            // With 1000 bytes expected, 250 received give 0.25. The ratio is capped at 1.0, since
            // the listed size and the bytes counted during the transfer come from different
            // sources. If neither total is known, the bar is left as it is.
            const auto whole = expected > 0 ? expected : total;
            if (self && self->isCurrentAttempt(attempt) && self->hud_ && whole > 0)
                self->hud_->setProgress(static_cast<float>(std::min(1.0, static_cast<double>(received) / static_cast<double>(whole))));
        },
        [weak, attempt, path, file](const std::optional<foundation::Error>& error) {
            auto self = weak.lock();
            if (!self || !self->isCurrentAttempt(attempt)) {
                foundation::removeItem(path);
                return;
            }
            self->currentTask_.reset();
            // The completion brings no description of the file, so the downloaded bytes are
            // measured against the entry from the listing. An entry without size or MD5 cannot be
            // confirmed and counts as a failure.
            std::optional<foundation::Error> problem = error;
            // The file the listing named, whole: its size and MD5.
            if (!problem && !matchesFile(file, path)) problem = checkError("The downloaded backup differs from the one in Google Drive");
            if (problem) {
                foundation::logError(kLogCategory, "the Google Drive download failed: " + problem->localizedDescription());
                foundation::removeItem(path);
                // The failed result is shown before endAttempt, which would otherwise take the
                // state down first. Nothing has been restored at this point, so the user's present
                // data is as it was.
                self->hideRestoreActivityIndicatorWithResult(false);
                return self->endAttempt();
            }
            self->restoreDownloaded(attempt, path);
        });
}
