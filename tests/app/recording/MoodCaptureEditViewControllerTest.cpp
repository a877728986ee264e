/*
 * Works the level editor and the watch settings through the headless driver, then checks what
 * arrives outside the screen: the user's levels file, the messages received by a peer process and
 * the pixels of the capture screen. Tests reach a screen by opening the hub from the tab bar and
 * tapping a row, with a second of driver time after each step so that transitions finish. Work
 * with the peer needs the pairing marker or the peer first, then a wait on the real run loop until
 * the session reports itself ready. A relaunch on the same root shows what was stored rather than
 * merely held in memory.
 */
#include "app/recording/MoodCaptureEditViewController.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/core/MoodAppDelegate.h"
#include "app/core/MoodTutorialViewController.h"
#include "app/core/support/KeyboardInfo.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "app/recording/MoodLevelsFile.h"
#include "app/recording/MoodWatchHelper.h"
#include "app/recording/MoodWatchViewController.h"
#include "app/settings/MoodSettingsViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Toolbar.h"
#include "tests/support/AppDelegateFixture.h"
#include "tests/support/HeadlessDiaryTest.h"
#include "tests/support/ScreenTestReset.h"
#include "tests/support/TempDataRoot.h"
#include "tests/support/WatchPeerProcess.h"

using foundation::Dictionary;
using foundation::Value;

namespace {

// The diary headless; the hub opened from the tab bar.
class LevelEditorTest : public HeadlessDiaryTest {
protected:
    // Null when nothing is presented over the main stack or when the presented controller is not a
    // navigation stack. The lookup is repeated per call, so it stays right after a relaunch.
    std::shared_ptr<ui::NavigationController> hubStack() {
        return std::dynamic_pointer_cast<ui::NavigationController>(delegate->navigationController()->presentedViewController());
    }
    void openHub() {
        driver->tap("settingsButton");
        driver->advance(1);
        ASSERT_TRUE(hubStack());
    }
    // Null if the tap led to some other screen; the tests assert the result before using it.
    std::shared_ptr<MoodCaptureEditViewController> openEditor() {
        openHub();
        driver->tap(kMoodsRow);
        driver->advance(1);
        return std::dynamic_pointer_cast<MoodCaptureEditViewController>(hubStack()->topViewController());
    }
    // The ten levels of the user's file as written.
    foundation::Array written() {
        // A file that cannot be read gives an empty array, which then fails the callers' checks on
        // size or content.
        return foundation::propertyListArrayFromFile(delegate->applicationNewCaptionURL()).value_or(foundation::Array{});
    }
    // In window coordinates, which the driver's drags use. The handle moves with the panel, so the
    // centre has to be asked for again before each drag.
    graphics::Point handleCentre() {
        auto handle = driver->find("colorPanelHandle");
        return handle->convertRectTo(handle->bounds(), nullptr).center();
    }
    // Pairing is signalled by an empty marker file. Its directory has to exist before the file can
    // be written.
    void writePaired() {
        ASSERT_TRUE(foundation::createDirectory(services::watchSessionDirectory(root.path()), true));
        ASSERT_TRUE(foundation::writeFileAtomically(services::watchPairedMarkerPath(root.path()), std::string_view()));
    }
    // False at once when there is no session, and false after 10 s when the peer does not become
    // reachable. The peer is a separate process, so this runs the real run loop and not the
    // driver's clock.
    bool waitForWatch() {
        auto session = MoodWatchHelper::sharedHelper()->session();
        return session && foundation::RunLoop::runUntil([&] { return session->isReachable(); }, 10);
    }
    // Splits at line ends and keeps the lines that parse to a dictionary, so other output of the
    // peer is skipped. A last line without a line end counts too: for {"a":1} followed by a line
    // end and note, the first search ends at 7, the second at the size 12, and one dictionary is
    // returned.
    static std::vector<Dictionary> jsonLines(const std::string& output) {
        std::vector<Dictionary> lines;
        std::size_t start = 0;
        while (start < output.size()) {
            std::size_t end = output.find('\n', start);
            if (end == std::string::npos) end = output.size();
            if (auto v = foundation::jsonObjectWithData(output.substr(start, end - start)); v && v->asDictionary())
                lines.push_back(*v->asDictionary());
            start = end + 1;
        }
        return lines;
    }
};

// Compares the three colour channels one by one; alpha is left out.
void expectNear(const graphics::Color& a, const graphics::Color& b, double tolerance) {
    EXPECT_NEAR(a.red(), b.red(), tolerance);
    EXPECT_NEAR(a.green(), b.green(), tolerance);
    EXPECT_NEAR(a.blue(), b.blue(), tolerance);
}

}  // namespace

