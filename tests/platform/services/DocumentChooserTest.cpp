/*
 * Checks three platform services against real files and fixed text: the copy that picks a free
 * name, the folder chooser, and the search for a default network route. The file tests work in a
 * scoped documents folder, where base() holds the sources and path() is the folder copied into or
 * listed. The chooser reports through a callback, so its tests collect the reports in vectors and
 * count them. The route tests pass table text and an interface check as arguments, which keeps the
 * result independent of the machine's network.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/services/DocumentChooser.h"
#include "platform/services/Reachability.h"
#include "tests/support/ScopedDocumentsFolder.h"
#include "tests/support/ScreenTestReset.h"

using services::DocumentChooserViewController;

namespace {

namespace fs = std::filesystem;

// The temporary stream is closed at the end of the statement, so the file is complete before the
// next line reads it. A path that can't be opened raises nothing here and shows up in a later
// expectation.
void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Copies never replace: the name, then " 2", " 3" before the extension; a name without one counts on its end.
TEST(DocumentChooserTest, CopiesTakeTheNextFreeName) {
    testsupport::ScopedDocumentsFolder documents;
    // The source lies outside the target folder, so the first copy finds its own name free there.
    const auto source = documents.base() + "/Desk_14122026_0930.backup";
    write(source, "archive");
    const auto folder = documents.path();
    EXPECT_EQ(services::copyFileNeverReplacing(source, folder), folder + "/Desk_14122026_0930.backup");
    EXPECT_EQ(services::copyFileNeverReplacing(source, folder), folder + "/Desk_14122026_0930 2.backup");
    // A link in the way is a name taken, never written through.
    fs::create_symlink("/nonexistent/target", folder + "/Desk_14122026_0930 3.backup");
    // The link at " 3" points nowhere, so a check that follows links would call that name free.
    // Expecting " 4" pins the check to the name itself.
    EXPECT_EQ(services::copyFileNeverReplacing(source, folder), folder + "/Desk_14122026_0930 4.backup");
    // Taking a later number must not change what is copied, so the content is compared too.
    EXPECT_EQ(foundation::stringWithContentsOfFile(folder + "/Desk_14122026_0930 4.backup"),
              std::optional<std::string>("archive"));
    write(documents.base() + "/plain", "x");
    EXPECT_EQ(services::copyFileNeverReplacing(documents.base() + "/plain", folder), folder + "/plain");
    EXPECT_EQ(services::copyFileNeverReplacing(documents.base() + "/plain", folder), folder + "/plain 2");
    foundation::Error error;
    // Failure is an empty result: first for a missing source, then for a target folder that isn't
    // there and is not created.
    EXPECT_FALSE(services::copyFileNeverReplacing(documents.base() + "/missing", folder, &error));
    EXPECT_FALSE(services::copyFileNeverReplacing(source, folder + "/no-such-folder", &error));
}

// The chooser lists folders first, then files; links are not listed; Up and the folders move it; Open picks a
// file, Save the folder shown, Cancel nothing.
TEST(DocumentChooserTest, ListsWithoutLinksAndChooses) {
    testsupport::ScreenTestReset screens;
    testsupport::ScopedDocumentsFolder documents;
    const auto home = documents.path();
    fs::create_directories(home + "/Backups");
    write(home + "/b.backup", "b");
    write(home + "/a.txt", "a");
    write(home + "/.hidden", "h");
    fs::create_symlink(home + "/Backups", home + "/linked folder");
    fs::create_symlink(home + "/b.backup", home + "/linked.backup");
    write(home + "/Backups/old.backup", "o");

    // One element per report: its count shows how often the chooser answered, and an empty element
    // is a cancel. The callback holds a reference, so the vector is declared before the chooser
    // and outlives it.
    std::vector<std::optional<std::string>> picked;
    auto open = std::make_shared<DocumentChooserViewController>(
        DocumentChooserViewController::Mode::Open,
        [&](DocumentChooserViewController&, const std::optional<std::string>& path) { picked.push_back(path); });
    open->view();
    EXPECT_EQ(open->folder(), home);
    // Six entries lie in the folder and three are listed: both links and the dot file are left
    // out. The folder carries a trailing slash, and a.txt comes before b.backup although it was
    // written later. choose() takes a position in this list.
    EXPECT_EQ(open->names(), (std::vector<std::string>{"Backups/", "a.txt", "b.backup"}));
    open->showFolder(home + "/linked folder");  // a link is not entered
    EXPECT_EQ(open->folder(), home);
    // Position 0 is the folder, so this moves into it and reports nothing.
    open->choose(0);
    EXPECT_EQ(open->folder(), home + "/Backups");
    EXPECT_EQ(open->names(), (std::vector<std::string>{"old.backup"}));
    open->goUp();
    EXPECT_EQ(open->folder(), home);
    open->save();  // no Save in Open mode
    EXPECT_TRUE(picked.empty());
    // Back in the first folder, position 2 is b.backup again.
    open->choose(2);
    open->cancel();  // once chosen, nothing more is reported
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0], std::optional<std::string>(home + "/b.backup"));

    std::vector<std::optional<std::string>> saved;
    auto save = std::make_shared<DocumentChooserViewController>(
        DocumentChooserViewController::Mode::Save,
        [&](DocumentChooserViewController&, const std::optional<std::string>& path) { saved.push_back(path); });
    save->view();
    save->choose(1);  // a file is no folder to save in
    EXPECT_TRUE(saved.empty());
    save->choose(0);
    // Save reports the folder entered by choose(0), as a path without the slash that its list
    // entry shows.
    save->save();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], std::optional<std::string>(home + "/Backups"));

    std::vector<std::optional<std::string>> cancelled;
    auto third = std::make_shared<DocumentChooserViewController>(
        DocumentChooserViewController::Mode::Open,
        [&](DocumentChooserViewController&, const std::optional<std::string>& path) { cancelled.push_back(path); });
    third->view();
    third->cancel();
    // A cancel is one report with no path, which differs from no report at all.
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_FALSE(cancelled[0]);
}

TEST(ReachabilityTest, DefaultRouteOnAnInterfaceThatIsUp) {
    const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    // Rows as in Linux's /proc/net/route. The first has destination and mask both zero, which
    // makes it the default route; the second covers the local network alone.
    const std::string v4 = header + "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n" +
                           "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
    const std::string local = header + "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n";
    // Rows as in /proc/net/ipv6_route: an all-zero destination with prefix length 00 is the IPv6
    // default.
    const std::string v6 = "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                           "fe800000000000000000000000000001 00000400 00000001 00000000 00000003 wlan0\n";
    // This row has the same zero destination and prefix but sits on lo with other flags. It must
    // not count even when the interface check says up.
    const std::string v6Reject = "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                                 "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200 lo\n";
    auto up = [](const std::string&) { return true; };
    auto down = [](const std::string&) { return false; };
    EXPECT_TRUE(services::Reachability::hasDefaultRoute(v4, "", up));
    EXPECT_FALSE(services::Reachability::hasDefaultRoute(v4, "", down));
    // A local row alone is no way out; the next line shows that an IPv6 default makes up for it.
    EXPECT_FALSE(services::Reachability::hasDefaultRoute(local, "", up));
    EXPECT_TRUE(services::Reachability::hasDefaultRoute(local, v6, up));
    EXPECT_FALSE(services::Reachability::hasDefaultRoute(local, v6Reject, up));
    EXPECT_FALSE(services::Reachability::hasDefaultRoute("", "", up));
    // The fake answer stays in force across calls, so the test ends by clearing it with nullopt.
    services::Reachability::setFakeAnswer(false);
    EXPECT_FALSE(services::Reachability::isInternetReachable());
    services::Reachability::setFakeAnswer(true);
    EXPECT_TRUE(services::Reachability::isInternetReachable());
    services::Reachability::setFakeAnswer(std::nullopt);
    // The real answer differs between machines, so it is compared with systemAnswer() and not with
    // a fixed value.
    EXPECT_EQ(services::Reachability::isInternetReachable(), services::Reachability::systemAnswer());
}

}  // namespace
