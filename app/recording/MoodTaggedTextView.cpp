/*
 * Shows a note as wrapped lines drawn into one bitmap, with a tappable button under each tag that
 * is visible. The setters here only store a value and request layout; layoutSubviews then rebuilds
 * everything, colouring the text with attributeTaggedText, breaking it into lines and placing
 * buttons through addButtonForTag. visibleTags_ and visibleButtons_ run in parallel, and a
 * button's view tag is its index in both, which is how tagButtonPressed finds the name for the
 * delegate. Buttons taken off the view are kept for reuse.
 */
#include "app/recording/MoodTaggedTextView.h"

#include <algorithm>

#include "platform/foundation/Regex.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewClassRegistry.h"

namespace {

const ui::ViewClassRegistration registration([](ui::ViewClassRegistry& r) {
    r.registerClass<MoodTaggedTextView>("MoodTaggedTextView", "View");
    r.registerProperty("MoodTaggedTextView", "maxLinesCount",
                       ui::makeSetter<MoodTaggedTextView, double>(ui::numberFromValue, [](MoodTaggedTextView& v, double n) {
                           v.setMaxLinesCount(static_cast<int64_t>(n));
                       }));
    r.registerProperty("MoodTaggedTextView", "textColor",
                       ui::makeSetter<MoodTaggedTextView, graphics::Color>(ui::colorFromValue, [](MoodTaggedTextView& v, auto c) {
                           v.setTextColor(c);
                       }));
});

// The display form of a token: the number after ":" may be empty, so "#name:" and "#name:unit" are one token.
constexpr std::string_view kDisplayPattern = R"(#[\w\-'\_]+:[0-9]*[\.,]?[0-9]*[\w\-'\_]*|#[\w\-'\_]+)";
// Needs at least one digit, so it finds a value in "5km" and none in "km".
constexpr std::string_view kValuePattern = R"([0-9]+[\.,]?[0-9]*[\w\-'\_]*)";

const graphics::Color kNameColor = graphics::Color::fromRGB255(170, 48, 0);
const graphics::Color kValueColor = graphics::Color::fromRGB255(255, 112, 2);
// A button narrower than this is a tag the ellipsis hides.
constexpr double kMinimumButtonWidth = 10;

graphics::Font noteFont() { return graphics::Font::systemFont(16 - 1); }

}  // namespace

MoodTaggedTextView::MoodTaggedTextView() : MoodTaggedTextView(graphics::Rect{}) {}

MoodTaggedTextView::MoodTaggedTextView(const graphics::Rect& frame) : ui::View(frame) {
    visibleTags_.reserve(8);
    visibleButtons_.reserve(8);
    reusableButtons_.reserve(8);
}

void MoodTaggedTextView::setTaggedText(std::optional<std::string> text) {
    taggedText_ = std::move(text);
    setNeedsLayout();
}

void MoodTaggedTextView::setMaxLinesCount(int64_t count) {
    maxLinesCount_ = count;
    setNeedsLayout();
}

void MoodTaggedTextView::setShortLinesCount(int64_t count) {
    shortLinesCount_ = count;
    setNeedsLayout();
}

void MoodTaggedTextView::setShortLinesIndent(double indent) {
    shortLinesIndent_ = indent;
    setNeedsLayout();
}

const std::shared_ptr<ui::ImageView>& MoodTaggedTextView::imageView() {
    if (!imageView_) {
        imageView_ = std::make_shared<ui::ImageView>(bounds());
        imageView_->setOpaque(false);
        // The image lies over the buttons, so it must let taps through to them.
        imageView_->setUserInteractionEnabled(false);
        addSubview(imageView_);
    }
    return imageView_;
}

