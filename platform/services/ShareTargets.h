#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Activity.h"
#include "platform/ui/ViewController.h"

namespace services {

// The desktop's own activity of a share sheet: a file saved where the user picks.
inline constexpr const char* kActivityTypeSaveToFiles = "ActivityTypeSaveToFiles";

inline constexpr const char* kMailDraftErrorDomain = "MailDraftErrorDomain";
inline constexpr long long kMailDraftBadRecipient = 1;

// A mail to be written as an unsent draft (.eml) that the user's mail program opens and sends.
struct MailDraft {
    std::vector<std::string> to;  // each one bare address, "name@host"
    std::string subject = "Mood";
    std::optional<foundation::Date> date;
    std::string body;  // UTF-8
    bool bodyIsHTML = false;
    std::vector<std::uint8_t> jpeg;  // an attachment "photo.jpg" when not empty
    // Files attached after it, each with its media type and the name it is offered under.
    struct Attachment {
        std::string fileName;
        std::string contentType;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Attachment> attachments;
};

// Whether the text is one bare address: a local part and a host joined by one "@", nothing that could
// end or split a header (space, control characters, comma, quote, angle bracket, semicolon, parenthesis).
bool isPlainMailAddress(std::string_view address);

// Where the desktop's share sheet puts what it shares: a photo saved as a JPEG file, a mail written as an
// .eml file. Each write goes to a new generated name and never replaces a file; a failed write leaves no
// file behind and answers nothing (the error given, logged).
class ShareTargets {
public:
    virtual ~ShareTargets() = default;
    // The path written.
    virtual std::optional<std::string> saveImage(const graphics::Image& image, foundation::Error* error) = 0;
    // A mail with the text as its UTF-8 body and the photo, when there is one, as an image/jpeg attachment.
    virtual std::optional<std::string> writeMail(const std::string& body, const graphics::Image& photo,
                                                 foundation::Error* error) = 0;

    // The draft written as an .eml file; a recipient that is not a plain address refuses it (nothing
    // written, error in kMailDraftErrorDomain).
    virtual std::optional<std::string> writeDraft(const MailDraft& draft, foundation::Error* error) = 0;
    // Whether a draft could be written now: the documents folder exists or can be made, and is writable.
    virtual bool canWriteDrafts() const = 0;

    // Removes what writes killed part way left behind (none for targets that keep nothing); gives the paths.
    virtual std::vector<std::string> removeLeftovers() { return {}; }

    // The process's targets: files in the user's folders unless a test set others (null restores).
    static std::shared_ptr<ShareTargets> current();
    static void setCurrent(std::shared_ptr<ShareTargets> targets);
};

// Files in two folders: pictures (default: the user's pictures folder) and documents (the user's documents
// folder), both read afresh at each write unless set. Files are made as the process makes any file (its
// umask applies). A write goes through a hidden temporary ".mooddiary-share-<uuid>" in the folder;
// removeLeftovers takes away those a killed write left, once they are a minute old, so that the write of
// another running diary (another data folder, the same pictures folder) is not disturbed.
class FileShareTargets : public ShareTargets {
public:
    void setPicturesDirectory(std::optional<std::string> path) { pictures_ = std::move(path); }
    void setDocumentsDirectory(std::optional<std::string> path) { documents_ = std::move(path); }
    std::string picturesDirectory() const;
    std::string documentsDirectory() const;

    std::optional<std::string> saveImage(const graphics::Image& image, foundation::Error* error) override;
    std::optional<std::string> writeMail(const std::string& body, const graphics::Image& photo,
                                         foundation::Error* error) override;
    std::optional<std::string> writeDraft(const MailDraft& draft, foundation::Error* error) override;
    bool canWriteDrafts() const override;
    std::vector<std::string> removeLeftovers() override;

    // The mail's bytes as written (boundary fixed by the caller), for the writer and its tests: headers
    // To, Subject (control characters made spaces, non-ASCII as encoded words, folded), Date, MIME-Version
    // and "X-Unsent: 1", the body base64. Nothing, with the error, for a recipient that is not a plain
    // address.
    static std::optional<std::string> mailMessage(const MailDraft& draft, const std::string& boundary,
                                                  foundation::Error* error = nullptr);
    // A text mail with subject "Mood", no recipient and no date.
    static std::string mailMessage(const std::string& body, const std::vector<std::uint8_t>& jpeg,
                                   const std::string& boundary);

private:
    std::optional<std::string> pictures_;
    std::optional<std::string> documents_;
};

// Records what it is asked; a write can be made to fail.
class FakeShareTargets : public ShareTargets {
public:
    struct Mail {
        std::string body;
        graphics::Image photo;
    };
    std::optional<std::string> saveImage(const graphics::Image& image, foundation::Error* error) override;
    std::optional<std::string> writeMail(const std::string& body, const graphics::Image& photo,
                                         foundation::Error* error) override;
    // Checks the recipients as the file writer does.
    std::optional<std::string> writeDraft(const MailDraft& draft, foundation::Error* error) override;
    bool canWriteDrafts() const override { return canWrite_; }
    void setFails(bool fails) { fails_ = fails; }
    void setCanWriteDrafts(bool can) { canWrite_ = can; }
    const std::vector<graphics::Image>& savedImages() const { return images_; }
    const std::vector<Mail>& mails() const { return mails_; }
    const std::vector<MailDraft>& drafts() const { return drafts_; }

private:
    bool fails_ = false;
    bool canWrite_ = true;
    std::vector<MailDraft> drafts_;
    std::vector<graphics::Image> images_;
    std::vector<Mail> mails_;
};

// The desktop's system activities over the current targets: Save Image (the first image item; offered only
// when there is one) and Mail (text items joined by blank lines, the first image attached, every file item
// attached as it is with its media type: a draft without recipient). Either ends not completed when its
// write fails or a file cannot be read. With a presenter, also Save to Files for the first file item: the
// chooser over the presenter, the copy made beside what the folder holds (copyFileNeverReplacing).
std::vector<std::shared_ptr<ui::Activity>> systemShareActivities(const std::weak_ptr<ui::ViewController>& presenter = {});

}  // namespace services
