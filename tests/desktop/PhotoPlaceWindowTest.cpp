/*
 * Walks one diary entry through the running desktop program, from a tap on a level to the history,
 * judging the photo and place stages by colours in its screenshots. Fixed screen points serve both
 * the taps and the pixel checks, and the shots saved as pictures are the same images the checks
 * read. Fixtures and defaults are written before the session starts, and the steps keep a strict
 * order because each tap relies on the screen the previous one opened.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/ImageCodec.h"
#include "tests/desktop/DesktopSession.h"
#include "tests/support/PhotoFixtures.h"
#include "tests/support/ScreenTestReset.h"
#include "tests/support/TempDataRoot.h"

namespace {

using desktoptest::DesktopSession;

// Where things are on the session's screen (iphonese, 320 x 568 points), as the interface files place them.
struct At {
    double x, y;
};
// Taps at these points find nothing by name, so a control that moves on its screen makes the tap
// land elsewhere, and the failure may only show in a later colour check.
constexpr At kLevel7{160, 216}, kPhotoButton{265, 187}, kPlaceButton{265, 263}, kEditorDone{281, 42};
constexpr At kChooseFromLibrary{160, 486}, kFirstTile{40, 104}, kPlaceMap{160, 316}, kPlaceDone{284, 42};

std::uint32_t pixelAt(const graphics::Image& shot, At at) {
    return shot.pixel(int(at.x * DesktopSession::kZoom), int(at.y * DesktopSession::kZoom));
}
// Compares red, green and blue, each within 60, and ignores the top byte. Against 0xffff0000 a
// pixel of 0xffd01020 differs by 47, 16 and 32 and passes, which leaves room for scaling and photo
// compression.
bool looksLike(std::uint32_t pixel, std::uint32_t colour) {
    for (int shift : {16, 8, 0})
        if (std::abs(int(pixel >> shift & 255) - int(colour >> shift & 255)) > 60) return false;
    return true;
}

// A person makes an entry with a photo from the library and a place dragged on the map, in the real window;
// each screen it reaches is kept as a picture.
TEST(PhotoPlaceWindowTest, AnEntryGetsALibraryPhotoAndADraggedPlace) {
    testsupport::TempDataRoot home;
    testsupport::ScopedPicturesFolder pictures;
    testsupport::writePhotoFixtures(pictures);
    {
        // Both flags are synchronized to the data root before the session starts, so the walk
        // begins on the capture screen instead of a tutorial.
        auto defaults = foundation::UserDefaults::standard();
        defaults->setBool("tutorialCompleted", true);
        defaults->setBool("tutorialSyncCompleted", true);
        defaults->synchronize();
        foundation::UserDefaults::resetStandard();
    }
    DesktopSession session(home.path());
    session.start();
    auto keep = [&](const std::string& name) {
        graphics::Image shot = session.shot();
        graphics::writePNGFile(shot, testsupport::artifactPath("window-" + name + ".png"));
        return shot;
    };
    keep("capture");
    session.tap(kLevel7.x, kLevel7.y);
    desktoptest::pause(1);
    keep("editor");
    session.tap(kPhotoButton.x, kPhotoButton.y);
    keep("photo-sheet");
    session.tap(kChooseFromLibrary.x, kChooseFromLibrary.y);
    desktoptest::pause(1.5);
    const graphics::Image picker = keep("photo-picker");
    // The newest file, turned.jpg, shows upright: red top left, white bottom right.
    EXPECT_TRUE(looksLike(pixelAt(picker, {kFirstTile.x - 15, kFirstTile.y - 15}), 0xffff0000u)) << std::hex << pixelAt(picker, {25, 89});
    EXPECT_TRUE(looksLike(pixelAt(picker, {kFirstTile.x + 15, kFirstTile.y + 15}), 0xffffffffu));
    session.tap(kFirstTile.x, kFirstTile.y);
    desktoptest::pause(1);
    const graphics::Image withPhoto = keep("editor-photo");
    EXPECT_TRUE(looksLike(pixelAt(withPhoto, {kPhotoButton.x - 14, kPhotoButton.y - 14}), 0xffff0000u))
        << std::hex << pixelAt(withPhoto, {kPhotoButton.x - 14, kPhotoButton.y - 14});
    EXPECT_TRUE(looksLike(pixelAt(withPhoto, {kPhotoButton.x + 14, kPhotoButton.y + 14}), 0xffffffffu));

    session.tap(kPlaceButton.x, kPlaceButton.y);
    desktoptest::pause(2.5);
    const graphics::Image before = keep("place-picker");
    const std::string window = session.run("xdotool search --onlyvisible --name '^Mood diary' | head -1");
    auto move = [&](double x, double y) {
        session.run("xdotool mousemove --window " + window + " " + std::to_string(int(x * DesktopSession::kZoom)) + " " +
                    std::to_string(int(y * DesktopSession::kZoom)));
    };
    move(kPlaceMap.x, kPlaceMap.y);
    session.run("xdotool mousedown 1");
    // The drag goes from (160, 316) to (80, 366) in ten moves of 8 points left and 5 down, with
    // short pauses so the program sees a moving pointer and not one jump.
    for (int step = 1; step <= 10; ++step) {
        move(kPlaceMap.x - 8 * step, kPlaceMap.y + 5 * step);
        desktoptest::pause(0.03);
    }
    session.run("xdotool mouseup 1");
    desktoptest::pause(1.5);
    const graphics::Image dragged = keep("place-dragged");
    // The grid is in picture pixels, not points: 70 rows by 60 columns give 4200 samples. Over 50
    // must differ, so a small change such as a redrawn label is not enough.
    int changed = 0;
    for (int y = 200; y < 900; y += 10)
        for (int x = 20; x < 620; x += 10)
            if (before.pixel(x, y) != dragged.pixel(x, y)) ++changed;
    EXPECT_GT(changed, 50) << "the map moved under the finger";
    session.tap(kPlaceDone.x, kPlaceDone.y);
    desktoptest::pause(1.5);
    // One sample that is not near white is enough to pass, since a map may well be pale at either
    // spot.
    const graphics::Image withPlace = keep("editor-place");
    // The small map shows now: the place card is no longer plain white.
    EXPECT_FALSE(looksLike(pixelAt(withPlace, {kPlaceButton.x - 20, kPlaceButton.y - 20}), 0xffffffffu) &&
                 looksLike(pixelAt(withPlace, {kPlaceButton.x + 20, kPlaceButton.y + 20}), 0xffffffffu));
    session.tap(kEditorDone.x, kEditorDone.y);
    desktoptest::pause(1.5);
    keep("history");
    EXPECT_EQ(session.stop(SIGTERM), 0);
}

}  // namespace
