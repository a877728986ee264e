// One device of the sync engine in a process of its own, for tests that run several over one shared folder and
// kill them at named points. `syncpeer --home <dir> --cloud <dir> [--checkpoint <name>]` keeps its diary under
// <dir> ("Model.sqlite" through a main-queue context, the image store, the event data), and a facade
// "MainStore" over the shared folder. It reads one JSON command per line on its standard input and answers
// one JSON line when the command is done:
//   {"cmd":"insert","id":"e1","note":"…","level":5,"date":800000000}  {"cmd":"edit","id":"e1","note":"…"}
//   {"cmd":"delete","id":"e1"}  {"cmd":"tag","id":"e1","tag":"run"}  {"cmd":"untag","id":"e1","tag":"run"}
//   {"cmd":"photo","id":"e1","seed":3}  {"cmd":"leech"}  {"cmd":"merge"}  {"cmd":"deleech"}
//   {"cmd":"dump"} (entries, tags, links and photo checksums as canonical JSON)  {"cmd":"quit"}
// Answers: {"ok":true}, {"ok":false,"code":<n>,"error":"…"}, or {"ok":true,"dump":…}. At the named
// checkpoint it prints {"checkpoint":"<name>"} and waits to be killed.
//
// `syncpeer --app --home <dir> [--cloud local:<dir> [--faults]]` runs the whole app instead: the real delegate launched
// headless on a manual clock, its own sync manager and main context. The service "iCloud" is the cloud drive
// over the home's cloud documents, or with `--cloud local:<dir>` a local folder with the wake-up records
// beside the engine's root. The entry commands and "dump" act on the app's main context (each save syncs, as
// in the app); further commands: {"cmd":"connect"} (the Sync screen's switch turned on), {"cmd":"sync"},
// {"cmd":"advance","seconds":S} (the clock), {"cmd":"state"} (leeched, merging, activity, ping pending,
// last error, merges heard, the image store's clean-up done). In the app the notes' tags are linked as the
// editor links them, "insert" and "edit" also take "place":[lat,lon] (or [] for none) and "date",
// {"cmd":"photo","id":"e1","seed":0} removes the photo,
// {"cmd":"rename","from":"run","to":"walk","unit":""} renames or merges a tag as the tags screen does, and
// "dump" adds each entry's place and photo name, each tag's unit and frequency and the records' count, and
// "state" the image store's folder and the event store's identifier. With --faults the local folder is seen
// through FaultyCloudFileSystem: {"cmd":"fault","kind":…} turns a fault on (its comment lists them), "state"
// adds "faultsMet", the remote paths the faults met.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "app/core/MoodTutorialViewController.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodStoreQueries.h"
#include "app/core/model/MoodTag.h"
#include "app/recording/MoodRecordState.h"
#include "app/recording/MoodTagEditing.h"
#include "app/sync/MoodSyncManager.h"
#include "app/sync/engine/MVNCheckpoint.h"
#include "app/sync/engine/MVNEventStore.h"
#include "app/sync/engine/MVNFoundation.h"
#include "app/sync/engine/MVNLocalCloudFileSystem.h"
#include "app/sync/engine/MVNPersistentStoreMervion.h"
#include "platform/data/Context.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Image.h"
#include "platform/services/CloudRecords.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/NextFrame.h"
#include "tools/syncpeer/FaultyCloudFileSystem.h"

using foundation::Dictionary;
using foundation::Error;
using foundation::Value;

