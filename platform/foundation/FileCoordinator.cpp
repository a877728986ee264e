/*
 * Grants reads and writes of paths by entering holds in one table shared by the whole process. A
 * request standardises its path, waits at a container gate if it is a plain read, then waits in
 * acquire() until no conflicting hold overlaps it, runs the accessor and releases. The table's
 * mutex guards holds and the waiting count, and its condition variable wakes waiters after a
 * release or a cancel. Gates live in a separate map under their own mutex, so waiting for a
 * container does not hold up the table.
 */
#include "platform/foundation/FileCoordinator.h"

#include <condition_variable>
#include <filesystem>
#include <list>
#include <map>
#include <mutex>
#include <system_error>

namespace foundation {
namespace {

struct Hold {
    std::string path;
    bool writing;
    // Used to find the hold again on release. acquire() does not look at it, so a coordinator's
    // own holds block its other requests too.
    const FileCoordinator* owner;
};

struct Table {
    std::mutex mutex;
    std::condition_variable changed;
    std::list<Hold> holds;
    size_t waiting = 0;
};

Table& table() {
    static Table* shared = new Table;  // lives past static destruction: a detached thread may still release
    return *shared;
}

// Resolves links in the part of the path that exists, so that two spellings of one item get the
// same key. Trailing slashes must go because overlaps() expects the separator right after the
// shorter path: "/a/b/" would not match "/a/b/c".
std::string standardised(const std::string& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec) absolute = path;
    auto canonical = std::filesystem::weakly_canonical(absolute, ec);
    std::string out = (ec ? absolute.lexically_normal() : canonical).string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// One covers the other: the same item, or one lies below the other.
bool overlaps(const std::string& a, const std::string& b) {
    const std::string& shorter = a.size() <= b.size() ? a : b;
    const std::string& longer = a.size() <= b.size() ? b : a;
    if (longer.compare(0, shorter.size(), shorter) != 0) return false;
    // The separator test keeps "/a/b" from covering "/a/bc". The root is tested apart, since its
    // own slash is already part of the prefix.
    return longer.size() == shorter.size() || shorter == "/" || longer[shorter.size()] == '/';
}

Error cancelledError() {
    return Error(kFoundationErrorDomain, UserCancelled, "The coordinated access was cancelled");
}

}  // namespace

FileCoordinator::FileCoordinator(std::shared_ptr<FilePresenter> presenter) : presenter_(std::move(presenter)) {}

// Takes all the wants in one step under the mutex or none of them, so a request for two paths does
// not sit on one while it waits for the other. An accessor must not ask for an overlapping item
// when either access is a write: it would wait for the hold it runs under until cancelled.
bool FileCoordinator::acquire(const Want* wants, size_t count, Error* error) {
    Table& t = table();
    std::unique_lock lock(t.mutex);
    auto blocked = [&] {
        for (size_t i = 0; i < count; ++i)
            for (const auto& hold : t.holds)
                if ((hold.writing || wants[i].writing) && overlaps(hold.path, wants[i].path)) return true;
        return false;
    };
    if (!cancelled_.load() && blocked()) {
        ++t.waiting;
        t.changed.wait(lock, [&] { return cancelled_.load() || !blocked(); });
        --t.waiting;
    }
    // Tested after the wait as well, so a cancel wins even when the paths became free at the same
    // moment.
    if (cancelled_.load()) {
        if (error) *error = cancelledError();
        return false;
    }
    for (size_t i = 0; i < count; ++i) t.holds.push_back(Hold{wants[i].path, wants[i].writing, this});
    return true;
}

void FileCoordinator::release(const Want* wants, size_t count) {
    Table& t = table();
    {
        std::lock_guard lock(t.mutex);
        for (size_t i = 0; i < count; ++i) {
            for (auto it = t.holds.begin(); it != t.holds.end(); ++it) {
                if (it->owner == this && it->path == wants[i].path && it->writing == wants[i].writing) {
                    t.holds.erase(it);
                    // One hold per want: equal holds from other requests of this coordinator stay.
                    break;
                }
            }
        }
    }
    // Everyone is woken because each waiter has its own paths to test.
    t.changed.notify_all();
}

bool FileCoordinator::coordinateReading(const std::string& path, unsigned options, Error* error,
                                        const std::function<void(const std::string&)>& accessor) {
    Want want{standardised(path), false};
    // Comes before the hold is taken, so that a writer bringing the file up to date is not blocked
    // by this read.
    if (!waitForContainer(want.path, options, error)) return false;
    if (!acquire(&want, 1, error)) return false;
    // Releases on every way out, an exception from the accessor included.
    struct Release {
        FileCoordinator* self;
        Want* want;
        ~Release() { self->release(want, 1); }
    } release{this, &want};
    if (accessor) accessor(path);
    return true;
}

bool FileCoordinator::coordinateWriting(const std::string& path, unsigned, Error* error,
                                        const std::function<void(const std::string&)>& accessor) {
    Want want{standardised(path), true};
    if (!acquire(&want, 1, error)) return false;
    struct Release {
        FileCoordinator* self;
        Want* want;
        ~Release() { self->release(want, 1); }
    } release{this, &want};
    if (accessor) accessor(path);
    return true;
}

bool FileCoordinator::coordinateReadingAndWriting(
    const std::string& readingPath, unsigned readingOptions, const std::string& writingPath, unsigned, Error* error,
    const std::function<void(const std::string&, const std::string&)>& accessor) {
    Want wants[2] = {{standardised(readingPath), false}, {standardised(writingPath), true}};
    if (!waitForContainer(wants[0].path, readingOptions, error)) return false;
    if (!acquire(wants, 2, error)) return false;
    struct Release {
        FileCoordinator* self;
        Want* wants;
        ~Release() { self->release(wants, 2); }
    } release{this, wants};
    if (accessor) accessor(readingPath, writingPath);
    return true;
}

namespace {

std::mutex& gateMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}
std::map<std::string, std::weak_ptr<ContainerGate>>& gates() {
    static auto* shared = new std::map<std::string, std::weak_ptr<ContainerGate>>;
    return *shared;
}

}  // namespace

