/*
 * Carries data between the diary and the watch in both directions. Outgoing, the store's tags, the
 * mood levels and the step flags are packed into a dictionary and passed to the session by send().
 * Incoming, didReceiveMessage() picks the command, moves the work to the main queue and answers
 * through the reply handler; a mood goes through createRecordFromMessage(), which checks the
 * message, builds the note, saves the entry and undoes its changes if the save fails. One shared
 * helper, guarded by a mutex, serves as the session's delegate, and the step flags live in the
 * user defaults.
 */
#include "app/recording/MoodWatchHelper.h"

#include <mutex>
#include <tuple>

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodStoreQueries.h"
#include "app/core/model/MoodTag.h"
#include "app/recording/MoodLevelsFile.h"
#include "app/recording/MoodRecordState.h"
#include "platform/data/FetchRequest.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/Regex.h"
#include "platform/foundation/UserDefaults.h"

namespace {

constexpr const char* kLogCategory = "MoodWatchHelper";

// A static inside a function is made on first use and thread-safely, so the mutex exists however
// early the helper is asked for.
std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}
// Holds the one shared helper, or null before the first use and after a reset. Callers must hold
// sharedMutex() while they touch it.
std::shared_ptr<MoodWatchHelper>& sharedSlot() {
    static std::shared_ptr<MoodWatchHelper> helper;
    return helper;
}

// The reply of every failure, in the shape the watch gets: "result" is "error" and "error" holds
// the reason as text.
foundation::Dictionary refusal(const std::string& why) {
    return {{"result", foundation::Value("error")}, {"error", foundation::Value(why)}};
}

// A whole tag name as the note's tags are written; anything else cannot be a tag of the note.
bool isWholeTagName(const std::string& name) {
    // Compiled once and kept. Word characters, hyphens and apostrophes pass, so "half-day" is a
    // whole name, while "two words" and "#run" are not.
    static const foundation::Regex pattern = *foundation::Regex::create(R"(^[\w\-'\_]+$)");
    return !name.empty() && pattern.firstMatch(name).has_value();
}

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, as an empty string is found at every position and the
// loop would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

MoodWatchHelper::MoodWatchHelper() = default;

std::shared_ptr<MoodWatchHelper> MoodWatchHelper::sharedHelper() {
    std::lock_guard<std::mutex> lock(sharedMutex());
    auto& helper = sharedSlot();
    if (helper) return helper;
    // Made while the lock is held, so two threads asking at once get the same helper. It must be
    // owned by a shared pointer, because the callbacks rely on weak_from_this().
    helper = std::make_shared<MoodWatchHelper>();
    if (services::WatchSession::isSupported()) {
        helper->session_ = services::WatchSession::defaultSession();
        // The delegate is set before the activation, so that the helper is there to receive its
        // result. Without session support session_ stays null and send() does nothing.
        helper->session_->setDelegate(helper);
        helper->session_->activate();
    }
    return helper;
}

void MoodWatchHelper::resetShared() {
    // Declared outside the locked block, so that a helper released here is destroyed after the
    // mutex is free again.
    std::shared_ptr<MoodWatchHelper> old;
    {
        std::lock_guard<std::mutex> lock(sharedMutex());
        old = std::exchange(sharedSlot(), nullptr);
    }
    services::WatchSession::setDefaultSession(nullptr);
}

bool MoodWatchHelper::skipDictation() { return foundation::UserDefaults::standard()->boolForKey(kSkipDictationStepKey); }
bool MoodWatchHelper::skipHashtags() { return foundation::UserDefaults::standard()->boolForKey(kSkipHashtagsStepKey); }

// Only stores the flag. The watch learns of it with the next saveSteps(), saveData() or answered
// request; the same holds for setSkipHashtags().
void MoodWatchHelper::setSkipDictation(bool skip) {
    auto defaults = foundation::UserDefaults::standard();
    defaults->setBool(kSkipDictationStepKey, skip);
    defaults->synchronize();
}

void MoodWatchHelper::setSkipHashtags(bool skip) {
    auto defaults = foundation::UserDefaults::standard();
    defaults->setBool(kSkipHashtagsStepKey, skip);
    defaults->synchronize();
}

