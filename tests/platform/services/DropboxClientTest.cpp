#include "platform/services/DropboxClient.h"

#include <gtest/gtest.h>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TempDataRoot.h"

using services::DropboxAuthResultType;
using services::DropboxClient;

namespace {

class DropboxClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        foundation::UserDefaults::resetStandard();
        client().reset();
        client().setup("k3y");
    }
    void TearDown() override {
        client().reset();
        foundation::UserDefaults::resetStandard();
    }
    static DropboxClient& client() { return DropboxClient::shared(); }
    testsupport::TempDataRoot root;
};

TEST_F(DropboxClientTest, RedirectResults) {
    struct Case {
        const char* url;
        std::optional<DropboxAuthResultType> result;
        bool linked;
    } cases[] = {
        {"db-k3y://2/token#access_token=abc&token_type=bearer&uid=7", DropboxAuthResultType::Success, true},
        {"db-k3y://2/token?access_token=abc", DropboxAuthResultType::Success, true},
        {"db-k3y://2/cancel", DropboxAuthResultType::Cancel, false},
        {"db-k3y://2/token#error=access_denied&error_description=The+user+said+no", DropboxAuthResultType::Cancel,
         false},
        {"db-k3y://2/token#error=server_error&error_description=Try%20later", DropboxAuthResultType::Error, false},
        {"db-k3y://2/token#access_token=", DropboxAuthResultType::Error, false},
        {"db-k3y://1/connect", DropboxAuthResultType::Error, false},
        {"db-other://2/token#access_token=abc", std::nullopt, false},
        {"db-k3yy://2/token#access_token=abc", std::nullopt, false},
        {"fb123://authorize", std::nullopt, false},
        {"", std::nullopt, false},
    };
    for (const auto& c : cases) {
        client().unlinkAndResetClients();
        auto result = client().handleRedirectURL(c.url);
        EXPECT_EQ(result.has_value(), c.result.has_value()) << c.url;
        if (result && c.result) {
            EXPECT_EQ(result->type, *c.result) << c.url;
        }
        EXPECT_EQ(client().isLinked(), c.linked) << c.url;
    }
    client().unlinkAndResetClients();
    auto failed = client().handleRedirectURL("db-k3y://2/token#error=server_error&error_description=Try%20later");
    EXPECT_EQ(failed->errorDescription, "Try later");
}

TEST_F(DropboxClientTest, TheLinkSurvivesARestartButTheTokenDoesNot) {
    ASSERT_EQ(client().handleRedirectURL("db-k3y://2/token#access_token=secret-token")->type,
              DropboxAuthResultType::Success);
    EXPECT_EQ(client().accessToken(), "secret-token");

    foundation::UserDefaults::resetStandard();  // a new process reads the settings afresh
    client().reset();
    client().setup("k3y");
    EXPECT_TRUE(client().isLinked());
    EXPECT_EQ(client().accessToken(), std::nullopt);
    auto settings = foundation::stringWithContentsOfFile(foundation::UserDefaults::standardPath());
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->find("secret-token"), std::string::npos);

    // Another app key is another account link.
    client().setup("other");
    EXPECT_FALSE(client().isLinked());
    client().setup("k3y");
    EXPECT_TRUE(client().isLinked());

    client().unlinkAndResetClients();
    foundation::UserDefaults::resetStandard();
    client().setup("k3y");
    EXPECT_FALSE(client().isLinked());
}

TEST_F(DropboxClientTest, WithoutAnAppKeyNothingIsARedirect) {
    client().setup("");
    EXPECT_EQ(client().handleRedirectURL("db-://2/token#access_token=abc"), std::nullopt);
    client().reset();
    EXPECT_EQ(client().handleRedirectURL("db-k3y://2/token#access_token=abc"), std::nullopt);
}

}  // namespace
