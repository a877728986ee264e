/*
 * Checks how mood levels are loaded, looked up and blended into colours. Loading tries the user's
 * property list first and turns to the list in the main bundle when that file is absent or
 * damaged, logging an error for a damaged one. Levels are stored from 10 downwards, so level n is
 * found at index 10 - n. The tests use a temporary data root, and helper objects that replace the
 * log sink or the bundle folder for as long as they live.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "app/core/support/MoodLevelsPresentation.h"
#include "app/core/support/MoodPaths.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/TempDataRoot.h"

using foundation::Array;
using foundation::Dictionary;
using foundation::Value;
using graphics::Color;

namespace {

// Collects the error lines logged while it lives.
struct LoggedErrors {
    std::vector<std::string> lines;
    LoggedErrors() {
        // The sink holds a pointer to this object, so the object must stay in place and the sink
        // must be removed before it dies. The text arrives as views and is copied, since the lines
        // are read after the call has ended.
        foundation::setLogSink([this](foundation::LogLevel level, std::string_view category, std::string_view text) {
            if (level == foundation::LogLevel::Error) lines.push_back(std::string(category) + ": " + std::string(text));
        });
    }
    // Installs an empty sink and does not bring back an earlier one, so two collectors should not
    // overlap.
    ~LoggedErrors() { foundation::setLogSink({}); }
};

// Points the main bundle at an empty folder, so any read of the bundled levels finds nothing.
struct EmptyBundle {
    std::string previous;
    // Tells a variable that was set to an empty string from one that was not set at all, which the
    // destructor has to remove again.
    bool hadPrevious = false;
    explicit EmptyBundle(const std::string& folder) {
        // The value is copied before setenv runs, because the pointer from getenv may no longer be
        // valid afterwards.
        if (const char* p = std::getenv("MOODDIARY_RESOURCES")) previous = p, hadPrevious = true;
        std::filesystem::create_directories(folder);
        setenv("MOODDIARY_RESOURCES", folder.c_str(), 1);
        // Needed after the variable changes, in the constructor and the destructor alike, so that
        // the next use of the main bundle looks it up again.
        foundation::Bundle::resetMain();
    }
    ~EmptyBundle() {
        if (hadPrevious) setenv("MOODDIARY_RESOURCES", previous.c_str(), 1);
        else unsetenv("MOODDIARY_RESOURCES");
        foundation::Bundle::resetMain();
    }
};

Value level(const std::string& text, double r, double g, double b) {
    return Value(Dictionary{{kMoodLevelTextKey, Value(text)}, {kMoodLevelColorKey, Value::array({r, g, b})}});
}

// `count` levels captioned "L10", "L9", ...; level n has the colour (25 n, 0, 255 - 25 n).
Array levelsFile(int count) {
    Array items;
    for (int i = 0; i < count; ++i) {
        // Index 0 is level 10. A count above ten runs on to "L0" and "L-1", and a count of nine
        // stops at "L2".
        const int n = 10 - i;
        items.push_back(level("L" + std::to_string(n), 25.0 * n, 0, 255 - 25.0 * n));
    }
    return items;
}

// A failed ASSERT leaves only this helper. The failure is recorded, but the calling test goes on.
void writeUserFile(const Value& root) {
    ASSERT_TRUE(foundation::ensureDataRoot());
    ASSERT_TRUE(foundation::writePropertyListToFile(root, applicationNewCaptionPath()));
}

void expectColor(const Color& actual, const Color& expected, double tolerance = 1e-6) {
    EXPECT_NEAR(actual.red(), expected.red(), tolerance);
    EXPECT_NEAR(actual.green(), expected.green(), tolerance);
    EXPECT_NEAR(actual.blue(), expected.blue(), tolerance);
    EXPECT_NEAR(actual.alpha(), expected.alpha(), tolerance);
}

// The colour that levelsFile gives level n, divided by 255: level 4 is (100, 0, 155) / 255.
Color levelColor(int n) { return Color((25.0 * n) / 255, 0, (255 - 25.0 * n) / 255); }

}  // namespace

TEST(MoodLevelsPresentation, BundledLevelsRunFromGreenAtTenToRedAtOne) {
    // The fresh data root holds no user file, so the levels come from the bundle.
    testsupport::TempDataRoot root;
    LoggedErrors errors;
    auto levels = MoodLevelsPresentation::defaultMoodLevels();
    ASSERT_EQ(levels->levels().size(), 10u);
    for (int n = 1; n <= 10; ++n) {
        auto p = levels->presentationForMoodLevel(n);
        ASSERT_TRUE(p) << n;
        EXPECT_EQ(p, levels->levels()[10 - n]);
        ASSERT_TRUE(p->text().has_value()) << n;
        EXPECT_FALSE(p->text()->empty()) << n;
        EXPECT_TRUE(p->baseColor().isOpaque()) << n;
    }
    const Color top = levels->presentationForMoodLevel(10)->baseColor();
    const Color bottom = levels->presentationForMoodLevel(1)->baseColor();
    // Only the stronger component is compared, so the exact shades of the bundled levels can
    // change without breaking the test.
    EXPECT_GT(top.green(), top.red());
    EXPECT_GT(bottom.red(), bottom.green());
    EXPECT_FALSE(levels->presentationForMoodLevel(0));
    EXPECT_FALSE(levels->presentationForMoodLevel(11));
    // A missing user file is the normal state and must not be logged as an error.
    EXPECT_TRUE(errors.lines.empty());
}

TEST(MoodLevelsPresentation, UserFileWinsAndTheBundleIsNotReadWhileItExists) {
    testsupport::TempDataRoot root;
    // Declared after the data root because its folder lies inside it. With nothing in the bundle,
    // any levels found below must come from the user file.
    EmptyBundle bundle(root.path() + "/no-resources");
    writeUserFile(Value(levelsFile(12)));

    auto levels = MoodLevelsPresentation::defaultMoodLevels();
    ASSERT_EQ(levels->levels().size(), 12u);
    EXPECT_EQ(levels->presentationForMoodLevel(10)->text(), "L10");
    EXPECT_EQ(levels->presentationForMoodLevel(1)->text(), "L1");
    // Levels below 1 are answered as long as the list reaches that far: 10 - 0 is index 10, 10 -
    // (-1) is index 11, and -2 would need a thirteenth element.
    EXPECT_EQ(levels->presentationForMoodLevel(0)->text(), "L0");    // the eleventh element
    EXPECT_EQ(levels->presentationForMoodLevel(-1)->text(), "L-1");  // the array is that long
    EXPECT_FALSE(levels->presentationForMoodLevel(-2));
    EXPECT_FALSE(levels->presentationForMoodLevel(11));
    // 10 - LLONG_MIN does not fit in a long long, so the lookup must reject this level without
    // relying on that subtraction.
    EXPECT_FALSE(levels->presentationForMoodLevel(LLONG_MIN));
    expectColor(levels->presentationForMoodLevel(4)->baseColor(), levelColor(4));

    // The level editor rewrites the file: the next read shows it, with fractional components.
    Array edited = levelsFile(10);
    // 127.5 / 255 is 0.5, so the component must be read as a fraction and not cut to 127.
    edited[0] = level("Sunny", 255, 127.5, 0);
    writeUserFile(Value(edited));
    auto again = MoodLevelsPresentation::defaultMoodLevels();
    EXPECT_EQ(again->presentationForMoodLevel(10)->text(), "Sunny");
    expectColor(again->presentationForMoodLevel(10)->baseColor(), Color(1, 0.5, 0));
    EXPECT_EQ(levels->presentationForMoodLevel(10)->text(), "L10");  // an earlier snapshot keeps its levels

    // Without the user file the (empty) bundle is read: no levels, logged, and lookups answer nothing.
    ASSERT_TRUE(foundation::removeItem(applicationNewCaptionPath()));
    // Starts after the file is gone, so the single line counted below belongs to the read that
    // follows.
    LoggedErrors errors;
    auto none = MoodLevelsPresentation::defaultMoodLevels();
    EXPECT_TRUE(none->levels().empty());
    EXPECT_FALSE(none->presentationForMoodLevel(5));
    // Both neighbours of 5.5 are missing here, which leaves a fully transparent colour.
    EXPECT_EQ(none->interpolatedColorForMoodLevel(5.5), Color::clear());
    EXPECT_EQ(errors.lines.size(), 1u);
}

TEST(MoodLevelsPresentation, MissingColourIsBlackAndMissingCaptionIsNone) {
    testsupport::TempDataRoot root;
    Array items = levelsFile(10);
    // Element 1 is level 9. The unknown key "note" does not make the entry invalid, and the
    // missing colour becomes opaque black.
    items[1] = Value(Dictionary{{kMoodLevelTextKey, Value("No colour")}, {"note", Value("kept by the editor")}});
    // Only the first three numbers form the colour. The fourth, 99, is ignored and does not become
    // the alpha.
    items[2] = Value(Dictionary{{kMoodLevelColorKey, Value::array({0, 0, 255, 99})}});
    writeUserFile(Value(items));
    LoggedErrors errors;
    auto levels = MoodLevelsPresentation::defaultMoodLevels();
    ASSERT_EQ(levels->levels().size(), 10u);
    EXPECT_EQ(levels->presentationForMoodLevel(9)->text(), "No colour");
    EXPECT_EQ(levels->presentationForMoodLevel(9)->baseColor(), Color::black());
    // A missing caption stays nullopt, which differs from a caption that is an empty string.
    EXPECT_EQ(levels->presentationForMoodLevel(8)->text(), std::nullopt);
    expectColor(levels->presentationForMoodLevel(8)->baseColor(), Color(0, 0, 1));
    EXPECT_TRUE(errors.lines.empty());
}

TEST(MoodLevelsPresentation, DamagedOrShortUserFileFallsBackToTheBundleAndStaysOnDisk) {
    testsupport::TempDataRoot root;
    // Read before any user file exists, so this is the bundle's list that every damaged file below
    // has to fall back to.
    auto bundled = MoodLevelsPresentation::defaultMoodLevels();
    ASSERT_EQ(bundled->levels().size(), 10u);

    // Starts from ten valid levels and replaces one, so that the count is right and the single
    // entry alone makes the file invalid.
    auto withEntry = [](int index, Value entry) {
        Array items = levelsFile(10);
        items[index] = std::move(entry);
        return Value(items);
    };
    struct Case {
        const char* name;
        std::optional<Value> plist;  // nullopt: bytes that are no property list
    };
    // One bad entry rejects the whole file, not just its own level. Fewer than ten levels are
    // refused as well, and so is a colour component given as text, even if it reads as a number.
    const std::vector<Case> cases = {
        {"not a property list", std::nullopt},
        {"dictionary root", Value(Dictionary{{"levels", Value(levelsFile(10))}})},
        {"nine levels", Value(levelsFile(9))},
        {"empty list", Value(Array{})},
        {"entry not a dictionary", withEntry(3, Value("Good"))},
        {"two colour numbers", withEntry(0, Value(Dictionary{{kMoodLevelColorKey, Value::array({1, 2})}}))},
        {"colour with text", withEntry(9, Value(Dictionary{{kMoodLevelColorKey, Value::array({1, "2", 3})}}))},
        {"colour not a list", withEntry(5, Value(Dictionary{{kMoodLevelColorKey, Value(200)}}))},
        {"caption not text", withEntry(4, Value(Dictionary{{kMoodLevelTextKey, Value(7)}}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed for the branch that writes raw bytes. writeUserFile prepares the folder by
        // itself.
        ASSERT_TRUE(foundation::ensureDataRoot());
        if (c.plist) writeUserFile(*c.plist);
        else ASSERT_TRUE(foundation::writeFileAtomically(applicationNewCaptionPath(), std::string("<plist><arr")));
        // Compared with the file after loading: falling back must neither delete nor overwrite
        // what the user had.
        const auto before = foundation::contentsOfFile(applicationNewCaptionPath());

        // A new collector for each case, so an error from one damaged file cannot satisfy the
        // check of the next.
        LoggedErrors errors;
        auto levels = MoodLevelsPresentation::defaultMoodLevels();
        ASSERT_EQ(levels->levels().size(), bundled->levels().size());
        for (int n = 1; n <= 10; ++n) {
            EXPECT_EQ(levels->presentationForMoodLevel(n)->text(), bundled->presentationForMoodLevel(n)->text());
            EXPECT_EQ(levels->presentationForMoodLevel(n)->baseColor(),
                      bundled->presentationForMoodLevel(n)->baseColor());
        }
        ASSERT_FALSE(errors.lines.empty());
        // The first logged line must contain the path of the damaged file, so that the log shows
        // which file was refused.
        EXPECT_NE(errors.lines.front().find(applicationNewCaptionPath()), std::string::npos) << errors.lines.front();
        EXPECT_EQ(foundation::contentsOfFile(applicationNewCaptionPath()), before);
    }
}

TEST(MoodLevelsPresentation, InterpolatedColourBlendsTheTwoLevelsAround) {
    // The levels are parsed and set in memory, so this test needs neither a data root nor a
    // bundle.
    MoodLevelsPresentation levels;
    auto parsed = MoodLevelsPresentation::levelsFromPropertyList(Value(levelsFile(10)), nullptr);
    ASSERT_TRUE(parsed);
    levels.setLevels(*parsed);

    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x;
        Color expected;
    };
    // 7.5 lies halfway between 7 and 8, giving (187.5, 0, 67.5) / 255. Values outside 1 to 10 take
    // the nearest end, and NaN takes level 1. The limit has to be applied before any conversion to
    // an integer, since 1e300 and infinity have no integer value.
    const Case cases[] = {
        {7.5, levelColor(7).blended(levelColor(8), 0.5)},
        {10, levelColor(10)},
        {1.0, levelColor(1)},
        {0.4, levelColor(1)},
        {-3, levelColor(1)},
        {12, levelColor(10)},
        {nan, levelColor(1)},
        {inf, levelColor(10)},
        {-inf, levelColor(1)},
        {9.99, levelColor(9).blended(levelColor(10), 0.99)},
        {1e300, levelColor(10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        expectColor(levels.interpolatedColorForMoodLevel(c.x), c.expected);
    }
    // Whole levels give the level's own colour exactly.
    EXPECT_EQ(levels.interpolatedColorForMoodLevel(1.0), levels.presentationForMoodLevel(1)->baseColor());
    EXPECT_EQ(levels.interpolatedColorForMoodLevel(10), levels.presentationForMoodLevel(10)->baseColor());
    EXPECT_EQ(levels.interpolatedColorForMoodLevel(4), levels.presentationForMoodLevel(4)->baseColor());
    // 9.99 is nearly level 10: within a hundredth of the step between 9 and 10.
    EXPECT_NEAR(levels.interpolatedColorForMoodLevel(9.99).red(), levelColor(10).red(), 0.01 * 25 / 255 + 1e-9);

    // A level without a presentation counts as transparent black: with level 1 missing, 1.5 is half of
    // every component of level 2, alpha included.
    MoodLevelsPresentation nineLevels;
    // The first nine elements are levels 10 to 2. setLevels accepts this short list, although a
    // user file of nine levels is refused.
    nineLevels.setLevels({parsed->begin(), parsed->begin() + 9});
    const Color two = levelColor(2);
    // Level 2 is (50, 0, 205) / 255 with alpha 1, so the result is (25, 0, 102.5) / 255 with alpha
    // 0.5. Fading the alpha alone would give a different colour.
    expectColor(nineLevels.interpolatedColorForMoodLevel(1.5),
                Color(two.red() / 2, two.green() / 2, two.blue() / 2, 0.5));
}
