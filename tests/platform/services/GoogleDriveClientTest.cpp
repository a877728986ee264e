/*
 * Checks the Google Drive client and the Google sign-in against an in-process fake of the service.
 * The first three tests feed tables of values to the pure helpers that quote queries, compute
 * resume offsets and decode answers. The fixture then points the service's base URLs at the fake,
 * swaps in a fake keychain and acts as the sign-in delegate itself. Uploads and sign-ins finish
 * asynchronously, so each test runs the run loop until its completion or report has arrived. After
 * each fixture test the fake's violations and the requested targets are checked as well.
 */
#include "platform/services/GoogleDriveClient.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/GoogleSignIn.h"
#include "platform/services/Keychain.h"
#include "platform/services/ServiceSettings.h"
#include "platform/ui/SignInBrowser.h"
#include "tests/support/TempDataRoot.h"
#include "tests/support/http/GoogleDriveFake.h"

namespace {

// A value must stay inside its single quotes whatever it contains, so a backslash and a quote each
// get a backslash in front. The C++ escapes double that up: the two characters \' are expected as
// \\\' between the outer quotes.
TEST(GoogleDriveAPI, EveryValueIsOneLiteralOfTheQuery) {
    struct Case {
        const char* text;
        const char* literal;
    };
    for (const Case& c : {Case{"Tarvessa", "'Tarvessa'"}, Case{"a'b@example.com", "'a\\'b@example.com'"},
                          Case{"back\\slash", "'back\\\\slash'"}, Case{"' or name != '", "'\\' or name != \\''"},
                          Case{"", "''"}, Case{"\\'", "'\\\\\\''"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(services::googleDriveQueryLiteral(c.text), c.literal);
    }
}

// The range names the last byte held, inclusive, so the upload goes on one byte later:
// bytes=0-262143 gives 262144. No range means that nothing is held and gives 0.
TEST(GoogleDriveAPI, AResumableSessionGoesOnWhereItsRangeEnds) {
    struct Case {
        std::optional<std::string> range;
        std::uint64_t total;
        std::optional<std::uint64_t> next;
    };
    // No offset comes back where nothing sensible can follow: an end of 9 in a total of 10 leaves
    // no byte to send, a range from 5 lacks the beginning, and an end that is missing, has
    // trailing characters or overflows 64 bits cannot be used.
    for (const Case& c : {Case{std::nullopt, 10, 0}, Case{"bytes=0-262143", 600000, 262144}, Case{"bytes=0-8", 10, 9},
                          Case{"bytes=0-9", 10, std::nullopt}, Case{"bytes=5-9", 10, std::nullopt},
                          Case{"bytes=0-", 10, std::nullopt}, Case{"bytes=0-1x", 10, std::nullopt},
                          Case{"bytes=0-99999999999999999999", 10, std::nullopt}}) {
        SCOPED_TRACE(c.range.value_or("none"));
        EXPECT_EQ(services::googleDriveResumeOffset(c.range, c.total), c.next);
    }
}

TEST(GoogleDriveAPI, DecodersTakeTheAPIsShapeOnly) {
    foundation::Error error;
    // The size travels as a JSON string and comes out as a number, which is why a bare 12 is among
    // the bad cases below.
    const auto list = services::decodeGoogleDriveFileList(
        R"({"files": [{"id": "f1", "name": "a.backup", "size": "7212", "md5Checksum": "ab", "trashed": false,
            "parents": ["p"], "createdTime": "2026-12-14T10:00:00.000Z"}], "nextPageToken": "n2"})",
        &error);
    ASSERT_TRUE(list) << error.description;
    ASSERT_EQ(list->files.size(), 1u);
    EXPECT_EQ(list->files[0].size, 7212u);
    EXPECT_EQ(list->files[0].parents, std::vector<std::string>{"p"});
    EXPECT_EQ(list->nextPageToken, "n2");
    // Each text breaks one expectation: files as an object, a missing id, a numeric size, a
    // negative size, a flag given as text, a numeric page token, and no JSON at all. One bad entry
    // refuses the whole list.
    for (const char* bad : {R"({"files": {}})", R"({"files": [{"name": "no id"}]})", R"({"files": [{"id": "x", "size": 12}]})",
                            R"({"files": [{"id": "x", "size": "-1"}]})", R"({"files": [{"id": "x", "trashed": "no"}]})",
                            R"({"files": [], "nextPageToken": 3})", "not json"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(services::decodeGoogleDriveFileList(bad, &error));
        EXPECT_EQ(error.domain, services::kGoogleDriveErrorDomain);
    }
    EXPECT_EQ(services::decodeGoogleDriveAboutEmail(R"({"user": {"emailAddress": "ann@example.com"}})"), "ann@example.com");
    // An empty address counts as no address.
    EXPECT_FALSE(services::decodeGoogleDriveAboutEmail(R"({"user": {"emailAddress": ""}})"));
    services::HttpResponse answer;
    answer.status = 403;
    answer.body = R"({"error": {"code": 403, "message": "quota", "errors": [{"reason": "storageQuotaExceeded"}]}})";
    const auto refused = services::googleDriveError(answer, std::nullopt);
    // The reason is taken from the entry in the errors array, while the description has to carry
    // the HTTP status.
    EXPECT_EQ(refused.userInfo.at(services::kGoogleDriveErrorReasonKey), "storageQuotaExceeded");
    EXPECT_NE(refused.description.find("403"), std::string::npos);
}

