/*
 * Runs the Dropbox account link from sign-in to unlinking, with a fake service, a fake keychain
 * and a small HTTP client in place of the browser. authorise() hands a URL to the launcher, the
 * browser thread follows the redirects, and the result comes back as an app URL through the
 * application delegate. The delegate passes it to handleRedirectURL() and records the outcome,
 * which the tests wait for on the run loop. Whether the client is linked depends on the keychain
 * item for the app key, so tests call setup() again after changing the keychain.
 */
#include "platform/services/DropboxClient.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <thread>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/Keychain.h"
#include "platform/services/ServiceSettings.h"
#include "platform/ui/Application.h"
#include "platform/ui/SignInBrowser.h"
#include "tests/support/TempDataRoot.h"
#include "tests/support/http/DropboxFake.h"

using services::DropboxAuthResultType;
using services::DropboxClient;

namespace {

// A port nobody listens on now, for the redirect (the fixed one may be taken on a shared machine).
int freePort() {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which asks the system to pick a free one;
    // getsockname then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(socket);
    // The port comes back in network byte order and must be turned round before it is used as a
    // number.
    return ntohs(address.sin_port);
}

// The app's URL entry as the delegate has it: the client's answer, recorded.
class EntryRecorder : public ui::ApplicationDelegate {
public:
    // Both lists grow in the same call, so one index fits both. The URL has already been handed to
    // the client when a test sees it here, which uses up its state.
    bool openURL(ui::Application&, const std::string& url, const foundation::Dictionary&) override {
        urls.push_back(url);
        results.push_back(DropboxClient::shared().handleRedirectURL(url));
        return false;
    }
    std::vector<std::string> urls;
    std::vector<std::optional<services::DropboxAuthResult>> results;
};

class DropboxClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        services::setDefaultKeychain(keychain);
        foundation::UserDefaults::resetStandard();
        for (const char* key : {services::kDropboxAPIBaseURLSetting, services::kDropboxContentBaseURLSetting,
                                services::kDropboxWebBaseURLSetting})
            ASSERT_TRUE(services::ServiceSettings::store(key, fake.baseURL()));
        // The redirect port has to be stored before a link begins.
        ASSERT_TRUE(services::ServiceSettings::store(services::kDropboxRedirectPortSetting, std::to_string(freePort())));
        client().reset();
        ui::Application::shared().setDelegate(entries);
        // The test browser: follows the sign-in's redirects as a browser does, the user consenting at once.
        ui::setSignInLauncher([this](const std::string& url, std::string*) {
            browsed.push_back(url);
            // The request runs on its own thread, so the launcher returns at once and the test's
            // loop stays free to handle the redirect. The URL is captured by value because the
            // detached thread outlives this call.
            std::thread([url] {
                const auto hostEnd = url.find('/', 7);
                httplib::Client browser(url.substr(0, hostEnd));
                browser.set_follow_location(true);
                browser.Get(url.substr(hostEnd));
            }).detach();
            return true;
        });
    }
    void TearDown() override {
        EXPECT_EQ(fake.violations(), std::vector<std::string>{});
        // Neither tokens nor the sign-in code may appear in a request target.
        for (const auto& target : fake.requestedTargets())
            for (const char* secret : {"live-", "refresh-", "code-"}) EXPECT_EQ(target.find(secret), std::string::npos) << target;
        // The launcher holds a pointer to this fixture, so it is removed before the fixture is
        // destroyed.
        ui::setSignInLauncher(nullptr);
        ui::Application::shared().setDelegate(nullptr);
        client().reset();
        services::HttpClient::closeIdleConnections();
        services::setDefaultKeychain(nullptr);
        foundation::UserDefaults::resetStandard();
    }
    static DropboxClient& client() { return DropboxClient::shared(); }
    // The item is filed under the app key. Its expiry is 0, long past, yet the client counts as
    // linked: having the tokens is what matters.
    void storeTokens(const std::string& key) {
        ASSERT_TRUE(keychain->store({services::kDropboxKeychainService, key, services::kDropboxKeychainService,
                                     services::OAuthTokens{"live-1", "refresh-1", 0}.json()}));
    }

    testsupport::TempDataRoot root;
    std::shared_ptr<services::FakeKeychain> keychain = std::make_shared<services::FakeKeychain>();
    // The fake is given the same app key that the tests pass to setup().
    testsupport::DropboxFake fake{"k3y"};
    std::shared_ptr<EntryRecorder> entries = std::make_shared<EntryRecorder>();
    std::vector<std::string> browsed;
};

