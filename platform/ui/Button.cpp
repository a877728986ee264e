/*
 * Shows a title, an image and a stretchable background that depend on the control's state. The
 * setters store values per state in maps and call update(), which also runs on each state change:
 * it looks up the best value for the current state and hands it to the label, the image view and
 * the layer. Layout then centres image and title side by side. The label and image view therefore
 * hold only what is shown now, and text, colours or images set on them directly last until the
 * next update().
 */
#include "platform/ui/Button.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/ViewClassRegistry.h"

namespace ui {

using graphics::EdgeInsets;
using graphics::Rect;
using graphics::Size;

// The part of the image that stretches, as fractions of its size; the caps around it keep theirs.
// A 40 x 20 image with caps of 10 left and right and 5 top and bottom gives {0.25, 0.25, 0.5,
// 0.5}. Without caps, or for an empty image, everything stretches. Caps that together exceed the
// image leave a centre of size 0, not a negative one.
Rect stretchableCenter(Size imageSize, const EdgeInsets& caps) {
    if (imageSize.width <= 0 || imageSize.height <= 0 || caps == EdgeInsets{}) return {0, 0, 1, 1};
    double left = std::clamp(caps.left / imageSize.width, 0.0, 1.0);
    double top = std::clamp(caps.top / imageSize.height, 0.0, 1.0);
    double width = std::max(0.0, 1 - left - caps.right / imageSize.width);
    double height = std::max(0.0, 1 - top - caps.bottom / imageSize.height);
    return {left, top, width, height};
}

Button::Button() : Button(Rect()) {}

Button::Button(const Rect& frame) : Control(frame) {
    setOpaque(false);
    titleLabel_ = std::make_shared<Label>();
    titleLabel_->setFont(graphics::Font::systemFont(15));
    titleLabel_->setTextAlignment(graphics::TextAlignment::Center);
    titleLabel_->setLineBreakMode(graphics::LineBreakMode::TruncatingMiddle);
    // A new font or text changes the title's size, so its place must be found again.
    titleLabel_->setChangeHandler([this] { setNeedsLayout(); });
    imageView_ = std::make_shared<ImageView>();
    imageView_->setContentMode(ContentMode::Center);
    addSubview(imageView_);
    addSubview(titleLabel_);
    // Must be in place before update() below, which reads the colour for the title.
    titleColors_[ControlStateNormal] = graphics::Color::white();
    update();
}

// The label is shared and may outlive the button, while its handler holds a bare pointer to the
// button.
Button::~Button() { titleLabel_->setChangeHandler(nullptr); }

// Finds the value for a state: the exact combination, then the same without Disabled, then
// Highlighted, Selected and Disabled alone, and last Normal. With only Normal and Selected set, a
// button both selected and highlighted gets the Selected value. The pointer leads into the map, so
// it is good only until that entry is removed.
template <class Value>
const Value* Button::lookup(const std::map<unsigned, Value>& values, unsigned state) {
    const unsigned order[] = {state, state & ~unsigned(ControlStateDisabled), ControlStateHighlighted,
                              ControlStateSelected, ControlStateDisabled, ControlStateNormal};
    for (unsigned candidate : order) {
        // A fallback counts only if all its bits are in the state: a button that is merely
        // disabled must not take the Selected value.
        if (candidate != ControlStateNormal && (candidate & state) != candidate) continue;
        if (auto it = values.find(candidate); it != values.end()) return &it->second;
    }
    return nullptr;
}

std::string Button::accessibilityLabel() const {
    std::string set = Control::accessibilityLabel();
    return set.empty() ? currentTitle() : set;
}

void Button::setTitle(std::optional<std::string> title, unsigned state) {
    // An absent title is stored too, so lookup stops at it and that state shows no title instead
    // of the Normal one. The colour and image setters erase the entry instead, which brings the
    // fallback back.
    titles_[state] = std::move(title);
    update();
}

std::optional<std::string> Button::titleForState(unsigned state) const {
    const auto* title = lookup(titles_, state);
    return title ? *title : std::nullopt;
}

void Button::setTitleColor(std::optional<graphics::Color> color, unsigned state) {
    if (color) titleColors_[state] = *color;
    else if (state != ControlStateNormal) titleColors_.erase(state);
    update();
}

// White is the last resort.
graphics::Color Button::titleColorForState(unsigned state) const {
    const auto* color = lookup(titleColors_, state);
    return color ? *color : graphics::Color::white();
}

void Button::setTitleShadowColor(std::optional<graphics::Color> color, unsigned state) {
    if (color) titleShadowColors_[state] = *color;
    else titleShadowColors_.erase(state);
    update();
}

std::optional<graphics::Color> Button::titleShadowColorForState(unsigned state) const {
    const auto* color = lookup(titleShadowColors_, state);
    return color ? std::optional<graphics::Color>(*color) : std::nullopt;
}

void Button::setImage(graphics::Image image, unsigned state) {
    if (image.isNull()) images_.erase(state);
    else images_[state] = std::move(image);
    update();
}

graphics::Image Button::imageForState(unsigned state) const {
    const auto* image = lookup(images_, state);
    return image ? *image : graphics::Image();
}

// The caps are stored beside the image, since each state's image may need its own; update() turns
// them into fractions. A null image removes the entry and the state falls back.
void Button::setBackgroundImage(graphics::Image image, unsigned state, EdgeInsets capInsets) {
    if (image.isNull()) backgrounds_.erase(state);
    else backgrounds_[state] = {std::move(image), capInsets};
    update();
}

graphics::Image Button::backgroundImageForState(unsigned state) const {
    const auto* background = lookup(backgrounds_, state);
    return background ? background->image : graphics::Image();
}

void Button::setContentEdgeInsets(EdgeInsets insets) { contentInsets_ = insets; setNeedsLayout(); }
void Button::setTitleEdgeInsets(EdgeInsets insets) { titleInsets_ = insets; setNeedsLayout(); }
void Button::setImageEdgeInsets(EdgeInsets insets) { imageInsets_ = insets; setNeedsLayout(); }

void Button::stateDidChange() {
    // The base class goes first, then the parts are chosen again for the new state.
    Control::stateDidChange();
    update();
}

void Button::update() {
    unsigned s = state();
    titleLabel_->setText(titleForState(s).value_or(std::string()));
    titleLabel_->setTextColor(titleColorForState(s));
    titleLabel_->setShadowColor(titleShadowColorForState(s));
    imageView_->setImage(imageForState(s));
    const Background* background = lookup(backgrounds_, s);
    // The background is the layer's own contents, not a subview, so it fills the bounds and takes
    // no part in layoutSubviews(). With no background the centre goes back to the whole unit
    // square, so no old caps remain.
    layer()->setContents(background ? background->image : graphics::Image());
    layer()->setContentsGravity(ContentsGravity::Resize);
    layer()->setContentsCenter(background ? stretchableCenter(background->image.size(), background->capInsets)
                                          : Rect(0, 0, 1, 1));
    // Changing the image does not ask for layout by itself here, unlike the label with its
    // handler. Laying out at once gives both parts their new frames before the setter returns.
    setNeedsLayout();
    layoutIfNeeded();
}

// Widths add up, heights take the larger, and the background sets a minimum. A 60 x 18 title, a 20
// x 20 image and content insets of 10 at the sides and 5 above and below need 100 x 30; a 120 x 28
// background makes it 120 x 30. The offered size and the title and image insets play no part.
Size Button::sizeThatFits(Size) const {
    Size title = titleLabel_->text().empty() ? Size{0, 0} : titleLabel_->sizeThatFits({0, 0});
    Size image = imageView_->image().size();
    if (imageView_->image().isNull()) image = {0, 0};
    Size size{title.width + image.width + contentInsets_.left + contentInsets_.right,
              std::max(title.height, image.height) + contentInsets_.top + contentInsets_.bottom};
    Size background = currentBackgroundImage().isNull() ? Size{0, 0} : currentBackgroundImage().size();
    return {std::max(size.width, background.width), std::max(size.height, background.height)};
}

void Button::layoutSubviews() {
    Rect content = graphics::insetRect(bounds(), contentInsets_);
    Size image = imageView_->image().isNull() ? Size{0, 0} : imageView_->image().size();
    Size title = titleLabel_->text().empty() ? Size{0, 0} : titleLabel_->sizeThatFits({0, 0});
    // The image keeps its width and the title gives way. In 100 points, an image of 20 and a title
    // of 60 leave 20 over, so the image starts at 10 and the title at 30; a title of 120 is cut to
    // 80 and the image starts at 0.
    title.width = std::min(title.width, std::max(0.0, content.size.width - image.width));
    double left = content.origin.x + (content.size.width - image.width - title.width) / 2;
    // Each part is centred in its place after that place is moved by its insets.
    auto place = [&](double x, Size size, const EdgeInsets& insets) {
        // Insets shift a part without resizing it, by half their difference: a left inset of 8
        // alone moves the slot's edge by 8 and narrows it by 8, so the part moves 4 to the right.
        Rect slot = graphics::insetRect(Rect(x, content.origin.y, size.width, content.size.height), insets);
        double height = std::min(size.height, std::max(0.0, content.size.height));
        return Rect(slot.origin.x + (slot.size.width - size.width) / 2,
                    slot.origin.y + (slot.size.height - height) / 2, size.width, height);
    };
    imageView_->setFrame(place(left, image, imageInsets_));
    titleLabel_->setFrame(place(left + image.width, title, titleInsets_));
}

namespace {
// Makes the button and its properties available by name; each setter first converts the generic
// value to the type the button takes.
const ViewClassRegistration registration([](ViewClassRegistry& r) {
    r.registerClass<Button>("Button", "Control");
    r.registerProperty("Button", "title", makeSetter<Button, std::string>(stringFromValue, [](Button& b, std::string t) {
                           b.setTitle(t);
                       }), true);
    r.registerProperty("Button", "titleColor", makeSetter<Button, graphics::Color>(colorFromValue, [](Button& b, auto c) {
                           b.setTitleColor(c);
                       }));
    // Goes to the label directly, without update(); the label's change handler asks for the new
    // layout.
    r.registerProperty("Button", "fontSize", makeSetter<Button, double>(numberFromValue, [](Button& b, double size) {
                           b.titleLabel()->setFont(b.titleLabel()->font().withSize(size));
                       }));
    r.registerProperty("Button", "image", makeSetter<Button, std::string>(stringFromValue, [](Button& b, std::string n) {
                           b.setImage(imageNamed(n));
                       }));
    r.registerProperty("Button", "selectedImage",
                       makeSetter<Button, std::string>(stringFromValue, [](Button& b, std::string n) {
                           // Names its state, unlike the image property above, which leaves it to
                           // the setter's default.
                           b.setImage(imageNamed(n), ControlStateSelected);
                       }));
    r.registerProperty("Button", "backgroundImage",
                       makeSetter<Button, std::string>(stringFromValue, [](Button& b, std::string n) {
                           b.setBackgroundImage(imageNamed(n));
                       }));
    r.registerProperty("Button", "contentEdgeInsets",
                       makeSetter<Button, graphics::EdgeInsets>(insetsFromValue, [](Button& b, auto i) {
                           b.setContentEdgeInsets(i);
                       }));
});
}  // namespace

}  // namespace ui
