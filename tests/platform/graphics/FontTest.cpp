/*
 * Checks how a font is described by name and what that description yields: the family actually
 * used, the metrics and the width of measured text. Font::named only splits a name into family,
 * weight and slant; resolvedFamily then picks an available family.
 */
#include <gtest/gtest.h>

#include "platform/graphics/Font.h"
#include "platform/graphics/TextLayout.h"

using namespace graphics;

TEST(FontTest, PhoneFamiliesResolveToNimbusSansThroughTheBundledConfiguration) {
    // Without the bundled configuration the families found would depend on the machine, so the
    // test stops here.
    ASSERT_TRUE(usesBundledFonts());
    // Known aliases and a made-up name end at the same family, so an unknown family falls back and
    // does not fail.
    for (const char* family : {"Helvetica Neue", "HelveticaNeue", "Helvetica", "system", ".SFUI", "NoSuchFamily"}) {
        Font font;
        font.family = family;
        EXPECT_EQ(font.resolvedFamily(), "Nimbus Sans") << family;
    }
    EXPECT_EQ(Font::named("HelveticaNeue-Bold", 14).resolvedFamily(), "Nimbus Sans");
    // A family the bundle has keeps its own faces.
    EXPECT_EQ((Font{"DejaVu Sans", FontWeight::Regular, 12}).resolvedFamily(), "DejaVu Sans");
}

TEST(FontTest, FaceNamesGiveFamilyWeightAndSlant) {
    struct Case {
        const char* name;
        const char* family;
        FontWeight weight;
        bool italic;
    };
    // The part after the hyphen gives weight and slant. An unknown one, as in Helvetica-Oddity, is
    // dropped and leaves a regular upright face.
    const Case cases[] = {
        {"Helvetica Neue", "Helvetica Neue", FontWeight::Regular, false},
        {"HelveticaNeue-Bold", "Helvetica Neue", FontWeight::Bold, false},
        {"HelveticaNeue-UltraLightItalic", "Helvetica Neue", FontWeight::UltraLight, true},
        {"HelveticaNeue-LightItalic", "Helvetica Neue", FontWeight::Light, true},
        {"HelveticaNeue-Medium", "Helvetica Neue", FontWeight::Medium, false},
        {"HelveticaNeue-Italic", "Helvetica Neue", FontWeight::Regular, true},
        {"Helvetica-Oddity", "Helvetica", FontWeight::Regular, false},
        {".SFUI-Semibold", ".SFUI", FontWeight::Semibold, false},
    };
    for (const Case& c : cases) {
        const Font font = Font::named(c.name, 13);
        EXPECT_EQ(font.family, c.family) << c.name;
        EXPECT_EQ(font.weight, c.weight) << c.name;
        EXPECT_EQ(font.italic, c.italic) << c.name;
        EXPECT_EQ(font.pointSize, 13) << c.name;
    }
}

TEST(FontTest, MetricsScaleExactlyWithThePointSize) {
    const FontMetrics small = Font::systemFont(12).metrics();
    const FontMetrics large = Font::systemFont(24).metrics();
    EXPECT_GT(small.ascender, 0);
    EXPECT_LT(small.descender, 0);
    // The descender is negative, so subtracting it adds the depth below the baseline to the height
    // above it.
    EXPECT_GE(small.lineHeight, small.ascender - small.descender - 1e-9);
    // Unhinted outlines at 72 dpi: twice the size is twice every metric.
    EXPECT_NEAR(large.ascender, 2 * small.ascender, 1e-3);
    EXPECT_NEAR(large.descender, 2 * small.descender, 1e-3);
    EXPECT_NEAR(large.lineHeight, 2 * small.lineHeight, 1e-3);
    // A 12-point line of Nimbus Sans is about 12 to 15 points high.
    EXPECT_GT(small.lineHeight, 11);
    EXPECT_LT(small.lineHeight, 16);
}

TEST(FontTest, BoldPicksTheWiderFace) {
    const AttributedString regular("Mood diary", {Font::systemFont(20)});
    const AttributedString bold("Mood diary", {Font::boldSystemFont(20)});
    // The margin of one point keeps a rounding difference from passing as a bolder face.
    EXPECT_GT(measureText(bold).width, measureText(regular).width + 1);
}
