/*
 * Turns a small HTML document into a vertical stack of text and image blocks inside a scroll view,
 * and follows the links tapped in it. Loading parses the HTML and forgets the last layout. Layout,
 * drawing, hit testing and element scrolling then all go through blocks(), which lays out again
 * when the width has changed. A tap passes from touchesEnded through linkAtPoint and activateLink
 * to follow, which scrolls, loads another local file or logs that it can't. Link targets and image
 * sources resolve against the base directory of the current document.
 */
#include "platform/services/WebView.h"

#include <algorithm>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/String.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/TextLayout.h"
#include "platform/ui/Event.h"
#include "platform/ui/ViewClassRegistry.h"

namespace services {

using graphics::Point;
using graphics::Rect;
using graphics::Size;

namespace {

constexpr const char* kLogCategory = "WebView";
constexpr double kDefaultFontSize = 16;
constexpr const char* kHrefAttribute = "href";

// Styles after all lengths are resolved: em values have become plain numbers, and margins are
// never negative.
struct ResolvedStyle {
    double fontSize = kDefaultFontSize;
    graphics::Color color = graphics::Color::black();
    graphics::TextAlignment alignment = graphics::TextAlignment::Natural;
    double top = 0, right = 0, bottom = 0, left = 0;
    bool bold = false;
};

CssLength em(double value) { return CssLength{value, true}; }

// What a browser gives these tags before any style sheet.
CssStyle defaultsFor(const std::string& tag) {
    CssStyle style;
    auto vertical = [&](double margin) {
        style.marginTop = em(margin);
        style.marginBottom = em(margin);
    };
    if (tag == "body") {
        style.marginTop = style.marginRight = style.marginBottom = style.marginLeft = CssLength{8, false};
    } else if (tag == "p") {
        vertical(1);
    } else if (tag == "h1") {
        // An em margin is taken from the heading's own size: with a 16 body, h1 is 32 and its
        // margins are 0.67 * 32 = 21.44.
        style.fontSize = em(2);
        vertical(0.67);
    } else if (tag == "h2") {
        style.fontSize = em(1.5);
        vertical(0.83);
    } else if (tag == "h3") {
        style.fontSize = em(1.17);
        vertical(1);
    }
    return style;
}

CssStyle declaredStyle(const std::string& tag, const StyleSheet& sheet) {
    CssStyle style = defaultsFor(tag);
    if (auto found = sheet.find(tag); found != sheet.end()) style.merge(found->second);
    return style;
}

// Call this only once style.fontSize is final, since em margins are multiplied by it. Missing and
// negative margins become 0.
void resolveMargins(const CssStyle& css, ResolvedStyle& style) {
    auto side = [&](const std::optional<CssLength>& length) {
        return length ? std::max(0.0, length->resolved(style.fontSize)) : 0.0;
    };
    style.top = side(css.marginTop);
    style.right = side(css.marginRight);
    style.bottom = side(css.marginBottom);
    style.left = side(css.marginLeft);
}

ResolvedStyle bodyStyle(const StyleSheet& sheet) {
    CssStyle css = declaredStyle("body", sheet);
    ResolvedStyle style;
    // The body has no parent here, so an em size is relative to the default: 2em gives 32.
    if (css.fontSize) style.fontSize = css.fontSize->resolved(kDefaultFontSize);
    if (css.color) style.color = *css.color;
    if (css.textAlign) style.alignment = *css.textAlign;
    resolveMargins(css, style);
    return style;
}

// Text outside the block tags sits in the body without margins of its own.
ResolvedStyle blockStyle(const std::string& tag, const StyleSheet& sheet, const ResolvedStyle& body) {
    // Starting from a copy of the body lets size, colour and alignment carry over unless the tag
    // sets its own. The margins must not carry over, because layOut has already applied the body's
    // to the whole page.
    ResolvedStyle style = body;
    style.top = style.right = style.bottom = style.left = 0;
    // Returning here keeps the body's rule from being applied twice: with 2em, a second pass would
    // turn 32 into 64.
    if (tag == "body") return style;
    CssStyle css = declaredStyle(tag, sheet);
    if (css.fontSize) style.fontSize = css.fontSize->resolved(body.fontSize);
    if (css.color) style.color = *css.color;
    if (css.textAlign) style.alignment = *css.textAlign;
    resolveMargins(css, style);
    // Boldness comes from the tag name alone: two characters starting with 'h'.
    style.bold = tag.size() == 2 && tag[0] == 'h';
    return style;
}

graphics::AttributedString attributedText(const HtmlBlock& block, const ResolvedStyle& style) {
    graphics::AttributedString text;
    graphics::ParagraphStyle paragraph;
    paragraph.alignment = style.alignment;
    for (const HtmlRun& run : block.runs) {
        graphics::TextAttributes attributes;
        graphics::Font font = graphics::Font::systemFont(
            style.fontSize, run.bold || style.bold ? graphics::FontWeight::Bold : graphics::FontWeight::Regular);
        font.italic = run.italic;
        attributes.font = font;
        attributes.foregroundColor = style.color;
        attributes.paragraphStyle = paragraph;
        if (!run.href.empty()) {
            // Replaces the block's colour set above, so links stay blue whatever the sheet says.
            // The href stored with the characters is what linkAtPoint later reads back.
            attributes.foregroundColor = graphics::Color::fromHex(0x0000EE);
            attributes.underline = true;
            attributes.userAttributes.emplace(kHrefAttribute, run.href);
        }
        text.append(run.text, attributes);
    }
    return text;
}

// A scheme is a letter followed by letters, digits, '+', '-' or '.', up to the first colon.
// "mailto:x" has one; "a/b:c" does not, because of the slash, and neither does ":x".
bool hasScheme(const std::string& url) {
    std::size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        char c = url[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' ||
                                                                                c == '-' || c == '.'));
        if (!ok) return false;
    }
    return true;
}