TEST_F(LevelEditorTest, CaptionAndColourReachTheFileTheWatchAndTheCaptureScreen) {
    // A user file with a key of its own on every level, which the editor keeps.
    foundation::Array levels = moodLevelsArrayInUse();
    for (auto& level : levels) level.asDictionary()->set("extra", Value("kept"));
    // The file is written before launch(), so the diary already starts with the user's levels and
    // not with the bundled ones.
    ASSERT_TRUE(foundation::createDirectory(root.path() + "/Library", true));
    ASSERT_TRUE(foundation::writePropertyListToFile(Value(levels), root.path() + "/Library/mood.plist"));
    launch();
    // The peer listens before the first edit, so the push made by Done cannot come too early for
    // it. It is told to take one message within 30 s, which lets peer.wait() return.
    testsupport::WatchPeerProcess peer(root.path(), {"listen", "--count", "1", "--timeout", "30"});
    ASSERT_TRUE(waitForWatch());

    auto editor = openEditor();
    ASSERT_TRUE(editor);
    ASSERT_EQ(editor->rows().size(), 10u);
    EXPECT_EQ(editor->rows()[0]->indexLabel()->text(), "10");
    // Rows run down from level 10, so row 3 is level 7 for the whole test. Its top lies at 10 + 3
    // * 66.5 = 209.5.
    EXPECT_EQ(editor->rows()[3]->frame(), graphics::Rect(10, 10 + 3 * 66.5, 370, 66.5)) << "device class 1";
    // The first opening pulls the panel down; a drag on its handle closes it again.
    EXPECT_EQ(editor->colorView()->y(), editor->colorViewMax());
    driver->drag(handleCentre(),
                 {195, 100}, 0.3, 6);
    driver->advance(1);
    EXPECT_EQ(editor->colorView()->y(), editor->colorViewMin());
    // With the panel closed the rows can scroll again.
    EXPECT_TRUE(editor->scrollView()->isScrollEnabled());

    // Recording starts after the editor has opened, so the single post expected later belongs to
    // the edits and to Done.
    testsupport::Posts changed(kMoodModelHasChangedNotification);
    driver->tap("levelCaption7");
    // Empties the field before typing; otherwise the new caption would be joined to the old one.
    // Presses beyond its length find nothing to delete.
    for (int i = 0; i < 20; ++i) driver->deleteBackward();
    driver->type("Sunny\n");
    EXPECT_EQ(editor->currentEdit(), -1);
    EXPECT_TRUE(editor->isEdit()) << "Return leaves the edit flag, so Done posts the change";

    // Open the panel, pick the "to" swatch and drag on the wheel: the gradient colours every row.
    driver->drag(handleCentre(),
                 {195, 420}, 0.3, 6);
    driver->advance(1);
    EXPECT_EQ(editor->colorView()->y(), editor->colorViewMax());
    driver->tap("colorSwatch2");
    EXPECT_EQ(editor->currentColor(), 2);
    EXPECT_TRUE(delegate->gradientColorEnabled());
    const auto wheel = editor->colorCircle();
    // The wheel's frame is converted to window coordinates because the drag below is given in
    // them.
    const graphics::Rect onScreen = wheel->convertRectTo(wheel->bounds(), nullptr);
    driver->drag(onScreen.center(), {onScreen.center().x - 60, onScreen.center().y + 50}, 0.3, 6);
    // The colour under the wheel's marker is the stored "to" colour itself, so the tolerance
    // covers no more than floating-point noise.
    expectNear(delegate->toColor(), wheel->selectionColor(), 1e-9);
    driver->writeScreenshot(testsupport::artifactPath("level-editor-panel-open.png"));
    // Taken while the editor is still open and after the last colour change; the file and the
    // relaunched capture screen are both measured against it.
    const graphics::Color level7 = editor->rows()[3]->levelColor();

    driver->tap("levelsDone");
    driver->advance(1);
    EXPECT_EQ(hubStack()->topViewController().get(), dynamic_cast<ui::ViewController*>(hubStack()->viewControllers().front().get()));
    // A caption and a colour were changed, yet Done posts a single notification for both.
    EXPECT_EQ(changed.received.size(), 1u);
    const foundation::Array file = written();
    ASSERT_EQ(file.size(), 10u);
    EXPECT_EQ(file[3]["text"], Value("Sunny"));
    EXPECT_EQ(file[3]["extra"], Value("kept"));
    // Channels are stored multiplied by 255 and without rounding, so 0.5 would be written as
    // 127.5. The comparison is exact for that reason.
    EXPECT_EQ(file[3]["color1"][0], Value(level7.red() * 255));
    EXPECT_EQ(file[3]["color1"][1], Value(level7.green() * 255));
    EXPECT_EQ(file[3]["color1"][2], Value(level7.blue() * 255));
    EXPECT_TRUE(file[3]["color1"][0].isDouble()) << "stored as a real number";

    auto pushed = peer.wait();
    ASSERT_EQ(pushed.status, 0) << pushed.output;
    auto messages = jsonLines(pushed.output);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].get("command"), Value("data"));
    EXPECT_EQ(messages[0].get("moods")[3]["text"], Value("Sunny"));

    // After a relaunch the capture screen shows the caption on its colour.
    launch();
    auto row = driver->find("moodLevel7");
    EXPECT_TRUE(driver->findIfAny("Sunny"));
    const graphics::Image shot = driver->screenshot();
    const graphics::Rect frame = row->convertRectTo(row->bounds(), nullptr);
    const double scale = shot.scale();
    // The sample lies 6 points inside the row's left edge at half its height. Points become pixels
    // through the scale: with a left edge at 10 and a scale of 3 the column is (10 + 6) * 3 = 48.
    const auto pixel = shot.premultipliedColorAt(int((frame.minX() + 6) * scale), int(frame.midY() * scale));
    expectNear(graphics::Color(pixel.red, pixel.green, pixel.blue), level7, 0.06);
}

