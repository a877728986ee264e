/*
 * Builds Pango layouts from pieces of attributed strings and translates between the layout's UTF-8
 * bytes and the source's UTF-16 indices. Text, attributes and index entries are gathered piece by
 * piece, then a layout is made on the calling thread's own Pango context. The process-wide font
 * configuration is loaded once, before the first font map exists. Pieces must be appended before
 * the layout is made, and mapped ones in ascending source order, because the lookups are binary
 * searches over the entries.
 */
#include "platform/graphics/PangoText.h"

#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/foundation/Log.h"

namespace graphics {

namespace {

// The flag below is written only inside the call_once that uses this, so a thread that has been
// through pangoContext() can read it without a lock.
std::once_flag fontConfigurationOnce;
bool bundledFontsLoaded = false;

std::string executableDirectory() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

// The bundle's fonts.conf: beside the tests' resources, or next to the executable (bin/resources),
// or one level up for programs in bin/tests and bin/bench.
std::string fontConfigurationPath() {
    // The first existing file wins, so the environment variable takes precedence over the places
    // around the executable.
    std::vector<std::filesystem::path> candidates;
    if (const char* resources = std::getenv("MOODDIARY_RESOURCES"); resources && *resources)
        candidates.emplace_back(std::filesystem::path(resources) / "fonts" / "fonts.conf");
    if (const std::string dir = executableDirectory(); !dir.empty()) {
        candidates.emplace_back(std::filesystem::path(dir) / "resources" / "fonts" / "fonts.conf");
        candidates.emplace_back(std::filesystem::path(dir) / ".." / "resources" / "fonts" / "fonts.conf");
    }
    for (const auto& path : candidates) {
        std::error_code ec;
        // fontconfig reads a relative name against its own directory, so the path goes in whole.
        if (std::filesystem::is_regular_file(path, ec))
            return std::filesystem::absolute(path, ec).lexically_normal().string();
    }
    return {};
}

// Each early return leaves fontconfig's current configuration untouched, which is what makes the
// system's fonts the fallback.
void loadFontConfiguration() {
    const std::string path = fontConfigurationPath();
    if (path.empty()) {
        foundation::logWarning("Text", "fonts/fonts.conf not found in the resources; using the system's fonts");
        return;
    }
    FcConfig* config = FcConfigCreate();
    if (!config) return;
    const bool parsed = FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(path.c_str()), FcTrue);
    // The font set belongs to the configuration, so its count has to be read before the
    // configuration is destroyed.
    FcFontSet* fonts = parsed && FcConfigBuildFonts(config) ? FcConfigGetFonts(config, FcSetSystem) : nullptr;
    if (!fonts || fonts->nfont == 0) {
        foundation::logWarning("Text", "the bundled font configuration " + path +
                                           " is unreadable or finds no fonts; using the system's fonts");
        FcConfigDestroy(config);
        return;
    }
    // Current for the whole process, so every Pango font map made from now on sees only these fonts.
    FcConfigSetCurrent(config);
    // This gives up the local reference only; fontconfig holds its own on the current
    // configuration.
    FcConfigDestroy(config);
    bundledFontsLoaded = true;
}

struct ThreadContext {
    PangoFontMap* map = nullptr;
    PangoContext* context = nullptr;

    ThreadContext() {
        // This has to come before the font map is made, or the map would be built on the system's
        // configuration.
        std::call_once(fontConfigurationOnce, loadFontConfiguration);
        map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
        // The first call gives null when cairo was built without FreeType fonts; the default map
        // serves then.
        if (!map) map = pango_cairo_font_map_new();
        // At 72 dpi one point is one layout unit, so sizes need no further scaling.
        pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map), 72);
        context = pango_font_map_create_context(map);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        pango_cairo_context_set_font_options(context, options);
        cairo_font_options_destroy(options);
        pango_cairo_context_set_resolution(context, 72);
        pango_context_set_round_glyph_positions(context, FALSE);
        pango_context_set_language(context, pango_language_from_string("en"));
    }
    ~ThreadContext() {
        g_object_unref(context);
        g_object_unref(map);
    }
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;
};

// Expects the bytes of exactly one character. The multi-byte cases are U+0085, U+2028 and U+2029
// in UTF-8.
bool isLineSeparator(std::string_view bytes) {
    return bytes == "\n" || bytes == "\r" || bytes == "\v" || bytes == "\f" || bytes == "\xC2\x85" ||
           bytes == "\xE2\x80\xA8" || bytes == "\xE2\x80\xA9";
}

// U+034F COMBINING GRAPHEME JOINER: invisible, and it joins the character before it for line breaking.
constexpr std::string_view kSpacer = "\xCD\x8F";

