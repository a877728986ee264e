#pragma once
#include <functional>
#include <memory>
#include <string>

#include "app/core/MoodViewController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

// Settings key: the store has been opened once since the migration notice exists.
inline constexpr const char* kMoodMigration2in3Key = "migration2in3";
// Strings of the alert shown when the diary's store cannot be opened.
inline constexpr const char* kMoodStoreFailedTitleKey = "The diary could not be opened";
inline constexpr const char* kMoodStoreFailedMessageKey =
    "The entries could not be read. Nothing is saved until the app starts again.";
inline constexpr const char* kMoodStoreFailedDoneKey = "OK";
// Strings of the alert shown when the settings file exists but cannot be read.
inline constexpr const char* kMoodSettingsUnreadableTitleKey = "The settings could not be read";
inline constexpr const char* kMoodSettingsUnreadableMessageKey =
    "The app runs with its default settings. Changes to the settings will not be kept.";
// Strings of the alert shown when the diary's files or their folder can only be read.
inline constexpr const char* kMoodReadOnlyTitleKey = "The diary can only be read";
inline constexpr const char* kMoodReadOnlyMessageKey =
    "Its files cannot be written in this folder. New entries and changes will not be kept.";

// The first screen in the window: the theme colour with the app icon fading in and, until the store has
// been opened once by this version, a notice that the data are being migrated. When the icon is fully
// visible it runs the block that start-up gave it, once.
class MoodSplashViewController : public MoodPortraitOnlyViewController {
public:
    static constexpr double kIconFadeDuration = 0.25;

    // Reads "migration2in3" and starts listening to the store.
    explicit MoodSplashViewController(const std::string& nibName = "MoodSplashViewController",
                                      std::shared_ptr<foundation::Bundle> bundle = nullptr);
    ~MoodSplashViewController() override;

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void bindInterface(ui::InterfaceBindings& bindings) override;

    // The store has been added (also after a failed add): the notice goes.
    void stopMigrationProgress();
    // The store could not be added: the notice goes and the user is told; the block waits for the alert.
    void storeFailed();

    const std::function<void()>& block() const { return block_; }
    void setBlock(std::function<void()> block) { block_ = std::move(block); }
    // The setting as it was when the screen was made (null: never stored).
    const foundation::Value& ismigration2in3() const { return ismigration2in3_; }

    std::shared_ptr<ui::ImageView> imageView() const { return imageView_; }
    std::shared_ptr<ui::ImageView> iconImageView() const { return iconImageView_; }
    std::shared_ptr<ui::Label> migrationLabel() const { return migrationLabel_; }
    // The alert about the store while it is up.
    std::shared_ptr<ui::AlertController> failureAlert() const { return failureAlert_.lock(); }

private:
    void showFailureAlert();
    // Once, after any alert about the store: settings that could not be read, or files that can only be read.
    void showDataNotice();
    void iconShown();
    void runBlock();

    std::function<void()> block_;
    foundation::Value ismigration2in3_;
    std::shared_ptr<ui::ImageView> imageView_;
    std::shared_ptr<ui::ImageView> iconImageView_;
    std::shared_ptr<ui::Label> migrationLabel_;
    std::weak_ptr<ui::AlertController> failureAlert_;
    foundation::NotificationObserver stopObserver_;
    foundation::NotificationObserver failObserver_;
    bool storeFailed_ = false;
    // The store reported in before the view was loaded (a first start opens it early).
    bool migrationStopped_ = false;
    bool alertPending_ = false;
    bool iconShown_ = false;
    bool blockRan_ = false;
    bool dataNoticeShown_ = false;
};
