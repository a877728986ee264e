/*
 * Shows and drives cloud sync from a table of four rows: a spacer, the on/off switch, a status
 * line and a Synchronize row. Taps and switch changes become calls to the shared sync manager and
 * to the application delegate's sync settings, and the rows read their content back from those two
 * when they are reloaded. The status is stored in the manager, so a completion that outlives the
 * screen must still write it there. Begin and end notifications move the status too, whoever
 * started the sync. Blocks given to the manager and the notification center hold the screen
 * weakly.
 */
#include "app/sync/MoodSyncingViewController.h"

#include "app/core/MoodAppDelegate.h"
#include "app/sync/MoodSyncManager.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/String.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationController.h"

namespace {
std::string text(const char* key) { return foundation::localizedString(key); }
std::shared_ptr<MoodSyncManager> manager() { return MoodSyncManager::sharedSyncManager(); }
std::shared_ptr<MoodAppDelegate> appDelegate() { return MoodAppDelegate::sharedDelegate(); }
// With no application delegate, sync counts as off.
bool syncingEnabled() {
    auto delegate = appDelegate();
    return delegate && delegate->isSyncingEnabled();
}
// Seconds between the connect sequence's syncs.
constexpr double kFollowUpDelay = 30;
}  // namespace

void MoodSyncingViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    bindings.outlet("tableView", tableView_);
    bindings.outlet("backButton", backButton_);
    bindings.action("back", [this](ui::Control&) { backButtonClicked(); });
}

// The status is settled before the table gets its data source, because the rows read it while they
// are built.
void MoodSyncingViewController::viewDidLoad() {
    MoodViewController::viewDidLoad();
    auto sync = manager();
    // A status of synchronizing is kept as found, since a run begun from an earlier instance of
    // this screen may still be going. Otherwise it is derived: sync off gives none, a facade that
    // is merging gives synchronizing, and the rest gives finished, which lets the status line show
    // the last error or date.
    if (sync->status() != kStatusSynchronizing) {
        if (!syncingEnabled()) sync->setStatus(kStatusNone);
        else sync->setStatus(sync->mervion() && sync->mervion()->isMerging() ? kStatusSynchronizing : kStatusFinished);
    }
    if (tableView_) {
        tableView_->setBackgroundPatternImage(ui::imageNamed("moodTexturePaper"));
        MoodSettingsCell::registerCellFiles(*tableView_);
        tableView_->setDataSource(sharedAs<MoodSyncingViewController>());
        tableView_->setTableDelegate(sharedAs<MoodSyncingViewController>());
    }
    // A strong capture here would let the notification center's blocks keep the screen alive after
    // it is closed.
    std::weak_ptr<MoodSyncingViewController> weak = sharedAs<MoodSyncingViewController>();
    auto center = foundation::NotificationCenter::defaultCenter();
    beginObserver_ = center->addObserver(kTVSSyncActivityDidBeginNotification, [weak](const foundation::Notification&) {
        if (auto self = weak.lock()) self->didBeginSyncing();
    });
    endObserver_ = center->addObserver(kTVSSyncActivityDidEndNotification, [weak](const foundation::Notification&) {
        if (auto self = weak.lock()) self->didEndSyncing();
    });
    // The manager's stored service decides: without one, the delegate's two settings are brought
    // back to off, and the last error is dropped so that the status line does not show it.
    if (!sync->canSynchronize()) {
        if (auto delegate = appDelegate()) {
            delegate->setIsSyncingEnabled(false);
            delegate->setSyncingService(std::nullopt);
        }
        sync->setLastError(std::nullopt);
    }
    refreshRows();
}

int MoodSyncingViewController::status() const { return manager()->status(); }

// Also lifts the blanking that a disconnect put on the status line. Only the status row is
// reloaded; the Synchronize row depends on the status as well and is redrawn by refreshRows, which
// is why callers use both.
void MoodSyncingViewController::setStatus(int value) {
    manager()->setStatus(value);
    statusBlanked_ = false;
    reloadRow(kSyncingStatus);
}

