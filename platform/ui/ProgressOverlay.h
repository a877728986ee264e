#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Date.h"
#include "platform/foundation/Queue.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace ui {

enum class ProgressOverlayMode {
    Indeterminate,  // a turning activity indicator
    Determinate,    // a round progress: a ring filled clockwise from the top
    CustomView,     // the custom view (an image view, a check mark)
    Text,           // the label alone
};

// The ring of a determinate overlay.
class RoundProgressView : public View {
public:
    RoundProgressView();
    double progress() const { return progress_; }
    void setProgress(double progress);
    void draw(graphics::Canvas& canvas, const graphics::Rect& rect) override;

private:
    double progress_ = 0;
};

// A dark rounded box over a view that tells the user to wait: an indicator, a progress ring or a custom
// view above an optional label. Once shown it stays at least `minShowTime`; a hide asked for earlier (or
// with a delay) happens later on the process clock. All of it runs on the main queue.
class ProgressOverlay : public View {
public:
    static constexpr double kFadeDuration = 0.3;

    explicit ProgressOverlay(const graphics::Rect& frame);
    // A new overlay covering the view, added to it and shown.
    static std::shared_ptr<ProgressOverlay> showAddedTo(const std::shared_ptr<View>& view, bool animated);

    ProgressOverlayMode mode() const { return mode_; }
    void setMode(ProgressOverlayMode mode);
    double progress() const { return progressView_->progress(); }
    void setProgress(double progress) { progressView_->setProgress(progress); }
    std::string labelText() const { return label_->text(); }
    void setLabelText(std::string text);
    const std::shared_ptr<View>& customView() const { return customView_; }
    void setCustomView(std::shared_ptr<View> view);
    double minShowTime() const { return minShowTime_; }
    void setMinShowTime(double seconds) { minShowTime_ = seconds; }
    // The whole overlay darkens what lies under it (the overlay takes every touch whether or not it dims).
    bool dimsBackground() const { return dimsBackground_; }
    void setDimsBackground(bool dims) { dimsBackground_ = dims; setNeedsDisplay(); }
    bool removesFromSuperviewOnHide() const { return removeOnHide_; }
    void setRemovesFromSuperviewOnHide(bool removes) { removeOnHide_ = removes; }
    // Runs once the overlay is hidden (after its fade).
    void setCompletionBlock(std::function<void()> block) { completion_ = std::move(block); }

    void show(bool animated);
    // Hides now, or as soon as the minimum show time has passed; a later hide request replaces a waiting one.
    void hide(bool animated);
    void hide(bool animated, double delay);
    // Shown and not yet (being) hidden.
    bool isShowing() const { return showing_; }

    const std::shared_ptr<Label>& label() const { return label_; }
    const std::shared_ptr<ActivityIndicator>& indicator() const { return indicator_; }
    const std::shared_ptr<RoundProgressView>& progressView() const { return progressView_; }
    // The dark box, in the overlay's coordinates.
    graphics::Rect boxRect() const { return box_; }

    void layoutSubviews() override;
    std::shared_ptr<View> hitTest(graphics::Point point, const Event* event) override;
    void draw(graphics::Canvas& canvas, const graphics::Rect& rect) override;

private:
    void hideNow(bool animated);
    void done();
    std::weak_ptr<ProgressOverlay> weakSelf();
    void updateMode();

    ProgressOverlayMode mode_ = ProgressOverlayMode::Indeterminate;
    std::shared_ptr<Label> label_;
    std::shared_ptr<ActivityIndicator> indicator_;
    std::shared_ptr<RoundProgressView> progressView_;
    std::shared_ptr<View> customView_;
    std::function<void()> completion_;
    bool dimsBackground_ = false;
    foundation::DelayedBlock pendingHide_;
    foundation::Date shownAt_;
    graphics::Rect box_;
    double minShowTime_ = 0;
    bool showing_ = false;
    bool removeOnHide_ = true;
};

}  // namespace ui
