/*
 * Checks a round colour wheel in which the angle of a point gives the hue and its distance from
 * the centre the saturation. The tests go from points to colours, from a set colour back to a
 * point, and from the drawn picture to the colours reported for the same places. Colours are
 * compared as hue, saturation and brightness through tintoraHSBOfColor. A recording delegate shows
 * which reports come, and in what order.
 */
#include "app/recording/TintoraView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/recording/TintoraColorMapping.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Window.h"

namespace {

// All three callbacks write to one log, so the order between them can be checked as well as their
// number.
struct Reports : TintoraViewDelegate {
    std::vector<std::string> log;
    void colorPickerDidChangeSelection(TintoraView&) override { log.push_back("change"); }
    void colorPickerTouchesBegan() override { log.push_back("began"); }
    void colorPickerTouchesEnded() override { log.push_back("ended"); }
};

constexpr double kSide = 180;

}  // namespace

TEST(TintoraViewTest, PointsGiveHueAndSaturation) {
    shell::HeadlessDriver driver;
    TintoraView wheel(graphics::Rect(0, 0, kSide, kSide));
    const double c = kSide / 2;
    struct Case {
        const char* name;
        graphics::Point touch;
        graphics::Point selected;  // after clamping
        double hue, saturation;
    };
    // Hue is the part of a full turn from the right, going up first: above is 0.25, below 0.75, up
    // and left 135 / 360 = 0.375. Saturation is distance over the radius of 90, so 30 below gives
    // 1/3. A touch outside is pulled to the rim along its own direction.
    const Case cases[] = {
        {"above", {c, c - 45}, {c, c - 45}, 0.25, 0.5},
        {"right", {c + 90, c}, {c + 90, c}, 0, 1},
        {"below", {c, c + 30}, {c, c + 30}, 0.75, 1.0 / 3},
        {"outside, up and left", {c - 300, c - 300}, {c - 90 / std::sqrt(2.0), c - 90 / std::sqrt(2.0)}, 0.375, 1},
        {"centre", {c, c}, {c, c}, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const graphics::Point p = wheel.validPointForTouch(k.touch);
        EXPECT_NEAR(p.x, k.selected.x, 1e-9);
        EXPECT_NEAR(p.y, k.selected.y, 1e-9);
        const TintoraHSB hsb = tintoraHSBOfColor(wheel.colorAtPoint(p));
        // At the centre the colour is white and has no hue to compare.
        if (k.saturation > 0) {
            EXPECT_NEAR(hsb.hue, k.hue, 1e-9);
        }
        EXPECT_NEAR(hsb.saturation, k.saturation, 1e-9);
        EXPECT_NEAR(hsb.brightness, 1, 1e-12);
    }
    EXPECT_EQ(wheel.colorAtPoint({c, c}), graphics::Color::white());
    const TintoraHSB dim = tintoraHSBOfColor(wheel.colorAtPoint({c + 90, c}, 0.25));
    EXPECT_NEAR(dim.brightness, 0.25, 1e-12);
}

TEST(TintoraViewTest, SetColorRoundTripsAndEveryChangeIsReportedOnce) {
    shell::HeadlessDriver driver;
    auto wheel = std::make_shared<TintoraView>(graphics::Rect(20, 40, kSide, kSide));
    Reports reports;
    wheel->setDelegate(&reports);
    // The third colour is a grey: it has no saturation, so only its hue goes unchecked.
    for (const graphics::Color& color : {graphics::Color(0.8, 0.2, 0.1), graphics::Color(0.1, 0.5, 0.9),
                                         graphics::Color(0.3, 0.3, 0.3), graphics::Color(0.95, 0.9, 0.2)}) {
        reports.log.clear();
        wheel->setSelectedColor(color);
        EXPECT_EQ(reports.log, std::vector<std::string>{"change"});
        const TintoraHSB want = tintoraHSBOfColor(color), got = tintoraHSBOfColor(wheel->selectionColor());
        if (want.saturation > 0) {
            EXPECT_NEAR(got.hue, want.hue, 1e-6);
        }
        EXPECT_NEAR(got.saturation, want.saturation, 1e-6);
        EXPECT_NEAR(got.brightness, want.brightness, 1e-12);
        EXPECT_EQ(wheel->selectionView()->center(), wheel->selection());
    }
    reports.log.clear();
    wheel->setBrightness(0.5);
    EXPECT_EQ(reports.log, std::vector<std::string>{"change"});

    // A drag: began reports the touch and one change, each move one change, the lift the end.
    auto screen = std::make_shared<ui::View>(graphics::Rect(0, 0, 390, 844));
    screen->addSubview(wheel);
    driver.show(screen);
    reports.log.clear();
    // The wheel lies at (20, 40), so the drag starts on its centre and ends 80 to the right of it,
    // which gives the saturation of 80 / 90 below.
    driver.drag(graphics::Point{20 + 90, 40 + 90}, graphics::Point{20 + 170, 40 + 90}, 0.2, 4);
    ASSERT_GE(reports.log.size(), 3u);
    EXPECT_EQ(reports.log.front(), "began");
    EXPECT_EQ(reports.log.back(), "ended");
    for (std::size_t i = 1; i + 1 < reports.log.size(); ++i) EXPECT_EQ(reports.log[i], "change");
    EXPECT_NEAR(tintoraHSBOfColor(wheel->selectionColor()).saturation, 80.0 / 90, 1e-9);
}

TEST(TintoraViewTest, TheWheelPictureShowsWhatTheWheelReports) {
    shell::HeadlessDriver driver;
    TintoraView wheel(graphics::Rect(0, 0, kSide, kSide));
    const graphics::Image& image = wheel.wheelImageView()->image();
    ASSERT_FALSE(image.isNull());
    const double scale = image.scale();
    ASSERT_EQ(image.size().width, kSide);
    int checked = 0, worst = 0;
    for (int y = 0; y < image.pixelHeight(); y += 3) {
        for (int x = 0; x < image.pixelWidth(); x += 3) {
            // The middle of the pixel, turned from pixels into the wheel's points.
            const graphics::Point p{(x + 0.5) / scale, (y + 0.5) / scale};
            // Leaves out the outermost point of the rim, so the pixels compared lie wholly inside
            // the wheel and have to be opaque.
            if (std::hypot(p.x - kSide / 2, p.y - kSide / 2) > kSide / 2 - 1) continue;
            const graphics::Color want = wheel.colorAtPoint(p);
            // The pixel holds alpha in its top byte, then red, green and blue.
            const std::uint32_t got = image.pixel(x, y);
            ASSERT_EQ(got >> 24, 255u);
            const int diffs[] = {int((got >> 16) & 255) - int(std::lround(want.red() * 255)),
                                 int((got >> 8) & 255) - int(std::lround(want.green() * 255)),
                                 int(got & 255) - int(std::lround(want.blue() * 255))};
            for (int d : diffs) worst = std::max(worst, std::abs(d));
            ++checked;
        }
    }
    // Guards against a loop that skips nearly everything. Every third pixel each way gives about
    // 11000 at a scale of 2.
    EXPECT_GT(checked, 10000);
    // No tolerance: picture and colorAtPoint must round to the same byte in each channel.
    EXPECT_EQ(worst, 0);
}