// The first match wins: blanked, synchronizing, not finished, last error, last date. So with
// status 2, an error hides the date of an earlier good sync, and with neither error nor date the
// line stays empty.
std::string MoodSyncingViewController::statusText() const {
    if (statusBlanked_) return "";
    auto sync = manager();
    if (sync->status() == kStatusSynchronizing) return text("Synchronizing...");
    if (sync->status() != kStatusFinished) return "";
    // The text alone: domains and codes mean nothing to a person.
    if (auto error = sync->lastError()) return error->description.empty() ? error->localizedDescription() : error->description;
    if (auto date = sync->lastSyncing()) {
        foundation::DateFormatter formatter;
        formatter.setDateStyle(foundation::DateFormatterStyle::Medium);
        formatter.setTimeStyle(foundation::DateFormatterStyle::Medium);
        auto delegate = appDelegate();
        const std::string service = delegate ? delegate->syncingService().value_or("") : "";
        // The arguments fill the placeholders in order, service first and date second, so a
        // translation of this text has to keep both.
        return foundation::formatWithArguments(text("Last synchronization to %@: %@"),
                                               {service, formatter.stringFromDate(*date)});
    }
    return "";
}

void MoodSyncingViewController::refreshRows() {
    if (tableView_) tableView_->reloadData();
}

// Finds the row's index by name, for example 2 for kSyncingStatus. Does nothing until the view is
// loaded, so setStatus may be called earlier; a name that is not in rows_ reloads nothing.
void MoodSyncingViewController::reloadRow(const std::string& row) {
    if (!tableView_ || !isViewLoaded()) return;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i] == row) tableView_->reloadRowsAtIndexPaths({ui::IndexPath{0, i}}, ui::TableViewRowAnimation::Automatic);
}

void MoodSyncingViewController::updateButtons() {
    reloadRow(kSyncingEnabled);
    reloadRow(kSyncingManualSync);
}

// Begin is posted for every start, also while another sync runs, so this may come several times
// before one end; it then just sets the same status again.
void MoodSyncingViewController::didBeginSyncing() {
    setStatus(kStatusSynchronizing);
    refreshRows();
}

void MoodSyncingViewController::didEndSyncing() {
    // The value viewDidLoad would derive now, so a failed connect shows its error.
    setStatus(kStatusFinished);
    refreshRows();
}

// The status changes before the request so that the Synchronize row is disabled while the sync
// runs. The completion ignores its error argument because statusText reads the manager's last
// error.
void MoodSyncingViewController::syncButtonClicked() {
    setStatus(kStatusSynchronizing);
    refreshRows();
    std::weak_ptr<MoodSyncingViewController> weak = sharedAs<MoodSyncingViewController>();
    manager()->synchronizeWithCompletion([weak](const std::optional<foundation::Error>&) {
        if (auto self = weak.lock()) {
            self->refreshRows();
            self->setStatus(kStatusFinished);
        } else {
            // The screen is gone, but the status must still leave synchronizing: viewDidLoad keeps
            // that value as found, and the next screen would open with its Synchronize row
            // disabled.
            manager()->setStatus(kStatusFinished);
        }
    });
}

// Row 1 is the place of kSyncingEnabled in rows_, so the two must change together. The result is
// null when there is no table, or when the table has no settings cell at that place; callers check
// for it.
std::shared_ptr<MoodSettingsCell> MoodSyncingViewController::switchCell() const {
    if (!tableView_) return nullptr;
    return std::dynamic_pointer_cast<MoodSettingsCell>(tableView_->cellForRowAtIndexPath(ui::IndexPath{0, 1}));
}

