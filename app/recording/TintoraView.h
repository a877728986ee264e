#pragma once
#include <memory>

#include "platform/graphics/Color.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"

class TintoraView;

class TintoraViewDelegate {
public:
    virtual ~TintoraViewDelegate() = default;
    virtual void colorPickerDidChangeSelection(TintoraView& view) = 0;
    virtual void colorPickerTouchesBegan() = 0;
    virtual void colorPickerTouchesEnded() = 0;
};

// The point halfway between a rectangle's minimum and maximum x and y.
graphics::Point MoodRectGetCenter(const graphics::Rect& rect);

// The round hue-and-saturation picker: the angle around the centre gives the hue, the distance the
// saturation, and `brightness` completes the colour. Every change of selection or brightness reaches the
// delegate once.
class TintoraView : public ui::View {
public:
    explicit TintoraView(const graphics::Rect& frame = {});

    double brightness() const { return brightness_; }
    void setBrightness(double brightness);
    TintoraViewDelegate* delegate() const { return delegate_; }
    void setDelegate(TintoraViewDelegate* delegate) { delegate_ = delegate; }

    graphics::Point selection() const { return selection_; }
    graphics::Color selectionColor() const { return colorAtPoint(selection_); }
    graphics::Color colorAtPoint(graphics::Point point) const { return colorAtPoint(point, brightness_); }
    graphics::Color colorAtPoint(graphics::Point point, double brightness) const;
    void setSelectedColor(const graphics::Color& color);
    graphics::Point validPointForTouch(graphics::Point point) const;

    const std::shared_ptr<ui::ImageView>& wheelImageView() const { return wheelImageView_; }
    const std::shared_ptr<ui::ImageView>& selectionView() const { return selectionView_; }

    void layoutSubviews() override;
    void touchesBegan(const ui::TouchSet& touches, const ui::Event& event) override;
    void touchesMoved(const ui::TouchSet& touches, const ui::Event& event) override;
    void touchesEnded(const ui::TouchSet& touches, const ui::Event& event) override;
    void touchesCancelled(const ui::TouchSet& touches, const ui::Event& event) override;

private:
    void doInit();
    void processTouches(const ui::TouchSet& touches);
    void moveMarker();
    double radius() const { return bounds().size.width * 0.5; }

    double brightness_ = 1;
    TintoraViewDelegate* delegate_ = nullptr;  // the editor, which outlives its wheel
    graphics::Point selection_;
    std::shared_ptr<ui::ImageView> wheelImageView_;
    std::shared_ptr<ui::ImageView> selectionView_;
};
