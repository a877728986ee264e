#pragma once
#include <string>
#include <string_view>

namespace graphics {

// Weights on the usual 100..900 scale; the text layout takes the nearest face the family has.
enum class FontWeight : int {
    UltraLight = 100,
    Thin = 200,
    Light = 300,
    Regular = 400,
    Medium = 500,
    Semibold = 600,
    Bold = 700,
    Heavy = 800,
    Black = 900,
};

// The family name the code uses for the system font. The bundled font configuration maps it, and
// "Helvetica Neue", "Helvetica", ".SFUI", ".SF UI Text" and ".SF UI Display", to Nimbus Sans.
inline constexpr const char* kSystemFontFamily = "system";

// The phone's text styles, for the fonts it prefers for them.
enum class TextStyle { Body, Subheadline };

// Vertical metrics in points: ascender above the baseline (positive), descender below it (negative,
// as the phone reports it), and the distance from one baseline to the next.
struct FontMetrics {
    double ascender = 0;
    double descender = 0;
    double lineHeight = 0;
};

// A font as a value: family, weight, size in points and slant. Sizes below 0 read as 0.
struct Font {
    std::string family = kSystemFontFamily;
    FontWeight weight = FontWeight::Regular;
    double pointSize = 12;
    bool italic = false;

    static Font systemFont(double size, FontWeight weight = FontWeight::Regular);
    static Font boldSystemFont(double size) { return systemFont(size, FontWeight::Bold); }
    // The preferred font of a text style at the standard text size: the system font, body 17 points,
    // subheadline 15.
    static Font preferredFont(TextStyle style);
    // A font by the name the phone knows it by: a family ("Helvetica Neue") or a face, family and style
    // joined by "-" ("HelveticaNeue-Bold", "HelveticaNeue-UltraLightItalic"). An unknown style is Regular.
    static Font named(std::string_view name, double size);

    Font withSize(double size) const;
    Font withWeight(FontWeight newWeight) const;

    FontMetrics metrics() const;
    double ascender() const { return metrics().ascender; }
    double descender() const { return metrics().descender; }
    double lineHeight() const { return metrics().lineHeight; }

    // The family of the face the text layout actually draws with ("Nimbus Sans" for "Helvetica Neue").
    std::string resolvedFamily() const;
    // "Helvetica Neue Bold Italic 14", for logs and recordings.
    std::string description() const;

    bool operator==(const Font&) const = default;
};

// True when the bundled font configuration (resources/fonts/fonts.conf) was loaded; false when it was
// missing or broken and the machine's own fonts are used instead (logged once).
bool usesBundledFonts();

}  // namespace graphics
