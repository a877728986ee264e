/*
 * Looks up the mood graph's layout by device class. The frames depend on each other: in each class
 * the graph view is 8 points wider and 2 taller than its scroll view, and the drawing surface is
 * as tall as the scroll view, so a change in one table has to be carried into the others.
 */
#include "app/statistics/graph/GraphDeviceTables.h"

#include "app/core/support/MobileUsableDevice.h"

using graphics::Rect;

// Against the scroll view, the surface is 62 points wider in classes 0 to 4 (876 to 814) and 26
// narrower in classes 5 to 7 (686 to 712).
Rect MoodGraphAreaFrameForDevice() {
    switch (MoodDeviceClass()) {
        case 0: return {0, 0, 876, 352};
        case 1: return {0, 0, 794, 314};
        case 2: return {0, 0, 846, 338};
        case 3: return {0, 0, 762, 299};
        case 4: return {0, 0, 643, 244};
        case 5: return {0, 0, 686, 338};
        case 6: return {0, 0, 617, 299};
        case 7: return MoodIsFourInchScreen() ? Rect(0, 0, 518, 244) : Rect(0, 0, 430, 244);
        default: return {0, 0, 876, 352};
    }
}

Rect MoodGraphScrollFrameForDevice() {
    switch (MoodDeviceClass()) {
        case 0: return {4, 1, 814, 352};
        case 1: return {4, 1, 732, 314};
        case 2: return {4, 1, 784, 338};
        case 3: return {4, 1, 700, 299};
        case 4: return {4, 1, 581, 244};
        case 5: return {4, 1, 712, 338};
        case 6: return {4, 1, 643, 299};
        case 7: return MoodIsFourInchScreen() ? Rect(4, 1, 544, 244) : Rect(4, 1, 456, 244);
        default: return {4, 1, 814, 352};
    }
}

// In classes 5 to 7 the label's centre lies 8 points right of the graph view's middle: for class
// 5, 720 / 2 + 8 - 200 / 2 = 268.
Rect MoodGraphZoomLabelFrameForDevice() {
    switch (MoodDeviceClass()) {
        case 0:
        case 1:
        case 2:
        case 3: return {344, 100, 200, 20};
        case 4: return {140, 100, 200, 20};
        case 5: return {268, 100, 200, 20};
        case 6: return {233.5, 100, 200, 20};
        case 7: return MoodIsFourInchScreen() ? Rect(184, 100, 200, 20) : Rect(140, 100, 200, 20);
        default: return {344, 100, 200, 20};
    }
}

std::string MoodGraphBackgroundImageNameForDevice() {
    switch (MoodDeviceClass()) {
        case 0: return "grapGradient6_7L";
        case 1: return "grapGradient6_1L";
        case 2:
        case 5: return "grapGradient5_5L";
        case 3:
        case 6: return "grapGradient4_7L";
        default: return "grapGradientL";
    }
}

// Classes 4 and 7 fall to the default, both surfaces being 244 high: 244 - 16 = 228.
double MoodGraphDateLabelRowForDevice() {
    switch (MoodDeviceClass()) {
        case 0: return 336;
        case 1: return 298;
        case 2:
        case 5: return 322;
        case 3:
        case 6: return 283;
        default: return 228;
    }
}

Rect MoodGraphFrameForDevice() {
    switch (MoodDeviceClass()) {
        case 1: return {52, 16, 740, 316};
        case 2: return {52, 16, 792, 340};
        case 3: return {52, 16, 708, 301};
        case 4: return {52, 16, 589, 246};
        case 5: return {8, 16, 720, 340};
        case 6: return {8, 16, 651, 301};
        // The literals are doubles because braces reject a run-time int that would narrow to
        // double.
        case 7: return {8, 16, MoodIsFourInchScreen() ? 552.0 : 464.0, 246};
        default: return {52, 16, 822, 354};
    }
}
