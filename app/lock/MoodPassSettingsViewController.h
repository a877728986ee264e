#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/MoodViewController.h"
#include "app/core/controls/MoodSettingsCell.h"
#include "platform/graphics/Font.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/TableView.h"

class MoodPassInputViewController;

// The passcode's settings behind the hub's "Pass Code" row: set a first code, change or remove it, switch
// biometric unlock (only where it is available) and keep a password recovery key. Setting a key asks for the
// current code first, since a key can set a new code. Rows and switches always show what is stored; a code
// or key the keychain would not take says "The passcode could not be saved."
class MoodPassSettingsViewController : public MoodPortraitOnlyViewController,
                                       public MoodSettingsCellSwitchDelegate,
                                       public ui::TableViewDataSource,
                                       public ui::TableViewDelegate {
public:
    static constexpr const char* kEnablePasscodeRow = "kEnablePasscodeRow";
    static constexpr const char* kDisablePasscodeRow = "kDisablePasscodeRow";
    static constexpr const char* kChangePasscodeRow = "kChangePasscodeRow";
    static constexpr const char* kBiometricRow = "kBiometricRow";
    static constexpr const char* kSecretKeyRow = "kSecretKeyRow";
    // After an accepted code the screen stays a second, so the last dot is seen.
    static constexpr double kDismissDelay = 1.0;

    explicit MoodPassSettingsViewController(const std::string& nibName = "MoodPassSettingsViewController",
                                            std::shared_ptr<foundation::Bundle> bundle = nullptr);

    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }
    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;

    void loadPassSettingsItems();
    const std::vector<std::string>& settingsArray() const { return settingsArray_; }
    const std::shared_ptr<ui::TableView>& settingsTable() const { return settingsTable_; }
    // The recovery-key alert while it is open.
    const std::shared_ptr<ui::AlertController>& alertController() const { return alertController_; }
    void done();

    // The largest size, to a tenth, at which `text` fits `maxWidth` on one line (at most 15 points smaller).
    static double newFontSize(const std::string& text, const graphics::Font& font, double maxWidth);

    void rightSwitchValueChanged(int64_t index, bool value) override;
    std::size_t numberOfRowsInSection(ui::TableView& tableView, std::size_t section) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    double heightForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    void didSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

    // The recovery-key alert's field changed: Save only while it holds something.
    void handleTextFieldDidChange(ui::TextField& field);

private:
    void presentPassScreen(bool changeMode, const std::string& title, bool keyCountsAsCode,
                           std::function<void()> accepted, std::function<void()> cancelled);
    void reloadRows();
    void askForSecretKey();
    void couldNotSave();

    std::vector<std::string> settingsArray_;
    std::shared_ptr<ui::TableView> settingsTable_;
    std::shared_ptr<ui::Button> doneButton_;
    std::shared_ptr<ui::AlertController> alertController_;
    std::shared_ptr<ui::AlertAction> saveAction_;
    // The label's font as its file gives it, before the recovery row fits its own.
    std::optional<graphics::Font> labelFont_;
};
