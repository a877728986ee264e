/*
 * Lays out attributed strings with Pango, keeps the lines that fit the box, and draws them on a
 * cairo context or a Canvas. A TextLayout is a handle to a shared, constant Impl obtained from
 * cachedLayout, which looks in a cache of its own thread first. Impl does the whole layout in its
 * constructor, so measuring and drawing only read its results. The drawText overloads lay the text
 * out in the standardized rectangle or without limits, then go through drawLayout for cairo or
 * drawOnCanvas for a Canvas, which also describes the text for the log.
 */
#include "platform/graphics/TextLayout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <list>
#include <unordered_map>

#include "platform/graphics/Canvas.h"
#include "platform/graphics/PangoText.h"

namespace graphics {

namespace {

constexpr double kLargestBoundedExtent = 1e7;
// A busy screen draws a few hundred labels, each measured and drawn in a box or two: the cache must hold a whole
// frame's layouts, or every frame shapes every text again; many more make texts never reused slower.
constexpr std::size_t kCachedLayouts = 512;
// Texts seen once that are remembered: several frames' worth, so that a frame's texts are kept from its second
// drawing on.
constexpr std::size_t kSeenTexts = 2048;
// Masking with size minus one equals a modulo only for a power of two; the set's doubled size is
// then one as well.
static_assert((kSeenTexts & (kSeenTexts - 1)) == 0, "the seen set places by mask");

// Zero, negative, NaN and huge extents all become INFINITY, so later code needs only isfinite to
// ask whether a side is bounded.
double bounded(double extent) {
    return std::isfinite(extent) && extent > 0 && extent < kLargestBoundedExtent ? extent : INFINITY;
}

// In these modes lines are not wrapped to the width: they are cut or shortened instead.
bool isSingleLineMode(LineBreakMode mode) {
    return mode == LineBreakMode::Clipping || mode == LineBreakMode::TruncatingHead ||
           mode == LineBreakMode::TruncatingTail || mode == LineBreakMode::TruncatingMiddle;
}

// The result depends on the order of the values, so the same attributes in another order hash
// differently.
void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// The hash need not cover every attribute: cachedLayout compares the full text and constraint
// before using an entry. Anything equal must hash equally, though, so only values that take part
// in the comparison belong here.
std::size_t hashOf(const AttributedString& text, Size constraint) {
    std::size_t seed = std::hash<std::string>{}(text.string());
    const std::hash<double> h;
    hashCombine(seed, h(constraint.width));
    hashCombine(seed, h(constraint.height));
    for (const AttributedString::Run& run : text.runs()) {
        hashCombine(seed, run.range.location);
        const TextAttributes& a = run.attributes;
        if (a.font) {
            hashCombine(seed, std::hash<std::string>{}(a.font->family));
            hashCombine(seed, h(a.font->pointSize));
            hashCombine(seed, static_cast<std::size_t>(a.font->weight) * 2 + a.font->italic);
        }
        // Green and blue are left out, so colours that differ only there share a hash and are told
        // apart by the comparison.
        if (a.foregroundColor) hashCombine(seed, h(a.foregroundColor->red() + a.foregroundColor->alpha() * 7));
        hashCombine(seed, h(a.kern));
        if (a.paragraphStyle)
            hashCombine(seed, static_cast<std::size_t>(a.paragraphStyle->alignment) * 16 +
                                  static_cast<std::size_t>(a.paragraphStyle->lineBreakMode) +
                                  h(a.paragraphStyle->lineSpacing));
        hashCombine(seed, a.underline);
    }
    return seed;
}

// Impl calls this before its check for empty text, so attributesAt(0) has to give an answer for an
// empty string too.
Color plainColor(const AttributedString& text) { return text.attributesAt(0).foregroundColor.value_or(Color::black()); }

}  // namespace

// lines and pangoLines run in parallel: entry k of both is the same line. The raw line pointers
// are valid only while the layout lives and stays unchanged, so nothing may alter it after
// construction.
struct TextLayout::Impl {
    AttributedString text;
    Size constraint;
    detail::PangoText pangoText;
    detail::LayoutPtr layout;
    std::vector<PangoLayoutLine*> pangoLines;  // the lines shown, owned by the layout
    std::vector<TextLine> lines;
    Size size;
    std::size_t fittingLength = 0;
    bool clips = false;

