#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Calendar.h"
#include "platform/foundation/Date.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "app/core/support/MobileUsableControls.h"
#include "app/core/support/MobileUsableDevice.h"
#include "app/core/support/MobileUsableLayout.h"

// Stateless helpers shared by every screen: system facts, files, colours and checksums. One toolbox: the device tests, the layout and text helpers and the control conveniences live in their
// own headers and are reached through this class as well.
class MobileUsable : public MobileUsableDevice, public MobileUsableLayout, public MobileUsableControls {
public:
    // Build and system facts. There is no phone system here: its version and the device's model name
    // are process-wide settings with fixed defaults, which tests replace (an empty value restores them).
    static constexpr const char* kDefaultSystemVersion = "14.0";
    static constexpr const char* kDefaultDeviceModelName = "Desktop";
    static std::string systemVersion();
    static void setSystemVersion(const std::string& version);
    static std::string deviceModelName();
    static void setDeviceModelName(const std::string& name);

    static bool isDebugBuild();
    static bool isDeviceSimulator();
    // The integer before the first "." of the system version (0 when it does not start with one).
    static int iosVersionFirstInteger();
    static bool iosVersionIsEqualToInteger(int major);
    static bool iosVersionIsLesserThanInteger(int major);
    static bool iosVersionIsEqualOrLesserThanInteger(int major);
    static bool isIOS7OrLesser();
    static bool isIOS6OrLesser();

    // A random integer in [start, end) from the cryptographic source; an empty or reversed range gives start.
    static int64_t randomNumberAtRangeExcludingEndWithStartNumber(int64_t start, int64_t endNumber);
    // Whether a is strictly later than b.
    static bool date(foundation::Date a, foundation::Date countingFromZeroBiggerThanDate);
    // The calendar difference from start to end in the current calendar: era, years, months, days, hours,
    // minutes and seconds.
    static foundation::DateComponents differenceBetweenStartDate(foundation::Date start, foundation::Date andEndDate);
    template <class T>
    static bool array(const std::vector<T>& values, size_t hasIndex) {
        return hasIndex < values.size();
    }

    static std::string applicationLibraryDirectoryPath();
    // Kept for the callers that log through it; writes nothing.
    static void appendUTF16StringToTESTLOGFile(const std::string& text);

    // Phone-or-tablet choosers: the first value on a phone (isPhoneDevice), else the second. The image form
    // takes bundled image names and answers the chosen one's image.
    static graphics::Image imageIfPhone(const std::string& imageName, const std::string& withImageIfPad);
    static double floatIfPhone(double value, double withFloatIfPad);
    static int64_t integerIfPhone(int64_t value, int64_t withIntegerIfPad);
    static graphics::Color colorIfPhone(const graphics::Color& color, const graphics::Color& withColorIfPad);

    // Colours and images (MobileUsableGraphics.cpp). Red, green and blue on the scale 0..255, alpha 0..1.
    static graphics::Color colorFromRGBWithRed(double red, double withGreen, double withBlue, double withAlpha);
    // An image of the frame's size at scale 2: the frame filled with the background, then vertical lines of
    // the line width over the full height at first shift, first shift + interval, ... while left of the width.
    static graphics::Image coloredRectImageWithFrame(const graphics::Rect& frame,
                                                     const graphics::Color& withBackgroundColor,
                                                     double withVerticalLinesWidth,
                                                     const graphics::Color& withVerticalLinesColor,
                                                     double withIntervalBetweenVerticalLines,
                                                     double withFirstVerticalLineShift);

    // Lower-case hexadecimal MD5 of the file's contents; "" when nothing exists at the path. Something that
    // exists but cannot be read as a file (a folder, no permission) digests as zero bytes.
    static std::string md5HashOfPath(const std::string& path);
    // The same for a "file://" URL (percent escapes decoded); "" for no URL or one that is not a file URL.
    static std::string md5HashOfURL(const std::optional<std::string>& fileURL);
};

// Whether the system version, read as a single-precision number ("12.4.1" reads as 12.4), is at least v.
bool MoodSystemVersionAtLeast(double version);
