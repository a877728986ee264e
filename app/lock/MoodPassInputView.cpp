/*
 * Holds up to four typed digits and shows how many there are by fading dots in and out. Edits by
 * typing and deleting change the string, force a layout and then send value-changed, so listeners
 * see dots and code already in step. The first layout creates the dot views and later ones only
 * animate their alpha. Setting the code from outside takes the same layout path but stays silent,
 * which lets a listener empty the field without being called again.
 */
#include "app/lock/MoodPassInputView.h"

#include <algorithm>

#include "platform/ui/Animation.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewClassRegistry.h"

namespace {

constexpr double kDotFadeDuration = 0.3;

// Centres on a half point are used only at scale 2, where half a point is one whole pixel.
std::vector<double> dotCentres() {
    if (ui::Screen::main().scale() == 2) return {25.5, 87, 148.5, 210};
    return {25, 87, 148, 210};
}

bool onlyAsciiDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

MoodPassInputView::MoodPassInputView() : MoodPassInputView(graphics::Rect()) {}

MoodPassInputView::MoodPassInputView(const graphics::Rect& frame) : ui::Control(frame), xPosition_(dotCentres()) {}

MoodPassInputView::~MoodPassInputView() { wipe(); }

// Overwrites the characters before clearing, since clear() alone only resets the length and would
// leave the digits in the buffer.
void MoodPassInputView::wipe() {
    std::fill(passCode_.begin(), passCode_.end(), '\0');
    passCode_.clear();
}

void MoodPassInputView::setPassCode(const std::optional<std::string>& code) {
    wipe();
    // A longer code is cut to its first four characters. Unlike insertText(), this path does not
    // check that they are digits.
    if (code) passCode_ = code->substr(0, kLength);
    setNeedsLayout();
    layoutIfNeeded();
}

void MoodPassInputView::insertText(const std::string& text) {
    // A letter, another script's digit or an emoji is no part of a passcode.
    if (!onlyAsciiDigits(text) || passCode_.size() >= kLength) return;
    // Takes only what still fits: with "123" held, inserting "45" adds the "4" and drops the "5".
    passCode_.append(text, 0, kLength - passCode_.size());
    setNeedsLayout();
    layoutIfNeeded();
    sendActions(ui::ControlEventValueChanged);
}

void MoodPassInputView::deleteBackward() {
    if (passCode_.empty()) return;
    passCode_.back() = '\0';
    passCode_.pop_back();
    setNeedsLayout();
    layoutIfNeeded();
    sendActions(ui::ControlEventValueChanged);
}

std::string MoodPassInputView::accessibilityLabel() const {
    return std::to_string(passCode_.size()) + " of " + std::to_string(kLength) + " digits";
}

void MoodPassInputView::layoutSubviews() {
    ui::Control::layoutSubviews();
    const auto applyAlphas = [this] {
        // With two digits held the alphas are 1, 1, 0, 0.
        for (std::size_t i = 0; i < viewsOn_.size(); ++i) viewsOn_[i]->setAlpha(i < passCode_.size() ? 1.0 : 0.0);
    };
    if (!viewsOff_) {
        const graphics::Image dot = ui::imageNamed("symbol7");
        for (double x : xPosition_) {
            auto view = std::make_shared<ui::ImageView>(dot);
            view->setCenter({x, height() / 2});
            view->setAutoresizingMask(ui::AutoresizingFlexibleLeftMargin | ui::AutoresizingFlexibleRightMargin |
                                      ui::AutoresizingFlexibleTopMargin | ui::AutoresizingFlexibleBottomMargin);
            addSubview(view);
            viewsOn_.push_back(view);
        }
        // The vector stays empty; its presence alone marks the dots as built, so that the next
        // layout does not add a second set.
        viewsOff_.emplace();
        // Set without animation, so dots for a code stored before the first layout appear at once.
        applyAlphas();
        return;
    }
    // Starting from the current state lets quick typing redirect a fade still under way instead of
    // making it jump.
    ui::animate(kDotFadeDuration, 0, ui::AnimationOptionBeginFromCurrentState, applyAlphas);
}

namespace {
const ui::ViewClassRegistration registration([](ui::ViewClassRegistry& r) {
    r.registerClass<MoodPassInputView>("MoodPassInputView", "Control");
});
}  // namespace
