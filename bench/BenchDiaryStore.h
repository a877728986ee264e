#pragma once
// What the store benchmarks of the app share: failing loudly, and a diary store made before any launch.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodModel.h"
#include "platform/data/Context.h"
#include "platform/data/PersistentStoreCoordinator.h"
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
