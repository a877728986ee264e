/*
 * Turns HTML text into a flat list of text and image blocks, together with a style sheet keyed by
 * tag name. parseHtml walks the text, gathers characters up to the next tag, has readTag take the
 * tag apart and hands both to a Builder, which keeps the open block, the bold and italic depth,
 * the current link and the ids waiting for a block. The contents of style elements pass through
 * parseStyleSheet and applyDeclaration into the same document. Text has to reach the Builder
 * before the tag behind it, since the state at that moment decides its look. The small value
 * parsers answer an empty optional for input they cannot read.
 */
#include "platform/services/HtmlDocument.h"

#include <charconv>
#include <cstdint>

#include "platform/foundation/Utf8.h"

namespace services {

namespace {

// Comparing single bytes works on UTF-8, whose multi-byte characters use only bytes from 0x80 up.
// A no-break space is therefore no space here and survives both trimming and collapsing.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiAlnum(char c) { return isAsciiLetter(c) || (c >= '0' && c <= '9'); }

// Folds A to Z alone, so the result does not depend on the locale and UTF-8 bytes stay intact.
// Names pass through here before they are compared with the lower-case literals below.
std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The result is a view into the caller's text, which has to outlive it. Text of nothing but white
// space becomes empty.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Case-insensitive search for an ASCII needle.
std::size_t findNoCase(std::string_view haystack, std::string_view needle, std::size_t from) {
    if (needle.size() > haystack.size()) return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= haystack.size(); ++i) {
        bool same = true;
        for (std::size_t k = 0; k < needle.size() && same; ++k) {
            // Only the haystack is folded; a needle with a capital letter would never match.
            char a = haystack[i + k];
            if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
            same = a == needle[k];
        }
        if (same) return i;
    }
    return std::string_view::npos;
}

// What no character can be becomes the replacement character.
void appendCharacter(std::string& out, std::uint32_t code) {
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
    foundation::appendUtf8(out, code);
}

// Reads the number at the start of the text and sets rest to what follows it, a view into the same
// text; on failure rest is left alone. In "2em" no exponent digits follow the e, so the number is
// 2 and rest is "em".
std::optional<double> parseNumber(std::string_view text, std::string_view* rest) {
    double value = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // NaN is the one value unequal to itself. from_chars accepts the word "nan", and this
    // comparison turns it away.
    if (result.ec != std::errc() || !(value == value)) return std::nullopt;
    *rest = text.substr(static_cast<std::size_t>(result.ptr - text.data()));
    return value;
}

// Absolute units come out in CSS pixels and relative ones as a factor for CssLength::resolved.
// "12pt" gives 12 * 4 / 3 = 16 pixels, "150%" gives the factor 1.5, and a bare "12" counts as
// pixels.
std::optional<CssLength> parseLength(std::string_view text) {
    text = trimmed(text);
    // A default CssLength is an absolute 0: an automatic margin becomes no margin, while a font
    // size of that value fails the test for a positive size in applyDeclaration.
    if (text == "auto") return CssLength{};
    std::string_view unit;
    auto number = parseNumber(text, &unit);
    if (!number) return std::nullopt;
    std::string u = lowered(trimmed(unit));
    if (u.empty() || u == "px") return CssLength{*number, false};
    if (u == "pt") return CssLength{*number * 4.0 / 3.0, false};
    if (u == "em") return CssLength{*number, true};
    if (u == "%") return CssLength{*number / 100.0, true};
    // A unit without a case above, such as "cm", rejects the whole value instead of passing its
    // number off as pixels.
    return std::nullopt;
}

// Tries the hexadecimal form, then rgb(), then the names. The value is lower-cased first because
// the prefix test and the keys of the map are in lower case.
std::optional<graphics::Color> parseColor(std::string_view text) {
    std::string value = lowered(trimmed(text));
    if (!value.empty() && value[0] == '#') {
        std::string digits = value.substr(1);
        // Each short digit is doubled: "1af" becomes "11aaff".
        if (digits.size() == 3) digits = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
        if (digits.size() != 6) return std::nullopt;
        std::uint64_t hex = 0;
        auto result = std::from_chars(digits.data(), digits.data() + digits.size(), hex, 16);
        // from_chars stops at the first character that is no hexadecimal digit, so its end is
        // checked too; "12g456" would otherwise pass as 0x12.
        if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) return std::nullopt;
        return graphics::Color::fromHex(hex);
    }
    if (value.rfind("rgb(", 0) == 0 && value.back() == ')') {
        // Five characters go: the four of "rgb(" and the closing bracket. "rgb(255, 0, 10)" has
        // 15, so the 10 of "255, 0, 10" remain.
        std::string_view inner = std::string_view(value).substr(4, value.size() - 5);
        double parts[3] = {0, 0, 0};
        for (int i = 0; i < 3; ++i) {
            std::size_t comma = inner.find(',');
            std::string_view rest;
            auto number = parseNumber(trimmed(inner.substr(0, comma)), &rest);
            if (!number) return std::nullopt;
            parts[i] = *number;
            if (comma == std::string_view::npos) {
                // Only the third number may stand without a comma behind it; "rgb(1,2)" fails here
                // in the second round.
                if (i != 2) return std::nullopt;
                break;
            }
            inner.remove_prefix(comma + 1);
        }
        return graphics::Color::fromRGB255(parts[0], parts[1], parts[2]);
    }
    static const std::map<std::string, std::uint64_t, std::less<>> names = {
        {"black", 0x000000}, {"white", 0xFFFFFF}, {"red", 0xFF0000},   {"green", 0x008000}, {"blue", 0x0000FF},
        {"gray", 0x808080},  {"grey", 0x808080},  {"silver", 0xC0C0C0}, {"yellow", 0xFFFF00}, {"orange", 0xFFA500},
        {"purple", 0x800080}, {"navy", 0x000080}, {"maroon", 0x800000}, {"teal", 0x008080},
    };
    auto found = names.find(value);
    if (found != names.end()) return graphics::Color::fromHex(found->second);
    return std::nullopt;
}

