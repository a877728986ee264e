#pragma once
#include <memory>
#include <string>

#include "platform/foundation/Bundle.h"
#include "platform/services/WebView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/View.h"

// One card of the tutorial: a picture above a short HTML text on paper, built from the interface file
// "MoodTutorialContent".
class MoodTutorialContent : public ui::View,
                            public services::WebViewNavigationDelegate {
public:
    using ui::View::View;

    // The file's first object with its outlets in place and awakeFromNib done; null (logged) when the file
    // cannot be loaded or does not start with a card. Pictures and styles named in the text resolve in
    // `bundle` (null: the main bundle).
    static std::shared_ptr<MoodTutorialContent> loadFromInterfaceFile(std::shared_ptr<foundation::Bundle> bundle = nullptr);

    // The text gets more room on the 667- and 736-point phones.
    void awakeFromNib();
    // Shows the page on paper, without scrolling; the text is not kept.
    void setContentText(const std::string& html);

    // Every link may be followed.
    void decidePolicyForNavigationAction(services::WebView& webView, const services::NavigationAction& action,
                                         std::function<void(services::NavigationActionPolicy)> decisionHandler) override;

    std::shared_ptr<services::WebView> webView() const { return webView_; }
    std::shared_ptr<ui::ImageView> contentImage() const { return contentImage_; }

private:
    std::shared_ptr<services::WebView> webView_;
    std::shared_ptr<ui::ImageView> contentImage_;
    std::shared_ptr<foundation::Bundle> bundle_;
};
