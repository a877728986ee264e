/*
 * Turns font names into Font values and asks Pango what those values mean on screen. named splits
 * a face name into family, weight and slant by text rules alone, without checking that such a font
 * exists. metrics and resolvedFamily build a Pango description from the value and query the
 * context anew on each call, so nothing is cached in the Font. The with... methods return changed
 * copies and leave the original as it was.
 */
#include "platform/graphics/Font.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <utility>

#include "platform/graphics/PangoText.h"

namespace graphics {

namespace {

std::string lowercase(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which a plain char may hold.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// "HelveticaNeue" is how a face name spells the family "Helvetica Neue".
std::string familyOfFaceName(std::string_view name) {
    // A name with a space is already a family name, and one with a leading dot, such as ".SFUI",
    // has to keep its exact spelling.
    if (name.find(' ') != std::string_view::npos || name.starts_with('.')) return std::string(name);
    std::string family;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // A space goes in only where a lowercase letter meets an uppercase one, so a run of
        // capitals stays together: "NimbusSansUI" becomes "Nimbus Sans UI".
        if (i > 0 && std::isupper(static_cast<unsigned char>(name[i])) &&
            std::islower(static_cast<unsigned char>(name[i - 1])))
            family += ' ';
        family += name[i];
    }
    return family;
}

// Keys are lowercase and compared with the whole style text, so "ultralight" is never taken for
// "light" and the order of the rows does not matter.
constexpr std::array<std::pair<std::string_view, FontWeight>, 13> kWeightNames{{
    {"ultralight", FontWeight::UltraLight},
    {"extralight", FontWeight::UltraLight},
    {"thin", FontWeight::Thin},
    {"light", FontWeight::Light},
    {"regular", FontWeight::Regular},
    {"roman", FontWeight::Regular},
    {"medium", FontWeight::Medium},
    {"semibold", FontWeight::Semibold},
    {"demibold", FontWeight::Semibold},
    {"bold", FontWeight::Bold},
    {"heavy", FontWeight::Heavy},
    {"extrabold", FontWeight::Heavy},
    {"black", FontWeight::Black},
}};

std::string_view weightName(FontWeight weight) {
    switch (weight) {
        case FontWeight::UltraLight: return "UltraLight";
        case FontWeight::Thin: return "Thin";
        case FontWeight::Light: return "Light";
        case FontWeight::Regular: return "Regular";
        case FontWeight::Medium: return "Medium";
        case FontWeight::Semibold: return "Semibold";
        case FontWeight::Bold: return "Bold";
        case FontWeight::Heavy: return "Heavy";
        case FontWeight::Black: return "Black";
    }
    return "Regular";
}

}  // namespace

Font Font::systemFont(double size, FontWeight weight) { return Font{kSystemFontFamily, weight, std::max(size, 0.0)}; }

Font Font::preferredFont(TextStyle style) {
    switch (style) {
        case TextStyle::Subheadline: return systemFont(15);
        case TextStyle::Body: break;
    }
    return systemFont(17);
}

Font Font::named(std::string_view name, double size) {
    Font font;
    font.pointSize = std::max(size, 0.0);
    // The last dash separates the style. Without one, or with a dash only at the start, the whole
    // name is the family and the weight stays Regular.
    const std::size_t dash = name.rfind('-');
    if (dash == std::string_view::npos || dash == 0) {
        font.family = familyOfFaceName(name);
        return font;
    }
    font.family = familyOfFaceName(name.substr(0, dash));
    std::string style = lowercase(name.substr(dash + 1));
    // The slant is cut off before the weight lookup: "UltraLightItalic" becomes
    // "ultralightitalic", then italic plus "ultralight". A plain "Italic" leaves an empty style,
    // which matches no row and keeps Regular.
    for (std::string_view slant : {"italic", "oblique"}) {
        if (endsWith(style, slant)) {
            font.italic = true;
            style.resize(style.size() - slant.size());
        }
    }
    for (const auto& [text, weight] : kWeightNames)
        if (style == text) font.weight = weight;
    return font;
}

Font Font::withSize(double size) const {
    Font font = *this;
    font.pointSize = std::max(size, 0.0);
    return font;
}

Font Font::withWeight(FontWeight newWeight) const {
    Font font = *this;
    font.weight = newWeight;
    return font;
}

FontMetrics Font::metrics() const {
    PangoContext* context = detail::pangoContext();
    const auto description = detail::fontDescription(*this);
    PangoFontMetrics* metrics = pango_context_get_metrics(context, description.get(), nullptr);
    FontMetrics result;
    result.ascender = detail::fromPango(pango_font_metrics_get_ascent(metrics));
    // Pango gives the descent as a positive distance; the sign is turned here to fit FontMetrics.
    result.descender = -detail::fromPango(pango_font_metrics_get_descent(metrics));
    const int height = pango_font_metrics_get_height(metrics);
    // Pango reports a height of 0 when the line height is unknown. The sum of both extents stands
    // in: ascender 10 and descender -3 give 13.
    result.lineHeight = height > 0 ? detail::fromPango(height) : result.ascender - result.descender;
    pango_font_metrics_unref(metrics);
    return result;
}

std::string Font::resolvedFamily() const {
    PangoContext* context = detail::pangoContext();
    const auto description = detail::fontDescription(*this);
    PangoFont* font = pango_context_load_font(context, description.get());
    if (!font) return {};
    // The description holds its own data, so the font reference can be dropped right after. The
    // family pointer belongs to the description, which has to live until the text is copied into
    // the result.
    const detail::FontDescriptionPtr described(pango_font_describe(font));
    g_object_unref(font);
    const char* family = pango_font_description_get_family(described.get());
    return family ? family : "";
}

std::string Font::description() const {
    std::string text = family.empty() ? kSystemFontFamily : family;
    if (weight != FontWeight::Regular) text += " " + std::string(weightName(weight));
    if (italic) text += " Italic";
    char size[32];
    // %g drops trailing zeros, so 14.0 prints as "14" and 12.5 as "12.5".
    std::snprintf(size, sizeof size, " %g", pointSize);
    return text + size;
}

}  // namespace graphics