// Doubles as the sign-in delegate: each finished sign-in or restore appends a user and error pair
// to reports, and the tests wait for the count to grow.
class GoogleDriveClientTest : public ::testing::Test, public services::GoogleSignInDelegate {
protected:
    void SetUp() override {
        services::setDefaultKeychain(keychain);
        foundation::UserDefaults::resetStandard();
        // All three base URLs lead to the one fake, so signing in, refreshing tokens and Drive
        // calls stay on this machine.
        for (const char* key : {services::kGoogleAccountsBaseURLSetting, services::kGoogleOAuthBaseURLSetting,
                                services::kGoogleAPIBaseURLSetting})
            ASSERT_TRUE(services::ServiceSettings::store(key, fake.baseURL()));
        // The sign-in objects are shared by the whole process, so an earlier test's state has to
        // be cleared before the client identifier is set.
        services::GoogleSignIn::shared().reset();
        services::SignInClient::shared().configure("c1");
    }
    void TearDown() override {
        // Checked here so that a breach of the fake's rules fails a test even if its body never
        // looks.
        EXPECT_EQ(fake.violations(), std::vector<std::string>{});
        // linkedSession() uses live-1 and refresh-1, so finding such a prefix in a target means
        // that a token went into the URL.
        for (const auto& target : fake.requestedTargets())
            for (const char* secret : {"live-", "refresh-", "code-"}) EXPECT_EQ(target.find(secret), std::string::npos) << target;
        ui::setSignInLauncher(nullptr);
        services::GoogleSignIn::shared().reset();
        services::SignInClient::shared().reset();
        // Connections kept for reuse are closed while the fake they lead to still exists.
        services::HttpClient::closeIdleConnections();
        services::setDefaultKeychain(nullptr);
        foundation::UserDefaults::resetStandard();
    }
    void signInDidFinish(const std::optional<services::GoogleUser>& user, const std::optional<foundation::Error>& error) override {
        reports.emplace_back(user, error);
    }
    // Gives the fake and the session the same token pair, so requests made through the session
    // carry a token that the fake knows.
    std::shared_ptr<services::OAuthSession> linkedSession() {
        fake.link("live-1", "refresh-1");
        auto session = std::make_shared<services::OAuthSession>(
            services::OAuthClientConfiguration{services::kGoogleSignInKeychainService, "c1", "", fake.baseURL() + "/token"});
        EXPECT_TRUE(session->store({"live-1", "refresh-1", 0}));
        return session;
    }

