/*
 * Shows the four table rows and turns a tap on Backup or Restore into work for the destination
 * picked in an action sheet. startDestination checks the network for the two cloud services and
 * calls the matching entry method. The Files route puts the overlay up, waits briefly on the main
 * queue, does the archive work there in one piece and then shows the result. Start methods record
 * the running kind in operation_, which cancelClick reads to choose its message and the hide
 * methods clear. Delayed work sits in pendingStart_, so Back, Cancel and destruction can stop it
 * before it begins.
 */
#include "app/backup/MoodBackupViewController.h"

#include "app/backup/MoodDropboxHelper.h"
#include "app/backup/MoodOverlayCancelButton.h"
#include "app/core/MoodAppDelegate.h"
#include "app/core/support/MobileUsable.h"
#include "app/core/support/MoodUserDefaultsOperator.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/StringsTable.h"
#include "platform/services/DocumentChooser.h"
#include "platform/services/DropboxClient.h"
#include "platform/services/GoogleDriveClient.h"
#include "platform/services/OAuthSession.h"
#include "platform/services/Reachability.h"
#include "platform/ui/Application.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationController.h"

namespace {

constexpr const char* kLogCategory = "MoodBackupViewController";

// Fixed look of one table row, found by row number.
struct RowLook {
    const char* identifier;
    int32_t position;
    double height;
};

// The order must match the Row enum and items_: row 2 is the info line in all three. The table
// asks for items_.size() rows and indexes here without a bounds check, so a new item needs an
// entry too. The info row's position is not read, because its cell is returned before setPosition.
constexpr RowLook kRows[] = {
    {"backupBackup", 0, 44},
    {"backupRestore", 2, 48},
    {"backupInfo", 0, 44},
    {"backupReminder", 3, 48},
};

// Empties the app's temporary folder: earlier archives and downloads go.
void emptyTemporaryFolder() {
    // A folder that can't be listed counts as empty, so nothing is removed and no error is raised.
    const auto tmp = foundation::temporaryDirectoryPath();
    for (const auto& name : foundation::contentsOfDirectory(tmp).value_or(std::vector<std::string>{}))
        foundation::removeItem(foundation::joinPath(tmp, name));
}

std::string tr(const char* key) { return foundation::localizedString(key); }

}  // namespace

// Once destruction has begun, the weak pointers held by callbacks no longer lock, so a late answer
// can't reach the dying screen.
MoodBackupViewController::~MoodBackupViewController() {
    pendingStart_.cancel();
    // Nothing of this screen's requests outlives it.
    for (const auto& task : {currentTask_, currentBatchUploadTask_, lookupTask_})
        if (task) task->cancel();
    if (!downloadPath_.empty()) foundation::removeItem(downloadPath_);
    // With no attempt going, the flag is left as it stands.
    if (attempt_ != 0)
        if (auto delegate = MoodAppDelegate::sharedDelegate()) delegate->setBackupOrrestoreStarted(false);
}

// Callbacks capture this and lock it when they run, so waiting work doesn't keep a closed screen
// alive.
std::weak_ptr<MoodBackupViewController> MoodBackupViewController::weakSelf() {
    return sharedAs<MoodBackupViewController>();
}

// The outlet and action names must match those in the interface file. tableView_ stays null if its
// outlet is not connected, hence the null checks elsewhere.
void MoodBackupViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    bindings.outlet("tableView", tableView_);
    bindings.action("back", [this](ui::Control&) { back(); });
}

