/*
 * Runs a fixed four-row menu whose rows open further screens. The row index ties everything
 * together: it selects the title in items_, the look in kRows and the action on a tap. The
 * tutorial and FAQ are pushed on the navigation stack, while About is presented over it. Screens
 * given this controller as delegate come back through viewControllerDone.
 */
#include "app/settings/MoodHelpViewController.h"

#include "app/core/MoodTutorialViewController.h"
#include "app/core/controls/MoodSettingsCell.h"
#include "app/settings/MoodAboutViewController.h"
#include "app/settings/MoodFAQViewController.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationController.h"

namespace {

// These values index both kRows and items_, so a row added or moved here must change in both at
// the same place.
enum Row : std::size_t { kTutorial = 0, kFAQ = 1, kSpacer = 2, kAbout = 3 };

struct RowLook {
    const char* identifier;
    int32_t position;
    bool chevron;
    double height;
};

// In the spacer's entry only the height is read, because its cell is returned before the other
// fields are used.
constexpr RowLook kRows[] = {
    {"helpTutorial", 0, true, 45},
    {"helpFAQ", 1, true, 48},
    {"", 4, false, 26},
    {"helpAbout", 3, false, 48},
};

}  // namespace

void MoodHelpViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodModalStackRoot::bindInterface(bindings);
    bindings.outlet("tableView", tableView_);
    bindings.action("back", [this](ui::Control&) { back(); });
}

void MoodHelpViewController::viewDidLoad() {
    MoodModalStackRoot::viewDidLoad();
    view()->setBackgroundPatternImage(ui::imageNamed("moodTexturePaper"));
    // The titles must exist before the reload below, since the row count is the size of items_.
    loadItems();
    // Registered before the reload, which can ask for cells.
    MoodSettingsCell::registerCellFiles(*tableView_);
    tableView_->setDataSource(sharedAs<MoodHelpViewController>());
    tableView_->setTableDelegate(sharedAs<MoodHelpViewController>());
    tableView_->reloadData();
}

void MoodHelpViewController::loadItems() {
    // The empty string holds the spacer's place; without it "About" would land on row 2.
    items_ = {foundation::localizedString("Tutorial"), foundation::localizedString("FAQ"), "",
              foundation::localizedString("About")};
}

void MoodHelpViewController::back() {
    reportDone();
}

void MoodHelpViewController::showTutorial() {
    auto navigation = navigationController();
    if (!navigation) return;
    auto tutorial = std::make_shared<MoodTutorialViewController>();
    // The tutorial gets a delegate because its end is reported to this menu; the FAQ page pops
    // itself and needs none.
    tutorial->setDelegate(sharedAs<MoodHelpViewController>());
    navigation->pushViewController(tutorial, true);
}

void MoodHelpViewController::showFAQ() {
    if (auto navigation = navigationController()) navigation->pushViewController(std::make_shared<MoodFAQViewController>(), true);
}

void MoodHelpViewController::showAbout() {
    // Presented, not pushed, so it has no back step on the navigation stack and relies on the
    // delegate to be dismissed.
    auto about = std::make_shared<MoodAboutViewController>();
    about->setDelegate(sharedAs<MoodHelpViewController>());
    presentViewController(about, true);
}

// The sender is ignored: whichever screen reports, the same dismissal runs.
void MoodHelpViewController::viewControllerDone(const std::shared_ptr<ui::ViewController>&) {
    dismissViewController(true);
}

std::size_t MoodHelpViewController::numberOfRowsInSection(ui::TableView&, std::size_t) { return items_.size(); }

std::shared_ptr<ui::TableViewCell> MoodHelpViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                const ui::IndexPath& indexPath) {
    // There is no bounds check, so the row must be below 4; numberOfRowsInSection keeps to that
    // once loadItems has run.
    const RowLook& look = kRows[indexPath.row];
    if (indexPath.row == kSpacer) {
        auto cell = table.dequeueReusableCellWithIdentifier(kStandardSeparatorCellId);
        if (!cell) cell = std::make_shared<MoodSettingsSeparatorCell>();
        // Keeps the spacer from reacting to touches; didSelectRowAtIndexPath has no branch for it
        // either.
        cell->setUserInteractionEnabled(false);
        return cell;
    }
    auto cell = MoodSettingsCell::dequeue(table);
    if (!cell) return nullptr;
    // Cells are reused, so each property is set again, even to its plain value; otherwise a row
    // could show what an earlier one left behind.
    cell->setDisplayMode(0);
    cell->setNeedSwitch(false);
    cell->setNeedChevron(look.chevron);
    cell->setPosition(look.position);
    cell->label()->setText(items_[indexPath.row]);
    cell->label()->setAccessibilityIdentifier(look.identifier);
    cell->setButtonImage(graphics::Image());
    return cell;
}

// The four heights add up to 45 + 48 + 26 + 48 = 167.
double MoodHelpViewController::heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath& indexPath) {
    return kRows[indexPath.row].height;
}

void MoodHelpViewController::didSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& indexPath) {
    if (indexPath.row == kTutorial) showTutorial();
    if (indexPath.row == kFAQ) showFAQ();
    if (indexPath.row == kAbout) showAbout();
    // Runs for every row, so the highlight is cleared even if no screen could be opened.
    table.deselectRowAtIndexPath(indexPath, true);
}
