/*
 * Runs a list of asynchronous tasks one after another as a single operation and reports one
 * result. main() moves the run to mainQueue_; there startNextTask starts a task, the task's call
 * of next leads to taskDidReport, and that goes back to startNextTask or on to finishRun. The task
 * index and the collected results are used on that queue without a lock, so a queue passed in must
 * run its blocks one at a time. The policy decides which result ends the run early and how the
 * results form the final error. Two helpers pack several errors into one and read them back.
 */
#include "app/sync/engine/MVNAsynchronousTaskQueue.h"

#include "app/sync/engine/MVNFoundation.h"
#include "platform/foundation/Json.h"

using foundation::Error;
using foundation::Value;

// Keeps one list entry per task in task order, so [error, none, error] becomes a list of three
// with null in the middle. Only domain, code and description are carried; an entry's own userInfo
// is not.
foundation::Error MVNMultipleErrorsError(const std::vector<std::optional<Error>>& entries) {
    // The entries travel as JSON text in the error's facts: null where a task reported no error.
    foundation::Array list;
    for (const auto& entry : entries) {
        if (!entry) {
            list.push_back(Value());
            continue;
        }
        foundation::Dictionary item;
        item["domain"] = Value(entry->domain);
        item["code"] = Value(static_cast<int64_t>(entry->code));
        item["description"] = Value(entry->description);
        list.push_back(Value(std::move(item)));
    }
    Error error = MVNError(MVNErrorCodeMultipleErrors, "Multiple errors occurred");
    // If the list can't be turned into JSON, the error carries an empty list and reading it back
    // gives no entries.
    error.userInfo[kMVNErrorsKey] = foundation::jsonStringWithObject(Value(std::move(list))).value_or("[]");
    return error;
}

// The inverse of MVNMultipleErrorsError. An error without the list, or with text that is not a
// JSON array, gives an empty vector.
std::vector<std::optional<Error>> MVNErrorsOfMultipleErrorsError(const Error& error) {
    std::vector<std::optional<Error>> entries;
    auto found = error.userInfo.find(kMVNErrorsKey);
    if (found == error.userInfo.end()) return entries;
    auto parsed = foundation::jsonObjectWithData(found->second);
    if (!parsed || !parsed->isArray()) return entries;
    for (const auto& item : *parsed->asArray()) {
        const auto* dictionary = item.asDictionary();
        // An item that is not a dictionary stands for a task without an error; pushing nullopt
        // keeps the later entries at their task's index.
        if (!dictionary) {
            entries.push_back(std::nullopt);
            continue;
        }
        auto text = [&](const char* key) {
            const auto* value = dictionary->find(key);
            return value && value->isString() ? *value->asString() : std::string();
        };
        const auto* code = dictionary->find("code");
        // Missing fields don't drop the entry: text falls back to an empty string and the code to
        // 0.
        entries.push_back(Error(text("domain"), code ? code->integerOr(0) : 0, text("description")));
    }
    return entries;
}

// Task queue ---------------------------------------------------------------------------------------------------

MVNAsynchronousTaskQueue::MVNAsynchronousTaskQueue(std::vector<MVNTask> tasks, MVNTaskQueueTerminationPolicy policy,
                                                   MVNTaskCompletion completion,
                                                   std::shared_ptr<foundation::Queue> mainQueue)
    : tasks_(std::move(tasks)),
      taskCount_(tasks_.size()),
      policy_(policy),
      completion_(std::move(completion)),
      mainQueue_(mainQueue ? std::move(mainQueue) : foundation::Queue::main()) {
    // With a policy outside the three no result could stop the run; refuse it before a task runs.
    const auto value = static_cast<int32_t>(policy);
    // The throw leaves the constructor, so the caller gets no queue and the completion is not
    // called.
    if (value < 0 || value > 2) throw MVNException("Invalid policy");
}

std::shared_ptr<MVNAsynchronousTaskQueue> MVNAsynchronousTaskQueue::make(std::vector<MVNTask> tasks,
                                                                         MVNTaskQueueTerminationPolicy policy,
                                                                         MVNTaskCompletion completion,
                                                                         std::shared_ptr<foundation::Queue> mainQueue) {
    return std::make_shared<MVNAsynchronousTaskQueue>(std::move(tasks), policy, std::move(completion),
                                                      std::move(mainQueue));
}

std::shared_ptr<MVNAsynchronousTaskQueue> MVNAsynchronousTaskQueue::make(std::vector<MVNTask> tasks,
                                                                         MVNTaskCompletion completion,
                                                                         std::shared_ptr<foundation::Queue> mainQueue) {
    return make(std::move(tasks), MVNTaskQueueTerminationPolicy::StopOnError, std::move(completion), std::move(mainQueue));
}

std::shared_ptr<MVNAsynchronousTaskQueue> MVNAsynchronousTaskQueue::make(MVNTask task, size_t repeatCount,
                                                                         MVNTaskQueueTerminationPolicy policy,
                                                                         MVNTaskCompletion completion,
                                                                         std::shared_ptr<foundation::Queue> mainQueue) {
    // The list holds copies of one task. With StopOnSuccess and a count of 3 this is a retry: up
    // to three tries, ending at the first success. A count of 0 gives an empty run that completes
    // without an error unless cancelled.
    return make(std::vector<MVNTask>(repeatCount, task), policy, std::move(completion), std::move(mainQueue));
}

