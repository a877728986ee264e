/*
 * Checks resource lookup, Info.plist values and string tables of Bundle against a small folder
 * built for each fixture test. The fixture writes the files first, then points MOODDIARY_RESOURCES
 * at the folder and resets the main bundle, so Bundle::main() and the free localizedString both
 * work on those files. The environment variable and the main bundle are process-wide, so TearDown
 * puts them back. The last test does without the fixture and inspects the real resources the
 * variable names.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/TempDataRoot.h"

using namespace foundation;

namespace {

// A bundle of our own in a temporary folder, made the main bundle for the test.
class BundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* resources = std::getenv("MOODDIARY_RESOURCES");
        // Copied into a string because the setenv below may invalidate the pointer that getenv
        // returned. An unset variable leaves previous_ empty, which TearDown takes as the sign to
        // unset it again.
        if (resources) previous_ = resources;
        path_ = joinPath(root_.path(), "resources");
        // Comes before the file writes, since no other line here creates path_ or its subfolder.
        ASSERT_TRUE(createDirectory(joinPath(path_, "interfaces"), true));
        ASSERT_TRUE(writePropertyListToFile(
            Value(Dictionary{{kBundleIdentifierKey, "com.example.test"}, {kBundleVersionKey, "9.9"}}),
            joinPath(path_, "Info.plist")));
        ASSERT_TRUE(writePropertyListToFile(Value(Dictionary{{"Capture", "Record"}, {"Number", 5}}),
                                            joinPath(path_, "Tarvi.strings")));
        ASSERT_TRUE(writeFileAtomically(joinPath(path_, "mood.plist"), "x"));
        ASSERT_TRUE(writeFileAtomically(joinPath(path_, "interfaces/MoodView.json"), "{}"));
        setenv("MOODDIARY_RESOURCES", path_.c_str(), 1);
        // Must follow setenv, so that the next Bundle::main() starts from the new folder instead
        // of one used by an earlier test.
        Bundle::resetMain();
    }
    void TearDown() override {
        if (previous_.empty()) unsetenv("MOODDIARY_RESOURCES");
        else setenv("MOODDIARY_RESOURCES", previous_.c_str(), 1);
        Bundle::resetMain();
        // The sink set by the damaged-file test captures a local counter by reference, so it must
        // not outlive that test.
        setLogSink({});
    }
    testsupport::TempDataRoot root_;
    std::string path_;
    std::string previous_;
};

}  // namespace

TEST_F(BundleTest, FindsResourcesByNameTypeAndSubdirectory) {
    auto bundle = Bundle::main();
    EXPECT_EQ(bundle->bundlePath(), path_);
    EXPECT_EQ(bundle->pathForResource("mood", "plist"), joinPath(path_, "mood.plist"));
    EXPECT_EQ(bundle->pathForResource("mood.plist", ""), joinPath(path_, "mood.plist"));
    EXPECT_EQ(bundle->pathForResource("MoodView", "json", "interfaces"), joinPath(path_, "interfaces/MoodView.json"));
    EXPECT_EQ(bundle->pathForResource("interfaces", ""), joinPath(path_, "interfaces")) << "folders are resources";
    // A lookup without a subdirectory does not descend: the file exists, but only below
    // interfaces.
    EXPECT_FALSE(bundle->pathForResource("MoodView", "json"));
    EXPECT_FALSE(bundle->pathForResource("emotions", "plist"));
}

TEST_F(BundleTest, InfoDictionaryAndStringsTable) {
    auto bundle = Bundle::main();
    EXPECT_EQ(bundle->bundleIdentifier(), "com.example.test");
    EXPECT_EQ(bundle->version(), "9.9");
    // The Info.plist from SetUp holds an identifier and a version but no name, and a missing entry
    // reads as an empty string.
    EXPECT_EQ(bundle->name(), "");
    EXPECT_EQ(localizedString("Capture"), "Record");
    EXPECT_EQ(localizedString("How are you feeling right now?"), "How are you feeling right now?");
    EXPECT_EQ(localizedString("Number"), "Number") << "an entry that is no string counts as missing";
    EXPECT_EQ(bundle->localizedString("Missing", "Fallback"), "Fallback");
    EXPECT_EQ(bundle->localizedString("Capture", "", "Other"), "Capture") << "a missing table is empty";
}

TEST_F(BundleTest, DamagedInfoAndTableFallBackToKeys) {
    ASSERT_TRUE(writeFileAtomically(joinPath(path_, "Info.plist"), "<plist><dict><key>"));
    ASSERT_TRUE(writeFileAtomically(joinPath(path_, "Tarvi.strings"), "bplist00garbage"));
    int errors = 0;
    setLogSink([&](LogLevel level, std::string_view, std::string_view) { errors += level == LogLevel::Error; });
    // Drops a main bundle that may already exist, so the checks below read the damaged files.
    Bundle::resetMain();
    EXPECT_EQ(Bundle::main()->bundleIdentifier(), "");
    EXPECT_EQ(localizedString("Capture"), "Capture");
    // One error for each damaged file: Info.plist and Tarvi.strings.
    EXPECT_EQ(errors, 2);
}

TEST(AppBundle, ShipsItsInfoAndStringsTable) {
    // The real resources folder that the build copies next to the executables.
    const char* resources = std::getenv("MOODDIARY_RESOURCES");
    ASSERT_NE(resources, nullptr) << "run through ctest, which points MOODDIARY_RESOURCES at the build's resources";
    // Built directly from the path, so the main bundle is not involved.
    Bundle bundle(resources);
    EXPECT_EQ(bundle.bundleIdentifier(), "com.mooddiary.app");
    EXPECT_EQ(bundle.version(), MOODDIARY_VERSION) << "resources/Info.plist must carry the project version";
    EXPECT_FALSE(bundle.name().empty());
    EXPECT_TRUE(propertyListDictionaryFromFile(joinPath(resources, "Tarvi.strings")));
}