TEST_F(DropboxClientTest, TheLinkIsTheTokensInTheKeychain) {
    // The old setting links nothing any more, and goes.
    foundation::UserDefaults::standard()->setObject("DropboxLinkedAppKey", foundation::Value(std::string("k3y")));
    client().setup("k3y");
    EXPECT_FALSE(client().isLinked());
    EXPECT_FALSE(foundation::UserDefaults::standard()->hasObjectForKey("DropboxLinkedAppKey"));

    storeTokens("k3y");
    // The link is looked up again by setup(), so it is repeated after the item is stored.
    client().setup("k3y");
    EXPECT_TRUE(client().isLinked());
    client().setup("other");  // another app key is another account link
    EXPECT_FALSE(client().isLinked());

    // An unreadable keychain: not linked, and nothing written over it.
    keychain->setDamaged(true);
    // Counted once the keychain is damaged; an equal count afterwards shows that neither setup()
    // nor forgetLink() wrote to it.
    const int stores = keychain->storeCount();
    client().setup("k3y");
    EXPECT_FALSE(client().isLinked());
    client().forgetLink();
    EXPECT_EQ(keychain->storeCount(), stores);
    keychain->setDamaged(false);

    // The first start's clean slate: the item goes, nothing reaches the service.
    client().setup("k3y");
    ASSERT_TRUE(client().isLinked());
    client().forgetLink();
    EXPECT_FALSE(client().isLinked());
    EXPECT_FALSE(keychain->read(services::kDropboxKeychainService, "k3y"));
    // Gives a stray revocation time to arrive. forgetLink() removes the item locally, whereas
    // unlinking also tells the service.
    foundation::RunLoop::runUntil([] { return false; }, 0.2);
    EXPECT_EQ(fake.requests("auth/token/revoke"), 0);

    std::string error;
    // With an empty app key authorise() refuses at once and gives the reason in error.
    client().setup("");
    EXPECT_FALSE(client().authorise(&error));
    EXPECT_NE(error.find("not set up"), std::string::npos);
}

TEST_F(DropboxClientTest, NoURLButThePendingLinksAnswerCounts) {
    client().setup("k3y");
    // No link has been started, so no state is pending and even a URL with the right scheme gets
    // no result. A token placed directly in the URL must not link the account either.
    for (const char* url : {"db-k3y://2/token#access_token=abc&token_type=bearer&uid=7", "db-k3y://2/token?access_token=abc",
                            "db-k3y://2/token?state=guess", "db-k3y://2/cancel", "db-other://2/token?state=x", "fb123://authorize",
                            ""}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(client().handleRedirectURL(url), std::nullopt);
        EXPECT_FALSE(client().isLinked());
    }
    // After a reset there is no app key at all, and the same kind of URL is still ignored.
    client().reset();
    EXPECT_EQ(client().handleRedirectURL("db-k3y://2/token?state=x"), std::nullopt);
}

TEST_F(DropboxClientTest, ALinkThroughTheBrowserKeepsItsTokensInTheKeychainAndUnlinkRevokesThem) {
    client().setup("k3y");
    // True means that the sign-in has begun; its outcome arrives later through the delegate.
    ASSERT_TRUE(client().authorise());
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return !entries->urls.empty(); }, 20));
    ASSERT_EQ(browsed.size(), 1u);
    // rfind with position 0 tests just the start of the text, so the URL must begin with this
    // prefix.
    EXPECT_EQ(entries->urls[0].rfind("db-k3y://2/token?state=", 0), 0u) << entries->urls[0];
    ASSERT_TRUE(entries->results[0]);
    EXPECT_EQ(entries->results[0]->type, DropboxAuthResultType::Success);
    EXPECT_TRUE(client().isLinked());
    const auto stored = services::OAuthTokens::fromJSON(*keychain->read(services::kDropboxKeychainService, "k3y"));
    ASSERT_TRUE(stored);
    // The stored token must be the one the service now honours, and a refresh token must come with
    // it for later renewals.
    EXPECT_EQ(stored->accessToken, fake.liveToken());
    EXPECT_FALSE(stored->refreshToken.empty());
    // The state is spent: the same entry again is nobody's.
    EXPECT_EQ(client().handleRedirectURL(entries->urls[0]), std::nullopt);

    // A restart finds the link in the keychain.
    client().reset();
    client().setup("k3y");
    EXPECT_TRUE(client().isLinked());
    // The local link goes at once, while the revocation travels to the service and has to be
    // waited for.
    client().unlinkAndResetClients();
    EXPECT_FALSE(client().isLinked());
    EXPECT_FALSE(keychain->read(services::kDropboxKeychainService, "k3y"));
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return fake.revoked(); }, 20));

    // The user says no: a cancel.
    fake.denyNextLink = true;
    ASSERT_TRUE(client().authorise());
    // The replay above went straight to the client and not through the delegate, so the second
    // recorded entry belongs to this refusal.
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return entries->urls.size() == 2; }, 20));
    ASSERT_TRUE(entries->results[1]);
    EXPECT_EQ(entries->results[1]->type, DropboxAuthResultType::Cancel);
    EXPECT_FALSE(client().isLinked());
}

TEST_F(DropboxClientTest, ATakenRedirectPortIsAFailedLinkThatSaysSo) {
    // The running server occupies the port that the client is then told to use for its redirect.
    testsupport::LoopbackHttpServer holder;
    holder.start();
    ASSERT_TRUE(services::ServiceSettings::store(services::kDropboxRedirectPortSetting, std::to_string(holder.port())));
    client().setup("k3y");
    // authorise() still returns true; the failure comes through the same entry as other outcomes,
    // as an Error.
    ASSERT_TRUE(client().authorise());
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return !entries->urls.empty(); }, 20));
    ASSERT_TRUE(entries->results[0]);
    EXPECT_EQ(entries->results[0]->type, DropboxAuthResultType::Error);
    EXPECT_NE(client().lastLinkError().find(std::to_string(holder.port())), std::string::npos) << client().lastLinkError();
    // With no port to receive the answer, the browser must not be opened at all.
    EXPECT_TRUE(browsed.empty());
}

}  // namespace
