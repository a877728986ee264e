#include <gtest/gtest.h>

#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/RecordingCanvas.h"
#include "platform/graphics/TextLayout.h"
#include "platform/graphics/Typesetter.h"
#include "tests/platform/graphics/InkBounds.h"

using namespace graphics;

namespace {

AttributedString note(std::string_view text) { return AttributedString(text, {Font::systemFont(15)}); }

double widthOf(std::string_view text) { return TypesetLine(note(text)).width(); }

const TypesetLine& ellipsis() {
    static const TypesetLine line(note("..."));
    return line;
}

}  // namespace

TEST(TypesetterTest, SuggestedBreaksFallBetweenWords) {
    const Typesetter setter(note("the quick brown fox jumps"));
    struct Case {
        std::size_t start;
        double width;
        std::size_t count;
    };
    const Case cases[] = {
        {0, widthOf("the quick") + 1, 10},   // "the quick " with its trailing space
        {0, widthOf("the quick b"), 10},     // a part of a word does not count
        {0, 1000, 25},                       // the whole rest
        {10, widthOf("brown fox") + 1, 10},  // from the middle
        {4, widthOf("quic") + 0.01, 4},      // a word longer than the line breaks inside it
        {0, 0.5, 1},                         // always at least one character
        {25, 100, 0},                        // nothing left
    };
    for (const Case& c : cases)
        EXPECT_EQ(setter.suggestLineBreak(c.start, c.width), c.count) << c.start << " " << c.width;
}

TEST(TypesetterTest, BreaksStopAfterALineSeparator) {
    const Typesetter setter(note("one two\nthree\r\nfour"));
    EXPECT_EQ(setter.suggestLineBreak(0, 1000), 8u);  // "one two\n"
    EXPECT_EQ(setter.suggestLineBreak(8, 1000), 7u);  // "three\r\n"
    EXPECT_EQ(setter.suggestLineBreak(15, 1000), 4u);
    // The separator ends the line's range but is not drawn: the line is as wide as its words.
    EXPECT_NEAR(setter.line({0, 8}).width(), widthOf("one two"), 1e-6);
}

TEST(TypesetterTest, LinesHaveTypographicBoundsAndGrowingOffsets) {
    const Typesetter setter(note("Ran 5k, felt great"));
    const TypesetLine line = setter.line({4, 14});
    EXPECT_EQ(line.stringRange(), (Range{4, 14}));
    EXPECT_NEAR(line.width(), widthOf("5k, felt great"), 1e-6);
    EXPECT_GT(line.ascent(), 10);
    EXPECT_GT(line.descent(), 2);
    EXPECT_EQ(line.offsetForStringIndex(4), 0);
    EXPECT_EQ(line.offsetForStringIndex(0), 0);
    EXPECT_EQ(line.offsetForStringIndex(18), line.width());
    double previous = -1;
    for (std::size_t i = 4; i <= 18; ++i) {
        const double x = line.offsetForStringIndex(i);
        EXPECT_GT(x, previous) << i;
        previous = x;
    }
    // Within the line the font's pair kerning applies ("fe"), so only nearly the width alone.
    EXPECT_NEAR(line.offsetForStringIndex(9), widthOf("5k, f"), 0.5);
}

TEST(TypesetterTest, IndicesAroundAnEmojiAndACombiningMarkCountUTF16Units) {
    // "a", U+1F600 (two units), "b", "e" + U+0301, "c"
    const AttributedString text = note(
        "a\xF0\x9F\x98\x80"
        "be\xCC\x81"
        "c");
    ASSERT_EQ(text.length(), 7u);
    const Typesetter setter(text);
    const TypesetLine line = setter.line(text.wholeRange());
    const double a = line.offsetForStringIndex(1), b = line.offsetForStringIndex(3);
    EXPECT_NEAR(a, widthOf("a"), 1e-6);
    EXPECT_GT(b - a, 5);                         // the emoji has a glyph of its own width
    EXPECT_EQ(line.offsetForStringIndex(2), a);  // the second half of the pair is the emoji
    EXPECT_NEAR(line.offsetForStringIndex(4), b + widthOf("b"), 1e-6);
    EXPECT_NEAR(line.offsetForStringIndex(6), line.width() - widthOf("c"), 1e-6);
    EXPECT_NEAR(setter.line({1, 2}).width(), b - a, 1e-6);

    // A line break never splits the pair or separates the mark from its letter.
    for (double width = 1; width < line.width(); width += 1) {
        for (std::size_t start = 0; start < text.length(); start += setter.suggestLineBreak(start, width)) {
            const std::size_t end = start + setter.suggestLineBreak(start, width);
            EXPECT_NE(end, 2u) << width;
            EXPECT_NE(end, 5u) << width;
        }
    }
}

