#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/graphics/Color.h"
#include "platform/ui/Layer.h"
#include "platform/ui/View.h"

class MoodWhiteLabel;

// One coloured row of a level menu: a body in the row's colour, a highlight shown while raised and a shade
// shown while lowered. It takes no touches itself; the menu under it tracks them.
class MoodMenuItemView : public ui::View {
public:
    enum ItemState : uint64_t { Normal = 0, Selected = 1, Lowered = 2 };

    MoodMenuItemView(const graphics::Rect& frame, const graphics::Color& color);

    uint64_t itemState() const { return itemState_; }
    void setItemState(uint64_t state) { setItemState(state, true); }
    virtual void setItemState(uint64_t state, bool animated);

    const std::shared_ptr<ui::Layer>& shadowLayer() const { return shadow_; }
    const std::shared_ptr<ui::GradientLayer>& gradientLayer() const { return gradient_; }
    const std::shared_ptr<ui::Layer>& shadeLayer() const { return shade_; }

private:
    uint64_t itemState_ = Normal;
    std::shared_ptr<ui::Layer> shadow_;
    std::shared_ptr<ui::GradientLayer> gradient_;
    std::shared_ptr<ui::Layer> shade_;
};

// The capture screen's row: the level's caption, a larger one while raised.
class MoodCaptureLevelView : public MoodMenuItemView {
public:
    static constexpr double kRaisedScale = 1.04;

    MoodCaptureLevelView(const graphics::Rect& frame, const graphics::Color& color, const std::string& text);
    void setItemState(uint64_t state, bool animated) override;

    const std::shared_ptr<MoodWhiteLabel>& loweredText() const { return loweredText_; }
    const std::shared_ptr<MoodWhiteLabel>& raisedText() const { return raisedText_; }

private:
    std::shared_ptr<MoodWhiteLabel> loweredText_;
    std::shared_ptr<MoodWhiteLabel> raisedText_;
};