    // The plain colour is the context's source when drawn, so only other colours become attributes.
    Impl(const AttributedString& source, Size box)
        : text(source), constraint(box), pangoText(false, plainColor(source)) {
        // An empty text keeps a null layout, no lines and a size of 0 x 0; draw checks for the
        // null layout.
        if (text.empty()) return;
        pangoText.append(text, text.wholeRange(), true);
        const ParagraphStyle style = text.attributesAt(0).paragraphStyle.value_or(ParagraphStyle{});
        const double width = bounded(constraint.width), height = bounded(constraint.height);
        const bool singleLine = isSingleLineMode(style.lineBreakMode);
        layout = pangoText.makeLayout(!singleLine && std::isfinite(width));
        // Without a finite width there is no box edge to align against, and Pango's own x is used.
        clips = style.lineBreakMode == LineBreakMode::Clipping && std::isfinite(width);
        // Clipped lines are laid out unbounded and placed in the box by hand below.
        const bool pangoWidth = std::isfinite(width) && style.lineBreakMode != LineBreakMode::Clipping;
        if (pangoWidth) pango_layout_set_width(layout.get(), detail::toPango(width));
        if (singleLine) {
            const PangoEllipsizeMode ellipsis =
                style.lineBreakMode == LineBreakMode::TruncatingHead     ? PANGO_ELLIPSIZE_START
                : style.lineBreakMode == LineBreakMode::TruncatingMiddle ? PANGO_ELLIPSIZE_MIDDLE
                                                                         : PANGO_ELLIPSIZE_END;
            // Pango shortens a line only when a width is set, so a truncating mode in an unbounded
            // box shows its lines whole.
            if (style.lineBreakMode != LineBreakMode::Clipping) pango_layout_set_ellipsize(layout.get(), ellipsis);
        } else {
            // Other modes break between words, and inside a word only where it is too long for a
            // line.
            pango_layout_set_wrap(layout.get(), style.lineBreakMode == LineBreakMode::CharWrapping
                                                    ? PANGO_WRAP_CHAR
                                                    : PANGO_WRAP_WORD_CHAR);
        }
        // Every alignment other than centre and right starts at the left; justified text is that
        // plus the justify flag.
        PangoAlignment alignment = PANGO_ALIGN_LEFT;
        if (style.alignment == TextAlignment::Center) alignment = PANGO_ALIGN_CENTER;
        if (style.alignment == TextAlignment::Right) alignment = PANGO_ALIGN_RIGHT;
        pango_layout_set_alignment(layout.get(), alignment);
        pango_layout_set_justify(layout.get(), style.alignment == TextAlignment::Justified);
        if (style.lineSpacing > 0 && std::isfinite(style.lineSpacing))
            pango_layout_set_spacing(layout.get(), detail::toPango(style.lineSpacing));

        // The share of the free width that goes to the left of a line: none, half or all.
        const double alignShare = alignment == PANGO_ALIGN_CENTER ? 0.5 : alignment == PANGO_ALIGN_RIGHT ? 1.0 : 0.0;
        std::vector<TextLine> all;
        std::vector<PangoLayoutLine*> allLines;
        PangoLayoutIter* iter = pango_layout_get_iter(layout.get());
        // The iterator starts on the first line, hence the test at the end. Layout settings have
        // to be complete by now, since the lines collected belong to this state of the layout.
        do {
            PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(iter, nullptr, &logical);
            TextLine metrics;
            // Pango counts bytes of its own text, so the index is mapped back to the source and
            // kept within its length.
            metrics.range.location = std::min(pangoText.indexAtOrAfter(line->start_index), text.length());
            metrics.width = detail::fromPango(logical.width);
            // A clipped line wider than the box gets a negative x: 140 in a box of 100 starts at
            // 0, -20 or -40 for left, centre and right.
            metrics.x = clips ? (width - metrics.width) * alignShare : detail::fromPango(logical.x);
            metrics.top = detail::fromPango(logical.y);
            metrics.height = detail::fromPango(logical.height);
            metrics.baseline = detail::fromPango(pango_layout_iter_get_baseline(iter));
            all.push_back(metrics);
            allLines.push_back(line);
        } while (pango_layout_iter_next_line(iter));
        pango_layout_iter_free(iter);

        for (std::size_t k = 0; k < all.size(); ++k) {
            // A line reaches to the start of the next one, so separators count with the line they
            // end: "ab\ncd" gives the lengths 3 and 2.
            const std::size_t end = k + 1 < all.size() ? all[k + 1].range.location : text.length();
            // The min keeps the unsigned subtraction from wrapping should a start lie beyond the
            // end.
            all[k].range.length = end - std::min(end, all[k].range.location);
            // The small tolerance absorbs rounding when the box is exactly as high as the text; an
            // unbounded height fits every line.
            const bool fits = all[k].top + all[k].height <= height + 1e-6;
            if (fits) fittingLength = all[k].range.end();
            if (!fits && !lines.empty()) break;
            lines.push_back(all[k]);
            pangoLines.push_back(allLines[k]);
            size.width = std::max(size.width, all[k].width);
            // Lines come from top to bottom, so the last one kept decides the height.
            size.height = all[k].top + all[k].height;
        }
    }