// A local path for a source or link: "file://" and relative references; nothing for other schemes.
std::optional<std::string> localPath(std::string url, const std::string& base) {
    // The fragment goes first, so a bare "#top" ends up empty and yields no path.
    if (std::size_t hash = url.find('#'); hash != std::string::npos) url.erase(hash);
    if (url.rfind("file://", 0) == 0) url.erase(0, 7);
    else if (hasScheme(url)) return std::nullopt;
    if (url.empty()) return std::nullopt;
    if (url[0] == '/') return url;
    return foundation::joinPath(base, url);
}

}  // namespace

WebView::WebView() : WebView(Rect()) {}

WebView::WebView(const Rect& frame) : ScrollView(frame) {}

void WebView::loadHTMLString(const std::string& html, const std::string& baseDirectory) {
    document_ = parseHtml(html);
    baseDirectory_ = baseDirectory;
    documentURL_ = "file://" + baseDirectory + (!baseDirectory.empty() && baseDirectory.back() == '/' ? "" : "/");
    // The cache is keyed by the source as written, and the same relative source can mean another
    // file under a new base.
    images_.clear();
    // Without this, blocks() would keep the old document's blocks whenever the width had not
    // changed.
    laidOutWidth_.reset();
    setContentOffset({0, 0});
    setNeedsLayout();
    setNeedsDisplay();
}

// Only a change of width, or a load, causes a new layout; a change of height does not. The
// returned reference shows the contents of the latest layout.
const std::vector<WebView::Block>& WebView::blocks() {
    if (!laidOutWidth_ || *laidOutWidth_ != bounds().size.width) layOut();
    return blocks_;
}

void WebView::layoutSubviews() {
    ScrollView::layoutSubviews();
    // Called for its effect: a stale layout is redone and the content size set.
    blocks();
}

graphics::Image WebView::imageAt(const std::string& source) {
    auto cached = images_.find(source);
    if (cached != images_.end()) return cached->second;
    graphics::Image image;
    if (auto path = localPath(source, baseDirectory_)) {
        foundation::Error error;
        image = graphics::loadImageFile(*path, &error);
        // A "name@2x.png" file has two pixels to the point, as bundled pictures are named.
        if (image && path->find("@2x.") != std::string::npos) image = image.withScale(2);
        else if (image && path->find("@3x.") != std::string::npos) image = image.withScale(3);
        if (!image) foundation::logWarning(kLogCategory, "image not shown: " + source + ": " + error.description);
    } else {
        foundation::logWarning(kLogCategory, "image not shown, not a local file: " + source);
    }
    // A failed load is stored too, as an empty image, so later layouts neither retry the file nor
    // repeat the warning until the next load.
    images_.emplace(source, image);
    return image;
}

