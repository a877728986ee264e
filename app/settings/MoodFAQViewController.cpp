/*
 * Loads a bundled HTML page into a web view and scrolls within it when a link carries a fragment.
 * On load, the page text is read, its font-size placeholders are filled for the device, and the
 * result goes to the web view with the bundle's path as base. The controller is also the web
 * view's navigation delegate, so each navigation it is asked about passes through here and is
 * allowed.
 */
#include "app/settings/MoodFAQViewController.h"

#include "app/core/support/MobileUsableDevice.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/String.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationController.h"

namespace {

// Replaces each occurrence in place. The placeholder must not be empty, since an empty one matches
// at every position and the loop would not end.
void replaceAll(std::string& text, std::string_view placeholder, const std::string& value) {
    // The search resumes behind the inserted value, so a value containing the placeholder is not
    // expanded again. With a match at 5 and the value "19px", it goes on from 9.
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

}  // namespace

void MoodFAQViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    bindings.outlet("webView", webView_);
    bindings.action("back", [this](ui::Control&) { back(); });
}

void MoodFAQViewController::back() {
    if (auto navigation = navigationController()) navigation->popViewController(true);
}

// A device that none of these checks recognises gets the smaller pair, so a new large phone has to
// be added to the list.
std::pair<std::string, std::string> MoodFAQViewController::fontSizes() {
    const bool large = MobileUsableDevice::isPhone6Plus() || MobileUsableDevice::isPhone6() || MobileUsableDevice::isPhoneX() ||
                       MobileUsableDevice::isPhoneX_Zoomed() || MobileUsableDevice::isPhone11() ||
                       MobileUsableDevice::isPhone12Pro() || MobileUsableDevice::isPhone12ProMax();
    return large ? std::pair<std::string, std::string>{"19px", "15px"} : std::pair<std::string, std::string>{"17px", "13px"};
}

// A missing file and an unreadable one both end in an empty string, which the caller loads like
// any other page.
std::string MoodFAQViewController::pageHTML(const foundation::Bundle& bundle) {
    auto path = bundle.pathForResource("faq7", "html");
    if (!path) {
        foundation::logWarning("FAQ", "faq7.html is not in the bundle; the page stays empty");
        return {};
    }
    foundation::Error error;
    auto html = foundation::stringWithContentsOfFile(*path, &error);
    if (!html) {
        foundation::logWarning("FAQ", "faq7.html could not be read; the page stays empty: " + error.description);
        return {};
    }
    const auto [header, description] = fontSizes();
    // Neither placeholder contains the other, so the two replacements can run in either order.
    replaceAll(*html, "kHeaderFontSize", header);
    replaceAll(*html, "kDescriptionFontSize", description);
    return *html;
}

void MoodFAQViewController::viewDidLoad() {
    MoodViewController::viewDidLoad();
    // Without the outlet there is nothing to configure, and the lines below would dereference
    // null.
    if (!webView_) return;
    webView_->setBackgroundPatternImage(ui::imageNamed("moodTexturePaper"));
    // Set before loading, so that the delegate is already in place for the first navigation.
    webView_->setNavigationDelegate(std::static_pointer_cast<services::WebViewNavigationDelegate>(sharedAs<MoodFAQViewController>()));
    auto bundle = foundation::Bundle::main();
    webView_->loadHTMLString(pageHTML(*bundle), bundle->bundlePath());
}

void MoodFAQViewController::decidePolicyForNavigationAction(
    services::WebView& webView, const services::NavigationAction& action,
    std::function<void(services::NavigationActionPolicy)> decisionHandler) {
    // The fragment is data: percent-decoded and looked up among the page's ids, else nothing scrolls.
    const std::string& url = action.absoluteURL;
    const std::size_t hash = url.find('#');
    // Scrolls only when there is exactly one '#': "faq7.html#q3" yields "q3", while "a#b#c" is
    // left alone.
    if (hash != std::string::npos && url.find('#', hash + 1) == std::string::npos) {
        webView.scrollToElement(foundation::percentDecoded(std::string_view(url).substr(hash + 1)));
    }
    // Reached on every path, with or without a scroll, because the web view waits for the
    // decision.
    decisionHandler(services::NavigationActionPolicy::Allow);
}
