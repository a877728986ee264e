#include <gtest/gtest.h>
#include <sqlite3.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "app/main/MoodTabBarController.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/graphics/Image.h"
#include "platform/shell/HeadlessDriver.h"
#include "tests/support/AppServicesReset.h"
#include "tests/support/PastTutorial.h"
#include "tests/support/StoreDamage.h"
#include "tests/support/TempDataRoot.h"

// The launch's clean-up of the image store on diaries as an unlucky person may leave them: damaged stores,
// an older store copied back, links. Whatever a store says, no photo is lost and nothing outside is touched.
namespace {

namespace fs = std::filesystem;
using foundation::joinPath;

using Files = std::map<std::string, std::string>;  // relative path -> MD5 of the bytes

std::string md5Of(const std::string& path) {
    auto bytes = foundation::contentsOfFile(path);
    return bytes ? foundation::md5Hex(bytes->data(), bytes->size()) : "(unreadable)";
}

// Every file below a folder by its bytes' MD5 (links not followed, but listed with what they point at).
Files filesBelow(const std::string& folder) {
    Files files;
    if (!fs::exists(fs::symlink_status(folder))) return files;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), folder).string();
        if (it->is_symlink()) files[relative] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file()) files[relative] = md5Of(it->path().string());
    }
    return files;
}

