/*
 * Makes colours from 0..255 components and draws a striped rectangle image: the background is
 * filled first, then the vertical lines are painted over it from left to right. The bitmap has the
 * frame's size, so a line that starts inside it but reaches past the right edge is cut off.
 */
#include "app/core/support/MobileUsable.h"
#include "platform/graphics/BitmapContext.h"

graphics::Color MobileUsable::colorFromRGBWithRed(double red, double withGreen, double withBlue, double withAlpha) {
    return graphics::Color::fromRGB255(red, withGreen, withBlue, withAlpha);
}

graphics::Image MobileUsable::coloredRectImageWithFrame(const graphics::Rect& frame,
                                                        const graphics::Color& withBackgroundColor,
                                                        double withVerticalLinesWidth,
                                                        const graphics::Color& withVerticalLinesColor,
                                                        double withIntervalBetweenVerticalLines,
                                                        double withFirstVerticalLineShift) {
    graphics::BitmapContext context(frame.size, 2, false);
    // Without a usable bitmap the caller gets a default-constructed image.
    if (!context.isValid()) return {};
    graphics::Canvas& canvas = context.canvas();
    canvas.setFillColor(withBackgroundColor);
    canvas.fillRect(frame);
    canvas.setFillColor(withVerticalLinesColor);
    const double width = frame.size.width, height = frame.size.height;
    // Width 100, shift 10 and interval 30 give lines at 10, 40 and 70; 100 is no longer below the
    // width.
    for (double s = withFirstVerticalLineShift; s < width;) {
        canvas.fillRect(graphics::Rect(s, 0, withVerticalLinesWidth, height));
        // An interval that does not move the position on (zero, negative, too small to count) would
        // redraw the same line for ever: the one line is the whole picture.
        const double next = s + withIntervalBetweenVerticalLines;
        // The negated test also ends the loop when the next position is NaN.
        if (!(next > s)) break;
        s = next;
    }
    return context.image();
}
