#pragma once
#include "platform/foundation/NotificationCenter.h"
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/ui/Control.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

namespace ui {

// The phone's numbering.
enum class AlertControllerStyle { ActionSheet = 0, Alert = 1 };
enum class AlertActionStyle { Default = 0, Cancel = 1, Destructive = 2 };

// One button of an alert. Subclasses may carry data of their own (held by std::shared_ptr).
class AlertAction : public std::enable_shared_from_this<AlertAction> {
public:
    using Handler = std::function<void(AlertAction& action)>;
    AlertAction(std::string title, AlertActionStyle style, Handler handler);
    virtual ~AlertAction();
    static std::shared_ptr<AlertAction> make(std::string title, AlertActionStyle style, Handler handler = {});

    const std::string& title() const { return title_; }
    AlertActionStyle style() const { return style_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    // The colour of the button's title; null: the style's (red for destructive, blue otherwise).
    std::optional<graphics::Color> titleTextColor() const { return titleTextColor_; }
    void setTitleTextColor(std::optional<graphics::Color> color);
    // Key-value form used by callers that set the colour by the key "titleTextColor"; false for other keys.
    bool setValue(std::string_view key, std::optional<graphics::Color> color);
    graphics::Color effectiveTitleColor() const;

    // Runs the handler (if any) with this action.
    void perform();
    // Redraws the button when the action changes.
    void setChangeHandler(std::function<void()> handler) { changed_ = std::move(handler); }

private:
    std::string title_;
    AlertActionStyle style_;
    Handler handler_;
    bool enabled_ = true;
    std::optional<graphics::Color> titleTextColor_;
    std::function<void()> changed_;
};

// The button an alert shows for an action: its title (accessibility label) in the action's colour.
class AlertButton : public Control {
public:
    AlertButton(const graphics::Rect& frame, std::shared_ptr<AlertAction> action);
    const std::shared_ptr<AlertAction>& action() const { return action_; }
    void draw(graphics::Canvas& canvas, const graphics::Rect& rect) override;

private:
    std::shared_ptr<AlertAction> action_;
};

// An alert (a box in the middle) or an action sheet (a column at the bottom), shown by presenting it. A
// chosen button dismisses the alert, animated, and then calls its action's handler. At most one cancel
// action: a second is refused (logged). Alerts with two buttons set them side by side, cancel first; action
// sheets list the actions in order with the cancel action apart at the bottom.
class AlertController : public ViewController {
public:
    AlertController(std::string title, std::string message, AlertControllerStyle style);
    static std::shared_ptr<AlertController> make(std::string title, std::string message, AlertControllerStyle style);

    const std::string& message() const { return message_; }
    AlertControllerStyle preferredStyle() const { return style_; }
    void addAction(std::shared_ptr<AlertAction> action);
    const std::vector<std::shared_ptr<AlertAction>>& actions() const { return actions_; }
    // Text fields belong to alerts only (refused, logged, on action sheets); the handler configures the field
    // once the alert's view exists.
    void addTextField(std::function<void(TextField& field)> configuration);
    // The fields, in order (loads the view).
    const std::vector<std::shared_ptr<TextField>>& textFields();

    // What a tap on the action's button does; nothing for a disabled action or one not in this alert.
    void choose(const AlertAction& action);
    // The button of an action (loads the view).
    std::shared_ptr<AlertButton> buttonFor(const AlertAction& action);

    ModalPresentationStyle modalPresentationStyle() const override { return ModalPresentationStyle::OverFullScreen; }
    void loadView() override;

private:
    // The box of an alert with fields sits in the middle of what the keyboard leaves of the screen, so that
    // its buttons are never under the keys its fields bring up.
    void placeBox(double keyboardTop, bool animated);
    std::string message_;
    AlertControllerStyle style_;
    std::vector<std::shared_ptr<AlertAction>> actions_;
    std::vector<std::function<void(TextField&)>> fieldConfigurations_;
    std::vector<std::shared_ptr<TextField>> textFields_;
    std::vector<std::shared_ptr<AlertButton>> buttons_;
    std::shared_ptr<View> box_;
    std::vector<foundation::NotificationObserver> keyboardObservers_;
    bool choosing_ = false;
};

}  // namespace ui
