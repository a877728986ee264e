/*
 * Plays a remote record store inside the test process, so that code using the CloudRecords
 * interface can be driven without a network. An operation is counted on the caller's thread, then
 * handed to one serial queue, where it looks up its scripted failure, touches the stored data
 * under the mutex and calls its completion with the mutex released. Tests seed contents with the
 * put methods and script errors with fail(), then call drain() before looking at the stored data
 * or at what a completion left behind.
 */
#pragma once
// An in-memory private database for the sync manager's tests: records and subscriptions held in maps,
// completions on a queue of its own (as the real one), each operation counted and any of them scripted to fail.
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Queue.h"
#include "platform/services/CloudRecords.h"

namespace testsupport {

// Must be owned by a shared_ptr: run() calls shared_from_this(), which throws std::bad_weak_ptr
// for an object that no shared_ptr owns.
class FakeCloudRecords : public services::CloudRecords, public std::enable_shared_from_this<FakeCloudRecords> {
public:
    // The values index failures_ and counts_, and kOperationCount gives their size, so a new
    // operation goes before it.
    enum Operation { Save, Fetch, Delete, Query, ListSubscriptions, ModifySubscriptions, kOperationCount };

    // Every call of `operation` fails with `error` until cleared.
    void fail(Operation operation, std::optional<foundation::Error> error) {
        // The failure is looked up when the queued work runs, not when the operation is called, so
        // a change made here can still affect a call that is waiting in the queue. Passing nullopt
        // clears it.
        std::lock_guard lock(mutex_);
        failures_[operation] = std::move(error);
    }
    // Failed calls count too. The number goes up before the work is queued, so it can run ahead of
    // the completions until drain() returns.
    std::size_t count(Operation operation) const {
        std::lock_guard lock(mutex_);
        return counts_[operation];
    }
    std::map<std::string, services::CloudRecord> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }
    std::vector<services::CloudQuerySubscription> subscriptions() const {
        std::lock_guard lock(mutex_);
        return subscriptions_;
    }
    // Seeds a record at once on the caller's thread: it is not counted, cannot be scripted to fail
    // and keeps its modification date as given, unlike saveRecord().
    void putRecord(services::CloudRecord record) {
        std::lock_guard lock(mutex_);
        records_[record.recordName] = std::move(record);
    }
    void putSubscription(services::CloudQuerySubscription subscription) {
        std::lock_guard lock(mutex_);
        subscriptions_.push_back(std::move(subscription));
    }
    // Waits until every completion handed to the fake's queue so far has run.
    void drain() { queue_->sync([] {}); }

