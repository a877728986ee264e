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

#include "app/recording/MoodRecordState.h"
#include "bench/RatioReporter.h"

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

// What each loop found, so that main can check that both did the same work.
std::map<std::string, size_t> found;

size_t digest(const std::vector<MoodPreTag>& tags) {
    size_t sum = 0;
    for (const MoodPreTag& tag : tags)
        sum += 1 + tag.tagName.size() * 3 + tag.tagValue.value_or("").size() * 5 + tag.tagUnit.value_or("-").size() * 7;
    return sum;
}

void tagParser(benchmark::State& state) {
    const auto& all = notes();
    for (auto _ : state) {
        size_t sum = 0;
        for (const std::string& note : all) sum += digest(MoodRecordState::findTagsInText(note));
        benchmark::DoNotOptimize(sum);
        found["tagParser"] = sum;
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
        size_t sum = 0;
        for (const std::string& note : all) {
            std::vector<MoodPreTag> tags;
            icu::UnicodeString text = icu::UnicodeString::fromUTF8(note);
            scanner->reset(text);
            while (scanner->find(status)) {
                // Aliases into the note instead of copies of the groups, as a careful caller would write it.
                int32_t start = scanner->start(status);
                icu::UnicodeString token = text.tempSubString(start + 1, scanner->end(status) - start - 1);
                MoodPreTag tag;
                splitter->reset(token);
                if (splitter->find(status)) {
                    auto group = [&](int32_t g) {
                        std::string out;
                        int32_t from = splitter->start(g, status);
                        token.tempSubString(from, splitter->end(g, status) - from).toUTF8String(out);
                        return out;
                    };
                    tag.tagName = group(1);
                    tag.tagValue = group(2);
                    tag.tagUnit = group(3);
                } else {
                    token.toUTF8String(tag.tagName);
                }
                tags.push_back(std::move(tag));
            }
            sum += digest(tags);
        }
        benchmark::DoNotOptimize(sum);
        found["bareIcu"] = sum;
    }
}

}  // namespace

BENCHMARK(tagParser)->Unit(benchmark::kMillisecond);
BENCHMARK(bareIcu)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (found["tagParser"] != found["bareIcu"])
        std::printf("the two loops found different tags (%zu and %zu): the ratio means nothing\n", found["tagParser"],
                    found["bareIcu"]);
    else if (double ratio = reporter.ratio("tagParser", "bareIcu"); ratio > 0)
        std::printf("findTagsInText / bare ICU loop over %zu notes: %.2f (target at most 1.5)\n", notes().size(), ratio);
    benchmark::Shutdown();
    return 0;
}
