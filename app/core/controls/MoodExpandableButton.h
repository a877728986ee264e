#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Button.h"
#include "platform/ui/View.h"

// A compact button showing its current option that unfolds into a row of all options (the map type).
// The right edge stays where it is as the view grows and shrinks.
class MoodExpandableButton : public ui::View {
public:
    static constexpr double kSpacing = 10;
    static constexpr double kFadeDuration = 0.1;
    static constexpr double kResizeDuration = 0.25;

    MoodExpandableButton();
    explicit MoodExpandableButton(const graphics::Rect& frame);

    const std::vector<std::string>& options() const { return options_; }
    void setOptions(std::vector<std::string> options);
    const std::vector<std::shared_ptr<ui::Button>>& buttons() const { return buttons_; }
    long currentIndex() const { return currentIndex_; }
    void setCurrentIndex(long index) { currentIndex_ = index; }
    bool expanded() const { return expanded_; }
    void setExpanded(bool expanded);
    void setExpanded(bool expanded, bool animated);
    // Every button but the current one shows (alpha 1) or not (alpha 0).
    void setButtonsAlpha(bool visible);
    const std::function<void(long)>& optionSelectionBlock() const { return optionSelectionBlock_; }
    void setOptionSelectionBlock(std::function<void(long)> block) { optionSelectionBlock_ = std::move(block); }

    void didButtonClicked(ui::Button& button);

private:
    std::vector<std::string> options_;
    std::vector<std::shared_ptr<ui::Button>> buttons_;
    std::function<void(long)> optionSelectionBlock_;
    long currentIndex_ = 0;
    bool expanded_ = false;
};
