/*
 * Drives a settings table from a list of string keys: a choice between Manual and Auto placing of
 * new records, and a row that deletes stored locations. viewDidLoad builds the list; the cell,
 * height and tap callbacks look up the key of their row and branch on it, so a new row must be
 * considered in all three. The choice itself lives in MoodAppDelegate: a tap writes it there and
 * reloads the two choice rows, which read it back. Deletion asks for confirmation first and then
 * goes through the same delegate.
 */
#include "app/history/MoodMapSettingsViewController.h"

#include <algorithm>
#include <cmath>

#include "app/core/MoodAppDelegate.h"
#include "app/core/support/MobileUsableDevice.h"
#include "app/recording/LocationHelper.h"
#include "app/core/controls/MoodSettingsCell.h"
#include "platform/foundation/Bundle.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/TextLayout.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"

namespace {
// Fills the description cell and is also measured for its height, so one constant keeps the drawn
// and the measured text identical.
const char* const kDeleteDescription = "Delete geolocation data from all mood records";
}  // namespace

void MoodMapSettingsViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    bindings.outlet("tableView", tableView_);
    bindings.outlet("backButton", backButton_);
    bindings.outlet("doneButton", doneButton_);
    bindings.outlet("titleLabel", titleLabel_);
    bindings.action("backButtonClicked", [this](ui::Control&) { backButtonClicked(); });
}

void MoodMapSettingsViewController::viewDidLoad() {
    MoodViewController::viewDidLoad();
    std::weak_ptr<MoodMapSettingsViewController> weak = sharedAs<MoodMapSettingsViewController>();
    // The callback holds the screen weakly: the notification centre does not keep it alive, and a
    // notification that comes after its release does nothing.
    activeObserver_ = foundation::NotificationCenter::defaultCenter()->addObserver(
        ui::kApplicationDidBecomeActiveNotification, [weak](const foundation::Notification&) {
            if (auto self = weak.lock()) self->didBecomeActive();
        });
    // Inside a navigation stack Back is shown and Done hidden; without one the two swap.
    const bool stacked = navigationController() != nullptr;
    if (doneButton_) doneButton_->setHidden(stacked);
    if (backButton_) backButton_->setHidden(!stacked);
    // The order here is the order on screen. The list must be filled before reloadData, since
    // numberOfRowsInSection returns its size and the other callbacks index into it.
    rows_ = {kMapSpace0, kMapTitle, kMapManual, kMapAuto, kMapSpace1, kMapDelete, kMapDeleteDescription};
    auto self = sharedAs<MoodMapSettingsViewController>();
    MoodSettingsCell::registerCellFiles(*tableView_);
    tableView_->setDataSource(self);
    tableView_->setTableDelegate(self);
    view()->setBackgroundPatternImage(ui::imageNamed("moodTexturePaper"));
    tableView_->reloadData();
}

void MoodMapSettingsViewController::viewWillAppear(bool animated) {
    MoodViewController::viewWillAppear(animated);
    if (MoodDeviceClass() == 7 && titleLabel_ && backButton_) {
        // sizeToFit changes the label's size, so the centre is saved first and restored
        // afterwards; otherwise the title would shift sideways.
        const graphics::Point center = titleLabel_->center();
        titleLabel_->sizeToFit();
        titleLabel_->setCenter(center);
        graphics::Rect frame = titleLabel_->frame();
        // Lets the title begin at most 10 points inside the back button's right edge. With that
        // edge at 90, a title starting at 60 is moved to 80, while one starting at 100 stays.
        frame.origin.x = std::max(frame.origin.x, backButton_->frame().maxX() - 10);
        titleLabel_->setFrame(frame);
    }
}

// The user may have switched location access in the system settings meanwhile; reloading makes the
// Auto row ask LocationHelper::isEnabled() again.
void MoodMapSettingsViewController::didBecomeActive() { tableView_->reloadData(); }

