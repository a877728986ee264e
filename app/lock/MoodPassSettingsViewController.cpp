/*
 * Runs a settings table for the app passcode, whose rows follow from what is stored: one row while
 * no passcode is set, otherwise disable, change, an optional biometric switch and a recovery key
 * switch. Taps and the recovery switch lead to a passcode screen, and the real work happens in the
 * callback that runs once that screen is dismissed. State lives in the app delegate and the
 * biometric facade, so after a change the row list is rebuilt from them and the table reloaded,
 * which also returns a switch to its true position after a cancel or a failed save. Callbacks hold
 * the controller weakly and do nothing once it is gone.
 */
#include "app/lock/MoodPassSettingsViewController.h"

#include <cmath>

#include "app/core/MoodAppDelegate.h"
#include "app/core/support/MobileUsable.h"
#include "app/lock/MoodBiometricAuthenticationFacade.h"
#include "app/lock/MoodPassInputViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Queue.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TextField.h"

namespace {

std::string text(const char* key) { return foundation::localizedString(key); }

std::shared_ptr<MoodAppDelegate> appDelegate() { return MoodAppDelegate::sharedDelegate(); }

}  // namespace

MoodPassSettingsViewController::MoodPassSettingsViewController(const std::string& nibName,
                                                               std::shared_ptr<foundation::Bundle> bundle)
    : MoodPortraitOnlyViewController(nibName, std::move(bundle)) {
    loadPassSettingsItems();
}

void MoodPassSettingsViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodPortraitOnlyViewController::bindInterface(bindings);
    bindings.outlet("settingsTable", settingsTable_);
    bindings.outlet("doneButton", doneButton_);
    bindings.action("done", [this](ui::Control&) { done(); });
}

void MoodPassSettingsViewController::viewDidLoad() {
    MoodPortraitOnlyViewController::viewDidLoad();
    if (!settingsTable_) return;
    settingsTable_->setBackgroundPatternImage(ui::imageNamed("moodTexturePaper"));
    MoodSettingsCell::registerCellFiles(*settingsTable_);
    settingsTable_->setDataSource(sharedAs<MoodPassSettingsViewController>());
    settingsTable_->setTableDelegate(sharedAs<MoodPassSettingsViewController>());
    settingsTable_->reloadData();
}

// Rows are identified by their string, not by their number, because the numbers shift: the
// recovery key row is row 3 with biometrics available and row 2 without. The constructor calls
// this before there is a table, so it must not touch the view.
void MoodPassSettingsViewController::loadPassSettingsItems() {
    if (!MoodAppDelegate::passcodeEnabled()) {
        settingsArray_ = {kEnablePasscodeRow};
        return;
    }
    settingsArray_ = {kDisablePasscodeRow, kChangePasscodeRow};
    if (MoodBiometricAuthenticationFacade().isAuthenticationAvailable()) settingsArray_.push_back(kBiometricRow);
    settingsArray_.push_back(kSecretKeyRow);
}

// The list is rebuilt before the table reloads, since the table reads its row count and rows from
// that list. The table may still be null if the view has not loaded.
void MoodPassSettingsViewController::reloadRows() {
    loadPassSettingsItems();
    if (settingsTable_) settingsTable_->reloadData();
}

void MoodPassSettingsViewController::done() {
    if (auto navigation = navigationController()) navigation->popViewController(true);
}

