/*
 * Declares a settings screen that is its own table's data source and delegate, turning a row index
 * into a string key before deciding what to show or do. The keys are public and the accessors
 * expose the rows, table and buttons, so a caller can find a row by key instead of by a fixed
 * number.
 */
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/core/MoodViewController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"

// These texts are identifiers compared with the entries of rows_ and are not shown. The order on
// screen comes from viewDidLoad, not from the order of the constants.
inline constexpr const char* kMapSpace0 = "kMapSpace0";
inline constexpr const char* kMapTitle = "kMapTitle";
inline constexpr const char* kMapManual = "kMapManual";
inline constexpr const char* kMapAuto = "kMapAuto";
inline constexpr const char* kMapSpace1 = "kMapSpace1";
inline constexpr const char* kMapDelete = "kMapDelete";
inline constexpr const char* kMapDeleteDescription = "kMapDeleteDescription";

// How a new entry gets its place, Manual or Auto, and the removal of every entry's place.
class MoodMapSettingsViewController : public MoodViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    explicit MoodMapSettingsViewController(const std::string& nibName = "MoodMapSettingsViewController",
                                           std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodViewController(nibName, std::move(bundle)) {}

    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }

    void backButtonClicked();
    void didBecomeActive();

    // Empty until viewDidLoad fills it; from then on the index of a key is its row number.
    const std::vector<std::string>& rows() const { return rows_; }
    const std::shared_ptr<ui::TableView>& tableView() const { return tableView_; }
    const std::shared_ptr<ui::Button>& backButton() const { return backButton_; }
    const std::shared_ptr<ui::Button>& doneButton() const { return doneButton_; }

    std::size_t numberOfRowsInSection(ui::TableView& tableView, std::size_t section) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    double heightForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    void didSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

private:
    void reloadChoiceRows();
    void confirmDelete();
    // The table, buttons and title are outlets, set through bindInterface rather than created
    // here.
    std::shared_ptr<ui::TableView> tableView_;
    std::shared_ptr<ui::Button> backButton_, doneButton_;
    std::shared_ptr<ui::Label> titleLabel_;
    std::vector<std::string> rows_;
    // Keeps the registration made in viewDidLoad, whose callback leads to didBecomeActive.
    foundation::NotificationObserver activeObserver_;
};