void WebView::layOut() {
    double viewWidth = bounds().size.width;
    laidOutWidth_ = viewWidth;
    blocks_.clear();
    ResolvedStyle body = bodyStyle(document_.styles);
    double left = body.left;
    // At least 1, so a view narrower than its margins still gives text a positive width.
    double width = std::max(1.0, viewWidth - body.left - body.right);
    double y = body.top;
    double pendingMargin = 0;
    int previousElement = -1;

    for (const HtmlBlock& source : document_.blocks) {
        ResolvedStyle style = blockStyle(source.tag, document_.styles, body);
        // Adjoining vertical margins collapse into the larger one; pieces of one element have none between them.
        if (source.element != previousElement) {
            // An h1 with a bottom margin of 21.44 followed by a p with a top margin of 16 are
            // 21.44 apart, not 37.44. The body's own top margin is added rather than collapsed: a
            // first p with margin 16 under a body margin of 8 starts at 24.
            y += std::max(pendingMargin, style.top);
            previousElement = source.element;
        }
        // Held back until the next element or the end of the page. Each piece of an element
        // overwrites it, so the margin is added once, after the last piece.
        pendingMargin = style.bottom;
        double x = left + style.left;
        double available = std::max(1.0, width - style.left - style.right);

        Block block;
        block.tag = source.tag;
        block.isImage = source.isImage;
        block.ids = source.ids;
        if (source.isImage) {
            block.image = imageAt(source.imageSource);
            // An image that could not be loaded counts as zero sized, but still takes up room when
            // both width and height are declared.
            Size natural = block.image ? block.image.size() : Size();
            Size size = natural;
            if (source.imageWidth && source.imageHeight) {
                size = {*source.imageWidth, *source.imageHeight};
            } else if (source.imageWidth && natural.width > 0) {
                // One declared side keeps the proportions: a 200 by 100 picture with width 50
                // becomes 50 by 25.
                size = {*source.imageWidth, natural.height * *source.imageWidth / natural.width};
            } else if (source.imageHeight && natural.height > 0) {
                size = {natural.width * *source.imageHeight / natural.height, *source.imageHeight};
            }
            // Too wide pictures shrink in proportion: 600 by 300 with 400 available becomes 400 by
            // 200. The height is scaled first because it needs the old width.
            if (size.width > available) {
                size.height = size.height * available / size.width;
                size.width = available;
            }
            double offset = 0;
            if (style.alignment == graphics::TextAlignment::Center) offset = (available - size.width) / 2;
            else if (style.alignment == graphics::TextAlignment::Right) offset = available - size.width;
            block.frame = Rect(x + offset, y, size.width, size.height);
        } else {
            block.text = attributedText(source, style);
            Size size = graphics::measureText(block.text, {available, graphics::kUnboundedTextExtent});
            // The frame spans the whole available width, even for short text, so a point inside it
            // need not be on a character.
            block.frame = Rect(x, y, available, size.height);
        }
        y += block.frame.size.height;
        blocks_.push_back(std::move(block));
    }
    y += pendingMargin + body.bottom;
    setContentSize({viewWidth, y});
}

void WebView::draw(graphics::Canvas& canvas, const Rect& rect) {
    for (const Block& block : blocks()) {
        if (!block.frame.intersects(rect)) continue;
        if (block.isImage) {
            if (block.image) canvas.drawImage(block.image, block.frame);
        } else {
            graphics::drawText(canvas, block.text, block.frame);
        }
    }
}

