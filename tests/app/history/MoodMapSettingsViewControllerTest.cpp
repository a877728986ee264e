#include "app/history/MoodMapSettingsViewController.h"

#include <filesystem>

#include "app/core/model/MoodStoreQueries.h"
#include "app/core/controls/MoodSettingsCell.h"
#include "app/settings/MoodSettingsViewController.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "tests/app/history/MapFixture.h"

namespace historytest {
namespace {

using foundation::Date;
const Date kNow = helsinki(2022, 6, 30, 12, 0, 3);

class MoodMapSettingsTest : public MapFixture {
protected:
    std::shared_ptr<ui::NavigationController> hubStack() {
        return std::dynamic_pointer_cast<ui::NavigationController>(delegate->navigationController()->presentedViewController());
    }
    std::shared_ptr<MoodMapSettingsViewController> open() {
        driver->tap("settingsButton");
        driver->advance(1);
        EXPECT_TRUE(hubStack());
        if (!hubStack()) return nullptr;
        driver->tap(kMapRow);
        driver->advance(1);
        return std::dynamic_pointer_cast<MoodMapSettingsViewController>(hubStack()->topViewController());
    }
    std::shared_ptr<MoodSettingsCell> row(const std::shared_ptr<MoodMapSettingsViewController>& screen, const char* key) {
        const auto& rows = screen->rows();
        const auto at = std::find(rows.begin(), rows.end(), key) - rows.begin();
        return std::dynamic_pointer_cast<MoodSettingsCell>(screen->tableView()->cellForRowAtIndexPath({0, static_cast<std::size_t>(at)}));
    }
    std::shared_ptr<ui::AlertController> alert() {
        auto presented = delegate->navigationController()->presentedViewController();
        while (presented && presented->presentedViewController()) presented = presented->presentedViewController();
        return std::dynamic_pointer_cast<ui::AlertController>(presented);
    }
    void answer(const std::string& button) {
        driver->tap(foundation::localizedString(button));
        driver->advance(1);
    }
    bool stored() { return foundation::UserDefaults::standard()->boolForKey(kIsMapAutomaticSelectLocationKey); }
    bool chosen() { return foundation::UserDefaults::standard()->objectForKey(kIsMapAutomaticSelectLocationKey).isNull() == false; }
};

// Manual and Auto; denied: Auto grey, "Open" records the settings address and changes nothing; granted in
// the system's settings and back: Auto black; Back stores NO when never chosen and keeps YES.
TEST_F(MoodMapSettingsTest, ManualAutoAndThePermission) {
    location->setAuthorizationStatus(services::LocationAuthorizationStatus::Denied);
    launch(kNow);
    delegate->clearIsMapAutomaticSelectLocation();
    auto screen = open();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->rows(), (std::vector<std::string>{kMapSpace0, kMapTitle, kMapManual, kMapAuto, kMapSpace1, kMapDelete,
                                                        kMapDeleteDescription}));
    EXPECT_TRUE(screen->doneButton()->isHidden());
    EXPECT_TRUE(graphics::writePNGFile(driver->screenshot(), testsupport::artifactPath("MoodMapSettings.png")));
    EXPECT_NE(row(screen, kMapAuto)->label()->textColor(), graphics::Color::black());
    driver->tap("mapAutoRow");
    driver->advance(1);
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->message(), foundation::localizedString("Enable geolocation in the application settings"));
    answer("Open");
    EXPECT_EQ(ui::Application::shared().openedExternalURLs(), (std::vector<std::string>{ui::Application::kOpenSettingsURLString}));
    EXPECT_FALSE(stored());
    EXPECT_FALSE(chosen());

    driver->tap("mapSettingsBack");
    driver->advance(1);
    EXPECT_TRUE(chosen()) << "never chosen is stored as NO";
    EXPECT_FALSE(stored());

    screen = open();
    ASSERT_TRUE(screen);
    location->setAuthorizationStatus(services::LocationAuthorizationStatus::AuthorizedWhenInUse);
    // Back from the system's settings: the app becomes active again (the hub stays on screen).
    ui::Application::shared().resignActive();
    ui::Application::shared().becomeActive();
    driver->advance(1);
    EXPECT_EQ(row(screen, kMapAuto)->label()->textColor(), graphics::Color::black());
    driver->tap("mapAutoRow");
    driver->advance(1);
    EXPECT_TRUE(stored());
    driver->tap("mapSettingsBack");
    driver->advance(1);
    EXPECT_TRUE(stored());
}

