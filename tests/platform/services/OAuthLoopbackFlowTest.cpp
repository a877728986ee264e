/*
 * Runs the loopback sign-in flow over real HTTP on 127.0.0.1. A launcher records the address meant
 * for the browser, visit() plays the browser's return to the redirect address, and the flow's
 * callback fills an Outcome. That callback is delivered through the run loop, so tests pump the
 * loop until the Outcome is done before reading a code or an error. The timeout follows manual
 * time and needs no real waiting. The last tests check the PKCE helpers and start a real script as
 * the browser.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "platform/foundation/RunLoop.h"
#include "platform/services/OAuthLoopbackFlow.h"
#include "platform/services/ServiceSettings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/SignInBrowser.h"
#include "tests/support/http/LoopbackHttpServer.h"
#include "tests/support/ManualTime.h"
#include "tests/support/TempDataRoot.h"

using services::OAuthLoopbackFlow;

namespace {

// Gives the fields with percent-encoding undone. Without a '?', find gives npos, and npos + 1
// wraps to 0, so the whole text is parsed. A repeated name keeps its last value.
std::map<std::string, std::string> queryOf(const std::string& url) {
    std::map<std::string, std::string> fields;
    httplib::Params params;
    httplib::detail::parse_query_text(url.substr(url.find('?') + 1), params);
    for (const auto& [name, value] : params) fields[name] = value;
    return fields;
}

// Starts as not done with both optionals empty; the tests expect a finished flow to have filled
// either the code or the error.
struct Outcome {
    bool done = false;
    std::optional<services::OAuthAuthorizationCode> code;
    std::optional<foundation::Error> error;
};

class OAuthLoopbackFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Nothing is opened: the address is stored and browserWorks decides the result, read at
        // the moment of launch. The reason is written only on failure and only if the caller
        // passed somewhere to put it.
        ui::setSignInLauncher([this](const std::string& url, std::string* error) {
            opened.push_back(url);
            if (!browserWorks && error) *error = "no such browser";
            return browserWorks;
        });
    }
    // The launcher captured this fixture, so it must be gone before the fixture is.
    void TearDown() override { ui::setSignInLauncher(nullptr); }

    // The callback holds the outcome by reference, so the outcome has to outlive any call the flow
    // may still make. Port 0 asks for any free port. The client id holds a space and a slash to
    // put the encoding to work.
    std::shared_ptr<OAuthLoopbackFlow> start(Outcome& outcome, int port = 0) {
        services::OAuthFlowRequest request{"https://www.example.com/oauth2/authorize", "app key/1",
                                           {{"token_access_type", "offline"}, {"scope", "a.read b.write"}}, port,
                                           "/oauth/callback"};
        return OAuthLoopbackFlow::start(request, [&outcome](const auto& code, const auto& error) {
            // A second call for the same flow would fail here.
            EXPECT_FALSE(outcome.done);
            outcome = {true, code, error};
        });
    }
    // The browser's visit of the redirect.
    static int visit(const std::string& redirectURI, const std::string& query) {
        const auto hostEnd = redirectURI.find('/', 7);
        httplib::Client client(redirectURI.substr(0, hostEnd));
        client.set_connection_timeout(5);
        // This blocks the test's thread without pumping the run loop, so the listener has to
        // answer from another thread.
        const auto result = client.Get(redirectURI.substr(hostEnd) + query);
        // -1 means that no answer came at all, which the tests take as the sign of a closed
        // listener.
        return result ? result->status : -1;
    }

    testsupport::TempDataRoot root;
    testsupport::ManualTime time;
    std::vector<std::string> opened;
    bool browserWorks = true;
};

TEST_F(OAuthLoopbackFlowTest, TheBrowserGetsAPkceAddressAndTheListenerTakesOnlyItsState) {
    Outcome outcome;
    auto flow = start(outcome);
    ASSERT_EQ(opened.size(), 1u);
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(opened[0].rfind("https://www.example.com/oauth2/authorize?", 0), 0u) << opened[0];
    auto query = queryOf(opened[0]);
    EXPECT_EQ(query["response_type"], "code");
    EXPECT_EQ(query["client_id"], "app key/1");
    EXPECT_EQ(query["code_challenge_method"], "S256");
    EXPECT_EQ(query["token_access_type"], "offline");
    EXPECT_EQ(query["scope"], "a.read b.write");
    // The state in the address is the flow's own, and a redirect has to bring it back to be
    // accepted.
    EXPECT_EQ(query["state"], flow->state());
    EXPECT_GE(flow->state().size(), 32u);
    EXPECT_EQ(query["redirect_uri"], flow->redirectURI());
    EXPECT_EQ(flow->redirectURI().rfind("http://127.0.0.1:", 0), 0u);
    // Sign-in addresses are not kept with their query.
    EXPECT_EQ(ui::Application::shared().openedExternalURLs().back(), "https://www.example.com/oauth2/authorize");

    // Another path, another state, no state: refused, and the flow goes on waiting.
    EXPECT_EQ(visit(flow->redirectURI(), "?code=x&state=" + flow->state() + "x"), 400);
    EXPECT_EQ(visit(flow->redirectURI(), "?code=x"), 400);
    // Swaps the last path segment, giving /oauth/other. The state is right here, so the 404 comes
    // from the path alone.
    EXPECT_EQ(visit(flow->redirectURI().substr(0, flow->redirectURI().rfind('/')) + "/other", "?code=x&state=" + flow->state()), 404);
    // Anything the refused visits had queued would be delivered now, before the check that the
    // flow is still waiting.
    foundation::RunLoop::runUntilIdle();
    EXPECT_FALSE(outcome.done);

    EXPECT_EQ(visit(flow->redirectURI(), "?code=the-c0de&state=" + flow->state()), 200);
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return outcome.done; }, 20));
    ASSERT_TRUE(outcome.code);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.code->code, "the-c0de");
    EXPECT_EQ(outcome.code->redirectURI, flow->redirectURI());
    // The browser was sent only the challenge; the verifier comes with the code. Hashing it again
    // must give the challenge sent, or a token exchange using it would be refused.
    EXPECT_EQ(OAuthLoopbackFlow::pkceChallenge(outcome.code->verifier), query["code_challenge"]);
    EXPECT_GE(outcome.code->verifier.size(), 43u);
    EXPECT_LE(outcome.code->verifier.size(), 128u);

    // The listener closes: the same answer again reaches nobody.
    ASSERT_TRUE(foundation::RunLoop::runUntil(
        [&] { return visit(flow->redirectURI(), "?code=again&state=" + flow->state()) == -1; }, 20));
}

TEST_F(OAuthLoopbackFlowTest, EndsInTheServicesRefusalACancelOrTheTimeUp) {
    // Each query ends in "state=", so the flow's state can simply be appended.
    struct Case {
        const char* query;
        long long code;
    };
    // access_denied counts as the user cancelling and another error as a denial, as does an answer
    // with neither code nor error. The page is still served with 200, because the state was right.
    for (const Case& c : {Case{"?error=access_denied&state=", services::OAuthCancelled},
                          Case{"?error=invalid_scope&error_description=Nope&state=", services::OAuthDenied},
                          Case{"?state=", services::OAuthDenied}}) {
        SCOPED_TRACE(c.query);
        Outcome outcome;
        auto flow = start(outcome);
        EXPECT_EQ(visit(flow->redirectURI(), c.query + flow->state()), 200);
        ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return outcome.done; }, 20));
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code, c.code);
    }

    Outcome late;
    auto waiting = start(late);
    // Stops one second short of the limit, where nothing may have happened, and then passes it.
    // Running out of time is reported with the same code as a cancel.
    time.advance(OAuthLoopbackFlow::kTimeoutSeconds - 1);
    EXPECT_FALSE(late.done);
    time.advance(1);
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return late.done; }, 20));
    ASSERT_TRUE(late.error);
    EXPECT_EQ(late.error->code, services::OAuthCancelled);

    Outcome cancelled;
    auto flow = start(cancelled);
    const std::string redirect = flow->redirectURI();
    // Cancelling closes the listener without calling back. The later advance by the full timeout
    // shows that the timer does not report either.
    flow->cancel();
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return visit(redirect, "?code=x&state=" + flow->state()) == -1; }, 20));
    time.advance(OAuthLoopbackFlow::kTimeoutSeconds);
    EXPECT_FALSE(cancelled.done);
}

TEST_F(OAuthLoopbackFlowTest, APortInUseOrABrowserThatCannotStartIsSaid) {
    testsupport::LoopbackHttpServer holder;
    holder.start();
    Outcome taken;
    // The returned flow is dropped at once and the answer still arrives, so a caller need not hold
    // the flow to hear of a failure.
    start(taken, holder.port());
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return taken.done; }, 20));
    ASSERT_TRUE(taken.error);
    EXPECT_EQ(taken.error->code, services::OAuthPortInUse);
    EXPECT_NE(taken.error->description.find(std::to_string(holder.port())), std::string::npos);
    // The port is claimed before the browser is opened, so no page appears that could not return.
    EXPECT_TRUE(opened.empty());

    browserWorks = false;
    Outcome noBrowser;
    auto flow = start(noBrowser);
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return noBrowser.done; }, 20));
    ASSERT_TRUE(noBrowser.error);
    EXPECT_EQ(noBrowser.error->code, services::OAuthBrowserFailed);
    // The launcher's own reason is carried into the error's description.
    EXPECT_NE(noBrowser.error->description.find("no such browser"), std::string::npos);
}

// The browser outlives the sign-in: the fixed port must serve the next one all the same.
TEST_F(OAuthLoopbackFlowTest, ASecondSignInListensOnTheSamePortWhileTheBrowserRuns) {
    foundation::UserDefaults::resetStandard();
    const std::string script = root.path() + "/browser", release = root.path() + "/release";
    {
        // It stays open until the test is done with it (or its folder is gone, so it never outlives the test).
        std::ofstream out(script);
        out << "#!/bin/sh\nwhile [ ! -e '" << release << "' ] && [ -d '" << root.path() << "' ]; do sleep 0.05; done\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ASSERT_TRUE(services::ServiceSettings::store(services::kBrowserCommandSetting, script));
    // Replaces the recording launcher from SetUp with the real one, which runs the stored command.
    // TearDown clears this one as well.
    ui::setSignInLauncher(services::launchSignInBrowser);
    int port = 0;
    {
        // The probe is only asked for its port, and its scope ends before the flow starts, leaving
        // that number free to bind.
        testsupport::LoopbackHttpServer probe;
        port = probe.port();
    }
    Outcome first;
    auto flow = start(first, port);
    // A flow that could not listen would be finished, so an unfinished one counts as listening.
    // The retry below uses the same sign.
    ASSERT_FALSE(flow->isFinished());
    EXPECT_EQ(visit(flow->redirectURI(), "?code=c&state=" + flow->state()), 200);
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return first.done; }, 20));
    EXPECT_TRUE(first.code);
    // The first listener closes off the main queue: a next sign-in on its port listens once it has.
    std::deque<Outcome> outcomes;
    std::shared_ptr<OAuthLoopbackFlow> again;
    // One pass starts an attempt and the next judges it. An attempt that has finished failed, most
    // likely on the port still being held, and is replaced by a new one with its own outcome.
    // Those outcomes sit in a deque because adding at its end leaves references to earlier
    // elements valid, and the callbacks hold such references.
    const bool listening = foundation::RunLoop::runUntil([&] {
        if (again && !again->isFinished()) return true;
        outcomes.emplace_back();
        again = start(outcomes.back(), port);
        return false;
    }, 20);
    // Written before the assertion, so the script ends even if the test fails there. The temporary
    // stream closes with the statement, which leaves the file in place.
    std::ofstream(release) << "done";
    ASSERT_TRUE(listening);
    again->cancel();
    foundation::UserDefaults::resetStandard();
}

TEST(OAuthPkceTest, TheChallengeIsTheVerifiersSha256InBase64URL) {
    // Worked out apart, with Python's hashlib and base64.urlsafe_b64encode less its "=".
    EXPECT_EQ(OAuthLoopbackFlow::pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFXjnBWXk"),
              "55vwycjhCoG5AAuOR6Cjhp5ziPpchPo7Zr2QykhcZvs");
    // Base64 without padding turns n bytes into 4n/3 characters, rounded up: 1 gives 2, 2 gives 3
    // and 48 gives 64.
    EXPECT_EQ(OAuthLoopbackFlow::randomToken(1).size(), 2u);
    EXPECT_EQ(OAuthLoopbackFlow::randomToken(2).size(), 3u);
    EXPECT_NE(OAuthLoopbackFlow::randomToken(24), OAuthLoopbackFlow::randomToken(24));
    EXPECT_EQ(OAuthLoopbackFlow::randomToken(48).size(), 64u);
    // The letter ü is two bytes in UTF-8, and each is encoded by itself. The tilde is an
    // unreserved character and stays.
    EXPECT_EQ(OAuthLoopbackFlow::percentEncode("a b/ü~"), "a%20b%2F%C3%BC~");
}

// The browser of the settings is started without a shell: the address is one argument, whatever it holds.
TEST(SignInBrowserTest, StartsTheCommandOfTheSettingsWithoutAShell) {
    testsupport::TempDataRoot root;
    foundation::UserDefaults::resetStandard();
    const std::string marker = root.path() + "/opened";
    const std::string script = root.path() + "/browser";
    {
        std::ofstream out(script);
        // The script records its first two arguments with a bar between them, so an address split
        // up or joined to the option would show in the file.
        out << "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$2\" > '" << marker << "'\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ASSERT_TRUE(services::ServiceSettings::store(services::kBrowserCommandSetting, script + " --new-window"));
    // The address holds a command substitution, a semicolon, quotes and a space. If a shell read
    // it, the file checked for below would be created.
    const std::string url = "https://www.example.com/authorize?a=1&b=$(touch " + root.path() + "/pwned);c='x'";
    std::string error;
    ASSERT_TRUE(services::launchSignInBrowser(url, &error)) << error;
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return std::filesystem::exists(marker); }, 20));
    // The marker exists as soon as the script opens it, before anything is written. "--new-window"
    // has 12 characters, so more than 12 means that the text has begun to arrive.
    foundation::RunLoop::runUntil([&] {
        std::ifstream in(marker);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.size() > 12;
    }, 20);
    std::ifstream in(marker);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "--new-window|" + url);
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/pwned"));

    // The stored command still works at this point, so this refusal is due to the address's
    // scheme.
    EXPECT_FALSE(services::launchSignInBrowser("file:///etc/passwd", &error));
    ASSERT_TRUE(services::ServiceSettings::store(services::kBrowserCommandSetting, root.path() + "/no-such-browser"));
    // A program that cannot be started is reported by the call itself, with its name in the error.
    EXPECT_FALSE(services::launchSignInBrowser("https://www.example.com/", &error));
    EXPECT_NE(error.find("no-such-browser"), std::string::npos) << error;
    foundation::UserDefaults::resetStandard();
}

}  // namespace