void MoodBackupViewController::viewDidLoad() {
    MoodViewController::viewDidLoad();
    // The third text is the info line, which starts empty. The list is filled before reloadData
    // below, which takes its row count from it.
    items_ = {tr("Backup"), tr("Restore"), "", tr("Remind about copying")};
    googleDriveService_ = std::make_shared<services::GoogleDriveClient>();
    auto& signIn = services::GoogleSignIn::shared();
    // The delegate is set before the earlier sign-in is restored, so that its answer has somewhere
    // to arrive.
    signIn.setDelegate(sharedAs<MoodBackupViewController>());
    signIn.setScopes({services::kGoogleDriveFileScope});
    if (signIn.hasPreviousSignIn()) signIn.restorePreviousSignIn();
    // The Google services above are set up even when there is no table.
    if (!tableView_) return;
    tableView_->setBackgroundPatternImage(ui::imageNamed("moodTexturePaper"));
    // Cell files are registered before the reload, since building the rows dequeues cells from
    // them.
    MoodSettingsCell::registerCellFiles(*tableView_);
    tableView_->setDataSource(sharedAs<MoodBackupViewController>());
    tableView_->setTableDelegate(sharedAs<MoodBackupViewController>());
    tableView_->reloadData();
}

void MoodBackupViewController::viewWillAppear(bool animated) {
    MoodViewController::viewWillAppear(animated);
    dropboxLinkedOccured();
}

void MoodBackupViewController::back() {
    // Undoes what a tap on Backup or Restore set, so the device may sleep again once the screen is
    // left.
    ui::Application::shared().setIdleTimerDisabled(false);
    // Archive work still waiting out its delay must not start while the screen is on its way out.
    pendingStart_.cancel();
    if (auto navigation = navigationController()) navigation->popViewController(true);
}

// ---- table ----

std::size_t MoodBackupViewController::numberOfRowsInSection(ui::TableView&, std::size_t) { return items_.size(); }

// Builds the info row from a plain cell and the other three from the settings cell. Dequeued cells
// may have served another row, so the text, position and switch are set again each time.
std::shared_ptr<ui::TableViewCell> MoodBackupViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                  const ui::IndexPath& indexPath) {
    const auto& look = kRows[indexPath.row];
    if (indexPath.row == kInfoRow) {
        auto cell = MoodSettingsNoneCell::dequeue(table);
        if (!cell) return nullptr;
        cell->label()->setText(items_[kInfoRow]);
        cell->label()->setTextColor(MoodSettingsNoneCell::colorText());
        cell->label()->setFont(graphics::Font::named("HelveticaNeue", 13));
        // "Last backup: …" and "From …" on two lines.
        cell->label()->setNumberOfLines(2);
        // Leaves 2 points free above and below: with the row height of 44 the label starts at 2
        // and is 40 high.
        cell->label()->setFrame(graphics::Rect(cell->label()->x(), 2, cell->label()->width(), look.height - 4));
        cell->label()->setAccessibilityIdentifier(look.identifier);
        // The info line is for reading only, so it takes no taps.
        cell->setUserInteractionEnabled(false);
        // The line stands on the table's paper, as the hub's plain rows do.
        cell->setBackgroundColor(graphics::Color::clear());
        cell->contentView()->setBackgroundColor(graphics::Color::clear());
        return cell;
    }
    auto cell = MoodSettingsCell::dequeue(table);
    if (!cell) return nullptr;
    cell->setDisplayMode(0);
    cell->setNeedChevron(false);
    cell->setPosition(look.position);
    cell->label()->setText(items_[indexPath.row]);
    cell->label()->setAccessibilityIdentifier(look.identifier);
    cell->setButtonImage(graphics::Image());
    const bool reminder = indexPath.row == kReminderRow;
    cell->setNeedSwitch(reminder);
    if (reminder) {
        // This is the index that rightSwitchValueChanged accepts; the two must stay equal.
        cell->setIndex(0);
        cell->setSwitchDelegate(this);
        auto delegate = MoodAppDelegate::sharedDelegate();
        // Without an app delegate the switch shows off.
        cell->setDefaultRightSwitchState(delegate && delegate->isDropboxReminderEnabled());
        cell->rightSwitch()->setAccessibilityIdentifier("backupReminderSwitch");
        cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    }
    return cell;
}

double MoodBackupViewController::heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath& indexPath) {
    return kRows[indexPath.row].height;
}

// Passes the new state straight to the app delegate, from which cellForRowAtIndexPath reads it
// back.
void MoodBackupViewController::rightSwitchValueChanged(int64_t index, bool value) {
    if (index != 0) return;
    if (auto delegate = MoodAppDelegate::sharedDelegate()) delegate->setIsDropboxReminderEnabled(value);
}