// Delete: "Attention!" first; Cancel keeps every place; Yes sets every place to -1 and nothing else; a save
// that fails shows the error, not the success, and keeps every place in store and context.
TEST_F(MoodMapSettingsTest, DeleteEveryPlace) {
    launch(kNow);
    auto a = place(4, kNow, 60.1, 24.9, {"work"});
    auto b = place(6, kNow.addingTimeInterval(-60), 0, 0);
    place(6, kNow.addingTimeInterval(-120), -1, 30);
    a->moodDescription()->setComment("#work at the office");
    save();
    auto screen = open();
    ASSERT_TRUE(screen);

    driver->tap("mapDeleteRow");
    driver->advance(1);
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->title(), foundation::localizedString("Attention!"));
    answer("Cancel");
    EXPECT_EQ(a->moodDescription()->latitude(), 60.1);

    driver->tap("mapDeleteRow");
    driver->advance(1);
    answer("Yes");
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->message(), foundation::localizedString("All location data has been successfully deleted"));
    answer("OK");
    // Read back through a fresh context of the store.
    auto reader = data::Context::make();
    reader->setPersistentStoreCoordinator(delegate->persistentStoreCoordinator());
    data::FetchRequest request(kMoodRecordEntityName);
    request.sortDescriptors = {{"date", false}};
    foundation::Error error;
    const auto records = moodObjectsOfClass<MoodRecord>(reader->executeFetchRequest(request, &error));
    ASSERT_EQ(records.size(), 3u);
    for (const auto& r : records) EXPECT_EQ(r->moodDescription()->latitude(), -1);
    EXPECT_EQ(records[0]->moodDescription()->longitude(), -1);
    EXPECT_EQ(records[2]->moodDescription()->longitude(), 30) << "a half place stays untouched";
    EXPECT_EQ(records[0]->moodDescription()->comment(), "#work at the office");
    EXPECT_EQ(records[0]->moodTags().size(), 1u);
    EXPECT_EQ(records[1]->moodLevel(), 6);
}

// A save that fails: the removal reports it and puts every changed place back in the context, so no later
// save removes them unasked; the store keeps them.
TEST_F(MoodMapSettingsTest, DeleteWhoseSaveFailsKeepsEveryPlace) {
    launch(kNow);
    auto a = place(4, kNow, 60.1, 24.9, {"work"});
    auto b = place(6, kNow.addingTimeInterval(-60), 0, 0);
    save();
    foundation::Error error;
    int saves = 0;
    EXPECT_FALSE(MoodStoreQueries::removeCoordinates(
        delegate->managedObjectContext(),
        [&](foundation::Error* saveError) {
            ++saves;
            *saveError = foundation::Error("test", 1, "the store is not open");
            return false;
        },
        &error));
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(error.domain, "test");
    EXPECT_EQ(a->moodDescription()->latitude(), 60.1);
    EXPECT_EQ(a->moodDescription()->longitude(), 24.9);
    EXPECT_EQ(b->moodDescription()->latitude(), 0);
    delegate->saveContext();
    auto reader = data::Context::make();
    reader->setPersistentStoreCoordinator(delegate->persistentStoreCoordinator());
    data::FetchRequest request(kMoodDescriptionEntityName);
    request.predicate = data::Predicate::parse("latitude != %@", {-1});
    EXPECT_EQ(reader->executeFetchRequest(request, &error).size(), 2u) << "a later save removes nothing";
}

// Delete on the screen while the store cannot be written (its journal cannot be made, as on a read-only
// disk): the error alert and no success text; every place stays in the context, in the store after a
// relaunch and on the map.
TEST_F(MoodMapSettingsTest, DeleteOnTheScreenWhenTheStoreCannotBeWritten) {
    launch(kNow);
    auto a = place(4, kNow, 60.1, 24.9, {"work"});
    auto b = place(6, kNow.addingTimeInterval(-60), 0, 0);
    save();
    const std::string journal = foundation::joinPath(foundation::libraryDirectoryPath(), kMoodStoreFileName) + "-journal";
    std::filesystem::create_symlink(root.path() + "/no-such-directory/journal", journal);
    auto screen = open();
    ASSERT_TRUE(screen);
    driver->tap("mapDeleteRow");
    driver->advance(1);
    answer("Yes");
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->message(), foundation::localizedString("Location data could not be deleted"));
    EXPECT_EQ(alert()->actions().size(), 1u);
    answer("OK");
    EXPECT_FALSE(alert());
    EXPECT_EQ(a->moodDescription()->latitude(), 60.1);
    EXPECT_EQ(a->moodDescription()->longitude(), 24.9);
    EXPECT_EQ(b->moodDescription()->latitude(), 0);

    // The disk writable again: the relaunch's own saves remove nothing.
    std::filesystem::remove(journal);
    launch(kNow);
    data::FetchRequest request(kMoodDescriptionEntityName);
    request.predicate = data::Predicate::parse("latitude != %@ && longitude != %@", {-1, -1});
    foundation::Error error;
    EXPECT_EQ(delegate->managedObjectContext()->executeFetchRequest(request, &error).size(), 2u);
    showMap(2);
    EXPECT_EQ(total(clusters()), 2u);
}

}  // namespace
}  // namespace historytest
