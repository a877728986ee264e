#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/services/ShareTargets.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "tests/support/TempDataRoot.h"

namespace {

const graphics::Image kPhoto = graphics::Image::filled(8, 6, graphics::Color(0.8, 0.2, 0.1, 1));

std::vector<std::string> filesIn(const std::string& folder) {
    auto names = foundation::contentsOfDirectory(folder);
    return names ? *names : std::vector<std::string>{};
}

class ShareTargetsTest : public testing::Test {
protected:
    void SetUp() override {
        targets.setPicturesDirectory(foundation::joinPath(root.path(), "Pictures"));
        targets.setDocumentsDirectory(foundation::joinPath(root.path(), "Documents"));
    }
    testsupport::TempDataRoot root;
    services::FileShareTargets targets;
};

TEST_F(ShareTargetsTest, SavedPhotosNeverReplaceAFile) {
    auto first = targets.saveImage(kPhoto, nullptr);
    auto second = targets.saveImage(kPhoto, nullptr);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    const auto names = filesIn(targets.picturesDirectory());
    ASSERT_EQ(names.size(), 2u);
    for (const auto& name : names) EXPECT_EQ(name.substr(name.size() - 4), ".jpg") << name;
    auto bytes = foundation::contentsOfFile(*second);
    ASSERT_TRUE(bytes);
    auto decoded = graphics::decodeJPEG(*bytes);
    EXPECT_EQ(decoded.pixelWidth(), 8);
    EXPECT_EQ(decoded.pixelHeight(), 6);
}

TEST_F(ShareTargetsTest, AMailCarriesTheNoteAsUTF8AndThePhotoAsJPEG) {
    auto path = targets.writeMail("[6/1/21, 9:30 AM] Feeling good.\n\nCafé", kPhoto, nullptr);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->substr(path->size() - 4), ".eml");
    auto text = foundation::stringWithContentsOfFile(*path);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("Content-Type: text/plain; charset=UTF-8"), std::string::npos);
    EXPECT_NE(text->find("Content-Type: image/jpeg"), std::string::npos);
    // Base64 of the body's first bytes "[6/1/21".
    EXPECT_NE(text->find("WzYvMS8yM"), std::string::npos);
    // Without a photo there is no attachment.
    const auto plain = services::FileShareTargets::mailMessage("hi", {}, "b");
    EXPECT_EQ(plain.find("image/jpeg"), std::string::npos);
    EXPECT_NE(plain.find("aGk="), std::string::npos);
}

TEST_F(ShareTargetsTest, AnUnwritableFolderLeavesNothingBehind) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    const auto folder = targets.documentsDirectory();
    ASSERT_TRUE(foundation::createDirectory(folder, true));
    ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
    foundation::Error error;
    EXPECT_FALSE(targets.writeMail("note", kPhoto, &error));
    EXPECT_FALSE(error.description.empty());
    chmod(folder.c_str(), 0700);
    EXPECT_TRUE(filesIn(folder).empty());
}

TEST_F(ShareTargetsTest, AFolderThatIsAFileFailsTheWrite) {
    const auto blocker = foundation::joinPath(root.path(), "NotAFolder");
    ASSERT_TRUE(foundation::writeFileAtomically(blocker, std::string_view("x")));
    targets.setPicturesDirectory(foundation::joinPath(blocker, "Pictures"));
    EXPECT_FALSE(targets.saveImage(kPhoto, nullptr));
}

// The share sheet shown in a window: the activities that can take the items and Cancel; a choice runs once
// the sheet is gone and reports through the completion handler.
class ActivitySheetTest : public testing::Test {
protected:
    void SetUp() override {
        driver = std::make_unique<shell::HeadlessDriver>();
        presenter = std::make_shared<ui::ViewController>();
        window = std::make_shared<ui::Window>(graphics::Rect(0, 0, 390, 844));
        ui::setRootViewController(window, presenter);
        window->makeKeyAndVisible();
        fake = std::make_shared<services::FakeShareTargets>();
        services::ShareTargets::setCurrent(fake);
    }
    void TearDown() override {
        services::ShareTargets::setCurrent(nullptr);
        window.reset();
        presenter.reset();
        driver.reset();
    }
    std::shared_ptr<ui::ActivityViewController> present(std::vector<ui::ActivityItem> items) {
        auto sheet = std::make_shared<ui::ActivityViewController>(std::move(items), std::vector<std::shared_ptr<ui::Activity>>{});
        sheet->setSystemActivities(services::systemShareActivities());
        sheet->setCompletionWithItemsHandler([this](const std::optional<ui::ActivityType>& type, bool completed) {
            results.push_back((type ? *type : std::string("none")) + (completed ? ":done" : ":not"));
        });
        presenter->presentViewController(sheet, false);
        driver->runUntilIdle();
        return sheet;
    }
    void choose(const std::string& title) {
        driver->tap(title);
        driver->advance(1);
        ui::finishAllAnimations();
        driver->runUntilIdle();
    }

    std::unique_ptr<shell::HeadlessDriver> driver;
    std::shared_ptr<ui::ViewController> presenter;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<services::FakeShareTargets> fake;
    std::vector<std::string> results;
};

TEST_F(ActivitySheetTest, SaveImageIsOfferedOnlyWithAPhotoAndMailJoinsTheTexts) {
    auto sheet = present({std::string("first"), kPhoto, std::string("second")});
    auto shown = sheet->shownActivities();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0]->activityType(), ui::ActivityTypeSaveToCameraRoll);
    choose("Mail");
    ASSERT_EQ(fake->mails().size(), 1u);
    EXPECT_EQ(fake->mails()[0].body, "first\n\nsecond");
    EXPECT_FALSE(fake->mails()[0].photo.isNull());
    EXPECT_EQ(results, (std::vector<std::string>{std::string(ui::ActivityTypeMail) + ":done"}));
    EXPECT_FALSE(presenter->presentedViewController());

    auto textOnly = present({std::string("note")});
    ASSERT_EQ(textOnly->shownActivities().size(), 1u);
    EXPECT_EQ(textOnly->shownActivities()[0]->activityType(), ui::ActivityTypeMail);
    EXPECT_FALSE(driver->findIfAny("Save Image"));
    choose("Cancel");
    EXPECT_EQ(results.back(), "none:not");
}

TEST_F(ActivitySheetTest, AFailedWriteEndsNotCompletedAndExcludedTypesAreLeftOut) {
    fake->setFails(true);
    present({kPhoto});
    choose("Save Image");
    EXPECT_EQ(results, (std::vector<std::string>{std::string(ui::ActivityTypeSaveToCameraRoll) + ":not"}));
    auto sheet = std::make_shared<ui::ActivityViewController>(std::vector<ui::ActivityItem>{kPhoto},
                                                              std::vector<std::shared_ptr<ui::Activity>>{});
    sheet->setSystemActivities(services::systemShareActivities());
    sheet->setExcludedActivityTypes({ui::ActivityTypeMail});
    ASSERT_EQ(sheet->shownActivities().size(), 1u);
    EXPECT_EQ(sheet->shownActivities()[0]->activityType(), ui::ActivityTypeSaveToCameraRoll);
}

}  // namespace