void MoodBackupViewController::didSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& indexPath) {
    table.deselectRowAtIndexPath(indexPath, true);
    // Done before the sheet opens, and so before this tap's work can write an archive or download
    // into the folder.
    emptyTemporaryFolder();
    const auto row = indexPath.row;
    if (row != kBackupRow && row != kRestoreRow) return;
    // Keeps the device awake from the moment the sheet opens; back and cancelClick allow sleep
    // again.
    ui::Application::shared().setIdleTimerDisabled(true);
    std::vector<std::shared_ptr<MoodActionItem>> items = {
        MoodActionItem::actionItem("Dropbox", kMoodBackupDestinationDropbox),
        MoodActionItem::actionItem("Google Drive", kMoodBackupDestinationGoogleDrive),
        MoodActionItem::actionItem(tr("Files"), kMoodBackupDestinationFiles),
        MoodActionItem::actionItem(tr("Cancel"), kMoodBackupDestinationCancel),
    };
    auto weak = weakSelf();
    // Set before the sheet goes up and cleared before the chosen work starts, so it covers just
    // the time the sheet is open.
    choosingDestination_ = true;
    showActionSheet(std::nullopt, std::nullopt, items, [weak, row](int64_t result) {
        if (auto self = weak.lock()) {
            self->choosingDestination_ = false;
            self->startDestination(row, result);
        }
    });
}

// Maps a row and a sheet result to an entry method. For example, row 1 with result 2 checks the
// network and ends in doRestoreGoogleDrive, while row 0 with result 1 goes to createBackupiCloud
// without that check.
void MoodBackupViewController::startDestination(std::size_t row, int64_t destination) {
    if (destination == kMoodBackupDestinationDropbox || destination == kMoodBackupDestinationGoogleDrive) {
        // The cloud destinations need the network; Files is a local folder and works offline.
        if (!services::Reachability::isInternetReachable()) {
            noInternetConnectionAlert();
            return;
        }
        if (destination == kMoodBackupDestinationDropbox) {
            // The row spinner is shown only when the client check passes, but the Dropbox method
            // is called either way. A missing cell or one of another class merely means no
            // spinner.
            if (checkAutorizedClient() && tableView_)
                if (auto cell = std::dynamic_pointer_cast<MoodSettingsCell>(tableView_->cellForRowAtIndexPath({0, row})))
                    startPrepareAnimationActivityIndicator(*cell);
            if (row == kBackupRow) createBackupDropbox();
            else if (row == kRestoreRow) doRestoreDropbox();
            return;
        }
        // As with Dropbox, a missing user only leaves out the spinner; the Drive method is still
        // called.
        if (googleUser_ && tableView_)
            if (auto cell = std::dynamic_pointer_cast<MoodSettingsCell>(tableView_->cellForRowAtIndexPath({0, row})))
                startPrepareAnimationActivityIndicator(*cell);
        if (row == kBackupRow) createBackupGoogleDrive();
        else if (row == kRestoreRow) doRestoreGoogleDrive();
        return;
    }
    // Cancel, which is 5, and unknown results end here with nothing started.
    if (destination != kMoodBackupDestinationFiles) return;
    if (row == kBackupRow) createBackupiCloud();
    else if (row == kRestoreRow) doRestoreICloud();
}

std::optional<std::string> MoodBackupViewController::makeBackupArchive(bool suffix) {
    std::optional<std::string> made;
    // The callback writes to a local by reference and the result is returned right after the call,
    // so createBackup has to call back before it returns. Without a callback, or with one that
    // gives no path, the result stays empty.
    MoodDropboxHelper::sharedHelper()->createBackup(suffix, [&](const std::optional<std::string>& path,
                                                                const std::optional<foundation::Error>& error) {
        made = path;
        if (error) foundation::logError(kLogCategory, "backup failed: " + error->localizedDescription());
    });
    return made;
}

// ---- Files ----

