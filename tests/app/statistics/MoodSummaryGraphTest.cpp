#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <typeinfo>
#include <string>
#include <vector>

#include "app/core/support/MoodDateHelpers.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "app/core/controls/MoodSettingsCell.h"
#include "app/statistics/MoodGraphSettingsViewController.h"
#include "app/statistics/MoodSummaryGraphViewController.h"
#include "app/statistics/MoodTagGraphCell.h"
#include "platform/data/FetchRequest.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/RecordingCanvas.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "tests/app/statistics/SummaryFixture.h"
#include "tests/support/ScreenTestReset.h"

namespace summarytest {
namespace {

using foundation::Date;

struct TagCase {
    std::vector<std::string> notes;
    // "key min max count", in table order.
    std::vector<std::string> rows;
};

std::string row(const std::string& key, const MoodThirdValue& v) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%s %g %g %lld", key.c_str(), v.minValue(), v.maxValue(),
                  static_cast<long long>(v.count()));
    return buffer;
}

TEST(MoodValuedTagsOfNotes, Cases) {
    const std::vector<TagCase> cases = {
        // One row for both spellings; the third note counts once, with its first value.
        {{"#sleep:7,5h", "#Sleep:8H", "#sleep:6h #sleep:9h"}, {"sleep:h 6 8 3"}},
        {{"#run:5km", "#run:3mi"}, {"run:km 5 5 1", "run:mi 3 3 1"}},
        {{"#mood: today", "#mood alone"}, {"mood: 0 0 1"}},
        {{"#w:1.2.3kg"}, {"w: 1.2 1.2 1"}},
        // Two units of one tag in one note are two keys; sorted by name.
        {{"#z:1 and #a:2kg #a:3lb"}, {"a:kg 2 2 1", "a:lb 3 3 1", "z: 1 1 1"}},
        // Letters of other scripts are name characters; lower case by the root rules.
        {{"#ÜBUNG:30Min"}, {"übung:min 30 30 1"}},
        // A number a double cannot hold is left out; the next value still counts.
        {{"#x:" + std::string(400, '9') + " #x:2"}, {"x: 2 2 1"}},
        {{"no tags here", "#plain"}, {}},
    };
    for (const TagCase& c : cases) {
        const MoodValuedTagTable table = MoodValuedTagsOfNotes(c.notes);
        std::vector<std::string> rows;
        for (const auto& key : table.orderedKeys) rows.push_back(row(key, *table.completionOptions.at(key)));
        EXPECT_EQ(rows, c.rows) << c.notes.front();
    }
}

TEST(MoodGraphDateRange, WholeDaysAtLeastTen) {
    testsupport::ScopedCalendarSettings helsinki("Europe/Helsinki", "en_GB");
    auto local = [](int y, unsigned m, unsigned d, int h, int mi, int s, int offset) {
        return testsupport::utcDate(y, m, d, h - offset, mi, s);
    };
    const Date now = local(2024, 11, 20, 12, 0, 0, 2);
    struct Case {
        std::optional<Date> first, last;
        Date start, end;
    };
    const std::vector<Case> cases = {
        // All on one day: ten days ending that night, from 23:59:59 (a rate of 10 is valid).
        {local(2024, 11, 2, 9, 0, 0, 2), local(2024, 11, 2, 20, 0, 0, 2), local(2024, 10, 23, 23, 59, 59, 3),
         local(2024, 11, 2, 23, 59, 59, 2)},
        // The 1st and the 12th: midnight to the last second.
        {local(2024, 8, 1, 9, 0, 0, 3), local(2024, 8, 12, 9, 0, 0, 3), local(2024, 8, 1, 0, 0, 0, 3),
         local(2024, 8, 12, 23, 59, 59, 3)},
        // 27 October has 25 hours: 23:30 (winter time) stays inside.
        {local(2024, 10, 1, 9, 0, 0, 3), local(2024, 10, 27, 23, 30, 0, 2), local(2024, 10, 1, 0, 0, 0, 3),
         local(2024, 10, 27, 23, 59, 59, 2)},
        // An empty diary: the ten days ending tonight.
        {std::nullopt, std::nullopt, local(2024, 11, 10, 23, 59, 59, 2), local(2024, 11, 20, 23, 59, 59, 2)},
    };
    for (const Case& c : cases) {
        const auto [start, end] = MoodGraphDateRange(c.first, c.last, now);
        EXPECT_EQ(start, c.start) << start.timeIntervalSince1970();
        EXPECT_EQ(end, c.end) << end.timeIntervalSince1970();
        EXPECT_GE(daysBetweenDateOne(start, end), 10);
    }
}

