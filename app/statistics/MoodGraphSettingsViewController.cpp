/*
 * Shows a table of two switch rows and writes a flipped switch straight into the app delegate's
 * settings. The list of keys filled in viewDidLoad fixes the row order. Building a cell and
 * handling a switch both find their row in that list through indexOf, so a row number means the
 * same in both. Leaving by the back button sends the smoothing setting once more before the screen
 * goes away.
 */
#include "app/statistics/MoodGraphSettingsViewController.h"

#include <algorithm>

#include "app/core/MoodAppDelegate.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"

void MoodGraphSettingsViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    bindings.outlet("tableView", tableView_);
    bindings.outlet("backButton", backButton_);
    bindings.outlet("doneButton", doneButton_);
    bindings.outlet("titleLabel", titleLabel_);
    bindings.action("backButtonClicked", [this](ui::Control&) { backButtonClicked(); });
}

// Keeps LandscapeLeft when the status bar already has it, so the screen does not turn round; any
// other orientation, portrait included, gives LandscapeRight.
ui::InterfaceOrientation MoodGraphSettingsViewController::preferredInterfaceOrientationForPresentation() const {
    return ui::Application::shared().statusBarOrientation() == ui::InterfaceOrientation::LandscapeLeft
               ? ui::InterfaceOrientation::LandscapeLeft
               : ui::InterfaceOrientation::LandscapeRight;
}

void MoodGraphSettingsViewController::viewDidLoad() {
    MoodViewController::viewDidLoad();
    // In a navigation stack the back button shows and the done button hides; without one it is the
    // other way round.
    const bool stacked = navigationController() != nullptr;
    if (doneButton_) doneButton_->setHidden(stacked);
    if (backButton_) backButton_->setHidden(!stacked);
    if (tableView_) {
        auto self = sharedAs<MoodGraphSettingsViewController>();
        // Registered before the reload below, because cellForRowAtIndexPath dequeues cells of this
        // kind.
        MoodSettingsCell::registerCellFiles(*tableView_);
        tableView_->setDataSource(self);
        tableView_->setTableDelegate(self);
    }
    // The order here is the row order: Smooth is row 0, Increase width row 1. It must be filled
    // before reloadData, since the row count is this list's size.
    tableList_ = {kChartsSmooth, kChartsIncreaseWidth};
    if (titleLabel_) titleLabel_->setText(foundation::localizedString("Settings"));
    view()->setBackgroundPatternImage(ui::imageNamed("moodTexturePaper"));
    if (tableView_) tableView_->reloadData();
}

// Compares by text, not by pointer, as the list holds std::string. A key that is not in the list
// gives -1, which no table row equals.
int64_t MoodGraphSettingsViewController::indexOf(const char* key) const {
    const auto found = std::find(tableList_.begin(), tableList_.end(), key);
    return found == tableList_.end() ? -1 : int64_t(found - tableList_.begin());
}

std::size_t MoodGraphSettingsViewController::numberOfSections(ui::TableView&) { return 1; }

std::size_t MoodGraphSettingsViewController::numberOfRowsInSection(ui::TableView&, std::size_t) { return tableList_.size(); }

double MoodGraphSettingsViewController::heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) { return 44; }

std::shared_ptr<ui::TableViewCell> MoodGraphSettingsViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                          const ui::IndexPath& indexPath) {
    auto cell = MoodSettingsCell::dequeue(table);
    if (!cell) return nullptr;
    const int64_t row = int64_t(indexPath.row);
    auto delegate = MoodAppDelegate::sharedDelegate();
    const bool smooth = row == indexOf(kChartsSmooth);
    // Row 0 is smooth and row 1 passes as the width row; a row that matches neither key returns
    // the cell as dequeued, with nothing set.
    if (!smooth && row != indexOf(kChartsIncreaseWidth)) return cell;
    cell->label()->setText(foundation::localizedString(smooth ? "Smooth" : "Increase width"));
    cell->setIndex(row);
    cell->setNeedChevron(false);
    cell->setPosition(smooth ? 0 : 2);
    cell->setNeedSwitch(true);
    // Without an app delegate the switch starts off.
    cell->setDefaultRightSwitchState(delegate && (smooth ? delegate->graphSmoothed() : delegate->graphIncreaseWidth()));
    cell->setSwitchDelegate(this);
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    cell->setButtonImage({});
    cell->setAccessibilityIdentifier(smooth ? "graphSettingsSmooth" : "graphSettingsWidth");
    return cell;
}

std::optional<ui::IndexPath> MoodGraphSettingsViewController::willSelectRowAtIndexPath(ui::TableView& table,
                                                                                       const ui::IndexPath& indexPath) {
    // Asks the table for its existing cell; a null result stays null through the cast, and the
    // background is then left alone. didDeselectRowAtIndexPath undoes the hiding.
    if (auto cell = std::dynamic_pointer_cast<MoodSettingsCell>(table.cellForRowAtIndexPath(indexPath)))
        cell->backgroundImage()->layer()->setHidden(true);
    return indexPath;
}

void MoodGraphSettingsViewController::didDeselectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& indexPath) {
    if (auto cell = std::dynamic_pointer_cast<MoodSettingsCell>(table.cellForRowAtIndexPath(indexPath)))
        cell->backgroundImage()->layer()->setHidden(false);
}

// Turns the reported row back into its setting: 0 writes the smoothing, 1 the increased width.
// Another index changes nothing.
void MoodGraphSettingsViewController::rightSwitchValueChanged(int64_t index, bool value) {
    auto delegate = MoodAppDelegate::sharedDelegate();
    if (!delegate) return;
    if (index == indexOf(kChartsSmooth))
        delegate->setGraphSmoothed(value);
    else if (index == indexOf(kChartsIncreaseWidth))
        delegate->setGraphIncreaseWidth(value);
}

void MoodGraphSettingsViewController::saveGraphSettings() {
    // Posts the smoothing notice again, so an open graph redraws with both current values.
    if (auto delegate = MoodAppDelegate::sharedDelegate()) delegate->setGraphSmoothed(delegate->graphSmoothed());
}

void MoodGraphSettingsViewController::backButtonClicked() {
    saveGraphSettings();
    // The same test as in viewDidLoad: a stacked screen is popped, one presented on its own is
    // dismissed.
    if (auto navigation = navigationController())
        navigation->popViewController(true);
    else
        dismissViewController(true);
}