// Writes one declaration into the style. The property has to arrive trimmed and in lower case, as
// parseStyleSheet passes it. A value that cannot be read leaves its field as it was, so an earlier
// good declaration of the same rule stays in force, and a property without a branch changes
// nothing.
void applyDeclaration(CssStyle& style, const std::string& property, std::string_view value) {
    // The mark is cut off only so that the value in front of it can be read; it gives the
    // declaration no precedence.
    if (std::size_t important = findNoCase(value, "!important", 0); important != std::string_view::npos) {
        value = value.substr(0, important);
    }
    value = trimmed(value);
    if (property == "font-size") {
        if (auto length = parseLength(value); length && length->value > 0) style.fontSize = *length;
    } else if (property == "color") {
        if (auto color = parseColor(value)) style.color = *color;
    } else if (property == "text-align") {
        std::string align = lowered(value);
        if (align == "left") style.textAlign = graphics::TextAlignment::Left;
        else if (align == "right") style.textAlign = graphics::TextAlignment::Right;
        else if (align == "center") style.textAlign = graphics::TextAlignment::Center;
        else if (align == "justify") style.textAlign = graphics::TextAlignment::Justified;
    } else if (property == "margin") {
        // The sides are collected first and stored at the end, so a list with one unreadable part,
        // such as "1px foo", changes none of the four margins. Parts after the fourth are not
        // looked at.
        std::vector<CssLength> sides;
        std::size_t pos = 0;
        while (pos < value.size() && sides.size() < 4) {
            while (pos < value.size() && isSpace(value[pos])) ++pos;
            std::size_t end = pos;
            while (end < value.size() && !isSpace(value[end])) ++end;
            if (end == pos) break;
            auto length = parseLength(value.substr(pos, end - pos));
            if (!length) return;
            sides.push_back(*length);
            pos = end;
        }
        // An empty value matches none of the sizes below, and sides[0] would then be read from an
        // empty vector.
        if (sides.empty()) return;
        // CSS order: top, right, bottom, left, the missing ones copied from their opposite.
        if (sides.size() == 1) sides = {sides[0], sides[0], sides[0], sides[0]};
        else if (sides.size() == 2) sides = {sides[0], sides[1], sides[0], sides[1]};
        else if (sides.size() == 3) sides = {sides[0], sides[1], sides[2], sides[1]};
        style.marginTop = sides[0];
        style.marginRight = sides[1];
        style.marginBottom = sides[2];
        style.marginLeft = sides[3];
    } else if (property == "margin-top" || property == "margin-right" || property == "margin-bottom" ||
               property == "margin-left") {
        auto length = parseLength(value);
        if (!length) return;
        if (property == "margin-top") style.marginTop = *length;
        else if (property == "margin-right") style.marginRight = *length;
        else if (property == "margin-bottom") style.marginBottom = *length;
        else style.marginLeft = *length;
    }
}

