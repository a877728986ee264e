/*
 * Loads a tag row from an interface file and fills it with texts and colours. fromNib lets a
 * temporary owner catch the outlets, copies them into the cell and only then finishes the cell's
 * look. The texts are formed once, in setMoodTag, from the tag and from a value held weakly, so a
 * later change of either shows only after another call. The checked state and the tag colour are
 * set independently of the texts.
 */
#include "app/statistics/MoodTagGraphCell.h"

#include <algorithm>
#include <charconv>

#include "platform/foundation/String.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/Path.h"
#include "platform/graphics/TextLayout.h"
#include "platform/ui/ViewClassRegistry.h"

namespace {

// Runs during static initialization, so both class names are registered before an interface file
// that uses them is read.
const ui::ViewClassRegistration registration([](ui::ViewClassRegistry& r) {
    r.registerClass<MoodTagGraphCell>("MoodTagGraphCell", "TableViewCell");
    r.registerClass<MoodInnerShadowLabel>("MoodInnerShadowLabel", "Label");
});

// Acts as the file's owner for one load. The outlets are connected to the owner and not to the
// cell, so fromNib has to copy each of them; a new outlet needs a line here and one there.
struct CellOutlets : ui::InterfaceOwner {
    std::shared_ptr<ui::Label> nameTagLabel, unitTagLabel;
    std::shared_ptr<MoodInnerShadowLabel> countLabel;
    std::shared_ptr<ui::View> backView, questionView, countBackView, selectedColorView;
    std::shared_ptr<ui::ImageView> questionImageView;
    void bindInterface(ui::InterfaceBindings& bindings) override {
        bindings.outlet("nameTagLabel", nameTagLabel);
        bindings.outlet("unitTagLabel", unitTagLabel);
        bindings.outlet("countLabel", countLabel);
        bindings.outlet("backView", backView);
        bindings.outlet("questionView", questionView);
        bindings.outlet("countBackView", countBackView);
        bindings.outlet("selectedColorView", selectedColorView);
        bindings.outlet("questionImageView", questionImageView);
    }
};

// printf's "%.1f" in the C locale, whatever the process locale is.
std::string oneDecimal(double value) {
    // The largest double has 309 digits before the point, so with sign, point and one decimal it
    // still fits. A value of 6 gives "6.0".
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string();
}

}  // namespace

std::shared_ptr<MoodTagGraphCell> MoodTagGraphCell::fromNib(const ui::InterfaceNib& nib) {
    CellOutlets outlets;
    auto objects = nib.instantiate(&outlets);
    if (!objects || objects->empty()) return nullptr;
    auto cell = std::dynamic_pointer_cast<MoodTagGraphCell>(objects->back());
    if (!cell) return nullptr;
    cell->nameTagLabel_ = outlets.nameTagLabel;
    cell->unitTagLabel_ = outlets.unitTagLabel;
    cell->countLabel_ = outlets.countLabel;
    cell->backView_ = outlets.backView;
    cell->questionView_ = outlets.questionView;
    cell->countBackView_ = outlets.countBackView;
    cell->selectedColorView_ = outlets.selectedColorView;
    cell->questionImageView_ = outlets.questionImageView;
    // An identifier set in the file wins; "TagCell" only fills an empty one.
    if (cell->reuseIdentifier().empty()) cell->setReuseIdentifier(reuseIdentifier());
    // Comes after the copying, because it rounds the corners of views reached through the outlets.
    cell->awakeFromNib();
    return cell;
}

void MoodTagGraphCell::awakeFromNib() {
    if (countLabel_) countLabel_->layer()->setCornerRadius(2);
    if (countBackView_) countBackView_->layer()->setCornerRadius(3);
}

std::optional<graphics::Color> MoodTagGraphCell::lineColor(int32_t checked) {
    // The fractions of 255 as the phone stores them, at single precision.
    auto f = [](float numerator) { return double(numerator / 255.0f); };
    switch (checked) {
        case 0: return graphics::Color::clear();
        case 1: return graphics::Color(1, 0, 0, 1);
        case 2: return graphics::Color(1, f(127), 0, 1);
        case 3: return graphics::Color(1, 1, 0, 1);
        case 4: return graphics::Color(0, 1, 0, 1);
        case 5: return graphics::Color(0, 0, 1, 1);
        case 6: return graphics::Color(f(75), 0, f(130), 1);
        case 7: return graphics::Color(f(143), 0, 1, 1);
        default: return std::nullopt;
    }
}

