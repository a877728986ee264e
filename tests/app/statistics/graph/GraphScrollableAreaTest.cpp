/*
 * Tests the scrollable surface of the graph: its width and date window for a zoom rate, the moves
 * of that window, and the lines it builds from entries and tags. A surface gets its zoom rate
 * first and is then reloaded, which lays it out and rebuilds its lines. It reports to a delegate
 * whose log the tests empty with take(), so each check sees only the messages since the last one.
 * Dates are given as offsets from the start of the range, and one test runs in a zone with clock
 * changes.
 */
#include "app/statistics/graph/GraphScrollableArea.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/core/support/MoodDateHelpers.h"
#include "tests/app/statistics/graph/GraphFixture.h"

namespace {

using foundation::Date;
using graphtest::Entry;
using graphtest::kDay;
using testsupport::utcDate;

class GraphScrollableAreaTest : public graphtest::GraphTest {
protected:
    // Returns a surface that has already reloaded once, so the log holds the messages of that
    // reload until a test takes them. The surface gets a plain pointer to the log, which the
    // fixture keeps.
    std::shared_ptr<GraphScrollableArea> surface(Date first, Date last, int64_t rate,
                                                 const std::vector<Entry>& entries = {}, GraphTags tags = {}) {
        auto area = std::make_shared<GraphScrollableArea>(graphtest::objects(entries), std::move(tags), first, last,
                                                          log.get());
        area->setZoomRate(rate);
        area->reload();
        return area;
    }
    // Counts spans of 24 hours, not calendar days, so a clock change shows up as a fraction.
    static double days(Date a, Date b) { return b.timeIntervalSince(a) / kDay; }
};

TEST_F(GraphScrollableAreaTest, ZoomSetsDayWidthSurfaceWidthAndWindow) {
    start("iphone8");  // device class 6: graph width 617
    const Date first = utcDate(2023, 1, 1);
    // The day width is 617 / rate and the surface takes 28 more than its days, up to 3000. At rate
    // 10, 365 days would need far more, and (3000 - 28) / 61.7 = 48.2 leaves 48 whole days. At
    // rate 100, 100 days need 617 + 28 = 645.
    struct Case {
        const char* name;
        int numberOfDays;
        int64_t rate;
        float dayWidth;
        double width;
        double windowDays;
    } cases[] = {
        {"365 days at 10: capped, 48 days", 365, 10, 61.7f, 3000, 48},
        {"100 days at 100: the whole range", 100, 100, 6.17f, 645, 100},
        {"48 days at 10 fit under the cap", 48, 10, 61.7f, static_cast<float>(61.7f * 48 + 28), 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Date last = first.addingTimeInterval(c.numberOfDays * kDay);
        auto area = surface(first, last, c.rate);
        EXPECT_EQ(area->numberOfDays(), c.numberOfDays);
        EXPECT_EQ(area->zoomRate(), c.rate);
        EXPECT_EQ(area->dayIntervalWidth(), c.dayWidth);
        EXPECT_EQ(area->frame(), graphics::Rect(0, 0, c.width, 299));
        // A new window lies at the right end of the range, so the newest days come first and older
        // ones are reached by moving left.
        EXPECT_EQ(area->endDate(), last);
        EXPECT_EQ(days(area->startDate(), area->endDate()), c.windowDays);
        EXPECT_EQ(area->recentObjectsVisibleRect(), graphics::Rect(c.width - 617, 0, 617, 299));
    }
    // Rates outside [10, days] are refused; a surface whose range has none valid lays out as all its days.
    auto area = surface(first, first.addingTimeInterval(100 * kDay), 100);
    area->setZoomRate(9);
    area->setZoomRate(101);
    EXPECT_EQ(area->zoomRate(), 100);
    // Nine days admit no rate at all, as 9 is below the lower limit. The rate stays 0, and the
    // width is 617 divided by the nine days.
    auto shortRange = surface(first, first.addingTimeInterval(9 * kDay), 9);
    EXPECT_EQ(shortRange->zoomRate(), 0);
    EXPECT_EQ(shortRange->dayIntervalWidth(), 617.0f / 9);
    EXPECT_EQ(days(shortRange->startDate(), shortRange->endDate()), 9);
}

TEST_F(GraphScrollableAreaTest, ReloadTellsItsDelegateAndRebuildsTheLines) {
    start("iphone8");
    const Date first = utcDate(2023, 1, 1);
    auto area = surface(first, first.addingTimeInterval(30 * kDay), 30,
                        {{first.addingTimeInterval(kDay), 3, "#a:1"}, {first.addingTimeInterval(2 * kDay), 4, "#b:2"}},
                        {graphtest::tag("a", ""), graphtest::tag("b", "")});
    // Thirty days at rate 30 fill 617, and with the 28 extra the frame is 645. The frame message
    // must come between the start and the end.
    EXPECT_EQ(log->take(), (std::vector<std::string>{"redraw start", "frame 645", "redraw end"}));
    const auto oldLine = area->objectsLine();
    ASSERT_TRUE(oldLine);
    ASSERT_EQ(area->tagsLines().size(), 2u);
    area->updateTags({graphtest::tag("b", "")});
    EXPECT_EQ(log->take(), (std::vector<std::string>{"redraw start", "frame 645", "redraw end"}));
    EXPECT_NE(area->objectsLine(), oldLine);
    // The old line must leave the view tree, or each reload would stack another one on the
    // surface.
    EXPECT_FALSE(oldLine->superview());
    ASSERT_EQ(area->tagsLines().size(), 1u);
    EXPECT_EQ(area->subviews().size(), 2u);
    // The mood line lowest, the tag lines above it; the line takes the heights of levels 1 and 10.
    EXPECT_EQ(area->subviews()[0], area->objectsLine());
    // View y grows downward, so level 1 has the larger value, 289.4, and level 10 the smaller,
    // 79.7. Nine steps of 23.3 lie between them.
    EXPECT_EQ(area->objectsLine()->minPointY(), static_cast<float>(299 + 246.7 - 23.3 * 11));
    EXPECT_EQ(area->objectsLine()->maxPointY(), static_cast<float>(299 + 246.7 - 23.3 * 20));
    // Colours go by position in the current list: "b" was second and is now first, so it takes
    // colour 0.
    EXPECT_EQ(area->tagsLines()[0]->lineColor(), GraphScrollableArea::tagColor(0));
}

// Each step moves the window of a class-6 surface (zoom 10: 48 days) and says what the surface answers.
TEST_F(GraphScrollableAreaTest, WindowMovesByWholeWindowsAndStopsAtTheEnds) {
    start("iphone8");
    const Date min = utcDate(2023, 1, 1);
    struct Step {
        const char* name;
        char move;  // 'L', 'R'
        bool answer;
        double startDay, endDay;  // of the window afterwards, in days from the minimum
        bool canLeft, canRight;
        std::vector<std::string> messages;
    };
    const std::vector<std::string> reload = {"redraw start", "frame 3000", "redraw end"};
    // A refused move sends the end message alone, without a start or a frame.
    const std::vector<std::string> refused = {"redraw end"};
    // The first window is 365 - 48 = 317 to 365. Six moves left reach 29, and the seventh would
    // start at -19, so it is clamped to 0 and keeps its full 48 days. From there a move right
    // gives 48 to 96, not the 77 to 125 passed on the way.
    const Step steps[] = {
        {"at the right end", 'R', false, 317, 365, true, false, refused},
        {"one window back", 'L', true, 269, 317, true, true, reload},
        {"forward again", 'R', true, 317, 365, true, false, reload},
        {"back", 'L', true, 269, 317, true, true, reload},
        {"back", 'L', true, 221, 269, true, true, reload},
        {"back", 'L', true, 173, 221, true, true, reload},
        {"back", 'L', true, 125, 173, true, true, reload},
        {"back", 'L', true, 77, 125, true, true, reload},
        {"back", 'L', true, 29, 77, true, true, reload},
        {"the rest: clamped to the minimum", 'L', true, 0, 48, false, true, reload},
        {"at the left end", 'L', false, 0, 48, false, true, refused},
        {"forward from the start", 'R', true, 48, 96, true, true, reload},
    };
    auto area = surface(min, min.addingTimeInterval(365 * kDay), 10);
    // Drops the messages of the reload inside surface(), which would otherwise be counted for the
    // first step.
    log->take();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.move == 'L' ? area->tryMoveLeft() : area->tryMoveRight(), s.answer);
        EXPECT_EQ(days(min, area->startDate()), s.startDay);
        EXPECT_EQ(days(min, area->endDate()), s.endDay);
        EXPECT_EQ(area->canMoveLeft(), s.canLeft);
        EXPECT_EQ(area->canMoveRight(), s.canRight);
        EXPECT_EQ(log->take(), s.messages);
    }
}

