#include <gtest/gtest.h>

#include "platform/foundation/Log.h"

namespace {

using foundation::LogLevel;

// The default sink drops what lies below the platform's level; an unfiltered line is written whatever the level.
TEST(LogTest, UnfilteredLinesPassThePlatformLevel) {
    foundation::setLogSink({});
    foundation::setLogLevel(LogLevel::Warning);
    testing::internal::CaptureStderr();
    foundation::logInfo("Test", "dropped");
    foundation::logUnfiltered(LogLevel::Info, "MVN", "kept");
    foundation::logWarning("Test", "also kept");
    std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, "[info] MVN: kept\n[warning] Test: also kept\n");

    // A sink of its own sees both kinds alike.
    std::vector<std::string> seen;
    foundation::setLogSink([&](LogLevel, std::string_view, std::string_view message) { seen.emplace_back(message); });
    foundation::logDebug("Test", "a");
    foundation::logUnfiltered(LogLevel::Debug, "MVN", "b");
    foundation::setLogSink({});
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