// Halves the range between the font's size and 15 points less (never below 0.5) until it is at
// most half a point wide, then returns the last size tried, rounded to a tenth. For a 17-point
// font the range is 2 to 17. If every try fits, the sizes are 9.5, 13.25, 15.125, 16.0625 and
// 16.53125, giving 16.5, so even a short title comes out slightly below full size.
double MoodPassSettingsViewController::newFontSize(const std::string& label, const graphics::Font& font,
                                                   double maxWidth) {
    double hi = font.pointSize;
    double lo = std::max(font.pointSize - 15, 0.5);
    double mid = (lo + hi) / 2;
    while (hi - lo > 0.5) {
        mid = (hi + lo) / 2;
        const double width =
            MobileUsable::requiredTextSizeWithFixedHeight(label, font.withSize(mid), 10'000).width;
        if (width > maxWidth) hi = mid;
        else lo = mid;
        if (mid == font.pointSize) break;
    }
    return std::round(mid * 10) / 10;
}

// ---- rows ----

std::size_t MoodPassSettingsViewController::numberOfRowsInSection(ui::TableView&, std::size_t) {
    return settingsArray_.size();
}

std::shared_ptr<ui::TableViewCell> MoodPassSettingsViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                        const ui::IndexPath& indexPath) {
    auto cell = MoodSettingsCell::dequeue(table);
    // A row beyond the list gets the cell back unconfigured, and a null cell is passed on as it
    // is.
    if (!cell || indexPath.row >= settingsArray_.size()) return cell;
    const std::string& row = settingsArray_[indexPath.row];
    auto delegate = appDelegate();
    // Every attribute every time: a reused cell shows and reports only this row's.
    cell->setDisplayMode(0);
    cell->setNeedChevron(false);
    cell->setNeedCheckmark(false);
    cell->setButtonImage({});
    // The selected background is nothing: the row only opens its screen.
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    cell->setSwitchDelegate(this);
    cell->setEnabled(true);
    // Remembers the font of the first cell configured, before the recovery row shrinks its own.
    // Each cell then starts from this font, so a reused recovery cell neither hands its smaller
    // size to another row nor gets shrunk twice.
    if (!labelFont_) labelFont_ = cell->label()->font();
    cell->label()->setFont(*labelFont_);
    // The identifiers come from the row's key, so they stay the same in every language.
    cell->label()->setAccessibilityIdentifier(row);
    cell->rightSwitch()->setAccessibilityIdentifier(row + "Switch");
    if (row == kEnablePasscodeRow || row == kDisablePasscodeRow) {
        cell->label()->setText(text(row == kEnablePasscodeRow ? "Enable password" : "Disable password"));
        cell->setNeedSwitch(false);
        cell->setIndex(0);
        cell->setPosition(0);
    } else if (row == kChangePasscodeRow) {
        cell->label()->setText(text("Change password"));
        cell->setNeedSwitch(false);
        cell->setIndex(0);
        cell->setPosition(1);
    } else if (row == kBiometricRow) {
        const int deviceClass = MoodDeviceClass();
        // Device classes 0 to 4 are labelled Face ID; any other value, negative ones included,
        // gets Touch ID.
        cell->label()->setText(deviceClass >= 0 && deviceClass <= 4 ? "Face ID" : "Touch ID");
        cell->setNeedSwitch(true);
        cell->setDefaultRightSwitchState(MoodBiometricAuthenticationFacade().biometricEnabledForThisApp());
        // This index is what rightSwitchValueChanged receives to tell the switches apart: 0 is
        // biometric, 1 is the recovery key. The other rows also use 0 but have no switch.
        cell->setIndex(0);
        cell->setPosition(1);
    } else {
        const std::string title = text("Password recovery key");
        cell->label()->setText(title);
        // The title may take the view's width less 150, so a view 320 wide leaves it 170.
        cell->label()->setFont(labelFont_->withSize(newFontSize(title, *labelFont_, view()->width() - 150)));
        cell->setNeedSwitch(true);
        // The switch has no setting of its own: it is on exactly when a key is stored, and off
        // when there is no delegate.
        cell->setDefaultRightSwitchState(delegate && delegate->secretKey().has_value());
        cell->setIndex(1);
        cell->setPosition(2);
    }
    return cell;
}

double MoodPassSettingsViewController::heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath& indexPath) {
    return indexPath.row < settingsArray_.size() && settingsArray_[indexPath.row] == kSecretKeyRow ? 48 : 44;
}

void MoodPassSettingsViewController::didSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& indexPath) {
    table.deselectRowAtIndexPath(indexPath, true);
    if (indexPath.row >= settingsArray_.size()) return;
    const std::string row = settingsArray_[indexPath.row];
    std::weak_ptr<MoodPassSettingsViewController> weakSelf = sharedAs<MoodPassSettingsViewController>();
    if (row == kEnablePasscodeRow || row == kChangePasscodeRow) {
        presentPassScreen(true, text("Pass Code"), false, [weakSelf] {
            if (auto self = weakSelf.lock()) self->reloadRows();
        }, {});
    } else if (row == kDisablePasscodeRow) {
        presentPassScreen(false, text("Disable"), true, [weakSelf] {
            auto self = weakSelf.lock();
            auto delegate = appDelegate();
            if (!self || !delegate) return;
            // The recovery key is written first, and && skips the passcode write if that fails.
            // The rows are reloaded either way, so they show what is really stored before the
            // alert appears.
            const bool removed = delegate->setSecretKey(std::string()) && delegate->setPassCode(std::string());
            self->reloadRows();
            if (!removed) self->couldNotSave();
        }, {});
    }
}

// Exactly one of the two callbacks is handed to the dismissal: cancel dismisses at once, while an
// accepted code waits kDismissDelay on the main queue first. Callers rely on this to present an
// alert from this controller only after the passcode screen has gone. An empty callback means
// there is nothing to do afterwards.
void MoodPassSettingsViewController::presentPassScreen(bool changeMode, const std::string& title, bool keyCountsAsCode,
                                                       std::function<void()> accepted, std::function<void()> cancelled) {
    auto screen = std::make_shared<MoodPassInputViewController>();
    screen->setChangeCodeMode(changeMode);
    screen->setTitleText(title);
    screen->setRecoveryKeyCountsAsCode(keyCountsAsCode);
    std::weak_ptr<MoodPassSettingsViewController> weakSelf = sharedAs<MoodPassSettingsViewController>();
    screen->setCancelBlock([weakSelf, cancelled] {
        if (auto self = weakSelf.lock()) self->dismissViewController(true, cancelled);
    });
    screen->setDoneBlock([weakSelf, accepted] {
        foundation::Queue::main()->after(kDismissDelay, [weakSelf, accepted] {
            if (auto self = weakSelf.lock()) self->dismissViewController(true, accepted);
        });
    });
    presentViewController(screen, true);
}

