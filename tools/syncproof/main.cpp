// The sync engine proven end to end: three devices, each the whole app in a process of its own (`syncpeer
// --app`) with its own home and manual clock, over one shared local folder or over one container per home
// kept in step by syncthing (Transport.h). A seeded workload runs on each
// device from its own random stream; every operation a device acknowledged is journalled (fsynced). Then the
// devices sync and wake each other until their diaries stop changing, and the oracle judges the result.
//
//   syncproof [--transport local|syncthing] [--seed S | --seeds N] [--steps K] [--keep] [--syncpeer PATH]
//             [--kills | --faults | --hostile [--row NAME]]
//
// --kills plays the kills table (Kills.cpp) inside the workload, --faults the faults table (Faults.cpp),
// --hostile the hostile files (Hostile.cpp); --row one of the table's rows alone. The faults and the hostile
// files act on the one shared folder of the local transport; the kills play over either.
//
// Exit 0 when every seed met the oracle; otherwise each failing seed is printed with the command replaying it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/recording/MoodTagEditing.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/Json.h"
#include "tests/support/SyncPeerProcess.h"
#include "tools/syncproof/Chaos.h"
#include "tools/syncproof/Transport.h"

namespace fs = std::filesystem;
using foundation::Dictionary;
using foundation::Value;
using testsupport::SyncPeerProcess;

namespace {

std::string json(const Value& value) { return foundation::jsonStringWithObject(value).value_or("null"); }
std::string quoted(const std::string& text) { return json(Value(text)); }

// Words of one device's stream mapped to choices by our own arithmetic: std distributions differ between
// library versions, and a seed must replay the same run everywhere.
class Stream {
public:
    explicit Stream(uint64_t seed) : engine_(seed) {}
    uint64_t word() { return engine_(); }
    // Uniform enough for a workload: the modulo bias of 64-bit words over small ranges is negligible.
    uint64_t below(uint64_t n) { return n ? word() % n : 0; }
    bool chance(unsigned percent) { return below(100) < percent; }

private:
    std::mt19937_64 engine_;
};

// The tag vocabulary: case and accent variants name one tag.
const std::vector<std::string> kTags = {"run", "Run", "café", "cafe", "work", "sleep", "tea", "walk"};
const std::vector<std::string> kWords = {"quiet", "rain", "long day", "friends", "tired", "bright", "late"};

struct Device {
    std::string name;
    std::string home;
    std::unique_ptr<SyncPeerProcess> peer;
    Stream stream{0};
    int journal = -1;
    int inserted = 0;
    std::string images;
    std::vector<std::string> arguments;  // syncpeer's extra arguments, a table's
    bool stoppedAtStart = false;         // its launch's first sync stopped at the checkpoint
};

struct Written {
    std::set<std::string> notes;
    std::set<int64_t> levels;
    std::set<int64_t> dates;
    std::set<std::string> places;
};

class Run : public syncproof::Proof {
public:
    Run(uint64_t seed, int steps, bool keep, std::unique_ptr<syncproof::Transport> transport,
        std::unique_ptr<syncproof::Chaos> chaos = nullptr)
        : seed_(seed), steps_(steps), keep_(keep), driver_(seed ^ 0x5eedULL), transport_(std::move(transport)),
          chaos_(std::move(chaos)) {}

