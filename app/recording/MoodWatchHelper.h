#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/recording/LocationHelper.h"
#include "platform/foundation/Value.h"
#include "platform/services/WatchSession.h"

class MoodRecord;

// The phone's end of the watch link: pushes the levels, the frequent tags and the two step flags to the
// watch, answers its request for them and turns a mood sent from the watch into a saved entry. The session's
// callbacks arrive on its own queue; everything that touches the store runs on the main queue.
class MoodWatchHelper : public services::WatchSessionDelegate, public std::enable_shared_from_this<MoodWatchHelper> {
public:
    static constexpr const char* kSkipDictationStepKey = "kSkipDictationStep";
    static constexpr const char* kSkipHashtagsStepKey = "kSkipHashtagsStep";
    // At most this many tags go to the watch, and a "saveMood" may name at most kMaxSentTags.
    static constexpr std::size_t kMaxWatchTags = 15;
    static constexpr std::size_t kMaxSentTags = 64;

    // Made once, thread-safely; with a supported session it becomes the session's delegate and activates it.
    static std::shared_ptr<MoodWatchHelper> sharedHelper();
    // Tests start from a fresh helper and a fresh default session.
    static void resetShared();

    static bool skipDictation();
    static void setSkipDictation(bool skip);
    static bool skipHashtags();
    static void setSkipHashtags(bool skip);

    // Both send with handlers that do nothing: a watch that is not there misses the message.
    void saveData();
    void saveSteps();
    foundation::Dictionary dictForWatch();
    foundation::Dictionary stepsForWatch() const;

    // Whether the session reported a paired watch when its activation completed.
    bool isPaired() const { return isPaired_; }
    const std::shared_ptr<services::WatchSession>& session() const { return session_; }
    const std::shared_ptr<LocationHelper>& locationHelper() const { return locationHelper_; }

    // Main queue. Stores an entry from the watch and answers the reply body: {"result": "OK"} once it is
    // saved, else {"result": "error", "error": text} with nothing left in the context. `message` is the
    // "saveMood" message as received; its keys are checked here.
    foundation::Dictionary createRecordFromMessage(const foundation::Dictionary& message);
    void locationHelperStart(const std::shared_ptr<MoodRecord>& record);

    // WatchSessionDelegate.
    void activationDidComplete(services::WatchSession& session, services::WatchActivationState state,
                               const std::optional<foundation::Error>& error) override;
    void didReceiveMessage(services::WatchSession& session, const foundation::Dictionary& message,
                           ReplyHandler replyHandler) override;

    MoodWatchHelper();

private:
    void send(const foundation::Dictionary& message);
    std::shared_ptr<services::WatchSession> session_;
    std::shared_ptr<LocationHelper> locationHelper_ = LocationHelper::sharedInstance();
    std::atomic<bool> isPaired_{false};
};