// A tag as readTag delivers it: the tag and attribute names in lower case, the attribute values
// with their entities decoded.
struct Tag {
    std::string name;
    bool closing = false;
    std::map<std::string, std::string> attributes;
};

// Reads the tag at html[pos] == '<'. Answers nothing (pos unchanged) when the '<' does not start a tag; a tag
// cut off by the end of the text is dropped with it (pos at the end).
std::optional<Tag> readTag(std::string_view html, std::size_t& pos) {
    // The scan runs on its own index, so pos is still at the "<" when no tag starts there.
    // parseHtml compares pos to tell that case from a tag cut off by the end of the text.
    std::size_t i = pos + 1;
    Tag tag;
    if (i < html.size() && html[i] == '/') {
        tag.closing = true;
        ++i;
    }
    // Neither "a < b" nor "<3" has a letter here, so both remain text.
    if (i >= html.size() || !isAsciiLetter(html[i])) return std::nullopt;
    std::size_t nameStart = i;
    while (i < html.size() && isAsciiAlnum(html[i])) ++i;
    tag.name = lowered(html.substr(nameStart, i - nameStart));
    while (i < html.size()) {
        char c = html[i];
        if (c == '>') {
            pos = i + 1;
            return tag;
        }
        // The slash counts as a separator, which makes "<br/>" and "<br />" read like "<br>".
        if (isSpace(c) || c == '/') {
            ++i;
            continue;
        }
        // Every round moves forward: at this point c either belongs to a name or is an "=", which
        // is consumed below and leaves an empty name.
        std::size_t attrStart = i;
        while (i < html.size() && !isSpace(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/') ++i;
        std::string name = lowered(html.substr(attrStart, i - attrStart));
        std::string value;
        while (i < html.size() && isSpace(html[i])) ++i;
        if (i < html.size() && html[i] == '=') {
            ++i;
            while (i < html.size() && isSpace(html[i])) ++i;
            if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
                char quote = html[i++];
                // Searching for the matching quote lets a quoted value hold spaces, slashes and
                // ">". If the quote never comes, the tag has no end and the rest of the text goes
                // with it.
                std::size_t end = html.find(quote, i);
                if (end == std::string_view::npos) break;
                value = decodeEntities(html.substr(i, end - i));
                i = end + 1;
            } else {
                // A slash does not end an unquoted value, so href=a/b is kept whole.
                std::size_t valueStart = i;
                while (i < html.size() && !isSpace(html[i]) && html[i] != '>') ++i;
                value = decodeEntities(html.substr(valueStart, i - valueStart));
            }
        }
        // emplace leaves an existing entry alone, so the first of two attributes with the same
        // name counts. An attribute without "=" is stored with an empty value.
        if (!name.empty()) tag.attributes.emplace(std::move(name), std::move(value));
    }
    pos = html.size();
    return std::nullopt;
}

// Takes the leading number and ignores what follows it: "120px" gives 120. A missing, unreadable
// or negative number gives nothing.
std::optional<double> attributeNumber(const Tag& tag, const char* name) {
    auto found = tag.attributes.find(name);
    if (found == tag.attributes.end()) return std::nullopt;
    std::string_view rest;
    auto number = parseNumber(trimmed(found->second), &rest);
    if (!number || *number < 0) return std::nullopt;
    return number;
}

// Only these tags open a block. Others, such as div, let their text run on: "<div>a</div>b"
// becomes the single text "ab".
bool isBlockTag(std::string_view name) { return name == "p" || name == "h1" || name == "h2" || name == "h3"; }

// Receives text and tags in document order and builds the blocks. Runs and ids pile up until flush
// turns them into a block, so whatever changes the tag or element number has to flush first, or
// the gathered text would get the new values.
class Builder {
public:
    HtmlDocument document;

    // Collapses white space across calls, because lastWasSpace_ outlives the call: in "a <b>
    // b</b>" the space after <b> is dropped, as one already stands before it.
    void text(std::string_view raw) {
        std::string collapsed;
        for (char c : raw) {
            if (isSpace(c)) {
                if (!lastWasSpace_) collapsed += ' ';
                lastWasSpace_ = true;
            } else {
                collapsed += c;
                lastWasSpace_ = false;
            }
        }
        // Entities are decoded after collapsing, so a space written as a reference is not folded
        // into its neighbours.
        append(decodeEntities(collapsed));
    }

    void lineBreak() {
        // Spaces on both sides of a break vanish: "a <br> b" ends as "a\nb". The one before is
        // trimmed here, and the one behind is dropped because lastWasSpace_ is set below.
        trimTrailingSpace();
        append("\n");
        lastWasSpace_ = true;
    }

    void startTag(const Tag& tag) {
        const std::string& name = tag.name;
        if (isBlockTag(name)) {
            startBlock(name);
            addId(tag, "id");
        } else if (name == "br") {
            lineBreak();
        } else if (name == "b" || name == "strong") {
            // Bold and italic are depths instead of flags, so in "<b><strong>x</strong>y</b>" the
            // y is still bold.
            ++bold_;
        } else if (name == "i" || name == "em") {
            ++italic_;
        } else if (name == "a") {
            auto href = tag.attributes.find("href");
            // A link without href clears the previous target, so the text of a mere anchor is not
            // taken for part of an earlier link.
            href_ = href == tag.attributes.end() ? std::string() : href->second;
            addId(tag, "id");
            addId(tag, "name");
        } else if (name == "img") {
            auto source = tag.attributes.find("src");
            if (source == tag.attributes.end() || source->second.empty()) return;
            // The text before the image becomes a block of its own and takes the waiting ids with
            // it. The image gets only the ids that flush left because there was no text.
            flush();
            HtmlBlock block;
            block.tag = blockTag_;
            block.element = element_;
            block.isImage = true;
            block.imageSource = source->second;
            block.imageWidth = attributeNumber(tag, "width");
            block.imageHeight = attributeNumber(tag, "height");
            block.ids = std::move(ids_);
            ids_.clear();
            document.blocks.push_back(std::move(block));
            lastWasSpace_ = true;
        }
    }

    void endTag(const Tag& tag) {
        const std::string& name = tag.name;
        if (isBlockTag(name)) {
            // A closing tag that does not match the open block is ignored. After a match, body
            // text continues under a new number: in "<p>a</p>b" the a has element 1 and the b
            // element 2.
            if (blockTag_ == name) startBlock("body");
        } else if (name == "b" || name == "strong") {
            // A stray closing tag must not take the depth below zero, or the next opening tag
            // would have no effect.
            if (bold_ > 0) --bold_;
        } else if (name == "i" || name == "em") {
            if (italic_ > 0) --italic_;
        } else if (name == "a") {
            href_.clear();
        } else if (name == "br") {
            lineBreak();
        } else if (name == "body" || name == "html") {
            flush();
        }
    }

    void finish() { flush(); }

private:
    void addId(const Tag& tag, const char* attribute) {
        auto found = tag.attributes.find(attribute);
        if (found != tag.attributes.end() && !found->second.empty()) ids_.push_back(found->second);
    }

    // Each call uses up an element number, even if no text follows, so the numbers rise through
    // the document but may have gaps.
    void startBlock(const std::string& tag) {
        flush();
        blockTag_ = tag;
        element_ = nextElement_++;
        lastWasSpace_ = true;
    }

    void append(const std::string& text) {
        if (text.empty()) return;
        bool bold = bold_ > 0, italic = italic_ > 0;
        // Text extends the last run while bold, italic and link are the same; a change in one of
        // them opens a new run.
        if (runs_.empty() || runs_.back().bold != bold || runs_.back().italic != italic || runs_.back().href != href_) {
            runs_.push_back(HtmlRun{"", bold, italic, href_});
        }
        runs_.back().text += text;
    }

    // Takes one space off the last run and drops the run if nothing remains, then looks at the run
    // before it. Line breaks are not spaces here and stay.
    void trimTrailingSpace() {
        while (!runs_.empty()) {
            std::string& last = runs_.back().text;
            if (!last.empty() && last.back() == ' ') last.pop_back();
            if (!last.empty()) break;
            runs_.pop_back();
        }
    }

    // Closes the gathered runs into a block under the current tag and element number. Without text
    // no block is made and ids_ is kept, so the ids move on to the next piece.
    void flush() {
        trimTrailingSpace();
        if (!runs_.empty()) {
            HtmlBlock block;
            block.tag = blockTag_;
            block.element = element_;
            block.runs = std::move(runs_);
            block.ids = std::move(ids_);
            ids_.clear();
            document.blocks.push_back(std::move(block));
        }
        runs_.clear();
        lastWasSpace_ = true;
    }

    std::vector<HtmlRun> runs_;
    std::vector<std::string> ids_;
    std::string blockTag_ = "body";
    std::string href_;
    // Number 0 belongs to body text before the first block tag.
    int element_ = 0;
    int nextElement_ = 1;
    int bold_ = 0;
    int italic_ = 0;
    // Starts as true so that white space at the very beginning is dropped.
    bool lastWasSpace_ = true;
};

}  // namespace