    bool execute() {
        root_ = (fs::temp_directory_path() / ("syncproof-" + std::to_string(seed_) + "-" + std::to_string(::getpid()))).string();
        fs::remove_all(root_);
        fs::create_directories(root_);
        makeSentinel();
        const auto sentinelBefore = hashTree(root_ + "/sentinel");
        if (std::string why; !transport_->start(root_, 3, chaos_ ? chaos_->devicesAdded() : 0, &why)) {
            failure_ = why;
            return finish(false);
        }
        // Room for the devices a table adds: a table holds indices and the run references across its calls.
        devices_.reserve(16);
        for (int i = 0; i < 3; ++i) newDevice();
        // One after another, each joining what the earlier ones put in the folder.
        for (auto& device : devices_) {
            if (!start(device)) return finish(false);
            if (!device.peer->ok(R"({"cmd":"connect"})")) {
                fail(device, "connect failed");
                return finish(false);
            }
            if (!idle(device) || !carried()) return finish(false);
        }
        for (int step = 0; step < steps_ && failure_.empty(); ++step) {
            for (size_t i = 0; i < devices_.size(); ++i) operate(devices_[i]);
            if (chaos_ && failure_.empty()) chaos_->afterStep(*this, step);
        }
        if (chaos_ && failure_.empty()) chaos_->beforeRounds(*this);
        if (!failure_.empty()) return finish(false);
        // Each device restarted once before the rounds too: the rounds begin from what a fresh start leaves.
        for (auto& device : devices_) {
            device.peer->quit();
            if (!start(device)) return finish(false);
        }
        if (!converge()) return finish(false);
        // A restart puts aside the images that the rounds' merges left unnamed, so the oracle finds none.
        for (auto& device : devices_) {
            device.peer->quit();
            if (!start(device) || !idle(device)) return finish(false);
        }
        judge();
        if (chaos_) chaos_->judge(*this, failure_);
        if (hashTree(root_ + "/sentinel") != sentinelBefore) failure_ = "the sentinel tree changed";
        return finish(failure_.empty());
    }
    const std::string& failure() const { return failure_; }

