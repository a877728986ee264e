#pragma once
#include <memory>

#include "platform/ui/Control.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/InterfaceFile.h"

// An on/off switch drawn from images (interface file "CVSwitch"): a knob over a track that slides with it.
// The knob follows a drag and snaps to the nearer end on release; a tap toggles. Only the user's changes
// send the value-changed event.
class CVSwitch : public ui::Control, public ui::InterfaceOwner {
public:
    static constexpr double kOffX = 12.5;
    static constexpr double kOnX = 64.5;
    static constexpr double kShiftDuration = 0.15;
    static constexpr double kDragStepDuration = 0.1;

    CVSwitch();
    explicit CVSwitch(const graphics::Rect& frame);

    bool isOn() const { return on_; }
    void setOn(bool on);
    void setOn(bool on, bool animated);
    void toggle();
    bool shouldAnimateShifting() const { return shouldAnimateShifting_; }

    const std::shared_ptr<ui::View>& contentView() const { return contentView_; }
    const std::shared_ptr<ui::View>& trackContainerView() const { return trackContainerView_; }
    const std::shared_ptr<ui::ImageView>& trackView() const { return trackView_; }
    const std::shared_ptr<ui::ImageView>& handleView() const { return handleView_; }

    bool beginTracking(const ui::Touch& touch, const ui::Event* event) override;
    bool continueTracking(const ui::Touch& touch, const ui::Event* event) override;
    void endTracking(const ui::Touch* touch, const ui::Event* event) override;
    void cancelTracking(const ui::Event* event) override;

    void bindInterface(ui::InterfaceBindings& bindings) override;

private:
    void doInit();
    void internalSetOn(bool on);
    // Knob and track centres to x, keeping their y.
    void moveTo(double x);

    std::shared_ptr<ui::View> contentView_;
    std::shared_ptr<ui::View> trackContainerView_;
    std::shared_ptr<ui::ImageView> trackView_;
    std::shared_ptr<ui::ImageView> handleView_;
    bool on_ = false;
    bool shouldAnimateShifting_ = false;
};