TEST_F(GraphScrollableAreaTest, MovesNearTheMinimum) {
    start("iphone8");
    const Date min = utcDate(2023, 1, 1);
    // The window starts 30 s after the minimum: no move, NO, but the surface reloads.
    auto near = surface(min, min.addingTimeInterval(48 * kDay + 30), 10);
    EXPECT_EQ(near->startDate(), min.addingTimeInterval(30));
    EXPECT_FALSE(near->canMoveLeft());
    log->take();
    EXPECT_FALSE(near->tryMoveLeft());
    EXPECT_EQ(near->startDate(), min.addingTimeInterval(30));
    // Three messages mean a full reload, where a refusal at the very end sends one.
    EXPECT_EQ(log->take().size(), 3u);
    // start - span meets the minimum exactly: the window moves one whole window back, and says so.
    auto equal = surface(min, min.addingTimeInterval(96 * kDay), 10);
    EXPECT_EQ(days(min, equal->startDate()), 48);
    EXPECT_TRUE(equal->canMoveLeft());
    EXPECT_TRUE(equal->tryMoveLeft());
    EXPECT_EQ(equal->startDate(), min);
    EXPECT_EQ(days(min, equal->endDate()), 48);
    // Near the maximum on the right: an end 30 s short of it does not move.
    auto right = surface(min, min.addingTimeInterval(200 * kDay), 10);
    // Sets the end by hand, in whole seconds; the reload that follows lays the surface out for it.
    right->setEndUNIXDate(static_cast<int64_t>(min.addingTimeInterval(200 * kDay - 30).timeIntervalSince1970()));
    right->reload();
    EXPECT_FALSE(right->canMoveRight());
    EXPECT_FALSE(right->tryMoveRight());
    EXPECT_EQ(right->endDate(), min.addingTimeInterval(200 * kDay - 30));
}

