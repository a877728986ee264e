// The faults table over the local folder: each device sees the folder through syncpeer's faulty file system,
// and each row turns one fault on for one device at a seeded moment of the workload, has it met, and checks
// its end: the run that meets it fails with an error naming the file (or takes nothing from it), nothing of a
// cut file is applied, the other devices go on. Faults are off for the convergence rounds, whose oracle then
// finds all converged.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>

#include "platform/foundation/Json.h"
#include "tools/syncproof/Chaos.h"

namespace fs = std::filesystem;

namespace syncproof {
namespace {

using foundation::Dictionary;
using foundation::Value;

std::string quoted(const std::string& text) { return foundation::jsonStringWithObject(Value(text)).value_or("\"\""); }
std::string json(const Value& value) { return foundation::jsonStringWithObject(value).value_or("null"); }

struct Row {
    std::string name;
    std::string fault;  // the fault command's fields, without the seeded byte
    bool failsTheRun;   // the run meeting it ends with an error naming the file
};

const std::vector<Row>& table() {
    static const std::vector<Row> rows = {
        {"cut event", R"("kind":"cut","folder":"events")", true},
        {"cut data file", R"("kind":"cut","folder":"data")", true},
        {"cut baseline", R"("kind":"cut","folder":"baselines")", true},
        {"short event, unreported", R"("kind":"truncate","folder":"events")", false},
        {"vanished before download", R"("kind":"vanish","folder":"events")", true},
        {"vanished during download", R"("kind":"vanish","folder":"events","during":true)", true},
        {"hidden new files", R"("kind":"hide","listings":3)", false},
        {"newest first", R"("kind":"newest","listings":2)", false},
        {"conflict copy", "", false},
        {"baseline under both aliases", "", false},
    };
    return rows;
}

class Faults : public Chaos {
public:
    explicit Faults(uint64_t seed, const std::string& only) : random_(seed ^ 0x6661756cULL) {
        for (const auto& row : table())
            if (only.empty() || row.name == only) rows_.push_back(Played{row});
    }

    std::vector<std::string> arguments(size_t) override { return {"--faults"}; }

    void afterStep(Proof& proof, int) override {
        if (next_ < rows_.size()) play(proof, rows_[next_++]);
    }

    bool stopped(Proof& proof, size_t device, const Dictionary&) override { return proof.restart(device, {"--faults"}); }

    void beforeRounds(Proof& proof) override {
        while (next_ < rows_.size()) play(proof, rows_[next_++]);
        for (size_t i = 0; i < proof.deviceCount(); ++i) proof.peer(i).call(R"({"cmd":"fault","kind":"off"})");
    }

    void judge(Proof&, std::string& failure) override {
        std::printf("syncproof: faults table\n  %-30s %-7s %-6s %s\n", "row", "device", "held", "how it ended");
        for (const auto& played : rows_) {
            std::printf("  %-30s %-7s %-6s %s\n", played.row.name.c_str(), played.device.c_str(), played.held ? "yes" : "NO",
                        played.end.c_str());
            if (!played.held && failure.empty()) failure = "faults: " + played.row.name + ": " + played.end;
        }
    }

private:
    struct Played {
        Row row;
        std::string device;
        bool held = false;
        std::string end;
    };

    uint64_t below(uint64_t n) { return n ? random_() % n : 0; }

    static bool ok(const Dictionary& answer) { return answer.find("ok") && answer.find("ok")->boolOr(false); }
    static std::string text(const Dictionary& answer, const char* key) {
        return answer.find(key) ? answer.find(key)->stringValue().value_or("") : "";
    }

    Dictionary state(Proof& proof, size_t device) { return proof.peer(device).call(R"({"cmd":"state"})"); }

    std::vector<std::string> met(Proof& proof, size_t device) {
        std::vector<std::string> paths;
        auto answer = state(proof, device);
        if (const auto* list = answer.find("faultsMet"); list && list->asArray())
            for (const auto& path : *list->asArray()) paths.push_back(path.stringValue().value_or(""));
        return paths;
    }

    bool holds(Proof& proof, size_t device, const std::string& id) {
        auto text = proof.peer(device).dump();
        return text.find(quoted(id) + ":") != std::string::npos;
    }

    // Another device's new saves (and a photo) waiting in the folder.
    std::string offer(Proof& proof, size_t helper, int saves) {
        for (int i = 0; i < saves; ++i) proof.operate(helper, 0);
        const auto id = proof.lastInserted(helper);
        proof.send(helper, R"({"cmd":"photo","id":)" + quoted(id) + R"(,"seed":)" + std::to_string(1 + below(200)) + "}");
        proof.send(helper, R"({"cmd":"sync"})");
        proof.idle(helper);
        return id;
    }

