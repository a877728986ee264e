// The kills table: a device stopped at each named point of the engine and killed there with SIGKILL, or
// killed from outside at a seeded moment of a command, then started again; the run's workload goes on around
// it and its oracle judges what the restarted device completed.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "platform/foundation/Json.h"
#include "tools/syncproof/Chaos.h"

namespace syncproof {
namespace {

using foundation::Dictionary;
using foundation::Value;

// How the point of a row is reached.
enum class Road {
    OwnSave,      // the device saves (and its merge exports)
    Arrivals,     // another device's saves and a photo arrive at the device
    Join,         // a new device joins the set
    CatchUp,      // a save cut after its commit, then the start-up's catch-up cut too
    Outside,      // kill -9 from outside, a seeded moment after a command was sent
};

struct Row {
    std::string name;
    std::string checkpoint;  // empty for a kill from outside
    Road road;
    std::string then;  // a second checkpoint, of the start that follows the first kill
};

const std::vector<Row>& table() {
    static const std::vector<Row> rows = {
        {"save.registered", "save.registered", Road::OwnSave, ""},
        {"save.betweenSaves", "save.betweenSaves", Road::OwnSave, ""},
        {"save.afterLastSave", "save.afterLastSave", Road::OwnSave, ""},
        {"save.dataFilesWritten", "save.dataFilesWritten", Road::OwnSave, ""},
        {"files.staged", "files.staged", Road::OwnSave, ""},
        {"files.uploaded", "files.uploaded", Road::OwnSave, ""},
        {"merge.afterPreCommitSave", "merge.afterPreCommitSave", Road::Arrivals, ""},
        {"merge.afterCommit", "merge.afterCommit", Road::Arrivals, ""},
        {"merge.afterEventSave", "merge.afterEventSave", Road::Arrivals, ""},
        {"merge.integrated", "merge.integrated", Road::Arrivals, ""},
        {"files.importCopied", "files.importCopied", Road::Arrivals, ""},
        {"files.importSaved", "files.importSaved", Road::Arrivals, ""},
        {"files.importBetweenFiles", "files.importBetweenFiles", Road::Arrivals, ""},
        {"files.downloadCopying", "files.downloadCopying", Road::Arrivals, ""},
        {"files.downloadBeforeDeletion", "files.downloadBeforeDeletion", Road::Arrivals, ""},
        {"files.photoPlaced", "files.photoPlaced", Road::Arrivals, ""},
        {"leech.prepared", "leech.prepared", Road::Join, ""},
        {"leech.imported", "leech.imported", Road::Join, ""},
        {"leech.published", "leech.published", Road::Join, ""},
        {"files.registrationWritten", "files.registrationWritten", Road::Join, ""},
        {"merge.consolidated", "merge.consolidated", Road::Join, ""},
        {"merge.rebased", "merge.rebased", Road::Join, ""},
        {"files.outdatedRemoving", "files.outdatedRemoving", Road::Join, ""},
        {"startup.catchUp", "save.didSaveBegins", Road::CatchUp, "startup.catchUp"},
        {"outside.1", "", Road::Outside, ""},
        {"outside.2", "", Road::Outside, ""},
        {"outside.3", "", Road::Outside, ""},
        {"outside.4", "", Road::Outside, ""},
    };
    return rows;
}

std::string quoted(const std::string& text) { return foundation::jsonStringWithObject(Value(text)).value_or("\"\""); }

class Kills : public Chaos {
public:
    Kills(uint64_t seed, const std::string& only) : random_(seed ^ 0x6b696c6cULL) {
        for (const auto& row : table())
            if (only.empty() || row.name == only) rows_.push_back(Played{row});
    }

    int devicesAdded() const override {
        int joins = 0;
        for (const auto& played : rows_) joins += played.row.road == Road::Join;
        return joins;
    }

    void afterStep(Proof& proof, int step) override {
        // Spread over the workload: the rows left share the steps left.
        (void)step;
        if (next_ >= rows_.size()) return;
        play(proof, rows_[next_++]);
    }

    void beforeRounds(Proof& proof) override {
        while (next_ < rows_.size()) play(proof, rows_[next_++]);
        armed_.reset();
    }

    std::optional<Dictionary> call(Proof& proof, size_t device, const std::string& command) override {
        if (!armed_ || armed_->device != device) return std::nullopt;
        const auto delay = armed_->delay;
        armed_.reset();
        // The moment is the seed's; where in the command it falls is the machine's, and the oracle holds for all.
        const auto sent = std::chrono::steady_clock::now();
        auto text = proof.peer(device).send(command, delay.count() / 1000.0);
        std::this_thread::sleep_until(sent + delay);
        ++current_->kills;
        current_->reached = true;
        proof.restart(device, {});
        if (!text) return Dictionary{{"ok", Value(false)}, {"killed", Value(true)}};
        auto value = foundation::jsonObjectWithData(*text);
        if (!value || !value->asDictionary()) return Dictionary{{"ok", Value(false)}, {"killed", Value(true)}};
        return *value->asDictionary();
    }