TEST(MoodGraphDrawerHeight, ByNumberOfKeys) {
    const std::vector<std::pair<std::size_t, double>> cases = {{0, 0}, {1, 50}, {3, 106}, {4, 134}, {5, 162}, {40, 162}};
    for (const auto& [keys, height] : cases) EXPECT_EQ(MoodGraphDrawerHeight(keys), height) << keys;
}

// The row alone, loaded from its file inside a headless window.
class MoodTagGraphCellTest : public SummaryFixture {};

TEST_F(MoodTagGraphCellTest, RangeCountColoursAndWidths) {
    launch(berlin(2024, 11, 20, 15, 0, 1));
    auto nib = ui::InterfaceNib::nibWithName("MoodTagGraphCell");
    ASSERT_TRUE(nib);
    auto cell = MoodTagGraphCell::fromNib(*nib);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->reuseIdentifier(), "TagCell");
    auto stats = std::make_shared<MoodThirdValue>();
    stats->setMinValue(6.5);
    stats->setMaxValue(8);
    stats->setUnitValue("h");
    stats->setCount(12);
    cell->setThirdValue(stats);
    // No tag found: an empty name, range and count still shown.
    cell->setMoodTag(nullptr);
    EXPECT_EQ(cell->nameTagLabel()->text(), "");
    EXPECT_EQ(cell->unitTagLabel()->text(), "6.5 - 8.0 h");
    EXPECT_EQ(cell->countLabel()->text(), "12");

    // Checked: the question mark only at 0, the line colour otherwise, nothing past 7.
    struct Check {
        int32_t checked;
        bool question;
        std::optional<graphics::Color> colour;
    };
    for (const Check& c : std::vector<Check>{{0, true, graphics::Color::clear()},
                                             {1, false, graphics::Color(1, 0, 0, 1)},
                                             {3, false, graphics::Color(1, 1, 0, 1)},
                                             {8, false, std::nullopt}}) {
        cell->setChecked(c.checked);
        EXPECT_EQ(cell->questionImageView()->isHidden(), !c.question) << c.checked;
        EXPECT_EQ(cell->questionView()->backgroundColor(), c.colour) << c.checked;
    }

    // The badge: half the tag colour with red (and alpha) at full strength.
    cell->setColorTag(graphics::Color(0.4, 0.6, 0.2, 1));
    const auto badge = cell->countLabel()->backgroundColor();
    ASSERT_TRUE(badge);
    EXPECT_NEAR(badge->red(), 1, 1e-9);
    EXPECT_NEAR(badge->green(), 0.3, 1e-9);
    EXPECT_NEAR(badge->blue(), 0.1, 1e-9);
    EXPECT_NEAR(badge->alpha(), 1, 1e-9);
    EXPECT_EQ(cell->backView()->backgroundColor(), graphics::Color(0.4, 0.6, 0.2, 1));

    // Name widths: measured plus 10, at most 100.
    auto tag = delegate->managedObjectContext()->insert<MoodTag>(kMoodTagEntityName);
    tag->setTagName("Sleep");
    cell->setMoodTag(tag);
    EXPECT_EQ(cell->nameTagLabel()->text(), "sleep");
    const double shortWidth = cell->nameTagLabel()->width();
    EXPECT_GT(shortWidth, 10);
    EXPECT_LT(shortWidth, 100);
    tag->setTagName("averyveryverylongtagnamethatneedsmuchroom");
    cell->setMoodTag(tag);
    EXPECT_EQ(cell->nameTagLabel()->width(), 100);
}

