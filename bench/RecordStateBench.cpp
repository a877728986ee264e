// Applying an editing snapshot to an entry in a store of 5,000 entries and 1,000 tags: a 2,000-word note with
// 200 tag tokens (half of them existing tags written in another case or without their accents, half new, a
// quarter valued), the tags rebuilt and the context saved through the delegate. Against it: the same model and
// context making the same inserts, links and writes with the tokens already known, the tags found by exact
// name in one fetch, and the same save. Parsing and the folded lookup are the only extra work.
// Run: bin/bench/record_state_bench [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodTag.h"
#include "app/recording/MoodRecordState.h"
#include "bench/BenchResources.h"
#include "bench/RatioReporter.h"
#include "platform/data/FetchRequest.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/shell/HeadlessDriver.h"
#include "tests/support/AppServicesReset.h"

namespace {

constexpr int kEntries = 5000;
constexpr int kTags = 1000;
constexpr int kWords = 2000;
constexpr int kTokens = 200;

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

// Stored names: every even tag carries an accent, every odd one a capital; the note writes them plainly.
std::string storedName(int i) { return (i % 2 ? "Run" : "caf\u00e9") + std::to_string(i); }
std::string writtenName(int i) { return (i % 2 ? "run" : "cafe") + std::to_string(i); }

// One token of the note as the baseline knows it: the name written, the stored name it matches (empty for a
// new tag) and the unit.
struct Token {
    std::string written;
    std::string stored;
    std::optional<std::string> unit;
};

struct Setup {
    std::string root;
    std::unique_ptr<shell::HeadlessDriver> driver;
    std::shared_ptr<MoodAppDelegate> delegate;
    std::shared_ptr<data::Context> context;
    std::vector<std::shared_ptr<MoodTag>> existing;

    Setup() {
        char pattern[] = "/tmp/record-state-bench-XXXXXX";
        root = mkdtemp(pattern);
        testsupport::resetAppServices();
        driver = std::make_unique<shell::HeadlessDriver>(shell::HeadlessOptions{.dataRoot = root});
        if (!foundation::ensureDataRoot()) die("no data root");
        foundation::UserDefaults::standard()->setBool(kMoodDropboxReminderEnabledKey, true);
        delegate = std::make_shared<MoodAppDelegate>();
        ui::Application::shared().setDelegate(delegate);
        context = delegate->managedObjectContext();
        if (!context) die("no store");
        for (int i = 0; i < kTags; ++i) {
            auto tag = context->insert<MoodTag>(kMoodTagEntityName);
            tag->setTagName(storedName(i));
            existing.push_back(tag);
        }
        for (int i = 0; i < kEntries; ++i) {
            auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
            auto description = context->insert<MoodDescription>(kMoodDescriptionEntityName);
            record->setMoodDescription(description);
            record->setMoodLevel(1 + i % 10);
            record->setDate(foundation::Date::fromReferenceInterval(700000000.0 + 3600.0 * i));
            description->setComment("a day like others #" + storedName(i % kTags));
            record->addMoodTagsObject(existing[size_t(i % kTags)]);
            record->addMoodTagsObject(existing[size_t((i * 7) % kTags)]);
        }
        foundation::Error error;
        if (!context->save(&error)) die(error.localizedDescription());
    }
    ~Setup() {
        context.reset();
        delegate.reset();
        driver.reset();
        std::filesystem::remove_all(root);
    }

    // The note of one run and its tokens: new names carry the run's number, so every run inserts 100 tags.
    std::pair<std::string, std::vector<Token>> note(int run) const {
        std::string text;
        std::vector<Token> tokens;
        const int every = kWords / kTokens;
        for (int w = 0, t = 0; w < kWords; ++w) {
            if (!text.empty()) text += ' ';
            if (w % every != every - 1) {
                text += w % 3 ? "quiet" : "morning";
                continue;
            }
            Token token;
            if (t % 2 == 0) {
                const int i = (t * 37) % kTags;
                token.written = writtenName(i);
                token.stored = storedName(i);
            } else {
                token.written = "new" + std::to_string(run) + "x" + std::to_string(t);
            }
            text += "#" + token.written;
            if (t % 4 == 1 || t % 4 == 2) {
                text += ":7.5h";
                token.unit = "h";
            }
            tokens.push_back(std::move(token));
            ++t;
        }
        return {text, tokens};
    }

    std::shared_ptr<MoodRecord> newEntry() {
        auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
        record->setMoodDescription(context->insert<MoodDescription>(kMoodDescriptionEntityName));
        record->setMoodLevel(5);
        foundation::Error error;
        if (!context->save(&error)) die(error.localizedDescription());
        return record;
    }

