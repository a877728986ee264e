// The presenters' side of file coordination: one inotify watch over each presented tree.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/FileCoordinator.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/OperationQueue.h"

namespace foundation {
namespace {

constexpr uint32_t kFolderMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE | IN_ONLYDIR;

bool hiddenName(const std::string& name) { return !name.empty() && name.front() == '.'; }

class Watch {
public:
    Watch(std::shared_ptr<FilePresenter> presenter) : presenter_(presenter), root_(presenter->presentedItemURL()) {
        while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd_ < 0 || wake_ < 0) {
            logError("FilePresenter", "inotify is not available");
            return;
        }
        watchTree(root_, false);
        thread_ = std::thread([this] { run(); });
    }
    ~Watch() {
        if (wake_ >= 0) {
            uint64_t one = 1;
            (void)!::write(wake_, &one, sizeof one);
        }
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
        if (wake_ >= 0) ::close(wake_);
    }
    const FilePresenter* presenter() const { return presenterRaw_; }
    void setRaw(const FilePresenter* raw) { presenterRaw_ = raw; }

private:
    // Watches `folder` and every folder below it; with `report`, tells of what is already inside (it may have
    // arrived before the watch).
    void watchTree(const std::string& folder, bool report) {
        int wd = inotify_add_watch(fd_, folder.c_str(), kFolderMask);
        if (wd < 0) return;
        folders_[wd] = folder;
        walkDirectory(folder, [&](const DirectoryWalkItem& item) {
            const std::string name = lastPathComponent(item.relativePath);
            if (hiddenName(name)) return WalkStep::SkipDescendants;
            const std::string path = folder + "/" + item.relativePath;
            if (report) notify(path);
            if (item.type == FileItemType::Folder) {
                int child = inotify_add_watch(fd_, path.c_str(), kFolderMask);
                if (child >= 0) folders_[child] = path;
            }
            return WalkStep::Continue;
        });
    }

    void notify(const std::string& path) {
        auto presenter = presenter_.lock();
        if (!presenter) return;
        auto queue = presenter->presentedItemOperationQueue();
        std::weak_ptr<FilePresenter> weak = presenter;
        auto deliver = [weak, path] {
            if (auto alive = weak.lock()) alive->presentedSubitemDidChangeAtURL(path);
        };
        if (queue) queue->addOperation(deliver);
        else deliver();
    }

    void run() {
        alignas(inotify_event) char buffer[64 * 1024];
        while (true) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            ssize_t length = ::read(fd_, buffer, sizeof buffer);
            if (length <= 0) continue;
            for (char* at = buffer; at < buffer + length;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                at += sizeof(inotify_event) + event->len;
                handle(*event);
            }
        }
    }

    void handle(const inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) {
            notify(root_);
            return;
        }
        if (event.mask & IN_IGNORED) {
            folders_.erase(event.wd);
            return;
        }
        auto folder = folders_.find(event.wd);
        if (folder == folders_.end() || event.len == 0) return;
        const std::string name(event.name);
        if (hiddenName(name)) return;
        const std::string path = folder->second + "/" + name;
        const bool isFolder = event.mask & IN_ISDIR;
        if (event.mask & IN_CREATE) {
            // A new file is told when it is closed after writing; a new folder at once, with its watch.
            // The folder is told once its watch is in place (what it already holds is told first).
            if (isFolder) {
                watchTree(path, true);
                notify(path);
            }
            return;
        }
        if ((event.mask & IN_MOVED_TO) && isFolder) {
            watchTree(path, true);
            notify(path);
            return;
        }
        if (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE)) notify(path);
    }

    std::weak_ptr<FilePresenter> presenter_;
    const FilePresenter* presenterRaw_ = nullptr;
    std::string root_;
    int fd_ = -1;
    int wake_ = -1;
    std::map<int, std::string> folders_;  // only the watch thread touches it once started
    std::thread thread_;
};

std::mutex& watchesMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::vector<std::unique_ptr<Watch>>& watches() {
    static auto* shared = new std::vector<std::unique_ptr<Watch>>;
    return *shared;
}

}  // namespace

void FileCoordinator::addFilePresenter(const std::shared_ptr<FilePresenter>& presenter) {
    if (!presenter || presenter->presentedItemURL().empty()) return;
    std::lock_guard lock(watchesMutex());
    for (const auto& watch : watches())
        if (watch->presenter() == presenter.get()) return;
    auto watch = std::make_unique<Watch>(presenter);
    watch->setRaw(presenter.get());
    watches().push_back(std::move(watch));
}

void FileCoordinator::removeFilePresenter(const FilePresenter* presenter) {
    std::unique_ptr<Watch> gone;
    {
        std::lock_guard lock(watchesMutex());
        auto& all = watches();
        for (auto it = all.begin(); it != all.end(); ++it) {
            if ((*it)->presenter() == presenter) {
                gone = std::move(*it);
                all.erase(it);
                break;
            }
        }
    }
    gone.reset();  // joins the watch thread outside the lock
}

size_t FileCoordinator::filePresenterCount() {
    std::lock_guard lock(watchesMutex());
    return watches().size();
}

}  // namespace foundation