graphics::AttributedString MoodTaggedTextView::attributeTaggedText(const std::string& text) const {
    static const foundation::Regex display = *foundation::Regex::create(kDisplayPattern);
    static const foundation::Regex value = *foundation::Regex::create(kValuePattern);
    graphics::TextAttributes plain;
    plain.font = noteFont();
    plain.foregroundColor = textColor_;
    graphics::AttributedString attributed(text, plain);
    const std::u16string note = foundation::toUTF16(text);
    // The valued alternative stands first in the pattern; otherwise "#run:5" would match as "#run"
    // and lose its value. Offsets here are UTF-16 units of the note.
    display.enumerateMatches(note, [&](foundation::RegexMatchRanges match) {
        const std::size_t p = match[0]->location, n = match[0]->length;
        const std::u16string_view token = std::u16string_view(note).substr(p + 1, n - 1);
        const std::size_t k = token.find(u':');
        std::size_t nameLength = token.size();
        if (k != std::u16string_view::npos) {
            nameLength = k;
            // k counts from after the "#", hence 2 more to step over both "#" and ":". For
            // "#run:5km" at p = 0, n is 8 and k is 3, giving {5, 3}, the "5km". For "#run:" the
            // range is empty and nothing is coloured.
            const foundation::Range after{p + k + 2, n - k - 2};
            if (value.numberOfMatches(std::u16string_view(note).substr(after.location, after.length)) > 0)
                attributed.setForegroundColor(kValueColor, after);
        }
        // The "#" is made invisible rather than removed, so positions in the drawn text still
        // equal those in the note.
        attributed.setForegroundColor(graphics::Color::clear(), {p, 1});
        attributed.setKern(5, {p, 1});
        attributed.setForegroundColor(kNameColor, {p + 1, nameLength});
        // Covers the whole token, value included, but carries the name alone. layoutSubviews
        // relies on it both to keep tokens unbroken and to place the buttons.
        attributed.setAttribute(kTagAttributeName, foundation::toUTF8(token.substr(0, nameLength)), {p, n});
        // A token has at least two characters, so this spacing never replaces the one set on the
        // "#".
        attributed.setKern(3, {p + n - 1, 1});
        return true;
    });
    return attributed;
}

graphics::TypesetLine MoodTaggedTextView::createEllipsis() const {
    graphics::TextAttributes plain;
    plain.font = noteFont();
    plain.foregroundColor = textColor_;
    return graphics::TypesetLine(graphics::AttributedString("...", plain));
}

void MoodTaggedTextView::removeVisibleTags() {
    for (const auto& button : visibleButtons_) {
        // A parked button has no entry in visibleTags_, and -1 fails the range check in
        // tagButtonPressed.
        button->setTag(-1);
        button->removeFromSuperview();
        reusableButtons_.push_back(button);
    }
    visibleButtons_.clear();
    visibleTags_.clear();
}

void MoodTaggedTextView::addButtonForTag(const std::string& tag, const graphics::Rect& rect) {
    std::shared_ptr<ui::Button> button;
    // A reused button already has its images and action, so just its index, frame and label are
    // set again.
    if (!reusableButtons_.empty()) {
        button = reusableButtons_.back();
        reusableButtons_.pop_back();
    } else {
        button = std::make_shared<ui::Button>();
        const graphics::EdgeInsets caps{0, 14, 0, 4};
        button->setBackgroundImage(ui::imageNamed("moodTag"), ui::ControlStateNormal, caps);
        button->setBackgroundImage(ui::imageNamed("moodTagHighlighted"), ui::ControlStateHighlighted, caps);
        // The view keeps its buttons, so a strong pointer in the handler would keep the view alive
        // for good.
        std::weak_ptr<MoodTaggedTextView> weakSelf = sharedAs<MoodTaggedTextView>();
        button->addAction(ui::ControlEventTouchUpInside, [weakSelf](ui::Control& sender) {
            if (auto self = weakSelf.lock()) self->tagButtonPressed(static_cast<ui::Button&>(sender));
        });
    }
    // The size before the push is the index this button is about to get; both lists must grow
    // together.
    button->setTag(static_cast<int>(visibleButtons_.size()));
    button->setFrame(rect);
    button->setAccessibilityLabel(tag);
    visibleButtons_.push_back(button);
    visibleTags_.push_back(tag);
    addSubview(button);
}

void MoodTaggedTextView::tagButtonPressed(ui::Button& button) {
    const int index = button.tag();
    if (index < 0 || static_cast<std::size_t>(index) >= visibleTags_.size()) return;
    if (auto d = delegate()) d->taggedTextView(*this, visibleTags_[static_cast<std::size_t>(index)]);
}

