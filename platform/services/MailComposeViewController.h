#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/services/WebView.h"
#include "platform/ui/Button.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "platform/ui/ViewController.h"

namespace services {

enum class MailComposeResult { Cancelled, Saved, Sent, Failed };

class MailComposeViewController;

class MailComposeViewControllerDelegate {
public:
    virtual ~MailComposeViewControllerDelegate() = default;
    // The error is set for Failed only.
    virtual void mailComposeControllerDidFinish(MailComposeViewController& controller, MailComposeResult result,
                                                const std::optional<foundation::Error>& error) = 0;
};

// The desktop's mail sheet: To and Subject fields, a text view for the user's own message above the prepared
// body (shown read-only), Cancel and Send. Send writes an unsent draft (.eml) through the share targets for
// the user's mail program to open; nothing outside starts. Sent once it is written; a recipient that is not
// a plain address, or a failed write, is Failed with nothing written. Main queue.
class MailComposeViewController : public ui::ViewController {
public:
    MailComposeViewController();

    // Whether a draft can be written now: the documents folder exists or can be made, and is writable.
    static bool canSendMail();

    void setToRecipients(std::vector<std::string> recipients);
    void setSubject(std::string subject);
    void setMessageBody(std::string body, bool isHTML);
    void setMailComposeDelegate(std::weak_ptr<MailComposeViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    const std::vector<std::string>& toRecipients() const { return to_; }
    const std::string& subject() const { return subject_; }
    const std::string& messageBody() const { return body_; }
    bool isHTML() const { return isHTML_; }

    // The fields as the user left them and the body: the draft Send writes.
    std::vector<std::string> editedRecipients() const;
    std::string editedSubject() const;
    // The user's message, escaped, its line breaks "<br>", above the prepared body.
    std::string composedHTML() const;

    void send();
    void cancel();

    void loadView() override;
    ui::ModalPresentationStyle modalPresentationStyle() const override { return ui::ModalPresentationStyle::FullScreen; }

    const std::shared_ptr<ui::TextField>& toField() const { return toField_; }
    const std::shared_ptr<ui::TextField>& subjectField() const { return subjectField_; }
    const std::shared_ptr<ui::TextView>& messageView() const { return messageView_; }
    const std::shared_ptr<WebView>& bodyView() const { return bodyView_; }

private:
    void finish(MailComposeResult result, std::optional<foundation::Error> error);

    std::vector<std::string> to_;
    std::string subject_;
    std::string body_;
    bool isHTML_ = false;
    bool finished_ = false;
    std::weak_ptr<MailComposeViewControllerDelegate> delegate_;
    std::shared_ptr<ui::TextField> toField_, subjectField_;
    std::shared_ptr<ui::TextView> messageView_;
    std::shared_ptr<WebView> bodyView_;
    std::shared_ptr<ui::Button> cancelButton_, sendButton_;
};

// Text for HTML: "&", "<", ">", '"' and "'" as entities.
std::string escapedHTML(std::string_view text);

}  // namespace services
