#pragma once
#include <string>

#include "platform/graphics/Geometry.h"

// Layout constants of the graph by device class (MoodDeviceClass, MoodIsFourInchScreen), read at each call.

// The drawing surface's graph width A and height B: (0, 0, A, B).
graphics::Rect MoodGraphAreaFrameForDevice();
// The graph view's scroll view and the zoom label inside the graph view.
graphics::Rect MoodGraphScrollFrameForDevice();
graphics::Rect MoodGraphZoomLabelFrameForDevice();
// The bundle image whose size tiles the graph's background.
std::string MoodGraphBackgroundImageNameForDevice();
// The row of date labels, 16 points above the bottom of the surface.
double MoodGraphDateLabelRowForDevice();
// The graph view's frame on the graph screen.
graphics::Rect MoodGraphFrameForDevice();
