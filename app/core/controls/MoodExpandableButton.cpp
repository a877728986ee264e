/*
 * Shows a row of option buttons inside a clipping view that is either wide enough for all of them
 * or just for the current one. setOptions builds the buttons, and each button's tag is its index
 * in the options. A tap makes that option current, toggles between the two widths and then reports
 * the index through the selection block. The current index must be set before a collapse, since
 * both the fading and the final width depend on it.
 */
#include "app/core/controls/MoodExpandableButton.h"

#include "platform/graphics/TextLayout.h"
#include "platform/ui/Animation.h"

MoodExpandableButton::MoodExpandableButton() : MoodExpandableButton(graphics::Rect()) {}

MoodExpandableButton::MoodExpandableButton(const graphics::Rect& frame) : ui::View(frame) {}

void MoodExpandableButton::setOptions(std::vector<std::string> options) {
    options_ = std::move(options);
    while (!subviews().empty()) subviews().back()->removeFromSuperview();
    buttons_.clear();
    graphics::Font font = graphics::Font::systemFont(15);
    double x = kSpacing;
    for (std::size_t i = 0; i < options_.size(); ++i) {
        graphics::TextAttributes attributes;
        attributes.font = font;
        // Measured with the same font the button's label gets below, so the title fits its width
        // exactly.
        double width = graphics::measureText(graphics::AttributedString(options_[i], attributes)).width;
        auto button = std::make_shared<ui::Button>(graphics::Rect(x, 0, width, height()));
        button->setTitle(options_[i]);
        button->setTitleColor(graphics::Color::white());
        button->titleLabel()->setFont(font);
        button->setBackgroundColor(std::nullopt);
        button->setTag(int(i));
        // Weak: a button kept elsewhere must not call into a view that is gone.
        std::weak_ptr<ui::Responder> weak = weak_from_this();
        button->addAction(ui::ControlEventTouchUpInside, [weak](ui::Control& sender) {
            auto self = std::static_pointer_cast<MoodExpandableButton>(weak.lock());
            if (auto* tapped = dynamic_cast<ui::Button*>(&sender); self && tapped) self->didButtonClicked(*tapped);
        });
        addSubview(button);
        buttons_.push_back(button);
        x += width + kSpacing;
    }
    setBackgroundColor(graphics::Color::gray(0.6, 0.6));
    setClipsToBounds(true);
}

void MoodExpandableButton::setExpanded(bool expanded) {
    expanded_ = expanded;
    // Read before the frame changes, to keep the right edge fixed. With the edge at 300 and a
    // current button 40 wide, collapsing gives a width of 60 and an x of 240.
    double right = xwidth();
    double width = 0;
    if (expanded) {
        double x = kSpacing;
        for (const auto& button : buttons_) {
            button->setX(x);
            x += button->width() + kSpacing;
        }
        width = x;
    } else if (currentIndex_ >= 0 && currentIndex_ < long(buttons_.size())) {
        const auto& current = buttons_[std::size_t(currentIndex_)];
        current->setX(kSpacing);
        width = current->width() + 2 * kSpacing;
    } else {
        // No valid current option: just the two margins remain.
        width = 2 * kSpacing;
    }
    setFrame(graphics::Rect(right - width, y(), width, height()));
}

void MoodExpandableButton::setButtonsAlpha(bool visible) {
    for (const auto& button : buttons_) {
        if (button->tag() != currentIndex_) button->setAlpha(visible ? 1 : 0);
    }
}

void MoodExpandableButton::setExpanded(bool expanded, bool animated) {
    if (!animated) {
        setButtonsAlpha(expanded);
        setExpanded(expanded);
        return;
    }
    std::weak_ptr<ui::Responder> weak = weak_from_this();
    // The fade runs first and the resize starts in its completion. expanded_ is set in that second
    // step, so expanded() still gives the old value during the fade. The completion holds a weak
    // reference and skips the resize if the view is gone by then.
    ui::animate(kFadeDuration, [this, expanded] { setButtonsAlpha(expanded); }, [weak, expanded](bool) {
        auto self = std::static_pointer_cast<MoodExpandableButton>(weak.lock());
        if (self) ui::animate(kResizeDuration, [self, expanded] { self->setExpanded(expanded); });
    });
}

void MoodExpandableButton::didButtonClicked(ui::Button& button) {
    // Without a selection block taps do nothing, not even unfold the row.
    if (!optionSelectionBlock_) return;
    currentIndex_ = button.tag();
    setExpanded(!expanded_, true);
    // Called last, when the index is already updated. It runs for every handled tap, including one
    // that merely unfolds the row.
    optionSelectionBlock_(button.tag());
}