TEST(TypesetterTest, TruncationEndsWithTheTokenAndFitsTheWidth) {
    AttributedString text = note("#verylongtagname that goes on");
    text.setAttribute("Tag", "verylongtagname", {0, 16});
    const Typesetter setter(text);
    const TypesetLine line = setter.line(text.wholeRange());
    for (double width : {40.0, 75.5, 120.0}) {
        const auto cut = line.truncated(width, TruncationType::End, ellipsis());
        ASSERT_TRUE(cut) << width;
        EXPECT_LE(cut->width(), width + 1e-6);
        EXPECT_GT(cut->width(), width - widthOf("mm") - 1);
        const auto runs = cut->runs();
        ASSERT_FALSE(runs.empty());
        EXPECT_TRUE(runs.back().truncationToken);
        EXPECT_NEAR(runs.back().x + runs.back().width, cut->width(), 1e-6);
        EXPECT_EQ(cut->stringRange(), line.stringRange());
        // A character that was cut away reads as the ellipsis's start.
        EXPECT_EQ(cut->offsetForStringIndex(28), runs.back().x);
        RecordingCanvas canvas;
        cut->draw(canvas, Point{0, 20});
        const std::string shown = canvas.operations(RecordedOperation::Kind::Text).at(0).text.text;
        EXPECT_TRUE(shown.starts_with("#v") && shown.ends_with("...")) << shown;
    }
    // A line that fits comes back whole; a width too small for the token gives nothing.
    EXPECT_EQ(line.truncated(line.width() + 1, TruncationType::End, ellipsis())->width(), line.width());
    EXPECT_FALSE(line.truncated(ellipsis().width() - 1, TruncationType::End, ellipsis()));
    const auto onlyToken = line.truncated(ellipsis().width() + 1, TruncationType::End, ellipsis());
    ASSERT_TRUE(onlyToken);
    EXPECT_NEAR(onlyToken->width(), ellipsis().width(), 1e-6);
}

TEST(TypesetterTest, HeadAndMiddleTruncationPlaceTheTokenAccordingly) {
    const TypesetLine line(note("morning walk along the river"));
    const auto head = line.truncated(100, TruncationType::Start, ellipsis());
    const auto middle = line.truncated(100, TruncationType::Middle, ellipsis());
    ASSERT_TRUE(head && middle);
    EXPECT_LE(head->width(), 100 + 1e-6);
    EXPECT_LE(middle->width(), 100 + 1e-6);
    EXPECT_TRUE(head->runs().front().truncationToken);
    const auto runs = middle->runs();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_TRUE(runs[1].truncationToken);
    EXPECT_EQ(runs[0].range.location, 0u);
    EXPECT_EQ(runs[2].range.end(), 28u);
}

TEST(TypesetterTest, RunsCarryTheSourceAttributesAndKerningMovesOffsets) {
    AttributedString text = note("go #run:5km now");
    text.setAttribute("Tag", "run", {3, 8});
    text.setForegroundColor(Color::clear(), {3, 1});
    text.setKern(5, {3, 1});
    text.setKern(3, {10, 1});
    const TypesetLine line = Typesetter(text).line(text.wholeRange());
    // Pair kerning of the font across the attribute changes may shift it by a hair.
    EXPECT_NEAR(line.width(), widthOf("go #run:5km now") + 8, 0.25);
    EXPECT_NEAR(line.offsetForStringIndex(4) - line.offsetForStringIndex(3), widthOf("#") + 5, 1e-3);

    std::vector<Range> tagged;
    for (const auto& run : line.runs())
        if (run.attributes.userAttributes.count("Tag")) {
            tagged.push_back(run.range);
            EXPECT_NEAR(run.x, line.offsetForStringIndex(run.range.location), 1e-9);
        }
    ASSERT_EQ(tagged.size(), 3u);  // "#", "run:5k", "m" differ in colour and kerning
    EXPECT_EQ(tagged.front().location, 3u);
    EXPECT_EQ(tagged.back().end(), 11u);
}

TEST(TypesetterTest, DrawsAboveItsBaseline) {
    const TypesetLine line(note("Mood"));
    BitmapContext bitmap(Size{100, 50});
    line.draw(bitmap.canvas(), Point{10, 30});
    const auto ink = testsupport::inkBounds(bitmap);
    ASSERT_TRUE(ink);
    EXPECT_GE(ink->minX(), 10);
    EXPECT_LE(ink->maxX(), 10 + line.width() + 1);
    EXPECT_LE(ink->maxY(), 31);  // "Mood" has no descender
    EXPECT_GE(ink->minY(), 30 - line.ascent() - 1);

    RecordingCanvas canvas;
    line.draw(canvas, Point{10, 30});
    const auto texts = canvas.operations(RecordedOperation::Kind::Text);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text.text, "Mood");
    EXPECT_NEAR(texts[0].rect.maxY(), 30 + line.descent(), 1e-9);
}

TEST(TypesetterTest, OddRangesAndWidthsAreClampedOrFallBack) {
    const Typesetter setter(note("abc def"));
    EXPECT_EQ(setter.suggestLineBreak(0, NAN), 7u);
    EXPECT_EQ(setter.suggestLineBreak(0, -10), 1u);
    const TypesetLine empty = setter.line({3, 0});
    EXPECT_EQ(empty.width(), 0);
    EXPECT_EQ(empty.offsetForStringIndex(3), 0);
    EXPECT_EQ(setter.line({5, 100}).stringRange(), (Range{5, 2}));
    EXPECT_EQ(setter.line({100, 3}).stringRange(), (Range{7, 0}));
    EXPECT_EQ(empty.truncated(10, TruncationType::End, ellipsis())->width(), 0);
    const Typesetter nothing{AttributedString()};
    EXPECT_EQ(nothing.suggestLineBreak(0, 100), 0u);
    EXPECT_EQ(nothing.line({0, 5}).width(), 0);
}
