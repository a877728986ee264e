#include <gtest/gtest.h>

#include <string>

#include "app/core/MoodAppDelegate.h"
#include "platform/services/WebView.h"
#include "app/settings/MoodSettingsViewController.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/DropboxClient.h"
#include "platform/services/Keychain.h"
#include "platform/services/ServiceSettings.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/shell/HeadlessDriver.h"
#include "tests/desktop/DesktopSession.h"
#include "tests/desktop/HeadlessLayout.h"
#include "tests/support/MailReader.h"
#include "tests/support/ScreenTestReset.h"
#include "tests/support/TempDataRoot.h"

namespace {

using desktoptest::DesktopSession;
using graphics::Point;

constexpr const char* kAppKey = "walkkey";

// The data root as a returning user left it: tutorial seen, the first start done and Dropbox linked.
void seedLinked() {
    foundation::UserDefaults::resetStandard();
    testsupport::markTutorialSeen();
    auto defaults = foundation::UserDefaults::standard();
    defaults->setBool("MoodFirstStart", true);
    defaults->setObject("ServiceDropboxAppKey", foundation::Value(kAppKey));
    // Linked: the link's tokens in the data root's keychain; Unlink's revocation goes to a closed loopback port.
    defaults->setObject(services::kDropboxAPIBaseURLSetting, foundation::Value(std::string("http://127.0.0.1:9")));
    defaults->synchronize();
    services::FileKeychain().store({services::kDropboxKeychainService, kAppKey, services::kDropboxKeychainService,
                                    services::OAuthTokens{"token", "refresh", 0}.json()});
    foundation::UserDefaults::resetStandard();
}

// Where a person finds each thing on the way, read headless on the same profile over a scratch root seeded
// alike, each in the state the window will be in. The mail is not sent here, only its button found.
struct Places {
    Point gear, templateRow, templateBack, unlinkRow, unlink, done;
    Point help, faq, q3Link, faqBack, about, contact, message, send, aboutDone, helpBack;
    double q3Top = 0;
};

Places locate() {
    Places at;
    testsupport::TempDataRoot scratch;
    seedLinked();
    desktoptest::launchHeadless(scratch.path(), [&](shell::HeadlessDriver& driver, MoodAppDelegate&) {
        const auto point = [&](const std::string& name) { return driver.pointOf(*driver.find(name)); };
        const auto tap = [&](Point p) {
            driver.tap(p);
            driver.advance(1);
        };
        tap(at.gear = point("settingsButton"));
        tap(at.templateRow = point(kTemplateRow));
        tap(at.templateBack = point("templateBack"));
        tap(at.unlinkRow = point(kDropboxDisconnectRow));
        tap(at.unlink = point("Unlink"));
        tap(at.done = point("settingsClose"));
        tap(at.help = point("helpButton"));
        tap(at.faq = point("helpFAQ"));
        auto page = std::dynamic_pointer_cast<services::WebView>(driver.find("faqWebView"));
        const auto& contents = page->blocks()[1];
        for (double y = contents.frame.origin.y; y < contents.frame.maxY() && at.q3Link.y == 0; y += 2)
            for (double x = contents.frame.origin.x; x < contents.frame.maxX() && at.q3Link.y == 0; x += 4)
                if (page->linkAtPoint({x, y}) == "#q3") at.q3Link = page->convertPointTo({x, y}, nullptr);
        tap(at.q3Link);
        at.q3Top = page->contentOffset().y;
        tap(at.faqBack = point("faqBack"));
        tap(at.about = point("helpAbout"));
        tap(at.contact = point("aboutContact"));
        at.message = point("mailMessage");
        at.send = point("mailSend");
        tap(point("mailCancel"));
        tap(at.aboutDone = point("aboutDone"));
        at.helpBack = point("helpBack");
    });
    return at;
}

// The settings and help roads in the window, seeded linked: the hub with its Dropbox rows, a row and Back,
// Unlink, Done; Help, the FAQ and a contents link, Back, About, the feedback mail typed and sent (the draft
// another reader parses), Done, Back. Each screen is kept as a picture.
TEST(SettingsWindowTest, HubAndHelpRoadsWithTheFeedbackMail) {
    const Places at = locate();
    ASSERT_GT(at.q3Link.y, 0) << "the contents link was found";
    EXPECT_GT(at.q3Top, 0) << "the link scrolled headless";
    testsupport::TempDataRoot home;
    seedLinked();
    const std::string user = foundation::joinPath(home.path(), "user");
    ASSERT_TRUE(foundation::createDirectory(user, true));

    DesktopSession session(home.path());
    session.setExtraEnvironment({"HOME=" + user, "XDG_CONFIG_HOME=" + foundation::joinPath(user, ".config")});
    session.start();
    auto tapKeep = [&](Point p, double seconds, const std::string& name) {
        return desktoptest::tapAndKeep(session, p, seconds, "settings-window-" + name + ".png");
    };
    tapKeep(at.gear, 1.5, "hub-linked");
    tapKeep(at.templateRow, 1.5, "template");
    tapKeep(at.templateBack, 1.5, "hub-back");
    tapKeep(at.unlinkRow, 1.5, "unlink-sheet");
    tapKeep(at.unlink, 1.5, "hub-unlinked");
    tapKeep(at.done, 1.5, "closed");

    tapKeep(at.help, 1.5, "help");
    const graphics::Image top = tapKeep(at.faq, 1.5, "faq");
    const graphics::Image q3 = tapKeep(at.q3Link, 1.5, "faq-q3");
    EXPECT_GT(desktoptest::differingPixels(top, q3), 0) << "the page moved to its question";
    tapKeep(at.faqBack, 1.5, "help-again");
    tapKeep(at.about, 1.5, "about");
    tapKeep(at.contact, 1.5, "mail");
    session.tap(at.message.x, at.message.y);
    desktoptest::pause(0.5);
    session.type("Thanks <for> this & more");
    desktoptest::pause(1);
    tapKeep(at.send, 1.5, "mail-sent");
    tapKeep(at.aboutDone, 1.5, "help-after-about");
    tapKeep(at.helpBack, 1.5, "tabs");
    EXPECT_EQ(session.stop(SIGTERM), 0);

    // The link's tokens are gone from the keychain the program wrote.
    EXPECT_FALSE(services::FileKeychain().read(services::kDropboxKeychainService, kAppKey));
    // One draft in the user's documents, which another reader parses.
    const std::string documents = foundation::joinPath(user, "Documents");
    std::vector<std::string> drafts;
    for (const auto& name : foundation::contentsOfDirectory(documents).value_or(std::vector<std::string>{}))
        if (name.size() > 4 && name.substr(name.size() - 4) == ".eml") drafts.push_back(foundation::joinPath(documents, name));
    ASSERT_EQ(drafts.size(), 1u);
    auto mail = testsupport::readMailWithPython(drafts[0], home.path());
    ASSERT_TRUE(mail);
    EXPECT_EQ(testsupport::mailField(*mail, "to"), "support@example.org");
    EXPECT_EQ(testsupport::mailField(*mail, "subject"), "Mood Diary Feedback");
    EXPECT_NE(testsupport::mailField(*mail, "body").find("Thanks &lt;for&gt; this &amp; more"), std::string::npos)
        << testsupport::mailField(*mail, "body");
}

}  // namespace