void MoodBackupViewController::createBackupiCloud() {
    startBackupAnimationActivityIndicator();
    auto weak = weakSelf();
    // The archive is made on the main queue and blocks drawing, so the pause gives the overlay
    // time to appear first.
    pendingStart_ = foundation::Queue::main()->after(0.2, [weak] {
        auto self = weak.lock();
        if (!self) return;
        const std::optional<std::string> made = makeBackupArchive(false);
        // The second pause is kept in the same handle, so a Cancel handled between archive and
        // result still stops the export. An archive left behind that way stays in the temporary
        // folder until the next row tap empties it.
        self->pendingStart_ = foundation::Queue::main()->after(0.1, [weak, made] {
            auto screen = weak.lock();
            if (!screen) return;
            // The overlay reports on the archive alone; whether it gets saved is settled later in
            // showExport.
            screen->hideBackupActivityIndicatorWithResult(made.has_value());
            screen->hidePrepareActivityIndicator();
            if (made) screen->showExport(*made);
        });
    });
}

// Offers the finished archive for saving. The answer is a saved name, an error, or neither, in
// which case nothing is recorded or shown.
void MoodBackupViewController::showExport(const std::string& path) {
    auto weak = weakSelf();
    services::DocumentInteractionController::presentSave(
        path, sharedAs<MoodBackupViewController>(),
        [weak](const std::optional<std::string>& saved, const std::optional<foundation::Error>& error) {
            // A null screen is accepted here: a save that ends after the screen has gone still
            // sets the date, and only the alert needs the screen.
            auto self = weak.lock();
            if (saved) {
                // Only a backup that reached its destination counts for the overdue notice.
                MoodUserDefaultsOperator::sharedOperator()->setLastBackupDate(foundation::processClock().now());
                foundation::logInfo(kLogCategory, "backup saved as " + *saved);
            } else if (error && self) {
                foundation::logError(kLogCategory, "backup not saved: " + error->localizedDescription());
                self->showAlert(tr("Backup failed"), error->description, tr("OK"));
            }
        });
}

void MoodBackupViewController::doRestoreICloud() {
    auto weak = weakSelf();
    services::DocumentPickerViewController::presentOpen(sharedAs<MoodBackupViewController>(),
                                                        [weak](const std::optional<std::string>& path) {
                                                            auto self = weak.lock();
                                                            // Closing the chooser without a file gives no path,
                                                            // so no restore starts.
                                                            if (self && path) self->restoreFromFile(*path);
                                                        });
}

void MoodBackupViewController::restoreFromFile(const std::string& path) {
    startRestoreAnimationActivityIndicator();
    auto weak = weakSelf();
    // The same pause as for a backup, since the restore also holds the main queue until it is
    // done.
    pendingStart_ = foundation::Queue::main()->after(0.2, [weak, path] {
        auto self = weak.lock();
        if (!self) return;
        // The work has begun and can't be stopped any more, so the handle is emptied.
        self->pendingStart_ = {};
        bool ok = false;
        // ok is read as soon as this call returns, so the callback must come before that. It
        // starts as false, and a missing answer therefore counts as a failure.
        MoodDropboxHelper::sharedHelper()->restoreWithBackupFilePath(path, [&](const std::optional<foundation::Error>& error) {
            ok = !error;
            if (error) foundation::logError(kLogCategory, "restore failed: " + error->localizedDescription());
        });
        // Queued instead of called, so it runs after this block has put up the result. It happens
        // after a failed restore too, and doesn't depend on the screen still existing.
        foundation::Queue::main()->async([] {
            if (auto delegate = MoodAppDelegate::sharedDelegate()) delegate->applicationDropLinks();
        });
        self->hideRestoreActivityIndicatorWithResult(ok);
        self->hidePrepareActivityIndicator();
    });
}

// ---- alerts and indicators ----

void MoodBackupViewController::showAlert(const std::optional<std::string>& title, const std::string& message,
                                         const std::string& ok) {
    // The base class is named because this method hides its showAlert; a plain call would land
    // here again and never end. A missing title becomes an empty one.
    MoodViewController::showAlert(title.value_or(""), message, ok);
}