TEST(MoodInnerShadowLabel, ShadowInsideTheRoundedEdge) {
    using Kind = graphics::RecordedOperation::Kind;
    MoodInnerShadowLabel label(graphics::Rect(0, 0, 36, 16));
    label.setText("3");
    graphics::RecordingCanvas canvas;
    label.draw(canvas, label.bounds());
    const auto& ops = canvas.operations();
    auto at = [&](Kind kind) {
        for (std::size_t i = 0; i < ops.size(); ++i)
            if (ops[i].kind == kind) return i;
        return ops.size();
    };
    const std::size_t clip = at(Kind::Clip), fill = at(Kind::FillPath), text = at(Kind::Text);
    ASSERT_LT(clip, fill) << canvas.describe();
    ASSERT_LT(fill, text) << canvas.describe();
    // The clip is the rounded box; the ring reaches 42 points beyond it, even-odd, under the black shadow.
    EXPECT_EQ(ops[clip].rect, graphics::Rect(0, 0, 36, 16));
    EXPECT_EQ(ops[fill].fillRule, graphics::FillRule::EvenOdd);
    EXPECT_EQ(ops[fill].rect, graphics::Rect(-42, -42, 120, 100));
    const graphics::Shadow expected{{0, 1}, 3, graphics::Color(0, 0, 0, 0.5)};
    EXPECT_EQ(ops[fill].state.shadow, expected);
    EXPECT_EQ(ops[fill].color(), graphics::Color(0, 0, 0, 0.5));
    // The text keeps the shadow.
    EXPECT_EQ(ops[text].state.shadow, expected);
}

// The graph screen on the real delegate, opened from the Summary tab's Mood Trend card.
class MoodSummaryGraphScreenTest : public SummaryFixture {
protected:
    void launchWithTags(const std::string& profile) {
        launch(berlin(2024, 11, 20, 15, 0, 1), profile);
        if (HasFatalFailure() || diaryAdded_) return;
        diaryAdded_ = true;
        std::vector<testsupport::DiaryEntry> entries;
        const char* const notes[] = {"Quiet day", "#sleep:7,5h", "Walk", "#Sleep:8H", "",
                                     "#sleep:6h #sleep:9h", "Rain", "#run:5km", "Friends"};
        int level = 4;
        for (int day = 0; day < 9; ++day) {
            entries.push_back({berlin(2024, 11, 11 + day, 9 + day % 4, 30, 1), level, notes[day], {}});
            level = level % 9 + 2;
        }
        addDiary(entries);
    }
    std::shared_ptr<MoodSummaryGraphViewController> openGraph() {
        showSummary();
        // Without entries the card offers no tag button: the screen opens in its stack as the button's would.
        if (driver->findIfAny("summaryTrendGraph")) {
            driver->tap("summaryTrendGraph");
        } else {
            auto stack = std::make_shared<MoodLandscpeOnlyNavigationController>(std::make_shared<MoodSummaryGraphViewController>());
            stack->setNavigationBarHidden(true, false);
            driver->window()->rootViewController()->presentViewController(stack, true);
        }
        driver->advance(0.6);
        settle();
        auto top = driver->window()->rootViewController()->topPresentedViewController();
        auto stack = std::dynamic_pointer_cast<ui::NavigationController>(top);
        if (!stack) ADD_FAILURE() << "on top: " << (top ? typeid(*top).name() : "nothing");
        return stack ? std::dynamic_pointer_cast<MoodSummaryGraphViewController>(stack->topViewController()) : nullptr;
    }
    // The visible cell of a key's row.
    std::shared_ptr<MoodTagGraphCell> rowOf(MoodSummaryGraphViewController& screen, const std::string& key) {
        const auto& keys = screen.orderedKeys();
        const auto found = std::find(keys.begin(), keys.end(), key);
        if (found == keys.end()) return nullptr;
        return std::dynamic_pointer_cast<MoodTagGraphCell>(
            screen.tagTableView()->cellForRowAtIndexPath({0, std::size_t(found - keys.begin())}));
    }
    void tapRow(MoodSummaryGraphViewController& screen, const std::string& key) {
        auto cell = rowOf(screen, key);
        ASSERT_TRUE(cell) << key;
        driver->tap(driver->pointOf(*cell->unitTagLabel()));
        settle();
    }
    void shoot(const std::string& what) {
        settle();
        driver->writeScreenshot(
            testsupport::artifactPath("Graph-" + what + "-" + ui::Screen::main().profile().name + ".png"));
    }
    virtual std::string GetProfile() const { return ui::kDefaultDeviceProfile; }
    // The width the mood line is stroked with.
    static double mainLineWidth(GraphScrollableArea& area) {
        graphics::RecordingCanvas canvas;
        area.objectsLine()->draw(canvas, area.objectsLine()->bounds());
        const auto strokes = canvas.operations(graphics::RecordedOperation::Kind::StrokePath);
        return strokes.empty() ? 0 : strokes.back().state.lineWidth;
    }
    bool diaryAdded_ = false;
};