    testsupport::TempDataRoot root;
    std::shared_ptr<services::FakeKeychain> keychain = std::make_shared<services::FakeKeychain>();
    testsupport::GoogleDriveFake fake{"c1"};
    std::vector<std::pair<std::optional<services::GoogleUser>, std::optional<foundation::Error>>> reports;
};

// Breaks the first chunk midway and follows the upload to its end: the client asks the session
// what it kept and resumes there.
TEST_F(GoogleDriveClientTest, AChunkCutShortGoesOnFromWhatTheSessionHolds) {
    services::GoogleDriveClient drive;
    drive.setAuthorizer(linkedSession());
    drive.setChunkBytes(2 * services::GoogleDriveClient::kChunkQuantum + 1000);
    // The size is rounded down to a whole number of quanta, so the extra 1000 bytes vanish.
    EXPECT_EQ(drive.chunkBytes(), 2 * services::GoogleDriveClient::kChunkQuantum);
    const std::string folder = fake.putFolder("Tarvessa");
    std::string bytes;
    // The pattern repeats every 251 bytes, which does not divide 262144, so a chunk read a quantum
    // too early or too late would change the stored content.
    for (std::uint64_t n = 0; n < 1200000; ++n) bytes += static_cast<char>((n * 7919) % 251);
    const std::string path = foundation::joinPath(root.path(), "archive.backup");
    ASSERT_TRUE(foundation::writeFileAtomically(path, bytes));
    // The first chunk's connection drops after 300000 bytes: 262144 of them are kept.
    fake.dropNextChunkAfter(300000);
    std::optional<services::GoogleDriveFile> made;
    bool done = false;
    std::uint64_t lastProgress = 0;
    drive.upload(path, "archive.backup", folder, "application/x-zip",
                 [&](std::uint64_t sent, std::uint64_t total) {
                     EXPECT_EQ(total, bytes.size());
                     lastProgress = sent;
                 },
                 [&](const auto& file, const auto& error) {
                     made = file;
                     EXPECT_FALSE(error);
                     done = true;
                 });
    // The callbacks write to locals by reference and run inside this loop. If 60 seconds pass
    // first, made is still empty and the next check ends the test.
    foundation::RunLoop::runUntil([&] { return done; }, 60);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->size, bytes.size());
    EXPECT_EQ(made->md5Checksum, testsupport::GoogleDriveFake::md5(bytes));
    EXPECT_EQ(fake.filesIn(folder), (std::map<std::string, std::string>{{"archive.backup", bytes}}));
    // One drop leads to one question about what the session holds.
    EXPECT_EQ(fake.requests("upload.status"), 1);
    // The cut chunk, then from 262144 on in chunks of 512 KiB.
    const auto sizes = fake.chunkSizes();
    // 1200000 - 262144 leaves 937856 bytes: a full chunk of 524288 and a last one of 413568.
    ASSERT_EQ(sizes.size(), 3u);
    // Bounds, not an exact figure, because more than 300000 bytes may have come in when the
    // connection was cut.
    EXPECT_GE(sizes[0], 300000u);
    EXPECT_LT(sizes[0], 524288u);
    EXPECT_EQ(sizes[1], 524288u);
    EXPECT_EQ(sizes[2], 413568u);
    // Progress ends at the file's size, so the bytes sent twice are not counted twice.
    EXPECT_EQ(lastProgress, bytes.size());
}

