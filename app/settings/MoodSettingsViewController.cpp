/*
 * Shows a table of settings rows and pushes the matching screen when one is tapped. String keys in
 * sections_ drive it: the cell, height and tap methods each look up the key at the row and branch
 * on it. The list is rebuilt on each appearance. Whether a watch is paired is asked anew at each
 * use and changes the layout, not the number of rows.
 */
#include "app/settings/MoodSettingsViewController.h"

#include "app/core/support/MoodColors.h"
#include "app/core/support/MoodSettingsUtils.h"
#include "app/history/MoodHistoryScreens.h"
#include "app/recording/MoodCaptureEditViewController.h"
#include "app/recording/MoodWatchHelper.h"
#include "app/recording/MoodWatchViewController.h"
#include "app/reminders/MoodRemindersViewController.h"
#include "app/core/controls/MoodSettingsCell.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationController.h"

void MoodSettingsViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodModalStackRoot::bindInterface(bindings);
    bindings.outlet("settingsTable", settingsTable_);
    bindings.action("close", [this](ui::Control&) { close(); });
}

void MoodSettingsViewController::close() {
    reportDone();
}

// Does not reload the table itself; viewWillAppear does so through loadSections, after the data
// source and delegate are set here.
void MoodSettingsViewController::viewDidLoad() {
    MoodModalStackRoot::viewDidLoad();
    view()->setClipsToBounds(true);
    view()->setBackgroundPatternImage(ui::imageNamed("moodTexturePaper"));
    MoodSettingsCell::registerCellFiles(*settingsTable_);
    settingsTable_->setDataSource(sharedAs<MoodSettingsViewController>());
    settingsTable_->setTableDelegate(sharedAs<MoodSettingsViewController>());
}

void MoodSettingsViewController::viewWillAppear(bool animated) {
    MoodModalStackRoot::viewWillAppear(animated);
    // Repeated on each appearance, so a watch paired or unpaired while another screen was showing
    // is reflected on return.
    loadSections();
}

bool MoodSettingsViewController::watchPaired() { return MoodWatchHelper::sharedHelper()->isPaired(); }

void MoodSettingsViewController::loadSections() {
    // The watch key stays in the list even without a watch; its row is then hidden and given no
    // height, so row indexes do not shift.
    sections_ = {kMoodsRow, kMapRow, kRemindersRow, kWatchRow};
    if (settingsTable_) settingsTable_->reloadData();
}

std::size_t MoodSettingsViewController::numberOfRowsInSection(ui::TableView&, std::size_t) { return sections_.size(); }

std::shared_ptr<ui::TableViewCell> MoodSettingsViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                    const ui::IndexPath& indexPath) {
    // The keys are std::string, so the comparisons below go by content and not by pointer.
    const std::string& key = sections_[indexPath.row];
    const bool moods = key == kMoodsRow, map = key == kMapRow, watch = key == kWatchRow;
    const bool reminders = key == kRemindersRow;
    auto cell = MoodSettingsCell::dequeue(table);
    if (!cell) return nullptr;
    cell->setDisplayMode(0);
    cell->setNeedChevron(true);
    cell->setNeedSwitch(false);
    // The reminders row closes the group when no watch is paired.
    cell->setPosition(moods ? 0 : map ? 1 : reminders ? (watchPaired() ? 1 : 2) : 2);
    // The watch is the final fallback in these chains, so a new key needs its own branch or it
    // will look like the watch row.
    cell->label()->setText(foundation::localizedString(moods ? "Moods" : map ? "Location" : reminders ? "Reminders" : "Watch"));
    // Uses the key, not the title, so the identifier stays the same in every language.
    cell->label()->setAccessibilityIdentifier(key);
    cell->setButtonImage(MoodSettingsUtils::invertColor(ui::imageNamed(moods ? "moods" : map ? "map" : reminders ? "reminders" : "watch"), MoodColors::background7()));
    // Keeps the content inside the cell's bounds, which matters when the watch row has height 0.
    cell->setClipsToBounds(true);
    // Set for every row, because a reused cell may have been hidden as the watch row before.
    cell->setHidden(watch && !watchPaired());
    return cell;
}

// The last visible row is the taller one. With a watch the heights are 44 + 44 + 44 + 48 = 180,
// without one 44 + 44 + 48 + 0 = 136. The test must match the one used for position and hiding in
// the cell method.
double MoodSettingsViewController::heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath& indexPath) {
    if (sections_[indexPath.row] == kWatchRow) return watchPaired() ? 48 : 0;
    if (sections_[indexPath.row] == kRemindersRow) return watchPaired() ? 44 : 48;
    return 44;
}

void MoodSettingsViewController::didSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& indexPath) {
    // Comes before the navigation check, so the highlight also clears when nothing can be pushed.
    table.deselectRowAtIndexPath(indexPath, true);
    auto navigation = navigationController();
    if (!navigation) return;
    const std::string& key = sections_[indexPath.row];
    if (key == kMoodsRow) navigation->pushViewController(std::make_shared<MoodCaptureEditViewController>(), true);
    if (key == kMapRow) navigation->pushViewController(makeMoodMapSettingsViewController(), true);
    if (key == kRemindersRow) navigation->pushViewController(std::make_shared<MoodRemindersViewController>(), true);
    // Pairing is checked again because it may have ended since the table was loaded.
    if (key == kWatchRow && watchPaired()) navigation->pushViewController(std::make_shared<MoodWatchViewController>(), true);
}
