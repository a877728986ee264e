/*
 * Declares a settings screen that serves as its own table's data source and delegate and also
 * receives the switch changes of its cells. The table view comes from the interface bindings, the
 * titles from the loading of the view, and the row count is the number of titles.
 */
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/core/MoodViewController.h"
#include "app/core/controls/MoodSettingsCell.h"
#include "platform/ui/TableView.h"

// The watch's two options, each stored and sent to the watch at once.
class MoodWatchViewController : public MoodPortraitOnlyViewController,
                                public MoodSettingsCellSwitchDelegate,
                                public ui::TableViewDataSource,
                                public ui::TableViewDelegate {
public:
    explicit MoodWatchViewController(const std::string& nibName = "MoodWatchViewController",
                                     std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodPortraitOnlyViewController(nibName, std::move(bundle)) {}

    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }
    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;
    void back();

    const std::shared_ptr<ui::TableView>& tableView() const { return tableView_; }
    const std::vector<std::string>& items() const { return items_; }

    void rightSwitchValueChanged(int64_t index, bool value) override;
    std::size_t numberOfRowsInSection(ui::TableView& tableView, std::size_t section) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    double heightForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

private:
    // Null until bindInterface has connected the outlet; viewDidLoad uses it directly, so the
    // binding has to come first.
    std::shared_ptr<ui::TableView> tableView_;
    // Row titles, looked up by row number; empty until viewDidLoad, so there are no rows before
    // that.
    std::vector<std::string> items_;
};
