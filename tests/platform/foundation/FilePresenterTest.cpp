#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/FileCoordinator.h"
#include "platform/foundation/OperationQueue.h"
#include "tests/support/TempDataRoot.h"

namespace fs = std::filesystem;

namespace {

class Recorder : public foundation::FilePresenter {
public:
    explicit Recorder(std::string root) : root_(std::move(root)), queue_(std::make_shared<foundation::OperationQueue>("presenter")) {
        queue_->setMaxConcurrentOperationCount(1);
    }
    std::string presentedItemURL() const override { return root_; }
    std::shared_ptr<foundation::OperationQueue> presentedItemOperationQueue() const override { return queue_; }
    void presentedSubitemDidChangeAtURL(const std::string& url) override {
        std::lock_guard lock(mutex_);
        seen_.push_back(url.substr(root_.size()));
    }
    std::vector<std::string> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Real time, bounded: until the notices end with `last`.
    bool waitFor(const std::string& last) const {
        for (int i = 0; i < 1000; ++i) {
            auto now = seen();
            if (!now.empty() && now.back() == last) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    std::string root_;
    std::shared_ptr<foundation::OperationQueue> queue_;
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
};

void write(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
}

}  // namespace

TEST(FilePresenterTest, OneNoticePerSettledChangeNoneForHiddenNames) {
    testsupport::TempDataRoot root;
    const std::string tree = root.path() + "/tree";
    fs::create_directories(tree + "/old");
    auto presenter = std::make_shared<Recorder>(tree);
    foundation::FileCoordinator::addFilePresenter(presenter);
    foundation::FileCoordinator::addFilePresenter(presenter);
    EXPECT_EQ(foundation::FileCoordinator::filePresenterCount(), 1u);

    write(tree + "/old/a", "1");                      // in a folder that was there: closed after writing
    ASSERT_TRUE(presenter->waitFor("/old/a"));
    fs::create_directory(tree + "/new");              // a folder made, then watched
    ASSERT_TRUE(presenter->waitFor("/new"));
    write(tree + "/new/.part.tmp-abc123", "2");       // hidden: silent
    fs::rename(tree + "/new/.part.tmp-abc123", tree + "/new/b");  // renamed in: told under its name
    ASSERT_TRUE(presenter->waitFor("/new/b"));
    fs::create_directories(tree + "/.hidden");
    write(tree + "/.hidden/c", "3");                  // inside a hidden folder: silent
    fs::remove(tree + "/old/a");
    ASSERT_TRUE(presenter->waitFor("/old/a"));
    EXPECT_EQ(presenter->seen(), (std::vector<std::string>{"/old/a", "/new", "/new/b", "/old/a"}));

    foundation::FileCoordinator::removeFilePresenter(presenter.get());
    EXPECT_EQ(foundation::FileCoordinator::filePresenterCount(), 0u);
    presenter->presentedItemOperationQueue()->waitUntilAllOperationsAreFinished(10);
    const size_t before = presenter->seen().size();
    write(tree + "/old/late", "4");
    // The watch thread was joined on removal: nothing can be queued any more.
    presenter->presentedItemOperationQueue()->waitUntilAllOperationsAreFinished(10);
    EXPECT_EQ(presenter->seen().size(), before);
}

namespace {

// A presenter without a queue (told on the watch thread) whose only owner lets go of it when it hears a
// change, so its last reference ends on the watch thread, and its destructor removes it there.
class LetsGoWhenTold : public foundation::FilePresenter {
public:
    LetsGoWhenTold(std::string root, std::shared_ptr<LetsGoWhenTold>* owner, std::atomic<bool>* gone)
        : root_(std::move(root)), owner_(owner), gone_(gone) {}
    ~LetsGoWhenTold() override {
        foundation::FileCoordinator::removeFilePresenter(this);
        *gone_ = true;
    }
    std::string presentedItemURL() const override { return root_; }
    void presentedSubitemDidChangeAtURL(const std::string&) override { owner_->reset(); }

private:
    std::string root_;
    std::shared_ptr<LetsGoWhenTold>* owner_;
    std::atomic<bool>* gone_;
};

}  // namespace

TEST(FilePresenterTest, APresenterDroppedOnTheWatchThreadRemovesItsWatchThere) {
    testsupport::TempDataRoot root;
    const std::string tree = root.path() + "/tree";
    fs::create_directories(tree);
    std::atomic<bool> gone{false};
    std::shared_ptr<LetsGoWhenTold> presenter;
    presenter = std::make_shared<LetsGoWhenTold>(tree, &presenter, &gone);
    foundation::FileCoordinator::addFilePresenter(presenter);
    ASSERT_EQ(foundation::FileCoordinator::filePresenterCount(), 1u);

    write(tree + "/a", "1");
    for (int i = 0; i < 1000 && !gone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(gone);
    // Its watch was removed on the watch thread itself, and the process goes on.
    EXPECT_EQ(foundation::FileCoordinator::filePresenterCount(), 0u);
}