    void saveRecord(services::CloudRecord record, RecordCompletion completion) override {
        run(Save, [this, record = std::move(record), completion]() mutable {
            if (auto error = failure(Save)) return completion ? completion(std::nullopt, error) : void();
            // The stamp replaces whatever date the caller set, and the completion gets the stamped
            // copy. A scripted failure returns before this, leaving the stored record as it was.
            record.modificationDate = foundation::Date::now();
            {
                // The lock ends before the completion runs. The mutex is not recursive, so a
                // completion that called records() or started another operation under it would
                // deadlock.
                std::lock_guard lock(mutex_);
                records_[record.recordName] = record;
            }
            if (completion) completion(record, std::nullopt);
        });
    }
    void fetchRecord(const std::string& name, RecordCompletion completion) override {
        run(Fetch, [this, name, completion] {
            if (auto error = failure(Fetch)) return completion ? completion(std::nullopt, error) : void();
            std::optional<services::CloudRecord> record;
            {
                std::lock_guard lock(mutex_);
                if (auto found = records_.find(name); found != records_.end()) record = found->second;
            }
            // A missing record is reported as an unknown-item error, not as an empty success, so
            // the completion gets either a record or an error.
            if (!completion) return;
            if (record) completion(record, std::nullopt);
            else completion(std::nullopt, foundation::Error{services::kCloudRecordsErrorDomain,
                                                            services::kCloudRecordsUnknownItemError, "Record not found"});
        });
    }
    void deleteRecord(const std::string& name, ErrorCompletion completion) override {
        run(Delete, [this, name, completion] {
            auto error = failure(Delete);
            if (!error) {
                std::lock_guard lock(mutex_);
                // erase() returns how many entries it removed; 0 means the name was not stored and
                // becomes the same unknown-item error that fetchRecord() gives.
                if (!records_.erase(name))
                    error = foundation::Error{services::kCloudRecordsErrorDomain, services::kCloudRecordsUnknownItemError, "Record not found"};
            }
            if (completion) completion(error);
        });
    }
    void performQuery(const std::string& type, std::optional<services::CloudQueryCursor> cursor, RecordFetched fetched,
                      QueryCompletion completion) override {
        run(Query, [this, type, cursor, fetched, completion] {
            if (auto error = failure(Query)) return completion ? completion(std::nullopt, error) : void();
            std::vector<services::CloudRecord> ofType;
            // The cursor's type wins over the argument, so a follow-up page goes on in the list it
            // began with.
            const std::string wanted = cursor ? cursor->recordType : type;
            {
                // Matches are copied out under the lock, in name order because the map is sorted,
                // so that `fetched` can run without it.
                std::lock_guard lock(mutex_);
                for (const auto& [name, record] : records_)
                    if (record.recordType == wanted) ofType.push_back(record);
            }
            // The offset counts matching records, not all records. With a page size of 2 and 5
            // matches, the pages start at 0, 2 and 4; the first two return cursors 2 and 4, and
            // the last returns none because position has reached 5.
            std::size_t position = cursor ? cursor->offset : 0, delivered = 0;
            for (; position < ofType.size() && delivered < services::kCloudRecordsQueryPageSize; ++position, ++delivered)
                if (fetched) fetched(ofType[position]);
            std::optional<services::CloudQueryCursor> next;
            if (position < ofType.size()) next = services::CloudQueryCursor{wanted, position};
            if (completion) completion(next, std::nullopt);
        });
    }
    void fetchAllSubscriptions(SubscriptionsCompletion completion) override {
        run(ListSubscriptions, [this, completion] {
            if (auto error = failure(ListSubscriptions)) return completion ? completion({}, error) : void();
            // subscriptions() takes the mutex itself, so it must not be held here.
            if (completion) completion(subscriptions(), std::nullopt);
        });
    }
    void modifySubscriptions(std::vector<services::CloudQuerySubscription> toSave, std::vector<std::string> toDelete,
                             ModifyCompletion completion) override {
        run(ModifySubscriptions, [this, toSave, toDelete, completion] {
            if (auto error = failure(ModifySubscriptions)) return completion ? completion({}, {}, error) : void();
            {
                std::lock_guard lock(mutex_);
                // Deletions come first, so an id given in both lists ends up with its new entry.
                // An id that is not stored is passed over and still reported as deleted.
                for (const auto& id : toDelete)
                    std::erase_if(subscriptions_, [&](const auto& s) { return s.subscriptionID == id; });
                for (const auto& s : toSave) subscriptions_.push_back(s);
            }
            if (completion) completion(toSave, toDelete, std::nullopt);
        });
    }

private:
    // The common path of the operations: count now, work later on the queue. The closure holds
    // `self` because the work captures a bare `this`; without it the fake could be destroyed while
    // work is still queued.
    template <class F>
    void run(Operation operation, F work) {
        {
            std::lock_guard lock(mutex_);
            ++counts_[operation];
        }
        auto self = shared_from_this();
        queue_->async([self, work = std::move(work)]() mutable { work(); });
    }
    std::optional<foundation::Error> failure(Operation operation) const {
        std::lock_guard lock(mutex_);
        return failures_[operation];
    }

    mutable std::mutex mutex_;
    // Being serial, it runs operations in the order they were queued, which is also what lets
    // drain() wait for all the earlier ones.
    std::shared_ptr<foundation::Queue> queue_ = foundation::Queue::makeSerial("fake.cloudrecords");
    std::optional<foundation::Error> failures_[kOperationCount];
    std::size_t counts_[kOperationCount] = {};
    std::map<std::string, services::CloudRecord> records_;
    std::vector<services::CloudQuerySubscription> subscriptions_;
};

}  // namespace testsupport
