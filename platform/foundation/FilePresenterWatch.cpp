// The presenters' side of file coordination: one inotify watch over each presented tree.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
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

// One presented tree's inotify watch and its thread. The thread holds the watch's state, so a watch may be
// dropped on that very thread (a notice that lets go of the presenter's last owner, whose destructor removes
// it): the thread is then left to end by itself instead of joining itself.
class Watch {
public:
    explicit Watch(const std::shared_ptr<FilePresenter>& presenter)
        : state_(std::make_shared<State>(presenter)), presenterRaw_(presenter.get()) {
        if (state_->fd < 0 || state_->wake < 0) {
            logError("FilePresenter", "inotify is not available");
            return;
        }
        state_->watchTree(state_->root, false);
        thread_ = std::thread([state = state_] { state->run(); });
    }
    ~Watch() {
        state_->stop();
        if (!thread_.joinable()) return;
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
    const FilePresenter* presenter() const { return presenterRaw_; }

private:
    struct State {
        explicit State(const std::shared_ptr<FilePresenter>& owner)
            : presenter(owner), root(owner->presentedItemURL()) {
            while (root.size() > 1 && root.back() == '/') root.pop_back();
            fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        }
        ~State() {
            if (fd >= 0) ::close(fd);
            if (wake >= 0) ::close(wake);
        }

        void stop() {
            stopped = true;
            if (wake >= 0) {
                uint64_t one = 1;
                (void)!::write(wake, &one, sizeof one);
            }
        }

        // Watches `folder` and every folder below it; with `report`, tells of what is already inside (it may
        // have arrived before the watch).
        void watchTree(const std::string& folder, bool report) {
            int wd = inotify_add_watch(fd, folder.c_str(), kFolderMask);
            if (wd < 0) return;
            folders[wd] = folder;
            walkDirectory(folder, [&](const DirectoryWalkItem& item) {
                const std::string name = lastPathComponent(item.relativePath);
                if (hiddenName(name)) return WalkStep::SkipDescendants;
                const std::string path = folder + "/" + item.relativePath;
                if (report) notify(path);
                if (item.type == FileItemType::Folder) {
                    int child = inotify_add_watch(fd, path.c_str(), kFolderMask);
                    if (child >= 0) folders[child] = path;
                }
                return WalkStep::Continue;
            });
        }

        void notify(const std::string& path) {
            if (stopped) return;
            auto owner = presenter.lock();
            if (!owner) return;
            auto queue = owner->presentedItemOperationQueue();
            std::weak_ptr<FilePresenter> weak = owner;
            auto deliver = [weak, path] {
                if (auto alive = weak.lock()) alive->presentedSubitemDidChangeAtURL(path);
            };
            if (queue) queue->addOperation(deliver);
            else deliver();
        }

        void run() {
            alignas(inotify_event) char buffer[64 * 1024];
            while (!stopped) {
                pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
                if (::poll(fds, 2, -1) < 0) {
                    if (errno == EINTR) continue;
                    return;
                }
                if (fds[1].revents) return;
                ssize_t length = ::read(fd, buffer, sizeof buffer);
                if (length <= 0) continue;
                for (char* at = buffer; at < buffer + length && !stopped;) {
                    auto* event = reinterpret_cast<inotify_event*>(at);
                    at += sizeof(inotify_event) + event->len;
                    handle(*event);
                }
            }
        }

        void handle(const inotify_event& event) {
            if (event.mask & IN_Q_OVERFLOW) {
                notify(root);
                return;
            }
            if (event.mask & IN_IGNORED) {
                folders.erase(event.wd);
                return;
            }
            auto folder = folders.find(event.wd);
            if (folder == folders.end() || event.len == 0) return;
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

        std::weak_ptr<FilePresenter> presenter;
        std::string root;
        int fd = -1;
        int wake = -1;
        std::atomic<bool> stopped{false};
        std::map<int, std::string> folders;  // only the watch thread touches it once started
    };

    std::shared_ptr<State> state_;
    const FilePresenter* presenterRaw_ = nullptr;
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
    watches().push_back(std::make_unique<Watch>(presenter));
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
