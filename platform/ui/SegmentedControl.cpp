/*
 * Draws two controls and handles their taps: a row of equal segments and a row of page dots. In
 * each, one geometry method (rectForSegment, dotRect) serves both drawing and touch handling, so a
 * tap is judged by what is on screen. A touch that ends on the control updates the stored index
 * first and then sends value-changed; setting the index from code only redraws. Titles and images
 * lie in two parallel vectors that must keep the same length, since the code indexes both with one
 * segment number.
 */
#include "platform/ui/SegmentedControl.h"

#include <algorithm>
#include <cmath>

#include "platform/graphics/AttributedString.h"
#include "platform/graphics/Path.h"
#include "platform/graphics/TextLayout.h"
#include "platform/ui/Event.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ViewClassRegistry.h"

namespace ui {

using graphics::Color;
using graphics::Rect;

namespace {
// Measuring and drawing both build their text here, so the width found by sizeThatFits belongs to
// the font that draw uses.
graphics::AttributedString segmentTitle(const std::string& title, const Color& color) {
    graphics::TextAttributes a;
    a.font = graphics::Font::systemFont(13);
    a.foregroundColor = color;
    a.paragraphStyle = graphics::ParagraphStyle{graphics::TextAlignment::Center, graphics::LineBreakMode::TruncatingTail, 0};
    return graphics::AttributedString(title, a);
}
}  // namespace

SegmentedControl::SegmentedControl() : SegmentedControl(Rect(0, 0, 0, 29)) {}

SegmentedControl::SegmentedControl(const Rect& frame) : Control(frame) { setOpaque(false); }

SegmentedControl::SegmentedControl(std::vector<std::string> titles) : SegmentedControl() {
    titles_ = std::move(titles);
    // Needed before sizeToFit, because sizeThatFits reads an image entry for each title.
    images_.resize(titles_.size());
    sizeToFit();
}

std::string SegmentedControl::titleForSegment(std::size_t index) const {
    return index < titles_.size() ? titles_[index] : std::string();
}

void SegmentedControl::setTitle(std::string title, std::size_t index) {
    if (index >= titles_.size()) return;
    titles_[index] = std::move(title);
    // draw prefers an image to a title, so a remaining image would hide the new text.
    images_[index] = {};
    setNeedsDisplay();
}

graphics::Image SegmentedControl::imageForSegment(std::size_t index) const {
    return index < images_.size() ? images_[index] : graphics::Image();
}

void SegmentedControl::setImage(graphics::Image image, std::size_t index) {
    if (index >= titles_.size()) return;
    images_[index] = std::move(image);
    titles_[index].clear();
    setNeedsDisplay();
}

void SegmentedControl::insertSegment(std::string title, std::size_t index) {
    index = std::min(index, titles_.size());
    titles_.insert(titles_.begin() + long(index), std::move(title));
    images_.insert(images_.begin() + long(index), graphics::Image());
    // Keeps the same segment selected when one is put at or before it: with 1 selected, inserting
    // at 0 or 1 gives 2, inserting at 2 leaves 1. The signed comparison leaves kNoSegment (-1)
    // unchanged.
    if (selected_ >= long(index)) ++selected_;
    setNeedsDisplay();
}

void SegmentedControl::removeAllSegments() {
    titles_.clear();
    images_.clear();
    selected_ = kNoSegment;
    setNeedsDisplay();
}

void SegmentedControl::setSelectedSegmentIndex(long index) {
    selected_ = index >= 0 && index < long(titles_.size()) ? index : kNoSegment;
    setNeedsDisplay();
}

// A control 300 wide with three segments gives segment 1 the range from 100 to 200, counted from
// the bounds' origin. The index is not checked, so callers pass one below the segment count.
Rect SegmentedControl::rectForSegment(std::size_t index) const {
    Rect b = bounds();
    double width = titles_.empty() ? 0 : b.size.width / double(titles_.size());
    return {b.origin.x + width * double(index), b.origin.y, width, b.size.height};
}

long SegmentedControl::segmentAt(graphics::Point point) const {
    for (std::size_t i = 0; i < titles_.size(); ++i) {
        if (rectForSegment(i).contains(point)) return long(i);
    }
    return kNoSegment;
}

// The segment under the lifted finger counts, wherever the touch began. Ending outside the
// segments, or without a touch, keeps the selection.
void SegmentedControl::endTracking(const Touch* touch, const Event* event) {
    Control::endTracking(touch, event);
    if (!touch) return;
    long segment = segmentAt(touch->locationInView(this));
    if (segment == kNoSegment) return;
    // Compared before selected_ is overwritten. Tapping the selected segment again sends nothing,
    // except on a momentary control, which reports each tap.
    bool changed = segment != selected_;
    selected_ = momentary_ ? kNoSegment : segment;
    setNeedsDisplay();
    if (changed || momentary_) sendActions(ControlEventValueChanged, event);
}

// Each segment gets the widest content plus 20, and only the total is rounded up: three segments
// with a widest title of 41.3 need 183.9, so 184. The proposed size is ignored.
graphics::Size SegmentedControl::sizeThatFits(graphics::Size) const {
    double widest = 0;
    for (std::size_t i = 0; i < titles_.size(); ++i)
        widest = std::max(widest, images_[i] ? images_[i].size().width
                                             : graphics::measureText(segmentTitle(titles_[i], {})).width);
    return {std::ceil((widest + 20) * double(titles_.size())), 29};
}

void SegmentedControl::draw(graphics::Canvas& canvas, const Rect&) {
    Color tint = tintColor();
    // Half a point inwards, so that the stroke of width 1 lies wholly within the bounds.
    Rect outline = bounds().insetBy(0.5, 0.5);
    canvas.save();
    if (selected_ != kNoSegment) {
        canvas.save();
        // Gives the fill of an end segment the outline's rounded corners. The inner restore lifts
        // the clip before the outline and contents are drawn.
        canvas.clip(graphics::Path::roundedRect(outline, 4));
        canvas.setFillColor(tint);
        canvas.fillRect(rectForSegment(std::size_t(selected_)));
        canvas.restore();
    }
    canvas.setStrokeColor(tint);
    canvas.setLineWidth(1);
    canvas.strokePath(graphics::Path::roundedRect(outline, 4));
    for (std::size_t i = 0; i < titles_.size(); ++i) {
        Rect r = rectForSegment(i);
        // Divider on the segment's left edge; the first segment has the outline there.
        if (i > 0) canvas.strokePath(graphics::Path::line(r.origin, {r.origin.x, r.origin.y + r.size.height}));
        if (const auto& image = images_[i]) {
            const graphics::Size size = image.size();
            // Centred at the image's own size, with the origin rounded to whole coordinates.
            canvas.drawImage(image, Rect(std::round(r.midX() - size.width / 2), std::round(r.midY() - size.height / 2),
                                         size.width, size.height));
            continue;
        }
        // The selected title is white because its background is already filled with the tint.
        auto title = segmentTitle(titles_[i], long(i) == selected_ ? Color::white() : tint);
        double h = graphics::measureText(title, {r.size.width - 8, 0}).height;
        graphics::drawText(canvas, title, Rect(r.origin.x + 4, r.origin.y + (r.size.height - h) / 2, r.size.width - 8, h + 1));
    }
    canvas.restore();
}

PageControl::PageControl() : PageControl(Rect()) {}

PageControl::PageControl(const Rect& frame) : Control(frame) { setOpaque(false); }

void PageControl::setNumberOfPages(long pages) {
    pages_ = std::max(0L, pages);
    // Clamps the current page again, now against the new count: page 4 becomes 2 when three pages
    // remain, and 0 when none do.
    setCurrentPage(current_);
    updateHidden();
}

void PageControl::setCurrentPage(long page) {
    // The inner max keeps the upper limit at 0 when there are no pages; std::clamp requires that
    // it not lie below the lower one.
    current_ = std::clamp(page, 0L, std::max(0L, pages_ - 1));
    setNeedsDisplay();
}

void PageControl::setHidesForSinglePage(bool hides) {
    hidesForSinglePage_ = hides;
    updateHidden();
}

void PageControl::updateHidden() {
    // With the flag off, the hidden state is left as it stands.
    if (hidesForSinglePage_) setHidden(pages_ <= 1);
    setNeedsDisplay();
}

graphics::Size PageControl::sizeForNumberOfPages(long pages) const {
    // The pitch runs from one dot's left edge to the next, so three pages take 2 * 16 + 7 = 39.
    return {pages > 0 ? double(pages - 1) * kDotPitch + kDotSize : 0, 37};
}

graphics::Size PageControl::sizeThatFits(graphics::Size) const { return sizeForNumberOfPages(pages_); }

// Centres the whole row, then steps to the page. In bounds 100 wide, three dots start at
// round(30.5) = 31, so page 1 lies at 47.
Rect PageControl::dotRect(long page) const {
    Rect b = bounds();
    double width = sizeForNumberOfPages(pages_).width;
    double x = b.origin.x + std::round((b.size.width - width) / 2) + double(page) * kDotPitch;
    return {x, b.origin.y + std::round((b.size.height - kDotSize) / 2), kDotSize, kDotSize};
}

void PageControl::endTracking(const Touch* touch, const Event* event) {
    Control::endTracking(touch, event);
    if (!touch || !bounds().contains(touch->locationInView(this))) return;
    Rect dot = dotRect(current_);
    // The side is judged from the current dot's centre, and a touch exactly on it goes forward.
    // With that dot at 47 the centre is 50.5: x 50 goes back, x 51 goes on. Distance makes no
    // difference; a tap moves one page.
    long next = current_ + (touch->locationInView(this).x < dot.origin.x + kDotSize / 2 ? -1 : 1);
    // At either end, or with no pages, the tap changes nothing and sends no action.
    if (next < 0 || next >= pages_) return;
    setCurrentPage(next);
    sendActions(ControlEventValueChanged, event);
}

void PageControl::draw(graphics::Canvas& canvas, const Rect&) {
    canvas.save();
    for (long i = 0; i < pages_; ++i) {
        canvas.setFillColor(i == current_ ? currentColor_ : dotColor_);
        canvas.fillPath(graphics::Path::ellipse(dotRect(i)));
    }
    canvas.restore();
}

namespace {
const ViewClassRegistration registration([](ViewClassRegistry& r) {
    r.registerClass<SegmentedControl>("SegmentedControl", "Control");
    // Each array replaces the segments' titles or images, adding segments where it is longer.
    auto each = [](auto apply) {
        // Holds its own copy of apply, since the returned setter is used after the call to each
        // has ended.
        return [apply](View& view, const foundation::Value& value) {
            auto* control = dynamic_cast<SegmentedControl*>(&view);
            const auto* items = value.asArray();
            if (!control || !items) return false;
            // Checks the whole array before touching the control, so one entry that is not a
            // string rejects it all and leaves the segments as they were.
            for (const auto& item : *items)
                if (!item.isString()) return false;
            for (std::size_t i = 0; i < items->size(); ++i) {
                // With two segments and three entries, 0 and 1 are replaced and 2 is appended. A
                // shorter array leaves the remaining segments in place.
                if (i >= control->numberOfSegments()) control->insertSegment("", i);
                apply(*control, *(*items)[i].asString(), i);
            }
            return true;
        };
    };
    r.registerProperty("SegmentedControl", "segmentTitles",
                       each([](SegmentedControl& s, const std::string& title, std::size_t i) { s.setTitle(title, i); }),
                       true);
    r.registerProperty("SegmentedControl", "segmentImages",
                       each([](SegmentedControl& s, const std::string& name, std::size_t i) { s.setImage(imageNamed(name), i); }));
    r.registerProperty("SegmentedControl", "selectedSegmentIndex",
                       makeSetter<SegmentedControl, double>(numberFromValue, [](SegmentedControl& s, double i) {
                           // The fraction is cut off, so 1.9 selects segment 1. The segments must
                           // exist by then, or the index is out of range and selects none.
                           s.setSelectedSegmentIndex(long(i));
                       }));
    r.registerClass<PageControl>("PageControl", "Control");
    r.registerProperty("PageControl", "numberOfPages",
                       makeSetter<PageControl, double>(numberFromValue, [](PageControl& p, double n) {
                           p.setNumberOfPages(long(n));
                       }));
    r.registerProperty("PageControl", "currentPage",
                       makeSetter<PageControl, double>(numberFromValue, [](PageControl& p, double n) {
                           // Clamped against the page count at that moment: applied while the
                           // count is still 0, any value becomes page 0.
                           p.setCurrentPage(long(n));
                       }));
});
}  // namespace

}  // namespace ui
