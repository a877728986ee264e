#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/core/MoodViewController.h"
#include "app/core/controls/MoodSettingsCell.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/TableView.h"

class MoodSyncManager;

// The sync screen behind the hub's Sync row: a switch that turns sync over iCloud on and off, a status line
// with the last result and a Synchronize row. It works only through the sync manager and the application
// delegate's two sync settings; the status lives in the manager, so it outlives the screen.
class MoodSyncingViewController : public MoodViewController,
                                  public MoodSettingsCellSwitchDelegate,
                                  public ui::TableViewDataSource,
                                  public ui::TableViewDelegate {
public:
    static constexpr const char* kSyncingSpace0 = "kSyncingSpace0";
    static constexpr const char* kSyncingEnabled = "kSyncingEnabled";
    static constexpr const char* kSyncingStatus = "kSyncingStatus";
    static constexpr const char* kSyncingManualSync = "kSyncingManualSync";
    // Status: nothing to show, synchronizing, finished (the line shows the last result).
    static constexpr int kStatusNone = 0, kStatusSynchronizing = 1, kStatusFinished = 2;

    explicit MoodSyncingViewController(const std::string& nibName = "MoodSyncingViewController",
                                       std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodViewController(nibName, std::move(bundle)) {}

    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;
    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }

    const std::vector<std::string>& rows() const { return rows_; }
    const std::shared_ptr<ui::TableView>& tableView() const { return tableView_; }
    int status() const;
    void setStatus(int status);
    // The status line's text for the current state.
    std::string statusText() const;
    void updateButtons();
    void didBeginSyncing();
    void didEndSyncing();
    void syncButtonClicked();
    // The connect sequence for a service.
    void initService(const std::string& service);
    void backButtonClicked();
    void closeButtonClicked();
    // Interface-file action of the Back button.
    void back() { backButtonClicked(); }

    void rightSwitchValueChanged(int64_t index, bool value) override;
    std::size_t numberOfRowsInSection(ui::TableView& tableView, std::size_t section) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    double heightForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    void didSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

private:
    void refreshRows();
    void reloadRow(const std::string& row);
    std::shared_ptr<MoodSettingsCell> switchCell() const;
    // The connect sequence's follow-up syncs: they hold the manager, and touch the screen only while it lives.
    static void followUp(std::weak_ptr<MoodSyncingViewController> screen, int attempt);

    std::vector<std::string> rows_ = {kSyncingSpace0, kSyncingEnabled, kSyncingStatus, kSyncingManualSync};
    std::shared_ptr<ui::TableView> tableView_;
    std::shared_ptr<ui::Button> backButton_;
    foundation::NotificationObserver beginObserver_, endObserver_;
    bool statusBlanked_ = false;
};
