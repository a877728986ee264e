/*
 * Runs an OAuth session over real HTTP against a loopback server that plays both the token
 * endpoint and one protected call. The server accepts only the bearer token equal to liveToken, so
 * a test makes the session's token stale by changing that string. Each request then goes through
 * the session, which may fetch a new token from /token, store it in the fake keychain and resend.
 * The handlers take the mutex because they do not run on the test's thread, while the answers
 * arrive through the run loop that the tests pump with wait. Expiry is measured on a manual clock,
 * so it moves only when a test advances it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Scheduler.h"
#include "platform/services/Keychain.h"
#include "platform/services/OAuthSession.h"
#include "tests/support/http/LoopbackHttpServer.h"
#include "tests/support/ManualTime.h"
#include "tests/support/TempDataRoot.h"

using services::OAuthSession;
using services::OAuthTokens;

namespace {

// A token endpoint and one API call that wants the live token.
class OAuthSessionTest : public ::testing::Test {
protected:
    // The keychain is installed before the session is built, and the routes are registered before
    // the server starts. The session comes last because its configuration holds the token address
    // of the started server.
    void SetUp() override {
        services::setDefaultKeychain(keychain);
        fake.server().Post("/token", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex);
            forms.push_back(request.params);
            // A test that sets tokenFailure gets a 400 with that OAuth error code. The early
            // return leaves issued and liveToken as they were, so issued counts granted tokens
            // only.
            if (!tokenFailure.empty()) {
                response.status = 400;
                response.set_content("{\"error\":\"" + tokenFailure + "\"}", "application/json");
                return;
            }
            // The first grant gives "access-1", the second "access-2". liveToken moves along with
            // it, so /call accepts a newly issued token at once.
            ++issued;
            liveToken = "access-" + std::to_string(issued);
            std::string body = "{\"access_token\":\"" + liveToken + "\",\"expires_in\":14400,\"token_type\":\"bearer\"";
            // Only the code exchange returns a refresh token. A renewal answers without one, so
            // the session has to keep the one it already had.
            if (request.get_param_value("grant_type") == "authorization_code") body += ",\"refresh_token\":\"refresh-1\"";
            response.set_content(body + "}", "application/json");
        });
        fake.server().Post("/call", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex);
            const std::string used = request.get_header_value("Authorization");
            // Recorded before the verdict, so refused attempts count in calls as well as accepted
            // ones.
            calls.push_back(used);
            if (refuseAll || used != "Bearer " + liveToken) {
                response.status = 401;
                response.set_content("{\"error\":\"expired_access_token\"}", "application/json");
                return;
            }
            response.set_content("{\"ok\":1}", "application/json");
        });
        fake.start();
        session = std::make_shared<OAuthSession>(services::OAuthClientConfiguration{
            "MoodTestOAuth", "client-7", "", fake.url("/token")});
    }
    void TearDown() override {
        // This runs before the members are destroyed, so idle connections are closed while the
        // server still exists.
        services::HttpClient::closeIdleConnections();
        services::setDefaultKeychain(nullptr);
    }

    struct Call {
        bool done = false;
        long status = 0;
        std::optional<foundation::Error> error;
    };
    // The callback writes through a reference, so the Call must outlive the answer. The returned
    // task is needed only for cancelling: several tests drop it and still get their answer.
    std::shared_ptr<services::ServiceTask> call(Call& out) {
        services::HttpRequest request;
        request.method = "POST";
        request.url = fake.url("/call");
        return session->send(request, [&out](const services::HttpResponse& response, const std::optional<foundation::Error>& error) {
            out = {true, response.status, error};
        });
    }
    // Answers are delivered by the run loop, so blocking the thread would never see them. False
    // means the time limit passed first.
    static bool wait(const std::function<bool()>& condition) { return foundation::RunLoop::runUntil(condition, 20); }
    // Puts the session and the server in agreement on access-0, expiring the given number of
    // seconds after the manual clock's present time.
    void link(double expiresIn = 14400) {
        liveToken = "access-0";
        ASSERT_TRUE(session->store({"access-0", "refresh-1", time.now().timeIntervalSince1970() + expiresIn}));
    }

    testsupport::TempDataRoot root;
    testsupport::ManualTime time;
    std::shared_ptr<services::FakeKeychain> keychain = std::make_shared<services::FakeKeychain>();
    testsupport::LoopbackHttpServer fake;
    std::shared_ptr<OAuthSession> session;
    std::mutex mutex;
    std::vector<httplib::Params> forms;
    std::vector<std::string> calls;
    std::string liveToken, tokenFailure;
    bool refuseAll = false;
    int issued = 0;
};

TEST_F(OAuthSessionTest, TheCodeIsSwappedForTokensKeptOnlyInTheKeychain) {
    session = std::make_shared<OAuthSession>(
        services::OAuthClientConfiguration{"MoodTestOAuth", "client-7", "s3cret", fake.url("/token")});
    // The outer optional tells whether the callback ran, the inner one holds its error. Success is
    // therefore an outcome that has a value which is itself empty.
    std::optional<std::optional<foundation::Error>> outcome;
    session->exchange({"the-code", "the-verifier", "http://127.0.0.1:53135/"},
                      [&](const std::optional<foundation::Error>& error) { outcome = error; });
    ASSERT_TRUE(wait([&] { return outcome.has_value(); }));
    EXPECT_FALSE(*outcome);
    ASSERT_EQ(forms.size(), 1u);
    const auto field = [&](const char* name) { return forms[0].count(name) ? forms[0].find(name)->second : "<none>"; };
    EXPECT_EQ(field("grant_type"), "authorization_code");
    EXPECT_EQ(field("code"), "the-code");
    EXPECT_EQ(field("code_verifier"), "the-verifier");
    EXPECT_EQ(field("redirect_uri"), "http://127.0.0.1:53135/");
    EXPECT_EQ(field("client_id"), "client-7");
    EXPECT_EQ(field("client_secret"), "s3cret");

    const auto stored = keychain->read("MoodTestOAuth", "client-7");
    ASSERT_TRUE(stored);
    const auto tokens = OAuthTokens::fromJSON(*stored);
    ASSERT_TRUE(tokens);
    EXPECT_EQ(tokens->accessToken, "access-1");
    EXPECT_EQ(tokens->refreshToken, "refresh-1");
    // The answer's expires_in of 14400 is turned into an absolute time. The manual clock has not
    // moved since, so the sum matches.
    EXPECT_DOUBLE_EQ(tokens->expiresAt, time.now().timeIntervalSince1970() + 14400);

    // A second session with the same configuration starts without tokens and finds them through
    // the keychain alone.
    auto again = std::make_shared<OAuthSession>(session->configuration());
    EXPECT_TRUE(again->load());
    EXPECT_EQ(again->tokens()->accessToken, "access-1");
}

TEST_F(OAuthSessionTest, AnExpiredTokenIsRenewedOnceForAllAndEachRequestResentOnce) {
    link();
    liveToken = "access-revoked-by-the-server";  // the service no longer takes access-0
    Call a, b, c;
    // All three start before the run loop is pumped, so each may go out with access-0. Whether a
    // 401 arrives before or after the renewal, it must not start a second one.
    call(a);
    call(b);
    call(c);
    ASSERT_TRUE(wait([&] { return a.done && b.done && c.done; }));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(b.status, 200);
    EXPECT_EQ(c.status, 200);
    EXPECT_EQ(issued, 1);  // one refresh for the three
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_EQ(forms[0].find("grant_type")->second, "refresh_token");
    EXPECT_EQ(forms[0].find("refresh_token")->second, "refresh-1");
    EXPECT_EQ(OAuthTokens::fromJSON(*keychain->read("MoodTestOAuth", "client-7"))->accessToken, "access-1");
    EXPECT_EQ(OAuthTokens::fromJSON(*keychain->read("MoodTestOAuth", "client-7"))->refreshToken, "refresh-1");
    // Three first sends refused with access-0, then three resends with access-1.
    EXPECT_EQ(calls.size(), 6u);

    // A token the service refuses even fresh: the 401 is the answer after one resend.
    calls.clear();
    refuseAll = true;
    Call refused;
    call(refused);
    ASSERT_TRUE(wait([&] { return refused.done; }));
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(OAuthSessionTest, ATokenAboutToExpireIsRenewedBeforeUse) {
    // One second inside the margin, so the token is still valid but already due for renewal.
    link(OAuthSession::kRefreshMarginSeconds - 1);
    liveToken = "access-0";
    Call renewed;
    call(renewed);
    ASSERT_TRUE(wait([&] { return renewed.done; }));
    EXPECT_EQ(renewed.status, 200);
    // The server would still have taken access-0, yet it never saw it: the renewal came from the
    // clock and not from a 401.
    EXPECT_EQ(calls, (std::vector<std::string>{"Bearer access-1"}));
}

TEST_F(OAuthSessionTest, ARevokedGrantUnlinksButTheNetworkNeverDoes) {
    link();
    // The call gets a 401, the renewal gets invalid_grant, and the session then forgets its tokens
    // and removes the keychain item.
    liveToken = "moved-on";
    tokenFailure = "invalid_grant";
    Call revoked;
    call(revoked);
    ASSERT_TRUE(wait([&] { return revoked.done; }));
    ASSERT_TRUE(revoked.error);
    EXPECT_EQ(revoked.error->code, services::OAuthNotLinked);
    EXPECT_FALSE(session->isLinked());
    EXPECT_FALSE(keychain->read("MoodTestOAuth", "client-7"));

    // The token endpoint unreachable (every resend too): the link stays.
    session = std::make_shared<OAuthSession>(services::OAuthClientConfiguration{
        "MoodTestOAuth", "client-7", "", "http://127.0.0.1:1/token"});
    link();
    liveToken = "moved-on";
    Call offline;
    call(offline);
    while (!offline.done) {
        // Resends wait on the manual clock, but each connection failure happens in real time. The
        // loop therefore waits for a pending timer before moving the clock on, and ends when the
        // request finally gives up.
        ASSERT_TRUE(wait([&] { return offline.done || foundation::Scheduler::shared().count() > 0; }));
        time.advance(60);
    }
    ASSERT_TRUE(offline.error);
    // The transport error reaches the caller as it is, not turned into OAuthNotLinked.
    EXPECT_EQ(offline.error->domain, services::kHttpClientErrorDomain);
    EXPECT_TRUE(session->isLinked());
    EXPECT_TRUE(keychain->read("MoodTestOAuth", "client-7"));
}

TEST_F(OAuthSessionTest, AKeychainThatCannotBeReadIsNotLinkedAndNotWrittenOver) {
    link();
    // Taken after link has stored its tokens, so any later write would show as a higher count.
    const int stores = keychain->storeCount();
    keychain->setDamaged(true);
    std::string logged;
    foundation::setLogSink([&](foundation::LogLevel, std::string_view, std::string_view line) { logged += line; });
    auto reader = std::make_shared<OAuthSession>(session->configuration());
    EXPECT_FALSE(reader->load());
    // The sink holds a reference to a local string, so it is removed before that string goes out
    // of scope.
    foundation::setLogSink({});
    EXPECT_NE(logged.find("cannot be read"), std::string::npos) << logged;
    Call unlinked;
    auto task = reader->send({}, [&](const services::HttpResponse&, const std::optional<foundation::Error>& error) {
        unlinked.done = true;
        unlinked.error = error;
    });
    ASSERT_TRUE(wait([&] { return unlinked.done; }));
    EXPECT_EQ(unlinked.error->code, services::OAuthNotLinked);
    EXPECT_FALSE(reader->store({"x", "y", 0}));
    EXPECT_EQ(keychain->storeCount(), stores);
    keychain->setDamaged(false);
    EXPECT_TRUE(reader->load());  // the item is still there
}

TEST_F(OAuthSessionTest, ACancelledRequestAnswersNothing) {
    link();
    Call cancelled;
    auto task = call(cancelled);
    task->cancel();
    // The condition is never true, so the loop runs for the full time and gives a stray answer the
    // chance to arrive.
    foundation::RunLoop::runUntil([] { return false; }, 0.3);
    EXPECT_FALSE(cancelled.done);

    // Cancelled while the token is renewed: the resend never goes.
    liveToken = "moved-on";
    Call renewing;
    auto second = call(renewing);
    // issued rises inside the token handler, so the cancel falls after the grant and around the
    // moment of the resend.
    ASSERT_TRUE(wait([&] { return issued > 0; }));
    second->cancel();
    foundation::RunLoop::runUntil([] { return false; }, 0.3);
    EXPECT_FALSE(renewing.done);
    std::lock_guard lock(mutex);
    // The first request may or may not have reached the server before its cancel, hence an upper
    // bound. The lock is needed because nothing waited for the cancelled requests to end.
    EXPECT_LE(calls.size(), 2u);
}

}  // namespace