void MoodPassSettingsViewController::couldNotSave() {
    showAlert(text("Pass Code"), text("The passcode could not be saved."), text("OK"));
}

// ---- switches ----

void MoodPassSettingsViewController::rightSwitchValueChanged(int64_t index, bool value) {
    auto delegate = appDelegate();
    if (!delegate) return;
    if (index == 0) {
        MoodBiometricAuthenticationFacade facade;
        if (value) {
            facade.enableBiometricForThisApp();
            facade.enableAuthenticationForFeature(MoodBiometricAuthenticationFacade::kPasscodeFeature, [] {},
                                                  [](const foundation::Error&) {});
        } else {
            facade.disableBiometricForThisApp();
        }
        return;
    }
    if (!value) {
        // The reload follows a failed write too, so the switch goes back on if the key is still
        // stored.
        if (!delegate->setSecretKey(std::string())) couldNotSave();
        reloadRows();
        return;
    }
    // A key that is already stored is kept; switching on never replaces it.
    if (delegate->secretKey()) return;
    // A key can set a new code, so whoever sets one shows first that they know the current code.
    std::weak_ptr<MoodPassSettingsViewController> weakSelf = sharedAs<MoodPassSettingsViewController>();
    // The key prompt opens only from the accepted callback. Cancelling stores nothing, so the
    // reload puts the switch the user just moved back to off.
    presentPassScreen(
        false, text("Password recovery key"), false,
        [weakSelf] {
            if (auto self = weakSelf.lock()) self->askForSecretKey();
        },
        [weakSelf] {
            if (auto self = weakSelf.lock()) self->reloadRows();
        });
}

void MoodPassSettingsViewController::askForSecretKey() {
    auto alert = ui::AlertController::make(
        text("Password recovery key"),
        text("Enter the password recovery key to recover if you forget the password in the future"),
        ui::AlertControllerStyle::Alert);
    std::weak_ptr<MoodPassSettingsViewController> weakSelf = sharedAs<MoodPassSettingsViewController>();
    alert->addTextField([weakSelf](ui::TextField& field) {
        field.setPlaceholder(text("Password recovery key"));
        field.setAccessibilityIdentifier("recoveryKeyField");
        field.addAction(ui::ControlEventEditingChanged, [weakSelf](ui::Control& sender) {
            auto self = weakSelf.lock();
            auto* changed = dynamic_cast<ui::TextField*>(&sender);
            if (self && changed) self->handleTextFieldDidChange(*changed);
        });
    });
    // The alert owns its actions and they own their handlers, so a strong reference to the alert
    // in the Save handler would form a cycle and keep it alive.
    std::weak_ptr<ui::AlertController> weakAlert = alert;
    alert->addAction(ui::AlertAction::make(text("Cancel"), ui::AlertActionStyle::Cancel, [weakSelf](ui::AlertAction&) {
        auto self = weakSelf.lock();
        if (!self) return;
        // Both buttons drop these references, so a late edit event finds no Save action to change.
        self->alertController_.reset();
        self->saveAction_.reset();
        self->reloadRows();
    }));
    saveAction_ = ui::AlertAction::make(text("Save"), ui::AlertActionStyle::Default, [weakSelf, weakAlert](ui::AlertAction&) {
        auto self = weakSelf.lock();
        auto shown = weakAlert.lock();
        auto delegate = appDelegate();
        if (!self || !shown || !delegate || shown->textFields().empty()) return;
        // The order matters: the key is copied before the field is emptied, and the copy is
        // overwritten with zero characters only after setSecretKey has used it. An empty key is
        // never passed on and counts as not saved.
        std::string key = shown->textFields().front()->text();
        shown->textFields().front()->setText("");
        const bool saved = !key.empty() && delegate->setSecretKey(key);
        std::fill(key.begin(), key.end(), '\0');
        self->alertController_.reset();
        self->saveAction_.reset();
        self->reloadRows();
        if (!saved) self->couldNotSave();
    });
    // Save starts disabled because the field starts empty; handleTextFieldDidChange switches it
    // with each edit.
    saveAction_->setEnabled(false);
    alert->addAction(saveAction_);
    alertController_ = alert;
    presentViewController(alert, true);
}

// A single character, even a space, is enough to enable Save, and deleting the last one disables
// it again.
void MoodPassSettingsViewController::handleTextFieldDidChange(ui::TextField& field) {
    if (saveAction_) saveAction_->setEnabled(!field.text().empty());
}
