/*
 * Runs small text scripts through shell::runScript and checks the status, the error text and the
 * effect on a screen with a button and a text box. The tests launch the driver with that screen,
 * and runText writes a script into a temporary directory, runs it and hands back status and errors
 * together. One test covers the working commands, one the ways a script is refused, and one the
 * bytes an editor may add.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/shell/HeadlessDriver.h"
#include "platform/shell/Script.h"
#include "platform/ui/Control.h"
#include "tests/platform/shell/ShellFixtures.h"
#include "tests/support/TempDataRoot.h"

namespace {

// A screen with one named button that counts its taps and a text box to type into.
struct ScriptScreen {
    std::shared_ptr<ui::View> root = std::make_shared<ui::View>();
    // Covers x from 40 to 140 and y from 60 to 104, so its middle is the point (90, 82) that a
    // script below taps.
    std::shared_ptr<ui::Control> button = std::make_shared<ui::Control>(graphics::Rect(40, 60, 100, 44));
    std::shared_ptr<shelltest::TextBox> box = std::make_shared<shelltest::TextBox>(graphics::Rect(20, 200, 300, 40));
    int taps = 0;
    ScriptScreen() {
        root->setBackgroundColor(graphics::Color(0, 0, 1));
        button->setAccessibilityIdentifier("go");
        // Keeps a pointer to this struct, so a ScriptScreen must stay where it was built while
        // taps can arrive. The tests declare it before the driver, which is therefore destroyed
        // first.
        button->addAction(ui::ControlEventTouchUpInside, [this](ui::Control&) { ++taps; });
        box->setAccessibilityIdentifier("note");
        root->addSubview(button);
        root->addSubview(box);
    }
};

// What one run gave back: 0 for a script that ran to its end, 1 for one that was refused, with the
// text written to the error stream.
struct ScriptRun {
    int status;
    std::string errors;
};

ScriptRun runText(shell::HeadlessDriver& driver, const std::string& dir, const std::string& text) {
    const std::string path = dir + "/script.txt";
    // Binary mode keeps line ends and odd bytes exactly as given. The temporary stream closes at
    // the end of this statement, so the whole text is on disk before runScript opens it, and a
    // script from an earlier call is overwritten.
    std::ofstream(path, std::ios::binary) << text;
    std::ostringstream errors;
    const int status = shell::runScript(driver, path, errors);
    return {status, errors.str()};
}

TEST(ScriptTest, CommandsTapTypeWaitShootAndExpect) {
    testsupport::TempDataRoot root;
    ScriptScreen screen;
    shell::HeadlessDriver driver;
    driver.launch(std::make_shared<shelltest::Delegate>(screen.root));
    const std::string shot = root.path() + "/out.png";
    const ScriptRun run = runText(driver, root.path(),
                            "# a comment\n\ntap go\ntap 90 82   # the same button by its point\n"
                            "expect go\nexpect-not nothing\ntap note\ntype hi # there\nkey Backspace\n"
                            "key Escape\nwait 0.5\nshot " + shot + "\n");
    EXPECT_EQ(run.status, 0) << run.errors;
    // One tap by identifier and one by point; the comment behind the second is not taken as
    // arguments.
    EXPECT_EQ(screen.taps, 2);
    // After "type" a # is text and not a comment, so "hi # there" goes in whole and Backspace
    // takes the last "e".
    EXPECT_EQ(screen.box->text, "hi # ther");
    EXPECT_FALSE(screen.box->isFirstResponder()) << "Escape ends the typing";
    EXPECT_TRUE(std::ifstream(shot).good());
}

// Each bad script stops at its line with the reason and status 1, never a crash.
TEST(ScriptTest, BadScriptsNameTheirLineAndReason) {
    testsupport::TempDataRoot root;
    ScriptScreen screen;
    shell::HeadlessDriver driver;
    driver.launch(std::make_shared<shelltest::Delegate>(screen.root));
    struct Case {
        const char* name;
        std::string text;
        // Expected right after "script.txt": the line number, counted from 1, and the start of the
        // reason.
        std::string message;
    };
    // Several scripts open with a good line, so that the reported number must be 2 and not just a
    // fixed 1. The case with binary bytes gives its length, because a plain C string would end at
    // the zero byte.
    const Case cases[] = {
        {"unknown command", "tap go\njump 3\n", ":2: unknown command \"jump\""},
        {"missing identifier", "expect go\ntap nowhere\n", ":2: No view with the accessibility identifier or label \"nowhere\""},
        {"expected view absent", "expect nowhere\n", ":1: no visible view \"nowhere\""},
        {"unwritable shot", "shot /nonexistent/dir/x.png\n", ":1: Cannot write the screenshot"},
        {"empty file", "", ":1: the script holds no command"},
        {"only comments", "# nothing\n\n", ":2: the script holds no command"},
        {"a line of 1 MB", "tap go\n" + std::string(1 << 20, 'x') + "\n", ":2: the line is longer than"},
        {"binary bytes", std::string("tap go\nt\0p\x01\xff go\n", 14), ":2: the line holds bytes that are not text"},
        {"bad number", "wait soon\n", ":1: \"soon\" is not a number"},
        {"unknown key", "key F13\n", ":1: Unknown key \"F13\""},
        {"wrong arguments", "drag 1 2 3\n", ":1: usage: drag X1 Y1 X2 Y2 SECONDS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScriptRun run = runText(driver, root.path(), c.text);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.errors.find("script.txt" + c.message), std::string::npos) << run.errors;
    }
    // What is no plain file, or too large to be a script, is refused at once and never read on and on.
    const std::string fifo = root.path() + "/fifo";
    // Opening a pipe that has no writer normally blocks, so a reader that did not check the file
    // type first would hang here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = root.path() + "/huge.txt";
    std::ofstream(huge) << "tap go\n";
    // Stretches the file to one byte over the limit without writing that much. Its first line is a
    // valid command, so the size alone has to cause the refusal.
    ASSERT_EQ(::truncate(huge.c_str(), shell::kMaxScriptSize + 1), 0);
    for (const std::string& path : {root.path() + "/missing.txt", std::string("/dev/zero"), fifo, huge}) {
        SCOPED_TRACE(path);
        std::ostringstream errors;
        EXPECT_EQ(shell::runScript(driver, path, errors), 1);
        // The message names the path with no line number, as no line was read.
        EXPECT_NE(errors.str().find(path + ": the script cannot be read"), std::string::npos) << errors.str();
    }
}

// A script saved by an editor that begins it with a byte-order mark runs from its first line.
TEST(ScriptTest, AByteOrderMarkIsNoPartOfTheFirstLine) {
    testsupport::TempDataRoot root;
    ScriptScreen screen;
    shell::HeadlessDriver driver;
    driver.launch(std::make_shared<shelltest::Delegate>(screen.root));
    // The lines also end in CR LF. A carriage return left on the line would make the identifier
    // "go\r", which matches no view, so two counted taps show that both marks are dropped.
    const ScriptRun run = runText(driver, root.path(), "\xEF\xBB\xBFtap go\r\ntap go\r\n");
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(screen.taps, 2);
}

}  // namespace
