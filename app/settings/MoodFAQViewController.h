#pragma once
#include <functional>
#include <memory>
#include <string>

#include "app/core/MoodViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/services/WebView.h"

// The questions and answers, the bundled page "faq7.html" in a web view. Its contents links ("#q3") scroll
// to the element of that id; the id is only ever compared with the page's ids, never run.
class MoodFAQViewController : public MoodViewController, public services::WebViewNavigationDelegate {
public:
    explicit MoodFAQViewController(const std::string& nibName = "MoodFAQViewController",
                                   std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodViewController(nibName, std::move(bundle)) {}

    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;
    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }
    bool shouldAutorotate() const override { return false; }
    unsigned supportedInterfaceOrientations() const override { return ui::InterfaceOrientationMaskPortrait; }

    // Interface-file action: pops the page.
    void back();
    const std::shared_ptr<services::WebView>& webView() const { return webView_; }

    // The page's HTML with its two font-size placeholders filled for this device; empty (logged) when the
    // resource cannot be read.
    static std::string pageHTML(const foundation::Bundle& bundle);
    // "19px"/"15px" from the 667-point phones up, "17px"/"13px" on smaller phones and tablets.
    static std::pair<std::string, std::string> fontSizes();

    void decidePolicyForNavigationAction(services::WebView& webView, const services::NavigationAction& action,
                                         std::function<void(services::NavigationActionPolicy)> decisionHandler) override;

private:
    std::shared_ptr<services::WebView> webView_;
};
