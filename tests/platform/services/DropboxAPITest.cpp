/*
 * Drives the Dropbox client's calls from request to answer against a fake server, and checks the
 * header escaping and JSON decoding on their own. The fixture points the API, content and web
 * addresses at the fake and gives the shared client a session whose tokens the fake knows. Calls
 * answer through callbacks, so a test starts one, runs the loop until a flag is set, then inspects
 * both the answer and what the fake received. Retries wait on a manual clock, which the test must
 * advance itself. Each fixture test ends by checking that the fake saw no violation and no token
 * in a request target.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/DropboxClient.h"
#include "platform/services/Keychain.h"
#include "platform/services/ServiceSettings.h"
#include "tests/support/ManualTime.h"
#include "tests/support/TempDataRoot.h"
#include "tests/support/http/DropboxFake.h"

using services::DropboxClient;

namespace {

// The escaped text must stay valid JSON with the same meaning, in plain ASCII, so that it can
// travel in a header.
TEST(DropboxAPIArgTest, EverythingBeyondASCIIIsEscaped) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"path":"/Mood iPhone_14122026_0930.backup"})", R"({"path":"/Mood iPhone_14122026_0930.backup"})"},
        {"{\"path\":\"/J\xC3\xA4rvi\"}", R"({"path":"/J\u00e4rvi"})"},
        // An ICU time: "9:30\u202FAM".
        {"{\"path\":\"/9:30\xE2\x80\xAF" "AM\"}", R"({"path":"/9:30\u202fAM"})"},
        {"{\"path\":\"/\xF0\x9F\x98\x80\"}", R"({"path":"/\ud83d\ude00"})"},
        {"{\"path\":\"/a\x7f" "b\"}", R"({"path":"/a\u007fb"})"},
        {R"({"a":"quote \" and \\"})", R"({"a":"quote \" and \\"})"},
    };
    for (const auto& [json, arg] : cases) {
        SCOPED_TRACE(json);
        EXPECT_EQ(services::dropboxAPIArg(json), arg);
    }
    // Broken JSON gives no value, not a partly escaped one.
    EXPECT_EQ(services::dropboxAPIArg("{\"path\":"), std::nullopt);
}

TEST(DropboxDecoderTest, ListingsAreReadStrictly) {
    // The folder entry has no size or time and is still accepted, while a file without its time is
    // refused below.
    const auto page = services::decodeDropboxListPage(
        R"({"entries":[{".tag":"file","name":"A.BACKUP","path_lower":"/a.backup","path_display":"/A.BACKUP","id":"id:1",)"
        R"("server_modified":"2026-12-14T09:30:00Z","rev":"1","size":12,"content_hash":"ab"},)"
        R"({".tag":"folder","name":"photos","path_lower":"/photos","id":"id:2"}],"cursor":"c1","has_more":true})");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->entries.size(), 2u);
    EXPECT_EQ(page->entries[0].pathLower, "/a.backup");
    EXPECT_EQ(page->entries[0].serverModified, "2026-12-14T09:30:00Z");
    EXPECT_EQ(page->entries[0].size, 12u);
    EXPECT_EQ(page->entries[1].tag, "folder");
    EXPECT_TRUE(page->hasMore);
    EXPECT_EQ(page->cursor, "c1");

    // These cover a wrong root, a wrong type for entries, a missing has_more, more pages promised
    // with an empty cursor, a size that is negative or a string, a file without its time, an
    // unknown tag and a name that is a number. One bad entry fails the whole page.
    const char* bad[] = {
        "",
        "[]",
        R"({"entries":{},"cursor":"c","has_more":false})",
        R"({"entries":[],"cursor":"c"})",
        R"({"entries":[],"cursor":"","has_more":true})",
        R"({"entries":[{".tag":"file","name":"a","server_modified":"x","size":-1}],"cursor":"c","has_more":false})",
        R"({"entries":[{".tag":"file","name":"a","server_modified":"x","size":"12"}],"cursor":"c","has_more":false})",
        R"({"entries":[{".tag":"file","name":"a","size":1}],"cursor":"c","has_more":false})",
        R"({"entries":[{".tag":"link","name":"a"}],"cursor":"c","has_more":false})",
        R"({"entries":[{".tag":"file","name":7,"server_modified":"x","size":1}],"cursor":"c","has_more":false})",
    };
    for (const char* json : bad) {
        SCOPED_TRACE(json);
        // A fresh error for each case, so a code left by the previous one can't pass for this one.
        foundation::Error error;
        EXPECT_FALSE(services::decodeDropboxListPage(json, &error));
        EXPECT_EQ(error.code, services::DropboxBadAnswer);
    }
    EXPECT_EQ(services::decodeDropboxDisplayName(R"({"name":{"display_name":"Ann"}})"), "Ann");
    // A name given as plain text is refused, since the display name is read from inside an object.
    EXPECT_FALSE(services::decodeDropboxDisplayName(R"({"name":"Ann"})"));
}

// The client over a linked session, against the fake.
class DropboxAPITest : public ::testing::Test {
protected:
    // The order matters: keychain, settings and the fake's tokens are in place before the session
    // stores its own and the client receives it.
    void SetUp() override {
        services::setDefaultKeychain(keychain);
        foundation::UserDefaults::resetStandard();
        for (const char* key : {services::kDropboxAPIBaseURLSetting, services::kDropboxContentBaseURLSetting,
                                services::kDropboxWebBaseURLSetting})
            ASSERT_TRUE(services::ServiceSettings::store(key, fake.baseURL()));
        // The fake and the session must hold the same pair, or the first call would already meet
        // an unknown token.
        fake.link("live-1", "refresh-1");
        session = std::make_shared<services::OAuthSession>(
            services::OAuthClientConfiguration{"MoodDropboxOAuth", "fake-app-key", "", fake.baseURL() + "/oauth2/token"});
        // The expiry is 14400 seconds, four hours, ahead of the manual clock, so the session sees
        // a valid token until a test makes the fake reject it.
        ASSERT_TRUE(session->store({"live-1", "refresh-1", time.now().timeIntervalSince1970() + 14400}));
        // The client is shared by the whole process, so what an earlier test left is cleared
        // before this session goes in.
        client().reset();
        client().setSession(session);
    }
    void TearDown() override {
        EXPECT_EQ(fake.violations(), std::vector<std::string>{});
        // Tokens don't belong in a URL. The prefix "live-" also catches a later access token that
        // begins the same way.
        for (const auto& target : fake.requestedTargets())
            for (const char* secret : {"live-", "refresh-1"}) EXPECT_EQ(target.find(secret), std::string::npos) << target;
        // TearDown runs before the members are destroyed, so the client and its idle connections
        // are let go while the fake still exists.
        client().reset();
        services::HttpClient::closeIdleConnections();
        services::setDefaultKeychain(nullptr);
        foundation::UserDefaults::resetStandard();
    }
    static DropboxClient& client() { return DropboxClient::shared(); }
    // Gives up at the limit and returns false, so callers assert on it and a lost callback ends
    // the test.
    static bool wait(const std::function<bool()>& condition) { return foundation::RunLoop::runUntil(condition, 20); }

    // done tells an answer with no entries apart from no answer yet.
    struct Listing {
        bool done = false;
        std::vector<services::DropboxMetadata> entries;
        std::optional<foundation::Error> error;
    };
    // The callback writes into out by reference, so out must live until the answer comes or the
    // task is cancelled. The returned task is needed just for cancelling.
    std::shared_ptr<services::ServiceTask> list(Listing& out) {
        return client().listFolder("", [&out](const auto& entries, const auto& error) {
            out.done = true;
            if (entries) out.entries = *entries;
            out.error = error;
        });
    }

    testsupport::TempDataRoot root;
    testsupport::ManualTime time;
    std::shared_ptr<services::FakeKeychain> keychain = std::make_shared<services::FakeKeychain>();
    testsupport::DropboxFake fake;
    std::shared_ptr<services::OAuthSession> session;
};

// Five files at two per page come as 2, 2 and 1: one first request and two continuations.
TEST_F(DropboxAPITest, AListingWalksEveryPageAndOutlivesAnExpiredToken) {
    for (int n = 0; n < 5; ++n) fake.putFile("Mood_" + std::to_string(n) + ".backup", "x", "2026-12-14T09:3" + std::to_string(n) + ":00Z");
    fake.setPageSize(2);
    Listing first;
    list(first);
    ASSERT_TRUE(wait([&] { return first.done; }));
    ASSERT_FALSE(first.error) << first.error->localizedDescription();
    ASSERT_EQ(first.entries.size(), 5u);
    EXPECT_EQ(first.entries[4].name, "Mood_4.backup");
    EXPECT_EQ(fake.requests("files/list_folder/continue"), 2);

    // The token expires between two listings: one renewal, the call resent once.
    fake.expireAccessToken();
    Listing second;
    list(second);
    ASSERT_TRUE(wait([&] { return second.done; }));
    EXPECT_FALSE(second.error);
    EXPECT_EQ(second.entries.size(), 5u);
    // One renewal serves the second listing, and the session must keep the renewed token, or the
    // next call would fail again.
    EXPECT_EQ(fake.requests("oauth2/token"), 1);
    EXPECT_EQ(session->tokens()->accessToken, fake.liveToken());
}

TEST_F(DropboxAPITest, ServiceErrorsAndRateLimitsAreAnsweredAsTheServiceMeansThem) {
    // The fake refuses one request with 429 and asks for a wait of 3 seconds.
    fake.failNext("files/list_folder", 429, 1, 3);
    Listing limited;
    list(limited);
    // The clock may move only once the retry is scheduled; moved earlier, the wait would be
    // counted from the later time.
    ASSERT_TRUE(wait([] { return foundation::Scheduler::shared().count() > 0; }));
    time.advance(2.9);
    // The condition is never true, so this just gives a resend that came too early the chance to
    // show. At 2.9 seconds the count must still be 1; the last 0.1 releases it.
    foundation::RunLoop::runUntil([] { return false; }, 0.05);
    EXPECT_EQ(fake.requests("files/list_folder"), 1);
    time.advance(0.1);
    ASSERT_TRUE(wait([&] { return limited.done; }));
    EXPECT_FALSE(limited.error);
    EXPECT_EQ(fake.requests("files/list_folder"), 2);

    // A 409 reaches the caller as an error, with the service's own summary kept in userInfo for
    // telling causes apart.
    fake.failNext("files/list_folder", 409);
    Listing refused;
    list(refused);
    ASSERT_TRUE(wait([&] { return refused.done; }));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, services::DropboxServiceError);
    EXPECT_EQ(refused.error->userInfo.at(services::kDropboxErrorSummaryKey), "too_many_requests/");
}

TEST_F(DropboxAPITest, TheAccountIsAskedForAndTheTokenRevoked) {
    client().setup("fake-app-key");
    std::optional<std::string> name;
    client().currentAccount([&](const auto& account, const auto& error) {
        EXPECT_FALSE(error);
        name = account ? account->displayName : "<none>";
    });
    ASSERT_TRUE(wait([&] { return name.has_value(); }));
    EXPECT_EQ(*name, "Ann Example");

    bool revoked = false;
    client().revokeToken([&](const auto& error) {
        EXPECT_FALSE(error);
        revoked = true;
    });
    ASSERT_TRUE(wait([&] { return revoked; }));
    // The callback alone would not prove it; the fake must have received the revocation.
    EXPECT_TRUE(fake.revoked());
}

TEST_F(DropboxAPITest, ACancelledListingAnswersNothing) {
    // Three files at one per page need several requests, so the cancel falls inside the listing
    // and not after it.
    fake.setPageSize(1);
    for (int n = 0; n < 3; ++n) fake.putFile("f" + std::to_string(n), "x", "2026-12-14T09:30:00Z");
    Listing cancelled;
    auto task = list(cancelled);
    ASSERT_TRUE(wait([&] { return fake.requests("files/list_folder") > 0; }));
    task->cancel();
    // Leaves time for an answer already on its way, which must not reach the callback.
    foundation::RunLoop::runUntil([] { return false; }, 0.3);
    EXPECT_FALSE(cancelled.done);
}

// A file that can't be opened reads as empty text, so comparing it with expected content fails.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bytes repeat every 251 positions, which doesn't divide the chunk size of 4096. The chunks of
// a file therefore begin differently: position 0 holds the seed, position 4096 the seed plus 58
// and position 8192 the seed plus 116. A chunk lost, doubled or put at the wrong offset changes
// the result.
std::string pattern(std::size_t size, char seed) {
    std::string bytes(size, '\0');
    for (std::size_t n = 0; n < size; ++n) bytes[n] = static_cast<char>(seed + n * 7 % 251);
    return bytes;
}

TEST_F(DropboxAPITest, UploadSessionsGoChunkByChunkAndCommitInOneBatch) {
    // With 4096-byte chunks, 10000 bytes split into 4096, 4096 and 1808, and 3000 bytes fit in
    // one. The start request carries the first chunk, so two starts and two appends are expected.
    client().setChunkBytes(4096);
    const std::string big = pattern(10000, 'a'), small = pattern(3000, 'q');
    std::ofstream(root.path() + "/big", std::ios::binary) << big;
    std::ofstream(root.path() + "/small", std::ios::binary) << small;
    // A file already holds the second target name. That upload passes true as its last field and
    // replaces it; with false the commit is a conflict, as a later test shows.
    fake.putFile("Small.backup", "old bytes", "2026-12-01T08:00:00Z");
    fake.setServerTime("2026-12-14T10:15:00Z");

    std::uint64_t lastSent = 0, lastTotal = 0;
    std::optional<std::vector<DropboxClient::UploadResult>> results;
    std::optional<foundation::Error> batchError;
    bool done = false;
    // The first name holds a narrow no-break space and an umlaut, so it passes through the header
    // escaping.
    client().uploadBatch({{root.path() + "/big", "/Mood \xE2\x80\xAF\xC3\xA4.backup1", false},
                          {root.path() + "/small", "/Small.backup", true}},
                         [&](std::uint64_t sent, std::uint64_t total) {
                             // Progress may stand still but not go back. The total covers the
                             // whole batch: 10000 + 3000 = 13000.
                             EXPECT_GE(sent, lastSent);
                             lastSent = sent;
                             lastTotal = total;
                         },
                         [&](const auto& all, const auto& error) {
                             done = true;
                             results = all;
                             batchError = error;
                         });
    ASSERT_TRUE(wait([&] { return done; }));
    ASSERT_FALSE(batchError) << batchError->localizedDescription();
    ASSERT_EQ(results->size(), 2u);
    for (const auto& result : *results) EXPECT_FALSE(result.error) << result.dropboxPath << ": " << result.error->localizedDescription();
    EXPECT_EQ((*results)[0].metadata->size, 10000u);
    // The hash is worked out by the client from the file and by the fake from the bytes, and both
    // must match the one in the metadata.
    EXPECT_EQ((*results)[0].metadata->contentHash, services::dropboxContentHash(root.path() + "/big"));
    EXPECT_EQ((*results)[0].metadata->contentHash, testsupport::DropboxFake::contentHash(big));
    EXPECT_EQ((*results)[1].metadata->serverModified, "2026-12-14T10:15:00Z");
    const auto files = fake.files();
    // The fake keys its files by lower-case path. Comparing inside EXPECT_TRUE keeps a failure
    // from printing thousands of bytes.
    EXPECT_TRUE(files.at("/mood \xE2\x80\xAF\xC3\xA4.backup1").bytes == big);
    EXPECT_TRUE(files.at("/small.backup").bytes == small);
    EXPECT_EQ(fake.requests("files/upload_session/start"), 2);
    EXPECT_EQ(fake.requests("files/upload_session/append_v2"), 2);
    EXPECT_EQ(fake.requests("files/upload_session/finish_batch_v2"), 1);
    EXPECT_EQ(lastTotal, 13000u);
    EXPECT_EQ(services::dropboxContentHashOf(big), testsupport::DropboxFake::contentHash(big));
}

// A chunk whose connection drops part way is sent again at the same offset, after the retry's wait.
TEST_F(DropboxAPITest, AnUploadChunkCutShortIsSentAgain) {
    client().setChunkBytes(4096);
    const std::string bytes = pattern(10000, 'k');
    std::ofstream(root.path() + "/archive", std::ios::binary) << bytes;
    // The cut falls at byte 1000 of the first chunk, so it is the start request that gets
    // repeated.
    fake.dropNextUploadAfter(1000);
    std::optional<std::vector<DropboxClient::UploadResult>> results;
    std::optional<foundation::Error> batchError;
    bool done = false;
    client().uploadBatch({{root.path() + "/archive", "/Mood.backup1", false}}, {}, [&](const auto& all, const auto& error) {
        done = true;
        results = all;
        batchError = error;
    });
    // The clock doesn't move on its own. Each round waits for the end or for a scheduled retry,
    // then advances one second; without that the retry would never fire.
    while (!done) {
        ASSERT_TRUE(wait([&] { return done || foundation::Scheduler::shared().count() > 0; }));
        if (!done) time.advance(1);
    }
    ASSERT_FALSE(batchError) << batchError->localizedDescription();
    ASSERT_EQ(results->size(), 1u);
    ASSERT_FALSE((*results)[0].error) << (*results)[0].error->localizedDescription();
    EXPECT_EQ(fake.droppedUploads(), 1);
    EXPECT_EQ(fake.requests("files/upload_session/start"), 2);
    // Equal content shows that the 1000 bytes of the broken attempt were not kept in front of the
    // repeat.
    EXPECT_TRUE(fake.files().at("/mood.backup1").bytes == bytes);
}

TEST_F(DropboxAPITest, ACommitThatCannotBeMadeFailsThatFileAlone) {
    std::ofstream(root.path() + "/a", std::ios::binary) << "aaaa";
    std::ofstream(root.path() + "/b", std::ios::binary) << "bbbbbbbb";
    fake.putFile("a.backup", "old", "2026-12-01T08:00:00Z");
    // Two different refusals in one batch: "/a.backup" exists and may not be replaced, and the 8
    // bytes of "/b.backup" on top of the 3 already stored make 11, above the quota of 10.
    fake.setQuota(10);
    std::optional<std::vector<DropboxClient::UploadResult>> results;
    // The refusals are read from the results, one per file in the order given, so a caller must
    // look at each result's error.
    client().uploadBatch({{root.path() + "/a", "/a.backup", false}, {root.path() + "/b", "/b.backup", false}}, {},
                         [&](const auto& all, const auto&) { results = all; });
    ASSERT_TRUE(wait([&] { return results.has_value(); }));
    ASSERT_EQ(results->size(), 2u);
    ASSERT_TRUE((*results)[0].error);
    EXPECT_NE((*results)[0].error->description.find("conflict"), std::string::npos);
    ASSERT_TRUE((*results)[1].error);
    EXPECT_NE((*results)[1].error->description.find("insufficient_space"), std::string::npos);
    // A refused commit leaves the old file untouched and creates no new one.
    EXPECT_EQ(fake.files().at("/a.backup").bytes, "old");
    EXPECT_FALSE(fake.files().count("/b.backup"));
}

TEST_F(DropboxAPITest, ADownloadCutShortGoesOnByRange) {
    const std::string archive = pattern(300000, 'z');
    fake.putFile("Mood_14122026_0930.backup", archive, "2026-12-14T09:30:00Z");
    // The first answer breaks off after 100000 of 300000 bytes, and a second request has to bring
    // the rest.
    fake.dropNextDownloadAfter(100000);
    const std::string target = root.path() + "/download";
    std::optional<services::DropboxMetadata> metadata;
    std::optional<foundation::Error> failure;
    bool done = false;
    std::uint64_t lastReceived = 0;
    // The path is asked for in lower case, while the metadata gives the name in its original case.
    client().download("/mood_14122026_0930.backup", target,
                      [&](std::uint64_t received, std::uint64_t) { lastReceived = received; },
                      [&](const auto& result, const auto& error) {
                          done = true;
                          metadata = result;
                          failure = error;
                      });
    while (!done) {
        ASSERT_TRUE(wait([&] { return done || foundation::Scheduler::shared().count() > 0; }));
        if (!done) time.advance(1);
    }
    ASSERT_FALSE(failure) << failure->localizedDescription();
    EXPECT_EQ(metadata->name, "Mood_14122026_0930.backup");
    // The hash is taken over the joined file, so a gap or overlap at the seam would show.
    EXPECT_EQ(metadata->contentHash, services::dropboxContentHash(target));
    const std::string got = readAll(target);
    EXPECT_EQ(got.size(), archive.size());
    EXPECT_TRUE(got == archive);
    EXPECT_EQ(fake.requests("files/download"), 2);
    // Progress counts from the start of the file, so it ends at 300000 and not at the 200000 left
    // for the second request.
    EXPECT_EQ(lastReceived, 300000u);

    std::optional<foundation::Error> missing;
    // A missing file ends in an error with the service's summary. The progress callback may be
    // empty.
    client().download("/nothing.backup", root.path() + "/none", {}, [&](const auto&, const auto& error) { missing = error; });
    ASSERT_TRUE(wait([&] { return missing.has_value(); }));
    EXPECT_EQ(missing->userInfo.at(services::kDropboxErrorSummaryKey), "path/not_found/");
}

TEST_F(DropboxAPITest, FilesAreMovedDeletedAndFoldersMade) {
    fake.putFile("x.backup1", "new", "2026-12-14T10:15:00Z");
    fake.putFile("x.backup", "old", "2026-12-14T09:30:00Z");
    struct Step {
        std::function<std::shared_ptr<services::ServiceTask>(DropboxClient::MetadataCompletion)> run;
        std::string summary;  // empty: success
    };
    // The steps share one state and depend on their order. The move is refused while the target
    // exists, works once the target is deleted, and leaves nothing at the old path for the second
    // delete. Making the same folder twice is a conflict.
    const Step steps[] = {
        {[](auto done) { return client().move("/x.backup1", "/x.backup", done); }, "to/conflict/file/"},
        {[](auto done) { return client().deletePath("/x.backup", done); }, ""},
        {[](auto done) { return client().move("/x.backup1", "/x.backup", done); }, ""},
        {[](auto done) { return client().deletePath("/x.backup1", done); }, "path_lookup/not_found/"},
        {[](auto done) { return client().createFolder("/photos", done); }, ""},
        {[](auto done) { return client().createFolder("/photos", done); }, "path/conflict/folder/"},
    };
    for (const Step& step : steps) {
        bool done = false;
        std::optional<foundation::Error> failure;
        step.run([&](const auto&, const auto& error) {
            done = true;
            failure = error;
        });
        ASSERT_TRUE(wait([&] { return done; }));
        // A success compares as empty text, so an unexpected error shows its summary in the
        // failure.
        EXPECT_EQ(failure ? failure->userInfo.at(services::kDropboxErrorSummaryKey) : "", step.summary);
    }
    ASSERT_EQ(fake.files().size(), 1u);
    // "new" shows that the moved file took the place of the deleted one.
    EXPECT_EQ(fake.files().at("/x.backup").bytes, "new");
    EXPECT_EQ(fake.folders(), std::vector<std::string>{"/photos"});
}

}  // namespace