foundation::Dictionary MoodWatchHelper::stepsForWatch() const {
    return {{"command", foundation::Value("steps")},
            {"skipDictation", foundation::Value(skipDictation())},
            {"skipHashtags", foundation::Value(skipHashtags())}};
}

// Reads the managed object context, so it belongs on the main queue. Without a delegate or a
// context the tag list is empty and the rest is still sent.
foundation::Dictionary MoodWatchHelper::dictForWatch() {
    foundation::Array tags;
    auto delegate = MoodAppDelegate::sharedDelegate();
    if (auto context = delegate ? delegate->managedObjectContext() : nullptr) {
        data::FetchRequest request(kMoodTagEntityName);
        request.sortDescriptors = {{"frequency", false}};
        // The limit applies before nameless tags are dropped: if 2 of 15 fetched tags have no
        // name, 13 are sent.
        request.fetchLimit = kMaxWatchTags;
        foundation::Error error;
        for (auto& tag : moodObjectsOfClass<MoodTag>(context->executeFetchRequest(request, &error))) {
            auto name = tag->tagName();
            if (name && !name->empty()) tags.push_back(foundation::Value(*name));
        }
    }
    return {{"command", foundation::Value("data")},
            {"moods", foundation::Value(moodLevelsArrayInUse())},
            {"tags", foundation::Value(std::move(tags))},
            {"skipDictation", foundation::Value(skipDictation())},
            {"skipHashtags", foundation::Value(skipHashtags())}};
}

void MoodWatchHelper::send(const foundation::Dictionary& message) {
    if (!session_) return;
    session_->sendMessage(message, [](const foundation::Dictionary&) {}, [](const foundation::Error&) {});
}

void MoodWatchHelper::saveData() { send(dictForWatch()); }
void MoodWatchHelper::saveSteps() { send(stepsForWatch()); }

void MoodWatchHelper::activationDidComplete(services::WatchSession& session, services::WatchActivationState,
                                            const std::optional<foundation::Error>& error) {
    if (error) foundation::logWarning(kLogCategory, "watch session activation: " + error->localizedDescription());
    // Written on the session's queue and read from others through isPaired(), hence the atomic.
    isPaired_ = session.isPaired();
    if (!isPaired_) return;
    // saveData() reads the store and so has to wait for the main queue. The weak pointer lets the
    // helper go while the block is still queued.
    foundation::Queue::main()->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->saveData();
            self->saveSteps();
        }
    });
}

void MoodWatchHelper::didReceiveMessage(services::WatchSession&, const foundation::Dictionary& message,
                                        ReplyHandler replyHandler) {
    // A message that expects no reply is dropped here, whatever its command. From this point on
    // each path answers exactly once.
    if (!replyHandler) return;
    const auto* command = message.get("command").asString();
    if (!command) {
        replyHandler(refusal("the message has no command"));
        return;
    }
    std::weak_ptr<MoodWatchHelper> weak = weak_from_this();
    if (*command == "request") {
        foundation::Queue::main()->async([weak, replyHandler] {
            auto self = weak.lock();
            if (!self) return replyHandler(refusal("the diary is closing"));
            auto reply = self->dictForWatch();
            // The content is that of a pushed "data" message; only the command differs and marks
            // it as the answer to a request.
            reply.set("command", foundation::Value("response"));
            replyHandler(reply);
        });
    } else if (*command == "saveMood") {
        // The block takes its own copy of the message, since the reference need not outlive this
        // callback.
        foundation::Queue::main()->async([weak, message, replyHandler] {
            auto self = weak.lock();
            replyHandler(self ? self->createRecordFromMessage(message) : refusal("the diary is closing"));
        });
    } else {
        replyHandler(refusal("unknown command \"" + *command + "\""));
    }
}