// Fields that other leaves unset do not erase anything: a rule with a colour followed by one with
// a margin for the same tag gives both.
void CssStyle::merge(const CssStyle& other) {
    if (other.fontSize) fontSize = other.fontSize;
    if (other.color) color = other.color;
    if (other.textAlign) textAlign = other.textAlign;
    if (other.marginTop) marginTop = other.marginTop;
    if (other.marginRight) marginRight = other.marginRight;
    if (other.marginBottom) marginBottom = other.marginBottom;
    if (other.marginLeft) marginLeft = other.marginLeft;
}

void parseStyleSheet(std::string_view css, StyleSheet& sheet) {
    std::string text;
    // Comments are removed into a copy first, so that braces or semicolons inside them cannot
    // split a rule. An unclosed comment swallows the rest.
    for (std::size_t i = 0; i < css.size();) {
        if (css.compare(i, 2, "/*") == 0) {
            std::size_t end = css.find("*/", i + 2);
            i = end == std::string_view::npos ? css.size() : end + 2;
        } else {
            text += css[i++];
        }
    }
    std::string_view rest = text;
    while (!rest.empty()) {
        std::size_t open = rest.find('{');
        if (open == std::string_view::npos) break;
        std::size_t close = rest.find('}', open);
        std::string_view selectors = rest.substr(0, open);
        // A rule without its closing brace takes everything up to the end as its body and still
        // counts.
        std::string_view body = rest.substr(open + 1, close == std::string_view::npos ? std::string_view::npos
                                                                                        : close - open - 1);
        rest = close == std::string_view::npos ? std::string_view() : rest.substr(close + 1);

        CssStyle style;
        while (!body.empty()) {
            std::size_t semicolon = body.find(';');
            std::string_view declaration = body.substr(0, semicolon);
            body = semicolon == std::string_view::npos ? std::string_view() : body.substr(semicolon + 1);
            std::size_t colon = declaration.find(':');
            // The declaration has already been cut off body, so skipping it here cannot loop
            // forever.
            if (colon == std::string_view::npos) continue;
            applyDeclaration(style, lowered(trimmed(declaration.substr(0, colon))), declaration.substr(colon + 1));
        }
        while (!selectors.empty()) {
            std::size_t comma = selectors.find(',');
            std::string name = lowered(trimmed(selectors.substr(0, comma)));
            selectors = comma == std::string_view::npos ? std::string_view() : selectors.substr(comma + 1);
            bool plainTag = !name.empty();
            // Class, id, descendant and pseudo-class selectors hold a character other than a
            // letter or digit, such as the "." in ".note", and are passed over. The other names in
            // the same list still get the style.
            for (char c : name) plainTag = plainTag && isAsciiAlnum(c);
            if (plainTag) sheet[name].merge(style);
        }
    }
}