    // The source colour is set for characters without a colour attribute of their own; save and
    // restore keep it from the caller. Each line is placed by its baseline, not its top.
    void draw(cairo_t* cr, Point origin) const {
        if (!layout || !cr) return;
        cairo_save(cr);
        const Color color = plainColor(text);
        cairo_set_source_rgba(cr, color.red(), color.green(), color.blue(), color.alpha());
        for (std::size_t k = 0; k < lines.size(); ++k) {
            cairo_move_to(cr, origin.x + lines[k].x, origin.y + lines[k].baseline);
            pango_cairo_show_layout_line(cr, pangoLines[k]);
        }
        cairo_restore(cr);
    }
};

namespace {

// Hashes in open addressing, at most half the places taken (a text's hash is spread already). 0 marks a free place,
// so a hash of 0 is kept as 1: at worst another text is taken for seen.
class SeenSet {
public:
    // The search ends at the first free place, which exists because at most half of them are
    // taken.
    bool contains(std::size_t key) const {
        key = key ? key : 1;
        for (std::size_t i = key & kMask; places_[i]; i = (i + 1) & kMask)
            if (places_[i] == key) return true;
        return false;
    }
    // Does not look for the key first: add only what contains denies, or remove would leave a
    // second copy behind.
    void add(std::size_t key) {
        key = key ? key : 1;
        std::size_t i = key & kMask;
        while (places_[i]) i = (i + 1) & kMask;
        places_[i] = key;
    }
    // Simply emptying the place would cut the run of occupied places in two and hide the hashes
    // after it. An unknown key changes nothing.
    void remove(std::size_t key) {
        key = key ? key : 1;
        std::size_t i = key & kMask;
        while (places_[i] != key) {
            if (!places_[i]) return;
            i = (i + 1) & kMask;
        }
        // Later hashes of the same run move back into the gap unless their own place lies after it.
        for (std::size_t j = (i + 1) & kMask; places_[j]; j = (j + 1) & kMask) {
            const std::size_t home = places_[j] & kMask;
            // True when the hash's own place lies after the gap, up to where it stands now, going
            // round the end. With the gap at 5 and a hash at 7, one at home in 6 stays, since its
            // search never passes 5; one at home in 4 or 5 moves. With the gap at 4095 and a hash
            // at 1, home 0 stays too.
            const bool between = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (!between) {
                places_[i] = places_[j];
                // The move opens a new gap at j, and the scan goes on from there.
                i = j;
            }
        }
        places_[i] = 0;
    }

private:
    static constexpr std::size_t kMask = 2 * kSeenTexts - 1;
    std::array<std::size_t, 2 * kSeenTexts> places_{};
};

// Answers a cached layout, or makes one and decides whether to keep it. The first request for a
// text in a given box only leaves its hash behind; a second one while that hash is remembered puts
// the layout in the cache. Callers share ownership, so a layout pushed out of the cache lives on
// while a TextLayout uses it.
std::shared_ptr<const TextLayout::Impl> cachedLayout(const AttributedString& text, Size constraint) {
    struct Cache {
        std::list<std::pair<std::size_t, std::shared_ptr<const TextLayout::Impl>>> recent;
        std::unordered_map<std::size_t, decltype(recent)::iterator> byHash;
        // Hashes of the last texts laid out and not kept: a text is kept only when it is asked for again while it
        // is among them, so texts used once never push a frame's layouts out and are freed at once instead of
        // holding their memory among the cached ones.
        std::array<std::size_t, kSeenTexts> seenOrder{};
        std::size_t nextSeen = 0;
        SeenSet seen;  // the same, for looking up
    };
    // One cache for each thread, so layouts are not shared between threads and no lock is needed.
    thread_local Cache cache;
    const std::size_t key = hashOf(text, constraint);
    if (auto found = cache.byHash.find(key); found != cache.byHash.end()) {
        const auto& impl = found->second->second;
        // An equal hash is not proof, so the text and constraint are compared as well.
        if (impl->constraint == constraint && impl->text == text) {
            // Splicing moves the list node without copying it, so the iterator in byHash and the
            // reference returned from stay valid.
            cache.recent.splice(cache.recent.begin(), cache.recent, found->second);
            return impl;
        }
        // Another text with the same hash gives up its place, as byHash holds one entry for a
        // hash. The list node goes first because its iterator is read from the map entry.
        cache.recent.erase(found->second);
        cache.byHash.erase(found);
    }
    auto impl = std::make_shared<const TextLayout::Impl>(text, constraint);
    if (!cache.seen.contains(key)) {
        // seenOrder is a ring, and its slot holds the oldest hash once it has gone round.
        std::size_t& oldest = cache.seenOrder[cache.nextSeen++ % kSeenTexts];
        // The first 2048 hashes fill free slots; the 2049th returns to slot 0 and removes the one
        // there. Removing before adding keeps the set at half its places at most.
        if (cache.nextSeen > kSeenTexts) cache.seen.remove(oldest);
        oldest = key;
        cache.seen.add(key);
        return impl;
    }
    cache.recent.emplace_front(key, impl);
    cache.byHash[key] = cache.recent.begin();
    // New and reused entries go to the front, so the back is the one unused for longest; its key
    // is needed for the map before the node goes.
    if (cache.recent.size() > kCachedLayouts) {
        cache.byHash.erase(cache.recent.back().first);
        cache.recent.pop_back();
    }
    return impl;
}

// The outer save and restore limit the clip to this one text.
void drawLayout(cairo_t* cr, const TextLayout& layout, Point origin, const Rect* clip) {
    cairo_save(cr);
    if (clip) {
        cairo_rectangle(cr, clip->minX(), clip->minY(), clip->width(), clip->height());
        cairo_clip(cr);
    }
    layout.draw(cr, origin);
    cairo_restore(cr);
}

// As in the layout, the first character's style decides for the whole text; the check for empty
// text comes first.
bool clipsTo(const AttributedString& text) {
    return !text.empty() && text.attributesAt(0).paragraphStyle &&
           text.attributesAt(0).paragraphStyle->lineBreakMode == LineBreakMode::Clipping;
}

void drawOnCanvas(Canvas& canvas, const TextLayout& layout, Point origin, const Rect* clip) {
    if (layout.text().empty()) return;
    TextDrawing drawing;
    drawing.text = layout.text().string();
    drawing.origin = origin;
    // Starts from the null rectangle so that the union covers the lines alone, not the origin as
    // well.
    Rect bounds = Rect::null();
    for (const TextLine& line : layout.lines())
        bounds = bounds.unionWith(Rect(origin.x + line.x, origin.y + line.top, line.width, line.height));
    drawing.bounds = clip ? bounds.intersection(*clip) : bounds;
    // Where no line meets the clip, the logged bounds are an empty rectangle at the origin rather
    // than a null one.
    if (drawing.bounds.isNull()) drawing.bounds = Rect(origin, Size{});
    drawing.color = plainColor(layout.text());
    drawing.font = layout.text().attributesAt(0).font.value_or(defaultTextFont()).description();
    // The saver undoes the clip when this function returns.
    CanvasStateSaver saver(canvas);
    if (clip) canvas.clipToRect(*clip);
    // The callback holds the layout by reference, often a temporary of the caller, so a canvas
    // must run it before drawText returns and not store it.
    canvas.drawText(drawing, [&layout, origin](cairo_t* cr) { layout.draw(cr, origin); });
}

}  // namespace

// Copies of a TextLayout share one Impl, which is constant, so copying is cheap and needs no new
// layout.
TextLayout::TextLayout(const AttributedString& text, Size constraint) : impl_(cachedLayout(text, constraint)) {}

const AttributedString& TextLayout::text() const { return impl_->text; }
Size TextLayout::size() const { return impl_->size; }
const std::vector<TextLine>& TextLayout::lines() const { return impl_->lines; }
std::size_t TextLayout::fittingLength() const { return impl_->fittingLength; }
void TextLayout::draw(cairo_t* cr, Point origin) const { impl_->draw(cr, origin); }

// Measuring uses the same cache as drawing: text measured and then drawn with an equal constraint
// is kept from the second request on.
Size measureText(const AttributedString& text, Size constraint) { return TextLayout(text, constraint).size(); }

void drawText(cairo_t* cr, const AttributedString& text, const Rect& rect) {
    if (!cr || text.empty()) return;
    // Standardizing turns negative sides into positive ones, which would otherwise count as
    // unbounded; a side of 0 still does.
    const Rect box = rect.standardized();
    const TextLayout layout(text, box.size);
    drawLayout(cr, layout, box.origin, clipsTo(text) ? &box : nullptr);
}

void drawText(cairo_t* cr, const AttributedString& text, Point origin) {
    if (!cr || text.empty()) return;
    drawLayout(cr, TextLayout(text), origin, nullptr);
}

// Needs no check for empty text here, because drawOnCanvas returns before it draws or logs
// anything.
void drawText(Canvas& canvas, const AttributedString& text, const Rect& rect) {
    const Rect box = rect.standardized();
    drawOnCanvas(canvas, TextLayout(text, box.size), box.origin, clipsTo(text) ? &box : nullptr);
}

void drawText(Canvas& canvas, const AttributedString& text, Point origin) {
    drawOnCanvas(canvas, TextLayout(text), origin, nullptr);
}

}  // namespace graphics