class MoodSummaryGraphPhoneTest : public MoodSummaryGraphScreenTest, public testing::WithParamInterface<const char*> {
protected:
    std::string GetProfile() const override { return GetParam(); }
};

TEST_P(MoodSummaryGraphPhoneTest, MainRoad) {
    launchWithTags(GetParam());
    ASSERT_FALSE(HasFatalFailure());
    // A fresh install: the smoothing setting was never stored, and its first read must not post its notice.
    ASSERT_TRUE(foundation::UserDefaults::standard()->objectForKey(kMoodGraphSmoothedKey).isNull());
    int smoothNotices = 0;
    auto smoothObserver = foundation::NotificationCenter::defaultCenter()->addObserver(
        kMoodGraphSmoothChangedNotification, [&](const foundation::Notification&) { ++smoothNotices; });
    auto screen = openGraph();
    ASSERT_TRUE(screen);
    const auto firstLine = screen->graphView()->graphScrollableView()->objectsLine();
    driver->screenshot();
    EXPECT_EQ(smoothNotices, 0);
    EXPECT_EQ(screen->graphView()->graphScrollableView()->objectsLine(), firstLine);
    auto& application = ui::Application::shared();
    EXPECT_TRUE(ui::isLandscape(application.statusBarOrientation()));
    EXPECT_GT(driver->window()->bounds().width(), driver->window()->bounds().height());
    EXPECT_EQ(screen->titleLabel()->text(), "Graph");
    EXPECT_FALSE(screen->hud() && screen->hud()->isShowing());

    // The graph: every entry under the trend, on the ten days that end with the last entry's day.
    auto graph = screen->graphView();
    ASSERT_TRUE(graph);
    EXPECT_EQ(graph->y(), 63);
    auto& area = *graph->graphScrollableView();
    ASSERT_TRUE(area.objectsLine());
    EXPECT_EQ(area.objectsLine()->pointsArray().size(), 9u);
    EXPECT_EQ(area.startDate(), berlin(2024, 11, 9, 23, 59, 1, 59));
    EXPECT_EQ(area.endDate(), berlin(2024, 11, 19, 23, 59, 1, 59));

    // The drawer: two rows, closed with the handle's strip under the top bar.
    ASSERT_EQ(screen->orderedKeys(), (std::vector<std::string>{"run:km", "sleep:h"}));
    auto drawer = screen->tagContainerView();
    EXPECT_FALSE(drawer->isHidden());
    EXPECT_EQ(screen->heightMenu(), 78);
    EXPECT_EQ(drawer->y(), screen->tagContrainerViewYMin());
    EXPECT_NEAR(drawer->center().x, driver->window()->bounds().width() / 2, 0.5);
    shoot("closed");

    // Pulled from 25 points below the handle, let go a little past half: open.
    const graphics::Point handle = driver->pointOf(*screen->pinchImageView());
    const double travel = screen->tagContainerViewYMax() - screen->tagContrainerViewYMin();
    driver->drag(graphics::Point{handle.x, handle.y + 25}, graphics::Point{handle.x, handle.y + 25 + screen->heightMenu() / 2 + 4}, 0.4, 12);
    settle();
    EXPECT_EQ(drawer->y(), screen->tagContainerViewYMax());

    auto run = rowOf(*screen, "run:km");
    auto sleep = rowOf(*screen, "sleep:h");
    ASSERT_TRUE(run && sleep);
    auto rowText = [](const MoodTagGraphCell& cell) {
        return cell.nameTagLabel()->text() + " " + cell.unitTagLabel()->text() + " " + cell.countLabel()->text();
    };
    EXPECT_EQ(rowText(*run), "run 5.0 - 5.0 km 1");
    EXPECT_EQ(rowText(*sleep), "sleep 6.0 - 8.0 h 3");
    auto levels = MoodLevelsPresentation::defaultMoodLevels();
    EXPECT_EQ(sleep->backView()->backgroundColor(),
              levels->interpolatedColorForMoodLevel(delegate->tagNamed("sleep")->averageMoodLevel()));
    EXPECT_FALSE(sleep->questionImageView()->isHidden());

    // Sleep on: red, four points (two at one moment); run on: orange.
    tapRow(*screen, "sleep:h");
    ASSERT_EQ(area.tagsLines().size(), 1u);
    EXPECT_EQ(area.tagsLines()[0]->lineColor(), graphics::Color(1, 0, 0, 1));
    EXPECT_EQ(area.tagsLines()[0]->pointsArray().size(), 4u);
    EXPECT_EQ(rowOf(*screen, "sleep:h")->checked(), 1);
    EXPECT_TRUE(rowOf(*screen, "sleep:h")->questionImageView()->isHidden());
    tapRow(*screen, "run:km");
    ASSERT_EQ(area.tagsLines().size(), 2u);
    EXPECT_EQ(area.tagsLines()[1]->lineColor(), *MoodTagGraphCell::lineColor(2));
    EXPECT_EQ(rowOf(*screen, "run:km")->checked(), 2);
    EXPECT_EQ(drawer->y(), screen->tagContainerViewYMax());
    shoot("two-lines");

    // On the shot: red at the sleep dots that show, a black grid line, the corner date in its colour.
    {
        const graphics::Image shot = driver->screenshot();
        const double scale = ui::Screen::main().scale();
        auto pixel = [&](graphics::Point p) { return shot.premultipliedColorAt(int(p.x * scale), int(p.y * scale)); };
        const graphics::Rect visible = graph->graphScrollView()->convertRectTo(graph->graphScrollView()->bounds(), nullptr);
        const graphics::Rect covered = drawer->convertRectTo(drawer->bounds(), nullptr);
        int shown = 0, red = 0;
        for (const graphics::Point& unit : area.tagsLines()[0]->unitPoints()) {
            const graphics::Point onSurface{area.bounds().width() / 10 * unit.x, area.bounds().height() * (1 - unit.y)};
            const graphics::Point at = area.convertPointTo(onSurface, nullptr);
            if (!visible.insetBy(4, 4).contains(at) || covered.insetBy(-4, -4).contains(at)) continue;
            ++shown;
            bool found = false;
            for (double dx = -3; dx <= 3 && !found; dx += 0.5)
                for (double dy = -3; dy <= 3 && !found; dy += 0.5) {
                    const auto c = pixel({at.x + dx, at.y + dy});
                    found = c.red > 0.85 && c.green < 0.2 && c.blue < 0.2;
                }
            red += found;
        }
        EXPECT_GT(shown, 0);
        EXPECT_EQ(red, shown);
        const auto& grid = area.gridLayout();
        ASSERT_FALSE(grid.lineXs.empty());
        // A grid line is a tenth of a point of black: darker than the background on either side of it.
        auto luminance = [&](graphics::Point p) {
            const auto c = pixel(p);
            return (c.red + c.green + c.blue) / 3;
        };
        int dark = 0;
        for (double x : grid.lineXs) {
            const graphics::Point at = area.convertPointTo({x, area.bounds().height() * 0.4}, nullptr);
            if (!visible.insetBy(4, 0).contains(at)) continue;
            double darkest = 1;
            for (double dx = -1; dx <= 1; dx += 1 / scale) darkest = std::min(darkest, luminance({at.x + dx, at.y}));
            const double around = std::min(luminance({at.x - 3, at.y}), luminance({at.x + 3, at.y}));
            dark += darkest < around - 0.02;
        }
        EXPECT_GT(dark, 0);
        const graphics::Rect box = area.convertRectTo(grid.corners[1].rect, nullptr);
        bool corner = false;
        for (double y = box.minY(); y < box.maxY() && !corner; y += 1 / scale)
            for (double x = box.minX(); x < box.maxX() && !corner; x += 1 / scale) {
                const auto c = pixel({x, y});
                for (double shade : {1.0, 0.95})
                    corner = corner || (std::fabs(c.red * 255 - 209 * shade) < 2 && std::fabs(c.green * 255 - 212 * shade) < 2 &&
                                        std::fabs(c.blue * 255 - 173 * shade) < 2);
            }
        EXPECT_TRUE(corner);
    }

    // Sleep off: run moves up to the first place and red.
    tapRow(*screen, "sleep:h");
    ASSERT_EQ(area.tagsLines().size(), 1u);
    EXPECT_EQ(area.tagsLines()[0]->lineColor(), graphics::Color(1, 0, 0, 1));
    EXPECT_EQ(rowOf(*screen, "run:km")->checked(), 1);
    EXPECT_EQ(rowOf(*screen, "sleep:h")->checked(), 0);

    // A drag on the graph scrolls it and leaves the drawer; a pinch zooms in.
    const double offset = graph->graphScrollView()->contentOffset().x;
    const auto rate = area.zoomRate();
    const graphics::Point middle = driver->pointOf(*graph);
    driver->drag(graphics::Point{middle.x - 100, middle.y + 60}, graphics::Point{middle.x + 60, middle.y + 60}, 0.4, 12);
    settle();
    EXPECT_EQ(drawer->y(), screen->tagContainerViewYMax());
    EXPECT_TRUE(graph->graphScrollView()->contentOffset().x != offset || area.zoomRate() != rate ||
                GraphView::dragDirection() != 0);
    driver->pinch({middle.x, middle.y + 60}, 60, 200, 0.4, 12);
    settle();
    EXPECT_EQ(area.zoomRate(), rate);  // ten days is the closest zoom already

    // Closed again by the handle: pushed up before half its travel back.
    const graphics::Point openHandle = driver->pointOf(*screen->pinchImageView());
    driver->drag(openHandle, graphics::Point{openHandle.x, openHandle.y - (travel - screen->heightMenu() / 2) - 4}, 0.4, 12);
    settle();
    EXPECT_EQ(drawer->y(), screen->tagContrainerViewYMin());

    // Settings: Smooth off, Increase width on, Back; the line joins the entries at width 2.
    driver->tap("graphSettings");
    driver->advance(0.6);
    settle();
    auto settings = std::dynamic_pointer_cast<MoodGraphSettingsViewController>(screen->navigationController()->topViewController());
    ASSERT_TRUE(settings);
    EXPECT_TRUE(ui::isLandscape(application.statusBarOrientation()));
    EXPECT_FALSE(settings->backButton()->isHidden());
    EXPECT_TRUE(settings->doneButton()->isHidden());
    shoot("settings");
    auto smooth = std::dynamic_pointer_cast<MoodSettingsCell>(driver->find("graphSettingsSmooth"));
    auto width = std::dynamic_pointer_cast<MoodSettingsCell>(driver->find("graphSettingsWidth"));
    ASSERT_TRUE(smooth && width);
    EXPECT_TRUE(smooth->rightSwitch()->isOn());
    EXPECT_FALSE(width->rightSwitch()->isOn());
    driver->tap(driver->pointOf(*smooth->rightSwitch()));
    settle();
    driver->tap(driver->pointOf(*width->rightSwitch()));
    settle();
    EXPECT_FALSE(delegate->graphSmoothed());
    EXPECT_TRUE(delegate->graphIncreaseWidth());
    EXPECT_EQ(smoothNotices, 1);
    const auto lineBefore = area.objectsLine();
    driver->tap("graphSettingsBack");
    driver->advance(0.6);
    settle();
    EXPECT_EQ(smoothNotices, 2);  // the back button posts the smoothing notice again
    EXPECT_EQ(screen->navigationController()->topViewController(), screen);
    EXPECT_NE(area.objectsLine(), lineBefore);  // the back button's notice redrew the graph
    EXPECT_EQ(mainLineWidth(area), 2);
    shoot("unsmoothed");

    // Done: portrait again, on the summary.
    driver->tap("graphDone");
    driver->advance(0.6);
    settle();
    EXPECT_EQ(application.statusBarOrientation(), ui::InterfaceOrientation::Portrait);
    EXPECT_FALSE(driver->window()->rootViewController()->presentedViewController());

    // Relaunch: both settings kept, on the switches and in the graph.
    smoothObserver.remove();
    launch(berlin(2024, 11, 20, 16, 0, 1), GetParam());
    ASSERT_FALSE(HasFatalFailure());
    screen = openGraph();
    ASSERT_TRUE(screen);
    EXPECT_EQ(mainLineWidth(*screen->graphView()->graphScrollableView()), 2);
    driver->tap("graphSettings");
    driver->advance(0.6);
    settle();
    smooth = std::dynamic_pointer_cast<MoodSettingsCell>(driver->find("graphSettingsSmooth"));
    width = std::dynamic_pointer_cast<MoodSettingsCell>(driver->find("graphSettingsWidth"));
    ASSERT_TRUE(smooth && width);
    EXPECT_FALSE(smooth->rightSwitch()->isOn());
    EXPECT_TRUE(width->rightSwitch()->isOn());
}

