#pragma once
#include "platform/graphics/Geometry.h"

// The screen family 0..7 of the main screen, for the tables of layout constants: 0 428 x 926, 1 390 x 844,
// 2 414 x 896, 3 375 x 812, 4 320 x 693 (zoomed), 5 414 x 736, 6 375 x 667, 7 everything else (small
// phones, zoomed 667-point phones, tablets). Read afresh at every call; the same in both orientations.
int MoodDeviceClass();
// A phone showing 320 x 568 points at scale 2 (1136 pixels on the long side).
bool MoodIsFourInchScreen();

// The device tests of MobileUsable: each recognises one portrait height (the longer side of the main
// screen, within 0.01 points), whatever the orientation and native scale.
struct MobileUsableDevice {
    // The main screen's bounds as the current orientation gives them.
    static graphics::Rect mainScreenBounds();
    // The same with the longer side as the height (or as the width).
    static graphics::Rect mainScreenBoundsPortrait();
    static graphics::Rect mainScreenBoundsLandscape();
    // Width and height exchanged, origin kept.
    static graphics::Rect swapFrameSizeValues(const graphics::Rect& rect);
    // The two numbers differ by less than 0.01.
    static bool floatNumber(double number, double isEqualToFloatNumber);

    static bool isPhoneDevice();
    static bool isPadDevice();
    // The main screen's scale is exactly 2.
    static bool isRetina();
    // Portrait height 480, with no phone or scale condition.
    static bool isIphone4OrLesser();
    static bool isIphone4();
    static bool isIphone5();
    static bool isPhone6();
    static bool isPhone6Plus();
    static bool isPhoneX();
    static bool isPhoneX_Zoomed();
    static bool isPhone11();
    static bool isPhone12Pro();
    static bool isPhone12ProMax();
};
