/*
 * Makes several buttons act as one choice: the chosen one is selected and ignores taps, the others
 * are cleared and can be tapped. setButtons only stores the buttons and awakeFromNib attaches the
 * tap actions, so it has to run afterwards. A tap reaches selectButton, where the delegate can
 * refuse the change beforehand and is told once it is made.
 */
#include "app/core/controls/ButtonGroupController.h"

#include <algorithm>

#include "app/core/support/MobileUsableDevice.h"

ButtonGroupController::~ButtonGroupController() { removeActions(); }

void ButtonGroupController::removeActions() {
    // The buttons may outlive the group; their actions must not reach it then.
    for (std::size_t i = 0; i < tokens_.size() && i < buttons_.size(); ++i) {
        if (buttons_[i]) buttons_[i]->removeAction(tokens_[i]);
    }
    tokens_.clear();
}

void ButtonGroupController::setButtons(std::vector<std::shared_ptr<ui::Button>> buttons) {
    // Must come before the assignment, since each token belongs to the old button at the same
    // index.
    removeActions();
    buttons_ = std::move(buttons);
}

void ButtonGroupController::awakeFromNib() {
    removeActions();
    for (const auto& button : buttons_) {
        // A null button gets the token 0, which keeps both lists aligned for removeActions.
        tokens_.push_back(button ? button->addAction(ui::ControlEventTouchUpInside, [this](ui::Control& sender) {
            if (auto* tapped = dynamic_cast<ui::Button*>(&sender)) selectButton(*tapped);
        })
                                 : 0);
    }
}

void ButtonGroupController::setSelectedButtonIndex(long index) {
    // Stored even when out of range; -1 then leaves no button selected. The delegate is not told.
    selectedButtonIndex_ = index;
    for (const auto& button : buttons_) {
        if (!button) continue;
        button->setSelected(false);
        button->setUserInteractionEnabled(true);
    }
    if (index >= 0 && index < long(buttons_.size()) && buttons_[std::size_t(index)]) {
        buttons_[std::size_t(index)]->setSelected(true);
        buttons_[std::size_t(index)]->setUserInteractionEnabled(false);
    }
}

void ButtonGroupController::selectButton(ui::Button& button) {
    button.setHighlighted(false);
    auto it = std::find_if(buttons_.begin(), buttons_.end(), [&](const auto& b) { return b.get() == &button; });
    if (it == buttons_.end()) return;
    long index = long(it - buttons_.begin());
    if (delegate_ && !delegate_->buttonGroup(*this, index)) return;
    setSelectedButtonIndex(index);
    if (delegate_) delegate_->buttonGroupSelectionChanged(*this);
}

void ButtonGroupController::setChangeWidth(bool change) {
    changeWidth_ = change;
    if (!change) return;
    // Passing false later does not restore earlier widths.
    double width = MoodDeviceClass() == 4 ? 54 : 60;
    for (const auto& button : buttons_) {
        if (button) button->setWidth(width);
    }
}
