// The tag parser against a bare ICU matcher loop over the same notes with the same two patterns.
// Prints the ratio of their CPU times at the end; the parser should stay within 1.5 times the bare loop.
// For a steadier figure on a busy machine: --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
// (the medians are compared).
#include <benchmark/benchmark.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "app/recording/MoodRecordState.h"

namespace {

constexpr const char* kScanPattern = R"(#[\w\-'\_]+:[0-9]+(\.|,)?[0-9]*[\w\-'\_]*|#[\w\-'\_]+)";
constexpr const char* kSplitPattern = R"(([\w\-'\_]+):([0-9]+[\.|,]?[0-9]*)([\w\-'\_]*))";

// Notes as people write them: words, bare and valued tags, some non-ASCII text.
const std::vector<std::string>& notes() {
    static const std::vector<std::string> generated = [] {
        const char* words[] = {"slept", "badly", "after", "a", "long", "day", "at", "work", "café", "mit",
                               "Freunden", "в", "парке", "今日は", "雨", "walked", "the", "dog", "😀", "and"};
        const char* tags[] = {"#sleep:7.5h", "#work", "#run:5,2km", "#coffee", "#don't", "#w:70kg",
                              "#família",    "#пробежка", "#mood:8", "#steps:12000", "#t:36,6,7", "#sleep:"};
        std::mt19937 random(20240601);
        std::vector<std::string> out;
        out.reserve(10000);
        for (int n = 0; n < 10000; ++n) {
            std::string note;
            int length = 5 + static_cast<int>(random() % 30);
            for (int w = 0; w < length; ++w) {
                if (!note.empty()) note += ' ';
                note += random() % 5 == 0 ? tags[random() % std::size(tags)] : words[random() % std::size(words)];
            }
            out.push_back(std::move(note));
        }
        return out;
    }();
    return generated;
}

void tagParser(benchmark::State& state) {
    const auto& all = notes();
    for (auto _ : state) {
        size_t tags = 0;
        for (const std::string& note : all) tags += MoodRecordState::findTagsInText(note).size();
        benchmark::DoNotOptimize(tags);
    }
}

void bareIcu(benchmark::State& state) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> scan(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(kScanPattern), 0, parseError, status));
    std::unique_ptr<icu::RegexPattern> split(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(kSplitPattern), 0, parseError, status));
    if (U_FAILURE(status)) {
        state.SkipWithError("patterns do not compile");
        return;
    }
    std::unique_ptr<icu::RegexMatcher> scanner(scan->matcher(status));
    std::unique_ptr<icu::RegexMatcher> splitter(split->matcher(status));
    const auto& all = notes();
    for (auto _ : state) {
        size_t tags = 0;
        for (const std::string& note : all) {
            std::vector<MoodPreTag> found;
            icu::UnicodeString text = icu::UnicodeString::fromUTF8(note);
            scanner->reset(text);
            while (scanner->find(status)) {
                icu::UnicodeString token = scanner->group(status).tempSubString(1);
                MoodPreTag tag;
                splitter->reset(token);
                if (splitter->find(status)) {
                    std::string value, unit;
                    splitter->group(1, status).toUTF8String(tag.tagName);
                    splitter->group(2, status).toUTF8String(value);
                    splitter->group(3, status).toUTF8String(unit);
                    tag.tagValue = value;
                    tag.tagUnit = unit;
                } else {
                    token.toUTF8String(tag.tagName);
                }
                found.push_back(std::move(tag));
            }
            tags += found.size();
        }
        benchmark::DoNotOptimize(tags);
    }
}

// Keeps each benchmark's time so that the ratio can be printed after the run: the median when the run is
// repeated (--benchmark_repetitions), else the single measurement.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Iteration && !medians.count(name)) times[name] = run.GetAdjustedCPUTime();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                times[name] = run.GetAdjustedCPUTime();
                medians.insert(name);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
    std::set<std::string> medians;
};

}  // namespace

BENCHMARK(tagParser)->Unit(benchmark::kMillisecond);
BENCHMARK(bareIcu)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.times.count("tagParser") && reporter.times.count("bareIcu") && reporter.times["bareIcu"] > 0)
        std::printf("findTagsInText / bare ICU loop over %zu notes: %.2f (target at most 1.5)\n", notes().size(),
                    reporter.times["tagParser"] / reporter.times["bareIcu"]);
    benchmark::Shutdown();
    return 0;
}