// Decodes in one pass and does not look at its own output again, so "&amp;lt;" becomes the text
// "&lt;" and not "<".
std::string decodeEntities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        std::size_t semicolon = text.find(';', i + 1);
        // With no semicolon within 32 characters the "&" stands for itself. The limit also keeps a
        // far-off semicolon from being taken as the end of a reference.
        if (semicolon == std::string_view::npos || semicolon - i > 32) {
            out += '&';
            continue;
        }
        std::string_view name = text.substr(i + 1, semicolon - i - 1);
        std::optional<std::uint32_t> code;
        if (name == "lt") code = '<';
        else if (name == "gt") code = '>';
        else if (name == "amp") code = '&';
        else if (name == "quot") code = '"';
        else if (name == "apos") code = '\'';
        else if (name == "nbsp") code = 0xA0;
        else if (name.size() > 1 && name[0] == '#') {
            // In "&#x41;" the digits start after the x and are read in base 16: 0x41 is 65, the
            // letter A. "&#65;" gives the same in base 10.
            bool hex = name[1] == 'x' || name[1] == 'X';
            std::string_view digits = name.substr(hex ? 2 : 1);
            std::uint32_t value = 0;
            auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
            if (!digits.empty() && result.ec == std::errc() && result.ptr == digits.data() + digits.size()) {
                code = value;
            } else if (result.ec == std::errc::result_out_of_range) {
                // A number too large for 32 bits cannot be a character, but it is still a
                // reference, so it is replaced and not left as written.
                code = 0xFFFD;
            }
        }
        if (!code) {
            // Only the "&" is copied and the scan goes on right behind it, so in "&foo &lt;" the
            // second reference is still found.
            out += '&';
            continue;
        }
        appendCharacter(out, *code);
        i = semicolon;
    }
    return out;
}

