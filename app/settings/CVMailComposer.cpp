/*
 * Presents a mail sheet from a given screen and deals with how it ends. The sheet is its own
 * delegate and keeps only a weak link to the presenting screen, which is asked to dismiss it. If
 * mail is not available, no sheet is made and the caller gets null.
 */
#include "app/settings/CVMailComposer.h"

#include "app/core/MoodViewController.h"
#include "platform/foundation/Bundle.h"

void CVMailComposeViewController::mailComposeControllerDidFinish(services::MailComposeViewController&,
                                                                 services::MailComposeResult result,
                                                                 const std::optional<foundation::Error>&) {
    auto parent = cvParentViewController();
    // With the presenting screen gone there is nobody to dismiss the sheet or show an alert.
    if (!parent) return;
    const bool failed = result == services::MailComposeResult::Failed;
    std::weak_ptr<ui::ViewController> weakParent = parent;
    // The alert comes once the sheet has gone: a screen presents one screen at a time.
    parent->dismissViewController(true, [weakParent, failed] {
        if (!failed) return;
        // Only a MoodViewController can show the alert, so another kind of screen dismisses the
        // sheet silently. The weak pointer gives null if the screen went away during the
        // dismissal.
        if (auto screen = std::dynamic_pointer_cast<MoodViewController>(weakParent.lock())) {
            screen->showAlert(foundation::localizedString("Could not send email"),
                              foundation::localizedString("An unknown error occurred. Make sure your e-mail account is set up "
                                                          "correctly, try again with different content."),
                              foundation::localizedString("OK"));
        }
    });
}

std::shared_ptr<CVMailComposeViewController> CVMailComposer::presentComposerInitializedWithBlock(
    const Configuration& block, const std::shared_ptr<ui::ViewController>& from) {
    if (!from) return nullptr;
    if (services::MailComposeViewController::canSendMail()) {
        auto composer = std::make_shared<CVMailComposeViewController>();
        // The block fills in the mail before the sheet is presented; an empty block is allowed.
        if (block) block(*composer);
        composer->setMailComposeDelegate(composer);
        composer->setCvParentViewController(from);
        from->presentViewController(composer, true);
        return composer;
    }
    if (auto screen = std::dynamic_pointer_cast<MoodViewController>(from)) {
        screen->showAlert(foundation::localizedString("Set up a Mail account!"),
                          foundation::localizedString("Can not send mail. You have to set up or enable a Mail account in Settings app."),
                          foundation::localizedString("OK"));
    }
    return nullptr;
}
