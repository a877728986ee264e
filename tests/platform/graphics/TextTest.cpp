/*
 * Follows text from its storage to its ink. The first tests cover AttributedString, which keeps
 * UTF-8 but is indexed in UTF-16 units and divided into attribute runs. The next measure it
 * through TextLayout, which breaks it into lines under a width and height limit, and the drawing
 * tests then check where the pixels, recorded operations or PDF fonts end up. Expected sizes are
 * mostly derived from other measurements, so that few checks depend on the metrics of the
 * installed font.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/graphics/AttributedString.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/PdfDocument.h"
#include "platform/graphics/RecordingCanvas.h"
#include "platform/graphics/TextLayout.h"
#include "tests/platform/graphics/InkBounds.h"

using namespace graphics;

namespace {

const char* const kNote =
    "Slept well and went for a long walk by the river before breakfast, then worked on the garden "
    "until the rain came back in the afternoon.";

AttributedString styled(std::string_view text, ParagraphStyle style, double size = 15) {
    TextAttributes attributes;
    attributes.font = Font::systemFont(size);
    attributes.paragraphStyle = style;
    return AttributedString(text, attributes);
}

}  // namespace

// --- attributed strings ---

TEST(AttributedStringTest, IndicesCountUTF16UnitsAcrossPairsAndCombiningMarks) {
    // "a", U+1F600 (a surrogate pair), "e" + U+0301 (a combining mark), "z"
    const AttributedString text(
        "a\xF0\x9F\x98\x80"
        "e\xCC\x81z");
    EXPECT_EQ(text.length(), 6u);
    struct Case {
        std::size_t index, byte, start, characterLength;
    };
    // Index 2 is the second half of the pair and has to answer as index 1 does, with byte 1 and
    // start 1. The combining mark counts as a character of its own here. Index 6 is the end of the
    // text, where no character is left and the length is 0.
    const Case cases[] = {{0, 0, 0, 1}, {1, 1, 1, 2}, {2, 1, 1, 2}, {3, 5, 3, 1},
                          {4, 6, 4, 1}, {5, 8, 5, 1}, {6, 9, 6, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(text.byteOffset(c.index), c.byte) << c.index;
        EXPECT_EQ(text.characterStart(c.index), c.start) << c.index;
        EXPECT_EQ(text.characterLength(c.index), c.characterLength) << c.index;
    }
    EXPECT_EQ(text.indexOfByte(3), 1u);  // inside the emoji's bytes
    EXPECT_EQ(text.indexOfByte(7), 4u);  // inside the combining mark
    // An index past the end gives the size in bytes: 1 + 4 + 1 + 2 + 1 = 9.
    EXPECT_EQ(text.byteOffset(99), 9u);
    // A substring never keeps half a pair.
    EXPECT_EQ(text.substring({2, 2}).string(),
              "\xF0\x9F\x98\x80"
              "e");
    EXPECT_EQ(text.substring({0, 2}).string(), "a\xF0\x9F\x98\x80");
}

TEST(AttributedStringTest, InvalidUTF8BecomesReplacementCharacters) {
    const AttributedString text(std::string_view("ok\xFF\xC3", 4));
    // Each bad byte turns into one U+FFFD, the lone lead byte at the end included. That is three
    // bytes in UTF-8 but a single UTF-16 unit, hence a length of 4.
    EXPECT_EQ(text.string(), "ok\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(text.length(), 4u);
}

TEST(AttributedStringTest, AttributeRunsSplitMergeAndReportTheirRanges) {
    AttributedString text("#sleep:7.5h and more");
    text.setForegroundColor(Color(1, 0, 0), {1, 5});
    text.setAttribute("Tag", "sleep", {0, 11});
    text.setKern(3, {10, 1});
    Range range;
    // attributesAt reports the run, in which all attributes agree, whereas attribute reports the
    // longest stretch over which one named value stays the same, even across run borders.
    EXPECT_EQ(text.attributesAt(3, &range).foregroundColor, Color(1, 0, 0));
    EXPECT_EQ(range, (Range{1, 5}));
    EXPECT_EQ(text.attributesAt(10).kern, 3);
    // The tag spans three runs of other attributes; its longest range is the whole token.
    EXPECT_EQ(text.attribute("Tag", 4, &range), "sleep");
    EXPECT_EQ(range, (Range{0, 11}));
    // A missing attribute still gets a range, the longest stretch without it: the 9 units after
    // the token, up to the length of 20.
    EXPECT_EQ(text.attribute("Tag", 12, &range), std::nullopt);
    EXPECT_EQ(range, (Range{11, 9}));

    // Undoing the changes merges the runs back into one.
    text.modifyAttributes(text.wholeRange(), [](TextAttributes& a) { a = {}; });
    EXPECT_EQ(text.runs().size(), 1u);
    EXPECT_EQ(text.runs()[0].range, text.wholeRange());

    // Ranges past the end are clamped.
    text.setUnderline(true, {15, 100});
    EXPECT_EQ(text.runs().back().range, (Range{15, 5}));

    AttributedString joined("ab");
    joined.append("\xF0\x9F\x98\x80", {Font::boldSystemFont(12)});
    EXPECT_EQ(joined.length(), 4u);
    // Index 3 is the second half of the appended pair, and the new run covers both halves.
    EXPECT_EQ(joined.attributesAt(3, &range).font, Font::boldSystemFont(12));
    EXPECT_EQ(range, (Range{2, 2}));
}

// --- measuring ---

TEST(TextLayoutTest, MeasuringIsStableAndGrowsWithTheText) {
    const AttributedString shortText("Happy", {Font::systemFont(15)});
    const AttributedString longText("Happy and calm", {Font::systemFont(15)});
    const Size a = measureText(shortText), b = measureText(longText);
    EXPECT_GT(a.width, 0);
    EXPECT_GT(b.width, a.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(measureText(shortText), a);
    // Exact equality demands advances that scale with the font size; rounding them to whole pixels
    // would break it.
    EXPECT_EQ(measureText(AttributedString("Happy", {Font::systemFont(30)})).width, 2 * a.width);
    // An empty text has no height either, not that of one blank line.
    EXPECT_EQ(measureText(AttributedString()), (Size{0, 0}));
}

TEST(TextLayoutTest, AWidthLimitWrapsIntoMoreLines) {
    const AttributedString note(kNote, {Font::systemFont(12)});
    const TextLayout single(note);
    const TextLayout wrapped(note, {307, kUnboundedTextExtent});
    ASSERT_EQ(single.lineCount(), 1u);
    EXPECT_GT(wrapped.lineCount(), 1u);
    EXPECT_LE(wrapped.size().width, 307);
    EXPECT_NEAR(wrapped.size().height, wrapped.lineCount() * single.size().height, 1e-6);
    // Lines break between words and cover the text without gaps.
    std::size_t next = 0;
    for (const TextLine& line : wrapped.lines()) {
        EXPECT_EQ(line.range.location, next);
        next = line.range.end();
        if (next < note.length()) {
            // The space at a break stays with the line before it, so it is the last byte ahead of
            // the next line's start.
            EXPECT_EQ(note.string()[note.byteOffset(next) - 1], ' ');
        }
    }
    EXPECT_EQ(next, note.length());
    EXPECT_EQ(wrapped.fittingLength(), note.length());
}

TEST(TextLayoutTest, AHeightLimitKeepsTheLinesThatFit) {
    const AttributedString note(kNote, {Font::systemFont(12)});
    const TextLayout all(note, {150, kUnboundedTextExtent});
    ASSERT_GE(all.lineCount(), 4u);
    const double lineHeight = all.lines()[0].height;

    // Room for two and a half lines: the third would need three line heights and is dropped whole.
    // The fitting length is then the end of the second line, the index from which a caller could
    // continue.
    const TextLayout two(note, {150, 2.5 * lineHeight});
    EXPECT_EQ(two.lineCount(), 2u);
    EXPECT_LE(two.size().height, 2.5 * lineHeight);
    EXPECT_EQ(two.fittingLength(), all.lines()[1].range.end());

    // A box lower than one line still shows the first, but nothing wholly fits.
    const TextLayout low(note, {150, lineHeight / 2});
    EXPECT_EQ(low.lineCount(), 1u);
    // The line count and the fitting length differ on purpose here. Code that continues a text
    // from the fitting length must handle 0, or it would never advance.
    EXPECT_EQ(low.fittingLength(), 0u);

    // Width unbounded, height fixed at the font's size: one line as wide as the text.
    const TextLayout label(AttributedString("12 Mar 2024", {Font::systemFont(12)}), {kUnboundedTextExtent, 12});
    EXPECT_EQ(label.lineCount(), 1u);
    EXPECT_GT(label.size().width, 40);
}

TEST(TextLayoutTest, KerningAfterACharacterWidensTheTextByItsAmount) {
    AttributedString plain("#sleep", {Font::systemFont(15)});
    AttributedString kerned = plain;
    kerned.setKern(5, {0, 1});
    // Unit 5 is the last character, and the space after it counts as well, so the two kerns add 5
    // + 3 = 8 to the width.
    kerned.setKern(3, {5, 1});
    EXPECT_NEAR(measureText(kerned).width, measureText(plain).width + 8, 1e-3);
    // Kerning does not open a break: the token still wraps as one piece.
    AttributedString sentence("word #sleep", {Font::systemFont(15)});
    sentence.setKern(5, {5, 1});
    // One point less than the full width forces a break. The only space is at index 4, so the
    // second line has to be the whole token, units 5 to 10.
    const TextLayout wrapped(sentence, {measureText(sentence).width - 1, kUnboundedTextExtent});
    ASSERT_EQ(wrapped.lineCount(), 2u);
    EXPECT_EQ(wrapped.lines()[1].range, (Range{5, 6}));
}

TEST(TextLayoutTest, JustifiedLinesFillTheWidthExceptTheLast) {
    ParagraphStyle style;
    style.alignment = TextAlignment::Justified;
    const TextLayout layout(styled(kNote, style, 12), {307, kUnboundedTextExtent});
    ASSERT_GE(layout.lineCount(), 2u);
    // Adding 1 to k rather than subtracting 1 from the unsigned count avoids a wrap at zero, and
    // leaves out the last line, which stays ragged.
    for (std::size_t k = 0; k + 1 < layout.lineCount(); ++k) EXPECT_NEAR(layout.lines()[k].width, 307, 0.5) << k;
    EXPECT_LT(layout.lines().back().width, 300);

    style.alignment = TextAlignment::Left;
    const TextLayout ragged(styled(kNote, style, 12), {307, kUnboundedTextExtent});
    // The same text without justification falls short of the limit, which shows that the 307 above
    // comes from stretching and not from a lucky fit.
    EXPECT_LT(ragged.lines()[0].width, 306);
}

TEST(TextLayoutTest, AlignmentPlacesLinesInTheBox) {
    for (auto [alignment, share] : {std::pair{TextAlignment::Left, 0.0}, std::pair{TextAlignment::Center, 0.5},
                                    std::pair{TextAlignment::Right, 1.0}, std::pair{TextAlignment::Natural, 0.0}}) {
        for (LineBreakMode mode : {LineBreakMode::WordWrapping, LineBreakMode::Clipping}) {
            ParagraphStyle style;
            style.alignment = alignment;
            style.lineBreakMode = mode;
            const TextLayout layout(styled("09:00", style), {200, 20});
            ASSERT_EQ(layout.lineCount(), 1u);
            const TextLine& line = layout.lines()[0];
            EXPECT_NEAR(line.x, (200 - line.width) * share, 1e-3);
        }
    }
}

TEST(TextLayoutTest, TruncatingAndClippingKeepOneLinePerParagraph) {
    for (LineBreakMode mode :
         {LineBreakMode::TruncatingTail, LineBreakMode::TruncatingHead, LineBreakMode::TruncatingMiddle}) {
        ParagraphStyle style;
        style.lineBreakMode = mode;
        const TextLayout layout(styled(kNote, style), {200, kUnboundedTextExtent});
        ASSERT_EQ(layout.lineCount(), 1u);
        EXPECT_LE(layout.size().width, 200);
        // The lower bound catches a truncation that throws away much more text than the width
        // requires.
        EXPECT_GT(layout.size().width, 150);
    }
    ParagraphStyle clipping;
    clipping.lineBreakMode = LineBreakMode::Clipping;
    const TextLayout clipped(styled(kNote, clipping), {200, kUnboundedTextExtent});
    ASSERT_EQ(clipped.lineCount(), 1u);
    EXPECT_GT(clipped.size().width, 200);  // measured whole, cut only when drawn
}

TEST(TextLayoutTest, LineSpacingAddsBetweenLines) {
    ParagraphStyle style;
    // The empty size sets no limits, so only the newlines break the text.
    const TextLayout tight(styled("one\ntwo\nthree", style), {});
    style.lineSpacing = 4;
    const TextLayout loose(styled("one\ntwo\nthree", style), {});
    ASSERT_EQ(tight.lineCount(), 3u);
    // Spacing goes between lines and not after the last: three lines have two gaps, 2 * 4 = 8.
    EXPECT_NEAR(loose.size().height, tight.size().height + 8, 1e-3);
    // The newline belongs to the line it ends, so the second line starts right after the first
    // newline, at 4.
    EXPECT_EQ(tight.lines()[1].range, (Range{4, 4}));  // "two\n"
}

// --- drawing ---

TEST(TextDrawingTest, DrawsInsideItsRectangleUnderTheCanvasTransform) {
    const AttributedString text("Mood", {Font::systemFont(20), Color(0, 0, 1)});
    BitmapContext plain(Size{200, 100});
    drawText(plain.canvas(), text, Rect(20, 30, 150, 40));
    const auto ink = testsupport::inkBounds(plain);
    ASSERT_TRUE(ink);
    EXPECT_GE(ink->minX(), 20);
    EXPECT_GE(ink->minY(), 30);
    // The extra point here and below leaves room for antialiased edges.
    EXPECT_LE(ink->maxX(), 20 + measureText(text).width + 1);
    EXPECT_LE(ink->maxY(), 30 + measureText(text).height + 1);
    const auto center = ink->center();
    const auto pixel = plain.pixelColor(int(center.x), int(center.y));
    // The centre may fall in a gap between strokes, where blue and red are equal, so the
    // comparison is not strict.
    EXPECT_GE(pixel.blue, pixel.red);

    // Twice the scale and moved by (10, 5) points: the same text, twice as large, further right.
    BitmapContext scaled(Size{200, 100}, 2);
    scaled.canvas().translate(10, 5);
    drawText(scaled.canvas(), text, Rect(20, 30, 150, 40));
    const auto big = testsupport::inkBounds(scaled);
    ASSERT_TRUE(big);
    // Ink bounds are in pixels, and the translation is doubled along with the text: ink at 21 in
    // the plain bitmap is expected near 2 * (21 + 10) = 62.
    EXPECT_NEAR(big->minX(), 2 * (ink->minX() + 10), 3);
    EXPECT_NEAR(big->minY(), 2 * (ink->minY() + 5), 3);
    EXPECT_NEAR(big->width(), 2 * ink->width(), 3);
}

TEST(TextDrawingTest, LinesBelowTheRectangleAndClippedPartsAreNotDrawn) {
    const AttributedString note(kNote, {Font::systemFont(12)});
    // Without limits the note is a single line, so the layout's height is one line's height.
    const double lineHeight = TextLayout(note).size().height;
    BitmapContext bitmap(Size{200, 200});
    // The two extra points are too few for a third line, which has to be left out rather than cut
    // through.
    drawText(bitmap.canvas(), note, Rect(0, 0, 100, 2 * lineHeight + 2));
    const auto ink = testsupport::inkBounds(bitmap);
    ASSERT_TRUE(ink);
    EXPECT_LE(ink->maxY(), 2 * lineHeight + 2);

    ParagraphStyle clipping;
    clipping.lineBreakMode = LineBreakMode::Clipping;
    BitmapContext clipped(Size{200, 50});
    drawText(clipped.canvas(), styled(kNote, clipping), Rect(10, 10, 80, 20));
    const auto cut = testsupport::inkBounds(clipped);
    ASSERT_TRUE(cut);
    EXPECT_LE(cut->maxX(), 90);
    // Ink close to the right edge at 10 + 80 = 90 shows that the line was cut there, and not
    // broken earlier at a word.
    EXPECT_GE(cut->maxX(), 80);

    // A clear colour draws nothing.
    BitmapContext clear(Size{100, 40});
    drawText(clear.canvas(), AttributedString("#", {Font::systemFont(20), Color::clear()}), Point{10, 5});
    EXPECT_FALSE(testsupport::inkBounds(clear));
}

TEST(TextDrawingTest, ARecordingCanvasLogsOneTextOperation) {
    RecordingCanvas canvas;
    canvas.translate(5, 0);
    const AttributedString text("Today", {Font::systemFont(8), Color::white()});
    drawText(canvas, text, Rect(188, 225, 78, 15));
    const auto texts = canvas.operations(RecordedOperation::Kind::Text);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text.text, "Today");
    EXPECT_EQ(texts[0].text.color, Color::white());
    // The origin is logged as it was passed in, without the translation; only the device bounds
    // below include it, 188 + 5 = 193.
    EXPECT_EQ(texts[0].text.origin, (Point{188, 225}));
    EXPECT_NEAR(texts[0].text.bounds.width(), measureText(text).width, 1e-9);
    EXPECT_NEAR(texts[0].deviceBounds.minX(), 193, 1e-6);
}

TEST(TextLayoutTest, OddInputsFallBackInsteadOfFailing) {
    const AttributedString text("Calm day", {Font::systemFont(12)});
    const Size unbounded = measureText(text);
    // Limits that are not positive finite numbers count as unbounded.
    for (Size limit : {Size{NAN, NAN}, Size{-5, -5}, Size{0, 0}, Size{INFINITY, 1e30}})
        EXPECT_EQ(measureText(text, limit), unbounded) << limit.width;
    // A font of size 0 measures nothing wide; indices past the end are clamped.
    EXPECT_LT(measureText(AttributedString("Calm", {Font::systemFont(0)})).width, 1);
    EXPECT_EQ(text.attributesAt(1000).font, Font::systemFont(12));
    EXPECT_EQ(text.substring({6, 100}).string(), "ay");
    // A start past the end clamps to the end and leaves an empty string.
    EXPECT_TRUE(text.substring({100, 1}).empty());
    // Drawing nothing, or into nowhere, is harmless.
    BitmapContext bitmap(Size{20, 20});
    drawText(bitmap.canvas(), AttributedString(), Rect(0, 0, 10, 10));
    drawText(static_cast<cairo_t*>(nullptr), text, Point{});
    EXPECT_FALSE(testsupport::inkBounds(bitmap));
}

// Layouts of a kept text share one set of lines, so the lines' address tells a kept layout from one made anew.
// The cache is per thread: a fresh thread starts it empty.
TEST(TextLayoutTest, ATextIsKeptOnlyWhenLaidOutAgainWhileAmongTheLast2048) {
    std::thread([] {
        auto layout = [](const std::string& text) {
            return TextLayout(AttributedString(text, {Font::systemFont(12)}), {200, kUnboundedTextExtent});
        };
        // The number makes every text distinct and the prefix keeps the two batches apart, so none
        // of these fillers counts as laid out again.
        auto layOthers = [&](int count, const std::string& prefix) {
            for (int i = 0; i < count; ++i) layout(prefix + std::to_string(i));
        };
        // Comparing addresses works only while both layouts are alive, since freed lines could
        // hand their address to new ones. That is why the layouts compared later are kept in named
        // variables.
        auto shared = [](const TextLayout& a, const TextLayout& b) { return &a.lines() == &b.lines(); };

        // Laid out once, a text is not kept; its second layout is, and the third is that one.
        const TextLayout first = layout("Calm day");
        const TextLayout second = layout("Calm day");
        EXPECT_FALSE(shared(first, second));
        EXPECT_TRUE(shared(second, layout("Calm day")));

        // 2047 texts between: still among the last 2048, so the second layout is kept.
        const TextLayout near = layout("Rainy walk");
        // With these, the text is the oldest of exactly 2048; one more, as in the next case,
        // pushes it out.
        layOthers(2047, "near ");
        const TextLayout nearAgain = layout("Rainy walk");
        EXPECT_FALSE(shared(near, nearAgain));
        EXPECT_TRUE(shared(nearAgain, layout("Rainy walk")));

        // 2048 texts between: forgotten, so it counts as laid out once again and only its next layout is kept.
        const TextLayout far = layout("Long sleep");
        layOthers(2048, "far ");
        const TextLayout farAgain = layout("Long sleep");
        const TextLayout farThird = layout("Long sleep");
        EXPECT_FALSE(shared(farAgain, farThird));
        EXPECT_TRUE(shared(farThird, layout("Long sleep")));
    }).join();
}

TEST(TextDrawingTest, PdfPagesEmbedTheMappedFont) {
    PdfDocument pdf;
    drawText(pdf.beginPage(Size{612, 792}), AttributedString("Mood Trend", {Font::named("HelveticaNeue-Bold", 16)}),
             Rect(310, 125, 200, 30));
    pdf.endPage();
    const std::vector<std::uint8_t> bytes = pdf.finish();
    const std::string data(bytes.begin(), bytes.end());
    // The requested font is mapped to this one. A plain byte search finds the name only where it
    // stands uncompressed, and a subset prefix in front of it does no harm.
    EXPECT_NE(data.find("NimbusSans-Bold"), std::string::npos);
}
