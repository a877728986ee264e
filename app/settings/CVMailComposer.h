#pragma once
#include <functional>
#include <memory>
#include <optional>

#include "platform/services/MailComposeViewController.h"
#include "platform/ui/ViewController.h"

// The mail sheet as the About screen uses it: its own delegate, it has the screen that presented it dismiss
// it and, when the mail could not be written, tell the user so once it has gone.
class CVMailComposeViewController : public services::MailComposeViewController,
                                    public services::MailComposeViewControllerDelegate {
public:
    std::shared_ptr<ui::ViewController> cvParentViewController() const { return parent_.lock(); }
    void setCvParentViewController(const std::shared_ptr<ui::ViewController>& parent) { parent_ = parent; }

    void mailComposeControllerDidFinish(services::MailComposeViewController& controller, services::MailComposeResult result,
                                        const std::optional<foundation::Error>& error) override;

private:
    std::weak_ptr<ui::ViewController> parent_;
};

class CVMailComposer {
public:
    using Configuration = std::function<void(CVMailComposeViewController& composer)>;
    // With mail available: a new sheet, configured by the block, presented from the screen, animated; the
    // sheet it made is answered. Otherwise a system screen tells the user to set up mail; nothing else.
    static std::shared_ptr<CVMailComposeViewController> presentComposerInitializedWithBlock(
        const Configuration& block, const std::shared_ptr<ui::ViewController>& from);
};
