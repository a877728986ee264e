#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/controls/CVModalViewControllerDelegate.h"
#include "app/settings/MoodModalStackRoot.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/TableView.h"

// The hub's row keys; a row's accessibility identifier is its key.
inline constexpr const char* kMoodsRow = "kMoodsRow";
inline constexpr const char* kTemplateRow = "kTemplateRow";
inline constexpr const char* kChartsRow = "kChartsRow";
inline constexpr const char* kMapRow = "kMapRow";
inline constexpr const char* kRemindersRow = "kRemindersRow";
inline constexpr const char* kBackupRow = "kBackupRow";
inline constexpr const char* kSyncRow = "kSyncRow";
inline constexpr const char* kLockRow = "kLockRow";
inline constexpr const char* kExportRow = "kExportRow";
inline constexpr const char* kWatchRow = "kWatchRow";
inline constexpr const char* kSpaceAndDropboxRow = "kSpaceAndDropboxRow";
inline constexpr const char* kDropboxDisconnectRow = "kDropboxDisconnectRow";
inline constexpr const char* kDropboxAccountRow = "kDropboxAccountRow";

// The settings hub, the root of a modal stack: thirteen rows, ten that push a settings screen of their own
// interface file and, while Dropbox is linked, a Dropbox header, the unlink row and the account's name (else
// three empty rows). Done reports to the delegate, which dismisses the stack.
class MoodSettingsViewController : public MoodModalStackRoot,
                                   public CVModalViewControllerDelegate,
                                   public ui::TableViewDataSource,
                                   public ui::TableViewDelegate {
public:
    static constexpr std::size_t kRowCount = 13;

    explicit MoodSettingsViewController(const std::string& nibName = "MoodSettingsViewController",
                                        std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodModalStackRoot(nibName, std::move(bundle)) {}
    ~MoodSettingsViewController() override;

    // Interface-file action of the Done button.
    void done();
    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }
    bool shouldAutorotate() const override { return false; }
    unsigned supportedInterfaceOrientations() const override { return ui::InterfaceOrientationMaskPortrait; }

    // Dismisses what the hub presented.
    void viewControllerDone(const std::shared_ptr<ui::ViewController>& controller) override;

    // Rebuilds the row keys from the Dropbox link and reloads the table.
    void loadSections();
    // Asks for the linked account's name; the answer reloads the account row alone.
    void dropboxLinked();
    void dropboxUnlinked() {}

    const std::vector<std::string>& sections() const { return sections_; }
    const std::shared_ptr<ui::TableView>& settingsTable() const { return settingsTable_; }
    const std::string& dropboxLoginString() const { return dropboxLoginString_; }
    const std::optional<ui::IndexPath>& indexTable() const { return indexTable_; }
    // The screen a row opens, made from the interface file of its class name; null for the other rows.
    static std::shared_ptr<ui::ViewController> makeScreenForRow(const std::string& key);

    std::size_t numberOfRowsInSection(ui::TableView& tableView, std::size_t section) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    double heightForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    std::optional<ui::IndexPath> willSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    void didSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    void didDeselectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

private:
    static bool watchPaired();
    static bool dropboxAuthorised();
    void showRowBackground(ui::TableView& table, const ui::IndexPath& indexPath, bool shown);
    void confirmUnlink();

    std::shared_ptr<ui::TableView> settingsTable_;
    std::vector<std::string> sections_;
    std::optional<ui::IndexPath> indexTable_;
    std::string dropboxLoginString_;
    std::vector<foundation::NotificationObserver> observers_;
};
