#pragma once
#include <memory>
#include <optional>

#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Layer.h"
#include "platform/ui/PickerView.h"
#include "platform/ui/View.h"

// A skin over a picker's wheels: a frame in the theme colour, side panes, wheel backgrounds, separators
// and a glass strip, drawn from images and rebuilt at every layout.
class CVPickerOverlayView : public ui::View {
public:
    CVPickerOverlayView();
    explicit CVPickerOverlayView(const graphics::Rect& frame);

    const std::shared_ptr<ui::View>& hostPickerView() const { return hostPickerView_; }
    void setHostPickerView(std::shared_ptr<ui::View> host);
    // The view itself when it is a picker, else the first picker depth first in subview order.
    static std::shared_ptr<ui::PickerView> findPickerInView(const std::shared_ptr<ui::View>& view);
    const std::shared_ptr<ui::ShapeLayer>& textureLayer();

    virtual graphics::Image imageForLeftPane() const;
    virtual graphics::Image imageForRightPane() const;
    virtual graphics::Image imageForSectionWheel() const;
    virtual graphics::Image imageForSectionsSeparator() const;
    virtual graphics::Image imageForGlass() const;

    void layoutSubviews() override;

private:
    std::shared_ptr<ui::View> hostPickerView_;
    std::shared_ptr<ui::ShapeLayer> textureLayer_;
    std::optional<foundation::NotificationObserver> localeObserver_;
};