std::shared_ptr<MVNAsynchronousTaskQueue> MVNAsynchronousTaskQueue::make(MVNTask task, MVNTaskCompletion completion,
                                                                         std::shared_ptr<foundation::Queue> mainQueue) {
    return make(std::move(task), 1, MVNTaskQueueTerminationPolicy::StopOnError, std::move(completion),
                std::move(mainQueue));
}

std::any MVNAsynchronousTaskQueue::info() const {
    std::lock_guard lock(infoMutex_);
    return info_;
}

// Locked, unlike the run's own state, so tasks may exchange info from threads other than the main
// queue's.
void MVNAsynchronousTaskQueue::setInfo(std::any info) {
    std::lock_guard lock(infoMutex_);
    info_ = std::move(info);
}

// Needs the object to be owned by a shared_ptr, which the make functions provide. The blocks hold
// this pointer, so the queue stays alive while a step is pending.
std::shared_ptr<MVNAsynchronousTaskQueue> MVNAsynchronousTaskQueue::self() {
    return std::static_pointer_cast<MVNAsynchronousTaskQueue>(shared_from_this());
}

void MVNAsynchronousTaskQueue::main() {
    // Called on a thread of the operation queue; the run itself lives on the main queue.
    auto me = self();
    mainQueue_->async([me] {
        me->nextTask_ = 0;
        me->errors_.clear();
        me->mainQueue_->async([me] { me->startNextTask(); });
    });
}

void MVNAsynchronousTaskQueue::startNextTask() {
    auto me = self();
    // Cancelling is noticed here, between tasks; a task already running is not interrupted. An
    // empty list ends here at once.
    if (isCancelled() || nextTask_ >= tasks_.size()) {
        mainQueue_->async([me] { me->finishRun(); });
        return;
    }
    MVNTask task = tasks_[nextTask_++];
    // Shared by all copies of next, and atomic because a task may report from any thread.
    auto reported = std::make_shared<std::atomic<bool>>(false);
    MVNTaskNext next = [me, reported](std::optional<Error> error, bool stop) {
        if (reported->exchange(true)) {
            // A second report would run the following tasks and the completion twice.
            MVN_LOG_ERROR("A task called next more than once; the later call is ignored");
            return;
        }
        // Going through the queue, even when the task calls next before returning, keeps a long
        // list from nesting ever deeper calls. The run waits for this report, so a task that never
        // calls next leaves the operation unfinished.
        me->mainQueue_->async([me, error = std::move(error), stop]() mutable { me->taskDidReport(std::move(error), stop); });
    };
    task(std::move(next));
}

void MVNAsynchronousTaskQueue::taskDidReport(std::optional<Error> error, bool stop) {
    const bool failed = error.has_value();
    errors_.push_back(std::move(error));
    auto me = self();
    // A task's stop flag ends the run under any policy. With CompleteAll nothing else does before
    // the list is used up.
    const bool ends = stop || (failed && policy_ == MVNTaskQueueTerminationPolicy::StopOnError) ||
                      (!failed && policy_ == MVNTaskQueueTerminationPolicy::StopOnSuccess);
    if (ends) mainQueue_->async([me] { me->finishRun(); });
    else mainQueue_->async([me] { me->startNextTask(); });
}

// A lone entry is returned as it is, so a run of one task reports that task's own error rather
// than a wrapped one.
std::optional<Error> MVNAsynchronousTaskQueue::combineErrors() const {
    if (errors_.empty()) return std::nullopt;
    if (errors_.size() == 1) return errors_.front();
    return MVNMultipleErrorsError(errors_);
}

void MVNAsynchronousTaskQueue::finishRun() {
    // The completion and finish() must run once only, so a second arrival is dropped.
    if (finishing_) return;
    finishing_ = true;
    std::optional<Error> last = errors_.empty() ? std::nullopt : errors_.back();
    std::optional<Error> result;
    // Cancellation outranks the collected results: even if each task succeeded, the completion
    // gets the cancelled error.
    if (isCancelled()) {
        result = MVNError(MVNErrorCodeCancelled);
    } else {
        bool anyError = false;
        for (const auto& entry : errors_) anyError = anyError || entry.has_value();
        switch (policy_) {
        case MVNTaskQueueTerminationPolicy::CompleteAll: result = anyError ? combineErrors() : std::nullopt; break;
        // For errors [A, none] the last try succeeded and the result is no error; for [A, B] it is
        // one error holding both.
        case MVNTaskQueueTerminationPolicy::StopOnSuccess: result = last ? combineErrors() : std::nullopt; break;
        // Under this policy a failure ends the run, so only the last entry can hold an error.
        case MVNTaskQueueTerminationPolicy::StopOnError: result = last; break;
        }
    }
    // Moved out first, so whatever the completion captured is released when this method returns.
    // The operation counts as finished only after the completion has returned.
    auto completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) completion(result);
    // Releases what the tasks captured, which may include this queue itself. It also means the
    // object serves for one run.
    tasks_.clear();
    finish();
}

// Asynchronous operation -------------------------------------------------------------------------------------------

MVNAsynchronousOperation::MVNAsynchronousOperation(std::shared_ptr<foundation::Queue> mainQueue)
    : mainQueue_(mainQueue ? std::move(mainQueue) : foundation::Queue::main()) {}

// The block's shared pointer keeps the operation alive until its work has begun on the main queue;
// main() itself returns without waiting for it.
void MVNAsynchronousOperation::main() {
    auto me = std::static_pointer_cast<MVNAsynchronousOperation>(shared_from_this());
    mainQueue_->async([me] { me->beginAsynchronousTask(); });
}
