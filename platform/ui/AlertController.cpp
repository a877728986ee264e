#include "platform/ui/AlertController.h"

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/graphics/AttributedString.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/TextLayout.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Keyboard.h"

namespace ui {

namespace {

constexpr double kAlertWidth = 270;
constexpr double kButtonHeight = 44;
constexpr double kSheetMargin = 8;
constexpr double kTextFieldHeight = 30;

graphics::AttributedString styledText(const std::string& text, double size, bool bold, graphics::Color color) {
    graphics::TextAttributes attributes;
    attributes.font = bold ? graphics::Font::boldSystemFont(size) : graphics::Font::systemFont(size);
    attributes.foregroundColor = color;
    graphics::ParagraphStyle paragraph;
    paragraph.alignment = graphics::TextAlignment::Center;
    attributes.paragraphStyle = paragraph;
    return graphics::AttributedString(text, attributes);
}

// The title and message block of the panel.
class AlertTextView : public View {
public:
    AlertTextView(const graphics::Rect& frame, graphics::AttributedString title, graphics::AttributedString message)
        : View(frame), title_(std::move(title)), message_(std::move(message)) {}
    static double heightFor(const graphics::AttributedString& title, const graphics::AttributedString& message,
                            double width) {
        double height = 16;
        if (!title.string().empty()) height += measureText(title, {width - 32, graphics::kUnboundedTextExtent}).height + 4;
        if (!message.string().empty()) height += measureText(message, {width - 32, graphics::kUnboundedTextExtent}).height;
        return height + 16;
    }
    void draw(graphics::Canvas& canvas, const graphics::Rect&) override {
        double y = 16;
        const double width = bounds().size.width - 32;
        if (!title_.string().empty()) {
            auto size = measureText(title_, {width, graphics::kUnboundedTextExtent});
            drawText(canvas, title_, graphics::Rect{{16, y}, {width, size.height}});
            y += size.height + 4;
        }
        if (!message_.string().empty()) {
            auto size = measureText(message_, {width, graphics::kUnboundedTextExtent});
            drawText(canvas, message_, graphics::Rect{{16, y}, {width, size.height}});
        }
    }

private:
    graphics::AttributedString title_, message_;
};

}  // namespace

AlertAction::AlertAction(std::string title, AlertActionStyle style, Handler handler)
    : title_(std::move(title)), style_(style), handler_(std::move(handler)) {}

AlertAction::~AlertAction() = default;

std::shared_ptr<AlertAction> AlertAction::make(std::string title, AlertActionStyle style, Handler handler) {
    return std::make_shared<AlertAction>(std::move(title), style, std::move(handler));
}

void AlertAction::setEnabled(bool enabled) {
    enabled_ = enabled;
    if (changed_) changed_();
}

void AlertAction::setTitleTextColor(std::optional<graphics::Color> color) {
    titleTextColor_ = color;
    if (changed_) changed_();
}

bool AlertAction::setValue(std::string_view key, std::optional<graphics::Color> color) {
    if (key != "titleTextColor") return false;
    setTitleTextColor(color);
    return true;
}

graphics::Color AlertAction::effectiveTitleColor() const {
    if (!enabled_) return graphics::Color::gray(0.6);
    if (titleTextColor_) return *titleTextColor_;
    if (style_ == AlertActionStyle::Destructive) return graphics::Color(1, 0.23, 0.19);
    return graphics::Color(0, 0.48, 1);
}

void AlertAction::perform() {
    if (handler_) handler_(*this);
}

AlertButton::AlertButton(const graphics::Rect& frame, std::shared_ptr<AlertAction> action)
    : Control(frame), action_(std::move(action)) {
    setAccessibilityLabel(action_->title());
    setEnabled(action_->isEnabled());
}

void AlertButton::draw(graphics::Canvas& canvas, const graphics::Rect& rect) {
    (void)rect;
    auto text = styledText(action_->title(), 17, action_->style() == AlertActionStyle::Cancel,
                           action_->effectiveTitleColor());
    auto size = measureText(text, {bounds().size.width, graphics::kUnboundedTextExtent});
    drawText(canvas, text,
             graphics::Rect{{0, (bounds().size.height - size.height) / 2}, {bounds().size.width, size.height}});
}

AlertController::AlertController(std::string title, std::string message, AlertControllerStyle style)
    : message_(std::move(message)), style_(style) {
    setTitle(std::move(title));
}

std::shared_ptr<AlertController> AlertController::make(std::string title, std::string message,
                                                       AlertControllerStyle style) {
    return std::make_shared<AlertController>(std::move(title), std::move(message), style);
}

void AlertController::addAction(std::shared_ptr<AlertAction> action) {
    if (!action) return;
    if (action->style() == AlertActionStyle::Cancel &&
        std::any_of(actions_.begin(), actions_.end(),
                    [](const auto& a) { return a->style() == AlertActionStyle::Cancel; })) {
        foundation::logWarning("ui", "an alert takes one cancel action; \"" + action->title() + "\" refused");
        return;
    }
    actions_.push_back(std::move(action));
}

void AlertController::addTextField(std::function<void(TextField& field)> configuration) {
    if (style_ != AlertControllerStyle::Alert) {
        foundation::logWarning("ui", "text fields belong to alerts, not action sheets");
        return;
    }
    fieldConfigurations_.push_back(std::move(configuration));
}

const std::vector<std::shared_ptr<TextField>>& AlertController::textFields() {
    view();
    return textFields_;
}

std::shared_ptr<AlertButton> AlertController::buttonFor(const AlertAction& action) {
    view();
    for (const auto& button : buttons_) {
        if (button->action().get() == &action) return button;
    }
    return nullptr;
}

void AlertController::choose(const AlertAction& chosen) {
    auto it = std::find_if(actions_.begin(), actions_.end(), [&](const auto& a) { return a.get() == &chosen; });
    if (it == actions_.end() || !(*it)->isEnabled() || choosing_) return;
    choosing_ = true;
    auto action = *it;
    auto self = std::static_pointer_cast<AlertController>(shared_from_this());
    auto run = [self, action] {
        self->choosing_ = false;
        action->perform();
    };
    if (presentingViewController()) {
        dismissViewController(true, run);
    } else {
        run();
    }
}

void AlertController::loadView() {
    const auto screen = Screen::main().bounds();
    auto backdrop = std::make_shared<View>(screen);
    backdrop->setBackgroundColor(graphics::Color(0, 0, 0, 0.4));
    backdrop->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);

