#pragma once
// What the store benchmarks of the app share: failing loudly, and a diary store made before any launch.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "platform/data/Context.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/services/Keychain.h"
#include "platform/shell/HeadlessDriver.h"
#include "tests/support/AppServicesReset.h"
#include "tests/support/PastTutorial.h"

namespace benchdiary {

[[noreturn]] inline void die(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

// "Model.sqlite" of the data root at `path`, opened through a coordinator of the diary's model, and a context
// on it; the driver holds the data root for the object's life.
struct DiaryStore {
    shell::HeadlessDriver driver;
    std::shared_ptr<data::Context> context;

    explicit DiaryStore(const std::string& path) : driver({.dataRoot = path}) {
        if (!foundation::ensureDataRoot()) die("no data root");
        foundation::Error error;
        auto model = MoodModel::load(&error);
        if (!model) die(error.localizedDescription());
        auto coordinator = data::PersistentStoreCoordinator::make(model);
        if (!coordinator->addPersistentStore(data::kSQLiteStoreType,
                                             foundation::joinPath(foundation::libraryDirectoryPath(), kMoodStoreFileName),
                                             {}, &error))
            die(error.localizedDescription());
        context = data::Context::make();
        context->setPersistentStoreCoordinator(coordinator);
    }
};

// An hour before the manual clock's start, in seconds since the reference date.
inline double newestEntry() { return foundation::ManualClock::kDefaultStart.timeIntervalSinceReferenceDate() - 3600; }

// A temporary data root (removed when it goes) whose store holds `count` entries, the newest at newestEntry()
// and each older one `spacing` seconds before the last, levels cycling through 1..10;
// `describe` fills the i-th entry's description. One save.
struct EntriesRoot {
    std::string path;

    EntriesRoot(const std::string& name, int count, double spacing,
                const std::function<void(int, MoodDescription&)>& describe) {
        std::string pattern = "/tmp/" + name + "-XXXXXX";
        if (!mkdtemp(pattern.data())) die("no temporary folder");
        path = pattern;
        DiaryStore store(path);
        const double newest = newestEntry();
        for (int i = 0; i < count; ++i) {
            auto record = store.context->insert<MoodRecord>(kMoodRecordEntityName);
            record->setMoodLevel(1 + (i * 7) % 10);
            record->setDate(foundation::Date::fromReferenceInterval(newest - spacing * i));
            auto description = store.context->insert<MoodDescription>(kMoodDescriptionEntityName);
            describe(i, *description);
            record->setMoodDescription(description);
        }
        foundation::Error error;
        if (!store.context->save(&error)) die(error.localizedDescription());
    }
    ~EntriesRoot() { std::filesystem::remove_all(path); }
    EntriesRoot(const EntriesRoot&) = delete;
    EntriesRoot& operator=(const EntriesRoot&) = delete;
};

// The app launched headless past the tutorial over the data root at `path`, on the tab bar; its background
// work finished and its services forgotten when it ends.
struct LaunchedApp {
    std::unique_ptr<shell::HeadlessDriver> driver;
    std::shared_ptr<MoodAppDelegate> delegate;

    explicit LaunchedApp(const std::string& path) {
        testsupport::resetAppServices(std::make_shared<services::FakeKeychain>());
        if (!testsupport::startPastTutorial({.dataRoot = path}, driver, delegate)) die("the launch failed");
        if (!delegate->tabBarController()) die("no tab bar");
    }
    ~LaunchedApp() {
        MoodAppDelegate::backgroundQueue()->sync([] {});
        driver->runUntilIdle();
        driver.reset();
        delegate.reset();
        testsupport::resetAppServices(std::make_shared<services::FakeKeychain>());
    }
    LaunchedApp(const LaunchedApp&) = delete;
    LaunchedApp& operator=(const LaunchedApp&) = delete;
};

}  // namespace benchdiary