TEST_F(LevelEditorTest, GradientEndsResetAndTheRowsKeyboardSteps) {
    launch();
    // The colours are set before the editor opens, so its rows are coloured from them when they
    // first appear.
    delegate->setGradientColorEnabled(true);
    delegate->setFromColor(graphics::Color(1, 0, 0));
    delegate->setMiddleColor(graphics::Color(0, 1, 0));
    delegate->setToColor(graphics::Color(0, 0, 1));
    auto editor = openEditor();
    ASSERT_TRUE(editor);
    // The middle swatch went to the wheel and back, so read what it holds now.
    const graphics::Color middle = delegate->middleColor(), to = delegate->toColor();
    expectNear(editor->rows()[0]->levelColor(), delegate->fromColor(), 1.0 / 255);
    // Works out to 237.5 / 240, about 0.99: the last row lies in the second half of the gradient,
    // just short of its end, so it is almost but not exactly the "to" colour.
    const double t = (477.5 - 240) / 240;
    expectNear(editor->rows()[9]->levelColor(), middle.blended(to, t), 2.0 / 255);

    // The row's bar rides on the keyboard, counted in its height. Next from the last row does nothing;
    // previous moves to row 8, whose own bar comes up; Done puts the keyboard away.
    driver->tap("levelCaption1");
    driver->advance(1);
    // The height of the keys alone. KeyboardInfo reports the keys plus the bar, so content moved
    // by that figure also clears the bar.
    const double keys = ui::Keyboard::shared().keysHeight();
    EXPECT_EQ(ui::Keyboard::shared().accessoryView(), editor->rows()[9]->toolbar());
    EXPECT_EQ(KeyboardInfo::sharedKeyboardInfo().keyboardHeight(), keys + ui::Toolbar::kHeight);
    EXPECT_EQ(editor->rows()[9]->toolbar()->width(), ui::Screen::main().bounds().width());
    // The bar lives in the keyboard's own window, so the tap goes to that window and not through
    // the driver. The accessory view is fetched at each tap because every row brings its own bar.
    // Item 0 is previous, 1 is next and 3 is Done.
    const auto tapBarItem = [&](std::size_t index) {
        auto keyboard = ui::Keyboard::shared().window();
        auto bar = std::dynamic_pointer_cast<ui::Toolbar>(ui::Keyboard::shared().accessoryView());
        ASSERT_TRUE(keyboard && bar);
        auto item = bar->items().at(index)->view();
        keyboard->tap(item->convertPointTo(item->bounds().center(), keyboard.get()));
        driver->advance(1);
    };
    tapBarItem(1);
    EXPECT_TRUE(editor->rows()[9]->textField()->isFirstResponder());
    tapBarItem(0);
    EXPECT_TRUE(editor->rows()[8]->textField()->isFirstResponder());
    EXPECT_EQ(editor->currentEdit(), 8);
    EXPECT_EQ(ui::Keyboard::shared().accessoryView(), editor->rows()[8]->toolbar());
    tapBarItem(3);
    EXPECT_FALSE(editor->rows()[8]->textField()->isFirstResponder());
    EXPECT_FALSE(ui::Keyboard::shared().isVisible());
    // Putting the keyboard away also returns the list to its top.
    EXPECT_EQ(editor->scrollView()->contentOffset().y, 0);

    driver->tap("levelsReset");
    driver->advance(1);
    std::shared_ptr<ui::AlertController> sheet;
    // The sheet is presented over the hub, which is itself presented, so the chain is followed
    // upwards from the main stack. The loop ends at the first alert controller, or with sheet
    // still null when the chain runs out.
    for (auto at = std::static_pointer_cast<ui::ViewController>(delegate->navigationController()); at && !sheet;
         at = at->presentedViewController())
        sheet = std::dynamic_pointer_cast<ui::AlertController>(at->presentedViewController());
    ASSERT_TRUE(sheet);
    auto resetButton = sheet->buttonFor(*sheet->actions().at(0));
    driver->tap(resetButton->convertRectTo(resetButton->bounds(), nullptr).center());
    driver->advance(1);
    driver->advance(1);
    // Reset also switches the gradient off; otherwise the rows would go on taking their colours
    // from it and not from the bundled levels.
    EXPECT_FALSE(delegate->gradientColorEnabled());
    driver->tap("levelsDone");
    driver->advance(1);
    foundation::Error error;
    auto bundled = foundation::propertyListArrayFromFile(*foundation::Bundle::main()->pathForResource("mood", "plist"), &error);
    ASSERT_TRUE(bundled);
    // The comparison covers whole levels, so a caption, a colour or an additional key that
    // differed from the bundled file would fail it.
    EXPECT_EQ(written(), *bundled);
}

