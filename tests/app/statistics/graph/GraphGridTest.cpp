#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/core/support/MobileUsable.h"
#include "app/core/support/MoodDateHelpers.h"
#include "app/statistics/graph/GraphScrollableArea.h"
#include "platform/graphics/RecordingCanvas.h"
#include "tests/app/statistics/graph/GraphFixture.h"

namespace {

using foundation::Date;
using graphtest::kDay;
using testsupport::utcDate;
using Kind = graphics::RecordedOperation::Kind;

class GraphGridTest : public graphtest::GraphTest {
protected:
    // The whole range in view (zoom = its days), as the graph view first shows it.
    std::shared_ptr<GraphScrollableArea> surface(Date first, Date last) {
        auto area = std::make_shared<GraphScrollableArea>(GraphDataObjects{}, GraphTags{}, first, last, log.get());
        area->setZoomRate(area->numberOfDays());
        area->reload();
        return area;
    }
    static std::vector<std::string> labels(const GraphScrollableArea& area) {
        std::vector<std::string> out;
        for (const auto& label : area.gridLayout().labels) out.push_back(label.text.string());
        return out;
    }
    // Where a time lands on the surface.
    static double xOf(const GraphScrollableArea& area, Date t) {
        const double span = area.endDate().timeIntervalSince(area.startDate());
        return t.timeIntervalSince(area.startDate()) / (span + 0.02) * area.frame().size.width;
    }
    static double fontSize(const GraphScrollableArea::GridText& text) {
        return text.text.attributesAt(0).font->pointSize;
    }
};

TEST_F(GraphGridTest, TheWindowLengthChoosesTheGrid) {
    start("iphone8");
    const Date first = utcDate(2021, 1, 1);
    struct Case {
        int days;
        int kind;
    } cases[] = {{90, 1}, {91, 2}, {366, 2}, {367, 3}, {549, 3}, {550, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.days);
        auto area = surface(first, first.addingTimeInterval(c.days * kDay));
        EXPECT_EQ(area->gridLayout().kind, c.kind);
    }
}

TEST_F(GraphGridTest, MonthsFromMidnightOfTheFirst) {
    start("iphone12pro");  // class 1: 794 points
    auto area = surface(utcDate(2023, 1, 1), utcDate(2023, 5, 1));  // 120 days
    const auto& grid = area->gridLayout();
    ASSERT_EQ(grid.kind, 2);
    // A line one day after each first of a month, the first one after the end included.
    const std::vector<Date> lines = {utcDate(2023, 1, 2), utcDate(2023, 2, 2), utcDate(2023, 3, 2), utcDate(2023, 4, 2),
                                     utcDate(2023, 5, 2)};
    ASSERT_EQ(grid.lineXs.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_NEAR(grid.lineXs[i], xOf(*area, lines[i]), 1e-9);
    // Each names the month before it, centred between it and the line before; the first (December, between
    // the left edge and the first line) reaches into the corner label and is left out.
    EXPECT_EQ(labels(*area), (std::vector<std::string>{"January", "February", "March", "April"}));
    for (const auto& label : grid.labels) {
        EXPECT_GT(label.rect.minX(), grid.minimalX - label.rect.width());
        EXPECT_LT(label.rect.minX(), grid.maximalX);
    }
    EXPECT_NEAR(grid.labels[0].rect.minX(), grid.lineXs[0], 1e-9);
    EXPECT_NEAR(grid.labels[0].rect.maxX(), grid.lineXs[1], 1e-9);
    // The drawing pass paints what the reload laid out and records the free band.
    graphics::RecordingCanvas canvas({area->frame().size.width, area->frame().size.height});
    area->draw(canvas, area->bounds());
    EXPECT_EQ(canvas.refusedCount(), 0u);
    EXPECT_EQ(area->minimalXForDateLabels(), grid.minimalX);
    EXPECT_EQ(area->maximalXForDateLabels(), grid.maximalX);
    const auto texts = canvas.operations(Kind::Text);
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts[0].text.text, "Jan 1, 2023");
    EXPECT_EQ(texts[1].text.text, "May 1, 2023");
    EXPECT_EQ(texts[0].text.color, graphics::Color(static_cast<float>(209.0 / 255), static_cast<float>(212.0 / 255),
                                                   static_cast<float>(173.0 / 255), 1));
    EXPECT_EQ(texts[2].text.color.red(), static_cast<float>(235.0 / 255));
    const auto strokes = canvas.operations(Kind::StrokePath);
    ASSERT_EQ(strokes.size(), 4u);  // the line after the end lies outside
    EXPECT_EQ(strokes[0].state.lineWidth, static_cast<float>(0.1));
    EXPECT_EQ(strokes[0].state.lineCap, graphics::LineCap::Square);
    EXPECT_LT(strokes[0].path.boundingBox().minY(), 0);
    EXPECT_GT(strokes[0].path.boundingBox().maxY(), area->frame().size.height);
    // Ten level lines over the whole width, after the vertical ones: level 10 at the top.
    const auto fills = canvas.operations(Kind::FillPath);
    ASSERT_EQ(fills.size(), 10u);
    EXPECT_NEAR(fills[0].path.boundingBox().minY(), std::floor(static_cast<float>(31.4f) / 0.1f) * 0.1f - 314.0 / 20, 1e-6);
    EXPECT_NEAR(fills[9].path.boundingBox().minY(), 314 - 314.0 / 20, 1e-4);
    EXPECT_EQ(fills[0].path.boundingBox().width(), area->frame().size.width);
}

TEST_F(GraphGridTest, WindowsFromTheLastSecondOfADayNameTheRightPeriods) {
    start("iphone12pro");
    struct Case {
        const char* name;
        Date first, lastEntry;
        int kind;
        std::vector<Date> lines;
        std::vector<std::string> texts;
    } cases[] = {
        {"weeks", utcDate(2023, 2, 1, 10), utcDate(2023, 2, 20, 10), 1,
         {utcDate(2023, 2, 2), utcDate(2023, 2, 9), utcDate(2023, 2, 16), utcDate(2023, 2, 23)},
         {"Feb 8, 2023", "Feb 9, 2023", "Feb 15, 2023", "Feb 16, 2023"}},
        {"months", utcDate(2022, 1, 1, 10), utcDate(2022, 9, 30, 10), 2,
         {utcDate(2022, 1, 2), utcDate(2022, 2, 2), utcDate(2022, 3, 2), utcDate(2022, 4, 2), utcDate(2022, 5, 2),
          utcDate(2022, 6, 2), utcDate(2022, 7, 2), utcDate(2022, 8, 2), utcDate(2022, 9, 2), utcDate(2022, 10, 2)},
         {"February", "March", "April", "May", "June", "July", "August"}},
        {"quarters", utcDate(2021, 1, 1, 10), utcDate(2022, 4, 30, 10), 3,
         {utcDate(2021, 1, 2), utcDate(2021, 4, 2), utcDate(2021, 7, 2), utcDate(2021, 10, 2), utcDate(2022, 1, 2),
          utcDate(2022, 4, 2), utcDate(2022, 7, 2)},
         {"Q2", "Q3", "Q4", "Q1"}},
        {"years", utcDate(2019, 1, 1, 10), utcDate(2023, 12, 31, 10), 4,
         {utcDate(2019, 1, 2), utcDate(2020, 1, 2), utcDate(2021, 1, 2), utcDate(2022, 1, 2), utcDate(2023, 1, 2),
          utcDate(2024, 1, 2)},
         {"2020", "2021", "2022"}},
    };
    // The first grid date lies less than a day before the start: its line is at the next midnight, at the
    // left edge; the labels next to the corners are left out, the others name the period ending at their line.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto area = surface(onlyDate(c.first), lastSecondOfDay(c.lastEntry));
        EXPECT_EQ(area->startDate(), onlyDate(c.first).addingTimeInterval(kDay - 1));
        const auto& grid = area->gridLayout();
        EXPECT_EQ(grid.kind, c.kind);
        ASSERT_EQ(grid.lineXs.size(), c.lines.size());
        for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_NEAR(grid.lineXs[i], xOf(*area, c.lines[i]), 1e-9);
        EXPECT_EQ(labels(*area), c.texts);
    }
}

