#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/backup/MoodDropboxLink.h"
#include "app/core/MoodViewController.h"
#include "app/core/controls/MoodSettingsCell.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Queue.h"
#include "platform/services/DropboxAPI.h"
#include "platform/services/GoogleDriveAPI.h"
#include "platform/services/GoogleSignIn.h"
#include "platform/ui/Button.h"
#include "platform/ui/ProgressOverlay.h"
#include "platform/ui/TableView.h"

namespace services {
class ServiceTask;
class GoogleDriveClient;
}

// The destinations of the action sheet.
inline constexpr int64_t kMoodBackupDestinationDropbox = 0;
inline constexpr int64_t kMoodBackupDestinationFiles = 1;
inline constexpr int64_t kMoodBackupDestinationGoogleDrive = 2;
inline constexpr int64_t kMoodBackupDestinationCancel = 5;

// The backup and restore screen: Backup, Restore, the info line and the reminder switch. Backup and Restore
// offer Dropbox, Google Drive and Files; the screen owns the progress overlay with its Cancel button.
class MoodBackupViewController : public MoodViewController,
                                 public ui::TableViewDataSource,
                                 public ui::TableViewDelegate,
                                 public MoodSettingsCellSwitchDelegate,
                                 public services::GoogleSignInDelegate {
public:
    enum Row : std::size_t { kBackupRow = 0, kRestoreRow = 1, kInfoRow = 2, kReminderRow = 3 };
    // Which operation the overlay is up for.
    enum class Operation { None, Backup, Restore };

    explicit MoodBackupViewController(const std::string& nibName = "MoodBackupViewController",
                                      std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodViewController(nibName, std::move(bundle)) {}
    ~MoodBackupViewController() override;

    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }
    bool shouldAutorotate() const override { return false; }
    unsigned supportedInterfaceOrientations() const override { return ui::InterfaceOrientationMaskPortrait; }
    // Interface-file action of the Back button.
    void back();

    const std::vector<std::string>& items() const { return items_; }
    const std::shared_ptr<ui::TableView>& tableView() const { return tableView_; }
    const std::shared_ptr<ui::ProgressOverlay>& hud() const { return hud_; }
    const std::shared_ptr<ui::Button>& cancelButton() const { return cancelButton_; }
    Operation operation() const { return operation_; }
    bool backupRequested() const { return backupRequested_; }
    bool restoreRequested() const { return restoreRequested_; }
    // The Dropbox request and upload in flight (none between steps and after the attempt).
    const std::shared_ptr<services::ServiceTask>& currentTask() const { return currentTask_; }
    const std::shared_ptr<services::ServiceTask>& currentBatchUploadTask() const { return currentBatchUploadTask_; }
    // A refresh of the info line is under way.
    bool isLookingUp() const { return lookupTask_ != nullptr; }

    // The destination chosen for a row (the action sheet's result).
    void startDestination(std::size_t row, int64_t destination);
    // The end of a Dropbox link a tap started.
    void dropboxLinkEnded(bool linked);
    void createBackupiCloud();
    void doRestoreICloud();
    void showExport(const std::string& path);
    void restoreFromFile(const std::string& path);

    // Dropbox: one backup in the app folder's root, the newest file whose name ends in ".backup".
    bool checkAutorizedClient() const;
    using MetadataCompletion = std::function<void(const std::optional<services::DropboxMetadata>& entry)>;
    // Looks the backup up and refreshes the info line. A failed listing calls no completion; after a tap
    // (`reportFailure`) it says so.
    void getBackupMetadata(MetadataCompletion completion, bool reportFailure = false);
    // A server time ("2026-12-14T09:30:00Z") in the medium date and short time style of the device.
    static std::string dateString(const std::string& text);
    void dropboxLinkedOccured();
    void createBackupDropbox();
    void doRestoreDropbox();

    // Google Drive: the backups in the folder "Tarvessa" of the user's Drive. The user signs in on demand; the
    // work a tap asked for waits for the sign-in.
    void createBackupGoogleDrive();
    void doRestoreGoogleDrive();
    void createBackupGoogleDriveStart();
    void doRestoreGoogleDriveStart();
    void signInDidFinish(const std::optional<services::GoogleUser>& user, const std::optional<foundation::Error>& error) override;
    const std::optional<services::GoogleUser>& googleUser() const { return googleUser_; }
    const std::shared_ptr<services::GoogleDriveClient>& googleDriveService() const { return googleDriveService_; }

    void showAlert(const std::optional<std::string>& title, const std::string& message, const std::string& ok);
    void noInternetConnectionAlert();
    void startPrepareAnimationActivityIndicator(MoodSettingsCell& cell);
    void hidePrepareActivityIndicator();
    void startBackupAnimationActivityIndicator();
    void showBackupIndicator();
    void hideBackupActivityIndicatorWithResult(bool success);
    void hideBackupCanceled();
    void startRestoreAnimationActivityIndicator();
    void showRestoreIndicator();
    void hideRestoreActivityIndicatorWithResult(bool success);
    void hideRestoreCanceled();
    void hideRestoreActivityIndicator();
    void addCancelButton(ui::ProgressOverlay& overlay);
    void removeCancelButton();
    void cancelClick();

    std::size_t numberOfRowsInSection(ui::TableView& tableView, std::size_t section) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    double heightForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    void didSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    void rightSwitchValueChanged(int64_t index, bool value) override;

private:
    std::weak_ptr<MoodBackupViewController> weakSelf();
    std::shared_ptr<ui::ProgressOverlay> overlay();
    void showResult(bool success, const std::string& text);
    // The archive in tmp, or nothing (logged); `suffix` names it apart from a backup of the same minute.
    static std::optional<std::string> makeBackupArchive(bool suffix);
    // Dropbox steps; each carries the attempt it belongs to, and an answer of an ended attempt does nothing.
    bool isCurrentAttempt(std::uint64_t attempt) const { return attempt != 0 && attempt == attempt_; }
    void startDropboxLink(std::size_t row);
    void lookUp(std::uint64_t attempt, MetadataCompletion completion, bool reportFailure);
    void startBackupUpload(std::uint64_t attempt, std::optional<services::DropboxMetadata> old);
    std::uint64_t beginAttempt();
    void endAttempt();
    void failAttempt(const std::optional<foundation::Error>& error);
    void uploadBackup(std::uint64_t attempt, const std::string& archive, std::optional<services::DropboxMetadata> old,
                      std::vector<services::DropboxMetadata> others);
    void commitBackup(std::uint64_t attempt, const std::string& uploaded, const std::string& archive,
                      std::vector<services::DropboxMetadata> others, bool oldDeleted = false);
    void confirmMove(std::uint64_t attempt, const std::string& uploaded, const std::string& archive, const std::string& target,
                     std::vector<services::DropboxMetadata> stale, bool oldDeleted, const std::optional<foundation::Error>& error);
    void finishBackup(std::uint64_t attempt, std::vector<services::DropboxMetadata> stale);
    void discardUpload(std::uint64_t attempt, const std::string& uploaded, const std::optional<foundation::Error>& error);
    void downloadBackup(std::uint64_t attempt, const services::DropboxMetadata& entry);
    void restoreDownloaded(std::uint64_t attempt, const std::string& path);
    // Google Drive steps, each of one attempt like the Dropbox ones.
    void signInToGoogleDriveFor(bool backup);
    using FolderCompletion = std::function<void(const std::optional<std::string>& folderId, const std::optional<foundation::Error>& error)>;
    using FilesCompletion = std::function<void(const std::optional<std::vector<services::GoogleDriveFile>>& files,
                                               const std::optional<foundation::Error>& error)>;
    void findDriveFolder(std::uint64_t attempt, FolderCompletion completion);
    void listDriveBackups(std::uint64_t attempt, const std::string& folderId, FilesCompletion completion);
    void uploadDriveBackup(std::uint64_t attempt, const std::string& folderId, const std::string& archive,
                           std::vector<services::GoogleDriveFile> olds);
    void checkDriveUpload(std::uint64_t attempt, const services::GoogleDriveFile& uploaded, const std::string& archive,
                          std::vector<services::GoogleDriveFile> olds);
    void deleteDriveBackups(std::uint64_t attempt, std::vector<services::GoogleDriveFile> olds);
    void failDriveBackup(std::uint64_t attempt, const foundation::Error& error);
    void downloadDriveBackup(std::uint64_t attempt, const services::GoogleDriveFile& file);
    void attention(const std::optional<foundation::Error>& error);
    std::shared_ptr<ui::TableView> tableView_;
    std::vector<std::string> items_;
    std::shared_ptr<ui::ProgressOverlay> hud_;
    std::shared_ptr<ui::Button> cancelButton_;
    Operation operation_ = Operation::None;
    // The archive work waiting for the overlay to be drawn; Cancel stops it.
    foundation::DelayedBlock pendingStart_;
    // The Dropbox link a tap started; the work it waits for.
    MoodDropboxLink dropboxLink_;
    bool backupRequested_ = false;
    bool restoreRequested_ = false;
    // The destination sheet is up: its going is no appearance that refreshes the info line.
    bool choosingDestination_ = false;
    // The Dropbox attempt now going (0: none).
    std::uint64_t attempt_ = 0;
    std::uint64_t lastAttempt_ = 0;
    std::shared_ptr<services::ServiceTask> currentTask_;
    std::shared_ptr<services::ServiceTask> currentBatchUploadTask_;
    // The backups of the last lookup, newest first.
    std::vector<services::DropboxMetadata> backups_;
    // The listing behind the info line; one at a time.
    std::shared_ptr<services::ServiceTask> lookupTask_;
    std::shared_ptr<services::GoogleDriveClient> googleDriveService_;
    std::optional<services::GoogleUser> googleUser_;
    // The file a download is writing, removed whatever becomes of it.
    std::string downloadPath_;
};
