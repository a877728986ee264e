/*
 * Pins down what a RecordingCanvas logs in place of drawing: the geometry as it was passed in, the
 * same geometry in device space, and the graphics state in force at the call. The tests issue
 * canvas calls, then read the log back whole or by kind.
 */
#include <gtest/gtest.h>

#include "platform/graphics/RecordingCanvas.h"

using namespace graphics;
using Kind = RecordedOperation::Kind;

TEST(RecordingCanvas, LogsRawAndDeviceGeometryWithState) {
    RecordingCanvas c({320, 480}, AffineTransform::scale(2, 2));
    c.translate(10, 20);
    c.setFillColor(Color(1, 0, 0));
    c.setShadow({0, 2}, 2, Color::darkGray());
    c.fillRect(Rect(0, 0, 5, 5));
    c.clearShadow();
    c.scale(1, -1);  // a flipped system, as charts draw upwards
    c.setLineWidth(3);
    c.strokeLine({0, 0}, {10, 10});

    ASSERT_EQ(c.operations().size(), 2u) << c.describe();
    const RecordedOperation& fill = c.operations()[0];
    EXPECT_EQ(fill.kind, Kind::FillPath);
    EXPECT_EQ(fill.rect, Rect(0, 0, 5, 5));
    // The translation applies before the base scale: (0 + 10) * 2 = 20, (0 + 20) * 2 = 40, and 5 *
    // 2 = 10 for the sides.
    EXPECT_EQ(fill.deviceBounds, Rect(20, 40, 10, 10));
    EXPECT_EQ(fill.color(), Color(1, 0, 0));
    EXPECT_EQ(fill.state.shadow.offset, (Size{0, 2}));

    const RecordedOperation& stroke = c.operations()[1];
    EXPECT_EQ(stroke.kind, Kind::StrokePath);
    // Element 1 is the line's end. Its y runs upwards after the flip: (20 - 10) * 2 = 20.
    EXPECT_EQ(stroke.devicePath.elements()[1].points[0], (Point{40, 20}));
    EXPECT_EQ(stroke.state.lineWidth, 3);
    EXPECT_EQ(stroke.color(), Color::black());
}

TEST(RecordingCanvas, RecordsImagesTextClipsAndNothingRefused) {
    RecordingCanvas c({100, 100});
    bool painted = false;
    c.save();
    c.clipToRect(Rect(10, 10, 50, 50));
    EXPECT_EQ(c.clipBoundingBox(), Rect(10, 10, 50, 50));
    c.translate(5, 0);
    c.drawText({"#sleep", Rect(0, 0, 40, 18), {0, 0}, Color::white(), "Nimbus Sans 15"},
               [&](cairo_t*) { painted = true; });
    c.drawImage(Image::filled(4, 4, Color::white()), Rect(1, 2, 3, 4));
    // A NaN coordinate gets the call refused: it is counted but leaves no operation in the log.
    c.drawImage(Image::filled(4, 4, Color::white()), Rect(NAN, 2, 3, 4));
    c.restore();
    EXPECT_EQ(c.clipBoundingBox(), Rect(0, 0, 100, 100));
    c.drawLinearGradient(Gradient(std::vector<Color>{Color::black(), Color::white()}), {0, 0}, {0, 100});

    EXPECT_FALSE(painted);  // nothing is drawn
    ASSERT_EQ(c.operations(Kind::Text).size(), 1u);
    const RecordedOperation text = c.operations(Kind::Text)[0];
    EXPECT_EQ(text.text.text, "#sleep");
    // Only the translation by 5 is applied; the bounds are not cut to the clip, which starts at
    // (10, 10).
    EXPECT_EQ(text.deviceBounds, Rect(5, 0, 40, 18));
    ASSERT_EQ(c.operations(Kind::DrawImage).size(), 1u);
    EXPECT_EQ(c.operations(Kind::DrawImage)[0].deviceBounds, Rect(6, 2, 3, 4));
    EXPECT_EQ(c.operations(Kind::Clip).size(), 1u);
    // A gradient has no shape of its own, so its bounds are the clip, here the whole canvas again
    // after restore.
    EXPECT_EQ(c.operations(Kind::LinearGradient)[0].deviceBounds, Rect(0, 0, 100, 100));
    EXPECT_EQ(c.refusedCount(), 1u);
}
