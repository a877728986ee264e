#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Error.h"

namespace foundation {

class OperationQueue;

// Someone who shows a folder and wants to hear of changes below it. Once added (FileCoordinator::
// addFilePresenter) it hears, on its operation queue, one presentedSubitemDidChange per settled change
// anywhere in the tree, whoever made it, this process included: a file closed after writing, an item renamed
// in or out, removed, a folder made. Hidden names (and whatever lies in a hidden folder) are never reported,
// so temporaries renamed into place are heard only under their final name. When the kernel's queue
// overflowed, the presented folder itself is reported.
class FilePresenter {
public:
    virtual ~FilePresenter() = default;
    virtual std::string presentedItemURL() const { return {}; }
    virtual std::shared_ptr<OperationQueue> presentedItemOperationQueue() const { return nullptr; }
    virtual void presentedSubitemDidChangeAtURL(const std::string& /*url*/) {}
};

// A folder whose items may not be on the device yet (a cloud container): a plain read (option 0) of a file
// in it waits until the gate answers that the file is current, or the coordinator is cancelled.
class ContainerGate {
public:
    virtual ~ContainerGate() = default;
    // Answers false only when `cancelled` turned true first.
    virtual bool waitUntilCurrent(const std::string& path, const std::function<bool()>& cancelled) = 0;
};

// Coordinated access to files shared by several parties of this process: a read waits while anyone writes the
// item, a write while anyone reads or writes it, a folder's hold covering everything below it. Holds live in
// one process-wide table keyed by the standardised path; one process per home is kept by Library/.lock, so the
// table needs no cross-process part. Each request blocks until granted, runs the accessor, and releases.
class FileCoordinator {
public:
    enum ReadingOptions : unsigned {
        ReadingDefault = 0,
        ReadingWithoutChanges = 1,  // do not wait for pending writes to be saved first
    };
    enum WritingOptions : unsigned {
        WritingDefault = 0,
        WritingForDeleting = 1,
        WritingForReplacing = 8,
    };

    explicit FileCoordinator(std::shared_ptr<FilePresenter> presenter = nullptr);
    FileCoordinator(const FileCoordinator&) = delete;
    FileCoordinator& operator=(const FileCoordinator&) = delete;

    // Each answers false with the error when access is not granted (UserCancelled, 3072, after cancel()); the
    // accessor then never runs. The accessor receives the path granted.
    bool coordinateReading(const std::string& path, unsigned options, Error* error,
                           const std::function<void(const std::string&)>& accessor);
    bool coordinateWriting(const std::string& path, unsigned options, Error* error,
                           const std::function<void(const std::string&)>& accessor);
    // Both holds are taken together; the accessor receives the reading path first.
    bool coordinateReadingAndWriting(const std::string& readingPath, unsigned readingOptions,
                                     const std::string& writingPath, unsigned writingOptions, Error* error,
                                     const std::function<void(const std::string&, const std::string&)>& accessor);

    // Returns a waiting request (and every later one of this coordinator) with UserCancelled. Any thread.
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }
    const std::shared_ptr<FilePresenter>& presenter() const { return presenter_; }

    // Watches the presenter's tree (inotify) until it is removed; adding it again does nothing.
    static void addFilePresenter(const std::shared_ptr<FilePresenter>& presenter);
    // Once it returns, nothing more is queued for the presenter.
    static void removeFilePresenter(const FilePresenter* presenter);
    static size_t filePresenterCount();

    // Plain reads below `folder` wait on the gate; one gate per folder (a later one replaces it).
    static void setContainerGate(const std::string& folder, std::weak_ptr<ContainerGate> gate);
    static void removeContainerGate(const std::string& folder);

    // The number of holds in the table and of requests waiting for one, for tests.
    static size_t holdCount();
    static size_t waitingCount();

private:
    struct Want {
        std::string path;
        bool writing;
    };
    bool acquire(const Want* wants, size_t count, Error* error);
    // For a plain read in a container: waits until the item is current; false (with the cancellation error)
    // when cancelled meanwhile.
    bool waitForContainer(const std::string& standardisedPath, unsigned options, Error* error);
    void release(const Want* wants, size_t count);

    std::shared_ptr<FilePresenter> presenter_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace foundation
