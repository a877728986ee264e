#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphics/AttributedString.h"
#include "platform/graphics/Color.h"

namespace services {

// A length in points (CSS pixels), or a factor of a font size (em, %): the inherited one for a font size,
// the element's own for a margin.
struct CssLength {
    double value = 0;
    bool relative = false;

    double resolved(double fontSize) const { return relative ? value * fontSize : value; }
    bool operator==(const CssLength&) const = default;
};

// The few properties a style rule may set.
struct CssStyle {
    std::optional<CssLength> fontSize;
    std::optional<graphics::Color> color;
    std::optional<graphics::TextAlignment> textAlign;
    std::optional<CssLength> marginTop, marginRight, marginBottom, marginLeft;

    // Sets what `other` sets, keeping the rest.
    void merge(const CssStyle& other);
};

// Rules by tag name ("body", "p", "h1"...); later rules win.
using StyleSheet = std::map<std::string, CssStyle, std::less<>>;

// Reads simple rules: comma-separated tag selectors (others ignored), font-size (px, pt, em, %, bare
// numbers), color (#rgb, #rrggbb, rgb(), a few names), text-align, margin and its four sides. Anything it
// does not understand is skipped; it never fails.
void parseStyleSheet(std::string_view css, StyleSheet& sheet);

// The five entities of our pages and numeric references; anything else stays as written.
std::string decodeEntities(std::string_view text);

// One styled piece of text within a block.
struct HtmlRun {
    std::string text;
    bool bold = false;
    bool italic = false;
    std::string href;  // empty outside a link
};

// A block of the page in document order: the text of one element (its runs, with <br> as "\n") or one image.
// Pieces of one element (text, an image inside it, the text after) share an element number.
struct HtmlBlock {
    std::string tag;  // "p", "h1", "h2", "h3", or "body" for text outside them
    int element = 0;
    std::vector<HtmlRun> runs;
    bool isImage = false;
    std::string imageSource;
    std::optional<double> imageWidth, imageHeight;
    // The ids that lead here: the element's own "id" and those of <a id> or <a name> within it (an anchor
    // in a piece without text leads to the next piece).
    std::vector<std::string> ids;
};

struct HtmlDocument {
    StyleSheet styles;
    std::vector<HtmlBlock> blocks;
};

// A forgiving reader: unknown tags are dropped with their text kept, unclosed tags end with their block or
// the text, a stray "<" is text; the contents of <style> go to the style sheet, those of <script>, <title>
// and comments are dropped. White space collapses as a browser does it.
HtmlDocument parseHtml(std::string_view html);

}  // namespace services
