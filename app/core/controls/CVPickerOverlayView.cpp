/*
 * Draws a skin over the picker found inside a host view. Setting the host requests a layout; each
 * layout discards the image views of the previous pass, searches the host for the picker, measures
 * its columns and adds new views sized to them. The images come from virtual getters, so a
 * subclass can change the pictures without touching the geometry. The coloured frame is a shape
 * layer that outlives a layout and just receives a new path.
 */
#include "app/core/controls/CVPickerOverlayView.h"

#include <cmath>

#include "app/core/support/MoodColors.h"
#include "platform/foundation/Locale.h"
#include "platform/graphics/Path.h"
#include "platform/ui/DatePicker.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ViewClassRegistry.h"

CVPickerOverlayView::CVPickerOverlayView() : CVPickerOverlayView(graphics::Rect()) {}

CVPickerOverlayView::CVPickerOverlayView(const graphics::Rect& frame) : ui::View(frame) {}

void CVPickerOverlayView::setHostPickerView(std::shared_ptr<ui::View> host) {
    hostPickerView_ = std::move(host);
    // The old observer goes first, so a host that is not a date picker leaves none behind. A date
    // picker gets one because a locale change can alter its columns, which must then be measured
    // again.
    localeObserver_.reset();
    if (std::dynamic_pointer_cast<ui::DatePicker>(hostPickerView_)) {
        localeObserver_ = foundation::NotificationCenter::defaultCenter()->addObserver(
            foundation::kCurrentLocaleDidChangeNotification, [this](const foundation::Notification&) {
                setNeedsLayout();
                layoutIfNeeded();
            });
    }
    setNeedsLayout();
}

std::shared_ptr<ui::PickerView> CVPickerOverlayView::findPickerInView(const std::shared_ptr<ui::View>& view) {
    if (!view) return nullptr;
    if (auto picker = std::dynamic_pointer_cast<ui::PickerView>(view)) return picker;
    for (const auto& subview : view->subviews()) {
        if (auto picker = findPickerInView(subview)) return picker;
    }
    return nullptr;
}

const std::shared_ptr<ui::ShapeLayer>& CVPickerOverlayView::textureLayer() {
    // Made on first use, then kept. The even-odd rule turns the inner rectangle of the layout's
    // path into a hole; the fill colour is read here, once.
    if (!textureLayer_) {
        textureLayer_ = std::make_shared<ui::ShapeLayer>();
        textureLayer_->setFillRule(graphics::FillRule::EvenOdd);
        textureLayer_->setFillColor(MoodColors::background7());
        textureLayer_->setTransform(graphics::AffineTransform::scale(1, -1));
        layer()->addSublayer(textureLayer_);
    }
    return textureLayer_;
}

graphics::Image CVPickerOverlayView::imageForLeftPane() const { return ui::imageNamed("cvPickerOverlayLeftPane"); }
graphics::Image CVPickerOverlayView::imageForRightPane() const { return ui::imageNamed("cvPickerOverlayRightPane"); }
graphics::Image CVPickerOverlayView::imageForSectionWheel() const {
    return ui::imageNamed("cvPickerOverlaySectionWheel");
}
graphics::Image CVPickerOverlayView::imageForSectionsSeparator() const {
    return ui::imageNamed("cvPickerOverlaySectionsSeparator");
}
graphics::Image CVPickerOverlayView::imageForGlass() const { return ui::imageNamed("cvPickerOverlayGlass"); }

void CVPickerOverlayView::layoutSubviews() {
    while (!subviews().empty()) subviews().back()->removeFromSuperview();
    auto picker = findPickerInView(hostPickerView_);
    if (!picker) return;
    std::size_t n = picker->numberOfComponents();
    if (n < 1) return;
    picker->setShowsSelectionIndicator(false);

    double W = picker->bounds().size.width, H = picker->bounds().size.height;
    // Each wheel is drawn 2 points narrower than its row, with 8 points between neighbours; the
    // side panes share the rest. A 320-point picker with rows of 100 and 150 has widths 98 + 148 =
    // 246 and free 320 - 8 - 246 = 66, so both panes get 33. With free 65, left rounds up to 33
    // and right takes the remaining 32.
    double widths = 0;
    for (std::size_t i = 0; i < n; ++i) widths += picker->rowSizeForComponent(i).width - 2;
    double free = W - 8.0 * double(n - 1) - widths;
    double left = std::ceil(float(free / 2));  // single precision, as the layout was first written
    double right = free - left;

    // The layer is flipped, so the path is built flipped too and shows upright.
    graphics::Path path;
    path.addRect(graphics::Rect(0, 0, W, H));
    path.addRect(graphics::Rect(left, 10, W - left - right, H - 20));
    auto texture = textureLayer();
    texture->setFrame(graphics::Rect(0, 0, W, H));
    texture->setPath(path.transformed(graphics::AffineTransform{1, 0, 0, -1, 0, H}));

    auto add = [this](graphics::Rect frame, graphics::Image image, int tag, graphics::Rect stretch) {
        auto view = std::make_shared<ui::ImageView>(frame);
        view->setImage(std::move(image));
        view->setTag(tag);
        view->setContentStretch(stretch);
        addSubview(view);
    };
    // A picker of any other height gets panes inset by 2.5 points at top and bottom.
    bool fullHeight = picker->frame().size.height == 216;
    double paneY = fullHeight ? 0 : 2.5, paneHeight = fullHeight ? H : H - 5;
    add({0, paneY, left, paneHeight}, imageForLeftPane(), 1, {0, 0, 0, 1});
    add({W - right, paneY, right, paneHeight}, imageForRightPane(), 2, {1, 0, 0, 1});
    double x = left;
    for (std::size_t i = 0; i < n; ++i) {
        double w = picker->rowSizeForComponent(i).width;
        add({x, 0, w - 2, H}, imageForSectionWheel(), 3, {0, 0.25, 1, 0.5});
        if (i + 1 < n) add({x + w - 2, 0, 8, H}, imageForSectionsSeparator(), 4, {0, 0.25, 1, 0.5});
        // Steps over wheel and separator. In the example above the wheels start at 33 and 139, and
        // the second ends at 287, where the right pane begins.
        x += w - 2 + 8;
    }
    graphics::Image glass = imageForGlass();
    // A null image from an override means no glass strip. Otherwise it overlaps each side pane by
    // 6 points and is centred vertically on a whole point.
    if (!glass.isNull()) {
        double height = glass.size().height;
        add({left - 6, std::round((H - height) / 2), W - free + 12, height}, glass, 5, {0.5, 0, 0, 1});
    }
}

namespace {
const ui::ViewClassRegistration registration(
    [](ui::ViewClassRegistry& r) { r.registerClass<CVPickerOverlayView>("CVPickerOverlayView", "View"); });
}  // namespace
