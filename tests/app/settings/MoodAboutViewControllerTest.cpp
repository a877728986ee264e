/*
 * Drives the about screen of a headless app with simulated taps and checks what leaves it: rating
 * requests, share dialogs, opened web addresses and mail drafts. The fixture replaces the outside
 * services with ones that write to a temporary folder or keep a record, and reaches the screen as
 * a user would, through the help menu. Taps that present or dismiss a screen are followed by
 * driver->advance, so that the transition is over before the next check. The replaced services are
 * shared by the whole process, so teardown has to put them back. A last test covers the table that
 * turns hardware identifiers into names.
 */
#include "app/settings/MoodAboutViewController.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/settings/CVMailComposer.h"
#include "app/settings/MoodHelpViewController.h"
#include "app/settings/UIDeviceHardware.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/SystemInfo.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/services/RatingPrompt.h"
#include "platform/services/ServiceSettings.h"
#include "platform/services/ShareTargets.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "tests/support/HeadlessDiaryTest.h"
#include "tests/support/MailReader.h"
#include "tests/support/ScreenTestReset.h"

namespace {

// The share targets and mails() both start from `documents`, so a draft sent from the screen is
// the one a test reads back. A test may point the targets elsewhere; mails() still lists the
// original folder.
class AboutTest : public HeadlessDiaryTest {
protected:
    void SetUp() override {
        // The base goes first, so that nothing it sets up can replace the services installed
        // below.
        HeadlessDiaryTest::SetUp();
        documents = foundation::joinPath(root.path(), "Documents");
        // With these targets a sent mail becomes an .eml file under `documents`, which is what
        // mails() looks for.
        targets = std::make_shared<services::FileShareTargets>();
        targets->setDocumentsDirectory(documents);
        services::ShareTargets::setCurrent(targets);
        osRelease = foundation::joinPath(root.path(), "os-release");
        // The pretty name holds <, > and & because the feedback mail quotes it inside HTML: the
        // mail test expects it back as "Fixture OS &lt;1&gt; &amp; co".
        ASSERT_TRUE(foundation::writeFileAtomically(osRelease, std::string_view("NAME=Fixture\nPRETTY_NAME=\"Fixture OS <1> & co\"\n")));
        foundation::setOSReleasePaths({osRelease});
        // The request list lives in a shared object. Requests left by an earlier test would upset
        // the count of two in the review test.
        services::RatingPrompt::shared().resetRequests();
    }
    void TearDown() override {
        // Whatever stays installed here would reach the next test in the process. Null and the
        // empty list drop the overrides; with no dialog set, sharing goes through the share sheet.
        services::SocialNetworkClient::shared().setShareDialog(nullptr);
        services::ShareTargets::setCurrent(nullptr);
        foundation::setOSReleasePaths({});
        HeadlessDiaryTest::TearDown();
    }
    // Null when nothing is presented or when the presented screen is not a navigation stack. The
    // app must have been launched, since the path starts at the delegate's navigation controller.
    std::shared_ptr<ui::NavigationController> helpStack() {
        return std::dynamic_pointer_cast<ui::NavigationController>(delegate->navigationController()->presentedViewController());
    }
    // Launches the app afresh with the given device profile, then taps the help button and the
    // About row. The result is null if help did not open or another kind of screen came up, so
    // callers assert on it before using it.
    std::shared_ptr<MoodAboutViewController> openAbout(const std::string& profile = ui::kDefaultDeviceProfile) {
        launch(foundation::ManualClock::kDefaultStart, profile);
        driver->tap("helpButton");
        driver->advance(1);
        // The last line dereferences the stack, so a help screen that did not open has to end the
        // helper here.
        if (!helpStack()) return nullptr;
        driver->tap("helpAbout");
        driver->advance(1);
        return std::dynamic_pointer_cast<MoodAboutViewController>(helpStack()->presentedViewController());
    }
    // Null both when the screen presents nothing and when it presents something other than an
    // alert, so one ASSERT_TRUE on the result covers both.
    std::shared_ptr<ui::AlertController> alertOver(const ui::ViewController& screen) {
        return std::dynamic_pointer_cast<ui::AlertController>(screen.presentedViewController());
    }
    // A folder that gives no listing counts as holding no mails. The size test keeps substr within
    // the name and also leaves out a file called just ".eml".
    std::vector<std::string> mails() {
        std::vector<std::string> found;
        for (const auto& name : foundation::contentsOfDirectory(documents).value_or(std::vector<std::string>{}))
            if (name.size() > 4 && name.substr(name.size() - 4) == ".eml") found.push_back(foundation::joinPath(documents, name));
        return found;
    }

