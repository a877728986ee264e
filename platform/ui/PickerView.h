#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Timer.h"
#include "platform/graphics/AttributedString.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/View.h"

namespace ui {

class PickerView;

class PickerViewDataSource {
public:
    virtual ~PickerViewDataSource() = default;
    virtual std::size_t numberOfComponents(PickerView& picker) = 0;
    virtual std::size_t numberOfRowsInComponent(PickerView& picker, std::size_t component) = 0;
};

// Widths below zero mean "an equal share of the picker".
class PickerViewDelegate {
public:
    virtual ~PickerViewDelegate() = default;
    virtual double widthForComponent(PickerView& picker, std::size_t component);
    virtual double rowHeightForComponent(PickerView& picker, std::size_t component);
    virtual std::string titleForRow(PickerView& picker, std::size_t row, std::size_t component);
    // A title with its own font and colour (where it sets none: the picker's); nothing uses titleForRow.
    virtual std::optional<graphics::AttributedString> attributedTitleForRow(PickerView& picker, std::size_t row,
                                                                            std::size_t component);
    // The user settled a wheel on a row (not called for selectRow from code).
    virtual void didSelectRow(PickerView& picker, std::size_t row, std::size_t component);
};

// Wheels side by side, one per component, each showing its selected row in the middle band. A drag along a
// wheel turns it; let go with speed, it turns on and slows down on the process clock; then it glides over
// kSettleDuration onto the row nearest the band, and only then is that row selected and the delegate told.
// A tap above or below the band glides to the tapped row. Components are kComponentGap points apart and
// centred in the picker.
class PickerView : public View {
public:
    static constexpr double kComponentGap = 8;
    static constexpr double kDefaultRowHeight = 32;
    static constexpr double kSideMargin = 10;
    // A turning wheel keeps this share of its speed per millisecond; below kSettleSpeed (rows per second)
    // it glides onto the nearest row.
    static constexpr double kDecelerationRate = 0.995;
    static constexpr double kSettleSpeed = 2;
    static constexpr double kSettleDuration = 0.25;

    PickerView();
    explicit PickerView(const graphics::Rect& frame);
    ~PickerView() override;

    void setDataSource(std::weak_ptr<PickerViewDataSource> dataSource);
    void setDelegate(std::weak_ptr<PickerViewDelegate> delegate);
    std::shared_ptr<PickerViewDataSource> dataSource() const { return dataSource_.lock(); }
    std::shared_ptr<PickerViewDelegate> delegate() const { return delegate_.lock(); }

    void reloadAllComponents();
    void reloadComponent(std::size_t component);
    std::size_t numberOfComponents() const { return components_.size(); }
    std::size_t numberOfRowsInComponent(std::size_t component) const;
    // Row width and height of a component.
    graphics::Size rowSizeForComponent(std::size_t component) const;
    // Where a component's wheel lies in the picker.
    graphics::Rect rectForComponent(std::size_t component) const;

    // Kept within the rows; -1 (nothing) for a component without rows. Animated, the wheel glides there; the
    // row counts as selected at once and the delegate hears nothing.
    void selectRow(std::size_t row, std::size_t component, bool animated);
    long selectedRowInComponent(std::size_t component) const;
    // Whether a wheel is still turning or gliding after the finger lifted (or after an animated select).
    bool isMoving(std::size_t component) const;
    // The row in the band, fractional while the wheel turns.
    double positionOfComponent(std::size_t component) const;

    bool showsSelectionIndicator() const { return showsSelectionIndicator_; }
    void setShowsSelectionIndicator(bool shows);

    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;
    void layoutSubviews() override;
    void draw(graphics::Canvas& canvas, const graphics::Rect& rect) override;

private:
    enum class Motion { None, Decelerating, Gliding };
    struct Component {
        std::size_t rows = 0;
        double width = 0;
        double rowHeight = kDefaultRowHeight;
        double x = 0;
        double position = 0;  // the row in the band, fractional while dragged
        std::size_t selected = 0;
        Motion motion = Motion::None;
        double velocity = 0;  // rows per second, while decelerating
        double glideFrom = 0, glideStart = 0;
        std::size_t glideTo = 0;
        bool byUser = false;  // the motion ends in a selection the delegate hears of
    };
    void ensureLoaded();
    void measure();
    std::optional<std::size_t> componentAt(graphics::Point point) const;
    void settle(std::size_t component, std::size_t row);
    void glide(std::size_t component, std::size_t row, bool byUser);
    void decelerate(std::size_t component, double velocity);
    void startTimer();
    void step();
    void finishMotion(std::size_t component);

    std::weak_ptr<PickerViewDataSource> dataSource_;
    std::weak_ptr<PickerViewDelegate> delegate_;
    std::vector<Component> components_;
    bool loaded_ = false;
    bool showsSelectionIndicator_ = true;
    struct Drag {
        std::size_t component;
        graphics::Point start;
        double startPosition;
        bool moved = false;
        VelocityTracker velocity;
    };
    std::optional<Drag> drag_;
    std::shared_ptr<foundation::Timer> timer_;
    double lastStep_ = 0;
};

}  // namespace ui
