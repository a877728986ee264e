/*
 * Checks how the app sorts screens into device families and how its helpers depend on size, scale,
 * native scale, idiom and orientation. Each test puts a profile on the shared main screen, either
 * a named one or one made by use(), and then calls static functions that take no screen and so
 * read that shared state. The screen is therefore reset around every test. Families run from 0 to
 * 7, and 7 is also the answer when no other rule applies.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/support/MobileUsable.h"
#include "app/core/support/MobileUsableDevice.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Screen.h"

namespace {

using ui::InterfaceOrientation;
using ui::Screen;

class DeviceClassTest : public ::testing::Test {
protected:
    void SetUp() override { Screen::resetMain(); }
    void TearDown() override { Screen::resetMain(); }

    // Replaces the whole profile at once, so nothing from an earlier call in the same test is left
    // in size, scales or idiom. The idiom is a phone unless the caller says otherwise.
    static void use(double width, double height, double scale, double nativeScale,
                    ui::UserInterfaceIdiom idiom = ui::UserInterfaceIdiom::Phone) {
        Screen::main().setProfile({"test", "test", {width, height}, scale, nativeScale, idiom});
    }
};

// The names of the height tests that hold.
std::vector<std::string> heightTests() {
    std::vector<std::string> result;
    // Running the whole table, rather than the one expected test, also shows when a second test
    // holds for the same screen. Results keep the order of this table.
    const std::pair<const char*, bool (*)()> tests[] = {
        {"4OrLesser", &MobileUsableDevice::isIphone4OrLesser}, {"5", &MobileUsableDevice::isIphone5},
        {"6", &MobileUsableDevice::isPhone6},                   {"6Plus", &MobileUsableDevice::isPhone6Plus},
        {"X", &MobileUsableDevice::isPhoneX},                   {"X_Zoomed", &MobileUsableDevice::isPhoneX_Zoomed},
        {"11", &MobileUsableDevice::isPhone11},                 {"12Pro", &MobileUsableDevice::isPhone12Pro},
        {"12ProMax", &MobileUsableDevice::isPhone12ProMax},
    };
    for (const auto& [name, test] : tests)
        if (test()) result.push_back(name);
    return result;
}

TEST_F(DeviceClassTest, EveryProfileInBothOrientations) {
    struct Case {
        const char* profile;
        int family;
        std::vector<std::string> tests;
        bool fourInch;
    };
    // Zoomed profiles count as the smaller phone whose size they show: iphone12promax-zoomed gives
    // family 3 and the X test, just as iphonex does. Family 7 gathers unlike screens, among them
    // iphonese, iphone4s and ipad, so the height tests and the four-inch flag are needed to tell
    // those apart.
    const std::vector<Case> cases = {
        {"iphone12promax", 0, {"12ProMax"}, false},
        {"iphone12promax-zoomed", 3, {"X"}, false},
        {"iphone12pro", 1, {"12Pro"}, false},
        {"iphone12pro-zoomed", 4, {"X_Zoomed"}, false},
        {"iphone11", 2, {"11"}, false},
        {"iphone11-zoomed", 3, {"X"}, false},
        {"iphone11promax", 2, {"11"}, false},
        {"iphone11promax-zoomed", 3, {"X"}, false},
        {"iphonex", 3, {"X"}, false},
        {"iphonex-zoomed", 4, {"X_Zoomed"}, false},
        {"iphone8plus", 5, {"6Plus"}, false},
        {"iphone8plus-zoomed", 6, {"6"}, false},  // shows 375 x 667 with its native scale below its scale
        {"iphone8", 6, {"6"}, false},
        {"iphone8-zoomed", 7, {"5"}, true},  // 320 x 568 with its native scale above its scale
        {"iphonese", 7, {"5"}, true},
        {"iphone4s", 7, {"4OrLesser"}, false},
        {"ipad", 7, {}, false},
    };
    // A profile added to the platform list fails here until it gets a row of its own.
    ASSERT_EQ(cases.size(), ui::deviceProfiles().size());
    for (const Case& c : cases) {
        ASSERT_TRUE(Screen::main().selectProfile(c.profile)) << c.profile;
        // Turning the device must change none of the three answers, although the width and height
        // of the screen trade places.
        for (auto orientation : {InterfaceOrientation::Portrait, InterfaceOrientation::LandscapeRight,
                                 InterfaceOrientation::LandscapeLeft, InterfaceOrientation::PortraitUpsideDown}) {
            Screen::main().setOrientation(orientation);
            const std::string where = std::string(c.profile) + " orientation " + std::to_string(int(orientation));
            EXPECT_EQ(MoodDeviceClass(), c.family) << where;
            EXPECT_EQ(heightTests(), c.tests) << where;
            EXPECT_EQ(MoodIsFourInchScreen(), c.fourInch) << where;
        }
    }
}

TEST_F(DeviceClassTest, NativeScaleConditionsAndTheLandscapeWidthTests) {
    struct Case {
        double width, height, scale, nativeScale;
        int family;
    };
    // Rows of equal size differ in scale or native scale to show which condition decides. At 375 x
    // 667, native scales 2 of 2 and 2.88 of 3 both give family 6, but 2.2 of 2 does not. At 320 x
    // 693 it is the other way round: 3 of 3 falls to 7, and 3.5 of 3 gives family 4. The last row
    // has a size that no rule knows.
    const Case cases[] = {
        {390, 844, 3, 3.2, 7},  // upright, native scale differs: not family 1
        {844, 390, 3, 3.2, 1},  // the width test has no native-scale condition
        {428, 926, 3, 2.9, 7},
        {926, 428, 3, 3, 0},
        {320, 693, 3, 3, 7},  // 693 points only in the zoomed mode
        {320, 693, 3, 3.5, 4},
        {375, 667, 2, 2, 6},
        {375, 667, 3, 2.88, 6},
        {375, 667, 2, 2.2, 7},  // native scale above the scale: no rule takes it
        {320, 568, 2, 2.34375, 7},
        {320, 480, 2, 2, 7},
        {414, 736, 3, 2.608, 5},
        {400, 700, 3, 3, 7},
    };
    for (const Case& c : cases) {
        use(c.width, c.height, c.scale, c.nativeScale);
        EXPECT_EQ(MoodDeviceClass(), c.family) << c.width << " x " << c.height << " n " << c.nativeScale;
    }
    // A tablet of any size is family 7 and fails every phone height test.
    use(390, 844, 3, 3, ui::UserInterfaceIdiom::Pad);
    EXPECT_EQ(MoodDeviceClass(), 7);
    EXPECT_FALSE(MobileUsableDevice::isPhone12Pro());
    EXPECT_TRUE(MobileUsableDevice::isPadDevice());
    use(375, 812, 3, 3, ui::UserInterfaceIdiom::Unspecified);
    // An unspecified idiom ends at 7 as well, so it is not enough for a screen not to be a tablet.
    EXPECT_EQ(MoodDeviceClass(), 7);
}

TEST_F(DeviceClassTest, HeightTestsAllowAHundredthOfAPoint) {
    // 667.005 is off by 0.005 and passes, while 667.02 is off by 0.02 and fails.
    use(375, 667.005, 2, 2);
    EXPECT_TRUE(MobileUsableDevice::isPhone6());
    EXPECT_EQ(MoodDeviceClass(), 7);  // the family compares exactly
    use(375, 667.02, 2, 2);
    EXPECT_FALSE(MobileUsableDevice::isPhone6());
    use(667.005, 375, 2, 2);  // the longer side counts, whichever it is
    EXPECT_TRUE(MobileUsableDevice::isPhone6());

    // The 480-point test has no phone or scale condition, and smaller heights do not pass it.
    use(320, 480, 1, 1, ui::UserInterfaceIdiom::Pad);
    EXPECT_TRUE(MobileUsableDevice::isIphone4OrLesser());
    // This test is stricter than the one above: the same 320 x 480 passes it only further down, as
    // a phone at scale 2.
    EXPECT_FALSE(MobileUsableDevice::isIphone4());
    use(320, 400, 2, 2);
    EXPECT_FALSE(MobileUsableDevice::isIphone4OrLesser());
    use(320, 480, 2, 2);
    EXPECT_TRUE(MobileUsableDevice::isIphone4());
    EXPECT_FALSE(MobileUsableDevice::isIphone5());
}

// The first two calls differ only in orientation and both pass. The last two each change one
// thing, the scale or the idiom, and either change is enough to fail.
TEST_F(DeviceClassTest, FourInchScreenNeedsAPhoneAtScaleTwo) {
    use(320, 568, 2, 2);
    EXPECT_TRUE(MoodIsFourInchScreen());
    use(568, 320, 2, 2);
    EXPECT_TRUE(MoodIsFourInchScreen());
    use(320, 568, 3, 3);
    EXPECT_FALSE(MoodIsFourInchScreen());
    use(320, 568, 2, 2, ui::UserInterfaceIdiom::Pad);
    EXPECT_FALSE(MoodIsFourInchScreen());
}

TEST_F(DeviceClassTest, ScreenBoundsHelpers) {
    use(428, 926, 3, 3);
    Screen::main().setOrientation(InterfaceOrientation::LandscapeLeft);
    // Only mainScreenBounds follows the orientation. The portrait and landscape variants give the
    // short side first or the long side first however the device is held.
    EXPECT_EQ(MobileUsableDevice::mainScreenBounds(), graphics::Rect(0, 0, 926, 428));
    EXPECT_EQ(MobileUsableDevice::mainScreenBoundsPortrait(), graphics::Rect(0, 0, 428, 926));
    EXPECT_EQ(MobileUsableDevice::mainScreenBoundsLandscape(), graphics::Rect(0, 0, 926, 428));
    // The origin stays at 1, 2 and only width 3 and height 4 change places.
    EXPECT_EQ(MobileUsableDevice::swapFrameSizeValues({1, 2, 3, 4}), graphics::Rect(1, 2, 4, 3));
    // With equal sides there is no longer one to pick, and the bounds must come back as they are.
    use(500, 500, 2, 2);
    EXPECT_EQ(MobileUsableDevice::mainScreenBoundsPortrait(), graphics::Rect(0, 0, 500, 500));
}

// The choosers ask only for the idiom: the first value on a phone of any size, the second on anything else.
TEST_F(DeviceClassTest, PhoneOrTabletChoosersFollowTheIdiomAlone) {
    struct Case {
        double width, height;
        ui::UserInterfaceIdiom idiom;
        bool phone;
    };
    // Size and idiom are set against each other: a phone as large as 1024 x 1366, and a tablet as
    // small as 320 x 568. A chooser that looked at the size would fail these rows.
    const Case cases[] = {
        {390, 844, ui::UserInterfaceIdiom::Phone, true},
        {1024, 1366, ui::UserInterfaceIdiom::Phone, true},
        {320, 568, ui::UserInterfaceIdiom::Pad, false},
        {375, 812, ui::UserInterfaceIdiom::Unspecified, false},
    };
    const graphics::Color red(1, 0, 0, 1), blue(0, 0, 1, 0.5);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " idiom " +
                     std::to_string(static_cast<int>(c.idiom)));
        use(c.width, c.height, 2, 2, c.idiom);
        EXPECT_EQ(MobileUsable::floatIfPhone(1.5, 2.5), c.phone ? 1.5 : 2.5);
        EXPECT_EQ(MobileUsable::integerIfPhone(-3, 7), c.phone ? -3 : 7);
        EXPECT_EQ(MobileUsable::colorIfPhone(red, blue), c.phone ? red : blue);
        const auto expected = ui::imageNamed(c.phone ? "cvSwitchHandle" : "cvSwitchTrack");
        ASSERT_TRUE(expected);
        // Sharing pixels with the image loaded by name shows which of the two names was used;
        // equal dimensions would not be proof.
        EXPECT_TRUE(MobileUsable::imageIfPhone("cvSwitchHandle", "cvSwitchTrack").sharesPixelsWith(expected));
    }
    // Only the chosen name must name an image.
    use(390, 844, 3, 3);
    EXPECT_TRUE(MobileUsable::imageIfPhone("cvSwitchTrack", "no such image"));
    // When the chosen name has no image the result is empty, and the other name is not tried
    // instead.
    EXPECT_FALSE(MobileUsable::imageIfPhone("no such image", "cvSwitchTrack"));
}

}  // namespace