INSTANTIATE_TEST_SUITE_P(Phones, MoodSummaryGraphPhoneTest, testing::Values("iphone12pro", "iphone8", "iphonese"));

// Seven tags at most; the colours follow the places.
TEST_F(MoodSummaryGraphScreenTest, SevenTagsAtMostAndPlacesMoveUp) {
    launch(berlin(2024, 11, 20, 15, 0, 1), "iphone12pro");
    ASSERT_FALSE(HasFatalFailure());
    std::vector<testsupport::DiaryEntry> entries;
    const std::string names = "abcdefgh";
    for (std::size_t i = 0; i < names.size(); ++i)
        entries.push_back({berlin(2024, 11, 10 + int(i), 10, 0, 1), 5, "#" + std::string(1, names[i]) + ":" + std::to_string(i + 1), {}});
    addDiary(entries);
    auto screen = openGraph();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->heightMenu(), 162);
    auto& table = *screen->tagTableView();
    auto select = [&](std::size_t row) {
        table.scrollToRowAtIndexPath({0, row}, ui::TableViewScrollPosition::Middle, false);
        driver->runUntilIdle();
        screen->didSelectRowAtIndexPath(table, {0, row});
        driver->runUntilIdle();
    };
    auto colours = [&] {
        std::vector<graphics::Color> out;
        for (const auto& line : screen->graphView()->graphScrollableView()->tagsLines()) out.push_back(line->lineColor());
        return out;
    };
    select(0);
    select(1);
    select(2);
    EXPECT_EQ(colours(), (std::vector<graphics::Color>{*MoodTagGraphCell::lineColor(1), *MoodTagGraphCell::lineColor(2),
                                                       *MoodTagGraphCell::lineColor(3)}));
    select(1);  // the third becomes orange
    EXPECT_EQ(colours(), (std::vector<graphics::Color>{*MoodTagGraphCell::lineColor(1), *MoodTagGraphCell::lineColor(2)}));
    EXPECT_EQ(screen->checkedType(screen->completionOptions().at("c:")), 2);
    for (std::size_t row : {1, 3, 4, 5, 6}) select(row);
    ASSERT_EQ(screen->selectedTags().size(), 7u);
    select(7);  // an eighth is refused
    EXPECT_EQ(screen->selectedTags().size(), 7u);
    EXPECT_EQ(screen->checkedType(screen->completionOptions().at("h:")), 0);
    select(0);  // a chosen one can still go
    EXPECT_EQ(screen->selectedTags().size(), 6u);
    EXPECT_EQ(screen->graphView()->graphScrollableView()->tagsLines().size(), 6u);
}

