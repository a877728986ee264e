/*
 * Checks the PDF report at three depths: the placement decision alone, the drawing operations
 * recorded for each page, and finished PDF bytes read back with Poppler's command line tools.
 * Tests create entries through the fixture, save them, and only then build, because the builder is
 * handed just the store coordinator and not the context holding unsaved changes. Recorded pages
 * count from 0, with the title first, the summary last and the record pages between, and small
 * filters pick dates, notes and pictures out of them by position. Changing the report's layout
 * therefore means changing the coordinates here as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/backup/export/MoodPDFExport.h"
#include "app/core/MoodAppDelegate.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/String.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/RecordingCanvas.h"
#include "tests/app/backup/export/ExportFixture.h"

using graphics::RecordedOperation;
using Kind = RecordedOperation::Kind;

namespace {

// Words enough for a note of the given number of lines or so, each word numbered so a lost or doubled one shows.
std::string longNote(int words) {
    // The separator goes in front of each word but the first, so the note neither starts nor ends
    // with white space. Every 23rd word starts a new line: "word22", a line feed, "word23". Zero
    // words give an empty string.
    std::string note;
    for (int i = 0; i < words; ++i) {
        if (i) note += (i % 23 == 0) ? "\n" : " ";
        note += "word" + std::to_string(i);
    }
    return note;
}

std::string squeezed(const std::string& text) {
    // Runs of white space become one space, and those at either end vanish. A space is only
    // remembered when seen and written when a further character follows, so "\n a \f b " gives "a
    // b". Comparing squeezed texts ignores where lines and pages broke but still shows a lost,
    // doubled or reordered word.
    std::string out;
    bool space = false;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f') {
            // While nothing has been written yet the flag stays false, which drops leading white
            // space.
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

class MoodPDFExportTest : public ExportFixture {
protected:
    // Each call gives a new builder on the fixture's coordinator, so no observer or cancelled
    // state carries over from an earlier report.
    std::shared_ptr<MoodPDFExport> builder() {
        auto b = std::make_shared<MoodPDFExport>();
        b->setCoordinator(coordinator);
        return b;
    }

    // The report of 1 Jan 2024 to 20 Nov 2024 on a recording document.
    graphics::RecordingDocument record(std::vector<MoodTopTagFigures> positive = {},
                                       std::vector<MoodTopTagFigures> negative = {}) {
        graphics::RecordingDocument document;
        foundation::Error error;
        // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot stand
        // in a function that returns the document. After a failure the caller still gets whatever
        // was recorded.
        EXPECT_TRUE(builder()->draw(document, positive, negative, local(2024, 1, 1), local(2024, 11, 20), &error))
            << error.description;
        return document;
    }

    // One recorded text with its page, counted from 0, and the rectangle it was drawn in, with y
    // growing downwards.
    struct Text {
        int page;
        std::string text;
        graphics::Rect rect;
    };
    static std::vector<Text> texts(const graphics::RecordingDocument& document) {
        // Page by page, and within a page in the order of drawing. Tests that index the result, or
        // join its texts, depend on that order.
        std::vector<Text> out;
        for (int p = 0; p < document.pageCount(); ++p)
            for (const auto& op : document.page(p).operations())
                if (op.kind == Kind::Text) out.push_back({p, op.text.text, op.rect});
        return out;
    }
    // The notes drawn (text in the note column below a date line), in order.
    static std::vector<Text> notes(const graphics::RecordingDocument& document) {
        // Dates share the left edge of 155 with the notes, so they are told apart by ", 2024" in
        // their text. A test note must not contain that string itself, or it would be dropped here
        // and look lost.
        std::vector<Text> out;
        for (const Text& t : texts(document))
            if (std::abs(t.rect.minX() - 155) < 0.5 && t.text.find(", 2024") == std::string::npos) out.push_back(t);
        return out;
    }
    // The pictures of the record pages' content, under their band and icon.
    static std::vector<std::pair<int, graphics::Rect>> images(const graphics::RecordingDocument& document, int from, int to) {
        // The range is half open: `to` is not looked at, so a single page p is asked for as p, p +
        // 1. The limit of 83 on the top edge keeps the page's own decoration out of the counts.
        std::vector<std::pair<int, graphics::Rect>> out;
        for (int p = from; p < to; ++p)
            for (const auto& op : document.page(p).operations())
                if (op.kind == Kind::DrawImage && op.rect.minY() >= 83) out.push_back({p, op.rect});
        return out;
    }
};

TEST(MoodPDFExportPlacement, FitIsStrictAndSplitNeedsAnInchOfText) {
    using P = MoodPDFExport::Placement;
    struct Case {
        double y;
        bool first;
        double required, thumb;
        P expected;
    };
    // The foot lies at y = 742. The first entry of a page may use all the height down to it, 742 -
    // 103 = 639, while a later one gives up 30 more. The required height has to be strictly less
    // than what is available, so 638 fits and 639 does not. In the rows at y = 700 only 12 are
    // left, so the choice there is just between splitting and not splitting.
    const Case cases[] = {
        {103, true, 638, 0, P::Whole},
        {103, true, 639, 0, P::Split},          // required = available: no fit
        {103, false, 609, 0, P::Split},         // 742 - 103 - 30 = 609
        {103, false, 608.5, 89, P::Whole},
        {623, false, 89, 89, P::Unsplittable},  // a thumbnail alone, 89 = 742 - 623 - 30
        {622, false, 89, 89, P::Whole},
        {700, false, 50, 0, P::Unsplittable},   // 50 is too little to split
        {700, false, 50.5, 0, P::Split},
        {700, false, 89, 89, P::Unsplittable},  // no taller than its thumbnail
    };
    for (const Case& c : cases)
        EXPECT_EQ(MoodPDFExport::placementFor(c.y, c.first, c.required, c.thumb), c.expected)
            << c.y << " " << c.first << " " << c.required;
}

TEST_F(MoodPDFExportTest, EntryWithoutNoteOrThumbnailHasItsLevelUncentred) {
    // Neither a note nor a thumbnail is given, so the positions below come from the entry's start
    // at y = 103 alone: 103 - 10 = 93 for the level and 103 + 25 = 128 for the caption.
    entry(local(2024, 5, 1, 9, 0), 6);
    save();
    const auto document = record();
    ASSERT_EQ(document.pageCount(), 3);  // title, one record page, summary
    std::vector<Text> page1;
    for (const Text& t : texts(document))
        if (t.page == 1) page1.push_back(t);
    // Fatal, because the lines below index the three texts by their drawing order.
    ASSERT_EQ(page1.size(), 3u);  // date, level, caption
    EXPECT_NEAR(page1[0].rect.minX(), 155, 0.5);
    EXPECT_NEAR(page1[0].rect.minY(), 103, 0.5);
    EXPECT_EQ(page1[1].text, "6");
    EXPECT_NEAR(page1[1].rect.minY(), 93, 0.5);  // the box at y - 10
    EXPECT_EQ(page1[2].text, "Fine");
    EXPECT_NEAR(page1[2].rect.minY(), 128, 0.5);  // at y + 25
}

TEST_F(MoodPDFExportTest, NoteOverThreePagesRepeatsDateLevelAndThumbnail) {
    // 2200 words are enough to need three pages or more. The second entry differs in date and
    // level and has no thumbnail, so if it lands on the long note's last page it adds nothing to
    // the counts of "May 1, 2024", "8" and pictures made there.
    auto long_ = entry(local(2024, 5, 1, 9, 0), 8, longNote(2200));
    long_->moodDescription()->setThumb(graphics::Image::filled(120, 90, graphics::Color(0.2, 0.4, 0.9)));
    entry(local(2024, 5, 2, 9, 0), 4, "after");
    save();
    const auto document = record();
    const auto drawn = notes(document);
    ASSERT_GE(drawn.size(), 4u);
    // The first three portions are the long note's: one per page, together the note, each at most 604 tall.
    std::string joined;
    std::vector<int> pages;
    // Stops one short of the end, since the last note drawn belongs to the second entry.
    // Everything before it has to be a portion of the long note.
    for (size_t i = 0; i + 1 < drawn.size(); ++i) {
        // The added space stands for the break between two portions. Without it the last word of
        // one page and the first of the next would join into a single word.
        joined += drawn[i].text + " ";
        pages.push_back(drawn[i].page);
        EXPECT_LE(drawn[i].rect.height(), 604);
        EXPECT_LE(drawn[i].rect.maxY(), 742);
    }
    // A line feed at a page's end is the page break itself.
    EXPECT_EQ(squeezed(joined), squeezed(longNote(2200)));
    ASSERT_GE(pages.size(), 3u);
    // Portions sit on consecutive pages, one on each: a skipped page or two portions on the same
    // page both break the + 1.
    for (size_t i = 1; i < pages.size(); ++i) EXPECT_EQ(pages[i], pages[i - 1] + 1);
    EXPECT_EQ(drawn.back().text, "after");
    // Each page of the note has the date, the level and the thumbnail again.
    for (int page : pages) {
        int dates = 0, levels = 0;
        for (const Text& t : texts(document)) {
            if (t.page != page) continue;
            // The comparison yields 0 or 1, so the sum counts the texts holding the date.
            dates += t.text.find("May 1, 2024") != std::string::npos;
            levels += t.text == "8";
        }
        EXPECT_EQ(dates, 1) << page;
        EXPECT_EQ(levels, 1) << page;
        EXPECT_EQ(images(document, page, page + 1).size(), 1u) << page;
    }
}

TEST_F(MoodPDFExportTest, RandomNotesLoseNothingAndStayAboveTheFoot) {
    // The fixed seed gives the same notes, levels and thumbnails on each run, so a failure can be
    // repeated. Adding, removing or moving a call of random() changes all the entries after it.
    std::mt19937 random(7);
    std::vector<std::string> written;
    for (int i = 0; i < 40; ++i) {
        // Lengths run from 0 to 699 words. Notes can thus be empty by length as well as by the one
        // in five cleared below, and entries without any note get mixed among those that split.
        std::string note = longNote(int(random() % 700));
        if (random() % 5 == 0) note.clear();
        // Entries lie one hour apart, so date order is the order of `written`, and the notes drawn
        // can be compared with it as one long text.
        auto r = entry(local(2024, 2, 1, 8, 0).addingTimeInterval(3600.0 * i), int64_t(1 + random() % 10), note);
        if (random() % 3 == 0) r->moodDescription()->setThumb(graphics::Image::filled(64, 64, graphics::Color::white()));
        written.push_back(note);
    }
    save();
    const auto document = record();
    std::string joined, expected;
    // An empty note adds only a space here and may add no text at all to the drawing. Squeezing
    // makes the two sides equal again.
    for (const auto& n : written) expected += n + " ";
    for (const Text& t : notes(document)) {
        joined += t.text + " ";
        EXPECT_LE(t.rect.maxY(), 742) << t.page;
    }
    EXPECT_EQ(squeezed(joined), squeezed(expected));
    // Pages 1 to the last but one: the title and the summary are left out, as their pictures do
    // not follow the foot of the record pages.
    for (const auto& [page, rect] : images(document, 1, document.pageCount() - 1)) EXPECT_LE(rect.maxY(), 742) << page;
}

TEST_F(MoodPDFExportTest, TagRuleReadsCopiesAndLeavesTheContextClean) {
    // "work": 7 and 8 inside; "edge": one entry before the period and one after, none inside; "five": 5 exactly.
    auto a = entry(local(2024, 3, 1, 9, 0), 7), b = entry(local(2024, 3, 2, 9, 0), 8);
    auto before = entry(local(2023, 12, 1, 9, 0), 9), after = entry(local(2024, 12, 1, 9, 0), 9);
    auto c = entry(local(2024, 3, 3, 9, 0), 5);
    for (auto& r : {a, b}) r->addMoodTagsObject(tag("work"));
    for (auto& r : {before, after}) r->addMoodTagsObject(tag("edge"));
    c->addMoodTagsObject(tag("five"));
    save();
    // One separate context serves all the queries of this test, including the one made after the
    // second save, and has to come out of them without changes of its own.
    auto own = MoodPDFExport::moc(coordinator);
    const auto positive = MoodPDFExport::tagArray(false, own.get(), local(2024, 1, 1), local(2024, 11, 20));
    const auto negative = MoodPDFExport::tagArray(true, own.get(), local(2024, 1, 1), local(2024, 11, 20));
    ASSERT_TRUE(positive && negative);
    // "edge" is expected in the list, and ahead of "work", although neither of its entries lies in
    // the period. For "work" the figures are 7 + 8 = 15 over 2 entries, an average of 7.5. The
    // entry at exactly 5 counts as negative, so "five" is missing here and stands alone in the
    // other list.
    ASSERT_EQ(positive->size(), 2u);
    EXPECT_EQ((*positive)[0].tagName, "edge");
    EXPECT_EQ((*positive)[1], (MoodTopTagFigures{"work", 15, 2}));
    ASSERT_EQ(negative->size(), 1u);
    EXPECT_EQ((*negative)[0].tagName, "five");
    EXPECT_FALSE(own->hasChanges());
    // Without a start date or a context there is no list at all, which callers can tell from a
    // list that is empty.
    EXPECT_FALSE(MoodPDFExport::tagArray(false, own.get(), std::nullopt, local(2024, 11, 20)));
    EXPECT_FALSE(MoodPDFExport::tagArray(false, nullptr, local(2024, 1, 1), local(2024, 11, 20)));

    // Nine and more: the score keeps eight, the average orders them.
    std::vector<MoodTopTagFigures> many;
    // Levels run through 6 to 10, all on the positive side. Twelve tags t0 to t11 and three more
    // on the first entries, t100 to t102, join "edge" and "work", which makes 17 candidates for
    // eight places.
    for (int i = 0; i < 12; ++i) {
        auto r = entry(local(2024, 4, 1, 9, 0).addingTimeInterval(60.0 * i), 6 + i % 5);
        r->addMoodTagsObject(tag("t" + std::to_string(i)));
        if (i < 3) r->addMoodTagsObject(tag("t" + std::to_string(i + 100)));
    }
    save();
    const auto ranked = MoodPDFExport::tagArray(false, own.get(), local(2024, 1, 1), local(2024, 11, 20));
    ASSERT_TRUE(ranked);
    EXPECT_EQ(ranked->size(), 8u);
    // Asks only that no tag ranks before the one ahead of it. Equal averages are frequent with
    // five levels over twelve entries, and this form lets ties stand in either order. The last
    // argument is false as in the query, for the positive ranking.
    for (size_t i = 1; i < ranked->size(); ++i)
        EXPECT_FALSE(MoodTopTagRanksBefore((*ranked)[i], (*ranked)[i - 1], false)) << i;
}

TEST_F(MoodPDFExportTest, ReportReadByPoppler) {
    useCaptionWithCommaAndQuote();
    // The quotes, the backslash and the emoji test the escaping and the fonts: each has to come
    // back from the PDF as the same text.
    auto spring = entry(local(2024, 3, 31, 10, 0), 8, "Clocks went forward, \"early\" \\ 😀");
    spring->moodDescription()->setThumb(graphics::Image::filled(160, 120, graphics::Color(0.1, 0.6, 0.3)));
    auto autumn = entry(local(2024, 10, 27, 23, 30), 7, longNote(1400) + " #work");
    // Upright here and lying in the spring entry, so both shapes of thumbnail go through the
    // report.
    autumn->moodDescription()->setThumb(graphics::Image::filled(120, 160, graphics::Color(0.8, 0.3, 0.1)));
    autumn->addMoodTagsObject(tag("work"));
    // Averages for the summary: "work" has 7 and 8, so 7.5, and "-foo" has the single 8. That puts
    // "-foo" in the first row and "work" in the second, which the pixel test further down relies
    // on.
    auto last = entry(local(2024, 11, 20, 8, 15), 8, "=1+1 @x #work #-foo");
    last->addMoodTagsObject(tag("work"));
    last->addMoodTagsObject(tag("-foo"));
    save();
    auto own = MoodPDFExport::moc(coordinator);
    const auto positive = MoodPDFExport::tagArray(false, own.get(), local(2024, 1, 1), local(2024, 11, 20, 23, 59, 59));
    const auto negative = MoodPDFExport::tagArray(true, own.get(), local(2024, 1, 1), local(2024, 11, 20, 23, 59, 59));
    ASSERT_TRUE(positive && negative);
    foundation::Error error;
    const auto bytes = builder()->pdf(*positive, *negative, local(2024, 1, 1), local(2024, 11, 20, 23, 59, 59), &error);
    ASSERT_TRUE(bytes) << error.description;
    const std::string path = documents() + "/mood.pdf";
    ASSERT_TRUE(foundation::writeFileAtomically(path, *bytes));

    const std::string info = exporttest::run("pdfinfo " + exporttest::quoted(path));
    // US Letter in points. The same numbers are the pixel size of the pages rendered at 72 dpi
    // below.
    EXPECT_NE(info.find("612 x 792 pts"), std::string::npos) << info;
    const auto pagesAt = info.find("Pages:");
    ASSERT_NE(pagesAt, std::string::npos);
    // Skips the six characters of "Pages:", and std::stoi passes over the blanks that follow.
    const int pages = std::stoi(info.substr(pagesAt + 6));
    EXPECT_GE(pages, 5);  // title, at least three record pages (the long note splits), summary
    // Poppler counts pages from 1, unlike the recorded documents: the title is page 1 and the
    // summary is page `pages`. The final "-" sends the text to standard output.
    auto pageText = [&](int page) {
        return exporttest::run("pdftotext -raw -f " + std::to_string(page) + " -l " + std::to_string(page) + " " +
                               exporttest::quoted(path) + " -");
    };
    const std::string title = pageText(1);
    EXPECT_NE(title.find("March 31, 2024"), std::string::npos) << title;
    EXPECT_NE(title.find("November 20, 2024"), std::string::npos) << title;
    std::string records;
    for (int p = 2; p < pages; ++p) records += pageText(p) + "\n";
    const std::string flat = squeezed(records);
    // In date order: each entry's date, level, caption and note.
    const size_t first = flat.find("March 31, 2024"), second = flat.find("October 27, 2024"),
                 third = flat.find("November 20, 2024");
    // A date that is not found gives npos, the largest size_t. With first < second < third and
    // third not npos, all three are known to be present.
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_NE(third, std::string::npos) << flat;
    EXPECT_NE(flat.find("Clocks went forward, \"early\" \\ 😀"), std::string::npos) << flat;
    EXPECT_NE(flat.find("Good, \"mostly\""), std::string::npos);
    EXPECT_NE(flat.find("=1+1 @x #work #-foo"), std::string::npos);
    // The split note whole and once, whatever lies between its portions.
    std::string noteWords;
    // Collects only the numbered words, because the date, level and caption repeated on each page
    // come between the portions in the extracted text. Each word ends at the next space. If there
    // is none, `at` becomes npos and the next search ends the loop.
    for (size_t at = 0;;) {
        const size_t w = flat.find("word", at);
        if (w == std::string::npos) break;
        const size_t end = flat.find(' ', w);
        noteWords += flat.substr(w, end - w) + " ";
        at = end;
    }
    EXPECT_EQ(squeezed(noteWords), squeezed(longNote(1400)));
    const std::string summary = pageText(pages);
    for (const char* heading : {"Mood Trend", "Weekly Cycle", "Daily Cycle", "Top positive", "Top negative"})
        EXPECT_NE(summary.find(heading), std::string::npos) << heading << summary;
    // The tag was stored as "work" and is shown with a hash sign and a capital letter, followed by
    // its average of 7.5.
    EXPECT_NE(summary.find("#Work 7.5"), std::string::npos) << summary;
    EXPECT_NE(summary.find("Today"), std::string::npos) << summary;

    // Thumbnails embedded as their JPEG files; the charts as images of their own.
    const std::string list = exporttest::run("pdfimages -list " + exporttest::quoted(path));
    int jpegs = 0;
    for (size_t p = list.find(" jpeg "); p != std::string::npos; p = list.find(" jpeg ", p + 1)) ++jpegs;
    EXPECT_GE(jpegs, 4) << list;  // one spring, the autumn thumbnail on each of its pages

    // Pictures to look at, and two pixels: a tag row in its level's colour, a tile's top in the from colour.
    exporttest::run("pdftoppm -r 72 -png " + exporttest::quoted(path) + " " + exporttest::quoted(documents() + "/page"));
    const std::string shots = std::string(MOODDIARY_SOURCE_DIR) + "/build/screenshots";
    foundation::createDirectory(shots, true);
    const auto listing = foundation::contentsOfDirectory(documents()).value_or(std::vector<std::string>{});
    for (const auto& name : listing)
        if (name.rfind("page-", 0) == 0) foundation::copyItem(documents() + "/" + name, shots + "/export-" + name);
    std::string summaryPng;
    // Each match replaces the one before, so the last page wins. That holds while the listing is
    // in name order and the page numbers have equal width.
    for (const auto& name : listing)
        if (name.rfind("page-", 0) == 0) summaryPng = documents() + "/" + name;  // same width: the last is the summary
    const graphics::Image shot = graphics::loadImageFile(summaryPng);
    ASSERT_FALSE(shot.isNull()) << summaryPng;
    const auto levels = MoodLevelsPresentation::defaultMoodLevels();
    // Interpolated between the colours of the neighbouring levels, as 7.5 is not a level of its
    // own.
    const graphics::Color row = levels->interpolatedColorForMoodLevel(7.5);
    const auto pixel = shot.premultipliedColorAt(262, 631);  // the second row: "-foo" (8.0) ranks first
    EXPECT_NEAR(pixel.red, row.red(), 0.04);
    EXPECT_NEAR(pixel.green, row.green(), 0.04);
    EXPECT_NEAR(pixel.blue, row.blue(), 0.04);
    const graphics::Color from = MoodAppDelegate::defaultFromColor();
    const auto top = shot.premultipliedColorAt(150, 101);
    EXPECT_NEAR(top.red, from.red(), 0.07);
    EXPECT_NEAR(top.green, from.green(), 0.07);
    EXPECT_NEAR(top.blue, from.blue(), 0.07);
    EXPECT_FALSE(context->hasChanges());
    EXPECT_FALSE(own->hasChanges());
}

TEST_F(MoodPDFExportTest, SteppedBuildCancelsAfterAnyRecordAndRunsWholeNext) {
    for (int i = 0; i < 6; ++i) entry(local(2024, 6, 1, 9, 0).addingTimeInterval(86400.0 * i), 5, "note");
    save();
    auto b = builder();
    for (std::size_t k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        // The observer holds the builder by reference. Capturing the shared pointer by value would
        // make the builder own itself through its own observer. `k` is copied, so each round keeps
        // its own number.
        b->setRecordObserver([&, k](std::size_t index) {
            if (index == k) b->cancel();
        });
        int calls = 0;
        // Starts with a value on purpose: only a completion that really hands over an empty result
        // can make the check below pass. Both completions refer to locals of this round, so the
        // run loop has to be idle before the round ends.
        std::optional<std::vector<std::uint8_t>> result{std::vector<std::uint8_t>{1}};
        b->start({}, {}, local(2024, 1, 1), local(2024, 11, 20), [&](auto bytes, const foundation::Error&) {
            ++calls;
            result = std::move(bytes);
        });
        foundation::RunLoop::runUntilIdle();
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(result);
        // The one cancel stopped one build: the next runs whole.
        b->setRecordObserver(nullptr);
        b->start({}, {}, local(2024, 1, 1), local(2024, 11, 20), [&](auto bytes, const foundation::Error&) {
            ++calls;
            result = std::move(bytes);
        });
        foundation::RunLoop::runUntilIdle();
        // `calls` goes on from the cancelled build, so 2 means exactly one completion for each of
        // the two builds.
        EXPECT_EQ(calls, 2);
        ASSERT_TRUE(result);
        EXPECT_EQ(std::string(result->begin(), result->begin() + 5), "%PDF-");
    }
    // Abandoned: no later step runs, the completion never comes.
    int calls = 0;
    b->start({}, {}, local(2024, 1, 1), local(2024, 11, 20), [&](auto, const foundation::Error&) { ++calls; });
    // Called before the run loop has had a turn, so whatever start() queued is still waiting.
    // Unlike cancel(), which ends in a completion with no result, abandon() ends in none.
    b->abandon();
    foundation::RunLoop::runUntilIdle();
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(b->isRunning());
}

TEST_F(MoodPDFExportTest, DeletedMeanwhileIsLeftOut) {
    for (int i = 0; i < 4; ++i) entry(local(2024, 6, 1, 9, 0).addingTimeInterval(86400.0 * i), 5, "note " + std::to_string(i));
    save();
    auto b = builder();
    // draw() runs to its end in one call, so the observer is the way to change the store in the
    // middle of a build. It acts at the first record only, while the third has not been reached.
    b->setRecordObserver([&](std::size_t index) {
        if (index != 0) return;
        // Another context deletes the third entry and saves.
        auto other = newContext();
        auto all = fetchAll<MoodRecord>(other, kMoodRecordEntityName);
        for (const auto& r : all)
            if (r->moodDescription() && r->moodDescription()->comment() == "note 2") other->deleteObject(r);
        save(other);
    });
    graphics::RecordingDocument document;
    ASSERT_TRUE(b->draw(document, {}, {}, local(2024, 1, 1), local(2024, 11, 20)));
    std::string drawn;
    for (const Text& t : notes(document)) drawn += t.text + "|";
    EXPECT_EQ(drawn, "note 0|note 1|note 3|");
    // Not even its date and level: the entry is gone, not only its note.
    for (const Text& t : texts(document)) EXPECT_EQ(t.text.find("June 3, 2024"), std::string::npos) << t.text;
}

TEST_F(MoodPDFExportTest, BadInputGivesAReportAndLosesNothing) {
    // `make` fills an emptied diary with one kind of bad input. A fatal assertion inside it leaves
    // only that function, not the test.
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const std::vector<Case> cases = {
        {"empty diary", [] {}},
        {"thumbnail file missing",
         [&] {
             // Names a picture for which no file is written, so the reference leads nowhere.
             auto r = entry(local(2024, 5, 1, 9, 0), 5, "x");
             r->moodDescription()->setThumbName(std::string("0123456789abcdef01234567.jpg"));
         }},
        {"thumbnail undecodable",
         [&] {
             auto r = entry(local(2024, 5, 1, 9, 0), 5, "x");
             // The proper thumbnail is stored first so that the entry refers to a real file name,
             // and then that file's bytes are replaced.
             r->moodDescription()->setThumb(graphics::Image::filled(30, 30, graphics::Color::white()));
             const auto name = r->moodDescription()->thumbName();
             ASSERT_TRUE(name);
             ASSERT_TRUE(foundation::writeFileAtomically(imagePath(*name), std::string("not a jpeg")));
         }},
        {"entry without description",
         [&] {
             // Inserted directly, because entry() gives its record a description.
             auto r = context->insert<MoodRecord>(kMoodRecordEntityName);
             r->setDate(local(2024, 5, 1, 9, 0));
             r->setMoodLevel(4);
         }},
        {"caption of 10,000 characters",
         [&] {
             useCaptionWithCommaAndQuote();
             auto bytes = foundation::contentsOfFile(applicationNewCaptionPath());
             std::string text(bytes->begin(), bytes->end());
             // The quotes are escaped in the file as &quot; so the search has to use that form. If
             // the caption is not found, replace() throws std::out_of_range and does not let the
             // case run with an ordinary caption.
             const std::string mark = "Good, &quot;mostly&quot;";
             text.replace(text.find(mark), mark.size(), std::string(10000, 'g'));
             ASSERT_TRUE(foundation::writeFileAtomically(applicationNewCaptionPath(), text));
             entry(local(2024, 5, 1, 9, 0), 7, "long caption");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before left, both entries and captions. The deletions and the new
        // data reach the store in the same save further down.
        for (const auto& r : fetchAll<MoodRecord>(context, kMoodRecordEntityName)) context->deleteObject(r);
        foundation::removeItem(applicationNewCaptionPath());
        c.make();
        save();
        // Taken after the save, so any later difference in the store file would come from building
        // the report.
        const auto before = foundation::md5HexOfFile(storePath());
        foundation::Error error;
        const auto bytes = builder()->pdf({}, {}, local(2024, 1, 1), local(2024, 11, 20), &error);
        ASSERT_TRUE(bytes) << error.description;
        const std::string path = documents() + "/bad.pdf";
        ASSERT_TRUE(foundation::writeFileAtomically(path, *bytes));
        // pdfinfo prints a page count only for a file it can parse, so this tells a readable PDF
        // from mere bytes.
        EXPECT_NE(exporttest::run("pdfinfo " + exporttest::quoted(path)).find("Pages:"), std::string::npos);
        EXPECT_EQ(foundation::md5HexOfFile(storePath()), before);
        EXPECT_FALSE(context->hasChanges());
    }
    // No period: nothing, with the reason.
    foundation::Error error;
    EXPECT_FALSE(builder()->pdf({}, {}, std::nullopt, local(2024, 11, 20), &error));
    EXPECT_FALSE(error.domain.empty());
}

}  // namespace

// The report's period, as the table's: whole days whatever their length, a From after To standing for To's day.
TEST_F(MoodPDFExportTest, PeriodKeepsWholeDaysWhateverTheirLength) {
    entry(local(2024, 10, 27, 23, 30), 5);      // the 25-hour day's last hour
    entry(local(2024, 10, 28, 0, 0), 5);        // the next day
    entry(local(2024, 3, 31, 23, 30), 5);       // the 23-hour day's last hour
    entry(local(2024, 4, 1, 0, 30), 5);         // after it
    entry(local(2024, 6, 1, 23, 59, 59.5), 5);  // half a second before midnight
    save();
    // Gives the date lines of the record pages, each closed by "|". The title and the summary are
    // left out because they can carry dates too. The entries have no notes, so " at " can only
    // come from a date line.
    auto dates = [&](foundation::Date from, foundation::Date to) {
        graphics::RecordingDocument document;
        foundation::Error error;
        EXPECT_TRUE(builder()->draw(document, {}, {}, from, to, &error)) << error.description;
        std::string found;
        for (const auto& text : texts(document))
            if (text.page > 0 && text.page + 1 < document.pageCount() && text.text.find(" at ") != std::string::npos)
                found += text.text + "|";
        return found;
    };
    // Adding a fixed 24 hours to midnight would end this day at 23:00 and lose the entry at 23:30.
    EXPECT_EQ(dates(local(2024, 10, 27), local(2024, 10, 27, 23, 59, 59)), "October 27, 2024 at 11:30\u202FPM|");
    // The opposite case: 24 hours after midnight is 01:00 on April 1, which would let in the entry
    // at 00:30. The time and PM are parted by a narrow no-break space, U+202F, so an ordinary
    // space would not match.
    EXPECT_EQ(dates(local(2024, 3, 31), local(2024, 3, 31, 23, 59, 59)), "March 31, 2024 at 11:30\u202FPM|");
    // The entry is half a second later than the end passed in, and still belongs to the day.
    EXPECT_EQ(dates(local(2024, 6, 1), local(2024, 6, 1, 23, 59, 59)), "June 1, 2024 at 11:59\u202FPM|");
    // The start is a day after the end, so the end's day alone counts: the midnight entry of
    // October 28 is found and those of October 27 are not.
    EXPECT_EQ(dates(local(2024, 10, 29), local(2024, 10, 28, 23, 59, 59)), "October 28, 2024 at 12:00\u202FAM|");
}
