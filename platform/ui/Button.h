#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Control.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

namespace ui {

// A control with a title, an image and a background image per state. A state without its own value
// takes the highlighted one (when highlighted), then the selected one (when selected), then the normal one.
// Image and title sit side by side, centred in the bounds less the content insets; the title and image
// insets then move each within its own place. A background image is the layer's contents, its cap
// insets (points) kept at their size while the middle stretches.
class Button : public Control {
public:
    Button();
    explicit Button(const graphics::Rect& frame);
    ~Button() override;

    void setTitle(std::optional<std::string> title, unsigned state = ControlStateNormal);
    std::optional<std::string> titleForState(unsigned state) const;
    void setTitleColor(std::optional<graphics::Color> color, unsigned state = ControlStateNormal);
    graphics::Color titleColorForState(unsigned state) const;
    // The title label's shadow colour per state; none means no shadow.
    void setTitleShadowColor(std::optional<graphics::Color> color, unsigned state = ControlStateNormal);
    std::optional<graphics::Color> titleShadowColorForState(unsigned state) const;
    void setImage(graphics::Image image, unsigned state = ControlStateNormal);
    graphics::Image imageForState(unsigned state) const;
    void setBackgroundImage(graphics::Image image, unsigned state = ControlStateNormal,
                            graphics::EdgeInsets capInsets = {});
    graphics::Image backgroundImageForState(unsigned state) const;

    // What shows in the current state.
    std::string currentTitle() const { return titleForState(state()).value_or(std::string()); }
    graphics::Image currentImage() const { return imageForState(state()); }
    graphics::Image currentBackgroundImage() const { return backgroundImageForState(state()); }

    const std::shared_ptr<Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<ImageView>& imageView() const { return imageView_; }

    graphics::EdgeInsets contentEdgeInsets() const { return contentInsets_; }
    void setContentEdgeInsets(graphics::EdgeInsets insets);
    graphics::EdgeInsets titleEdgeInsets() const { return titleInsets_; }
    void setTitleEdgeInsets(graphics::EdgeInsets insets);
    graphics::EdgeInsets imageEdgeInsets() const { return imageInsets_; }
    void setImageEdgeInsets(graphics::EdgeInsets insets);

    std::string accessibilityLabel() const override;
    graphics::Size sizeThatFits(graphics::Size size) const override;
    void layoutSubviews() override;

protected:
    void stateDidChange() override;

private:
    struct Background {
        graphics::Image image;
        graphics::EdgeInsets capInsets;
    };
    template <class Value>
    static const Value* lookup(const std::map<unsigned, Value>& values, unsigned state);
    void update();

    std::shared_ptr<Label> titleLabel_;
    std::shared_ptr<ImageView> imageView_;
    std::map<unsigned, std::optional<std::string>> titles_;
    std::map<unsigned, graphics::Color> titleColors_;
    std::map<unsigned, graphics::Color> titleShadowColors_;
    std::map<unsigned, graphics::Image> images_;
    std::map<unsigned, Background> backgrounds_;
    graphics::EdgeInsets contentInsets_;
    graphics::EdgeInsets titleInsets_;
    graphics::EdgeInsets imageInsets_;
};

// The unit rectangle of an image that stretches when its cap insets (points) keep their size.
graphics::Rect stretchableCenter(graphics::Size imageSize, const graphics::EdgeInsets& capInsets);

}  // namespace ui
