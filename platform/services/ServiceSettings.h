#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/services/MapGeometry.h"
#include "platform/ui/ViewController.h"

namespace services {

// Where the keys and identifiers of the outside services come from: the settings store (the app's
// defaults), under these keys, empty when not set. No key is built into the program; whoever runs it with
// real accounts stores them there.
inline constexpr const char* kPlaceSearchAPIKeySetting = "ServicePlaceSearchAPIKey";
inline constexpr const char* kSignInClientIdentifierSetting = "ServiceSignInClientIdentifier";
inline constexpr const char* kSocialNetworkAppIdentifierSetting = "ServiceSocialNetworkAppIdentifier";
inline constexpr const char* kDropboxAppKeySetting = "ServiceDropboxAppKey";
// The cloud documents of a home (CloudDocuments.h): the container folder, the syncthing folder that keeps it
// in step with the user's other devices (none: signed out) and syncthing's REST address (loopback only). The
// REST key is a keychain item, never a setting.
inline constexpr const char* kCloudDocumentsFolderPathSetting = "ServiceCloudDocumentsFolderPath";
inline constexpr const char* kCloudDocumentsFolderIDSetting = "ServiceCloudDocumentsFolderID";
inline constexpr const char* kCloudDocumentsRESTAddressSetting = "ServiceCloudDocumentsRESTAddress";
inline constexpr const char* kCloudDocumentsKeychainService = "CloudDocuments";
inline constexpr const char* kCloudDocumentsKeychainAccount = "SyncthingAPIKey";
// The sign-in's client secret (installed apps get one that the token endpoint still asks for). Kept in the
// keychain, never in the settings file; empty unless set.
inline constexpr const char* kSignInClientSecretSetting = "ServiceSignInClientSecret";
// The services' base addresses, one per host; tests point them at fakes on loopback.
inline constexpr const char* kDropboxWebBaseURLSetting = "ServiceDropboxWebBaseURL";
inline constexpr const char* kDropboxAPIBaseURLSetting = "ServiceDropboxAPIBaseURL";
inline constexpr const char* kDropboxContentBaseURLSetting = "ServiceDropboxContentBaseURL";
inline constexpr const char* kGoogleAccountsBaseURLSetting = "ServiceGoogleAccountsBaseURL";
inline constexpr const char* kGoogleOAuthBaseURLSetting = "ServiceGoogleOAuthBaseURL";
inline constexpr const char* kGoogleAPIBaseURLSetting = "ServiceGoogleAPIBaseURL";
// Dropbox matches a registered redirect exactly, so its listener takes this one port.
inline constexpr const char* kDropboxRedirectPortSetting = "ServiceDropboxRedirectPort";
inline constexpr int kDefaultDropboxRedirectPort = 53135;
// The program that opens a sign-in address, started without a shell with the address as its one argument.
inline constexpr const char* kBrowserCommandSetting = "ServiceBrowserCommand";
inline constexpr const char* kDefaultBrowserCommand = "xdg-open";

struct ServiceSettings {
    static std::string placeSearchAPIKey();
    static std::string signInClientIdentifier();
    static std::string socialNetworkAppIdentifier();
    static std::string dropboxAppKey();
    // From the keychain; empty when not set or unreadable (logged).
    static std::string signInClientSecret();

    // The set address without a trailing "/", else the public one.
    static std::string dropboxWebBaseURL();
    static std::string dropboxAPIBaseURL();
    static std::string dropboxContentBaseURL();
    static std::string googleAccountsBaseURL();
    static std::string googleOAuthBaseURL();
    static std::string googleAPIBaseURL();
    // The set port when it is one (1 to 65535), else the default.
    static int dropboxRedirectPort();
    static std::string browserCommand();

