/*
 * Shows a two-row settings table whose switches store whether the dictation and hashtags steps are
 * skipped. Loading fills in the row titles and makes the controller both data source and delegate
 * of the table; each cell then gets the controller as its switch delegate, and the index that
 * comes back selects the setting to write. Row 0, switch index 0 and the dictation setting belong
 * together in the titles, the cells and the switch handler, so a new order has to change all
 * three.
 */
#include "app/recording/MoodWatchViewController.h"

#include "app/recording/MoodWatchHelper.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationController.h"

void MoodWatchViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodPortraitOnlyViewController::bindInterface(bindings);
    bindings.outlet("tableView", tableView_);
    bindings.action("back", [this](ui::Control&) { back(); });
}

void MoodWatchViewController::viewDidLoad() {
    MoodPortraitOnlyViewController::viewDidLoad();
    tableView_->setBackgroundPatternImage(ui::imageNamed("moodTexturePaper"));
    items_ = {foundation::localizedString("Skip dictation step"), foundation::localizedString("Skip hashtags step")};
    MoodSettingsCell::registerCellFiles(*tableView_);
    tableView_->setDataSource(sharedAs<MoodWatchViewController>());
    tableView_->setTableDelegate(sharedAs<MoodWatchViewController>());
    // Comes last, when the titles, the cell registration and the data source that the rows draw on
    // are in place.
    tableView_->reloadData();
}

void MoodWatchViewController::back() {
    if (auto navigation = navigationController()) navigation->popViewController(true);
}

void MoodWatchViewController::rightSwitchValueChanged(int64_t index, bool value) {
    // The cells are given only 0 and 1; any index but 0 goes to the hashtags setting.
    if (index == 0)
        MoodWatchHelper::setSkipDictation(value);
    else
        MoodWatchHelper::setSkipHashtags(value);
    MoodWatchHelper::sharedHelper()->saveSteps();
}

std::size_t MoodWatchViewController::numberOfRowsInSection(ui::TableView&, std::size_t) { return items_.size(); }

std::shared_ptr<ui::TableViewCell> MoodWatchViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                 const ui::IndexPath& indexPath) {
    auto cell = MoodSettingsCell::dequeue(table);
    if (!cell) return nullptr;
    const bool first = indexPath.row == 0;
    cell->label()->setText(items_[indexPath.row]);
    cell->setNeedChevron(false);
    cell->setNeedSwitch(true);
    cell->setIndex(first ? 0 : 1);
    cell->setPosition(first ? 0 : 2);
    // Read from the stored setting on each call, so a reload shows the current values.
    cell->setDefaultRightSwitchState(first ? MoodWatchHelper::skipDictation() : MoodWatchHelper::skipHashtags());
    cell->setSwitchDelegate(this);
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    cell->setButtonImage({});
    cell->rightSwitch()->setAccessibilityIdentifier(first ? "skipDictationSwitch" : "skipHashtagsSwitch");
    return cell;
}

double MoodWatchViewController::heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath& indexPath) {
    return indexPath.row == 0 ? 44 : 48;
}
