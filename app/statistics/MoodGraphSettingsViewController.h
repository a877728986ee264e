/*
 * Declares a table screen that is its own data source, table delegate and switch delegate, so
 * rows, selection look and stored values are handled in one class. The key list is the state they
 * share: the table methods answer from it, and it is empty until viewDidLoad has run.
 */
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/core/MoodViewController.h"
#include "app/core/controls/MoodSettingsCell.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"

// These keys identify the rows inside tableList_; their place in that list, not their text, gives
// the row number.
inline constexpr const char* kChartsSmooth = "kChartsSmooth";
inline constexpr const char* kChartsIncreaseWidth = "kChartsIncreaseWidth";

// The graphs' two switches, Smooth and Increase width, stored at once in the delegate's settings. Pushed by
// the graph screen (landscape) and by the settings hub (inside its portrait stack, whose rules then hold).
class MoodGraphSettingsViewController : public MoodViewController,
                                        public ui::TableViewDataSource,
                                        public ui::TableViewDelegate,
                                        public MoodSettingsCellSwitchDelegate {
public:
    // Without arguments the interface named after this class is used, and the null bundle is
    // passed on to the base class.
    explicit MoodGraphSettingsViewController(const std::string& nibName = "MoodGraphSettingsViewController",
                                             std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodViewController(nibName, std::move(bundle)) {}

    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;
    bool shouldAutorotate() const override { return true; }
    // Limits the rotation allowed above to landscape, which agrees with the two answers
    // preferredInterfaceOrientationForPresentation can give.
    unsigned supportedInterfaceOrientations() const override { return ui::InterfaceOrientationMaskLandscape; }
    ui::InterfaceOrientation preferredInterfaceOrientationForPresentation() const override;
    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }

    void backButtonClicked();
    void saveGraphSettings();

    const std::vector<std::string>& tableList() const { return tableList_; }
    const std::shared_ptr<ui::TableView>& tableView() const { return tableView_; }
    const std::shared_ptr<ui::Button>& backButton() const { return backButton_; }
    const std::shared_ptr<ui::Button>& doneButton() const { return doneButton_; }

    std::size_t numberOfSections(ui::TableView& tableView) override;
    std::size_t numberOfRowsInSection(ui::TableView& tableView, std::size_t section) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    double heightForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    std::optional<ui::IndexPath> willSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    void didDeselectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    void rightSwitchValueChanged(int64_t index, bool value) override;

private:
    // Rows are compared through this lookup and not with fixed numbers, so the order can change in
    // viewDidLoad alone.
    int64_t indexOf(const char* key) const;
    // The outlets are filled through bindInterface and are null before it; the code tests them
    // before use.
    std::shared_ptr<ui::TableView> tableView_;
    std::shared_ptr<ui::Button> backButton_, doneButton_;
    std::shared_ptr<ui::Label> titleLabel_;
    // Row keys, top first.
    std::vector<std::string> tableList_;
};