TEST_F(GraphScrollableAreaTest, HelsinkiWindowsKeepTheirDaysAcrossClockChanges) {
    start("iphone8", "Europe/Helsinki", "en_GB");
    // Every entry on 2 Nov 2024: the screen gives ten calendar days ending that night.
    const Date end = lastSecondOfDay(utcDate(2024, 11, 2, 12));
    const Date first = addDays(end, -10);
    EXPECT_EQ(first, utcDate(2024, 10, 23, 20, 59, 59));  // 23 Oct 23:59:59 summer time
    // Clocks go back on 27 October, so the range is ten calendar days but 241 hours long. It must
    // still count as 10 days, because 10 is the lowest rate accepted, while the window itself
    // spans exactly 240 hours.
    auto area = surface(first, end, 10, {{utcDate(2024, 11, 2, 8), 7, std::nullopt}});
    EXPECT_EQ(area->numberOfDays(), 10);
    EXPECT_EQ(area->zoomRate(), 10);
    EXPECT_EQ(days(area->startDate(), area->endDate()), 10);
    ASSERT_TRUE(area->objectsLine());
    EXPECT_EQ(area->objectsLine()->samples().size(), 1u);
    // A day of 25 hours (27 Oct) and one of 23 (31 Mar): an entry at 23:30 lies inside its last day.
    for (const Date lastEntry : {utcDate(2024, 10, 27, 21, 30), utcDate(2024, 3, 31, 20, 30)}) {
        const Date last = lastSecondOfDay(lastEntry);
        EXPECT_GT(last, lastEntry);
        auto dst = surface(onlyDate(last.addingTimeInterval(-40 * kDay)), last, 40,
                           {{last.addingTimeInterval(-5 * kDay), 2, std::nullopt}, {lastEntry, 9, std::nullopt}});
        ASSERT_TRUE(dst->objectsLine());
        const auto& samples = dst->objectsLine()->samples();
        ASSERT_EQ(samples.size(), 2u);
        // Level 9 gives (9 - 0.5) / 10 = 0.85, which shows that the last sample is the late entry,
        // and an x below 10 puts it inside the window.
        EXPECT_EQ(samples.back().y, 0.85);
        EXPECT_LT(samples.back().x, 10);
    }
}

