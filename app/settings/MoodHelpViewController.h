#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/core/controls/CVModalViewControllerDelegate.h"
#include "app/settings/MoodModalStackRoot.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/TableView.h"

// The help menu, the root of a modal stack with a hidden bar: rows Tutorial, FAQ, a spacer and About, and
// Back, which reports to its delegate, which dismisses the stack. The tutorial and About report to it.
class MoodHelpViewController : public MoodModalStackRoot,
                               public CVModalViewControllerDelegate,
                               public ui::TableViewDataSource,
                               public ui::TableViewDelegate {
public:
    explicit MoodHelpViewController(const std::string& nibName = "MoodHelpViewController",
                                    std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodModalStackRoot(nibName, std::move(bundle)) {}

    // Interface-file action.
    void back();
    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;
    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }
    bool shouldAutorotate() const override { return false; }
    unsigned supportedInterfaceOrientations() const override { return ui::InterfaceOrientationMaskPortrait; }

    void loadItems();
    const std::vector<std::string>& items() const { return items_; }
    const std::shared_ptr<ui::TableView>& tableView() const { return tableView_; }
    void showTutorial();
    void showFAQ();
    void showAbout();

    // Dismisses what the menu presented (About); with nothing presented, as after the pushed tutorial, the
    // whole help stack closes.
    void viewControllerDone(const std::shared_ptr<ui::ViewController>& controller) override;

    std::size_t numberOfRowsInSection(ui::TableView& tableView, std::size_t section) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    double heightForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    void didSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

private:
    std::shared_ptr<ui::TableView> tableView_;
    std::vector<std::string> items_;
};
