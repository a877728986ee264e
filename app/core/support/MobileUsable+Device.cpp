/*
 * Classifies the device from the main screen's idiom, bounds and scales, read afresh at each call.
 * The size tests compare against fixed point heights, and the single-model ones first turn the
 * bounds to portrait so that rotation does not change the answer. MoodDeviceClass instead checks
 * both dimensions and also weighs the native scale against the scale.
 */
#include <cmath>
#include <utility>

#include "app/core/support/MobileUsableDevice.h"
#include "platform/ui/Screen.h"

namespace {

bool reportsPhone() { return ui::Screen::main().idiom() == ui::UserInterfaceIdiom::Phone; }

double portraitHeight() { return MobileUsableDevice::mainScreenBoundsPortrait().size.height; }

}  // namespace

int MoodDeviceClass() {
    const ui::Screen& screen = ui::Screen::main();
    // 7 is both the answer for anything but a phone and the fallback for a phone size not listed
    // below.
    if (!reportsPhone()) return 7;
    const graphics::Size size = screen.bounds().size;
    const double h = size.height, w = size.width;
    // A native scale that differs from the scale tells apart screens with the same size in points.
    const double n = screen.nativeScale(), s = screen.scale();
    // The order matters: the zoomed and native-scale cases must win over the plain sizes they share.
    if ((h == 926 && n == s) || w == 926) return 0;
    if ((h == 844 && n == s) || w == 844) return 1;
    if (h == 896 || w == 896) return 2;
    if ((h == 693 || w == 693) && n > s) return 4;
    if (h == 812 || w == 812) return 3;
    // Equal scales also reach 6 further down, so a 667-point screen falls to 7 only when its
    // native scale is above its scale.
    if ((h == 667 || w == 667) && n < s) return 6;
    if (h == 736 || w == 736) return 5;
    if ((h == 568 || w == 568) && n > s) return 7;
    if ((h == 667 || w == 667) && n == s) return 6;
    return 7;
}

bool MoodIsFourInchScreen() {
    const ui::Screen& screen = ui::Screen::main();
    if (!reportsPhone()) return false;
    const double scale = screen.scale();
    if (scale != 2) return false;
    const graphics::Size size = screen.bounds().size;
    // Compares pixels in either orientation: 568 points at scale 2 make 1136.
    return size.width * scale == 1136 || size.height * scale == 1136;
}

graphics::Rect MobileUsableDevice::mainScreenBounds() { return ui::Screen::main().bounds(); }

graphics::Rect MobileUsableDevice::swapFrameSizeValues(const graphics::Rect& rect) {
    return {rect.origin, {rect.size.height, rect.size.width}};
}

// Swaps the sides only when the width is the larger: 844 x 390 becomes 390 x 844, and a square
// stays as it is. The origin is not swapped.
graphics::Rect MobileUsableDevice::mainScreenBoundsPortrait() {
    graphics::Rect bounds = mainScreenBounds();
    return bounds.size.width > bounds.size.height ? swapFrameSizeValues(bounds) : bounds;
}

graphics::Rect MobileUsableDevice::mainScreenBoundsLandscape() {
    graphics::Rect bounds = mainScreenBounds();
    return bounds.size.height > bounds.size.width ? swapFrameSizeValues(bounds) : bounds;
}

bool MobileUsableDevice::floatNumber(double number, double isEqualToFloatNumber) {
    // The tolerance absorbs rounding in computed sizes: 667.005 matches 667, 667.02 does not.
    return std::fabs(number - isEqualToFloatNumber) < 0.01;
}

bool MobileUsableDevice::isPhoneDevice() { return reportsPhone(); }
bool MobileUsableDevice::isPadDevice() { return ui::Screen::main().idiom() == ui::UserInterfaceIdiom::Pad; }
// Exactly 2, so a screen of scale 3 answers false here and in the tests built on this one.
bool MobileUsableDevice::isRetina() { return ui::Screen::main().scale() == 2; }
bool MobileUsableDevice::isIphone4OrLesser() { return floatNumber(portraitHeight(), 480); }
bool MobileUsableDevice::isIphone4() { return isRetina() && floatNumber(portraitHeight(), 480); }
bool MobileUsableDevice::isIphone5() { return isRetina() && floatNumber(portraitHeight(), 568); }
// This and the tests below ignore the native scale, so they can differ from MoodDeviceClass: a
// 667-point phone whose native scale exceeds its scale is true here but class 7 there.
bool MobileUsableDevice::isPhone6() { return isPhoneDevice() && floatNumber(portraitHeight(), 667); }
bool MobileUsableDevice::isPhone6Plus() { return isPhoneDevice() && floatNumber(portraitHeight(), 736); }
bool MobileUsableDevice::isPhoneX() { return isPhoneDevice() && floatNumber(portraitHeight(), 812); }
bool MobileUsableDevice::isPhoneX_Zoomed() { return isPhoneDevice() && floatNumber(portraitHeight(), 693); }
bool MobileUsableDevice::isPhone11() { return isPhoneDevice() && floatNumber(portraitHeight(), 896); }
bool MobileUsableDevice::isPhone12Pro() { return isPhoneDevice() && floatNumber(portraitHeight(), 844); }
bool MobileUsableDevice::isPhone12ProMax() { return isPhoneDevice() && floatNumber(portraitHeight(), 926); }