void MoodTaggedTextView::layoutSubviews() {
    removeVisibleTags();
    const auto& image = imageView();
    image->setFrame(bounds());
    int64_t drawn = 0;
    if (!taggedText_) {
        image->setImage({});
    } else {
        const graphics::Size size = bounds().size;
        graphics::BitmapContext context(size, ui::Screen::main().scale(), false);
        const graphics::TypesetLine ellipsis = createEllipsis();
        const graphics::AttributedString text = attributeTaggedText(*taggedText_);
        const graphics::Typesetter typesetter(text);
        const double W = size.width;
        const std::size_t L = text.length();
        std::size_t s = 0;
        while (s < L && drawn < maxLinesCount_) {
            const double w = drawn < shortLinesCount_ ? W - shortLinesIndent_ : W;
            bool truncate = false;
            std::optional<std::string> wholeLineTag;
            std::size_t d;
            if (drawn == maxLinesCount_ - 1) {
                d = L - s;
                truncate = true;
            } else {
                d = typesetter.suggestLineBreak(s, w);
                foundation::Range token;
                if (s + d < L) {
                    // True when the break would fall inside a tag. A tag starting exactly at the
                    // break is fine, as it moves to the next line whole.
                    if (auto name = text.attribute(kTagAttributeName, s + d, &token); name && token.location != s + d) {
                        // A tag that starts later on this line is pushed to the next: with s = 0,
                        // a tag at {10, 8} and a break at 14, d becomes 10. A tag that already
                        // starts the line is too long for it, so the line takes all of it and is
                        // truncated: with s = 10, a tag at {10, 40} and a break at 40, d becomes
                        // 40. Both ways leave d above zero, so the loop advances.
                        if (token.location > s) {
                            d = token.location - s;
                        } else {
                            d = token.end() - s;
                            truncate = true;
                            wholeLineTag = name;
                        }
                    }
                }
            }
            // Uses the count before it is raised, so the first baseline lies one line height down.
            // Buttons reach from 19 above the baseline to 11 below it.
            const double baseline = kLineHeight * static_cast<double>(drawn + 1);
            ++drawn;
            std::optional<graphics::TypesetLine> line = typesetter.line({s, d});
            if (truncate) line = line->truncated(w, graphics::TruncationType::End, ellipsis);
            if (wholeLineTag) {
                // The tag fills the line, so its button spans the full width and needs no
                // measuring.
                addButtonForTag(*wholeLineTag, {-2, baseline - 19, w + 2, 30});
            } else if (line) {
                // What the ellipsis hides ends where it starts.
                double visibleEnd = line->width();
                for (const auto& run : line->runs())
                    if (run.truncationToken) visibleEnd = run.x;
                // One button per stretch of one tag on this line.
                std::size_t j = s;
                while (j < s + d) {
                    foundation::Range stretch;
                    auto name = text.attribute(kTagAttributeName, j, &stretch);
                    if (!name) {
                        // Fetches the extent of the untagged stretch so that it can be skipped in
                        // one step; the max below guarantees progress even if the stretch comes
                        // back empty.
                        text.attributesAt(j, &stretch);
                        j = std::max(j + 1, stretch.end());
                        continue;
                    }
                    // A stretch can reach beyond the line at either end, so it is clipped to the
                    // characters drawn here.
                    const std::size_t first = std::max(stretch.location, s), end = std::min(stretch.end(), s + d);
                    const double x1 = line->offsetForStringIndex(first) - 2;
                    const double x2 = std::min(line->offsetForStringIndex(end), visibleEnd);
                    // If a tag starts at 200 and the ellipsis at 205, x1 is 198 and x2 is 205; the
                    // 7 between them is too narrow and no button is added.
                    if (x2 > x1 + kMinimumButtonWidth) addButtonForTag(*name, {x1, baseline - 19, x2 - x1, 30});
                    j = std::max(j + 1, end);
                }
            }
            // Without a usable bitmap the text is not drawn, but the lines are still counted and
            // the buttons still placed.
            if (line && context.isValid()) line->draw(context.canvas(), {0, baseline});
            s += d;
        }
        image->setImage(context.isValid() ? context.image() : graphics::Image());
    }
    // The buttons were added after the image and would cover the text, so the image is raised
    // above their backgrounds.
    bringSubviewToFront(image.get());
    // The height allows one line more than was drawn, plus this view's own offset: three lines at
    // a y of 40 give four line heights plus 40.
    if (auto scroll = scrollView())
        scroll->setContentSize({scroll->frame().size.width, static_cast<double>(drawn + 1) * kLineHeight + y()});
}