// Unitless values followed by punctuation, each on a day of its own: the drawer's count of the tag is the
// number of points its line draws, "#sleep:7.5." and "#sleep:6,5, then" among them.
TEST_F(MoodSummaryGraphScreenTest, TheDrawersCountIsWhatTheLineDraws) {
    launch(berlin(2024, 11, 20, 15, 0, 1), "iphone12pro");
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::pair<std::string, double>> notes = {
        {"slept well #sleep:7.5.", 7.5}, {"#sleep:6,5, then coffee", 6.5}, {"#sleep:8", 8},
        {"(#sleep:5)", 5},               {"#sleep:9! great", 9},           {"#sleep:4,\nwoke early", 4},
        {"#sleep:6.5; fine", 6.5},
    };
    std::vector<testsupport::DiaryEntry> entries;
    for (std::size_t i = 0; i < notes.size(); ++i)
        entries.push_back({berlin(2024, 11, 10 + int(i), 9, 0, 1), 5, notes[i].first, {}});
    addDiary(entries);
    auto screen = openGraph();
    ASSERT_TRUE(screen);
    ASSERT_EQ(screen->orderedKeys(), (std::vector<std::string>{"sleep:"}));
    const auto counted = screen->completionOptions().at("sleep:")->count();
    EXPECT_EQ(counted, int64_t(notes.size()));
    const graphics::Point handle = driver->pointOf(*screen->pinchImageView());
    driver->drag(graphics::Point{handle.x, handle.y + 25}, graphics::Point{handle.x, handle.y + 25 + screen->heightMenu() / 2 + 4}, 0.4, 12);
    settle();
    tapRow(*screen, "sleep:");
    auto& area = *screen->graphView()->graphScrollableView();
    ASSERT_EQ(area.tagsLines().size(), 1u);
    std::vector<double> drawn, expected;
    for (const GraphDataPoint& p : area.tagsLines()[0]->pointsArray()) drawn.push_back(p.value);
    for (const auto& [note, value] : notes) expected.push_back(value);
    EXPECT_EQ(int64_t(drawn.size()), counted);
    EXPECT_EQ(drawn, expected);
    shoot("punctuated");
}