// The text between two tags is gathered whole before the Builder sees it, so a comment or a plain
// "<" in the middle does not split it: "a<!-- x -->b" arrives as "ab".
HtmlDocument parseHtml(std::string_view html) {
    Builder builder;
    std::string text;
    std::size_t pos = 0;
    auto flushText = [&] {
        builder.text(text);
        text.clear();
    };
    while (pos < html.size()) {
        char c = html[pos];
        if (c != '<') {
            text += c;
            ++pos;
            continue;
        }
        if (html.compare(pos, 4, "<!--") == 0) {
            std::size_t end = html.find("-->", pos + 4);
            pos = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        // Skips a doctype or processing instruction up to the next ">". Comments have to be tested
        // first, as they also start with "<!" but may contain a ">".
        if (pos + 1 < html.size() && (html[pos + 1] == '!' || html[pos + 1] == '?')) {
            std::size_t end = html.find('>', pos);
            pos = end == std::string_view::npos ? html.size() : end + 1;
            continue;
        }
        std::size_t tagStart = pos;
        auto tag = readTag(html, pos);
        if (!tag) {
            if (pos == tagStart) {  // not a tag: a plain "<"
                text += c;
                ++pos;
            }
            continue;
        }
        flushText();
        if (!tag->closing && (tag->name == "style" || tag->name == "script" || tag->name == "title")) {
            // These contents are not markup, so the search goes straight to the closing tag and a
            // "<" inside a script opens nothing. Without a closing tag they reach to the end of
            // the text.
            std::size_t end = findNoCase(html, "</" + tag->name, pos);
            std::string_view content = html.substr(pos, end == std::string_view::npos ? std::string_view::npos
                                                                                       : end - pos);
            if (tag->name == "style") parseStyleSheet(content, builder.document.styles);
            if (end == std::string_view::npos) {
                pos = html.size();
            } else {
                std::size_t close = html.find('>', end);
                pos = close == std::string_view::npos ? html.size() : close + 1;
            }
            continue;
        }
        if (tag->closing) builder.endTag(*tag);
        else builder.startTag(*tag);
    }
    flushText();
    builder.finish();
    // A member of a local variable is not moved by a plain return; without std::move the whole
    // document would be copied.
    return std::move(builder.document);
}

}  // namespace services
