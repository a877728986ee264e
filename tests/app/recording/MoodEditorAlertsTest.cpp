#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/core/support/MoodUserDefaultsOperator.h"
#include "app/lock/MoodPassInputViewController.h"
#include "app/recording/MoodLocationViewController.h"
#include "app/recording/MoodRecordState.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/Keyboard.h"
#include "tests/app/recording/RecordingFixture.h"
#include "tests/support/ScreenTestReset.h"

namespace {

// The alerts a person meets in the record editor while the keyboard is up, on the two small phones, where an
// alert's buttons fall within the keyboard's frame. Every button is tapped where it shows on the screen.
class EditorAlertsTest : public testsupport::RecordingTest, public testing::WithParamInterface<const char*> {
protected:
    // The point of an alert button, checked to lie where the keys are, so that a tap there tells which is on top.
    graphics::Point buttonPoint(const std::shared_ptr<ui::AlertController>& shown, const std::string& title) {
        EXPECT_TRUE(ui::Keyboard::shared().isVisible()) << "the keyboard must be up for " << title;
        for (const auto& action : shown->actions()) {
            if (action->title() != title) continue;
            const graphics::Point point = driver->pointOf(*shown->buttonFor(*action));
            EXPECT_TRUE(ui::Keyboard::shared().frame().contains(point)) << title << " lies above the keyboard's frame";
            return point;
        }
        ADD_FAILURE() << "no button " << title;
        return {};
    }
    void tapButton(const std::shared_ptr<ui::AlertController>& shown, const std::string& title) {
        if (!shown) return ADD_FAILURE() << "no alert for " << title;
        driver->tap(buttonPoint(shown, title));
        driver->advance(1);
    }
    // A view tapped in the part of it that the keys leave free: on a 480-point phone the first completion row
    // lies partly under them.
    void tapAboveKeys(const std::string& name) {
        auto view = driver->find(name);
        graphics::Rect shown = view->convertRectTo(view->bounds(), nullptr);
        const double keys = ui::Keyboard::shared().isVisible() ? ui::Keyboard::shared().frame().minY() : shown.maxY();
        shown = shown.intersection({shown.minX(), 0, shown.width(), keys});
        ASSERT_FALSE(shown.isEmpty()) << name << " lies under the keys";
        driver->tap(shown.center());
        driver->advance(1);
    }
    std::string note() const { return editor()->moodTextView()->text(); }
    // An entry whose note holds the tag, stored through a snapshot so that the tag exists.
    void storeEntry(const std::string& text) {
        auto context = delegate->managedObjectContext();
        auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
        record->setMoodLevel(5);
        record->setDate(foundation::Date::now());
        record->setMoodDescription(context->insert<MoodDescription>(kMoodDescriptionEntityName));
        MoodRecordState state(record);
        state.setComment(text);
        state.applyToRecord(record);
    }
};

TEST_P(EditorAlertsTest, CancelsAttentionTakesItsButtonsAboveTheKeys) {
    launch(GetParam());
    ASSERT_TRUE(openEditor(4));
    driver->type("lost words");
    driver->tap("editorCancel");
    driver->advance(1);
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->title(), "Attention!");
    if (std::string(GetParam()) == "iphonese") {
        const std::string path = testsupport::artifactPath("recording-editor-cancel-alert-iphonese.png");
        driver->writeScreenshot(path);
        // The panel's own grey shows at the foot of the "Cancel" button, where the keys would be drawn.
        auto button = alert()->buttonFor(*alert()->actions().back());
        const auto frame = button->convertRectTo(button->bounds(), nullptr);
        ASSERT_TRUE(ui::Keyboard::shared().frame().contains({frame.minX() + 20, frame.maxY() - 4}));
        const double scale = ui::Screen::main().scale();
        const auto pixel = driver->screenshot().premultipliedColorAt(int((frame.minX() + 20) * scale),
                                                                    int((frame.maxY() - 4) * scale));
        EXPECT_NEAR(pixel.red, 0.97, 0.01);
        EXPECT_NEAR(pixel.blue, 0.97, 0.01);
    }
    tapButton(alert(), "Cancel");
    ASSERT_TRUE(editor()) << "Cancel in the alert keeps the editor";
    EXPECT_FALSE(alert());
    EXPECT_EQ(note(), "lost words") << "no key took the tap";
    EXPECT_EQ(stored().size(), 1u);