std::optional<std::string> WebView::linkAtPoint(Point point) {
    for (const Block& block : blocks()) {
        if (block.isImage || !block.frame.contains(point)) continue;
        // Uses the width that layOut measured with, so the lines break in the same places as on
        // screen.
        graphics::TextLayout layout(block.text, {block.frame.size.width, graphics::kUnboundedTextExtent});
        double localX = point.x - block.frame.origin.x;
        double localY = point.y - block.frame.origin.y;
        for (const graphics::TextLine& line : layout.lines()) {
            if (localY < line.top || localY >= line.top + line.height) continue;
            if (localX < line.x || localX >= line.x + line.width) return std::nullopt;
            // The character under the point: the first whose end lies past it.
            std::size_t end = line.range.location + line.range.length;
            for (std::size_t index = line.range.location; index < end;) {
                // Steps over a whole character, and by at least 1 so that the loop always
                // advances.
                std::size_t next = index + std::max<std::size_t>(1, block.text.characterLength(index));
                graphics::AttributedString prefix =
                    block.text.substring({line.range.location, next - line.range.location});
                // The prefix runs from the line's start through this character, so its width gives
                // the character's right edge. With line.x 10 and prefix widths 8 and 15, a point
                // at 20 passes the edge at 18 and falls on the second character, which ends at 25.
                if (line.x + graphics::measureText(prefix).width > localX) {
                    return block.text.attribute(kHrefAttribute, index);
                }
                index = next;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::string WebView::absoluteURL(const std::string& href) const {
    if (!href.empty() && href[0] == '#') return documentURL_.substr(0, documentURL_.find('#')) + href;
    if (href.rfind("file://", 0) == 0 || hasScheme(href)) return href;
    if (!href.empty() && href[0] == '/') return "file://" + href;
    return "file://" + foundation::joinPath(baseDirectory_, href);
}

bool WebView::scrollToElement(const std::string& id) {
    for (const Block& block : blocks()) {
        if (std::find(block.ids.begin(), block.ids.end(), id) == block.ids.end()) continue;
        // The largest offset that still fills the view: with content 1000 high and a view of 400,
        // a block at 900 scrolls to 600. The floor of 0 also keeps the clamp's bounds in order
        // when the content is shorter than the view.
        const double lowest = std::max(0.0, contentSize().height - bounds().size.height);
        setContentOffset({contentOffset().x, std::clamp(block.frame.origin.y, 0.0, lowest)});
        return true;
    }
    return false;
}

// The fragment after the link's one "#", percent-decoded; a link with more than one "#" names no element.
void WebView::scrollToFragment(const std::string& href) {
    const std::size_t hash = href.find('#');
    if (hash == std::string::npos || href.find('#', hash + 1) != std::string::npos) return;
    const std::string id = foundation::percentDecoded(std::string_view(href).substr(hash + 1));
    if (!id.empty()) scrollToElement(id);
}

void WebView::activateLink(const std::string& href) {
    auto delegate = navigationDelegate();
    if (!delegate) {
        follow(href);
        return;
    }
    // The delegate may decide later; a weak reference keeps an undecided link from holding the
    // view alive, and a decision that comes after the view is gone does nothing. shared_from_this
    // needs the view to be owned by a shared_ptr.
    std::weak_ptr<WebView> weakSelf = std::static_pointer_cast<WebView>(shared_from_this());
    // Shared, so that copies of the handler see the same flag and only the first decision counts.
    auto decided = std::make_shared<bool>(false);
    delegate->decidePolicyForNavigationAction(
        *this, NavigationAction{href, absoluteURL(href)}, [weakSelf, decided, href](NavigationActionPolicy policy) {
            if (*decided) return;
            *decided = true;
            auto self = weakSelf.lock();
            if (self && policy == NavigationActionPolicy::Allow) self->follow(href);
        });
}

void WebView::follow(const std::string& href) {
    if (!href.empty() && href[0] == '#') {
        scrollToFragment(href);
        return;
    }
    auto path = localPath(href, baseDirectory_);
    if (!path) {
        foundation::logInfo(kLogCategory, "link not followed, no browser on this system: " + href);
        return;
    }
    foundation::Error error;
    // The file is read before anything is replaced, so on failure the current document stays.
    auto contents = foundation::stringWithContentsOfFile(*path, &error);
    if (!contents) {
        foundation::logWarning(kLogCategory, "link not followed: " + error.description);
        return;
    }
    loadHTMLString(*contents, foundation::deletingLastPathComponent(*path));
    // Must follow loadHTMLString, which sets the URL to the directory. The fragment comes last
    // because it is looked up in the new document's blocks, laid out on that first request.
    documentURL_ = "file://" + *path;
    scrollToFragment(href);
}

void WebView::touchesEnded(const ui::TouchSet& touches, const ui::Event& event) {
    // Only a lone touch can follow a link; several touches ending together go to the scroll view.
    if (touches.size() == 1) {
        if (auto href = linkAtPoint(touches.front()->locationInView(this))) {
            activateLink(*href);
            return;
        }
    }
    ScrollView::touchesEnded(touches, event);
}

namespace {
// Interface files name it "WebView"; the scroll view's properties (scrollEnabled...) apply to it.
const ui::ViewClassRegistration registration([](ui::ViewClassRegistry& r) {
    r.registerClass<WebView>("WebView", "ScrollView");
});
}  // namespace

}  // namespace services
