#pragma once
#include <memory>

#include "platform/foundation/Timer.h"
#include "platform/ui/View.h"

namespace ui {

enum class ActivityIndicatorStyle { White, WhiteLarge, Gray };

// Twelve spokes, one of them brightest, turning a step every 1/12 s on the process clock while animating.
class ActivityIndicator : public View {
public:
    static constexpr int kSpokes = 12;
    static constexpr double kStepInterval = 1.0 / kSpokes;

    explicit ActivityIndicator(ActivityIndicatorStyle style = ActivityIndicatorStyle::White);
    explicit ActivityIndicator(const graphics::Rect& frame);
    ~ActivityIndicator() override;

    ActivityIndicatorStyle style() const { return style_; }
    void setStyle(ActivityIndicatorStyle style);
    // The spokes' colour; the style's (white or grey) when unset.
    graphics::Color color() const;
    void setColor(std::optional<graphics::Color> color);
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool hides);

    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return timer_ != nullptr; }
    // The spoke drawn brightest now (0 at the top, clockwise).
    int currentStep() const { return step_; }

    graphics::Size sizeThatFits(graphics::Size size) const override;
    void draw(graphics::Canvas& canvas, const graphics::Rect& rect) override;

private:
    ActivityIndicatorStyle style_;
    std::optional<graphics::Color> color_;
    std::shared_ptr<foundation::Timer> timer_;
    int step_ = 0;
    bool hidesWhenStopped_ = true;
};

}  // namespace ui
