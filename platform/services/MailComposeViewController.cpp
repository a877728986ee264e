/*
 * Builds the mail sheet in code, holds the prepared recipients, subject and body, and turns what
 * the user leaves in the fields into a draft for the share targets. Values may be set before or
 * after the view exists: the setters store them and also fill the widgets once loadView has made
 * them. On Send the fields are read back, the user's message goes above the prepared body, and the
 * result is passed to writeDraft. Send and Cancel both end in finish, and finished_ keeps a second
 * ending from being reported.
 */
#include "platform/services/MailComposeViewController.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/graphics/Font.h"
#include "platform/services/ShareTargets.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"

namespace services {

using graphics::Rect;

// Reads the original characters once, so the "&" of an entity just written is not escaped again.
// Bytes of multi-byte UTF-8 characters match no case and are copied as they are.
std::string escapedHTML(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

namespace {

// Expects text that is already escaped: in the other order the inserted tags would be escaped and
// show up as text.
std::string withBreaks(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The CR of a CRLF pair is dropped and its LF makes the break, so "a\r\nb\rc" gets two
        // breaks, not three.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n' || text[i] == '\r') out += "<br>";
        else out += text[i];
    }
    return out;
}

// Strips spaces and tabs but not line breaks; a blank piece comes out empty, which
// editedRecipients drops.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

MailComposeViewController::MailComposeViewController() : ui::ViewController("") {}

bool MailComposeViewController::canSendMail() { return ShareTargets::current()->canWriteDrafts(); }

void MailComposeViewController::setToRecipients(std::vector<std::string> recipients) {
    to_ = std::move(recipients);
    if (toField_) {
        std::string joined;
        for (const auto& r : to_) joined += (joined.empty() ? "" : ", ") + r;
        toField_->setText(joined);
    }
}

void MailComposeViewController::setSubject(std::string subject) {
    subject_ = std::move(subject);
    if (subjectField_) subjectField_->setText(subject_);
}

void MailComposeViewController::setMessageBody(std::string body, bool isHTML) {
    body_ = std::move(body);
    isHTML_ = isHTML;
    // The preview is HTML in both cases: plain text is escaped and then given its breaks, an HTML
    // body is loaded unchanged.
    if (bodyView_) bodyView_->loadHTMLString(isHTML_ ? body_ : "<p>" + withBreaks(escapedHTML(body_)) + "</p>", "");
}

void MailComposeViewController::loadView() {
    const Rect screen = ui::Screen::main().bounds();
    const double width = screen.size.width;
    auto root = std::make_shared<ui::View>(Rect(0, 0, width, screen.size.height));
    root->setBackgroundColor(graphics::Color::white());
    root->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
    // The bar reaches 44 points below this inset: down to 88 on screens 812 or taller, to 64 on
    // shorter ones.
    const double top = screen.size.height >= 812 ? 44 : 20;

    auto bar = std::make_shared<ui::View>(Rect(0, 0, width, top + 44));
    bar->setBackgroundColor(graphics::Color(0.97, 0.97, 0.97, 1));
    root->addSubview(bar);
    auto title = std::make_shared<ui::Label>(Rect(80, top, width - 160, 44));
    title->setText(foundation::localizedString("New Message"));
    title->setTextAlignment(graphics::TextAlignment::Center);
    title->setFont(graphics::Font::boldSystemFont(17));
    bar->addSubview(title);
    auto button = [&](const char* text, const char* id, double x) {
        auto b = std::make_shared<ui::Button>(Rect(x, top, 72, 44));
        b->setTitle(foundation::localizedString(text));
        b->setTitleColor(graphics::Color::fromHex(0x007AFF));
        b->setAccessibilityIdentifier(id);
        bar->addSubview(b);
        return b;
    };
    cancelButton_ = button("Cancel", "mailCancel", 4);
    sendButton_ = button("Send", "mailSend", width - 76);
    // The controller holds the buttons and they hold these actions, so a strong pointer here would
    // form a cycle that keeps the sheet alive.
    std::weak_ptr<MailComposeViewController> weakSelf = sharedAs<MailComposeViewController>();
    cancelButton_->addAction(ui::ControlEventTouchUpInside, [weakSelf](ui::Control&) {
        if (auto self = weakSelf.lock()) self->cancel();
    });
    sendButton_->addAction(ui::ControlEventTouchUpInside, [weakSelf](ui::Control&) {
        if (auto self = weakSelf.lock()) self->send();
    });

    // The top of the next row, moved down as rows are added. With top 20 the fields start at 64
    // and 105, the message at 150 and the body at 264.
    double y = top + 44;
    auto field = [&](const char* label, const char* id) {
        auto caption = std::make_shared<ui::Label>(Rect(12, y, 70, 40));
        caption->setText(foundation::localizedString(label));
        caption->setTextColor(graphics::Color(0.55, 0.55, 0.57, 1));
        root->addSubview(caption);
        auto f = std::make_shared<ui::TextField>(Rect(82, y, width - 94, 40));
        f->setFont(graphics::Font::systemFont(17));
        f->setAccessibilityIdentifier(id);
        root->addSubview(f);
        auto line = std::make_shared<ui::View>(Rect(12, y + 40, width - 12, 1));
        line->setBackgroundColor(graphics::Color(0.85, 0.85, 0.87, 1));
        root->addSubview(line);
        y += 41;
        return f;
    };
    toField_ = field("To:", "mailTo");
    subjectField_ = field("Subject:", "mailSubject");
    messageView_ = std::make_shared<ui::TextView>(Rect(8, y + 4, width - 16, 110));
    messageView_->setFont(graphics::Font::systemFont(17));
    messageView_->setAccessibilityIdentifier("mailMessage");
    messageView_->setPlaceholder(foundation::localizedString("Your message"));
    root->addSubview(messageView_);
    y += 118;
    auto divider = std::make_shared<ui::View>(Rect(12, y - 1, width - 12, 1));
    divider->setBackgroundColor(graphics::Color(0.85, 0.85, 0.87, 1));
    root->addSubview(divider);
    bodyView_ = std::make_shared<WebView>(Rect(0, y, width, screen.size.height - y));
    bodyView_->setAccessibilityIdentifier("mailBody");
    bodyView_->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
    root->addSubview(bodyView_);
    setView(root);

    // The setters touch a widget only when it exists, so values stored before loading are pushed
    // in by running them again.
    setToRecipients(to_);
    setSubject(subject_);
    setMessageBody(body_, isHTML_);
}

std::vector<std::string> MailComposeViewController::editedRecipients() const {
    if (!toField_) return to_;
    std::vector<std::string> recipients;
    const std::string& text = toField_->text();
    std::size_t start = 0;
    // The bound includes the size, so the piece after the last comma is read too. For "a, ,b" the
    // pieces are "a", a blank that is dropped, and "b"; start is then 6, past the size of 5. An
    // empty field gives an empty list.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string one = trimmed(std::string_view(text).substr(start, comma - start));
        if (!one.empty()) recipients.push_back(std::move(one));
        start = comma + 1;
    }
    return recipients;
}

std::string MailComposeViewController::editedSubject() const { return subjectField_ ? subjectField_->text() : subject_; }

std::string MailComposeViewController::composedHTML() const {
    const std::string message = messageView_ ? messageView_->text() : std::string();
    // A plain body is converted here, so the result is HTML in both cases and send can mark the
    // draft as HTML without asking isHTML_.
    const std::string body = isHTML_ ? body_ : withBreaks(escapedHTML(body_));
    if (message.empty()) return body;
    return "<p>" + withBreaks(escapedHTML(message)) + "</p>" + body;
}

void MailComposeViewController::send() {
    if (finished_) return;
    MailDraft draft;
    draft.to = editedRecipients();
    draft.subject = editedSubject();
    draft.date = foundation::processClock().now();
    draft.body = composedHTML();
    draft.bodyIsHTML = true;
    foundation::Error error;
    // A failed write ends the sheet as well: finish sets finished_, and a further send returns at
    // once.
    if (ShareTargets::current()->writeDraft(draft, &error)) {
        finish(MailComposeResult::Sent, std::nullopt);
    } else {
        foundation::logWarning("Mail", "the draft was not written: " + error.description);
        finish(MailComposeResult::Failed, error);
    }
}

void MailComposeViewController::cancel() {
    if (!finished_) finish(MailComposeResult::Cancelled, std::nullopt);
}

// finished_ is set before the delegate is called, so a delegate that calls send or cancel from its
// callback causes no second report. If the delegate is gone, the result is dropped.
void MailComposeViewController::finish(MailComposeResult result, std::optional<foundation::Error> error) {
    finished_ = true;
    if (auto delegate = delegate_.lock()) delegate->mailComposeControllerDidFinish(*this, result, error);
}

}  // namespace services