    void play(Proof& proof, Played& played) {
        const size_t device = below(3), helper = (device + 1) % 3;
        played.device = proof.deviceName(device);
        for (size_t i = 0; i < 3; ++i) proof.idle(i);
        const auto& name = played.row.name;
        if (name == "conflict copy" || name == "baseline under both aliases") return duplicate(proof, played, device);
        std::string fault = "{\"cmd\":\"fault\"," + played.row.fault;
        size_t target = device;
        if (name == "hidden new files" || name == "newest first") {
            const auto store = text(state(proof, helper), "store");
            fault += ",\"store\":" + quoted(store);
        } else {
            fault += ",\"byte\":" + std::to_string(below(4096));
        }
        fault += "}";
        if (name == "cut baseline") {
            // A device joining reads the set's baseline first.
            const auto joined = proof.addDevice();
            if (!joined) return (void)(played.end = "no device could join");
            target = *joined;
            played.device = proof.deviceName(target);
            // Joined (the leech reads no baseline), its first merge takes the set's baselines.
            proof.operate(target, 0);
            proof.send(target, R"({"cmd":"connect"})");
            proof.idle(target);
        }
        const auto before = met(proof, target).size();
        if (!ok(proof.peer(target).call(fault))) return (void)(played.end = "the fault was refused");
        std::string id;
        if (name != "cut baseline") id = offer(proof, helper, name == "newest first" ? 3 : 1);
        auto answer = proof.peer(target).call(R"({"cmd":"sync"})");
        proof.idle(target);
        const auto paths = met(proof, target);
        if (paths.size() <= before) return (void)(played.end = "never met: " + json(Value(answer)));
        const auto& file = paths[before];
        if (played.row.failsTheRun) {
            const auto why = text(answer, "error");
            if (ok(answer) || why.find(fs::path(file).filename().string()) == std::string::npos)
                return (void)(played.end = "the run did not fail naming " + file + ": " + json(Value(answer)));
            // Nothing of a cut event file applied: its entry is not there yet.
            if (name == "cut event" && holds(proof, target, id))
                return (void)(played.end = "the cut file's entry was applied");
            played.end = "failed naming " + fs::path(file).filename().string();
        } else if (name == "hidden new files" || name == "newest first") {
            // While the store's files are held back (or only its newest shows), none of its new saves is applied.
            if (holds(proof, target, id)) return (void)(played.end = "a held-back save was applied");
            played.end = "held back " + std::to_string(paths.size() - before) + " listing(s)";
        } else {
            played.end = "taken without harm";
        }
        // The others unharmed: the helper syncs clean.
        auto other = proof.peer(helper).call(R"({"cmd":"sync"})");
        proof.idle(helper);
        if (!ok(other) && other.find("code") && other.find("code")->integerOr(0) != 133020 &&
            text(other, "error").find("No such file") == std::string::npos)
            return (void)(played.end += "; the helper's sync failed: " + json(Value(other)));
        played.held = true;
    }

    // A copy of a file of the folder under a name syncthing gives a conflict, or a baseline under its other alias.
    void duplicate(Proof& proof, Played& played, size_t device) {
        const bool conflict = played.row.name == "conflict copy";
        const std::string folder = proof.cloud() + "/MainStore/" + (conflict ? "events" : "baselines");
        std::vector<fs::path> files;
        for (const auto& item : fs::directory_iterator(folder))
            if (item.is_regular_file()) files.push_back(item.path());
        std::sort(files.begin(), files.end());
        if (files.empty()) return (void)(played.end = "no file to copy in " + folder);
        const auto source = files[below(files.size())];
        const auto stem = source.stem().string();
        fs::path copy;
        if (conflict) {
            copy = source.parent_path() / (stem + ".sync-conflict-20261217-053000-ABCDEF1" + source.extension().string());
        } else {
            // "<count>_<identifier>_<prefix>" is also found as "<count>_<identifier>".
            const auto last = stem.rfind('_');
            if (last == std::string::npos || stem.find('_') == last)
                return (void)(played.end = "the baseline " + source.filename().string() + " has no second alias");
            copy = source.parent_path() / (stem.substr(0, last) + source.extension().string());
        }
        std::error_code error;
        fs::copy_file(source, copy, fs::copy_options::skip_existing, error);
        if (error) return (void)(played.end = "could not copy: " + error.message());
        auto answer = proof.peer(device).call(R"({"cmd":"sync"})");
        proof.idle(device);
        if (!ok(answer)) return (void)(played.end = "the sync meeting " + copy.filename().string() + " failed: " + json(Value(answer)));
        played.end = "synced past " + copy.filename().string();
        played.held = true;
    }

    std::mt19937_64 random_;
    std::vector<Played> rows_;
    size_t next_ = 0;
};

}  // namespace

std::unique_ptr<Chaos> makeFaults(uint64_t seed, const std::string& only) { return std::make_unique<Faults>(seed, only); }

}  // namespace syncproof
