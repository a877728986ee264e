#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphics/Geometry.h"

namespace ui {

enum class UserInterfaceIdiom { Unspecified = -1, Phone = 0, Pad = 1 };

// The phone's numbering of interface orientations.
enum class InterfaceOrientation {
    Unknown = 0,
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeLeft = 4,   // home button (or bottom edge) on the left
    LandscapeRight = 3,  // home button on the right
};

bool isLandscape(InterfaceOrientation orientation);

// One screen a device shows: its size in points held upright, its scale (points to pixels) and its native
// scale (the panel's real ratio; it differs from the scale in the zoomed display modes).
struct DeviceProfile {
    std::string name;         // "iphone12pro", "iphone8plus-zoomed", "ipad"...
    std::string description;  // for people: "iPhone 12 Pro (390 x 844 @3x)"
    graphics::Size portraitSize;
    double scale = 1;
    double nativeScale = 1;
    UserInterfaceIdiom idiom = UserInterfaceIdiom::Phone;
};

// Every profile the program knows, one per screen family and zoomed mode, and a tablet.
const std::vector<DeviceProfile>& deviceProfiles();
// The profile of that name, or null.
const DeviceProfile* findDeviceProfile(std::string_view name);
// The profile a screen starts with.
inline constexpr const char* kDefaultDeviceProfile = "iphone12pro";

// The main screen: metrics from a device profile and the current interface orientation. Process-wide;
// tests choose a profile and reset it.
class Screen {
public:
    static Screen& main();
    // Back to the default profile, upright.
    static void resetMain();

    // False (and nothing changes) for an unknown name.
    bool selectProfile(std::string_view name);
    void setProfile(const DeviceProfile& profile);
    const DeviceProfile& profile() const { return profile_; }

    // Bounds in points as the current orientation gives them: width and height swap in landscape.
    graphics::Rect bounds() const;
    double scale() const { return profile_.scale; }
    double nativeScale() const { return profile_.nativeScale; }
    UserInterfaceIdiom idiom() const { return profile_.idiom; }

    InterfaceOrientation orientation() const { return orientation_; }
    // Unknown is ignored. Windows follow through the application's status-bar orientation.
    void setOrientation(InterfaceOrientation orientation);

private:
    Screen();
    DeviceProfile profile_;
    InterfaceOrientation orientation_ = InterfaceOrientation::Portrait;
};

}  // namespace ui
