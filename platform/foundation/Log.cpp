/*
 * Sends each log line to one destination: a custom sink if one is set, otherwise stderr. Both
 * public log functions end in write() and differ only in whether the global level applies on the
 * stderr path.
 */
#include "platform/foundation/Log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace foundation {
namespace {

std::atomic<LogLevel> gLevel{LogLevel::Warning};
std::mutex gSinkMutex;
// Built on first use, so code that logs during static initialisation finds a constructed sink.
// Access it with gSinkMutex held.
LogSink& sinkSlot() {
    static LogSink sink;
    return sink;
}

const char* levelName(LogLevel level) {
    switch (level) {
        case LogLevel::Error: return "error";
        case LogLevel::Warning: return "warning";
        case LogLevel::Info: return "info";
        case LogLevel::Debug: return "debug";
    }
    return "?";
}

}  // namespace

void setLogLevel(LogLevel level) { gLevel = level; }
LogLevel logLevel() { return gLevel; }

void setLogSink(LogSink sink) {
    std::lock_guard lock(gSinkMutex);
    sinkSlot() = std::move(sink);
}

namespace {

void write(LogLevel level, std::string_view category, std::string_view message, bool filtered) {
    // Held during the sink call as well, so lines do not overlap; a sink must therefore not log or
    // replace the sink itself.
    std::lock_guard lock(gSinkMutex);
    if (sinkSlot()) {
        // A custom sink sees every message; it filters for itself.
        sinkSlot()(level, category, message);
        return;
    }
    // Larger numbers are less severe: at Warning (2), Info (3) is dropped.
    if (filtered && static_cast<int>(level) > static_cast<int>(gLevel.load())) return;
    std::fprintf(stderr, "[%s] %.*s: %.*s\n", levelName(level), static_cast<int>(category.size()),
                 category.data(), static_cast<int>(message.size()), message.data());
}

}  // namespace

void log(LogLevel level, std::string_view category, std::string_view message) { write(level, category, message, true); }
void logUnfiltered(LogLevel level, std::string_view category, std::string_view message) {
    write(level, category, message, false);
}

}  // namespace foundation