void MoodMapSettingsViewController::backButtonClicked() {
    auto delegate = MoodAppDelegate::sharedDelegate();
    // A setting never chosen is stored as NO.
    if (delegate) delegate->setIsMapAutomaticSelectLocation(delegate->isMapAutomaticSelectLocation());
    if (auto navigation = navigationController())
        navigation->popViewController(true);
    else
        dismissViewController(true);
}

std::size_t MoodMapSettingsViewController::numberOfRowsInSection(ui::TableView&, std::size_t) { return rows_.size(); }

std::shared_ptr<ui::TableViewCell> MoodMapSettingsViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                       const ui::IndexPath& indexPath) {
    const std::string& key = rows_[indexPath.row];
    if (key == kMapSpace0 || key == kMapSpace1) {
        auto cell = MoodSettingsNoneCell::dequeue(table);
        if (!cell) return nullptr;
        cell->label()->setText("");
        cell->setUserInteractionEnabled(false);
        // The title's line rises into the space above it: the space must not cover it.
        cell->setBackgroundColor(graphics::Color::clear());
        cell->contentView()->setBackgroundColor(graphics::Color::clear());
        return cell;
    }
    if (key == kMapTitle || key == kMapDeleteDescription) {
        auto cell = MoodSettingsHeaderCell::dequeue(table);
        if (!cell) return nullptr;
        const bool title = key == kMapTitle;
        cell->header()->setText(foundation::localizedString(title ? "LOCATING" : kDeleteDescription));
        cell->header()->setTextColor(MoodSettingsNoneCell::colorText());
        cell->header()->setFont(graphics::Font::named("HelveticaNeue", title ? 14 : 13));
        cell->header()->setNumberOfLines(title ? 1 : 0);
        // The title's row is lower than its line: the line ends at the row's bottom and rises into the space
        // above it, clear of the first choice. The description fills its row, which is sized to it.
        const double width = table.bounds().size.width - 30, height = heightForRowAtIndexPath(table, indexPath);
        // The title row is 10 high, so its 18-point line starts at 10 - 18 = -8 and takes up 8 of
        // the 10 points of the space above. Both texts are inset by 15 on either side: a table 320
        // wide leaves 290.
        cell->header()->setFrame(title ? graphics::Rect(15, height - 18, width, 18) : graphics::Rect(15, 0, width, height));
        cell->setUserInteractionEnabled(false);
        return cell;
    }
    auto cell = MoodSettingsCell::dequeue(table);
    if (!cell) return nullptr;
    auto delegate = MoodAppDelegate::sharedDelegate();
    // A missing delegate counts as Manual, so one of the choice rows still carries the checkmark.
    const bool automatic = delegate && delegate->isMapAutomaticSelectLocation();
    // A dequeued cell may have served another row, so the common state is set anew before the part
    // that depends on the key. Without the black text colour, a cell last used for the red delete
    // row could come back red as a choice.
    cell->setNeedChevron(false);
    cell->setNeedSwitch(false);
    cell->setButtonImage({});
    cell->setEnabled(true);
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    cell->label()->setTextColor(graphics::Color::black());
    if (key == kMapManual) {
        cell->label()->setText(foundation::localizedString("Manual"));
        cell->setNeedCheckmark(!automatic);
        cell->setDisplayMode(2);
        cell->setPosition(0);
        cell->setAccessibilityIdentifier("mapManualRow");
    } else if (key == kMapAuto) {
        cell->label()->setText(foundation::localizedString("Auto"));
        cell->setNeedCheckmark(automatic);
        cell->setDisplayMode(2);
        cell->setPosition(2);
        // The checkmark still follows the stored setting, so Auto can be ticked and disabled at
        // the same time.
        cell->setEnabled(LocationHelper::isEnabled());
        cell->setAccessibilityIdentifier("mapAutoRow");
    } else {
        cell->label()->setText(foundation::localizedString("Delete Geolocation"));
        cell->setNeedCheckmark(false);
        cell->setDisplayMode(3);
        cell->setPosition(3);
        cell->label()->setTextColor(graphics::Color(1, 0, 0, 1));
        cell->setAccessibilityIdentifier("mapDeleteRow");
    }
    return cell;
}