TEST_F(GraphScrollableAreaTest, TagPatternsFindTheirOwnValues) {
    start("iphone8");
    // An empty or blank unit asks for a bare number, so "7h" does not match it. A given unit must
    // follow the number, but letters may come after it: "7,5hours" with "h" gives 7.5. Case is
    // ignored, a comma works as the decimal sign, and characters such as "+(" in a name are taken
    // literally. Several matches in one note all count, in the order of the text.
    struct Case {
        const char* note;
        const char* name;
        const char* unit;
        std::vector<double> values;
    } cases[] = {
        {"slept #sleep:7 well", "sleep", "", {7}},
        {"#sleep:7", "sleep", "", {7}},
        {"#sleep:7\nnext line", "sleep", "", {7}},
        {"#sleep:7!", "sleep", "", {7}},
        {"(#sleep:7)", "sleep", "", {7}},
        {"#sleep:7h", "sleep", "", {}},
        {"#sleep:7.5h", "sleep", "", {}},
        {"#sleep:7.5h", "sleep", "h", {7.5}},
        {"#sleep:7,5hours", "sleep", "h", {7.5}},
        {"#Sleep:8H", "sleep", "h", {8}},
        {"#sleep:7.5", "sleep", "h", {}},
        // A full stop or comma ends a unitless value unless a digit or tag character follows it.
        {"#sleep:7.5.", "sleep", "", {7.5}},
        {"#sleep:6,5, then", "sleep", "", {6.5}},
        {"#sleep:7. next", "sleep", "", {7}},
        {"#sleep:7.5.5", "sleep", "", {}},
        {"#sleep:7,x", "sleep", "", {}},
        {"#sleep:6h #sleep:9h", "sleep", "h", {6, 9}},
        {"#run:5km", "run", " ", {}},
        {"#a+(:3 #aa:4 #a:5", "a+(", "", {3}},
    };
    const Date first = utcDate(2023, 1, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        auto sleep = graphtest::tag(c.name, c.unit);
        auto area = surface(first, first.addingTimeInterval(20 * kDay), 20,
                            {{first.addingTimeInterval(kDay), 5, std::string(c.note)}}, {sleep});
        std::vector<double> found;
        // A tag without values gets no line, so the list may be empty and is checked before its
        // first element is read.
        if (!area->tagsLines().empty())
            for (const GraphDataPoint& p : area->tagsLines()[0]->pointsArray()) found.push_back(p.value);
        EXPECT_EQ(found, c.values);
        if (std::string(c.unit).empty()) {
            // The surface writes the blank unit back into the tag object that the caller still
            // holds.
            EXPECT_EQ(sleep->unitValue(), " ");
        }
    }
    // A number no double holds is left out; the others on the line stay.
    auto big = graphtest::tag("big", "");
    auto area = surface(first, first.addingTimeInterval(20 * kDay), 20,
                        {{first.addingTimeInterval(kDay), 5, "#big:1" + std::string(400, '0')},
                         {first.addingTimeInterval(2 * kDay), 5, "#big:12"}},
                        {big});
    ASSERT_EQ(area->tagsLines().size(), 1u);
    // The first note has a 1 with 400 zeros, beyond the largest double of about 1.8e308, so only
    // the 12 is left.
    ASSERT_EQ(area->tagsLines()[0]->pointsArray().size(), 1u);
    EXPECT_EQ(area->tagsLines()[0]->pointsArray()[0].value, 12);
}

TEST_F(GraphScrollableAreaTest, TagColoursFollowPositionsAndPatternsAreCompiledOncePerReload) {
    start("iphone8");
    const Date first = utcDate(2023, 1, 1);
    GraphTags tags;
    for (int k = 0; k < 8; ++k) tags.push_back(graphtest::tag("t" + std::to_string(k), ""));
    std::vector<Entry> entries;
    for (int d = 1; d < 15; ++d) entries.push_back({first.addingTimeInterval(d * kDay), 5, "#t4:" + std::to_string(d) + " #t7:1"});
    // The counter is shared by all surfaces and keeps growing, so only the difference over this
    // one reload is meaningful.
    const std::size_t before = GraphScrollableArea::patternCompilations();
    auto area = surface(first, first.addingTimeInterval(20 * kDay), 20, entries, tags);
    // Eight tags and fourteen entries give seven compilations: one for each of the first seven
    // tags, however many notes are searched. The eighth is not searched, so it has no line
    // although each note contains "#t7:1".
    EXPECT_EQ(GraphScrollableArea::patternCompilations() - before, 7u);
    // Only the fifth found values: it is blue; the eighth has no line but its unit is filled in.
    ASSERT_EQ(area->tagsLines().size(), 1u);
    // The colour follows the place in the tag list, index 4, and not the place among the lines
    // drawn, which is 0.
    EXPECT_EQ(area->tagsLines()[0]->lineColor(), graphics::Color(0, 0, 1, 1));
    EXPECT_EQ(area->tagsLines()[0]->pointsArray().size(), 14u);
    EXPECT_EQ(tags[7]->unitValue(), " ");
    EXPECT_EQ(GraphScrollableArea::tagColor(1), graphics::Color(1, static_cast<float>(127.0 / 255), 0, 1));
    EXPECT_EQ(GraphScrollableArea::tagColor(5), graphics::Color(static_cast<float>(75.0 / 255), 0,
                                                                static_cast<float>(130.0 / 255), 1));
}

}  // namespace