void MoodBackupViewController::noInternetConnectionAlert() {
    showAlert(std::nullopt, tr("No Internet connection"), tr("OK"));
}

// Turns row selection off for as long as the spinner runs. hidePrepareActivityIndicator must
// follow, or the rows stay dead.
void MoodBackupViewController::startPrepareAnimationActivityIndicator(MoodSettingsCell& cell) {
    if (tableView_) tableView_->setAllowsSelection(false);
    cell.activityIndicator()->setHidden(false);
    cell.activityIndicator()->startAnimating();
}

void MoodBackupViewController::hidePrepareActivityIndicator() {
    if (!tableView_) return;
    tableView_->setAllowsSelection(true);
    // Which row was tapped isn't remembered, so the spinner is stopped in each visible settings
    // cell.
    for (auto& cell : tableView_->visibleCells())
        if (auto settings = std::dynamic_pointer_cast<MoodSettingsCell>(cell)) {
            settings->activityIndicator()->stopAnimating();
            settings->activityIndicator()->setHidden(true);
        }
}

// Creates the overlay on first use and hands out the same one until hud_ is reset, so the phases
// of one operation change a single overlay. It leaves its parent view when hidden, which is why
// the start methods add it again.
std::shared_ptr<ui::ProgressOverlay> MoodBackupViewController::overlay() {
    if (!hud_) {
        hud_ = std::make_shared<ui::ProgressOverlay>(view()->bounds());
        hud_->setDimsBackground(true);
        hud_->setRemovesFromSuperviewOnHide(true);
        hud_->setAccessibilityIdentifier("backupOverlay");
    }
    return hud_;
}

void MoodBackupViewController::startBackupAnimationActivityIndicator() {
    auto hud = overlay();
    // Recorded before the Cancel button exists, so a tap on it finds the right kind of operation.
    operation_ = Operation::Backup;
    hud->setMode(ui::ProgressOverlayMode::Indeterminate);
    hud->setLabelText(tr("Backup in progress…"));
    hud->setMinShowTime(1.5);
    view()->addSubview(hud);
    addCancelButton(*hud);
    hud->show(true);
}

// Changes the overlay to a measured progress display. It neither adds the overlay to the view nor
// sets operation_, so startBackupAnimationActivityIndicator has to come first.
void MoodBackupViewController::showBackupIndicator() {
    auto hud = overlay();
    hud->setMode(ui::ProgressOverlayMode::Determinate);
    hud->setLabelText(tr("Uploading backup copy..."));
    hud->setMinShowTime(1.0);
    hud->show(false);
}

// Replaces the progress display with a mark and a text but leaves the hiding to the caller.
// Because overlay() creates what is missing, callers may use hud_ directly afterwards.
void MoodBackupViewController::showResult(bool success, const std::string& text) {
    auto hud = overlay();
    auto mark = std::make_shared<ui::ImageView>(ui::imageNamed(success ? "19-check.png" : "20-no.png"));
    hud->setCustomView(mark);
    hud->setMode(ui::ProgressOverlayMode::CustomView);
    hud->setLabelText(text);
    hud->show(false);
}

void MoodBackupViewController::hideBackupActivityIndicatorWithResult(bool success) {
    showResult(success, tr(success ? "Backup completed!" : "Backup failed"));
    // The delay of one second leaves time to read the result. hud_ is kept, and the next operation
    // uses it again.
    hud_->hide(true, 1.0);
    if (auto delegate = MoodAppDelegate::sharedDelegate()) delegate->setIsDropboxOperationStarted(false);
    removeCancelButton();
    operation_ = Operation::None;
}

// Leaves the delegate's flag and the Cancel button alone, because cancelClick deals with both
// around this call.
void MoodBackupViewController::hideBackupCanceled() {
    showResult(false, tr("Backup canceled"));
    hud_->hide(true, 1.0);
    // A backup started within the next second then gets an overlay of its own, not the one about
    // to hide. The old one remains in the view until then.
    hud_.reset();
    operation_ = Operation::None;
}

