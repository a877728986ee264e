/*
 * Shows the app's name and version with buttons for rating, feedback mail, sharing and two web
 * pages. viewDidLoad sets texts and fonts, and layOut then places the sections before the screen
 * appears; the button titles have to be set by then because their widths are measured. Addresses
 * and names come from the bundle's info dictionary through setting. Both web buttons share
 * askToOpen, which asks first and then clears the button's highlight, at once on a refusal or
 * after a delay when the page is opened.
 */
#include "app/settings/MoodAboutViewController.h"

#include "app/core/MoodAppDelegate.h"
#include "app/core/controls/MoodLocalizedLabel.h"
#include "app/core/support/MobileUsableDevice.h"
#include "app/settings/CVMailComposer.h"
#include "app/settings/UIDeviceHardware.h"
#include "platform/foundation/String.h"
#include "platform/foundation/SystemInfo.h"
#include "platform/graphics/TextLayout.h"
#include "platform/services/RatingPrompt.h"
#include "platform/services/ServiceSettings.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewClassRegistry.h"

namespace {

const ui::ViewClassRegistration registration([](ui::ViewClassRegistry& r) {
    r.registerClass<MoodAboutButton>("MoodAboutButton", "MoodNavBarButton");
});

enum class AboutClass { Small, Medium, Large, Unknown };

// 568 points, 667, 736 and the notched phones, or another screen (a tablet) that keeps the file's places.
AboutClass aboutClass() {
    // Checked first, so a tablet never lands in a phone class whatever the later checks would
    // answer.
    if (MobileUsableDevice::isPadDevice()) return AboutClass::Unknown;
    if (MobileUsableDevice::isIphone5()) return AboutClass::Small;
    if (MobileUsableDevice::isPhone6()) return AboutClass::Medium;
    if (MobileUsableDevice::isPhone6Plus() || MobileUsableDevice::isPhoneX() || MobileUsableDevice::isPhoneX_Zoomed() ||
        MobileUsableDevice::isPhone11() || MobileUsableDevice::isPhone12Pro() || MobileUsableDevice::isPhone12ProMax())
        return AboutClass::Large;
    return AboutClass::Unknown;
}

// Measures the normal-state title in the button's own font. A button without a title is measured
// as empty text, and the caller adds the padding.
double titleWidth(const ui::Button& button) {
    graphics::TextAttributes attributes;
    attributes.font = button.titleLabel()->font();
    return graphics::measureText(graphics::AttributedString(button.titleForState(ui::ControlStateNormal).value_or(""), attributes)).width;
}

}  // namespace

void MoodAboutButton::doInit() {
    // The base setup runs first, so the image and colours set here replace what it chose.
    MoodNavBarButton::doInit();
    setBackgroundImage(ui::imageNamed(buttonImageName()), ui::ControlStateNormal, {10, 10, 10, 10});
    setTitleColor(graphics::Color::white(), ui::ControlStateNormal);
    // White in the highlighted state too, so the title keeps its colour while pressed.
    setTitleColor(graphics::Color::white(), ui::ControlStateHighlighted);
}

void MoodAboutViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodPortraitOnlyViewController::bindInterface(bindings);
    bindings.outlet("versionLabel", versionLabel_);
    bindings.outlet("shareLabel", shareLabel_);
    bindings.outlet("moodAboutImageView", imageView_);
    // The outlet spells "Itunes" while the action below spells "ITunes". Both are names looked up
    // for the interface file, so changing either one here alone breaks its link.
    bindings.outlet("reviewInItunesButton", reviewButton_);
    bindings.outlet("contactUsButton", contactButton_);
    bindings.outlet("fbButton", fbButton_);
    bindings.outlet("twButton", twButton_);
    bindings.outlet("appView", appView_);
    bindings.outlet("middleView", middleView_);
    bindings.outlet("shareView", shareView_);
    bindings.outlet("bottomView", bottomView_);
    bindings.outlet("copyrightButton", copyrightButton_);
    bindings.outlet("addressButton", addressButton_);
    bindings.action("done", [this](ui::Control&) { done(); });
    bindings.action("reviewInITunes", [this](ui::Control&) { reviewInITunes(); });
    bindings.action("contactUs", [this](ui::Control&) { contactUs(); });
    bindings.action("shareOnFacebook", [this](ui::Control&) { shareOnFacebook(); });
    bindings.action("visitAddress", [this](ui::Control&) { visitAddress(); });
    bindings.action("visitWebsite", [this](ui::Control&) { visitWebsite(); });
    bindings.action("highlightCopyrightLabel", [this](ui::Control&) { highlightCopyrightLabel(); });
    bindings.action("unhighlightCopyrightLabel", [this](ui::Control&) { unhighlightCopyrightLabel(); });
    bindings.action("highlightAddressLabel", [this](ui::Control&) { highlightAddressLabel(); });
    bindings.action("unhighlightAddressLabel", [this](ui::Control&) { unhighlightAddressLabel(); });
}

