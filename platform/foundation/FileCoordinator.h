#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Error.h"

namespace foundation {

// Someone who shows a file and wants to hear of coordinated changes to it. Nothing here calls it yet; a
// coordinator made for a presenter never waits on that presenter's own holds.
class FilePresenter {
public:
    virtual ~FilePresenter() = default;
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

    // The number of holds in the table and of requests waiting for one, for tests.
    static size_t holdCount();
    static size_t waitingCount();

private:
    struct Want {
        std::string path;
        bool writing;
    };
    bool acquire(const Want* wants, size_t count, Error* error);
    void release(const Want* wants, size_t count);

    std::shared_ptr<FilePresenter> presenter_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace foundation