// Covers the bytes from start up to but not including end. The list takes ownership of the
// attribute, so callers must not free it.
void insertAttribute(PangoAttrList* list, PangoAttribute* attribute, int start, int end) {
    attribute->start_index = static_cast<guint>(start);
    attribute->end_index = static_cast<guint>(end);
    pango_attr_list_insert(list, attribute);
}

guint16 colorComponent(double value) { return static_cast<guint16>(std::lround(std::clamp(value, 0.0, 1.0) * 65535)); }

}  // namespace

bool usesBundledFonts() {
    // Called for its side effect: it makes sure the configuration has been tried before the flag
    // is read.
    detail::pangoContext();
    return bundledFontsLoaded;
}

namespace detail {

// The context is built on a thread's first call and lives until that thread ends. The pointer is
// borrowed: callers must not unref it or hand it to another thread.
PangoContext* pangoContext() {
    thread_local ThreadContext context;
    return context.context;
}

// With 1024 units to the point, 1.5 becomes 1536. The clamp keeps huge or infinite lengths within
// the range of int.
int toPango(double points) {
    const double units = std::round(points * kPangoScale);
    return static_cast<int>(std::clamp(units, -1e9, 1e9));
}

FontDescriptionPtr fontDescription(const Font& font) {
    FontDescriptionPtr description(pango_font_description_new());
    pango_font_description_set_family(description.get(), font.family.empty() ? kSystemFontFamily : font.family.c_str());
    pango_font_description_set_weight(description.get(), static_cast<PangoWeight>(static_cast<int>(font.weight)));
    pango_font_description_set_style(description.get(), font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    // A size that is not finite becomes 0, and the upper bound keeps the scaled value (10000 *
    // 1024) well inside Pango's int range.
    const double size = std::isfinite(font.pointSize) ? std::clamp(font.pointSize, 0.0, 10000.0) : 0.0;
    pango_font_description_set_absolute_size(description.get(), size * kPangoScale);
    return description;
}

PangoText::PangoText(bool singleLine, std::optional<Color> sourceColor)
    : singleLine_(singleLine), sourceColor_(sourceColor), attributes_(pango_attr_list_new()) {}

// Walks the attribute runs that overlap the range, copying one character at a time so that each
// can get its spacer and index entry, then lays the run's attributes over the bytes it produced.
void PangoText::append(const AttributedString& source, Range range, bool mapped) {
    range = source.clamped(range);
    const std::size_t start = source.characterStart(range.location);
    std::size_t end = range.end();
    // An end inside a two-unit character moves past it: with a surrogate pair at 4 and 5, an end
    // of 5 becomes 6. The start moved back likewise, so no character is split.
    if (source.characterStart(end) != end) end = source.characterStart(end) + 2;
    const auto bytesOf = [&](std::size_t i) {
        const std::size_t from = source.byteOffset(i);
        return std::string_view(source.string()).substr(from, source.byteOffset(i + source.characterLength(i)) - from);
    };
    // Separators from here to the end add no bytes in a single line. For "ab\n\n" end is 4 and
    // visibleEnd is 2.
    std::size_t visibleEnd = end;
    if (singleLine_)
        while (visibleEnd > start && isLineSeparator(bytesOf(source.characterStart(visibleEnd - 1))))
            visibleEnd = source.characterStart(visibleEnd - 1);

    const int pieceStart = static_cast<int>(text_.size());
    text_.reserve(text_.size() + source.byteOffset(end) - source.byteOffset(start));
    if (mapped) units_.reserve(units_.size() + (end - start));
    for (const AttributedString::Run& run : source.runs()) {
        const std::size_t a = std::max(run.range.location, start), b = std::min(run.range.end(), end);
        if (a >= b) continue;
        const TextAttributes& attributes = run.attributes;
        const int runStart = static_cast<int>(text_.size());
        for (std::size_t i = a; i < b;) {
            // At least 1, so that the loop moves on even if a length of 0 is reported.
            const std::size_t length = std::max<std::size_t>(source.characterLength(i), 1);
            const int byte = static_cast<int>(text_.size());
            if (i < visibleEnd) {
                const std::string_view bytes = bytesOf(i);
                text_ += singleLine_ && isLineSeparator(bytes) ? std::string_view(" ") : bytes;
                if (attributes.kern != 0 && std::isfinite(attributes.kern)) {
                    // The spacer lies within its character's entry, so a hit on it resolves to
                    // that character. A negative kern gives a negative width, which pulls the next
                    // character closer.
                    const int spacer = static_cast<int>(text_.size());
                    text_ += kSpacer;
                    PangoRectangle ink{0, 0, 0, 0}, logical{0, 0, toPango(attributes.kern), 0};
                    insertAttribute(attributes_.get(), pango_attr_shape_new(&ink, &logical), spacer,
                                    static_cast<int>(text_.size()));
                }
            }
            // Dropped separators get an entry too, with byte equal to endByte, so their source
            // indices still have a position.
            if (mapped) units_.push_back({i, length, byte, static_cast<int>(text_.size())});
            i += length;
        }
        const int runEnd = static_cast<int>(text_.size());
        // A run without bytes must not choose the base font or add empty attributes.
        if (runEnd == runStart) continue;
        // The first character's font is the layout's own; only other fonts need attributes.
        const Font font = attributes.font.value_or(defaultTextFont());
        // Set once and kept across later calls, so a second piece is compared with the first
        // piece's font.
        if (!baseFont_) baseFont_ = font;
        if (font != *baseFont_)
            insertAttribute(attributes_.get(), pango_attr_font_desc_new(fontDescription(font).get()), runStart, runEnd);
        if (const auto& color = attributes.foregroundColor; color && color != sourceColor_) {
            insertAttribute(attributes_.get(),
                            pango_attr_foreground_new(colorComponent(color->red()), colorComponent(color->green()),
                                                      colorComponent(color->blue())),
                            runStart, runEnd);
            // Pango reads an alpha of 0 as "not set", so a clear colour gets the least visible one.
            if (color->alpha() < 1)
                insertAttribute(attributes_.get(),
                                pango_attr_foreground_alpha_new(std::max<guint16>(1, colorComponent(color->alpha()))),
                                runStart, runEnd);
        }
        if (attributes.underline)
            insertAttribute(attributes_.get(), pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), runStart, runEnd);
    }
    // Empty pieces leave no span, since no byte could fall inside one.
    if (!mapped && static_cast<int>(text_.size()) > pieceStart)
        unmapped_.push_back({pieceStart, static_cast<int>(text_.size())});
}

// The layout copies the text but shares the attribute list, so a later append would change the
// attributes under a layout already made. Without any text the base font is unset and the default
// font gives the layout its line height.
LayoutPtr PangoText::makeLayout(bool wraps) const {
    if (wraps) insertAttribute(attributes_.get(), pango_attr_insert_hyphens_new(FALSE), 0, G_MAXINT);
    LayoutPtr layout(pango_layout_new(pangoContext()));
    pango_layout_set_font_description(layout.get(), fontDescription(baseFont_.value_or(defaultTextFont())).get());
    pango_layout_set_text(layout.get(), text_.data(), static_cast<int>(text_.size()));
    pango_layout_set_attributes(layout.get(), attributes_.get());
    return layout;
}

int PangoText::byteForIndex(std::size_t index) const {
    // Finds the first entry that ends after the index. An index inside a surrogate pair thus gives
    // the pair's first byte, and one in a gap gives the next entry.
    const auto it = std::upper_bound(units_.begin(), units_.end(), index,
                                     [](std::size_t i, const Unit& u) { return i < u.index + u.length; });
    if (it != units_.end()) return it->byte;
    // Past the last entry the answer is where the mapped text ends, which may lie before an
    // unmapped piece that follows.
    return units_.empty() ? static_cast<int>(text_.size()) : units_.back().endByte;
}

// Takes the last entry starting at or before the byte. With "a", its two-byte spacer and "b", the
// entries start at bytes 0 and 3, so byte 1 gives index 0. Unmapped spans are tested first, as the
// search would otherwise answer with the mapped character before them.
std::size_t PangoText::indexAtOrBefore(int byte) const {
    for (const Span& span : unmapped_)
        if (byte >= span.start && byte < span.end) return npos;
    const auto it =
        std::upper_bound(units_.begin(), units_.end(), byte, [](int b, const Unit& u) { return b < u.byte; });
    if (it == units_.begin()) return units_.empty() ? npos : units_.front().index;
    return (it - 1)->index;
}

// Takes the first entry starting at or after the byte. In the same example byte 1 gives index 1,
// and byte 4, past the last entry, gives 2, the index just after "b".
std::size_t PangoText::indexAtOrAfter(int byte) const {
    for (const Span& span : unmapped_)
        if (byte >= span.start && byte < span.end) return npos;
    const auto it =
        std::lower_bound(units_.begin(), units_.end(), byte, [](const Unit& u, int b) { return u.byte < b; });
    if (it != units_.end()) return it->index;
    return units_.empty() ? npos : units_.back().index + units_.back().length;
}

}  // namespace detail

}  // namespace graphics