TEST_F(GraphGridTest, NewYearLabels) {
    start("iphone8");
    // Weeks from Monday 2 December 2024: the line of the grid date 30 December, at midnight of the 31st.
    auto weeks = surface(utcDate(2024, 12, 2), utcDate(2025, 1, 11));
    weeks->setZoomRate(10);
    weeks->reload();
    std::vector<std::string> texts = labels(*weeks);
    const auto at = std::find(texts.begin(), texts.end(), "Dec 30, 2024");
    ASSERT_NE(at, texts.end());
    ASSERT_NE(at + 1, texts.end());
    EXPECT_EQ(*(at + 1), "Dec 31, 2024");
    // The year before 1 January 2022, where weeks start on Monday: the calendar year, not the week's.
    settings.reset();
    settings.emplace("UTC", "en_GB");
    auto years = surface(utcDate(2020, 1, 1), utcDate(2023, 12, 31));
    texts = labels(*years);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "2021"), texts.end());
    // Each year once: the week-based year would name 2020 twice (2 January 2021 lies in its last week).
    for (const std::string& text : texts) EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 1) << text;
}

TEST_F(GraphGridTest, LabelsShrinkToTheirIntervalOrAreLeftOut) {
    auto sizeOf = [](const GraphScrollableArea& area, const std::string& name) {
        for (const auto& label : area.gridLayout().labels)
            if (label.text.string() == name) return fontSize(label);
        return 0.0;
    };
    // About 51 points a month on the 667-point phone: "March" fits at its 14 points, "September" shrinks.
    start("iphone8");
    auto months = surface(utcDate(2023, 7, 1), utcDate(2024, 7, 1));
    EXPECT_EQ(sizeOf(*months, "March"), 14);
    EXPECT_GT(sizeOf(*months, "September"), 9);
    EXPECT_LT(sizeOf(*months, "September"), 12);
    driver.reset();
    // About 35 points a month in 430: not even 9.1 points fit "September" into 30 days, it is drawn at 12.
    start("iphone4s");
    auto narrow = surface(utcDate(2023, 1, 1), utcDate(2024, 1, 1));
    EXPECT_EQ(sizeOf(*narrow, "September"), 12);
    EXPECT_GT(MobileUsable::requiredTextSizeWithFixedWidth("September", graphics::Font::systemFont(12), 100).width,
              35);
    // Twenty-five years in 430 points: no year number fits its interval, none is drawn.
    auto years = surface(utcDate(1999, 1, 1), utcDate(2024, 1, 1));
    EXPECT_EQ(years->gridLayout().kind, 4);
    EXPECT_GT(years->gridLayout().lineXs.size(), 20u);
    EXPECT_TRUE(labels(*years).empty());
}

TEST_F(GraphGridTest, SizeFourteenOnThe667PointPhone) {
    start("iphone8");
    auto area = surface(utcDate(2023, 1, 1), utcDate(2023, 12, 1));
    EXPECT_EQ(fontSize(area->gridLayout().corners[0]), 14);
    EXPECT_EQ(fontSize(area->gridLayout().corners[1]), 14);
    bool fitting = false;
    for (const auto& label : area->gridLayout().labels) fitting = fitting || fontSize(label) == 14;
    EXPECT_TRUE(fitting);
    driver.reset();
    start("iphone12pro");
    auto other = surface(utcDate(2023, 1, 1), utcDate(2023, 12, 1));
    EXPECT_EQ(fontSize(other->gridLayout().corners[0]), 12);
}

}  // namespace