    // Back to the store as it was: the entry and the run's new tags go, the old spellings and units return.
    void undo(const std::shared_ptr<MoodRecord>& record) {
        for (const auto& tag : record->moodTags()) {
            const auto name = tag->tagName().value_or("");
            if (name.rfind("new", 0) == 0) context->deleteObject(tag);
        }
        context->deleteObject(record->moodDescription());
        context->deleteObject(record);
        for (int i = 0; i < kTags; ++i) {
            existing[size_t(i)]->setTagName(storedName(i));
            existing[size_t(i)]->setTagUnit(std::nullopt);
        }
        foundation::Error error;
        if (!context->save(&error)) die(error.localizedDescription());
    }
};

Setup& setup() {
    static Setup instance;
    return instance;
}

// What each side linked, so that main can check that both did the same work.
std::map<std::string, std::string> linked;

std::string describe(const std::shared_ptr<MoodRecord>& record) {
    std::vector<std::string> names;
    for (const auto& tag : record->moodTags()) {
        std::string name = tag->tagName().value_or("");
        if (name.rfind("new", 0) == 0) name = name.substr(name.find('x'));  // the run's number set aside
        names.push_back(name + "|" + tag->tagUnit().value_or("-"));
    }
    std::sort(names.begin(), names.end());
    std::string text;
    for (const auto& name : names) text += name + " ";
    return text;
}

// Each run, untimed: a new saved entry and the run's note; `prepare` makes what `timed` is timed doing; after
// it, untimed again: what was linked is kept for the check, and the store is put back.
template <class Prepare>
void eachRun(benchmark::State& state, const char* name, Prepare prepare) {
    auto& s = setup();
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto [text, tokens] = s.note(run++);
        auto record = s.newEntry();
        auto timed = prepare(s, record, text, tokens);
        state.ResumeTiming();
        timed();
        state.PauseTiming();
        linked[name] = describe(record);
        s.undo(record);
        state.ResumeTiming();
    }
}

void applySnapshot(benchmark::State& state) {
    eachRun(state, "applySnapshot",
            [](Setup&, const std::shared_ptr<MoodRecord>& record, const std::string& text, const std::vector<Token>&) {
                auto snapshot = std::make_shared<MoodRecordState>(record);
                snapshot->setComment(text);
                snapshot->setMoodLevel(7);
                return [snapshot, record] { snapshot->applyToRecord(record); };
            });
}

void sameWritesByHand(benchmark::State& state) {
    eachRun(state, "sameWritesByHand", [](Setup& s, const std::shared_ptr<MoodRecord>& record, const std::string& text,
                                          const std::vector<Token>& tokens) {
        return [&s, record, text, tokens] {
            record->setMoodLevel(7);
            auto description = record->moodDescription();
            description->setWasEdited(false);
            description->setComment(text);
            record->setMoodTags({});
            // One fetch of the tags, matched by their exact names.
            foundation::Error error;
            std::unordered_map<std::string, std::shared_ptr<MoodTag>> byName;
            for (auto& tag : moodObjectsOfClass<MoodTag>(
                     s.context->executeFetchRequest(data::FetchRequest(kMoodTagEntityName), &error)))
                byName[*tag->tagName()] = tag;
            std::unordered_map<std::string, std::shared_ptr<MoodTag>> inserted;
            for (const Token& token : tokens) {
                std::shared_ptr<MoodTag> tag = token.stored.empty() ? inserted[token.written] : byName[token.stored];
                if (!tag) {
                    tag = s.context->insert<MoodTag>(kMoodTagEntityName);
                    inserted[token.written] = tag;
                }
                tag->setTagName(token.written);
                auto unit = tag->tagUnit();
                if (!unit || unit->empty()) tag->setTagUnit(token.unit);
                record->addMoodTagsObject(tag);
            }
            s.delegate->setDropboxCounter(1);
            s.delegate->saveContext();
        };
    });
}

}  // namespace

BENCHMARK(applySnapshot)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(sameWritesByHand)->Unit(benchmark::kMillisecond)->MinTime(2);

int main(int argc, char** argv) {
    benchsupport::useBundledResources();
    MoodModel::registerEntityClasses();
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (linked["applySnapshot"] != linked["sameWritesByHand"]) {
        std::printf("the two sides linked different tags: the ratio means nothing\n%s\n%s\n",
                    linked["applySnapshot"].c_str(), linked["sameWritesByHand"].c_str());
        benchmark::Shutdown();
        return 1;
    }
    reporter.ratioRow("recording/applyToRecord vs the same writes by hand (5,000 entries, 200 tokens)", "applySnapshot",
                      "sameWritesByHand", 2.0);
    benchmark::Shutdown();
    return 0;
}
