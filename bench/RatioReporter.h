#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace benchsupport {

enum class Clock { Cpu, Real };

// Keeps every repetition's time of each benchmark so that ratios can be printed after the run: the ratio of
// the two medians, with the lowest and highest ratio of the repetitions paired in order as its spread.
// Each row is printed for people and once more as a tab-separated "bench-row" line that bench/run collects
// into its table: path, value, lowest, highest, target text, whether it holds.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            auto& sample = samples_[run.run_name.function_name];
            sample.cpu.push_back(run.GetAdjustedCPUTime());
            sample.real.push_back(run.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The time of `name` over the time of `base` (medians); 0 when either did not run.
    double ratio(const std::string& name, const std::string& base, Clock clock = Clock::Cpu) const {
        const auto a = times(name, clock), b = times(base, clock);
        if (a.empty() || b.empty() || median(b) <= 0) return 0;
        return median(a) / median(b);
    }

    // The median time of one benchmark in its own unit; 0 when it did not run.
    double medianTime(const std::string& name, Clock clock = Clock::Cpu) const {
        const auto t = times(name, clock);
        return t.empty() ? 0 : median(t);
    }

    // A row "name / base at most target". Returns whether it holds.
    bool ratioRow(const std::string& path, const std::string& name, const std::string& base, double target,
                  Clock clock = Clock::Cpu) const {
        const auto a = times(name, clock), b = times(base, clock);
        const double value = ratio(name, base, clock);
        double low = value, high = value;
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
            if (b[i] <= 0) continue;
            low = std::min(low, a[i] / b[i]);
            high = std::max(high, a[i] / b[i]);
        }
        char text[32];
        std::snprintf(text, sizeof text, "at most %.2f", target);
        return row(path, value, low, high, text, value > 0 && value <= target);
    }

    // The median time of one benchmark in its own unit against a limit in that unit, the repetitions'
    // fastest and slowest as its spread.
    bool timeRow(const std::string& path, const std::string& name, double limit, const std::string& unit,
                 Clock clock = Clock::Cpu) const {
        const auto t = times(name, clock);
        const double value = t.empty() ? 0 : median(t);
        const double low = t.empty() ? 0 : *std::min_element(t.begin(), t.end());
        const double high = t.empty() ? 0 : *std::max_element(t.begin(), t.end());
        char text[48];
        std::snprintf(text, sizeof text, "at most %.2f %s", limit, unit.c_str());
        return row(path, value, low, high, text, value > 0 && value <= limit);
    }

    // Each part's median as a share of the whole's, e.g. "reload split: fetch 11 %, fit 19 % (of 8.2 ms)".
    void splitLine(const std::string& what, const std::string& whole,
                   const std::vector<std::pair<std::string, std::string>>& parts) const {
        const double total = medianTime(whole);
        if (total <= 0) return;
        std::string line = what + " split:";
        for (std::size_t i = 0; i < parts.size(); ++i) {
            char share[64];
            std::snprintf(share, sizeof share, "%s %s %.0f %%", i ? "," : "", parts[i].first.c_str(),
                          100 * medianTime(parts[i].second) / total);
            line += share;
        }
        std::printf("%s (of %.1f ms)\n", line.c_str(), total);
    }

    // A measured value with its target, e.g. peak memory.
    static bool valueRow(const std::string& path, double value, const std::string& target, bool holds) {
        return row(path, value, value, value, target, holds);
    }

    static bool row(const std::string& path, double value, double low, double high, const std::string& target,
                    bool holds) {
        // Two decimals, or two significant digits for a small value (0.0004 is not 0.00).
        auto text = [](double v) {
            char out[32];
            std::snprintf(out, sizeof out, v != 0 && v < 0.1 && v > -0.1 ? "%.2g" : "%.2f", v);
            return std::string(out);
        };
        std::printf("%s: %s (spread %s - %s), target %s: %s\n", path.c_str(), text(value).c_str(), text(low).c_str(),
                    text(high).c_str(), target.c_str(), holds ? "holds" : "MISSED");
        std::printf("bench-row\t%s\t%s\t%s\t%s\t%s\t%s\n", path.c_str(), text(value).c_str(), text(low).c_str(),
                    text(high).c_str(), target.c_str(), holds ? "yes" : "no");
        return holds;
    }

private:
    struct Sample {
        std::vector<double> cpu, real;
    };
    std::vector<double> times(const std::string& name, Clock clock) const {
        const auto it = samples_.find(name);
        if (it == samples_.end()) return {};
        return clock == Clock::Cpu ? it->second.cpu : it->second.real;
    }
    static double median(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }
    std::map<std::string, Sample> samples_;
};

}  // namespace benchsupport
