#include "platform/graphics/Typesetter.h"

#include <algorithm>
#include <cmath>

#include "platform/graphics/Canvas.h"
#include "platform/graphics/PangoText.h"

namespace graphics {

namespace {

struct Piece {
    std::shared_ptr<const AttributedString> text;
    Range range;
    bool mapped = true;
};

bool isSeparatorAt(const AttributedString& text, std::size_t index) {
    const std::string_view s(text.string());
    const std::size_t byte = text.byteOffset(index);
    const char c = s[byte];
    if (c == '\n' || c == '\r' || c == '\v' || c == '\f') return true;
    return s.substr(byte, 2) == "\xC2\x85" || s.substr(byte, 3) == "\xE2\x80\xA8" ||
           s.substr(byte, 3) == "\xE2\x80\xA9";
}

}  // namespace

struct TypesetLine::Impl {
    std::shared_ptr<const AttributedString> source;
    Range range;
    std::vector<Piece> pieces;
    detail::PangoText pangoText{true};
    detail::LayoutPtr layout;
    PangoLayoutLine* line = nullptr;
    std::string shownText;
    double width = 0, ascent = 0, descent = 0;

    Impl(std::shared_ptr<const AttributedString> text, Range lineRange, std::vector<Piece> linePieces)
        : source(std::move(text)), range(lineRange), pieces(std::move(linePieces)) {
        for (const Piece& piece : pieces) {
            pangoText.append(*piece.text, piece.range, piece.mapped);
            shownText += piece.text->substring(piece.range).string();
        }
        layout = pangoText.makeLayout();
        pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
        line = pango_layout_get_line_readonly(layout.get(), 0);
        PangoRectangle logical;
        pango_layout_line_get_extents(line, nullptr, &logical);
        width = detail::fromPango(logical.width);
        ascent = -detail::fromPango(logical.y);
        descent = detail::fromPango(logical.y + logical.height);
    }

    double xOfByte(int byte) const {
        int x = 0;
        pango_layout_line_index_to_x(line, byte, FALSE, &x);
        return detail::fromPango(x);
    }

    bool holds(std::size_t index) const {
        const auto& units = pangoText.units();
        const auto it =
            std::upper_bound(units.begin(), units.end(), index,
                             [](std::size_t i, const detail::PangoText::Unit& u) { return i < u.index + u.length; });
        return it != units.end() && it->index <= index;
    }

    // Places where the line may be cut without splitting a character cluster: source index and x.
    std::vector<std::pair<std::size_t, double>> cutPositions() const {
        int count = 0;
        const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout.get(), &count);
        std::vector<std::pair<std::size_t, double>> cuts;
        const std::string& text = pangoText.text();
        int byte = 0, character = 0;
        for (const auto& unit : pangoText.units()) {
            while (byte < unit.byte) {
                byte = static_cast<int>(g_utf8_next_char(text.data() + byte) - text.data());
                ++character;
            }
            if (character < count && attrs[character].is_cursor_position)
                cuts.emplace_back(unit.index, xOfByte(unit.byte));
        }
        cuts.emplace_back(range.end(), width);
        return cuts;
    }
};

TypesetLine::TypesetLine(const AttributedString& text) {
    auto source = std::make_shared<const AttributedString>(text);
    impl_ =
        std::make_shared<const Impl>(source, source->wholeRange(), std::vector<Piece>{{source, source->wholeRange()}});
}

Range TypesetLine::stringRange() const { return impl_->range; }
double TypesetLine::width() const { return impl_->width; }
double TypesetLine::ascent() const { return impl_->ascent; }
double TypesetLine::descent() const { return impl_->descent; }

double TypesetLine::offsetForStringIndex(std::size_t index) const {
    const Impl& line = *impl_;
    if (index < line.range.location) return 0;
    if (index >= line.range.end()) return line.width;
    if (!line.holds(index) && !line.pangoText.unmappedSpans().empty())
        return line.xOfByte(line.pangoText.unmappedSpans().front().start);
    return line.xOfByte(line.pangoText.byteForIndex(index));
}