// No valued tag, then no entry at all: the drawer hides and the graph shows its ten days.
TEST_F(MoodSummaryGraphScreenTest, EmptyDiaryAndNoValuedTags) {
    launch(berlin(2024, 11, 20, 15, 0, 1), "iphone8");
    ASSERT_FALSE(HasFatalFailure());
    auto screen = openGraph();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->tagContainerView()->isHidden());
    EXPECT_EQ(screen->heightMenu(), 0);
    auto& area = *screen->graphView()->graphScrollableView();
    EXPECT_TRUE(area.objectsLine() == nullptr || area.objectsLine()->pointsArray().empty());
    EXPECT_EQ(area.endDate(), berlin(2024, 11, 20, 23, 59, 1, 59));
    EXPECT_EQ(area.zoomRate(), 10);
    shoot("empty");
    driver->tap("graphDone");
    driver->advance(0.6);
    settle();
    // A record without a date is left out; the others draw.
    addDiary({{berlin(2024, 11, 19, 10, 0, 1), 7, "#walk:3km", {}}});
    auto undated = delegate->managedObjectContext()->insert<MoodRecord>(kMoodRecordEntityName);
    undated->setMoodLevel(3);
    delegate->saveContext();
    screen = openGraph();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->graphView()->graphScrollableView()->objectsLine()->pointsArray().size(), 1u);
    EXPECT_FALSE(screen->tagContainerView()->isHidden());
}

