/*
 * Covers how the system describes itself: parsing os-release text, choosing a name from the parsed
 * values, and picking the file to read from a list of paths. The last test joins these steps in
 * systemDescription, which puts the kernel release and machine name after the name. The path list
 * is process-wide state, so that test puts the defaults back at its end.
 */
#include "platform/foundation/SystemInfo.h"

#include <gtest/gtest.h>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "tests/support/TempDataRoot.h"

namespace {

using Values = std::map<std::string, std::string>;

// The format's quoting, escapes and comments; lines that are not sound assignments are skipped.
TEST(OSReleaseTest, ParsesQuotesEscapesAndComments) {
    struct Case {
        const char* line;
        Values expected;
    };
    // Single quotes keep everything as written. Inside double quotes a backslash escapes only a
    // quote, a backslash, a dollar or a backtick, so \n stays two characters. An empty map means
    // the line was skipped: adjacent quoted pieces, a tab or invalid UTF-8 each cause that, while
    // a carriage return at the end is just dropped.
    const Case cases[] = {
        {"NAME=Debian", {{"NAME", "Debian"}}},
        {"NAME=\"Debian GNU/Linux\"", {{"NAME", "Debian GNU/Linux"}}},
        {"NAME='It''s'", {}},
        {"NAME='single $x \\n'", {{"NAME", "single $x \\n"}}},
        {"NAME=\"a \\\"b\\\" \\\\ \\$c \\`d\\` \\n\"", {{"NAME", "a \"b\" \\ $c `d` \\n"}}},
        {"NAME=Fedora\\ Linux", {{"NAME", "Fedora Linux"}}},
        {"  # a comment", {}},
        {"#NAME=x", {}},
        {"", {}},
        {"NAME=\"unclosed", {}},
        {"NAME=\"a\" trailing", {}},
        {"NAME=two words", {}},
        {"1NAME=x", {}},
        {"BAD-KEY=x", {}},
        {"NAME", {}},
        {"NAME=\"tab\there\"", {}},
        {"NAME=\"caf\xc3\xa9\"", {{"NAME", "caf\xc3\xa9"}}},
        {"NAME=\"bad \xff byte\"", {}},
        {"NAME=crlf\r", {{"NAME", "crlf"}}},
        {"NAME=", {{"NAME", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(foundation::parseOSRelease(c.line), c.expected);
    }
    // A bad line does not stop the ones after it; a later assignment wins.
    EXPECT_EQ(foundation::parseOSRelease("NAME=One\nNAME=\"oops\nVERSION_ID=2\nNAME=Two\n"),
              (Values{{"NAME", "Two"}, {"VERSION_ID", "2"}}));
    // The explicit length of 13 keeps the text after the zero byte. That byte spoils only its own
    // line, so ID is still read.
    EXPECT_EQ(foundation::parseOSRelease(std::string("NAME=a\0b\nID=x", 13)), (Values{{"ID", "x"}}));
}

TEST(OSReleaseTest, NameFallsBackFromPrettyNameToNameAndVersionToLinux) {
    EXPECT_EQ(foundation::systemName({{"PRETTY_NAME", "Debian GNU/Linux 12 (bookworm)"}, {"NAME", "Debian"}}),
              "Debian GNU/Linux 12 (bookworm)");
    // An empty PRETTY_NAME counts as absent, so the name is built from NAME and VERSION_ID.
    EXPECT_EQ(foundation::systemName({{"PRETTY_NAME", ""}, {"NAME", "Debian"}, {"VERSION_ID", "12"}}), "Debian 12");
    EXPECT_EQ(foundation::systemName({{"NAME", "Arch Linux"}}), "Arch Linux");
    // A version without a NAME is not used at all.
    EXPECT_EQ(foundation::systemName({{"VERSION_ID", "12"}}), "Linux");
}

// The first readable file wins; a missing, oversized or non-regular one passes to the next; none: the
// description still names Linux, the kernel and the machine.
TEST(OSReleaseTest, ReadsTheFirstSoundFileOfThePaths) {
    testsupport::TempDataRoot root;
    const auto at = [&](const char* name) { return foundation::joinPath(root.path(), name); };
    ASSERT_TRUE(foundation::writeFileAtomically(at("etc"), std::string_view("PRETTY_NAME=\"Fixture OS 1\"\n")));
    ASSERT_TRUE(foundation::writeFileAtomically(at("lib"), std::string_view("NAME=Lib\nVERSION_ID=2\n")));
    // One byte over the limit. Its content would parse as a comment and give an empty map, so
    // reaching "lib" below proves the file was passed over.
    ASSERT_TRUE(foundation::writeFileAtomically(at("big"), std::string(foundation::kMaximumOSReleaseSize + 1, '#')));
    ASSERT_TRUE(foundation::writeFileAtomically(at("binary"), std::string("\x7f" "ELF\0\0\xff\xfe", 8)));
    ASSERT_TRUE(foundation::createDirectory(at("folder"), true));

    EXPECT_EQ(foundation::readOSRelease({at("etc"), at("lib")}), (Values{{"PRETTY_NAME", "Fixture OS 1"}}));
    EXPECT_EQ(foundation::readOSRelease({at("missing"), at("big"), at("folder"), at("lib")}),
              (Values{{"NAME", "Lib"}, {"VERSION_ID", "2"}}));
    // A readable file with no usable line still wins, with an empty map; only when no path can be
    // read is there no result.
    EXPECT_EQ(foundation::readOSRelease({at("binary")}), Values{});
    EXPECT_FALSE(foundation::readOSRelease({at("missing"), at("big")}));

    const std::string tail = " " + foundation::kernelRelease() + " " + foundation::machineName();
    foundation::setOSReleasePaths({at("etc")});
    EXPECT_EQ(foundation::systemDescription(), "Fixture OS 1" + tail);
    foundation::setOSReleasePaths({at("missing")});
    EXPECT_EQ(foundation::systemDescription(), "Linux" + tail);
    // An empty list restores the built-in paths, which keeps later callers off the temporary
    // folder.
    foundation::setOSReleasePaths({});
    EXPECT_EQ(foundation::osReleasePaths(), (std::vector<std::string>{"/etc/os-release", "/usr/lib/os-release"}));
}

}  // namespace
