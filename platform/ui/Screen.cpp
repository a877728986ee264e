/*
 * Supplies screen metrics from a fixed table of device profiles and one process-wide screen. The
 * screen holds its own copy of the chosen profile together with an orientation, and works out its
 * bounds from both on request, so a change of either shows in the next call. Nothing here
 * announces such a change to a caller.
 */
#include "platform/ui/Screen.h"

#include <utility>

namespace ui {

bool isLandscape(InterfaceOrientation orientation) {
    return orientation == InterfaceOrientation::LandscapeLeft || orientation == InterfaceOrientation::LandscapeRight;
}

const std::vector<DeviceProfile>& deviceProfiles() {
    // Zoomed display modes show a smaller phone's points on the same panel, so their native scale
    // differs from the scale: above it where the points are fewer than the panel was drawn for, below
    // it on the 736-point phones, whose panels have always been downsampled.
    using P = UserInterfaceIdiom;
    // Native scale times the points gives the panel's pixels: 320 x 2.34375 is 750 for the zoomed
    // iPhone 8, the same as 375 x 2 unzoomed. The table is built once and stays constant, so
    // pointers to its entries remain valid while the program runs.
    static const std::vector<DeviceProfile> profiles = {
        {"iphone12promax", "iPhone 12 Pro Max (428 x 926 @3x)", {428, 926}, 3, 3, P::Phone},
        {"iphone12promax-zoomed", "iPhone 12 Pro Max, zoomed (375 x 812 @3x)", {375, 812}, 3, 3.428, P::Phone},
        {"iphone12pro", "iPhone 12 Pro (390 x 844 @3x)", {390, 844}, 3, 3, P::Phone},
        {"iphone12pro-zoomed", "iPhone 12 Pro, zoomed (320 x 693 @3x)", {320, 693}, 3, 3.656, P::Phone},
        {"iphone11", "iPhone 11 (414 x 896 @2x)", {414, 896}, 2, 2, P::Phone},
        {"iphone11-zoomed", "iPhone 11, zoomed (375 x 812 @2x)", {375, 812}, 2, 2.208, P::Phone},
        {"iphone11promax", "iPhone 11 Pro Max (414 x 896 @3x)", {414, 896}, 3, 3, P::Phone},
        {"iphone11promax-zoomed", "iPhone 11 Pro Max, zoomed (375 x 812 @3x)", {375, 812}, 3, 3.312, P::Phone},
        {"iphonex", "iPhone X (375 x 812 @3x)", {375, 812}, 3, 3, P::Phone},
        {"iphonex-zoomed", "iPhone X, zoomed (320 x 693 @3x)", {320, 693}, 3, 3.516, P::Phone},
        {"iphone8plus", "iPhone 8 Plus (414 x 736 @3x)", {414, 736}, 3, 2.608, P::Phone},
        {"iphone8plus-zoomed", "iPhone 8 Plus, zoomed (375 x 667 @3x)", {375, 667}, 3, 2.88, P::Phone},
        {"iphone8", "iPhone 8 (375 x 667 @2x)", {375, 667}, 2, 2, P::Phone},
        {"iphone8-zoomed", "iPhone 8, zoomed (320 x 568 @2x)", {320, 568}, 2, 2.34375, P::Phone},
        {"iphonese", "iPhone SE (320 x 568 @2x)", {320, 568}, 2, 2, P::Phone},
        {"iphone4s", "iPhone 4s (320 x 480 @2x)", {320, 480}, 2, 2, P::Phone},
        {"ipad", "iPad (768 x 1024 @2x)", {768, 1024}, 2, 2, P::Pad},
    };
    return profiles;
}

const DeviceProfile* findDeviceProfile(std::string_view name) {
    for (const DeviceProfile& profile : deviceProfiles())
        if (profile.name == name) return &profile;
    return nullptr;
}

// The default name has to stay in the table, because the result is dereferenced without a null
// check here and in resetMain.
Screen::Screen() : profile_(*findDeviceProfile(kDefaultDeviceProfile)) {}

Screen& Screen::main() {
    static Screen screen;
    return screen;
}

void Screen::resetMain() {
    Screen& screen = main();
    // Resets the same object in place, so references already taken from main() stay good.
    screen.profile_ = *findDeviceProfile(kDefaultDeviceProfile);
    screen.orientation_ = InterfaceOrientation::Portrait;
}

bool Screen::selectProfile(std::string_view name) {
    const DeviceProfile* profile = findDeviceProfile(name);
    if (!profile) return false;
    profile_ = *profile;
    return true;
}

void Screen::setProfile(const DeviceProfile& profile) { profile_ = profile; }

graphics::Rect Screen::bounds() const {
    graphics::Size size = profile_.portraitSize;
    // Only the local copy is swapped and the profile stays upright. The default 390 x 844 becomes
    // 844 x 390 in landscape, while upside down keeps 390 x 844.
    if (isLandscape(orientation_)) std::swap(size.width, size.height);
    return {{0, 0}, size};
}

void Screen::setOrientation(InterfaceOrientation orientation) {
    if (orientation != InterfaceOrientation::Unknown) orientation_ = orientation;
}

}  // namespace ui