    const bool sheet = style_ == AlertControllerStyle::ActionSheet;
    const double width = sheet ? screen.size.width - 2 * kSheetMargin : kAlertWidth;
    auto titleText = styledText(title(), 17, true, graphics::Color::black());
    auto messageText = styledText(message_, 13, false, graphics::Color::black());
    const double textHeight = (title().empty() && message_.empty())
                                  ? 0
                                  : AlertTextView::heightFor(titleText, messageText, width);

    std::vector<std::shared_ptr<AlertAction>> ordered, cancel;
    for (const auto& action : actions_) {
        (action->style() == AlertActionStyle::Cancel ? cancel : ordered).push_back(action);
    }
    const bool sideBySide = !sheet && actions_.size() == 2;
    if (!sheet && !sideBySide) ordered.insert(ordered.end(), cancel.begin(), cancel.end());
    if (sideBySide) ordered.insert(ordered.begin(), cancel.begin(), cancel.end());

    const double fieldsHeight = static_cast<double>(fieldConfigurations_.size()) * (kTextFieldHeight + 8);
    const double rows = sideBySide ? 1 : static_cast<double>(ordered.size());
    const double panelHeight = textHeight + fieldsHeight + rows * kButtonHeight;
    graphics::Rect panelFrame = sheet ? graphics::Rect{{kSheetMargin, 0}, {width, panelHeight}}
                                      : graphics::Rect{{(screen.size.width - width) / 2,
                                                        (screen.size.height - panelHeight) / 2},
                                                       {width, panelHeight}};
    const double cancelBlock = (sheet && !cancel.empty()) ? kButtonHeight + kSheetMargin : 0;
    if (sheet) panelFrame.origin.y = screen.size.height - kSheetMargin - cancelBlock - panelHeight;