void MoodBackupViewController::startRestoreAnimationActivityIndicator() {
    auto hud = overlay();
    operation_ = Operation::Restore;
    hud->setMode(ui::ProgressOverlayMode::Indeterminate);
    hud->setLabelText(tr("Restore in progress…"));
    view()->addSubview(hud);
    addCancelButton(*hud);
    hud->show(true);
}

// Needs startRestoreAnimationActivityIndicator first, for the same reasons as its backup
// counterpart.
void MoodBackupViewController::showRestoreIndicator() {
    auto hud = overlay();
    hud->setMode(ui::ProgressOverlayMode::Determinate);
    hud->setLabelText(tr("Downloading backup copy..."));
    hud->setMinShowTime(1.0);
    hud->show(false);
}

void MoodBackupViewController::hideRestoreActivityIndicatorWithResult(bool success) {
    showResult(success, tr(success ? "Restore completed!" : "Restore failed"));
    // The hide that follows has no delay of its own, so this minimum time is what keeps the mark
    // on screen.
    hud_->setMinShowTime(1.0);
    hideRestoreActivityIndicator();
}

void MoodBackupViewController::hideRestoreCanceled() {
    showResult(false, tr("Restore canceled"));
    hud_->setMinShowTime(1.0);
    hideRestoreActivityIndicator();
}

// Common end of finished and cancelled restores. It may be called with no overlay up and still
// clears the flag, the button and the operation.
void MoodBackupViewController::hideRestoreActivityIndicator() {
    if (auto delegate = MoodAppDelegate::sharedDelegate()) delegate->setIsDropboxOperationStarted(false);
    if (hud_) {
        hud_->show(false);
        hud_->hide(false);
    }
    removeCancelButton();
    hud_.reset();
    operation_ = Operation::None;
}

void MoodBackupViewController::addCancelButton(ui::ProgressOverlay& hud) {
    // Removes an earlier button first, so a repeated start doesn't leave two on the overlay.
    removeCancelButton();
    // The screen owns the button, so a strong pointer in its handler would form a cycle and
    // neither would be freed.
    cancelButton_ = addOverlayCancelButton(hud, view()->bounds(), tr("Cancel"), "backupCancel", [weak = weakSelf()] {
        if (auto self = weak.lock()) self->cancelClick();
    });
}

// With no button there is nothing to do, so repeated calls are harmless; cancelClick after a
// restore makes one.
void MoodBackupViewController::removeCancelButton() {
    if (cancelButton_) cancelButton_->removeFromSuperview();
    cancelButton_.reset();
}

// Stops the work first and changes the display last. The lookup behind the info line is not part
// of the operation and keeps running.
void MoodBackupViewController::cancelClick() {
    ui::Application::shared().setIdleTimerDisabled(false);
    // The archive work not yet started never starts; the sync service stays chosen.
    pendingStart_.cancel();
    if (auto delegate = MoodAppDelegate::sharedDelegate()) {
        delegate->setIsDropboxOperationStarted(false);
        delegate->setBackupOrrestoreStarted(false);
    }
    // The Dropbox requests stop, and whatever of them still answers finds no attempt.
    for (auto* task : {&currentTask_, &currentBatchUploadTask_})
        if (*task) {
            (*task)->cancel();
            task->reset();
        }
    // Zero matches no attempt in isCurrentAttempt: a late answer of attempt 7 compares 7 with 0
    // and is dropped.
    attempt_ = 0;
    // Removed after the tasks are cancelled, so the download has been told to stop before its file
    // goes.
    if (!downloadPath_.empty()) foundation::removeItem(downloadPath_);
    downloadPath_.clear();
    // The hide methods set operation_ back to None, so it is tested before they run. With None, no
    // message is shown.
    if (operation_ == Operation::Backup) hideBackupCanceled();
    else if (operation_ == Operation::Restore) hideRestoreCanceled();
    removeCancelButton();
    // Makes the rows selectable again, also when only the row spinner was up.
    hidePrepareActivityIndicator();
}