// For example (0.2, 0.8, 0.4, 1) becomes (3.1, 0.4, 0.2, 3.5) and shows as (1, 0.4, 0.2, 1), so
// the badge is an opaque, reddish version of the row's colour.
graphics::Color MoodTagGraphCell::countLabelColor(const graphics::Color& c) {
    // Red and alpha overflow 1 and show at full strength: the colour clamps them.
    return graphics::Color(0.5 * c.red() + 3, 0.5 * c.green(), 0.5 * c.blue(), 0.5 * c.alpha() + 3);
}

void MoodTagGraphCell::setMoodTag(std::shared_ptr<MoodTag> tag) {
    moodTag_ = std::move(tag);
    const auto name = moodTag_ ? moodTag_->tagName() : std::nullopt;
    if (nameTagLabel_) nameTagLabel_->setText(name ? foundation::lowercased(*name) : std::string());
    // The value may be gone by now; the range and the count are then left blank.
    const auto value = thirdValue_.lock();
    if (unitTagLabel_) {
        const std::string text = value ? oneDecimal(value->minValue()) + " - " + oneDecimal(value->maxValue()) + " " +
                                             value->unitValue()
                                       : std::string();
        unitTagLabel_->setText(foundation::lowercased(text));
    }
    if (countLabel_) countLabel_->setText(value ? std::to_string(value->count()) : std::string());
    // Done last, since the name's width depends on the text just set.
    textLabelWidthChange(10);
}

void MoodTagGraphCell::setChecked(int32_t checked) {
    checked_ = checked;
    const auto color = lineColor(checked);
    // Only 0 gives the clear colour and the question mark. An index outside 0..7 has no colour at
    // all, so the question mark is hidden and the background is unset.
    const bool clear = color && *color == graphics::Color::clear();
    if (questionImageView_) questionImageView_->setHidden(!clear);
    if (questionView_) questionView_->setBackgroundColor(color);
}

void MoodTagGraphCell::setColorTag(const graphics::Color& color) {
    colorTag_ = color;
    if (backView_) backView_->setBackgroundColor(color);
    if (countLabel_) countLabel_->setBackgroundColor(countLabelColor(color));
}

void MoodTagGraphCell::textLabelWidthChange(int64_t extra) {
    if (!nameTagLabel_) return;
    const double countWidth = countLabel_ ? countLabel_->width() : 0;
    // The room left beside the badge, with the left margin counted on both sides. A row 320 wide
    // with the name at x 10 and a badge of 30 leaves 320 - 20 - 30 - 14 = 256 for measuring; a
    // very narrow row could go below zero, hence the max below.
    const double width = bounds().width() - 2 * nameTagLabel_->x() - countWidth - 14;
    graphics::TextAttributes attributes;
    attributes.font = nameTagLabel_->font();
    const graphics::AttributedString text(nameTagLabel_->text(), attributes);
    const graphics::Size measured = graphics::measureText(text, {std::max(0.0, width), nameTagLabel_->height()});
    // With extra 10, a name measuring 60 gets 70, and one measuring 120 is held at 100.
    nameTagLabel_->setWidth(std::min(100.0, measured.width + double(extra)));
}

void MoodInnerShadowLabel::draw(graphics::Canvas& canvas, const graphics::Rect& rect) {
    const graphics::Rect box = bounds();
    const double radius = double(0.1f * float(box.height()));
    const graphics::Path inner = graphics::Path::roundedRect(box, radius);
    // A large rectangle with the label's shape as a hole. The even-odd fill paints only around the
    // hole, which the clip cuts off, so just the shadow cast inwards from the edge is seen. The
    // margin of 42 keeps the shadow of the outer edge well away from the label.
    graphics::Path ring;
    ring.addRect(box.insetBy(-42, -42));
    ring.addPath(inner);
    canvas.save();
    canvas.clip(inner);
    canvas.setShadow({0, 1}, 3, graphics::Color(0, 0, 0, 0.5));
    canvas.setFillColor(graphics::Color(0, 0, 0, 0.5));
    canvas.fillPath(ring, graphics::FillRule::EvenOdd);
    // The clip and the shadow stay for the text.
    ui::Label::draw(canvas, rect);
    canvas.restore();
}