namespace {

// How long a quit waits for a cancelled merge's last step; past it the facade is dismantled all the same.
constexpr double kQuitWaitSeconds = 60;

std::mutex gOutput;
void answer(const Value& value) {
    auto text = foundation::jsonStringWithObject(value).value_or("{\"ok\":false}");
    std::lock_guard lock(gOutput);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
void answerError(const Error& error) {
    answer(Value(Dictionary{{"ok", Value(false)}, {"code", Value(error.code)}, {"error", Value(error.localizedDescription())}}));
}
void answerOK() { answer(Value(Dictionary{{"ok", Value(true)}})); }

// Answers each object's "uniqueIdentifier" and brings merged changes into the main context.
class PeerDelegate : public MVNPersistentStoreMervionDelegate {
public:
    explicit PeerDelegate(std::shared_ptr<data::Context> context) : context_(std::move(context)) {}
    std::optional<MVNGlobalIdentifierStrings> persistentStoreMervionGlobalIdentifiersForManagedObjects(
        MVNPersistentStoreMervion&, const std::vector<data::ObjectPtr>& objects) override {
        MVNGlobalIdentifierStrings strings;
        for (const auto& object : objects) strings.push_back(object->valueForKey("uniqueIdentifier").stringValue());
        return strings;
    }
    void persistentStoreMervionDidSaveMergeChanges(MVNPersistentStoreMervion&, const foundation::Notification& n) override {
        auto info = data::Context::saveInfoFromNotification(n);
        auto context = context_;
        foundation::Queue::main()->async([context, info] { context->mergeChangesFromContextDidSave(info); });
    }

private:
    std::shared_ptr<data::Context> context_;
};

class Peer {
public:
    bool open(const std::string& cloud, Error* error) {
        if (!foundation::ensureDataRoot()) return false;
        auto model = MoodModel::load(error);
        if (!model) return false;
        center_ = std::make_shared<foundation::NotificationCenter>();
        auto coordinator = data::PersistentStoreCoordinator::make(model);
        const std::string storePath = foundation::joinPath(foundation::libraryDirectoryPath(), "Model.sqlite");
        if (!coordinator->addPersistentStore(data::kSQLiteStoreType, storePath, {}, error)) return false;
        context_ = data::Context::make(data::Context::ConcurrencyType::MainQueue);
        context_->setPersistentStoreCoordinator(coordinator);
        context_->setNotificationCenter(center_);
        delegate_ = std::make_shared<PeerDelegate>(context_);
        auto fs = std::make_shared<MVNLocalCloudFileSystem>(cloud);
        mervion_ = MVNPersistentStoreMervion::make("MainStore", storePath, std::nullopt, *MoodModel::path(), fs, std::nullopt,
                                                   MVNMervionEnvironment{center_, nullptr, MoodDescription::imagesURL()},
                                                   delegate_);
        if (!mervion_) {
            if (error) *error = MVNError(MVNErrorCodeGeneric, "The facade could not be made");
            return false;
        }
        return true;
    }

    // The whole app: `cloud` empty for the cloud drive of the home's documents, else a local folder.
    bool openApp(const std::string& cloud, bool faults, Error* error) {
        if (!cloud.empty()) {
            std::shared_ptr<MVNCloudFileSystem> fs = std::make_shared<MVNLocalCloudFileSystem>(cloud);
            if (faults) fs = faulty_ = std::make_shared<FaultyCloudFileSystem>(fs, cloud);
            MoodSyncManager::setCloudFileSystemFactory([fs](const std::string& service) -> std::shared_ptr<MVNCloudFileSystem> {
                return service == kMoodSyncServiceICloud ? fs : nullptr;
            });
            auto records = std::make_shared<services::FolderCloudRecords>(cloud, ui::Device::current().identifierForVendor());
            records->startWatching();
            services::CloudRecords::setPrivateDatabaseFactory([records] { return records; });
        }
        shell::HeadlessOptions options;
        // The manual clock starts at the real time: the image store's clean-up tells the files of this launch
        // from older ones by their modification times, which the file system takes from the real clock.
        options.start = foundation::Date::from1970Interval(
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
        driver_ = std::make_unique<shell::HeadlessDriver>(options);
        auto defaults = foundation::UserDefaults::standard();
        defaults->setBool(kMoodTutorialCompletedKey, true);
        defaults->setBool(kMoodTutorialSyncCompletedKey, true);
        defaults->synchronize();
        app_ = std::make_shared<MoodAppDelegate>();
        if (!driver_->launch(app_, {})) {
            if (error) *error = MVNError(MVNErrorCodeGeneric, "The app did not launch");
            return false;
        }
        driver_->advance(1);
        // The first frame, as a screen would have drawn it by now: the launch builds its sync engine a turn
        // after it. Commands wait for that turn (a save taken before it would reach the store with no engine
        // to record it), and so a checkpoint of the engine's start-up (its catch-up) comes in place of "ready".
        bool engineTurnRan = false;
        ui::performAfterNextFrame([&engineTurnRan] { engineTurnRan = true; });
        driver_->screenshot();
        if (!foundation::RunLoop::runUntil([&engineTurnRan] { return engineTurnRan; }, 120)) {
            if (error) *error = MVNError(MVNErrorCodeGeneric, "The launch never built its sync engine");
            return false;
        }
        // Pushes are what wakes this device: registered as a person allowing notifications would.
        ui::Application::shared().registerForRemoteNotifications();
        merges_ = foundation::NotificationCenter::defaultCenter()->addObserver(
            kTVSSyncActivityDidDataMergingEndNotification, [this](const foundation::Notification&) { ++mergesHeard_; });
        context_ = app_->managedObjectContext();
        return context_ != nullptr;
    }

    // The app's own commands; false when `cmd` is none of them.
    bool handleApp(const std::string& cmd, const Dictionary& command) {
        auto manager = MoodSyncManager::sharedSyncManager();
        auto finished = [](const std::optional<Error>& error) {
            if (error) answerError(*error);
            else answerOK();
        };
        if (cmd == "connect") {
            foundation::UserDefaults::standard()->setBool(kMoodSyncingEnabledKey, true);
            manager->connectToSyncService(kMoodSyncServiceICloud, finished);
            return true;
        }
        if (cmd == "sync") {
            manager->synchronizeWithCompletion(finished);
            return true;
        }
        if (cmd == "fault") {
            if (!faulty_) return answerError(MVNError(MVNErrorCodeGeneric, "Not started with --faults")), true;
            const auto why = faulty_->apply(command);
            if (!why.empty()) return answerError(MVNError(MVNErrorCodeGeneric, why)), true;
            answerOK();
            return true;
        }
        if (cmd == "advance") {
            const auto* seconds = command.find("seconds");
            driver_->advance(seconds ? seconds->doubleValue().value_or(0) : 0);
            answerOK();
            return true;
        }
        if (cmd == "state") {
            auto facade = manager->mervion();
            Dictionary state{{"ok", Value(true)},
                             {"leeched", Value(facade && facade->isLeeched())},
                             {"merging", Value(facade && facade->isMerging())},
                             {"active", Value(static_cast<int64_t>(manager->activeMergeCount()))},
                             {"pingPending", Value(manager->isPingPending())},
                             {"mergesHeard", Value(static_cast<int64_t>(mergesHeard_))},
                             {"images", Value(MoodDescription::imagesURL())},
                             {"imagesSettled", Value(!app_->imageStoreCleanupQueue() ||
                                                     app_->imageStoreCleanupQueue()->operationCount() == 0)}};
            if (auto last = manager->lastError()) state.set("lastError", Value(last->localizedDescription()));
            if (auto store = facade ? facade->eventStore()->persistentStoreIdentifier() : std::nullopt) state.set("store", Value(*store));
            if (faulty_) {
                foundation::Array met;
                for (const auto& path : faulty_->met()) met.push_back(Value(path));
                state.set("faultsMet", Value(met));
            }
            answer(Value(state));
            return true;
        }
        return false;
    }

    bool isApp() const { return app_ != nullptr; }

    void handle(const std::string& line) {
        if (app_) context_ = app_->managedObjectContext();
        auto parsed = foundation::jsonObjectWithData(line);
        const Dictionary* command = parsed ? parsed->asDictionary() : nullptr;
        if (!command) {
            answerError(MVNError(MVNErrorCodeGeneric, "Not a command: " + line));
            return;
        }
        auto text = [&](const char* key) { return command->find(key) ? command->find(key)->stringValue().value_or("") : ""; };
        auto number = [&](const char* key, int64_t fallback) {
            return command->find(key) ? command->find(key)->integerValue().value_or(fallback) : fallback;
        };
        const std::string cmd = text("cmd");
        auto engine = [](std::optional<Error> error) {
            if (error) answerError(*error);
            else answerOK();
        };
        if (app_ && handleApp(cmd, *command)) return;
        if (mervion_ && cmd == "leech") return mervion_->leechPersistentStoreWithCompletion(engine);
        if (mervion_ && cmd == "merge") return mervion_->mergeWithCompletion(engine);
        if (mervion_ && cmd == "deleech") return mervion_->deleechPersistentStoreWithCompletion(engine);
        if (cmd == "dump") return answer(Value(Dictionary{{"ok", Value(true)}, {"dump", dump()}}));
        if (cmd == "quit") {
            // As the app quits: a running merge is cancelled and ends before the facade is dismantled, so no
            // step of it is left on the engine's queues calling into a store that is gone as the process ends.
            auto ready = std::make_shared<bool>(false);
            if (app_) MoodSyncManager::sharedSyncManager()->prepareForQuit([ready] { *ready = true; });
            else if (mervion_) mervion_->cancelMergeWithCompletion([ready] { *ready = true; });
            else *ready = true;
            if (!foundation::RunLoop::runUntil([ready] { return *ready; }, kQuitWaitSeconds))
                std::fprintf(stderr, "syncpeer: the engine's work did not end within %g s of the quit\n", kQuitWaitSeconds);
            if (mervion_) mervion_->dismantle();
            if (auto facade = app_ ? MoodSyncManager::sharedSyncManager()->mervion() : nullptr) facade->dismantle();
            std::fflush(stdout);
            std::_Exit(0);
        }
        if (cmd == "insert") {
            auto record = context_->insert<MoodRecord>(kMoodRecordEntityName);
            auto description = context_->insert<MoodDescription>(kMoodDescriptionEntityName);
            record->setUniqueIdentifier(text("id"));
            description->setUniqueIdentifier(text("id") + "-description");
            record->setMoodDescription(description);
            record->setDate(foundation::Date::fromReferenceInterval(static_cast<double>(number("date", 800000000))));
            record->setMoodLevel(number("level", 5));
            description->setComment(text("note"));
            if (app_) {
                MoodRecordState::applyTagsOfNote(*record, text("note"));
                setPlace(*description, command->find("place"));
            }
            return save();
        }
        if (app_ && cmd == "rename") {
            std::shared_ptr<MoodTag> found;
            Error error;
            for (const auto& object : context_->executeFetchRequest(data::FetchRequest(kMoodTagEntityName), &error))
                if (auto tag = std::dynamic_pointer_cast<MoodTag>(object); tag && tag->tagName() == text("from")) found = tag;
            if (!found) return answerError(MVNError(MVNErrorCodeGeneric, "No tag " + text("from")));
            // Saved inside the rename, which puts its changes back when the save is refused.
            Error saveError;
            const auto result = MoodTagEditing::renameTag(context_, found, text("to"), text("unit"),
                                                          [&] { return app_->saveContext(&saveError); });
            if (result == MoodTagEditing::RenameResult::NotSaved) return answerError(saveError);
            if (result != MoodTagEditing::RenameResult::Renamed) return answerError(MVNError(MVNErrorCodeGeneric, "Refused name"));
            return answerSaved();
        }
        auto record = recordWithIdentifier(text("id"));
        if (!record) return answerError(MVNError(MVNErrorCodeGeneric, "No entry " + text("id")));
        if (cmd == "edit") {
            if (command->find("note")) {
                record->moodDescription()->setComment(text("note"));
                if (app_) MoodRecordState::applyTagsOfNote(*record, text("note"));
            }
            if (command->find("level")) record->setMoodLevel(number("level", 5));
            if (command->find("date"))
                record->setDate(foundation::Date::fromReferenceInterval(static_cast<double>(number("date", 800000000))));
            if (command->find("place")) setPlace(*record->moodDescription(), command->find("place"));
        } else if (cmd == "delete") {
            if (auto description = record->moodDescription()) context_->deleteObject(description);
            context_->deleteObject(record);
        } else if (cmd == "tag") {
            record->addMoodTagsObject(tagNamed(text("tag")));
        } else if (cmd == "untag") {
            for (const auto& tag : record->moodTags())
                if (tag->tagName() == text("tag")) record->removeMoodTagsObject(tag);
        } else if (cmd == "photo") {
            const auto seed = number("seed", 0);
            if (seed == 0) {
                record->moodDescription()->setPhoto(graphics::Image());
                record->moodDescription()->setThumb(graphics::Image());
                return save();
            }
            const graphics::Color colour(static_cast<double>((seed * 67) % 256) / 255.0,
                                         static_cast<double>((seed * 131 + 80) % 256) / 255.0,
                                         static_cast<double>((seed * 29 + 160) % 256) / 255.0, 1);
            record->moodDescription()->setPhoto(graphics::Image::filled(640, 480, colour));
            record->moodDescription()->setThumb(graphics::Image::filled(264, 264, colour));
        } else {
            return answerError(MVNError(MVNErrorCodeGeneric, "Unknown command " + cmd));
        }
        save();
    }

private:
    static void setPlace(MoodDescription& description, const Value* place) {
        const auto* pair = place ? place->asArray() : nullptr;
        if (!pair) return;
        const bool has = pair->size() == 2;
        description.setLatitude(has ? (*pair)[0].doubleValue().value_or(-1) : -1);
        description.setLongitude(has ? (*pair)[1].doubleValue().value_or(-1) : -1);
    }

    void save() {
        Error error;
        // The app saves as its screens do, through the delegate.
        if (app_ ? !app_->saveContext(&error) : !context_->save(&error)) return answerError(error);
        answerSaved();
    }

    void answerSaved() {
        // The save's event is written on the event queue: answered once it is there.
        auto facade = app_ ? MoodSyncManager::sharedSyncManager()->mervion() : mervion_;
        if (auto events = facade ? facade->eventStore()->managedObjectContext() : nullptr) events->performAndWait([] {});
        answerOK();
    }

    std::shared_ptr<MoodRecord> recordWithIdentifier(const std::string& identifier) {
        data::FetchRequest request(kMoodRecordEntityName);
        request.predicate = data::Predicate::parse("uniqueIdentifier == %@", {Value(identifier)});
        Error error;
        auto found = context_->executeFetchRequest(request, &error);
        return found.empty() ? nullptr : std::dynamic_pointer_cast<MoodRecord>(found.front());
    }

    std::shared_ptr<MoodTag> tagNamed(const std::string& name) {
        std::shared_ptr<MoodTag> tag;
        if (app_) {
            // The app's tag identity ignores case and accents: an exact match would make "Sleep" a second tag
            // of "sleep"'s identity.
            tag = MoodStoreQueries::tagNamed(context_, name);
        } else {
            Error error;
            for (const auto& object : context_->executeFetchRequest(data::FetchRequest(kMoodTagEntityName), &error))
                if (auto found = std::dynamic_pointer_cast<MoodTag>(object); found && found->tagName() == name) {
                    tag = found;
                    break;
                }
        }
        if (!tag) tag = context_->insert<MoodTag>(kMoodTagEntityName);
        tag->setTagName(name);
        return tag;
    }

    // Sorted throughout, so equal diaries print equal text.
    Value dump() {
        Error error;
        std::map<std::string, Value> entries;
        int64_t records = 0;
        for (const auto& object : context_->executeFetchRequest(data::FetchRequest(kMoodRecordEntityName), &error)) {
            auto record = std::dynamic_pointer_cast<MoodRecord>(object);
            if (!record) continue;
            ++records;
            Dictionary entry;
            auto date = record->date();
            entry.set("date", Value(date ? date->timeIntervalSinceReferenceDate() : 0.0));
            entry.set("level", Value(record->valueForKey("moodLevel").integerValue().value_or(-1)));
            std::set<std::string> tags;
            for (const auto& tag : record->moodTags()) tags.insert(tag->tagName().value_or(""));
            foundation::Array tagList;
            for (const auto& tag : tags) tagList.push_back(Value(tag));
            entry.set("tags", Value(tagList));
            if (auto description = record->moodDescription()) {
                entry.set("note", Value(description->valueForKey("comment").stringValue().value_or("")));
                entry.set("photoChecksum", Value(description->photoChecksum().value_or("")));
                entry.set("thumbChecksum", Value(description->valueForKey("thumbChecksum").stringValue().value_or("")));
                if (app_) {
                    entry.set("photoName", Value(description->photoName().value_or("")));
                    entry.set("thumbName", Value(description->thumbName().value_or("")));
                    foundation::Array place;
                    if (description->hasPlace()) place = {Value(description->latitude()), Value(description->longitude())};
                    entry.set("place", Value(place));
                }
            }
            entries[record->uniqueIdentifier().value_or("")] = Value(entry);
        }
        std::set<std::string> tagNames;
        std::map<std::string, Value> tagTable;
        for (const auto& object : context_->executeFetchRequest(data::FetchRequest(kMoodTagEntityName), &error))
            if (auto tag = std::dynamic_pointer_cast<MoodTag>(object)) {
                const auto name = tag->tagName().value_or("");
                tagNames.insert(name);
                // Two tags of one name would show here as a count above one.
                auto& row = tagTable[name];
                const int64_t seen = row.asDictionary() && row.asDictionary()->find("count")
                                         ? row.asDictionary()->find("count")->integerValue().value_or(0)
                                         : 0;
                row = Value(Dictionary{{"unit", Value(tag->tagUnit().value_or(""))},
                                       {"frequency", Value(tag->frequency())},
                                       {"count", Value(seen + 1)}});
            }
        Dictionary out;
        Dictionary entryTable;
        for (const auto& [id, entry] : entries) entryTable.set(id, entry);
        out.set("entries", Value(entryTable));
        foundation::Array tagList;
        for (const auto& name : tagNames) tagList.push_back(Value(name));
        out.set("tags", Value(tagList));
        if (app_) {
            Dictionary details;
            for (const auto& [name, row] : tagTable) details.set(name, row);
            out.set("tagDetails", Value(details));
            // Above the entries' count when two records share an identifier.
            out.set("records", Value(records));
        }
        return Value(out);
    }

    std::shared_ptr<foundation::NotificationCenter> center_;
    std::shared_ptr<data::Context> context_;
    std::shared_ptr<PeerDelegate> delegate_;
    std::shared_ptr<MVNPersistentStoreMervion> mervion_;
    std::unique_ptr<shell::HeadlessDriver> driver_;
    std::shared_ptr<MoodAppDelegate> app_;
    std::shared_ptr<FaultyCloudFileSystem> faulty_;
    foundation::NotificationObserver merges_;
    int mergesHeard_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    std::string home, cloud, checkpoint;
    bool app = false, faults = false;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--app") {
            app = true;
            continue;
        }
        if (flag == "--faults") {
            faults = true;
            continue;
        }
        if (i + 1 >= argc) break;
        if (flag == "--home") home = argv[++i];
        else if (flag == "--cloud") cloud = argv[++i];
        else if (flag == "--checkpoint") checkpoint = argv[++i];
    }
    if (app && !cloud.empty()) {
        if (cloud.rfind("local:", 0) != 0) {
            std::fprintf(stderr, "syncpeer: --app takes --cloud local:<dir> only\n");
            return 2;
        }
        cloud = cloud.substr(6);
    }
    if (home.empty() || (cloud.empty() && !app)) {
        std::fprintf(stderr, "usage: syncpeer --home <dir> --cloud <dir> [--checkpoint <name>]\n"
                             "       syncpeer --app --home <dir> [--cloud local:<dir>]\n");
        return 2;
    }
    setenv("MOODDIARY_HOME", home.c_str(), 1);
    if (!checkpoint.empty())
        MVNSetCheckpointHandler([checkpoint](std::string_view name) {
            if (name != checkpoint) return;
            answer(Value(Dictionary{{"checkpoint", Value(std::string(name))}}));
            for (;;) pause();
        });
    MoodModel::registerEntityClasses();
    auto peer = std::make_shared<Peer>();
    Error error;
    if (app ? !peer->openApp(cloud, faults, &error) : !peer->open(cloud, &error)) {
        std::fprintf(stderr, "syncpeer: %s\n", error.localizedDescription().c_str());
        return 3;
    }
    if (!app) {
        std::thread reader([peer] {
            std::string line;
            while (std::getline(std::cin, line))
                if (!line.empty()) foundation::Queue::main()->async([peer, line] { peer->handle(line); });
            foundation::Queue::main()->async([] { std::_Exit(0); });
        });
        reader.detach();
        answer(Value(Dictionary{{"ready", Value(true)}}));
        foundation::RunLoop::run();
        return 0;
    }
    // The app's commands run on the main thread between its queue's blocks, as a person's input would (the
    // clock is moved outside any block).
    std::mutex linesMutex;
    std::vector<std::string> lines;
    std::atomic<bool> ended{false};
    std::thread reader([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.empty()) continue;
            std::lock_guard lock(linesMutex);
            lines.push_back(line);
        }
        ended = true;
    });
    reader.detach();
    answer(Value(Dictionary{{"ready", Value(true)}}));
    for (;;) {
        auto waiting = [&] {
            std::lock_guard lock(linesMutex);
            return !lines.empty() || ended.load();
        };
        foundation::RunLoop::runUntil(waiting, 0.05);
        std::vector<std::string> taken;
        {
            std::lock_guard lock(linesMutex);
            taken.swap(lines);
        }
        for (const auto& line : taken) peer->handle(line);
        if (taken.empty() && ended) std::_Exit(0);
    }
}