    driver->tap("editorCancel");
    driver->advance(1);
    tapButton(alert(), "Yes");
    EXPECT_FALSE(editor());
    EXPECT_TRUE(stored().empty());
}

TEST_P(EditorAlertsTest, TheBackupMissedAlertOverTheOpeningEditorTakesCancel) {
    launch(GetParam());
    MoodUserDefaultsOperator::sharedOperator()->setLastBackupDate(foundation::Date::now().addingTimeInterval(-5 * 86400));
    ASSERT_TRUE(openEditor(6));
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->message(), foundation::localizedString("RECENT_BACKUP_MISSED_ALERT"));
    tapButton(alert(), "Cancel");
    EXPECT_FALSE(alert());
    ASSERT_TRUE(editor());
    driver->type("ok");
    EXPECT_EQ(note(), "ok");
}

TEST_P(EditorAlertsTest, DeleteTagAndARefusedNameTakeTheirButtonsAboveTheKeys) {
    launch(GetParam());
    storeEntry("#walk in the park");
    ASSERT_TRUE(openEditor(7));
    driver->type("#wa");
    driver->advance(1);
    tapAboveKeys("tagDelete-walk");
    auto asked = editor()->lastTagAlert();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->message(), "Are you sure, you want delete tag walk?");
    tapButton(asked, "Cancel");
    EXPECT_FALSE(alert());
    EXPECT_TRUE(delegate->tagNamed("walk"));
    EXPECT_EQ(note(), "#wa");

    // A name with a space is refused: its alert's OK keeps the panel open.
    tapAboveKeys("tagEdit-walk");
    ASSERT_TRUE(editor()->isTagEditing());
    ASSERT_TRUE(editor()->tagNameField()->isFirstResponder());
    driver->deleteBackward(4);
    driver->type("my walk");
    tapAboveKeys("tagEditDone");
    auto refused = editor()->lastTagAlert();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->title(), "Attention!");
    tapButton(refused, "OK");
    EXPECT_FALSE(alert());
    EXPECT_TRUE(editor()->isTagEditing());
    EXPECT_EQ(editor()->tagNameField()->text(), "my walk");
    EXPECT_TRUE(delegate->tagNamed("walk"));
    tapAboveKeys("tagEditCancel");

    tapAboveKeys("tagDelete-walk");
    tapButton(editor()->lastTagAlert(), "Delete");
    EXPECT_FALSE(delegate->tagNamed("walk"));
}

// The place sheet lies above the keys and leaves the note its focus; the screens that cover the whole editor (the
// place picker, the passcode prompt before the date) take it, so that nothing typed lands in the hidden note; the
// prompt's field takes the typed code itself.
TEST_P(EditorAlertsTest, ThePlaceSheetLiesAboveTheKeysAndCoveringScreensTakeNoTyping) {
    launch(GetParam());
    delegate->setPassCode("1234");
    delegate->setPassCodeUnlocked(false);
    ASSERT_TRUE(openEditor(5));
    auto place = editor()->recordInEdit()->moodDescription();
    place->setLatitude(48.2);
    place->setLongitude(16.4);
    driver->type("by the river");
    tapAboveKeys("locationButton");
    ASSERT_TRUE(alert());
    tapButton(alert(), "Cancel");
    EXPECT_FALSE(alert());
    ASSERT_TRUE(editor()->moodTextView()->isFirstResponder());
    driver->type(".");
    EXPECT_EQ(note(), "by the river.");

    tapAboveKeys("locationButton");
    tapButton(alert(), "Edit...");
    ASSERT_TRUE(std::dynamic_pointer_cast<MoodLocationViewController>(editor()->presentedViewController()));
    EXPECT_THROW(driver->type("Vienna"), shell::ShellError);
    driver->tap("placeDone");
    driver->advance(1);
    EXPECT_FALSE(editor()->presentedViewController());
    EXPECT_TRUE(editor()->moodTextView()->isFirstResponder()) << "the note has its focus back";

    tapAboveKeys("editorDate");
    ASSERT_TRUE(std::dynamic_pointer_cast<MoodPassInputViewController>(editor()->presentedViewController()));
    driver->advance(1);
    // Typing now goes to the prompt's own field: it is the code, and none of it reaches the note.
    driver->type("1234");
    EXPECT_TRUE(delegate->passCodeUnlocked());
    EXPECT_EQ(note(), "by the river.");
}

INSTANTIATE_TEST_SUITE_P(SmallPhones, EditorAlertsTest, testing::Values("iphonese", "iphone4s"));

}  // namespace