    // What a table acts through.
    size_t deviceCount() const override { return devices_.size(); }
    SyncPeerProcess& peer(size_t i) override { return *devices_.at(i).peer; }
    std::string deviceName(size_t i) const override { return devices_.at(i).name; }
    std::string home(size_t i) const override { return devices_.at(i).home; }
    std::string cloud() const override { return transport_->folder(); }
    std::string root() const override { return root_; }
    bool restart(size_t i, const std::vector<std::string>& arguments) override {
        auto& device = devices_.at(i);
        if (device.peer) device.peer->kill();
        device.arguments = arguments;
        return start(device);
    }
    bool startedAtCheckpoint(size_t i) const override {
        const auto& device = devices_.at(i);
        return device.stoppedAtStart || (device.peer && device.peer->startedAtCheckpoint());
    }
    std::optional<size_t> addDevice() override {
        if (devices_.size() == devices_.capacity()) return std::nullopt;
        if (std::string why; !transport_->addHome(static_cast<int>(devices_.size()), &why)) {
            fail(why);
            return std::nullopt;
        }
        newDevice();
        return start(devices_.back()) ? std::optional<size_t>(devices_.size() - 1) : std::nullopt;
    }
    bool idle(size_t i) override { return idle(devices_.at(i)); }
    bool carried() override {
        std::string why;
        if (transport_->carry(&why)) return true;
        return fail(why);
    }
    void operate(size_t i, std::optional<uint64_t> choice) override { operate(devices_.at(i), choice); }
    std::string lastInserted(size_t i) const override {
        return devices_.at(i).name + std::to_string(devices_.at(i).inserted);
    }
    bool send(size_t i, const std::string& command) override { return send(devices_.at(i), command); }
    bool fail(const std::string& why) override {
        if (failure_.empty()) failure_ = why;
        return false;
    }

private:
    void newDevice() {
        const size_t i = devices_.size();
        Device device;
        device.name = std::string(1, static_cast<char>('a' + i));
        device.home = transport_->home(static_cast<int>(i));
        // One stream per device, each from the seed: a device's choices do not depend on the others'.
        device.stream = Stream(seed_ * 3 + static_cast<uint64_t>(i) + 1);
        device.journal = ::open((root_ + "/journal-" + device.name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (chaos_) device.arguments = chaos_->arguments(i);
        devices_.push_back(std::move(device));
    }

    // A command's answer. A line that answers nothing (a device stopped at a checkpoint) goes to the table,
    // which kills the device and starts it again: the command is then uncertain.
    Dictionary call(Device& device, const std::string& command) {
        const auto i = static_cast<size_t>(&device - devices_.data());
        if (chaos_)
            if (auto taken = chaos_->call(*this, i, command)) {
                if (taken->find("killed")) uncertain_ = true;
                return *taken;
            }
        auto answer = device.peer->call(command);
        if (chaos_ && answer.find("checkpoint") && chaos_->stopped(*this, i, answer)) {
            uncertain_ = true;
            return Dictionary{{"ok", Value(false)}, {"killed", Value(true)}};
        }
        return answer;
    }

    bool start(Device& device) {
        try {
            device.peer = transport_->startPeer(static_cast<int>(&device - devices_.data()), device.arguments);
        } catch (const std::exception& e) {
            return fail(device, e.what());
        }
        device.stoppedAtStart = false;
        // Stopped at a checkpoint of its start: its table kills it.
        if (device.peer->startedAtCheckpoint()) return true;
        auto state = device.peer->call(R"({"cmd":"state"})");
        // The launch's first sync may reach it before this first command is taken.
        if (state.find("checkpoint")) {
            device.stoppedAtStart = true;
            return true;
        }
        if (const auto* images = state.find("images")) device.images = images->stringValue().value_or("");
        return true;
    }

    bool fail(const Device& device, const std::string& why) {
        if (failure_.empty()) failure_ = device.name + ": " + why;
        return false;
    }

    bool finish(bool passed) {
        for (auto& device : devices_) {
            if (device.peer) device.peer->quit();
            device.peer.reset();
            if (device.journal >= 0) ::close(device.journal);
            device.journal = -1;
        }
        transport_->stop();
        if (passed && !keep_) fs::remove_all(root_);
        else std::fprintf(stderr, "syncproof: seed %llu left its run in %s\n", static_cast<unsigned long long>(seed_), root_.c_str());
        return passed;
    }

    // An acknowledged operation, written and synced before the next is sent.
    void journal(Device& device, const std::string& line) {
        ++acknowledged_;
        const std::string text = line + "\n";
        if (::write(device.journal, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(device.journal) != 0)
            fail(device, "the journal could not be written");
    }

    std::string note(Stream& stream) {
        std::string text = kWords[stream.below(kWords.size())];
        const auto tags = stream.below(5);
        for (uint64_t i = 0; i < tags; ++i) text += " #" + kTags[stream.below(kTags.size())];
        return text;
    }

    // Sends a command; answers true when the device acknowledged it. A refusal of an edit on an entry the
    // device does not (yet) have is part of the workload, not a fault.
    bool send(Device& device, const std::string& command) {
        uncertain_ = false;
        auto answer = call(device, command);
        const auto* ok = answer.find("ok");
        if (ok && ok->boolOr(false)) {
            journal(device, command);
            return true;
        }
        if (answer.find("killed")) return false;
        const auto* error = answer.find("error");
        const std::string why = error ? error->stringValue().value_or("") : "";
        if (why.find(": No entry ") != std::string::npos || why.find(": No tag ") != std::string::npos) return false;
        if (vanished(answer)) {
            ++vanished_;
            return false;
        }
        // The main context refuses a save over rows a merge changed since it read them (the person is told);
        // its changes stay in the context and may reach the store with a later save, so they are uncertain.
        if (const auto* code = answer.find("code"); code && code->integerOr(0) == 133020) {
            ++conflicts_;
            uncertain_ = true;
            std::fprintf(stderr, "syncproof: %s: %s refused over a merge's change\n", device.name.c_str(), command.c_str());
            return false;
        }
        fail(device, command + " -> " + json(Value(answer)));
        return false;
    }

    // A sync that met a file of the folder gone after its listing (another device removed it as outdated,
    // in real time beside this one): that run fails naming the file, by design, and the next one goes on.
    bool vanished(const Dictionary& answer) const {
        const auto* code = answer.find("code");
        const auto* error = answer.find("error");
        const std::string why = error ? error->stringValue().value_or("") : "";
        return code && code->integerOr(0) == 4 && transport_->namesFolderFile(why) &&
               why.find("No such file") != std::string::npos;
    }

    // One sync of the rounds. A run that met a vanished file, or whose commit found a row changed under it
    // (the engine fails that run and the next one starts over), is tried again, a bounded number of times.
    bool syncInRounds(Device& device) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            auto answer = call(device, R"({"cmd":"sync"})");
            if (const auto* ok = answer.find("ok"); ok && ok->boolOr(false)) return true;
            const auto* code = answer.find("code");
            if (answer.find("killed")) continue;
            if (vanished(answer)) ++vanished_;
            else if (code && code->integerOr(0) == 133020) ++mergeConflicts_;
            else return fail(device, "sync failed in the rounds: " + json(Value(answer)));
            if (!idle(device)) return false;
        }
        return fail(device, "sync kept failing in the rounds");
    }

    bool takeUncertain() {
        const bool was = uncertain_;
        uncertain_ = false;
        return was;
    }

    std::string anyEntry(Stream& stream) {
        if (ids_.empty()) return "none";
        auto it = ids_.begin();
        std::advance(it, static_cast<long>(stream.below(ids_.size())));
        return *it;
    }

    void operate(Device& device, std::optional<uint64_t> forced = std::nullopt) {
        auto& s = device.stream;
        auto choice = s.below(100);
        if (forced) choice = *forced;
        if (choice < 30) {
            const std::string id = device.name + std::to_string(++device.inserted);
            const std::string text = note(s);
            const int64_t level = static_cast<int64_t>(s.below(11));
            const int64_t date = 800000000 + static_cast<int64_t>(s.below(365 * 86400));
            const std::string place = s.chance(50) ? "[]" : "[" + std::to_string(s.below(90)) + "," + std::to_string(s.below(180)) + "]";
            const std::string command = R"({"cmd":"insert","id":)" + quoted(id) + R"(,"note":)" + quoted(text) +
                                        R"(,"level":)" + std::to_string(level) + R"(,"date":)" + std::to_string(date) +
                                        R"(,"place":)" + place + "}";
            const bool acknowledged = send(device, command);
            if (acknowledged || takeUncertain()) {
                ids_.insert(id);
                if (acknowledged) inserted_.insert(id);
                auto& written = written_[id];
                written.notes.insert(text);
                written.levels.insert(level);
                written.dates.insert(date);
                written.places.insert(place);
            }
        } else if (choice < 50) {
            const std::string id = anyEntry(s);
            const auto field = s.below(4);
            std::string command = R"({"cmd":"edit","id":)" + quoted(id);
            Written change;
            if (field == 0) {
                const auto text = note(s);
                command += R"(,"note":)" + quoted(text);
                change.notes.insert(text);
            } else if (field == 1) {
                const auto level = static_cast<int64_t>(s.below(11));
                command += R"(,"level":)" + std::to_string(level);
                change.levels.insert(level);
            } else if (field == 2) {
                const auto date = 800000000 + static_cast<int64_t>(s.below(365 * 86400));
                command += R"(,"date":)" + std::to_string(date);
                change.dates.insert(date);
            } else {
                const std::string place = "[" + std::to_string(s.below(90)) + "," + std::to_string(s.below(180)) + "]";
                command += R"(,"place":)" + place;
                change.places.insert(place);
            }
            if (send(device, command + "}") || takeUncertain()) {
                auto& written = written_[id];
                written.notes.merge(change.notes);
                written.levels.merge(change.levels);
                written.dates.merge(change.dates);
                written.places.merge(change.places);
            }
        } else if (choice < 57) {
            const std::string id = anyEntry(s);
            if (send(device, R"({"cmd":"delete","id":)" + quoted(id) + "}")) deleted_.insert(id);
            else if (takeUncertain()) maybeDeleted_.insert(id);
        } else if (choice < 63) {
            // A rename, or a merge when the new name is another stored tag; the old name comes back with
            // the next notes that draw it, on this device and the others.
            const auto& from = kTags[s.below(kTags.size())];
            const auto& to = kTags[s.below(kTags.size())];
            if (send(device, R"({"cmd":"rename","from":)" + quoted(from) + R"(,"to":)" + quoted(to) + R"(,"unit":""})"))
                renames_.emplace_back(from, to);
            else if (takeUncertain()) renames_.emplace_back(from, to);
        } else if (choice < 73) {
            const std::string id = anyEntry(s);
            const auto seed = s.chance(25) ? 0 : 1 + s.below(200);
            send(device, R"({"cmd":"photo","id":)" + quoted(id) + R"(,"seed":)" + std::to_string(seed) + "}");
            takeUncertain();
        } else if (choice < 83) {
            send(device, R"({"cmd":"sync"})");
        } else if (choice < 95) {
            // The ping: 20 s after a merge the others are woken.
            send(device, R"({"cmd":"advance","seconds":21})");
        } else {
            device.peer->quit();
            start(device);
        }
    }

    // The diary of one device (the dump's own object), nothing when it did not answer.
    std::optional<Dictionary> dump(Device& device) {
        auto value = foundation::jsonObjectWithData(device.peer->dump());
        const auto* answer = value ? value->asDictionary() : nullptr;
        const auto* inner = answer ? answer->find("dump") : nullptr;
        if (!inner || !inner->asDictionary()) return std::nullopt;
        return *inner->asDictionary();
    }

    bool idle(Device& device) {
        for (int i = 0; i < 1200; ++i) {
            auto state = call(device, R"({"cmd":"state"})");
            if (state.find("killed")) continue;
            const auto* ok = state.find("ok");
            if (!ok || !ok->boolOr(false)) return fail(device, "no state: " + json(Value(state)));
            const bool merging = state.find("merging") && state.find("merging")->boolOr(false);
            const auto active = state.find("active") ? state.find("active")->integerOr(1) : 1;
            // A start sweeps the image store on a queue of its own: its result is judged too.
            const bool settled = !state.find("imagesSettled") || state.find("imagesSettled")->boolOr(false);
            if (!merging && active == 0 && settled) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return fail(device, "never idle");
    }

    // Rounds of a sync and the ping on every device until two whole rounds change no diary and no folder file.
    bool converge() {
        std::string last;
        int quiet = 0;
        for (int round = 0; round < 12; ++round) {
            for (auto& device : devices_) {
                if (!carried() || !idle(device)) return false;
                if (!syncInRounds(device)) return false;
                if (!idle(device) || !carried()) return false;
                if (!device.peer->ok(R"({"cmd":"advance","seconds":21})")) return fail(device, "advance failed");
                if (!idle(device)) return false;
            }
            // The pings and the folders' notices of the round have run their merges before the diaries are read.
            if (!carried()) return false;
            for (auto& device : devices_)
                if (!idle(device)) return false;
            std::string now;
            for (auto& device : devices_) now += json(Value(dump(device).value_or(Dictionary{}))) + "\n";
            now += transport_->engineListing();
            quiet = now == last ? quiet + 1 : 0;
            last = now;
            if (quiet >= 2) return true;
        }
        failure_ = "the devices did not settle within 12 rounds; the last:\n" + last;
        return false;
    }

    // Every note a device could have ended with: the notes written, and those as the renames rewrote them.
    std::set<std::string> possibleNotes(const std::set<std::string>& written) {
        std::set<std::string> notes = written;
        for (int pass = 0; pass < 3; ++pass)
            for (const auto& [from, to] : renames_)
                for (const auto& text : std::set<std::string>(notes)) notes.insert(MoodTagEditing::renamedNote(text, from, to));
        return notes;
    }

    // The first entry or table where two diaries part, both sides.
    static std::string difference(const Dictionary& a, const Dictionary& b) {
        for (const auto& [key, value] : a) {
            const auto* other = b.find(key);
            if (other && *other == value) continue;
            const auto* inner = value.asDictionary();
            const auto* otherInner = other ? other->asDictionary() : nullptr;
            if (inner && otherInner && key == "entries") {
                for (const auto& [id, entry] : *inner) {
                    const auto* theirs = otherInner->find(id);
                    if (!theirs || !(*theirs == entry))
                        return id + ": " + json(entry) + " against " + (theirs ? json(*theirs) : std::string("(absent)"));
                }
                for (const auto& [id, entry] : *otherInner)
                    if (!inner->find(id)) return id + ": (absent) against " + json(entry);
            }
            return key + ": " + json(value) + " against " + (other ? json(*other) : std::string("(absent)"));
        }
        return "(in a table a lacks)";
    }

    void judge() {
        std::vector<Dictionary> dumps;
        for (auto& device : devices_) {
            auto d = dump(device);
            if (!d) return (void)fail(device, "no dump");
            dumps.push_back(*d);
        }
        const std::string first = json(Value(dumps[0]));
        for (size_t i = 1; i < dumps.size(); ++i)
            if (json(Value(dumps[i])) != first)
                return (void)fail(devices_[i], "its diary differs from a's: " + difference(dumps[0], dumps[i]));
        const auto* entries = dumps[0].find("entries") ? dumps[0].find("entries")->asDictionary() : nullptr;
        if (!entries) return (void)(failure_ = "the dump has no entries");
        int photos = 0;
        for (const auto& [id, value] : *entries)
            if (const auto* name = value.asDictionary()->find("photoName"); name && !name->stringValue().value_or("").empty()) ++photos;
        std::printf("syncproof: seed %llu: %d operations acknowledged, %d saves refused over a merge's change, %d syncs met "
                    "a vanished file, %d merges retried over a changed row, %zu renames, %zu entries (%d with photos) on "
                    "each device\n",
                    static_cast<unsigned long long>(seed_), acknowledged_, conflicts_, vanished_, mergeConflicts_,
                    renames_.size(), entries->size(), photos);
        if (const auto* records = dumps[0].find("records"); !records || records->integerOr(-1) != static_cast<int64_t>(entries->size()))
            failure_ = "two records share an identifier";
        if (const auto* tags = dumps[0].find("tagDetails"); tags && tags->asDictionary())
            for (const auto& [name, row] : *tags->asDictionary())
                if (row.asDictionary() && row.asDictionary()->find("count")->integerOr(0) != 1) failure_ = "two tags named " + name;
        for (const auto& id : inserted_)
            if (!deleted_.count(id) && !maybeDeleted_.count(id) && !entries->find(id)) failure_ = "the acknowledged insert " + id + " is missing";
        for (const auto& id : deleted_)
            if (entries->find(id)) failure_ = "the acknowledged delete of " + id + " came back";
        for (const auto& [id, value] : *entries) {
            const auto* entry = value.asDictionary();
            auto written = written_.find(id);
            if (!entry || written == written_.end()) {
                failure_ = "an entry no device wrote: " + id;
                continue;
            }
            const auto notes = possibleNotes(written->second.notes);
            const auto text = entry->find("note") ? entry->find("note")->stringValue().value_or("") : "";
            if (!notes.count(text)) failure_ = id + "'s note " + quoted(text) + " is no value a device wrote";
            if (!written->second.levels.count(entry->find("level")->integerOr(-99))) failure_ = id + "'s level is no value a device wrote";
            if (!written->second.dates.count(static_cast<int64_t>(entry->find("date")->doubleOr(-1)))) failure_ = id + "'s date is no value a device wrote";
            judgePhoto(id, *entry);
        }
        // No image file that no description names, on any device after its restart.
        std::set<std::string> named;
        for (const auto& [id, value] : *entries)
            for (const char* key : {"photoName", "thumbName"})
                if (const auto* name = value.asDictionary()->find(key)) named.insert(name->stringValue().value_or(""));
        for (const auto& device : devices_) {
            if (device.images.empty() || !fs::is_directory(device.images)) continue;
            for (const auto& item : fs::directory_iterator(device.images))
                if (item.is_regular_file() && !named.count(item.path().filename().string()))
                    failure_ = device.name + " keeps the orphan image " + item.path().filename().string();
        }
    }

    void judgePhoto(const std::string& id, const Dictionary& entry) {
        const auto checksum = entry.find("photoChecksum") ? entry.find("photoChecksum")->stringValue().value_or("") : "";
        const auto name = entry.find("photoName") ? entry.find("photoName")->stringValue().value_or("") : "";
        const auto thumb = entry.find("thumbName") ? entry.find("thumbName")->stringValue().value_or("") : "";
        if (name.empty()) return;
        std::optional<std::string> bytes;
        for (const auto& device : devices_) {
            const auto path = device.images + "/" + name;
            const auto md5 = foundation::md5HexOfFile(path);
            if (!md5 || *md5 != checksum) {
                failure_ = device.name + ": " + id + "'s photo is missing or not its checksum";
                return;
            }
            std::ifstream in(path, std::ios::binary);
            std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (bytes && *bytes != content) failure_ = device.name + ": " + id + "'s photo bytes differ";
            bytes = content;
            if (thumb.empty() || !fs::is_regular_file(device.images + "/" + thumb) || fs::file_size(device.images + "/" + thumb) == 0)
                failure_ = device.name + ": " + id + " has a photo without its thumbnail";
        }
    }

    void makeSentinel() {
        fs::create_directories(root_ + "/sentinel/inner");
        std::ofstream(root_ + "/sentinel/keep.txt") << "kept " << seed_;
        std::ofstream(root_ + "/sentinel/inner/also.txt") << "also kept";
    }

    std::string hashTree(const std::string& path) {
        std::vector<std::string> rows;
        for (const auto& item : fs::recursive_directory_iterator(path))
            rows.push_back(fs::relative(item.path(), path).string() + "=" +
                           (item.is_regular_file() ? foundation::md5HexOfFile(item.path().string()).value_or("?") : "dir"));
        std::sort(rows.begin(), rows.end());
        std::string all;
        for (const auto& row : rows) all += row + "\n";
        return all;
    }

    uint64_t seed_;
    int steps_;
    bool keep_;
    Stream driver_;
    std::unique_ptr<syncproof::Transport> transport_;
    std::unique_ptr<syncproof::Chaos> chaos_;
    std::string root_, failure_;
    std::vector<Device> devices_;
    std::set<std::string> ids_, inserted_, deleted_;
    std::map<std::string, Written> written_;
    std::vector<std::pair<std::string, std::string>> renames_;
    int acknowledged_ = 0;
    int conflicts_ = 0;
    int vanished_ = 0;
    int mergeConflicts_ = 0;
    bool uncertain_ = false;
    std::set<std::string> maybeDeleted_;
};

}  // namespace

int main(int argc, char** argv) {
    std::string transport = "local";
    std::vector<uint64_t> seeds;
    int count = 0, steps = 25;
    bool keep = false;
    std::string table, row;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (flag == "--transport") transport = next();
        else if (flag == "--seed") seeds.push_back(std::strtoull(next().c_str(), nullptr, 10));
        else if (flag == "--seeds") count = std::atoi(next().c_str());
        else if (flag == "--steps") steps = std::atoi(next().c_str());
        else if (flag == "--syncpeer") SyncPeerProcess::executable() = next();
        else if (flag == "--keep") keep = true;
        else if (flag == "--kills") table = "kills";
        else if (flag == "--faults") table = "faults";
        else if (flag == "--hostile") table = "hostile";
        else if (flag == "--row") row = next();
        else {
            std::fprintf(stderr, "usage: syncproof [--transport local|syncthing] [--seed S | --seeds N] [--steps K] [--keep] "
                                 "[--kills | --faults | --hostile [--row NAME]]\n");
            return 2;
        }
    }
    if (!syncproof::makeTransport(transport)) {
        std::fprintf(stderr, "syncproof: no transport %s\n", transport.c_str());
        return 2;
    }
    if ((table == "faults" || table == "hostile") && transport != "local") {
        std::fprintf(stderr, "syncproof: the faults and hostile tables act on the local folder (--transport local)\n");
        return 2;
    }
    if (count > 0) {
        // A random seed per run, printed so that a failure can be replayed.
        std::random_device device;
        for (int i = 0; i < count; ++i) seeds.push_back((static_cast<uint64_t>(device()) << 32) | device());
    }
    if (seeds.empty()) seeds.push_back(1);
    int failed = 0;
    for (auto seed : seeds) {
        std::printf("syncproof: seed %llu, %d steps per device\n", static_cast<unsigned long long>(seed), steps);
        std::fflush(stdout);
        std::unique_ptr<syncproof::Chaos> chaos;
        if (table == "kills") chaos = syncproof::makeKills(seed, row);
        if (table == "faults") chaos = syncproof::makeFaults(seed, row);
        if (table == "hostile") chaos = syncproof::makeHostile(seed, row);
        Run run(seed, steps, keep, syncproof::makeTransport(transport), std::move(chaos));
        if (run.execute()) continue;
        ++failed;
        const std::string replayTable = table.empty() ? "" : " --" + table + (row.empty() ? "" : " --row " + row);
        std::printf("syncproof: seed %llu FAILED: %s\n  replay: syncproof --transport %s --seed %llu --steps %d%s --keep\n",
                    static_cast<unsigned long long>(seed), run.failure().c_str(), transport.c_str(),
                    static_cast<unsigned long long>(seed), steps, replayTable.c_str());
    }
    std::printf("syncproof: %zu seed(s), %d failed\n", seeds.size(), failed);
    return failed ? 1 : 0;
}