// The server that opens the session names another host for the upload. The client must report a
// bad answer and send no part of the file.
TEST_F(GoogleDriveClientTest, AnUploadSessionElsewhereIsRefusedBeforeAByteGoes) {
    testsupport::LoopbackHttpServer elsewhere;
    elsewhere.server().Post("/upload/drive/v3/files", [&](const httplib::Request&, httplib::Response& response) {
        response.set_header("Location", "http://127.0.0.2:9/upload/drive/v3/files?upload_id=x");
        response.status = 200;
    });
    int puts = 0;
    // Counts any PUT to the answering server, whatever its path.
    elsewhere.server().Put(".*", [&](const httplib::Request&, httplib::Response&) { ++puts; });
    elsewhere.start();
    // Replaces only the API address stored by SetUp(); the token endpoint still belongs to the
    // fake.
    ASSERT_TRUE(services::ServiceSettings::store(services::kGoogleAPIBaseURLSetting, elsewhere.url()));
    services::GoogleDriveClient drive;
    drive.setAuthorizer(linkedSession());
    const std::string path = foundation::joinPath(root.path(), "a.backup");
    ASSERT_TRUE(foundation::writeFileAtomically(path, std::string("archive")));
    std::optional<foundation::Error> failure;
    bool done = false;
    drive.upload(path, "a.backup", "", "application/x-zip", nullptr, [&](const auto& file, const auto& error) {
        EXPECT_FALSE(file);
        failure = error;
        done = true;
    });
    foundation::RunLoop::runUntil([&] { return done; }, 30);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, services::GoogleDriveBadAnswer);
    EXPECT_EQ(puts, 0);
}

// Follows the shared sign-in through four reports in a row: nothing to restore, a sign-in through
// the browser, one without it, and one without a client identifier.
TEST_F(GoogleDriveClientTest, TheSignInStoresTheTokensAndNamesTheUser) {
    // The deleter does nothing because the test framework owns the fixture; the delegate interface
    // merely wants a shared pointer.
    auto self = std::shared_ptr<GoogleDriveClientTest>(this, [](auto*) {});
    auto& signIn = services::GoogleSignIn::shared();
    signIn.setDelegate(self);
    // Nothing stored: a restore says so without a request.
    signIn.restorePreviousSignIn();
    foundation::RunLoop::runUntil([&] { return !reports.empty(); }, 5);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].second->code, services::OAuthNotLinked);
    EXPECT_TRUE(fake.requestedTargets().empty());

    fake.setEmail("a'b@example.com");
    // Plays the browser on a detached thread, so the launcher returns at once and the main thread
    // is free to run its loop. The URL is copied into the thread because the reference ends with
    // this call.
    ui::setSignInLauncher([](const std::string& url, std::string*) {
        std::thread([url] {
            const auto hostEnd = url.find('/', 7);
            httplib::Client browser(url.substr(0, hostEnd));
            browser.set_follow_location(true);
            browser.Get(url.substr(hostEnd));
        }).detach();
        return true;
    });
    signIn.signIn();
    foundation::RunLoop::runUntil([&] { return reports.size() == 2; }, 30);
    ASSERT_EQ(reports.size(), 2u);
    ASSERT_TRUE(reports[1].first) << reports[1].second->description;
    EXPECT_EQ(reports[1].first->email, "a'b@example.com");
    // The tokens are filed under the sign-in's service name and the client identifier.
    EXPECT_TRUE(keychain->read(services::kGoogleSignInKeychainService, "c1"));
    EXPECT_EQ(fake.requests("auth"), 1);

    // Signed in once, a second sign-in asks no browser.
    signIn.signIn();
    foundation::RunLoop::runUntil([&] { return reports.size() == 3; }, 30);
    ASSERT_TRUE(reports[2].first);
    EXPECT_EQ(fake.requests("auth"), 1);

    // Without a client identifier the service is not set up.
    services::SignInClient::shared().configure("");
    signIn.signIn();
    foundation::RunLoop::runUntil([&] { return reports.size() == 4; }, 5);
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[3].second->code, services::OAuthNotConfigured);
    // The delegate pointer does not keep the fixture alive, so it is removed before the fixture
    // goes.
    signIn.setDelegate({});
}

}  // namespace