// A missing key and a value that is not text both give an empty string, so callers get no sign
// that an entry is absent.
std::string MoodAboutViewController::setting(const char* key) {
    const auto* value = foundation::Bundle::main()->infoDictionary().find(key);
    const auto* text = value ? value->asString() : nullptr;
    return text ? *text : std::string();
}

std::string MoodAboutViewController::appName() { return foundation::Bundle::main()->name(); }
std::string MoodAboutViewController::appVersion() { return foundation::Bundle::main()->version(); }
std::string MoodAboutViewController::appShortVersion() { return foundation::Bundle::main()->version(); }
std::string MoodAboutViewController::copyrightText() { return "\u00a9 " + setting(kCompanyNameKey); }

std::string MoodAboutViewController::hostOf(const std::string& url) {
    std::size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    const std::size_t end = url.find_first_of("/?#:", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string MoodAboutViewController::feedbackBody() {
    // Version, device and system are outside text here (the system's comes from os-release): all escaped.
    return foundation::formatWithArguments(
        foundation::localizedString("</br></br><p>App version: %@</br>Device model: %@</br>System version: %@</p>"),
        {services::escapedHTML(appVersion()), services::escapedHTML(UIDeviceHardware::platformString()),
         services::escapedHTML(foundation::systemDescription())});
}

void MoodAboutViewController::viewDidLoad() {
    MoodPortraitOnlyViewController::viewDidLoad();
    const AboutClass kind = aboutClass();
    // Small phones and unknown screens keep their fonts unscaled; the larger two classes get
    // adjusted ones.
    const bool adjusted = kind == AboutClass::Medium || kind == AboutClass::Large;
    if (versionLabel_) {
        const double size = 17;
        graphics::TextAttributes bold, plain;
        bold.font = graphics::Font::boldSystemFont(size);
        plain.font = graphics::Font::systemFont(size);
        if (adjusted) {
            // Dereferencing is allowed here because both fonts were set just above.
            bold.font = MoodAppDelegate::adjustedFont(*bold.font);
            plain.font = MoodAppDelegate::adjustedFont(*plain.font);
        }
        bold.foregroundColor = plain.foregroundColor = graphics::Color::white();
        graphics::ParagraphStyle paragraph;
        paragraph.alignment = graphics::TextAlignment::Center;
        bold.paragraphStyle = plain.paragraphStyle = paragraph;
        graphics::AttributedString text;
        // The space is part of the bold run, so the name and the version stay apart without a
        // separate piece of text.
        text.append(appName() + " ", bold);
        text.append(appShortVersion(), plain);
        MoodWhiteLabel::setupLabel(*versionLabel_);
        // Comes after setupLabel, so this text and its attributes have the last word on the label.
        versionLabel_->setAttributedText(text);
    }
    if (shareLabel_) {
        shareLabel_->setText(foundation::localizedString("Share"));
        shareLabel_->setTextAlignment(graphics::TextAlignment::Right);
        if (adjusted) shareLabel_->setFont(MoodAppDelegate::adjustedFont(shareLabel_->font()));
    }
    // The Large class also covers the notched phones, so the model is checked again to change the
    // picture on this one alone.
    if (kind == AboutClass::Large && MobileUsableDevice::isPhone6Plus() && imageView_) imageView_->setImage(ui::imageNamed("app_icon"));
    if (adjusted) {
        for (const auto& button : {reviewButton_, contactButton_})
            if (button) button->titleLabel()->setFont(MoodAppDelegate::adjustedFont(button->titleLabel()->font()));
    }
    // layOut measures these titles to size the buttons, so they must be in place before the screen
    // first appears.
    if (copyrightButton_) copyrightButton_->setTitle(copyrightText());
    if (addressButton_) addressButton_->setTitle(hostOf(setting(kProductSiteKey)));
}

void MoodAboutViewController::viewWillAppear(bool animated) {
    MoodPortraitOnlyViewController::viewWillAppear(animated);
    layOut();
    // Clipping is off while the screen is shown and comes back on in viewWillDisappear.
    view()->setClipsToBounds(false);
}

void MoodAboutViewController::viewWillDisappear(bool animated) {
    MoodPortraitOnlyViewController::viewWillDisappear(animated);
    view()->setClipsToBounds(true);
}

void MoodAboutViewController::layOut() {
    const graphics::Rect screen = ui::Screen::main().bounds();
    // Takes the shorter side as the width whatever way the screen reports itself: 667 by 375
    // becomes a view 375 wide and 667 high. It must come first, as the width used for centring
    // below is read from the view.
    view()->setFrame(graphics::Rect(0, 0, std::min(screen.size.width, screen.size.height), std::max(screen.size.width, screen.size.height)));
    const AboutClass kind = aboutClass();
    const double width = view()->bounds().size.width;
    if (middleView_) {
        // Medium phones get 200 points and the 6 Plus 220. All others, including the notched
        // phones of the Large class, get 180.
        const double buttonWidth = kind == AboutClass::Medium ? 200 : (kind == AboutClass::Large && MobileUsableDevice::isPhone6Plus()) ? 220 : 180;
        for (const auto& button : {reviewButton_, contactButton_}) {
            if (!button) continue;
            auto frame = button->frame();
            frame.size.width = buttonWidth;
            // Centres the button in its section: 200 points in a section 375 wide start at 87.5.
            // The vertical place and the height are kept from the file.
            frame.origin.x = (middleView_->bounds().size.width - buttonWidth) / 2;
            button->setFrame(frame);
        }
    }
    // An unknown screen leaves the four sections where the interface file put them.
    if (kind != AboutClass::Unknown) {
        struct Tops { double app, middle, share, bottom; };
        // Distances from the top of the view. The gaps between sections are the same in all three
        // classes: Medium lies 40 points lower than Small, and Large another 30 lower.
        const Tops tops = kind == AboutClass::Small ? Tops{110, 320, 420, 490} : kind == AboutClass::Medium ? Tops{150, 360, 460, 530} : Tops{180, 390, 490, 560};
        const std::pair<std::shared_ptr<ui::View>, double> sections[] = {
            {appView_, tops.app}, {middleView_, tops.middle}, {shareView_, tops.share}, {bottomView_, tops.bottom}};
        for (const auto& [section, top] : sections) {
            if (!section) continue;
            auto frame = section->frame();
            frame.origin.y = top;
            // Small screens keep the file's horizontal place; elsewhere the section is centred, so
            // one 320 wide in a view of 414 starts at 47.
            if (kind != AboutClass::Small) frame.origin.x = (width - frame.size.width) / 2;
            section->setFrame(frame);
        }
        if (kind == AboutClass::Large) {
            for (const auto& moved : {std::static_pointer_cast<ui::View>(shareLabel_), std::static_pointer_cast<ui::View>(fbButton_),
                                      std::static_pointer_cast<ui::View>(twButton_)}) {
                if (!moved) continue;
                auto frame = moved->frame();
                frame.origin.x += 10;
                moved->setFrame(frame);
            }
        }
    }
    if (bottomView_ && copyrightButton_ && addressButton_) {
        // The 15 points leave room around each title. The two buttons then sit side by side as one
        // centred group: with widths of 100 and 120 in a view 320 wide, left is 50, so the first
        // covers 50 to 150 and the second 150 to 270.
        const double copyrightWidth = titleWidth(*copyrightButton_) + 15, addressWidth = titleWidth(*addressButton_) + 15;
        const double left = (bottomView_->bounds().size.width - copyrightWidth - addressWidth) / 2;
        copyrightButton_->setFrame(graphics::Rect(left, copyrightButton_->y(), copyrightWidth, copyrightButton_->height()));
        addressButton_->setFrame(graphics::Rect(left + copyrightWidth, addressButton_->y(), addressWidth, addressButton_->height()));
        // Rounds the corners of the dark background that setHighlighted gives these buttons.
        for (const auto& button : {copyrightButton_, addressButton_}) button->layer()->setCornerRadius(4);
    }
}

void MoodAboutViewController::done() {
    // The screen does not close itself; it tells its delegate, and without one nothing happens.
    if (auto receiver = delegate()) receiver->viewControllerDone(sharedAs<ui::ViewController>());
}

void MoodAboutViewController::reviewInITunes() { services::RatingPrompt::shared().requestReview(); }

void MoodAboutViewController::contactUs() {
    // The result is null when no sheet could be shown; the user has then been told by an alert.
    // The block captures nothing, so it needs only static functions and does not tie the sheet to
    // this screen.
    composer_ = CVMailComposer::presentComposerInitializedWithBlock(
        [](CVMailComposeViewController& composer) {
            composer.setToRecipients({setting(kSupportAddressKey)});
            composer.setSubject(foundation::formatWithArguments(foundation::localizedString("%@ Feedback"), {appName()}));
            // The true flag goes with the body's tags, which would otherwise show as plain text.
            composer.setMessageBody(feedbackBody(), true);
        },
        sharedAs<ui::ViewController>());
}

void MoodAboutViewController::shareOnFacebook() { showShareDialog(0); }

// The first call passes attempt 0. A failure with the retry code calls this again with 1, and the
// attempt == 0 test then stops a third dialog. Other failures are not retried, and the weak
// pointer skips the retry if the screen has closed.
void MoodAboutViewController::showShareDialog(int attempt) {
    std::weak_ptr<MoodAboutViewController> weakSelf = sharedAs<MoodAboutViewController>();
    services::ShareLinkContent content{setting(kStorePageKey),
                                       foundation::localizedString("Tarvessa app \u2014 track & analyze your mood changes to bring your mind to peace.")};
    services::SocialNetworkClient::shared().showShareDialog(
        sharedAs<ui::ViewController>(), content, [weakSelf, attempt](services::SocialShareResult result, long long code) {
            // The dialog is gone when this is called; one more, and only one.
            if (result == services::SocialShareResult::Failed && code == kShareRetryCode && attempt == 0) {
                if (auto self = weakSelf.lock()) self->showShareDialog(attempt + 1);
            }
        });
}

void MoodAboutViewController::askToOpen(const std::string& url, bool address) {
    std::weak_ptr<MoodAboutViewController> weakSelf = sharedAs<MoodAboutViewController>();
    const std::string title = foundation::formatWithArguments(foundation::localizedString("Open %@\nin your web browser?"), {hostOf(url)});
    showAlert(title, "", foundation::localizedString("Yes"), foundation::localizedString("No"), [weakSelf, url, address](int64_t result) {
        auto self = weakSelf.lock();
        if (!self) return;
        // Any answer but yes clears the highlight at once, since no page will open.
        if (result != kMoodAlertResultDone) {
            address ? self->unhighlightAddressLabel() : self->unhighlightCopyrightLabel();
            return;
        }
        ui::Application::shared().openExternalURL(url);
        auto& pending = address ? self->addressUnhighlight_ : self->copyrightUnhighlight_;
        // A clear still waiting from an earlier visit is cancelled before its slot is reused, so
        // that one delayed clear at most is pending per button.
        pending.cancel();
        pending = foundation::Queue::main()->after(kUnhighlightDelay, [weakSelf, address] {
            // The screen may close during the delay, so it is looked up again when the time is up.
            auto screen = weakSelf.lock();
            if (!screen) return;
            screen->setHighlighted(address ? screen->addressButton_ : screen->copyrightButton_, false);
        });
    });
}

void MoodAboutViewController::visitAddress() { askToOpen(setting(kProductSiteKey), true); }
void MoodAboutViewController::visitWebsite() { askToOpen(setting(kCompanySiteKey), false); }

// Accepts a null button, as the interface file may lack one. The highlight is black at 30 percent;
// removing it makes the background clear.
void MoodAboutViewController::setHighlighted(const std::shared_ptr<ui::Button>& button, bool highlighted) {
    if (!button) return;
    button->setBackgroundColor(highlighted ? graphics::Color(0, 0, 0, 0.3) : graphics::Color::clear());
}

void MoodAboutViewController::highlightCopyrightLabel() {
    // A delayed clear from an earlier visit could otherwise remove this new highlight while the
    // button is still pressed.
    copyrightUnhighlight_.cancel();
    setHighlighted(copyrightButton_, true);
}
void MoodAboutViewController::unhighlightCopyrightLabel() { setHighlighted(copyrightButton_, false); }
void MoodAboutViewController::highlightAddressLabel() {
    addressUnhighlight_.cancel();
    setHighlighted(addressButton_, true);
}
void MoodAboutViewController::unhighlightAddressLabel() { setHighlighted(addressButton_, false); }