// Also called directly by cellForRowAtIndexPath to size the header frames, so a height must depend
// on the key and not on a cell that already exists.
double MoodMapSettingsViewController::heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath& indexPath) {
    const std::string& key = rows_[indexPath.row];
    if (key == kMapSpace0 || key == kMapTitle) return 10;
    if (key == kMapSpace1) return 48;
    if (key == kMapDeleteDescription) {
        graphics::TextAttributes attributes;
        attributes.font = graphics::Font::named("HelveticaNeue", 13);
        const graphics::AttributedString text(foundation::localizedString(kDeleteDescription), attributes);
        // Font and side margins repeat those of cellForRowAtIndexPath so that the text wraps at
        // the same places. The width is taken from the screen here, so the two agree when the
        // table spans it.
        const double width = ui::Screen::main().bounds().size.width - 30;
        // Rounding up keeps the last line from losing a fraction of a point: a measured 31.2 gives
        // 32 + 5 = 37.
        return std::ceil(graphics::measureText(text, {width, graphics::kUnboundedTextExtent}).height) + 5;
    }
    return 44;
}

// Choosing one row must also take the checkmark off the other, so both are reloaded. With the list
// from viewDidLoad these are rows 2 and 3 of section 0.
void MoodMapSettingsViewController::reloadChoiceRows() {
    std::vector<ui::IndexPath> paths;
    for (std::size_t row = 0; row < rows_.size(); ++row)
        if (rows_[row] == kMapAuto || rows_[row] == kMapManual) paths.push_back({0, row});
    tableView_->reloadRowsAtIndexPaths(paths, ui::TableViewRowAnimation::Automatic);
}

void MoodMapSettingsViewController::didSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& indexPath) {
    table.deselectRowAtIndexPath(indexPath, true);
    const std::string& key = rows_[indexPath.row];
    auto delegate = MoodAppDelegate::sharedDelegate();
    if (!delegate) return;
    if (key == kMapManual) {
        delegate->setIsMapAutomaticSelectLocation(false);
        reloadChoiceRows();
    } else if (key == kMapAuto) {
        // Auto is stored only while location is enabled. Otherwise the setting stays as it was and
        // the alert offers the system settings; on return the user has to tap Auto again.
        if (LocationHelper::isEnabled()) {
            delegate->setIsMapAutomaticSelectLocation(true);
            reloadChoiceRows();
            return;
        }
        showAlert("", foundation::localizedString("Enable geolocation in the application settings"),
                  foundation::localizedString("Open"), foundation::localizedString("Cancel"), [](int64_t result) {
                      if (result == 1) ui::Application::shared().openExternalURL(ui::Application::kOpenSettingsURLString);
                  });
    } else if (key == kMapDelete) {
        confirmDelete();
    }
}

void MoodMapSettingsViewController::confirmDelete() {
    // The answer may come after the screen has gone, so the callback holds it weakly and looks the
    // delegate up again.
    std::weak_ptr<MoodMapSettingsViewController> weak = sharedAs<MoodMapSettingsViewController>();
    showAlert(foundation::localizedString("Attention!"),
              foundation::localizedString("All location data will be permanently deleted. Are you sure?"),
              foundation::localizedString("Yes"), foundation::localizedString("Cancel"), [weak](int64_t result) {
                  auto self = weak.lock();
                  auto delegate = MoodAppDelegate::sharedDelegate();
                  // Result 1 is the Yes answer. The screen must still exist as well, because it
                  // reports the outcome; if it is gone, nothing is deleted.
                  if (result != 1 || !self || !delegate) return;
                  foundation::Error error;
                  // Success is told only when the save went through.
                  if (delegate->removeCoordinates(&error))
                      self->showAlert("", foundation::localizedString("All location data has been successfully deleted"),
                                      foundation::localizedString("OK"));
                  else
                      self->showAlert("", foundation::localizedString("Location data could not be deleted"),
                                      foundation::localizedString("OK"));
              });
}
