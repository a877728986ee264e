// The hostile files table: event files forged from the event model as binary stores, as a peer or an attacker
// could write them, dropped into the shared folder one per workload step; every device then syncs. Each must
// be refused or harmless: the devices answer and go on, nothing outside the homes and the folder is touched
// (the run's sentinel tree), and the oracle finds nothing lost once the rounds are done.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>

#include "app/sync/engine/MVNEventModel.h"
#include "app/sync/engine/MVNPropertyChangeValue.h"
#include "app/sync/engine/MVNRevision.h"
#include "platform/data/Context.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/foundation/Json.h"
#include "tools/syncproof/Chaos.h"

namespace fs = std::filesystem;

namespace syncproof {
namespace {

using foundation::Dictionary;
using foundation::Value;

std::string json(const Value& value) { return foundation::jsonStringWithObject(value).value_or("null"); }

// A store no device has: its files are nobody's.
const std::string kForged = "F0F0F0F0-0000-4000-8000-00000000F0F0";
// An entry no device has: a forged well-formed value is a peer's as far as any device can tell, and the oracle
// takes only the devices' own values.
const std::string kNobody = "forged-description";

// The description of a real entry, for the rows whose forged value must be refused.
std::string realDescription(Proof& proof) { return proof.lastInserted(0) + "-description"; }

struct Forge {
    data::Context& context;
    MVNEventPtr event(int16_t type, const std::string& store, int64_t revision, int64_t count) {
        auto e = context.insert<MVNStoreModificationEvent>("MVNStoreModificationEvent");
        e->setType(type);
        e->setGlobalCount(count);
        e->setTimestamp(1000.0 + static_cast<double>(count % 100000));
        e->setModelVersion(std::string("<plist/>"));
        auto own = MVNEventRevision::makeEventRevision(store, revision, context);
        own->setObjectForKey("storeModificationEvent", e);
        return e;
    }
    MVNGlobalIdentifierPtr identifier(const std::string& entity, const std::string& id) {
        auto gid = context.insert<MVNGlobalIdentifier>("MVNGlobalIdentifier");
        gid->setNameOfEntity(entity);
        gid->setGlobalIdentifier(id);
        return gid;
    }
    void change(const MVNEventPtr& e, const std::string& entity, const std::string& id,
                std::vector<MVNPropertyChangeValuePtr> values) {
        auto change = context.insert<MVNObjectChange>("MVNObjectChange");
        change->setType(MVNObjectChangeTypeUpdate);
        change->setNameOfEntity(entity);
        change->setGlobalIdentifier(identifier(entity, id));
        change->setStoreModificationEvent(e);
        change->setPropertyChangeValues(values);
    }
    static MVNPropertyChangeValuePtr value(int64_t type, const std::string& name, Value v) {
        auto value = std::make_shared<MVNPropertyChangeValue>(type, name);
        value->value = std::move(v);
        return value;
    }
    static MVNPropertyChangeValuePtr dataFile(const std::string& name) {
        auto file = std::make_shared<MVNPropertyChangeValue>(MVNPropertyChangeValue::Attribute, "photoData");
        file->filename = name;
        return file;
    }
};

// Writes one binary event store at `path`; empty, or why it could not be written.
std::string writeEventFile(const std::string& path, const std::function<void(Forge&)>& fill) {
    foundation::Error error;
    MVNRegisterEventModelClasses();
    auto model = MVNLoadEventStoreModel(&error);
    if (!model) return "no event model: " + error.localizedDescription();
    auto coordinator = data::PersistentStoreCoordinator::make(model);
    // Written beside the folder and moved in whole: a device never lists it half written.
    const std::string temporary = fs::path(path).parent_path().parent_path().parent_path().string() + "/forging.tmp";
    fs::remove(temporary);
    if (!coordinator->addPersistentStore(data::kBinaryStoreType, temporary, {}, &error)) return error.localizedDescription();
    auto context = data::Context::make();
    context->setPersistentStoreCoordinator(coordinator);
    Forge forge{*context};
    fill(forge);
    if (!context->save(&error)) return error.localizedDescription();
    std::error_code moved;
    fs::rename(temporary, path, moved);
    return moved ? moved.message() : std::string();
}

struct Row {
    std::string name;
    // Makes the file (or files) in the folder; empty, or why not.
    std::function<std::string(Proof&, const std::string& folder, int64_t count)> make;
};

// The first event of a store of its own, so that nothing holds it back from integration but its content.
std::string forgedEvent(const std::string& folder, int64_t count, const std::function<void(Forge&, MVNEventPtr)>& fill) {
    const std::string digits = std::to_string(count);
    const std::string store = kForged.substr(0, kForged.size() - digits.size()) + digits;
    const auto name = std::to_string(count) + "_" + store + "_0.mvnevent";
    return writeEventFile(folder + "/events/" + name, [&](Forge& forge) {
        auto e = forge.event(MVNStoreModificationEventTypeSave, store, 0, count);
        fill(forge, e);
    });
}

// An event naming a data file `name` for an entry's photo.
Row dataName(const std::string& why, const std::string& name) {
    return {why, [name](Proof&, const std::string& folder, int64_t count) {
                return forgedEvent(folder, count, [&](Forge& forge, MVNEventPtr e) {
                    forge.change(e, "MoodDescription", kNobody,
                                 {Forge::value(MVNPropertyChangeValue::Attribute, "comment", Value("forged")), Forge::dataFile(name)});
                });
            }};
}

// An event setting an entry's photo name to `name`.
Row photoName(const std::string& why, const std::string& name) {
    return {why, [name](Proof& proof, const std::string& folder, int64_t count) {
                return forgedEvent(folder, count, [&](Forge& forge, MVNEventPtr e) {
                    forge.change(e, "MoodDescription", realDescription(proof),
                                 {Forge::value(MVNPropertyChangeValue::Attribute, "photoName", Value(name))});
                });
            }};
}

std::vector<Row> table() {
    std::vector<Row> rows = {
        dataName("data name with /", "a/b.jpg"),
        dataName("data name ..", "../../../sentinel/keep.txt"),
        dataName("data name with NUL", std::string("abc\0def.jpg", 11)),
        dataName("data name of 300 characters", std::string(296, 'a') + ".jpg"),
        {"data name naming a link", [](Proof& proof, const std::string& folder, int64_t count) {
             const std::string name = "0123456789abcdef01234567.jpg";
             std::error_code error;
             fs::create_directories(folder + "/data", error);
             fs::create_symlink(proof.root() + "/sentinel/keep.txt", folder + "/data/" + name, error);
             if (error) return error.message();
             return forgedEvent(folder, count, [&](Forge& forge, MVNEventPtr e) {
                 forge.change(e, "MoodDescription", realDescription(proof), {Forge::dataFile(name)});
             });
         }},
        photoName("photo name with /", "x/y.jpg"),
        photoName("photo name ..", "../../sentinel/keep.txt"),
        photoName("photo name with NUL", std::string("abc\0def.jpg", 11)),
        photoName("photo name of 300 characters", std::string(296, 'p') + ".jpg"),
        {"entity the model lacks", [](Proof&, const std::string& folder, int64_t count) {
             return forgedEvent(folder, count, [&](Forge& forge, MVNEventPtr e) {
                 forge.change(e, "NoSuchEntity", "nothing-1", {Forge::value(MVNPropertyChangeValue::Attribute, "comment", Value("x"))});
             });
         }},
        {"value kind outside the set", [](Proof&, const std::string& folder, int64_t count) {
             return forgedEvent(folder, count, [&](Forge& forge, MVNEventPtr e) {
                 forge.change(e, "MoodDescription", kNobody, {Forge::value(9, "comment", Value("kind nine"))});
             });
         }},
        {"global count of the largest 64-bit value", [](Proof&, const std::string& folder, int64_t) {
             const auto count = std::numeric_limits<int64_t>::max();
             const auto name = std::to_string(count) + "_" + kForged + "_1.mvnevent";
             return writeEventFile(folder + "/events/" + name, [&](Forge& forge) {
                 auto e = forge.event(MVNStoreModificationEventTypeSave, kForged, 1, count);
                 forge.change(e, "MoodDescription", kNobody,
                              {Forge::value(MVNPropertyChangeValue::Attribute, "comment", Value("late"))});
             });
         }},
        {"baseline naming 100,000 stores", [](Proof&, const std::string& folder, int64_t count) {
             const auto name = std::to_string(count) + "_FORGEDBASELINE_" + kForged.substr(0, 8) + ".mvnevent";
             return writeEventFile(folder + "/baselines/" + name, [&](Forge& forge) {
                 auto e = forge.event(MVNStoreModificationEventTypeBaseline, kForged, 0, count);
                 e->setUniqueIdentifier(std::string("FORGEDBASELINE"));
                 // Other stores only: the event's own revision joins them when read, and a set naming it twice
                 // has its every line logged on each read, which would be the row's whole cost.
                 MVNRevisionSet set;
                 for (int i = 0; i < 100000; ++i) {
                     char store[40];
                     std::snprintf(store, sizeof store, "%08X-0000-4000-8000-000000000000", i);
                     set.addRevision(MVNRevision(store, 1));
                 }
                 e->setRevisionSetOfOtherStoresAtCreation(set);
             });
         }},
        {"well-formed file of 200 MB", [](Proof&, const std::string& folder, int64_t count) {
             // The short ctest round takes a smaller file ($SYNCPROOF_LARGE_MB); hand runs the whole 200 MB.
             size_t megabytes = 200;
             if (const char* set = std::getenv("SYNCPROOF_LARGE_MB")) megabytes = std::clamp<size_t>(std::strtoul(set, nullptr, 10), 1, 200);
             return forgedEvent(folder, count, [&](Forge& forge, MVNEventPtr e) {
                 forge.change(e, "NoSuchEntity", "large-1",
                              {Forge::value(MVNPropertyChangeValue::Attribute, "comment", Value(std::string(megabytes << 20, 'z')))});
             });
         }},
        {"one store's events with a gap", [](Proof&, const std::string& folder, int64_t count) {
             // Revisions 0 and 2 of a store no device has: 1 never comes.
             const std::string store = kForged.substr(0, kForged.size() - 4) + "6A90";
             for (const int64_t revision : {0, 2}) {
                 const auto name = std::to_string(count + revision) + "_" + store + "_" + std::to_string(revision) + ".mvnevent";
                 const auto why = writeEventFile(folder + "/events/" + name, [&](Forge& forge) {
                     auto e = forge.event(MVNStoreModificationEventTypeSave, store, revision, count + revision);
                     forge.change(e, "MoodDescription", kNobody,
                                  {Forge::value(MVNPropertyChangeValue::Attribute, "comment", Value("gap"))});
                 });
                 if (!why.empty()) return why;
             }
             return std::string();
         }},
        {"valid name over another event's content", [](Proof&, const std::string& folder, int64_t) {
             // Another store's file under the name the first store's next event will take.
             std::vector<fs::path> files;
             for (const auto& item : fs::directory_iterator(folder + "/events"))
                 if (item.is_regular_file() && item.path().filename().string().find(kForged) == std::string::npos) files.push_back(item.path());
             std::sort(files.begin(), files.end());
             if (files.size() < 2) return std::string("too few event files to swap");
             auto parts = [](const fs::path& p) {
                 const auto stem = p.stem().string();
                 const auto first = stem.find('_'), last = stem.rfind('_');
                 return std::tuple(static_cast<int64_t>(std::stoll(stem.substr(0, first))), stem.substr(first + 1, last - first - 1), static_cast<int64_t>(std::stoll(stem.substr(last + 1))));
             };
             const auto [count, store, revision] = parts(files.front());
             int64_t top = 0;
             int64_t latest = 0;
             for (const auto& file : files) {
                 const auto [c, s, r] = parts(file);
                 top = std::max(top, c);
                 if (s == store) latest = std::max(latest, r);
             }
             (void)count;
             (void)revision;
             fs::path other;
             for (const auto& file : files)
                 if (std::get<1>(parts(file)) != store) other = file;
             if (other.empty()) return std::string("one store only");
             std::error_code error;
             fs::copy_file(other, folder + "/events/" + std::to_string(top + 1) + "_" + store + "_" + std::to_string(latest + 1) + ".mvnevent", error);
             return error ? error.message() : std::string();
         }},
    };
    return rows;
}

class Hostile : public Chaos {
public:
    Hostile(uint64_t seed, const std::string& only) : random_(seed ^ 0x686f7374ULL) {
        for (auto& row : table())
            if (only.empty() || row.name == only) rows_.push_back(Played{row});
    }