foundation::Dictionary MoodWatchHelper::createRecordFromMessage(const foundation::Dictionary& message) {
    // All checks of the message come before the first insert, so a message refused by them leaves
    // the context untouched.
    const foundation::Value& level = message.get("level");
    // The fallback 0 lies outside the range; 1 and 10 are accepted, 0 and 11 refused.
    if (!level.isInteger() || level.integerOr(0) < 1 || level.integerOr(0) > 10)
        return refusal("\"level\" must be an integer from 1 to 10");
    // The list is required, though it may be empty; "text" below may be left out altogether.
    const foundation::Array* names = message.get("tags").asArray();
    if (!names || names->size() > kMaxSentTags)
        return refusal("\"tags\" must be a list of at most " + std::to_string(kMaxSentTags) + " names");
    for (const auto& name : *names)
        if (!name.isString()) return refusal("every tag name must be text");
    const foundation::Value* text = message.find("text");
    if (text && !text->isString()) return refusal("\"text\" must be text");

    auto delegate = MoodAppDelegate::sharedDelegate();
    auto context = delegate ? delegate->managedObjectContext() : nullptr;
    if (!context || !delegate->isStoreAvailable()) return refusal("the diary's store is not available");

    // Without a text the note holds the tags alone.
    std::string note = text ? *text->asString() + " " : std::string();
    // Names that are not written as a tag, or that the store does not know, are skipped without
    // refusing the mood. With the text "Good day" and the known name "run" the note grows from
    // "Good day " to "Good day #run ", and the space at the end is then cut.
    for (const auto& value : *names) {
        const std::string& name = *value.asString();
        if (isWholeTagName(name) && MoodStoreQueries::tagNamed(context, name)) note += "#" + name + " ";
    }
    if (!note.empty() && note.back() == ' ') note.pop_back();
    // Turns the two characters backslash and n into a real line break, before the tags are counted
    // and the note is stored.
    replaceAll(note, "\\n", "\n");
    // The tags of the text make tags as well as the names sent: both count against one limit.
    if (MoodRecordState::findTagsInText(note).size() > kMaxSentTags)
        return refusal("a mood may carry at most " + std::to_string(kMaxSentTags) + " tags, in its text and its list");

    // What this call changes must be undone when its save fails: the objects it inserts, and the tags it
    // respells or gives a unit. Tags changed before it get their values of that time back; the others are
    // turned back into what the store holds.
    const auto inserted = context->insertedObjects();
    const auto updated = context->updatedObjects();
    std::vector<std::tuple<std::shared_ptr<MoodTag>, std::optional<std::string>, std::optional<std::string>>> tagsBefore;
    // The values are copied now, because refreshing a tag after a failed save would also lose the
    // unsaved changes made before this call.
    for (auto& tag : moodObjectsOfClass<MoodTag>(updated)) tagsBefore.emplace_back(tag, tag->tagName(), tag->tagUnit());
    auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
    auto description = context->insert<MoodDescription>(kMoodDescriptionEntityName);
    if (!record || !description) return refusal("the entry could not be made");
    record->setDate(foundation::Date::now());
    record->setMoodLevel(level.integerOr(0));
    description->setComment(note);
    description->setPhotoName(std::nullopt);
    description->setThumbName(std::nullopt);
    description->setLatitude(-1);
    description->setLongitude(-1);
    description->setWasEdited(false);
    record->setMoodDescription(description);
    MoodRecordState::applyTagsOfNote(*record, note);

    foundation::Error error;
    if (!context->save(&error)) {
        foundation::logError(kLogCategory, "the entry from the watch was not saved: " + error.localizedDescription());
        // Whatever the context lists now but did not list before the inserts was added by this
        // call; comparing with the two earlier lists singles it out.
        auto had = [](const std::vector<data::ObjectPtr>& list, const data::ObjectPtr& object) {
            return std::find(list.begin(), list.end(), object) != list.end();
        };
        for (auto& object : context->insertedObjects())
            if (!had(inserted, object)) context->deleteObject(object);
        for (auto& object : context->updatedObjects())
            if (!had(updated, object)) context->refreshObject(object, false);
        // Suppose a tag's unit was changed from "km" to "mi" without saving, and this call made it
        // "m": it goes back to "mi", not to the stored "km".
        for (auto& [tag, name, unit] : tagsBefore) {
            tag->setTagName(name);
            tag->setTagUnit(unit);
        }
        return refusal("the entry could not be saved");
    }
    delegate->saveContext();  // what every save brings: the changed-model notice
    // Asked for only after a successful save, so a refused mood starts no location request.
    locationHelperStart(record);
    return {{"result", foundation::Value("OK")}};
}

void MoodWatchHelper::locationHelperStart(const std::shared_ptr<MoodRecord>& record) {
    if (!LocationHelper::isEnabled()) return;
    // The record is set before the request, so that the helper already has it when the request
    // starts.
    locationHelper_->setRecord(record);
    locationHelper_->requestLocation();
}
