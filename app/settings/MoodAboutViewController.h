#pragma once
#include <memory>
#include <string>

#include "app/core/MoodViewController.h"
#include "app/core/controls/CVModalViewControllerDelegate.h"
#include "app/core/controls/MoodNavBarButton.h"
#include "platform/foundation/Queue.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

// A forward declaration is enough because the composer is only held through shared_ptr, which
// accepts an incomplete type; code that creates or calls one needs the full class.
class CVMailComposeViewController;

// The About screen's buttons: the stretched "moodAboutButton7" behind a white title.
class MoodAboutButton : public MoodNavBarButton {
public:
    using MoodNavBarButton::MoodNavBarButton;
    void doInit() override;
    // Static, so it is chosen by the class named at the call and not by the object's dynamic type.
    static constexpr const char* buttonImageName() { return "moodAboutButton7"; }
};

// The app's name and version, a review request, the feedback mail, the share dialog, the two web sites and
// the copyright. Presented by the help menu, which it tells when it is done.
class MoodAboutViewController : public MoodPortraitOnlyViewController {
public:
    // Settings keys of the info dictionary.
    static constexpr const char* kSupportAddressKey = "SupportEmailAddress";
    static constexpr const char* kProductSiteKey = "ProductWebsiteURL";
    static constexpr const char* kCompanySiteKey = "CompanyWebsiteURL";
    static constexpr const char* kStorePageKey = "StorePageURL";
    static constexpr const char* kCompanyNameKey = "CompanyName";
    static constexpr long long kShareRetryCode = 202;
    static constexpr double kUnhighlightDelay = 2;

    // Explicit, so a plain string does not silently turn into a screen. Both arguments have
    // defaults, which lets the help menu create it with none; a null bundle goes to the base class
    // unchanged.
    explicit MoodAboutViewController(const std::string& nibName = "MoodAboutViewController",
                                     std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodPortraitOnlyViewController(nibName, std::move(bundle)) {}

    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }

    // Null when no delegate was set or it has since been destroyed, so test the result before use.
    // While held, the result keeps the delegate alive.
    std::shared_ptr<CVModalViewControllerDelegate> delegate() const { return delegate_.lock(); }
    // Takes no ownership: the caller must keep the delegate alive elsewhere.
    void setDelegate(const std::shared_ptr<CVModalViewControllerDelegate>& delegate) { delegate_ = delegate; }

    void done();
    void reviewInITunes();
    void contactUs();
    void shareOnFacebook();
    void visitAddress();
    void visitWebsite();
    void highlightCopyrightLabel();
    void unhighlightCopyrightLabel();
    void highlightAddressLabel();
    void unhighlightAddressLabel();

    static std::string appName();
    static std::string appVersion();
    static std::string appShortVersion();
    static std::string copyrightText();
    static std::string setting(const char* key);
    // The host of an address ("https://www.example.org/x" → "www.example.org").
    static std::string hostOf(const std::string& url);
    // The feedback mail's body: version, device and system, each escaped.
    static std::string feedbackBody();

    // These accessors return references to the members themselves, so the pointer can be null and
    // follows later assignments; copy it to hold a view longer than the screen.
    const std::shared_ptr<ui::Label>& versionLabel() const { return versionLabel_; }
    const std::shared_ptr<ui::Button>& copyrightButton() const { return copyrightButton_; }
    const std::shared_ptr<ui::Button>& addressButton() const { return addressButton_; }
    const std::shared_ptr<ui::View>& appView() const { return appView_; }
    const std::shared_ptr<ui::View>& middleView() const { return middleView_; }
    const std::shared_ptr<ui::View>& shareView() const { return shareView_; }
    const std::shared_ptr<ui::View>& bottomView() const { return bottomView_; }
    const std::shared_ptr<ui::Button>& reviewButton() const { return reviewButton_; }
    const std::shared_ptr<ui::Button>& contactButton() const { return contactButton_; }
    const std::shared_ptr<ui::ImageView>& moodAboutImageView() const { return imageView_; }
    const std::shared_ptr<CVMailComposeViewController>& lastComposer() const { return composer_; }

private:
    void layOut();
    void askToOpen(const std::string& url, bool addressButton);
    void showShareDialog(int attempt);
    void setHighlighted(const std::shared_ptr<ui::Button>& button, bool highlighted);

    // Weak because the help menu that creates this screen is also its delegate; an owning pointer
    // would keep the menu alive as long as the screen exists.
    std::weak_ptr<CVModalViewControllerDelegate> delegate_;
    std::shared_ptr<ui::Label> versionLabel_, shareLabel_;
    std::shared_ptr<ui::ImageView> imageView_;
    std::shared_ptr<ui::Button> reviewButton_, contactButton_, fbButton_, twButton_;
    std::shared_ptr<ui::View> appView_, middleView_, shareView_, bottomView_;
    std::shared_ptr<ui::Button> copyrightButton_, addressButton_;
    // One block per button, so that pending work for one can be handled without touching the
    // other's.
    foundation::DelayedBlock copyrightUnhighlight_, addressUnhighlight_;
    // Held here so that the composer outlives the call that stores it; null before then.
    std::shared_ptr<CVMailComposeViewController> composer_;
};
