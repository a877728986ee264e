#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/graphics/Color.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController.h"

// One entry of an action sheet: its (already translated) title and the result it reports.
class MoodActionItem {
public:
    MoodActionItem(std::string title, int64_t result) : title_(std::move(title)), result_(result) {}
    static std::shared_ptr<MoodActionItem> actionItem(std::string title, int64_t result);

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    int64_t result() const { return result_; }
    void setResult(int64_t result) { result_ = result; }

private:
    std::string title_;
    int64_t result_;
};

// Results that give an action its button style.
inline constexpr int64_t kMoodActionResultDestructive = 4;
inline constexpr int64_t kMoodActionResultCancel = 5;
// What alerts report for their two buttons.
inline constexpr int64_t kMoodAlertResultDone = 1;
inline constexpr int64_t kMoodAlertResultCancel = 0;

// An alert action that carries the result it stands for.
class MoodAlertAction : public ui::AlertAction {
public:
    using Handler = std::function<void(MoodAlertAction& action)>;
    MoodAlertAction(std::string title, ui::AlertActionStyle style, int64_t result, Handler handler);
    // Destructive for result 4, cancel for 5, default otherwise; a null handler does nothing when chosen.
    static std::shared_ptr<MoodAlertAction> actionWithTitle(std::string title, int64_t result, Handler handler);

    int64_t result() const { return result_; }
    void setResult(int64_t result) { result_ = result; }

private:
    int64_t result_;
};

// The base of every screen: picks the interface file for the phone, presents full screen and offers the
// alerts and action sheets through which screens ask the user.
class MoodViewController : public ui::ViewController {
public:
    using CompletionHandler = std::function<void(int64_t result)>;

    MoodViewController() = default;
    // The interface file is chosen by interfaceFileName.
    MoodViewController(const std::string& nibName, std::shared_ptr<foundation::Bundle> bundle);

    // The screens with their own layouts on notched phones (screen families 0 to 4).
    static const std::array<const char*, 22>& notchedVariantNames();
    // The requested name with "X" appended on a notched phone when it is one of those names and does not
    // already end in "X"; every other name unchanged.
    static std::string interfaceFileName(std::string_view requested);

    ui::ModalPresentationStyle modalPresentationStyle() const override { return ui::ModalPresentationStyle::FullScreen; }
    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::Default; }

    // One default button that only closes the alert.
    std::shared_ptr<ui::AlertController> showAlert(const std::string& title, const std::string& message,
                                                   const std::string& done);
    // Done (default style, result 1) first, then cancel (cancel style, result 0); absent titles add no button.
    std::shared_ptr<ui::AlertController> showAlert(const std::string& title, const std::string& message,
                                                   const std::optional<std::string>& done,
                                                   const std::optional<std::string>& cancel,
                                                   CompletionHandler completionHandler);
    // The same with the done button's style and both buttons' title colours chosen by the caller.
    std::shared_ptr<ui::AlertController> showAlert(const std::string& title, const std::string& message,
                                                   const std::optional<std::string>& done,
                                                   std::optional<graphics::Color> doneColor,
                                                   ui::AlertActionStyle doneStyle,
                                                   const std::optional<std::string>& cancel,
                                                   std::optional<graphics::Color> cancelColor,
                                                   CompletionHandler completionHandler);
    // One button per item, in order, reporting the item's result.
    std::shared_ptr<ui::AlertController> showActionSheet(const std::optional<std::string>& title,
                                                         const std::optional<std::string>& message,
                                                         const std::vector<std::shared_ptr<MoodActionItem>>& items,
                                                         CompletionHandler completionHandler);
    // The same; the view is not used.
    std::shared_ptr<ui::AlertController> showActionSheet(const std::optional<std::string>& title,
                                                         const std::optional<std::string>& message,
                                                         const std::vector<std::shared_ptr<MoodActionItem>>& items,
                                                         const std::shared_ptr<ui::View>& view,
                                                         CompletionHandler completionHandler);
};

// Screens that never rotate.
class MoodPortraitOnlyViewController : public MoodViewController {
public:
    using MoodViewController::MoodViewController;
    ui::StatusBarStyle preferredStatusBarStyle() const override;
    bool shouldAutorotate() const override { return false; }
    unsigned supportedInterfaceOrientations() const override { return ui::InterfaceOrientationMaskPortrait; }
};

// The root stack and the modal stacks of the settings hub and the help menu: portrait, and able to turn
// back to it but never away from it.
class MoodPortraitOnlyNavigationController : public ui::NavigationController {
public:
    using ui::NavigationController::NavigationController;
    ui::ModalPresentationStyle modalPresentationStyle() const override { return ui::ModalPresentationStyle::FullScreen; }
    ui::StatusBarStyle preferredStatusBarStyle() const override;
    bool shouldAutorotate() const override;
    unsigned supportedInterfaceOrientations() const override { return ui::InterfaceOrientationMaskPortrait; }
    ui::InterfaceOrientation preferredInterfaceOrientationForPresentation() const override {
        return ui::InterfaceOrientation::Portrait;
    }
};

// The modal stack of the graph screen.
class MoodLandscpeOnlyNavigationController : public ui::NavigationController {
public:
    using ui::NavigationController::NavigationController;
    ui::ModalPresentationStyle modalPresentationStyle() const override { return ui::ModalPresentationStyle::FullScreen; }
    ui::StatusBarStyle preferredStatusBarStyle() const override;
    bool shouldAutorotate() const override { return true; }
    unsigned supportedInterfaceOrientations() const override { return ui::InterfaceOrientationMaskLandscape; }
    ui::InterfaceOrientation preferredInterfaceOrientationForPresentation() const override {
        return ui::InterfaceOrientation::LandscapeLeft;
    }
};