TEST_F(LevelEditorTest, WatchScreenStoresAndSendsTheStepsAndShowsOnlyWhilePaired) {
    launch();
    openHub();
    EXPECT_FALSE(MoodWatchHelper::sharedHelper()->isPaired());
    auto hub = std::dynamic_pointer_cast<MoodSettingsViewController>(hubStack()->topViewController());
    ASSERT_TRUE(hub);
    // An unpaired watch does not change the row numbering: the row stays in the table with height
    // 0, so the rows after it keep their index paths.
    EXPECT_EQ(hub->heightForRowAtIndexPath(*hub->settingsTable(), {0, 9}), 0) << "the watch row, the tenth";
    EXPECT_THROW(driver->tap(kWatchRow), std::exception) << "no watch row to tap";

    // The marker is written before the relaunch, and the new launch reports the pairing only after
    // some turns of the run loop, hence the wait before the hub opens.
    writePaired();
    launch();
    ASSERT_TRUE(foundation::RunLoop::runUntil([] { return MoodWatchHelper::sharedHelper()->isPaired(); }, 10));
    openHub();
    driver->tap(kWatchRow);
    driver->advance(1);
    ASSERT_TRUE(std::dynamic_pointer_cast<MoodWatchViewController>(hubStack()->topViewController()));
    driver->writeScreenshot(testsupport::artifactPath("watch-settings.png"));

    testsupport::WatchPeerProcess peer(root.path(), {"listen", "--count", "1", "--timeout", "30"});
    ASSERT_TRUE(waitForWatch());
    driver->tap("skipHashtagsSwitch");
    // Checked without advancing the driver: the switch stores its value during the tap.
    EXPECT_TRUE(foundation::UserDefaults::standard()->boolForKey(MoodWatchHelper::kSkipHashtagsStepKey));
    auto steps = peer.wait();
    ASSERT_EQ(steps.status, 0) << steps.output;
    auto messages = jsonLines(steps.output);
    ASSERT_EQ(messages.size(), 1u);
    // Equality of the whole dictionary shows that both steps are sent although one was switched,
    // and that the message has no further keys.
    EXPECT_EQ(messages[0], (Dictionary{{"command", Value("steps")}, {"skipDictation", Value(false)}, {"skipHashtags", Value(true)}}));

    // Leaves the screen and comes back, so the switches are checked against the stored steps and
    // not just as the tap left them.
    driver->tap("watchBack");
    driver->advance(1);
    driver->tap(kWatchRow);
    driver->advance(1);
    auto screen = std::dynamic_pointer_cast<MoodWatchViewController>(hubStack()->topViewController());
    ASSERT_TRUE(screen);
    // Row 1 is the hashtags step and row 0 the dictation step. The pair of checks would notice if
    // the two were swapped.
    auto second = std::dynamic_pointer_cast<MoodSettingsCell>(screen->tableView()->cellForRowAtIndexPath({0, 1}));
    auto first = std::dynamic_pointer_cast<MoodSettingsCell>(screen->tableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(second->rightSwitch()->isOn());
    EXPECT_FALSE(first->rightSwitch()->isOn());
}
