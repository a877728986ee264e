#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace foundation {

// Log levels, most severe first. Nothing secret (passcodes, keys, tokens) is ever passed here.
enum class LogLevel { Error = 1, Warning = 2, Info = 3, Debug = 4 };

using LogSink = std::function<void(LogLevel, std::string_view category, std::string_view message)>;

void setLogLevel(LogLevel level);
LogLevel logLevel();
// Replaces the sink (stderr by default); an empty function restores the default. Tests capture with it.
void setLogSink(LogSink sink);
void log(LogLevel level, std::string_view category, std::string_view message);
// For a subsystem that filters by a level of its own: the line reaches the sink whatever logLevel() says.
void logUnfiltered(LogLevel level, std::string_view category, std::string_view message);

inline void logError(std::string_view category, std::string_view message) { log(LogLevel::Error, category, message); }
inline void logWarning(std::string_view category, std::string_view message) { log(LogLevel::Warning, category, message); }
inline void logInfo(std::string_view category, std::string_view message) { log(LogLevel::Info, category, message); }
inline void logDebug(std::string_view category, std::string_view message) { log(LogLevel::Debug, category, message); }

}  // namespace foundation
