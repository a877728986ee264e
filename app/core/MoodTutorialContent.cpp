/*
 * Builds a tutorial card from its interface file and shows HTML in the card's web view. Loading
 * gathers the outlets in a temporary owner, hands them to the card and then adjusts the height for
 * the phone. setContentText relies on the web view and bundle stored by that step, and does
 * nothing without a web view.
 */
#include "app/core/MoodTutorialContent.h"

#include "app/core/support/MobileUsableDevice.h"
#include "platform/foundation/Log.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/ViewClassRegistry.h"

namespace {

const ui::ViewClassRegistration registration([](ui::ViewClassRegistry& r) {
    r.registerClass<MoodTutorialContent>("MoodTutorialContent");
});

// The card's outlets point into the card, so they are collected first and handed over afterwards.
struct CardOutlets : ui::InterfaceOwner {
    std::shared_ptr<services::WebView> webView;
    std::shared_ptr<ui::ImageView> contentImage;
    void bindInterface(ui::InterfaceBindings& bindings) override {
        bindings.outlet("webView", webView);
        bindings.outlet("contentImage", contentImage);
    }
};

}  // namespace

std::shared_ptr<MoodTutorialContent> MoodTutorialContent::loadFromInterfaceFile(
    std::shared_ptr<foundation::Bundle> bundle) {
    CardOutlets outlets;
    auto objects = ui::InterfaceLoader::load("MoodTutorialContent", &outlets, nullptr, bundle.get());
    // An empty list and a first object of another class both end as a null card; front() must not
    // be called on an empty list.
    auto card = objects && !objects->empty() ? std::dynamic_pointer_cast<MoodTutorialContent>(objects->front())
                                             : nullptr;
    if (!card) {
        foundation::logError("tutorial", "MoodTutorialContent.json does not start with a card");
        return nullptr;
    }
    card->webView_ = outlets.webView;
    card->contentImage_ = outlets.contentImage;
    card->bundle_ = bundle ? std::move(bundle) : foundation::Bundle::main();
    // Must follow the outlet assignments: with webView_ still null it would return early and leave
    // the height unchanged.
    card->awakeFromNib();
    return card;
}

void MoodTutorialContent::awakeFromNib() {
    if (!webView_) return;
    if (MobileUsableDevice::isPhone6()) {
        // The extra is added to the current height, so a second call would enlarge the view again.
        webView_->setHeight(webView_->height() + 100);
    } else if (MobileUsableDevice::isPhone6Plus()) {
        webView_->setHeight(webView_->height() + 200);
    }
}

void MoodTutorialContent::setContentText(const std::string& html) {
    if (!webView_) return;
    webView_->setBackgroundPatternImage(ui::imageNamed("moodTexturePaper"));
    // Set before loading so the delegate is in place for this page. shared_from_this needs the
    // card to be owned by a shared_ptr already.
    webView_->setNavigationDelegate(
        std::static_pointer_cast<MoodTutorialContent>(shared_from_this()));
    // bundle_ is null on a card that was not made by loadFromInterfaceFile.
    const auto& bundle = bundle_ ? bundle_ : foundation::Bundle::main();
    webView_->loadHTMLString(html, bundle->bundlePath());
    webView_->setScrollEnabled(false);
}

void MoodTutorialContent::decidePolicyForNavigationAction(
    services::WebView& webView, const services::NavigationAction& action,
    std::function<void(services::NavigationActionPolicy)> decisionHandler) {
    (void)webView;
    (void)action;
    decisionHandler(services::NavigationActionPolicy::Allow);
}