    // The keys a command line may set, in the order the usage lists them.
    static const std::vector<std::string>& settableKeys();
    // Stores one setting (the secret into the keychain, an empty value removes it); false with the error for
    // a key that is not one of settableKeys(), a port that is none, or a keychain that cannot be written.
    static bool store(const std::string& key, const std::string& value, foundation::Error* error = nullptr);
};

inline constexpr const char* kServiceSettingsErrorDomain = "ServiceSettingsErrorDomain";
inline constexpr const char* kServiceSettingsKeychainService = "MoodServiceSettings";

// A client that start-up hands its key or identifier and that works offline; safe on any thread.
class ConfiguredClient {
public:
    void configure(const std::string& identifier);
    bool isConfigured() const;
    std::string identifier() const;
    // Not configured (tests).
    void reset();

protected:
    ConfiguredClient() = default;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> identifier_;
};

// What a search asks for: the type (kPlaceSearchTypeAddress, like every other, finds places) and bounds that
// put the places inside them first, nearest their centre first; they never leave a place out.
inline constexpr int kPlaceSearchTypeAddress = 2;
struct AutocompleteFilter {
    int type = 0;
    std::optional<Coordinate> boundsSouthWest, boundsNorthEast;
};

struct AutocompletePrediction {
    std::string primaryText;    // the place's name
    std::string secondaryText;  // "admin1, country", the country named in the current locale
    std::string placeID;        // "<data version>:<index>"
};

struct Place {
    std::string name;
    Coordinate coordinate;
    std::string formattedAddress;  // "name, admin1, country"
};

inline constexpr const char* kPlaceSearchErrorDomain = "PlaceSearchErrorDomain";
inline constexpr long long kPlaceSearchUnknownPlace = 1;
inline constexpr long long kPlaceSearchNoData = 2;

// The place-search service; configured with its API key, which it keeps. It searches the offline gazetteer
// and answers on the main queue, never inline.
class PlaceSearchClient : public ConfiguredClient {
public:
    static constexpr std::size_t kMaximumPredictions = 10;
    using PredictionsCompletion =
        std::function<void(std::vector<AutocompletePrediction> predictions, std::optional<foundation::Error> error)>;
    using PlaceCompletion = std::function<void(std::optional<Place> place, std::optional<foundation::Error> error)>;

    static PlaceSearchClient& shared();

    // At most ten places whose name or a word of it begins with the text (folded as foldedForSearch does):
    // whole names first, then name prefixes, then word prefixes. An empty text finds nothing.
    void findAutocompletePredictions(const std::string& text, const AutocompleteFilter& filter,
                                     PredictionsCompletion completion);
    // An ID of another data version, or of no place, is an error.
    void fetchPlace(const std::string& placeID, PlaceCompletion completion);
};

// The sign-in service; configured with its client identifier.
class SignInClient : public ConfiguredClient {
public:
    static SignInClient& shared();
};

// The social-network SDK; configured with its application identifier and the launch options. It answers the
// URLs of its own scheme, "fb<app id>", that return from its sign-in ("fb<app id>://authorize..."); every
// other URL, and every URL while no identifier is set, is not its business.
// A link to share with a quote, and how the share dialog ended.
struct ShareLinkContent {
    std::string url;
    std::string quote;
};
enum class SocialShareResult { Completed, Cancelled, Failed };
// The code of a failure: an activity that could not finish.
inline constexpr long long kSocialShareActivityFailed = 1;
using SocialShareCompletion = std::function<void(SocialShareResult result, long long errorCode)>;

// Shows the link-content share dialog; the completion is called once, after the dialog has gone.
class SocialShareDialog {
public:
    virtual ~SocialShareDialog() = default;
    virtual void show(const std::shared_ptr<ui::ViewController>& from, const ShareLinkContent& content,
                      SocialShareCompletion completion) = 0;
};

// The desktop's dialog: the share sheet of the URL and the quote over the system's activities.
class ActivityShareDialog : public SocialShareDialog {
public:
    void show(const std::shared_ptr<ui::ViewController>& from, const ShareLinkContent& content,
              SocialShareCompletion completion) override;
};

// Answers each show with the next scripted result (then the last again), on the main queue; counts shows.
class FakeSocialShareDialog : public SocialShareDialog {
public:
    void script(std::vector<std::pair<SocialShareResult, long long>> answers) { answers_ = std::move(answers); }
    void show(const std::shared_ptr<ui::ViewController>& from, const ShareLinkContent& content,
              SocialShareCompletion completion) override;
    const std::vector<ShareLinkContent>& shown() const { return shown_; }

private:
    std::vector<std::pair<SocialShareResult, long long>> answers_{{SocialShareResult::Completed, 0}};
    std::vector<ShareLinkContent> shown_;
};

class SocialNetworkClient : public ConfiguredClient {
public:
    static SocialNetworkClient& shared();

    void configure(const std::string& appIdentifier, const foundation::Dictionary& launchOptions = {});
    bool handleOpenURL(const std::string& url, const foundation::Dictionary& options = {});

    // The share dialog of a link and a quote, shown from a screen.
    void showShareDialog(const std::shared_ptr<ui::ViewController>& from, const ShareLinkContent& content,
                         SocialShareCompletion completion);
    // Tests set a fake; null restores the share sheet.
    void setShareDialog(std::shared_ptr<SocialShareDialog> dialog);
    std::shared_ptr<SocialShareDialog> shareDialog();

private:
    std::mutex dialogMutex_;
    std::shared_ptr<SocialShareDialog> dialog_;
};

}  // namespace services