bool sql(const std::string& path, const std::string& statements) {
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, statements.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// A delete of every entry cut short by a crash whose hot journal was then lost: the file keeps the pages the
// delete had already written over, and nothing can give back what they held.
bool loseJournalInADelete(const std::string& path) {
    const std::string deleting = path + ".deleting";
    fs::copy_file(path, deleting);
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(deleting.c_str(), &db) == SQLITE_OK &&
              // A tiny cache makes the delete write its pages into the file before it commits.
              sqlite3_exec(db, "PRAGMA cache_size = 2; BEGIN; DELETE FROM L_MoodRecord_moodTags; "
                               "DELETE FROM T_MoodDescription; DELETE FROM T_MoodRecord;",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    // The delete has begun writing into the file itself.
    ok = ok && fs::exists(deleting + "-journal") &&
         foundation::stringWithContentsOfFile(deleting) != foundation::stringWithContentsOfFile(path);
    if (ok) fs::copy_file(deleting, path, fs::copy_options::overwrite_existing);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    fs::remove(deleting);
    fs::remove(deleting + "-journal");
    return ok;
}

constexpr double kDay = 24 * 3600;

class ImageStoreCleanUpTest : public testing::Test {
protected:
    void SetUp() override { testsupport::resetAppServices(); }
    void TearDown() override { quit(); }

    // Launches on the folder as it stands at `start` and lets the launch settle: the store's verdict, then the
    // clean-up's file work.
    void launch(foundation::Date start) {
        shell::HeadlessOptions options;
        options.dataRoot = root->path();
        options.start = start;
        ASSERT_TRUE(testsupport::startPastTutorial(options, driver, delegate));
        // No tab bar is asked for: a store refused while the splash is still up keeps the splash and its
        // message, and whether the check ends before the splash does depends on the machine.
        delegate->waitForStoreCheck();
        driver->runUntilIdle();
        if (auto queue = delegate->imageStoreCleanupQueue()) {
            ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(30));
        }
    }
    void quit() {
        if (!driver) return;
        MoodAppDelegate::backgroundQueue()->sync([] {});
        driver->runUntilIdle();
        driver.reset();
        delegate.reset();
        testsupport::resetAppServices();
    }
    // `count` more entries, each with its own photo and thumbnail; answers their image names.
    std::vector<std::string> addEntries(int count) {
        std::vector<std::string> names;
        auto context = delegate->managedObjectContext();
        for (int i = 0; i < count; ++i) {
            auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
            record->setMoodLevel(1 + i % 10);
            auto description = context->insert<MoodDescription>(kMoodDescriptionEntityName);
            description->setComment("entry " + std::to_string(i));
            const double shade = (entries_++ % 50) / 50.0;
            description->setPhoto(graphics::Image::filled(12, 9, graphics::Color(shade, 0.2, 1 - shade)));
            description->setThumb(graphics::Image::filled(4, 4, graphics::Color(1 - shade, shade, 0.5)));
            record->setMoodDescription(description);
            names.push_back(*description->photoName());
            names.push_back(*description->thumbName());
        }
        EXPECT_TRUE(delegate->saveContext(nullptr));
        return names;
    }
    void newDiary() {
        quit();
        root = std::make_unique<testsupport::TempDataRoot>();
    }

    std::string library() const { return joinPath(root->path(), "Library"); }
    std::string storeFile() const { return joinPath(library(), kMoodStoreFileName); }
    std::string images() const { return joinPath(library(), kMoodImageStoreDirectoryName); }
    static std::string aside(const std::string& name) {
        return std::string(kMoodUnreferencedImagesDirectoryName) + "/" + name;
    }
    // After every file written so far.
    static foundation::Date later(double seconds) {
        return foundation::Date::from1970Interval(double(std::time(nullptr)) + 3600 + seconds);
    }

    std::unique_ptr<testsupport::TempDataRoot> root = std::make_unique<testsupport::TempDataRoot>();
    std::unique_ptr<shell::HeadlessDriver> driver;
    std::shared_ptr<MoodAppDelegate> delegate;
    int entries_ = 0;
};

TEST_F(ImageStoreCleanUpTest, ADamagedStoreLosesNoImage) {
    struct Case {
        const char* name;
        std::function<void(const std::string& store)> damage;
        bool refused;  // the store fails its check; else it opens and reads no description
    };
    const std::vector<Case> cases = {
        {"journal lost in the middle of a delete",
         [](const std::string& store) { ASSERT_TRUE(loseJournalInADelete(store)); }, true},
        {"pages overwritten", [](const std::string& store) { ASSERT_TRUE(testsupport::overwriteStorePages(store)); }, true},
        {"the descriptions' table dropped",
         [](const std::string& store) { ASSERT_TRUE(sql(store, "DROP TABLE T_MoodDescription")); }, true},
        {"the descriptions' table dropped and made again, empty",
         [](const std::string& store) {
             ASSERT_TRUE(sql(store, "CREATE TABLE empty AS SELECT * FROM T_MoodDescription WHERE 0; "
                                    "DROP TABLE T_MoodDescription; ALTER TABLE empty RENAME TO T_MoodDescription"));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        newDiary();
        launch(later(0));
        addEntries(40);
        quit();
        c.damage(storeFile());
        if (HasFatalFailure()) return;
        const Files before = filesBelow(images());
        ASSERT_EQ(before.size(), 80u);

        launch(later(40 * kDay));
        EXPECT_EQ(delegate->isStoreAvailable(), !c.refused);
        quit();
        if (c.refused) {
            EXPECT_EQ(filesBelow(images()), before) << "a refused store moved images";
            continue;
        }
        // Named by nobody now, every image waits aside as it was.
        Files expected;
        for (const auto& [name, bytes] : before) expected[aside(name)] = bytes;
        EXPECT_EQ(filesBelow(images()), expected);
    }
}

TEST_F(ImageStoreCleanUpTest, AnOlderStoreCopiedBackLosesNoImageAndTheImagesComeBackWhenNamedAgain) {
    launch(later(0));
    const auto kept = addEntries(3);
    quit();
    fs::copy_file(storeFile(), joinPath(root->path(), "older.sqlite"));
    launch(later(0));
    const auto missing = addEntries(2);
    quit();
    fs::copy_file(storeFile(), joinPath(root->path(), "newer.sqlite"));
    const Files before = filesBelow(images());
    ASSERT_EQ(before.size(), 10u);

    // The older store names 6 of the 10: the other 4 wait aside, byte for byte.
    fs::copy_file(joinPath(root->path(), "older.sqlite"), storeFile(), fs::copy_options::overwrite_existing);
    launch(later(1));
    ASSERT_TRUE(delegate->isStoreAvailable());
    quit();
    Files expected;
    for (const auto& name : kept) expected[name] = before.at(name);
    for (const auto& name : missing) expected[aside(name)] = before.at(name);
    EXPECT_EQ(filesBelow(images()), expected);

    // A reader asking for one by name has it back at once.
    EXPECT_FALSE(MoodDescription::imageForName(missing.front()).isNull());
    EXPECT_EQ(md5Of(joinPath(images(), missing.front())), before.at(missing.front()));

    // The newer store copied back names them all: the launch brings the rest back.
    fs::copy_file(joinPath(root->path(), "newer.sqlite"), storeFile(), fs::copy_options::overwrite_existing);
    launch(later(2));
    for (const auto& record : moodObjectsOfClass<MoodRecord>(delegate->managedObjectContext()->executeFetchRequest(
             data::FetchRequest(kMoodRecordEntityName), nullptr)))
        EXPECT_FALSE(record->moodDescription()->photo().isNull());
    quit();
    EXPECT_EQ(filesBelow(images()), before);
}

TEST_F(ImageStoreCleanUpTest, AnImageNamedByNoEntryWaitsThirtyDaysAside) {
    launch(later(0));
    addEntries(1);
    quit();
    fs::copy_file(storeFile(), joinPath(root->path(), "older.sqlite"));
    launch(later(0));
    const auto orphans = addEntries(1);
    quit();
    fs::copy_file(joinPath(root->path(), "older.sqlite"), storeFile(), fs::copy_options::overwrite_existing);

    const foundation::Date putAside = later(kDay);
    const struct {
        double daysLater;
        bool waiting;
    } launches[] = {{0, true}, {29.9, true}, {30.1, false}};
    for (const auto& at : launches) {
        SCOPED_TRACE(at.daysLater);
        launch(putAside.addingTimeInterval(at.daysLater * kDay));
        quit();
        const Files now = filesBelow(images());
        for (const auto& name : orphans) {
            EXPECT_EQ(now.count(aside(name)), at.waiting ? 1u : 0u) << name;
            EXPECT_EQ(now.count(name), 0u) << name;
        }
        EXPECT_EQ(now.size(), at.waiting ? 4u : 2u) << "the named images stay";
    }
}

TEST_F(ImageStoreCleanUpTest, LinksLeaveEverythingOutsideTheImageStoreAlone) {
    testsupport::TempDataRoot outside;
    const std::string victim = "0123456789abcdef01234567.jpg";
    auto writeOutside = [&](const std::string& relative) {
        const std::string path = joinPath(outside.path(), relative);
        fs::create_directories(fs::path(path).parent_path());
        ASSERT_TRUE(foundation::writeFileAtomically(path, "not the diary's: " + relative));
        // Older than any waiting time.
        ASSERT_TRUE(foundation::setModificationDate(path, later(-400 * kDay)));
    };
    struct Case {
        const char* name;
        std::function<void()> link;
        std::vector<std::string> links;  // in the Library, left as they are
    };
    const std::vector<Case> cases = {
        {"the image store a link to a folder outside",
         [&] {
             fs::rename(images(), joinPath(outside.path(), "moved"));
             writeOutside("moved/" + victim);
             writeOutside("moved/" + aside("fedcba9876543210fedcba98.jpg"));
             fs::create_directory_symlink(joinPath(outside.path(), "moved"), images());
         },
         {kMoodImageStoreDirectoryName}},
        {"images links to files outside",
         [&] {
             writeOutside(victim);
             fs::create_symlink(joinPath(outside.path(), victim), joinPath(images(), "aaaaaaaaaaaaaaaaaaaaaaaa.jpg"));
             fs::create_directories(joinPath(images(), kMoodUnreferencedImagesDirectoryName));
             fs::create_symlink(joinPath(outside.path(), victim), joinPath(images(), aside("bbbbbbbbbbbbbbbbbbbbbbbb.jpg")));
         },
         {"imageStore/aaaaaaaaaaaaaaaaaaaaaaaa.jpg", "imageStore/" + aside("bbbbbbbbbbbbbbbbbbbbbbbb.jpg")}},
        {"the unreferenced folder a link to a folder outside",
         [&] {
             writeOutside(aside(victim));
             fs::create_directory_symlink(joinPath(outside.path(), kMoodUnreferencedImagesDirectoryName),
                                          joinPath(images(), kMoodUnreferencedImagesDirectoryName));
         },
         {std::string("imageStore/") + kMoodUnreferencedImagesDirectoryName}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        newDiary();
        fs::remove_all(outside.path());
        fs::create_directories(outside.path());
        launch(later(0));
        addEntries(2);
        // An image no entry names, which the clean-up would put aside.
        ASSERT_TRUE(MoodDescription::newNameForImage(graphics::Image::filled(3, 3, graphics::Color::white())));
        quit();
        c.link();
        if (HasFatalFailure()) return;
        const Files before = filesBelow(outside.path());
        std::map<std::string, fs::path> targets;
        for (const auto& link : c.links) targets[link] = fs::read_symlink(fs::path(library()) / link);

        launch(later(400 * kDay));
        // Deleting by names that stand outside (through the linked folder or as links) removes nothing there.
        for (const std::string& name : {victim, std::string("aaaaaaaaaaaaaaaaaaaaaaaa.jpg"), std::string("bbbbbbbbbbbbbbbbbbbbbbbb.jpg")})
            MoodDescription::deleteImageWithName(name);
        quit();
        EXPECT_EQ(filesBelow(outside.path()), before);
        for (const auto& [link, target] : targets) {
            const fs::path path = fs::path(library()) / link;
            EXPECT_TRUE(fs::is_symlink(path)) << link;
            EXPECT_EQ(fs::read_symlink(path), target) << link;
        }
    }
}

}  // namespace