void FileCoordinator::setContainerGate(const std::string& folder, std::weak_ptr<ContainerGate> gate) {
    std::lock_guard lock(gateMutex());
    gates()[standardised(folder)] = std::move(gate);
}

void FileCoordinator::removeContainerGate(const std::string& folder) {
    std::lock_guard lock(gateMutex());
    gates().erase(standardised(folder));
}

bool FileCoordinator::waitForContainer(const std::string& path, unsigned options, Error* error) {
    if (options != ReadingDefault) return true;
    std::shared_ptr<ContainerGate> gate;
    {
        std::lock_guard lock(gateMutex());
        // Only items strictly below the folder match. Keys are sorted, so of two nested folders
        // the outer one is met first and its gate is used.
        for (auto& [folder, weak] : gates()) {
            if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/') {
                gate = weak.lock();
                break;
            }
        }
    }
    if (!gate) return true;
    if (gate->waitUntilCurrent(path, [this] { return cancelled_.load(); }) && !cancelled_.load()) return true;
    if (error) *error = cancelledError();
    return false;
}

void FileCoordinator::cancel() {
    Table& t = table();
    {
        std::lock_guard lock(t.mutex);
        // Stored under the mutex so that a waiter between its test and its sleep cannot miss the
        // wake-up. It is not reset, so later requests fail too.
        cancelled_.store(true);
    }
    t.changed.notify_all();
}

size_t FileCoordinator::holdCount() {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    return t.holds.size();
}

size_t FileCoordinator::waitingCount() {
    Table& t = table();
    std::lock_guard lock(t.mutex);
    return t.waiting;
}

}  // namespace foundation