    auto panel = std::make_shared<View>(panelFrame);
    panel->setBackgroundColor(graphics::Color::gray(0.97));
    panel->layer()->setCornerRadius(13);
    panel->setClipsToBounds(true);
    panel->setAutoresizingMask(sheet ? AutoresizingFlexibleTopMargin | AutoresizingFlexibleWidth
                                     : AutoresizingFlexibleTopMargin | AutoresizingFlexibleBottomMargin |
                                           AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin);
    backdrop->addSubview(panel);
    if (textHeight > 0) panel->addSubview(std::make_shared<AlertTextView>(graphics::Rect{{0, 0}, {width, textHeight}},
                                                                          titleText, messageText));
    double y = textHeight;
    textFields_.clear();
    for (const auto& configure : fieldConfigurations_) {
        auto field = std::make_shared<TextField>(graphics::Rect{{16, y}, {width - 32, kTextFieldHeight}});
        field->setBackgroundColor(graphics::Color::white());
        panel->addSubview(field);
        textFields_.push_back(field);
        if (configure) configure(*field);
        y += kTextFieldHeight + 8;
    }
    buttons_.clear();
    auto addButton = [&](const std::shared_ptr<View>& parent, const std::shared_ptr<AlertAction>& action,
                         graphics::Rect frame) {
        auto button = std::make_shared<AlertButton>(frame, action);
        std::weak_ptr<AlertController> weakSelf =
            std::static_pointer_cast<AlertController>(shared_from_this());
        std::weak_ptr<AlertAction> weakAction = action;
        button->addAction(ControlEventTouchUpInside, [weakSelf, weakAction](Control&) {
            auto self = weakSelf.lock();
            auto chosen = weakAction.lock();
            if (self && chosen) self->choose(*chosen);
        });
        std::weak_ptr<AlertButton> weakButton = button;
        action->setChangeHandler([weakButton] {
            if (auto b = weakButton.lock()) {
                b->setEnabled(b->action()->isEnabled());
                b->setNeedsDisplay();
            }
        });
        parent->addSubview(button);
        buttons_.push_back(button);
    };
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        graphics::Rect frame = sideBySide ? graphics::Rect{{width / 2 * static_cast<double>(i), y}, {width / 2, kButtonHeight}}
                                          : graphics::Rect{{0, y + kButtonHeight * static_cast<double>(i)}, {width, kButtonHeight}};
        addButton(panel, ordered[i], frame);
    }
    if (sheet && !cancel.empty()) {
        auto cancelPanel = std::make_shared<View>(graphics::Rect{
            {kSheetMargin, screen.size.height - kSheetMargin - kButtonHeight}, {width, kButtonHeight}});
        cancelPanel->setBackgroundColor(graphics::Color::white());
        cancelPanel->layer()->setCornerRadius(13);
        cancelPanel->setAutoresizingMask(AutoresizingFlexibleTopMargin | AutoresizingFlexibleWidth);
        backdrop->addSubview(cancelPanel);
        addButton(cancelPanel, cancel.front(), {{0, 0}, {width, kButtonHeight}});
    }
    setView(backdrop);
    // Only a box with fields follows the keyboard: one without lies above the keys and takes their touches.
    if (sheet || textFields_.empty()) return;
    box_ = panel;
    const Keyboard& keyboard = Keyboard::shared();
    if (keyboard.isVisible()) placeBox(keyboard.frame().origin.y, false);
    std::weak_ptr<AlertController> weakSelf = std::static_pointer_cast<AlertController>(shared_from_this());
    auto follow = [weakSelf](const foundation::Notification& notification) {
        auto self = weakSelf.lock();
        const auto* end = notification.userInfoValue<graphics::Rect>(kKeyboardFrameEndUserInfoKey);
        if (self && end && end->isFinite()) self->placeBox(end->origin.y, true);
    };
    keyboardObservers_.clear();
    for (const char* name : {kKeyboardWillShowNotification, kKeyboardWillHideNotification})
        keyboardObservers_.push_back(foundation::NotificationCenter::defaultCenter()->addObserver(name, follow));
}

void AlertController::placeBox(double keyboardTop, bool animated) {
    if (!box_ || !isViewLoaded()) return;
    const graphics::Rect screen = view()->bounds();
    const double room = std::min(screen.size.height, std::max(0.0, keyboardTop));
    graphics::Rect frame = box_->frame();
    // Kept clear of the status bar's 20 points when it must move up that far.
    frame.origin.y = std::max(std::min(20.0, (screen.size.height - frame.size.height) / 2),
                              (room - frame.size.height) / 2);
    if (frame == box_->frame()) return;
    if (animated)
        animate(Keyboard::kAnimationDuration, [box = box_, frame] { box->setFrame(frame); });
    else
        box_->setFrame(frame);
}

}  // namespace ui
