/*
 * Builds the engine's errors and formats its log lines. MVNWriteLogLine shortens the function name
 * through MVNOperationName and does not look at the level itself; the MVN_LOG macros compare it
 * beforehand.
 */
#include "app/sync/engine/MVNFoundation.h"

#include <atomic>

#include "platform/foundation/Log.h"

namespace {
// Relaxed access is enough, as the level guards no other data.
std::atomic<unsigned> gLoggingLevel{1};
}  // namespace

foundation::Error MVNError(long long code, std::string description) {
    return foundation::Error(kMVNErrorDomain, code, std::move(description));
}

void MVNSetLoggingLevel(unsigned level) { gLoggingLevel.store(level, std::memory_order_relaxed); }
unsigned MVNLoggingLevel() { return gLoggingLevel.load(std::memory_order_relaxed); }

std::string MVNOperationName(std::string_view name) {
    // "bool MVNEventStore::prepareNewEventStore(foundation::Error*)::<lambda()>" -> "MVNEventStore::prepareNewEventStore"
    size_t depth = 0, end = name.size();
    // The first '(' outside template brackets opens the parameter list; it is cut off with
    // whatever follows, a lambda's suffix included.
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '<') ++depth;
        else if (name[i] == '>' && depth) --depth;
        else if (name[i] == '(' && depth == 0) {
            end = i;
            break;
        }
    }
    std::string_view head = name.substr(0, end);
    // The return type ends at the last blank outside template brackets.
    depth = 0;
    size_t start = 0;
    // Going backwards, '>' enters brackets and '<' leaves them: "void A<int, long>::f" passes the
    // blank after the comma and is cut after "void".
    for (size_t i = head.size(); i-- > 0;) {
        if (head[i] == '>') ++depth;
        else if (head[i] == '<' && depth) --depth;
        else if (head[i] == ' ' && depth == 0) {
            start = i + 1;
            break;
        }
    }
    head = head.substr(start);
    // Namespaces before the class are left out: the last two components.
    size_t last = head.rfind("::");
    // "a::B::f" becomes "B::f"; with a single separator, as in "B::f", the name stays whole.
    if (last != std::string_view::npos && last > 0) {
        size_t before = head.rfind("::", last - 1);
        if (before != std::string_view::npos) head = head.substr(before + 2);
    }
    return std::string(head);
}

void MVNWriteLogLine(MVNLogKind kind, const MVNLogSite& where, std::string_view message) {
    std::string line = MVNOperationName(where.function);
    line += " line ";
    line += std::to_string(where.line);
    line += ": ";
    line += message;
    auto level = kind == MVNLogKind::Error     ? foundation::LogLevel::Error
                 : kind == MVNLogKind::Warning ? foundation::LogLevel::Warning
                                               : foundation::LogLevel::Info;
    foundation::logUnfiltered(level, "MVN", line);
}