// Records deleted and saved while the screen is open: the graph keeps drawing its copies; a tag toggled
// and a pinch afterwards read nothing of the deleted records.
TEST_F(MoodSummaryGraphScreenTest, DeletesWhileOpenLeaveTheCopies) {
    launchWithTags("iphonese");
    ASSERT_FALSE(HasFatalFailure());
    auto screen = openGraph();
    ASSERT_TRUE(screen);
    auto context = delegate->managedObjectContext();
    data::FetchRequest request(kMoodRecordEntityName);
    foundation::Error error;
    for (const auto& object : context->executeFetchRequest(request, &error)) context->deleteObject(object);
    delegate->saveContext();
    driver->runUntilIdle();
    ASSERT_TRUE(context->executeFetchRequest(request, &error).empty());
    auto& table = *screen->tagTableView();
    screen->didSelectRowAtIndexPath(table, {0, 1});  // sleep
    driver->runUntilIdle();
    auto& area = *screen->graphView()->graphScrollableView();
    ASSERT_EQ(area.tagsLines().size(), 1u);
    EXPECT_EQ(area.tagsLines()[0]->pointsArray().size(), 4u);
    const graphics::Point middle = driver->pointOf(*screen->graphView());
    driver->pinch({middle.x, middle.y + 40}, 200, 60, 0.4, 12);
    settle();
    EXPECT_EQ(area.objectsLine()->pointsArray().size(), 9u);
    driver->screenshot();
}

}  // namespace
}  // namespace summarytest
