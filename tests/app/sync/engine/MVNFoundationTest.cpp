/*
 * Checks the engine's log macros, the operation names they put into their lines, and the exception
 * and error values. A sink installed for each test collects what is logged, so the tests compare
 * lines instead of reading stderr. Sink and engine level outlive a test, so both are reset after
 * it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/sync/engine/MVNFoundation.h"
#include "platform/foundation/Log.h"

namespace {

// Owns its strings, because the sink is handed views that need not stay valid after the call.
struct Line {
    foundation::LogLevel level;
    std::string category, message;
};

class MVNFoundationTest : public testing::Test {
protected:
    void SetUp() override {
        foundation::setLogSink([this](foundation::LogLevel level, std::string_view category, std::string_view message) {
            lines.push_back({level, std::string(category), std::string(message)});
        });
    }
    void TearDown() override {
        // The sink captured "this", so it has to go before the fixture is destroyed. The level
        // returns to 1, the one LevelStartsAtErrors expects.
        foundation::setLogSink({});
        MVNSetLoggingLevel(1);
    }
    std::vector<Line> lines;
};

TEST_F(MVNFoundationTest, LevelStartsAtErrors) { EXPECT_EQ(MVNLoggingLevel(), 1u); }

TEST_F(MVNFoundationTest, EachLevelLetsOutItsKindsAndBuildsNothingBelowIt) {
    struct Case {
        unsigned level;
        bool error, warning, verbose;
    } cases[] = {{0, false, false, false}, {1, true, false, false}, {2, true, true, false}, {3, true, true, true}};
    for (const auto& c : cases) {
        MVNSetLoggingLevel(c.level);
        EXPECT_EQ(MVNLoggingLevel(), c.level);
        lines.clear();
        // Counts how often a message is built. A macro below the level must not evaluate its
        // argument, so level 2 has to give "ew" and a count of 2.
        int built = 0;
        auto message = [&](const char* text) {
            ++built;
            return std::string(text);
        };
        MVN_LOG_ERROR(message("e"));
        MVN_LOG_WARNING(message("w"));
        MVN_LOG_VERBOSE(message("v"));
        std::string written;
        // Lines begin with the operation and source line; the text is one letter, so the last
        // character is enough.
        for (const auto& line : lines) written += line.message.substr(line.message.size() - 1);
        std::string expected = std::string(c.error ? "e" : "") + (c.warning ? "w" : "") + (c.verbose ? "v" : "");
        EXPECT_EQ(written, expected) << "level " << c.level;
        EXPECT_EQ(built, static_cast<int>(expected.size())) << "level " << c.level;
    }
}

// An engine operation as the engine writes one, inside a block too.
struct MVNSample {
    // The source line of the verbose macro, two below this one. Nothing may be inserted between
    // here and the end of operation(), as the test also expects the error line directly after it.
    static constexpr int kLine = __LINE__ + 2;
    void operation(int) {
        MVN_LOG_VERBOSE("loose end");
        [] { MVN_LOG_ERROR("from the block"); }();
    }
};

TEST_F(MVNFoundationTest, LineNamesTheOperationAndTheSourceLineAndReachesTheSinkAsVerbose) {
    // The platform's own level drops its info lines on stderr; the engine's line still reaches the sink.
    foundation::setLogLevel(foundation::LogLevel::Warning);
    MVNSetLoggingLevel(3);
    const int line = MVNSample::kLine;
    MVNSample().operation(0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].category, "MVN");
    EXPECT_EQ(lines[0].level, foundation::LogLevel::Info);
    EXPECT_EQ(lines[0].message, "MVNSample::operation line " + std::to_string(line) + ": loose end");
    EXPECT_EQ(lines[1].level, foundation::LogLevel::Error);
    // A line logged inside a lambda carries the name of the enclosing operation.
    EXPECT_EQ(lines[1].message, "MVNSample::operation line " + std::to_string(line + 1) + ": from the block");
}

// Return type, arguments and a trailing lambda are cut off, and of the scopes just the innermost
// stays: a::b::C::run becomes C::run. Commas and angle brackets in template arguments must not
// disturb this.
TEST_F(MVNFoundationTest, OperationNamesFromCompilerNames) {
    struct Case {
        const char* function;
        const char* operation;
    } cases[] = {
        {"bool MVNEventStore::prepareNewEventStore(foundation::Error*)", "MVNEventStore::prepareNewEventStore"},
        {"MVNEventStore::MVNEventStore(std::string)", "MVNEventStore::MVNEventStore"},
        {"void {anonymous}::helper(int)", "{anonymous}::helper"},
        {"std::vector<int> a::b::C::run(std::map<int, int>)::<lambda()>", "C::run"},
        {"int main()", "main"},
    };
    for (const auto& c : cases) EXPECT_EQ(MVNOperationName(c.function), c.operation) << c.function;
}

TEST_F(MVNFoundationTest, ExceptionCarriesItsReasonAndErrorsTheirDomain) {
    try {
        throw MVNException("Failed to fetch revisions");
    } catch (const MVNException& e) {
        EXPECT_EQ(e.reason(), "Failed to fetch revisions");
    }
    auto error = MVNError(MVNErrorCodeDiscontinuousRevisions);
    EXPECT_EQ(error.domain, "MVNErrorDomain");
    EXPECT_EQ(error.code, 200);
}

}  // namespace