    std::string documents, osRelease;
    std::shared_ptr<services::FileShareTargets> targets;
};

// Name and version, the name bold 17 on the small and the notched phones; the sections where the layout
// table puts them on each class, the tablet keeping the file's places.
TEST_F(AboutTest, VersionAndLayoutByDeviceClass) {
    // The four doubles after the profile are the y origins of the sections, from top to bottom;
    // buttonWidth is the review button's width and nameSize the point size of the app name.
    struct Case {
        const char* profile;
        double app, middle, share, bottom;
        double buttonWidth;
        double nameSize;
    };
    // The tablet's numbers equal the small phone's throughout. The iphone12pro has the section
    // positions of the iphone8plus, but the narrower button and smaller name.
    const Case cases[] = {
        {"iphonese", 110, 320, 420, 490, 180, 17},    {"iphone8", 150, 360, 460, 530, 200, 19},
        {"iphone8plus", 180, 390, 490, 560, 220, 19}, {"iphone12pro", 180, 390, 490, 560, 180, 17},
        {"ipad", 110, 320, 420, 490, 180, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        auto about = openAbout(c.profile);
        ASSERT_TRUE(about);
        const auto& text = about->versionLabel()->attributedText();
        ASSERT_TRUE(text);
        const std::string name = foundation::Bundle::main()->name();
        EXPECT_EQ(text->string(), name + " " + MOODDIARY_VERSION);
        EXPECT_EQ(text->attributesAt(0).font->pointSize, c.nameSize);
        EXPECT_EQ(text->attributesAt(0).font->weight, graphics::FontWeight::Bold);
        // The version starts one past the space: with a name of 4 characters, 0 to 3 are the name,
        // 4 is the space and 5 is the version's first character.
        EXPECT_NE(text->attributesAt(name.size() + 1).font->weight, graphics::FontWeight::Bold);
        EXPECT_EQ(about->appView()->frame().origin.y, c.app);
        EXPECT_EQ(about->middleView()->frame().origin.y, c.middle);
        EXPECT_EQ(about->shareView()->frame().origin.y, c.share);
        EXPECT_EQ(about->bottomView()->frame().origin.y, c.bottom);
        EXPECT_EQ(about->reviewButton()->frame().size.width, c.buttonWidth);
        const double width = about->view()->bounds().size.width;
        // Only iphone8, iphone8plus and iphone12pro are held to a centred middle section; nothing
        // is asserted about its horizontal place on the other two.
        if (std::string(c.profile) != "iphonese" && std::string(c.profile) != "ipad") {
            EXPECT_EQ(about->middleView()->frame().midX(), width / 2);
        }
        // The two link buttons side by side, centred in the bottom section.
        const auto copyright = about->copyrightButton()->frame(), address = about->addressButton()->frame();
        EXPECT_EQ(copyright.maxX(), address.origin.x);
        // The midpoint of the pair is compared, so the buttons may differ in width. In a section
        // 320 wide, a pair running from 40 to 280 gives (40 + 280) / 2 = 160, half the width.
        EXPECT_NEAR((copyright.origin.x + address.maxX()) / 2, about->bottomView()->bounds().size.width / 2, 0.01);
        EXPECT_EQ(about->copyrightButton()->titleForState(ui::ControlStateNormal), MoodAboutViewController::copyrightText());
        // The picture is for looking at; the test checks only that it could be written.
        EXPECT_TRUE(graphics::writePNGFile(driver->screenshot(), testsupport::artifactPath(std::string("about-") + c.profile + ".png")));
    }
}

// Review asks for a rating each time; the share dialog failing with 202 comes back once, not twice.
TEST_F(AboutTest, ReviewRequestsAndTheShareRetry) {
    auto about = openAbout();
    ASSERT_TRUE(about);
    driver->tap("aboutReview");
    driver->tap("aboutReview");
    // No time passes between the two taps, so this also shows that requests are neither merged nor
    // delayed.
    EXPECT_EQ(services::RatingPrompt::shared().requests().size(), 2u);

    auto dialog = std::make_shared<services::FakeSocialShareDialog>();
    // One answer is scripted but two showings are expected: the first uses up the failure, and the
    // retry runs past the end of the script.
    dialog->script({{services::SocialShareResult::Failed, MoodAboutViewController::kShareRetryCode}});
    services::SocialNetworkClient::shared().setShareDialog(dialog);
    driver->tap("aboutShare");
    driver->advance(1);
    ASSERT_EQ(dialog->shown().size(), 2u);
    EXPECT_EQ(dialog->shown()[0].url, MoodAboutViewController::setting(MoodAboutViewController::kStorePageKey));
    EXPECT_FALSE(dialog->shown()[0].quote.empty());

    dialog->script({{services::SocialShareResult::Failed, 7}});
    driver->tap("aboutShare");
    driver->advance(1);
    // shown() keeps adding up: two from the first share and one from this one make three, where a
    // retry would make four.
    EXPECT_EQ(dialog->shown().size(), 3u) << "another failure is not retried";

    // The desktop's own dialog is the share sheet; Cancel leaves the screen as it was.
    services::SocialNetworkClient::shared().setShareDialog(nullptr);
    driver->tap("aboutShare");
    driver->advance(1);
    ASSERT_TRUE(std::dynamic_pointer_cast<ui::ActivityViewController>(about->presentedViewController()));
    driver->tap("Cancel");
    driver->advance(1);
    EXPECT_FALSE(about->presentedViewController());
}

// "No" opens nothing and clears the highlight at once; "Yes" records the site's address and clears it two
// seconds later. The prompt names the host.
TEST_F(AboutTest, WebSitePromptsAndTheHighlight) {
    auto about = openAbout();
    ASSERT_TRUE(about);
    const auto dark = graphics::Color(0, 0, 0, 0.3);
    // The direct calls stand in for a press on the button, so the dark shade can be checked before
    // the prompt is up.
    about->highlightAddressLabel();
    EXPECT_EQ(about->addressButton()->backgroundColor(), dark);
    about->visitAddress();
    driver->advance(1);
    auto alert = alertOver(*about);
    ASSERT_TRUE(alert);
    const std::string site = MoodAboutViewController::setting(MoodAboutViewController::kProductSiteKey);
    EXPECT_NE(alert->title().find(MoodAboutViewController::hostOf(site)), std::string::npos) << alert->title();
    driver->tap("No");
    // Half a second is well short of the two-second delay after "Yes", so a clear background here
    // means that "No" did not wait.
    driver->advance(0.5);
    EXPECT_TRUE(ui::Application::shared().openedExternalURLs().empty());
    EXPECT_EQ(about->addressButton()->backgroundColor(), graphics::Color::clear());

    about->highlightCopyrightLabel();
    // This one leads to the company site, while visitAddress leads to the product site.
    about->visitWebsite();
    driver->advance(1);
    driver->tap("Yes");
    driver->advance(0.5);
    // The whole list is compared, so a second opening or an entry left by the earlier "No" would
    // fail too.
    EXPECT_EQ(ui::Application::shared().openedExternalURLs(),
              (std::vector<std::string>{MoodAboutViewController::setting(MoodAboutViewController::kCompanySiteKey)}));
    EXPECT_EQ(about->copyrightButton()->backgroundColor(), dark) << "still pressed for a moment";
    // Together with the half second above, 2.5 seconds have passed since "Yes", which is beyond
    // the two-second delay.
    driver->advance(2);
    EXPECT_EQ(about->copyrightButton()->backgroundColor(), graphics::Color::clear());
}

// Contact us: the sheet prefilled, a typed line, Send: an .eml another reader parses, the line and the
// outside texts escaped in its HTML.
TEST_F(AboutTest, FeedbackMailIsWrittenAndReadsBack) {
    auto about = openAbout();
    ASSERT_TRUE(about);
    driver->tap("aboutContact");
    driver->advance(1);
    auto sheet = std::dynamic_pointer_cast<CVMailComposeViewController>(about->presentedViewController());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->cvParentViewController(), about);
    EXPECT_TRUE(graphics::writePNGFile(driver->screenshot(), testsupport::artifactPath("mail-sheet.png")));
    driver->tap("mailMessage");
    driver->type("Love it <b>& more");
    driver->tap("mailSend");
    driver->advance(1);
    EXPECT_FALSE(about->presentedViewController());
    const auto written = mails();
    ASSERT_EQ(written.size(), 1u);
    auto mail = testsupport::readMailWithPython(written[0], root.path());
    ASSERT_TRUE(mail);
    const std::string name = foundation::Bundle::main()->name();
    EXPECT_EQ(testsupport::mailField(*mail, "to"), MoodAboutViewController::setting(MoodAboutViewController::kSupportAddressKey));
    EXPECT_EQ(testsupport::mailField(*mail, "subject"), name + " Feedback");
    EXPECT_EQ(testsupport::mailField(*mail, "contentType"), "text/html");
    EXPECT_EQ(testsupport::mailField(*mail, "charset"), "utf-8");
    const std::string body = testsupport::mailField(*mail, "body");
    EXPECT_NE(body.find("<p>Love it &lt;b&gt;&amp; more</p>"), std::string::npos) << body;
    EXPECT_NE(body.find(std::string("App version: ") + MOODDIARY_VERSION), std::string::npos) << body;
    // The expected model depends on the machine running the test: x86_64 is listed in the hardware
    // table as "Simulator", while an unlisted name such as aarch64 appears as it is.
    const std::string model = foundation::machineName() == "x86_64" ? "Simulator" : foundation::machineName();
    EXPECT_NE(body.find("Device model: " + model), std::string::npos) << body;
    EXPECT_NE(body.find("System version: Fixture OS &lt;1&gt; &amp; co " + foundation::kernelRelease()), std::string::npos) << body;
    // A raw tag anywhere would mean the typed line was also copied unescaped. The check relies on
    // the mail's own markup not using <b>.
    EXPECT_EQ(body.find("<b>"), std::string::npos);
}

// The draft cannot be written (its folder now lies under a plain file): the sheet goes, then the alert;
// a refused recipient is the same failure and writes nothing. Cancel writes nothing and says nothing.
TEST_F(AboutTest, AFailedSendTellsTheUserAfterTheSheetHasGone) {
    auto about = openAbout();
    ASSERT_TRUE(about);
    driver->tap("aboutContact");
    driver->advance(1);
    ASSERT_TRUE(about->presentedViewController());
    driver->tap("mailCancel");
    driver->advance(1);
    EXPECT_FALSE(about->presentedViewController());
    EXPECT_TRUE(mails().empty());

    driver->tap("aboutContact");
    driver->advance(1);
    auto sheet = std::dynamic_pointer_cast<CVMailComposeViewController>(about->presentedViewController());
    ASSERT_TRUE(sheet);
    // The first of the two recipients is a plain address, yet the send fails as a whole and no
    // draft is left for it.
    sheet->toField()->setText("support@example.org, Eve <eve@example.org>");
    driver->tap("mailSend");
    driver->advance(1);
    // The alert is looked for over the about screen itself, so one presented over a sheet that is
    // still up would not be found.
    auto alert = alertOver(*about);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Could not send email");
    EXPECT_TRUE(mails().empty());
    driver->tap("OK");
    driver->advance(1);

    // A plain file cannot have a folder beneath it, so writing fails whatever rights the test runs
    // with.
    const std::string blocker = foundation::joinPath(root.path(), "NotAFolder");
    ASSERT_TRUE(foundation::writeFileAtomically(blocker, std::string_view("x")));
    driver->tap("aboutContact");
    driver->advance(1);
    ASSERT_TRUE(std::dynamic_pointer_cast<CVMailComposeViewController>(about->presentedViewController()));
    // The folder moves only once the sheet is up: with nowhere to write from the start, the set-up
    // alert might come instead of the sheet.
    targets->setDocumentsDirectory(foundation::joinPath(blocker, "Documents"));
    driver->tap("mailSend");
    driver->advance(1);
    alert = alertOver(*about);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Could not send email");
}

// No folder to write into: no sheet; the alert only over a system screen.
TEST_F(AboutTest, WithoutMailOnlyTheSetUpAlertOverASystemScreen) {
    auto fake = std::make_shared<services::FakeShareTargets>();
    fake->setCanWriteDrafts(false);
    auto about = openAbout();
    ASSERT_TRUE(about);
    // The fake goes in after the screen has opened, so the refusal has to come from a check made
    // at the tap.
    services::ShareTargets::setCurrent(fake);
    driver->tap("aboutContact");
    driver->advance(1);
    auto alert = alertOver(*about);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Set up a Mail account!");
    driver->tap("OK");
    driver->advance(1);

    auto plain = std::make_shared<ui::ViewController>("");
    // A bare view controller is not a system screen, so the call reports false and presents
    // nothing.
    EXPECT_FALSE(CVMailComposer::presentComposerInitializedWithBlock({}, plain));
    EXPECT_FALSE(plain->presentedViewController());
    EXPECT_TRUE(fake->drafts().empty());
}

// Listed identifiers become names and others come back unchanged, the empty string included. Both
// iPhone7 entries are here because their order is easy to swap: 7,1 is the Plus and 7,2 the
// smaller phone.
TEST(UIDeviceHardwareTest, NamesFromTheTableOthersUnchanged) {
    const std::pair<const char*, const char*> cases[] = {
        {"iPhone1,1", "iPhone (1st generation)"}, {"iPhone3,2", "iPhone 4 (GSM, 2nd revision)"},
        {"iPhone7,2", "iPhone 6"},                {"iPhone7,1", "iPhone 6 Plus"},
        {"iPhone8,4", "iPhone SE"},               {"iPhone10,6", "iPhone X (GSM)"},
        {"iPhone12,8", "iPhone SE (2nd generation)"}, {"iPhone13,4", "iPhone 12 Pro Max"},
        {"iPod9,1", "iPod Touch (7th generation) (2019)"}, {"i386", "Simulator"},
        {"x86_64", "Simulator"},                  {"aarch64", "aarch64"},
        {"iPhone14,2", "iPhone14,2"},             {"", ""},
    };
    for (const auto& [identifier, name] : cases) EXPECT_EQ(UIDeviceHardware::platformString(identifier), name) << identifier;
    // platform() skips the table: on an x86_64 machine it gives "x86_64", where platformString
    // gives "Simulator".
    EXPECT_EQ(UIDeviceHardware::platform(), foundation::machineName());
}

}  // namespace