std::optional<TypesetLine> TypesetLine::truncated(double width, TruncationType type, const TypesetLine& token) const {
    const Impl& line = *impl_;
    if (line.width <= width + 1e-9) return *this;
    const double room = width - token.width();
    if (!(room >= -1e-9)) return std::nullopt;

    const auto cuts = line.cutPositions();
    const Piece tokenPiece{token.impl_->source, token.impl_->range, false};
    const auto sourcePiece = [&](std::size_t from, std::size_t to) {
        return Piece{line.source, {from, to - from}, true};
    };
    const auto build = [&](std::vector<Piece> pieces) {
        return TypesetLine(std::make_shared<const Impl>(line.source, line.range, std::move(pieces)));
    };
    const std::size_t begin = line.range.location, end = line.range.end();

    if (type == TruncationType::End) {
        // Shaping across the new join can differ by a hair, so step back until the result fits.
        for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
            if (it->second > room + 1e-9) continue;
            TypesetLine result = build({sourcePiece(begin, it->first), tokenPiece});
            if (result.width() <= width + 1e-6) return result;
        }
        return build({tokenPiece});
    }
    if (type == TruncationType::Start) {
        for (const auto& [index, x] : cuts) {
            if (line.width - x > room + 1e-9) continue;
            TypesetLine result = build({tokenPiece, sourcePiece(index, end)});
            if (result.width() <= width + 1e-6) return result;
        }
        return build({tokenPiece});
    }
    // Middle: the first half of the room to the start, what is left of it to the end.
    std::size_t head = begin;
    double headWidth = 0;
    for (const auto& [index, x] : cuts)
        if (x <= room / 2 + 1e-9) head = index, headWidth = x;
    for (const auto& [index, x] : cuts) {
        if (index < head || line.width - x > room - headWidth + 1e-9) continue;
        return build({sourcePiece(begin, head), tokenPiece, sourcePiece(index, end)});
    }
    return build({sourcePiece(begin, head), tokenPiece});
}

std::vector<TypesetLine::Run> TypesetLine::runs() const {
    const Impl& line = *impl_;
    std::vector<Run> runs;
    const auto& units = line.pangoText.units();
    for (std::size_t k = 0; k < units.size();) {
        Range effective;
        const TextAttributes& attributes = line.source->attributesAt(units[k].index, &effective);
        std::size_t last = k;
        while (last + 1 < units.size() && units[last + 1].index < effective.end() &&
               units[last + 1].index == units[last].index + units[last].length)
            ++last;
        const double x = line.xOfByte(units[k].byte);
        runs.push_back({{units[k].index, units[last].index + units[last].length - units[k].index},
                        false,
                        attributes,
                        x,
                        line.xOfByte(units[last].endByte) - x});
        k = last + 1;
    }
    // The unmapped pieces are the truncation tokens, in the order of their spans.
    std::size_t span = 0;
    for (const Piece& piece : line.pieces) {
        if (piece.mapped || span >= line.pangoText.unmappedSpans().size()) continue;
        const auto [from, to] = line.pangoText.unmappedSpans()[span++];
        const double x = line.xOfByte(from);
        runs.push_back({{0, 0}, true, piece.text->attributesAt(piece.range.location), x, line.xOfByte(to) - x});
    }
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.x < b.x; });
    return runs;
}

void TypesetLine::draw(cairo_t* cr, Point origin) const {
    if (!cr) return;
    cairo_move_to(cr, origin.x, origin.y);
    pango_cairo_show_layout_line(cr, impl_->line);
}

void TypesetLine::draw(Canvas& canvas, Point origin) const {
    TextDrawing drawing;
    drawing.text = impl_->shownText;
    drawing.origin = {origin.x, origin.y - impl_->ascent};
    drawing.bounds = Rect(origin.x, origin.y - impl_->ascent, impl_->width, impl_->ascent + impl_->descent);
    drawing.color = Color::black();
    const auto& pieces = impl_->pieces;
    drawing.font = pieces.empty() || pieces.front().text->empty()
                       ? defaultTextFont().description()
                       : pieces.front()
                             .text->attributesAt(pieces.front().range.location)
                             .font.value_or(defaultTextFont())
                             .description();
    const TypesetLine line = *this;
    canvas.drawText(drawing, [line, origin](cairo_t* cr) { line.draw(cr, origin); });
}

Typesetter::Typesetter(AttributedString text) : text_(std::make_shared<const AttributedString>(std::move(text))) {}

std::size_t Typesetter::suggestLineBreak(std::size_t startIndex, double width) const {
    const AttributedString& text = *text_;
    const std::size_t length = text.length();
    const std::size_t start = text.characterStart(startIndex);
    if (start >= length) return 0;
    // Only the paragraph that holds the start matters.
    std::size_t end = start;
    while (end < length && !isSeparatorAt(text, end)) end += text.characterLength(end);
    if (end < length) {
        const bool crlf = text.string()[text.byteOffset(end)] == '\r' && end + 1 < length &&
                          text.string()[text.byteOffset(end + 1)] == '\n';
        end += crlf ? 2 : 1;
    }
    detail::PangoText paragraph(false);
    paragraph.append(text, {start, end - start}, true);
    const detail::LayoutPtr layout = paragraph.makeLayout(true);
    pango_layout_set_width(layout.get(), detail::toPango(std::isfinite(width) ? std::max(width, 0.0) : 1e7));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    std::size_t breakIndex = end;
    if (pango_layout_get_line_count(layout.get()) > 1) {
        const PangoLayoutLine* second = pango_layout_get_line_readonly(layout.get(), 1);
        breakIndex = std::min(paragraph.indexAtOrAfter(second->start_index), end);
    }
    return std::max(breakIndex, start + text.characterLength(start)) - start;
}

TypesetLine Typesetter::line(Range range) const {
    range = text_->clamped(range);
    return TypesetLine(std::make_shared<const TypesetLine::Impl>(text_, range, std::vector<Piece>{{text_, range}}));
}

}  // namespace graphics