// Marks sync as on, connects, then syncs again and schedules the follow-ups. Counting the sync
// made by the connect itself, a successful start asks for three syncs, or four when the first
// follow-up fails.
void MoodSyncingViewController::initService(const std::string& service) {
    if (auto delegate = appDelegate()) {
        delegate->setIsSyncingEnabled(true);
        delegate->setSyncingService(service);
    }
    setStatus(kStatusSynchronizing);
    std::weak_ptr<MoodSyncingViewController> weak = sharedAs<MoodSyncingViewController>();
    auto sync = manager();
    // The block holds the manager strongly, so the whole connect step works on one manager even if
    // the screen is closed meanwhile.
    sync->connectToSyncService(service, [weak, sync](const std::optional<foundation::Error>& error) {
        auto self = weak.lock();
        // An error kept by the manager counts as a failed connect too. The settings made above are
        // taken back and the sequence ends here, with no follow-up scheduled.
        if (error || sync->lastError()) {
            if (auto delegate = appDelegate()) {
                delegate->setIsSyncingEnabled(false);
                delegate->setSyncingService(std::nullopt);
            }
            if (self) {
                if (auto cell = self->switchCell()) cell->rightSwitch()->setOn(false, true);
                self->refreshRows();
            }
            return;
        }
        if (auto delegate = appDelegate()) {
            // Context and store path go in before setup, which builds a facade only with a service
            // chosen and a context that has a store. A facade already built for the same store is
            // kept.
            sync->setManagedObjectContext(delegate->managedObjectContext());
            sync->setStorePath(delegate->storeURL());
        }
        sync->setup();
        if (self) self->setStatus(kStatusSynchronizing);
        else sync->setStatus(kStatusSynchronizing);
        sync->synchronizeWithCompletion([weak](const std::optional<foundation::Error>&) {
            if (auto screen = weak.lock()) screen->refreshRows();
            // Scheduled whatever the result of this sync was, and also when the screen has been
            // closed.
            followUp(weak, 1);
        });
        if (self) self->refreshRows();
    });
    // Runs before the connect's completion, as the manager never completes inside the call; the
    // rows therefore show sync as on while the connect is under way.
    refreshRows();
}

// Waits 30 seconds, then syncs. Attempt 1 that fails schedules attempt 2, another 30 seconds after
// the failure; attempt 2 ends the sequence whatever its result. Being static with a weak screen,
// the chain goes on after the screen is closed.
void MoodSyncingViewController::followUp(std::weak_ptr<MoodSyncingViewController> weak, int attempt) {
    foundation::Queue::main()->after(kFollowUpDelay, [weak, attempt] {
        auto sync = manager();
        sync->synchronizeWithCompletion([weak, attempt, sync](const std::optional<foundation::Error>& error) {
            auto self = weak.lock();
            if (attempt == 1 && error) {
                if (self) self->refreshRows();
                followUp(weak, 2);
                return;
            }
            if (self) {
                self->setStatus(kStatusFinished);
                self->refreshRows();
            } else {
                sync->setStatus(kStatusFinished);
            }
        });
    });
}

void MoodSyncingViewController::rightSwitchValueChanged(int64_t, bool value) {
    if (value) {
        // The account is checked before a setting changes, so without one only the switch has to
        // be put back, which happens when the alert is answered.
        if (MoodSyncManager::hasCloudAccount(kMoodSyncServiceICloud)) {
            initService(kMoodSyncServiceICloud);
            return;
        }
        std::weak_ptr<MoodSyncingViewController> weak = sharedAs<MoodSyncingViewController>();
        showAlert(text("Attention!"), text("You have not logged into iCloud"), text("OK"), std::nullopt,
                  [weak](int64_t) {
                      auto self = weak.lock();
                      if (!self) return;
                      if (auto cell = self->switchCell()) cell->rightSwitch()->setOn(false, false);
                  });
        return;
    }
    // The enabled flag goes off at once, while the service name is cleared only when the manager
    // has finished disconnecting.
    if (auto delegate = appDelegate()) delegate->setIsSyncingEnabled(false);
    std::weak_ptr<MoodSyncingViewController> weak = sharedAs<MoodSyncingViewController>();
    manager()->disconnectFromSyncServiceWithCompletion([weak] {
        if (auto delegate = appDelegate()) delegate->setSyncingService(std::nullopt);
        auto self = weak.lock();
        if (!self) return;
        self->refreshRows();
        // Blanks the line without touching the manager's status; the next setStatus makes the text
        // visible again.
        self->statusBlanked_ = true;
        self->refreshRows();
    });
}