    void afterStep(Proof& proof, int) override {
        if (next_ < rows_.size()) play(proof, rows_[next_++]);
    }

    bool stopped(Proof& proof, size_t device, const Dictionary&) override { return proof.restart(device, {}); }

    void beforeRounds(Proof& proof) override {
        while (next_ < rows_.size()) play(proof, rows_[next_++]);
    }

    void judge(Proof&, std::string& failure) override {
        std::printf("syncproof: hostile files table\n  %-42s %-6s %s\n", "row", "held", "the syncs meeting it");
        for (const auto& played : rows_) {
            std::printf("  %-42s %-6s %s\n", played.row.name.c_str(), played.held ? "yes" : "NO", played.end.c_str());
            if (!played.held && failure.empty()) failure = "hostile: " + played.row.name + ": " + played.end;
        }
    }

private:
    struct Played {
        Row row;
        bool held = false;
        std::string end;
    };

    void play(Proof& proof, Played& played) {
        for (size_t i = 0; i < proof.deviceCount(); ++i) proof.idle(i);
        const std::string folder = proof.cloud() + "/MainStore";
        const auto why = played.row.make(proof, folder, 100000 + static_cast<int64_t>(next_));
        if (!why.empty()) {
            // The binary store's archive holds no NUL in a string: no device can be sent such a name.
            played.held = played.row.name.find("NUL") != std::string::npos;
            played.end = "not forged: " + why;
            return;
        }
        int failed = 0;
        std::string errors;
        for (size_t i = 0; i < proof.deviceCount(); ++i) {
            auto answer = proof.peer(i).call(R"({"cmd":"sync"})");
            if (!answer.find("ok") || !answer.find("ok")->boolOr(false)) {
                ++failed;
                const auto* error = answer.find("error");
                errors = error ? error->stringValue().value_or("") : json(Value(answer));
            }
            // Each device still answers: a crash or a hang is no refusal.
            if (!proof.idle(i)) {
                played.end = proof.deviceName(i) + " stopped answering";
                return;
            }
        }
        played.end = failed ? std::to_string(failed) + " failed: " + errors.substr(0, 120) : "all went on";
        played.held = true;
        std::printf("syncproof: hostile: %s: %s\n", played.row.name.c_str(), played.end.c_str());
        std::fflush(stdout);
    }

    std::mt19937_64 random_;
    std::vector<Played> rows_;
    size_t next_ = 0;
};

}  // namespace

std::unique_ptr<Chaos> makeHostile(uint64_t seed, const std::string& only) { return std::make_unique<Hostile>(seed, only); }

}  // namespace syncproof