    bool stopped(Proof& proof, size_t device, const Dictionary& line) override {
        const auto* name = line.find("checkpoint");
        const std::string at = name ? name->stringValue().value_or("") : "";
        std::vector<std::string> arguments;
        if (current_ && device == current_->device && at == current_->row.checkpoint) {
            current_->reached = true;
            ++current_->kills;
            if (!current_->row.then.empty()) arguments = {"--checkpoint", current_->row.then};
        } else {
            std::fprintf(stderr, "syncproof: kills: %s stopped at %s outside its row\n", proof.deviceName(device).c_str(), at.c_str());
        }
        if (!proof.restart(device, arguments)) return true;
        if (!arguments.empty()) {
            // The start itself stops at the second point (or, with nothing to catch up, goes by it).
            if (proof.startedAtCheckpoint(device)) {
                current_->thenReached = true;
                ++current_->kills;
            }
            proof.restart(device, {});
        }
        return true;
    }

    void judge(Proof& proof, std::string& failure) override {
        (void)proof;
        std::printf("syncproof: kills table\n  %-28s %-7s %-8s %s\n", "row", "device", "reached", "kills");
        for (const auto& played : rows_) {
            std::printf("  %-28s %-7s %-8s %d\n", played.row.name.c_str(), played.deviceName.c_str(),
                        played.reached && (played.row.then.empty() || played.thenReached) ? "yes" : "NO", played.kills);
            if (!played.reached && failure.empty()) failure = "kills: " + played.row.name + " never reached its point";
            if (played.reached && !played.row.then.empty() && !played.thenReached && failure.empty())
                failure = "kills: " + played.row.name + " never reached " + played.row.then;
        }
    }

private:
    struct Played {
        Row row;
        size_t device = 0;
        std::string deviceName;
        bool reached = false;
        bool thenReached = false;
        int kills = 0;
    };
    struct Armed {
        size_t device;
        std::chrono::milliseconds delay;
    };

    uint64_t below(uint64_t n) { return n ? random_() % n : 0; }

    // Starts the device with the row's checkpoint; a start that stops there already (the launch's own merge
    // reached it) is killed and started plain.
    void restartAt(Proof& proof, size_t device, const std::vector<std::string>& at) {
        proof.restart(device, at);
        if (!proof.startedAtCheckpoint(device)) return;
        current_->reached = true;
        ++current_->kills;
        proof.restart(device, {});
    }

    // Waits until the device is idle, syncing once more when the point was not reached on the way.
    void settle(Proof& proof, size_t device) {
        proof.idle(device);
        if (current_->reached) return;
        proof.send(device, R"({"cmd":"sync"})");
        proof.idle(device);
    }

    void play(Proof& proof, Played& played) {
        current_ = &played;
        const size_t original = 3;
        size_t device = below(original);
        const size_t helper = (device + 1) % original;
        const std::vector<std::string> at = {"--checkpoint", played.row.checkpoint};
        played.device = device;
        switch (played.row.road) {
            case Road::OwnSave:
            case Road::CatchUp:
                proof.idle(device);
                restartAt(proof, device, at);
                proof.operate(device, 0);
                settle(proof, device);
                break;
            case Road::Arrivals: {
                // Two saves and a photo wait in the folder for the device, taken in one run of its merge.
                proof.idle(device);
                proof.operate(helper, 0);
                proof.operate(helper, 0);
                proof.send(helper, R"({"cmd":"photo","id":)" + quoted(proof.lastInserted(helper)) + R"(,"seed":)" +
                                       std::to_string(1 + below(200)) + "}");
                proof.idle(helper);
                // On the device's own folder before its start looks (over syncthing, pulled and current).
                proof.carried();
                restartAt(proof, device, at);
                settle(proof, device);
                break;
            }
            case Road::Join: {
                const auto joined = proof.addDevice();
                if (!joined) return;
                device = *joined;
                played.device = device;
                proof.operate(device, 0);
                restartAt(proof, device, at);
                proof.send(device, R"({"cmd":"connect"})");
                proof.idle(device);
                // The cut leech begins afresh at the restart; a join the point missed has its first merge.
                proof.send(device, R"({"cmd":"connect"})");
                proof.idle(device);
                if (!played.reached) settle(proof, device);
                break;
            }
            case Road::Outside: {
                proof.idle(device);
                armed_ = Armed{device, std::chrono::milliseconds(below(400))};
                // The command cut: an insert, a photo or a sync, by the seed.
                const auto choice = below(3);
                if (choice == 0) proof.operate(device, 0);
                else if (choice == 1)
                    proof.send(device, R"({"cmd":"photo","id":)" + quoted(proof.lastInserted(device)) + R"(,"seed":)" +
                                           std::to_string(1 + below(200)) + "}");
                else proof.send(device, R"({"cmd":"sync"})");
                armed_.reset();
                proof.idle(device);
                proof.send(device, R"({"cmd":"sync"})");
                proof.idle(device);
                break;
            }
        }
        played.deviceName = proof.deviceName(device);
        std::printf("syncproof: kills: %s on %s: %s\n", played.row.name.c_str(), played.deviceName.c_str(),
                    played.reached ? "reached" : "not reached");
        std::fflush(stdout);
        // Later restarts of the device start it plain.
        if (!played.reached && played.row.road != Road::Outside) proof.restart(device, {});
        current_ = nullptr;
    }

    std::mt19937_64 random_;
    std::vector<Played> rows_;
    size_t next_ = 0;
    Played* current_ = nullptr;
    std::optional<Armed> armed_;
};

}  // namespace

std::unique_ptr<Chaos> makeKills(uint64_t seed, const std::string& only) { return std::make_unique<Kills>(seed, only); }

}  // namespace syncproof