void MoodSyncingViewController::backButtonClicked() {
    if (auto navigation = navigationController()) navigation->popViewController(true);
}

// Acts only when the screen was presented; a pushed screen leaves through backButtonClicked.
void MoodSyncingViewController::closeButtonClicked() {
    if (presentingViewController()) dismissViewController(true, nullptr);
}

// ---- rows ----

std::size_t MoodSyncingViewController::numberOfRowsInSection(ui::TableView&, std::size_t) { return rows_.size(); }

std::shared_ptr<ui::TableViewCell> MoodSyncingViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                   const ui::IndexPath& indexPath) {
    const std::string row = indexPath.row < rows_.size() ? rows_[indexPath.row] : std::string();
    if (row == kSyncingSpace0 || row == kSyncingStatus) {
        auto cell = MoodSettingsNoneCell::dequeue(table);
        if (!cell) return cell;
        cell->setUserInteractionEnabled(false);
        // The spacer and the status line stand on the table's paper, as the hub's plain rows do.
        cell->setBackgroundColor(graphics::Color::clear());
        cell->contentView()->setBackgroundColor(graphics::Color::clear());
        cell->label()->setTextColor(MoodSettingsNoneCell::colorText());
        cell->label()->setAccessibilityIdentifier(row);
        if (row == kSyncingSpace0) {
            cell->label()->setText("");
        } else {
            cell->label()->setFont(graphics::Font::named("HelveticaNeue", 13 + MoodAppDelegate::adjustedFontSizeModifier()));
            // The date in a long locale, or an error, shrinks to the row rather than being cut.
            cell->label()->setAdjustsFontSizeToFitWidth(true);
            // At the base size of 13 points the text can shrink to 7.8 points.
            cell->label()->setMinimumScaleFactor(0.6);
            cell->label()->setText(statusText());
        }
        return cell;
    }
    auto cell = MoodSettingsCell::dequeue(table);
    if (!cell) return cell;
    // A dequeued cell may come from another row, so each property that differs between rows is set
    // again. Leaving out setHidden(false) could keep the switch row invisible in a cell that was
    // hidden as the Synchronize row.
    cell->setDisplayMode(0);
    cell->setNeedChevron(false);
    cell->setNeedCheckmark(false);
    cell->setButtonImage({});
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    cell->setPosition(3);
    cell->setIndex(0);
    cell->setSwitchDelegate(this);
    cell->label()->setAccessibilityIdentifier(row);
    cell->rightSwitch()->setAccessibilityIdentifier(row + "Switch");
    cell->setHidden(false);
    if (row == kSyncingEnabled) {
        cell->label()->setText(text("Synchronization"));
        cell->setNeedSwitch(true);
        cell->setDefaultRightSwitchState(syncingEnabled());
        cell->setEnabled(true);
        cell->setUserInteractionEnabled(true);
    } else {
        cell->label()->setText(text("Synchronize"));
        cell->setNeedSwitch(false);
        // Hidden, not removed: the row keeps its place while sync is off.
        cell->setHidden(!syncingEnabled());
        const bool enabled = manager()->status() != kStatusSynchronizing;
        cell->setEnabled(enabled);
        cell->setUserInteractionEnabled(enabled);
    }
    return cell;
}

// The heights stand in the order of rows_: spacer 20, switch 48, status 44, Synchronize 48. A new
// row needs an entry here and a higher bound, otherwise it gets height 0.
double MoodSyncingViewController::heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath& indexPath) {
    static constexpr double kHeights[] = {20, 48, 44, 48};
    return indexPath.row < 4 ? kHeights[indexPath.row] : 0;
}

// Repeats the conditions under which the Synchronize row is shown and enabled, so a selection that
// arrives while sync is off or running starts nothing.
void MoodSyncingViewController::didSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& indexPath) {
    table.deselectRowAtIndexPath(indexPath, true);
    if (indexPath.row < rows_.size() && rows_[indexPath.row] == kSyncingManualSync && syncingEnabled() &&
        manager()->status() != kStatusSynchronizing)
        syncButtonClicked();
}
