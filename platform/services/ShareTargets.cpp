/*
 * Turns the items of a share sheet into files: photos as JPEGs, texts with photos and files as
 * .eml mails, and a file copied where the user picks. The image and mail activities gather their
 * items in prepareWithActivityItems and then, in performActivity, hand them to the targets that
 * ShareTargets::current gives at that moment. The file targets encode the whole content in memory
 * first and pass it to writeNew, which puts it under a hidden temporary name and moves it to a
 * free final one. Both mail routes go through mailMessage, which the fake targets also run to
 * check recipients. The current targets are shared by the whole process behind one mutex.
 */
#include "platform/services/ShareTargets.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Crypto.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/services/DocumentChooser.h"

namespace services {

namespace {

constexpr const char* kLogCategory = "ShareTargets";
constexpr double kJPEGQuality = 0.9;
// writeNew builds its temporary names from this prefix and isShareTemporaryName recognises them by
// it. After a change, temporaries left under the former prefix are no longer found by
// removeLeftovers.
constexpr const char* kTemporaryPrefix = ".mooddiary-share-";
// A temporary this much older than now is no write in progress.
constexpr long kLeftoverAge = 60;

// ".mooddiary-share-<uuid>" or the atomic writer's temporary of it.
bool isShareTemporaryName(const std::string& name) {
    const std::string prefix = kTemporaryPrefix;
    constexpr std::size_t kUUIDLength = 36;
    // The prefix has 17 characters, so a direct name has exactly 53. Length and prefix are tested,
    // but the 36 characters after the prefix are not checked to be a UUID.
    const bool direct = name.size() == prefix.size() + kUUIDLength && name.compare(0, prefix.size(), prefix) == 0;
    // In the atomic writer's own temporary the prefix is looked for from index 1, after one
    // leading character.
    const bool nested = foundation::isAtomicWriteTemporaryName(name) && name.compare(1, prefix.size(), prefix) == 0;
    return direct || nested;
}

// The mutex and the slot are function statics, made at first use, so current() also works when
// called while other globals are still being initialised. Hold this mutex for every use of
// currentSlot().
std::mutex& currentMutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<ShareTargets>& currentSlot() {
    static std::shared_ptr<ShareTargets> slot;
    return slot;
}

// Takes three bytes at a time into a 24-bit number and writes it as four characters, with "=" for
// absent bytes: the single byte "M" gives "TQ==". Output that is not empty ends with a line break,
// which mailMessage relies on to start the next boundary on a line of its own. Empty input gives
// an empty string.
std::string base64(const std::vector<std::uint8_t>& data) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t line = 0;
    for (std::size_t i = 0; i < data.size(); i += 3) {
        const std::uint32_t n = std::uint32_t(data[i]) << 16 | (i + 1 < data.size() ? std::uint32_t(data[i + 1]) << 8 : 0) |
                                (i + 2 < data.size() ? data[i + 2] : 0);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < data.size() ? alphabet[(n >> 6) & 63] : '=';
        out += i + 2 < data.size() ? alphabet[n & 63] : '=';
        // A line is full at 76 characters, which is 19 groups or 57 input bytes. With 58 bytes the
        // last one goes to a second line as two characters and "==".
        if ((line += 4) == 76) {
            out += "\r\n";
            line = 0;
        }
    }
    if (line) out += "\r\n";
    return out;
}

std::string base64(std::string_view text) { return base64(std::vector<std::uint8_t>(text.begin(), text.end())); }

// The subject as header text: control characters and DEL become spaces; text that is not plain ASCII (or
// that a reader would take for an encoded word) goes as UTF-8 encoded words of whole characters, one a line;
// plain text is folded at its spaces to keep lines under 78.
std::string subjectHeader(const std::string& subject) {
    std::string clean = subject;
    bool ascii = true;
    for (char& c : clean) {
        const auto byte = static_cast<unsigned char>(c);
        // Carriage returns and line feeds are among the bytes replaced, so a subject cannot end
        // its header and begin another one.
        if (byte < 0x20 || byte == 0x7f) c = ' ';
        if (byte >= 0x80) ascii = false;
    }
    std::string header = "Subject:";
    if (!ascii || clean.find("=?") != std::string::npos) {
        constexpr std::size_t kChunk = 39;  // bytes: 52 base64 characters, a word of 64
        for (std::size_t at = 0; at < clean.size();) {
            // For a subject of two-byte characters, byte 39 is the second half of the twentieth
            // character, so the end moves back to 38 and the word holds 19 whole characters. The
            // bound of at + 1 keeps at least one byte in each word, so the loop also ends on
            // malformed text made of continuation bytes alone.
            std::size_t end = std::min(clean.size(), at + kChunk);
            // Never split a character: back off continuation bytes.
            while (end < clean.size() && end > at + 1 && (static_cast<unsigned char>(clean[end]) & 0xC0) == 0x80) --end;
            // base64 closes its output with a line break. Left in place, it would stand inside the
            // encoded word and break the header.
            std::string word = base64(std::string_view(clean).substr(at, end - at));
            while (!word.empty() && (word.back() == '\n' || word.back() == '\r')) word.pop_back();
            // Each further word starts on a continuation line, marked by its leading space. Mail
            // readers drop the white space between neighbouring encoded words, so the pieces join
            // without a gap.
            header += (at == 0 ? " " : "\r\n ") + std::string("=?UTF-8?B?") + word + "?=";
            at = end;
        }
        return header + "\r\n";
    }
    // The count starts at the 8 characters of "Subject:" and covers the current line only, without
    // its line break.
    std::size_t lineLength = header.size();
    std::size_t at = 0;
    while (at < clean.size()) {
        std::size_t spaceEnd = at;
        while (spaceEnd < clean.size() && clean[spaceEnd] == ' ') ++spaceEnd;
        std::size_t wordEnd = clean.find(' ', spaceEnd);
        if (wordEnd == std::string::npos) wordEnd = clean.size();
        // A piece is a word together with the spaces before it, so a break put in front of it
        // leaves a space at the start of the new line, as a folded header needs, and no space of
        // the subject is lost.
        std::string piece = clean.substr(at, wordEnd - at);
        if (at == 0) piece = " " + piece;
        // With 70 characters on the line, the piece " morning" would make 78, so the line breaks
        // first and the new one starts with a length of 8. The test for more than 9 prevents a
        // break directly after "Subject:". A word that is longer than a line stays whole.
        if (lineLength + piece.size() > 77 && lineLength > 9 && piece.size() > 1 && piece[0] == ' ') {
            header += "\r\n";
            lineLength = 0;
        }
        header += piece;
        lineLength += piece.size();
        at = wordEnd;
    }
    // The loop does not run for an empty subject, so the space after the colon is added here.
    if (clean.empty()) header += " ";
    return header + "\r\n";
}

// The fixed locale keeps the names of days and months from following the user's language, since
// mail headers need the English ones.
std::string dateHeader(foundation::Date date) {
    foundation::DateFormatter formatter;
    formatter.setLocale(foundation::Locale::posix());
    formatter.setDateFormat("EEE, dd MMM yyyy HH:mm:ss Z");
    return "Date: " + formatter.stringFromDate(date) + "\r\n";
}

// The finest unit is the second, so two writes within one second ask for the same stem; writeNew
// then gives the later one a number.
std::string timestamp() {
    foundation::DateFormatter formatter;
    formatter.setLocale(foundation::Locale::posix());
    formatter.setDateFormat("yyyy-MM-dd 'at' HH.mm.ss");
    return formatter.stringFromDate(foundation::Date::now());
}

// Writes the bytes to a hidden temporary file in the folder, then moves it to "<stem>.<ext>", "<stem> 2.<ext>"...
// at the first name nothing stands at; the move never replaces.
std::optional<std::string> writeNew(const std::string& folder, const std::string& stem, const std::string& extension,
                                    std::string_view bytes, foundation::Error* error) {
    foundation::Error failure;
    // Each failing path ends here, so the cause is logged even when the caller passes no error to
    // fill.
    auto fail = [&](const foundation::Error& cause) -> std::optional<std::string> {
        foundation::logError(kLogCategory, "cannot write into " + folder + ": " + cause.description);
        if (error) *error = cause;
        return std::nullopt;
    };
    if (!foundation::isDirectory(folder) && !foundation::createDirectory(folder, true, &failure)) return fail(failure);
    // The temporary lies in the target folder itself, so the final move stays within one folder
    // and other programs do not see a half-written file under the final name.
    const std::string temporary = foundation::joinPath(folder, kTemporaryPrefix + foundation::uuidString());
    if (!foundation::writeFileAtomically(temporary, bytes, &failure)) {
        foundation::removeItem(temporary);
        return fail(failure);
    }
    // The move itself tests whether a name is free, so there is no gap between a check and the
    // write in which another program could take it. If "Mood X.jpg" exists, "Mood X 2.jpg" is
    // tried next, up to 9999. An error other than an existing file ends the loop, as another name
    // would not help.
    for (int n = 1; n < 10000; ++n) {
        const std::string name = n == 1 ? stem + "." + extension : stem + " " + std::to_string(n) + "." + extension;
        const std::string target = foundation::joinPath(folder, name);
        if (foundation::moveItem(temporary, target, &failure)) return target;
        if (failure.code != foundation::FileWriteFileExists) break;
    }
    // Reached when no move succeeded; failure still holds the error of the last attempt. A process
    // killed before this point leaves the temporary to removeLeftovers.
    foundation::removeItem(temporary);
    return fail(failure);
}

// Saves one photo. Null images count as absent both when the activity is offered and when the
// image is chosen, so a null image ahead of a real one does not hide it.
class SaveImageActivity : public ui::Activity {
public:
    ui::ActivityType activityType() const override { return ui::ActivityTypeSaveToCameraRoll; }
    std::string activityTitle() const override { return foundation::localizedString("Save Image"); }
    bool canPerformWithActivityItems(const std::vector<ui::ActivityItemValue>& items) const override {
        for (const auto& item : items)
            if (const auto* image = std::get_if<graphics::Image>(&item); image && !image->isNull()) return true;
        return false;
    }
    void prepareWithActivityItems(const std::vector<ui::ActivityItemValue>& items) override {
        // Cleared first, so that preparing again does not keep the image of an earlier share.
        image_ = {};
        for (const auto& item : items)
            if (const auto* image = std::get_if<graphics::Image>(&item); image && !image->isNull() && image_.isNull()) image_ = *image;
    }
    void performActivity() override {
        auto targets = ShareTargets::current();
        // The null test comes first, so nothing is encoded or written without an image, and the
        // activity then finishes as not completed.
        activityDidFinish(!image_.isNull() && targets->saveImage(image_, nullptr).has_value());
    }

private:
    graphics::Image image_;
};

// Sorts the items by type into one body, one photo and a list of files, keeping their order. Files
// are kept as paths here and read in performActivity, so a file that vanishes in between makes the
// share fail.
class MailActivity : public ui::Activity {
public:
    ui::ActivityType activityType() const override { return ui::ActivityTypeMail; }
    std::string activityTitle() const override { return foundation::localizedString("Mail"); }
    void prepareWithActivityItems(const std::vector<ui::ActivityItemValue>& items) override {
        body_.clear();
        photo_ = {};
        files_.clear();
        for (const auto& item : items) {
            if (const auto* text = std::get_if<std::string>(&item)) {
                // Empty texts are skipped before the separator is added, so they leave no stray
                // blank lines: "Fine", "" and "Walk" become "Fine", a blank line and "Walk".
                if (text->empty()) continue;
                if (!body_.empty()) body_ += "\n\n";
                body_ += *text;
            } else if (const auto* image = std::get_if<graphics::Image>(&item); image && photo_.isNull()) {
                photo_ = *image;
            } else if (const auto* file = std::get_if<ui::ActivityFile>(&item)) {
                files_.push_back(*file);
            }
        }
    }
    void performActivity() override {
        auto targets = ShareTargets::current();
        // Without files the shorter writeMail does the work and the file is named "Mood ..."; with
        // files a draft is built here and writeDraft names it "Mail ...". Both keep the default
        // subject and have no recipient.
        if (files_.empty()) {
            activityDidFinish(targets->writeMail(body_, photo_, nullptr).has_value());
            return;
        }
        MailDraft draft;
        draft.body = body_;
        if (!photo_.isNull()) draft.jpeg = graphics::encodeJPEG(photo_, kJPEGQuality);
        for (const auto& file : files_) {
            // All files are read into the draft before anything is written, so one unreadable file
            // ends the share without leaving a mail that lacks an attachment.
            const auto bytes = foundation::contentsOfFile(file.path);
            if (!bytes) {
                foundation::logWarning(kLogCategory, "a shared file cannot be read: " + file.path);
                activityDidFinish(false);
                return;
            }
            draft.attachments.push_back({foundation::lastPathComponent(file.path), file.mimeType, *bytes});
        }
        activityDidFinish(targets->writeDraft(draft, nullptr).has_value());
    }

private:
    std::string body_;
    graphics::Image photo_;
    std::vector<ui::ActivityFile> files_;
};

}  // namespace

// Creates the file targets at the first call, or at the first after null was set. The caller gets
// shared ownership, so a later setCurrent does not destroy targets that are still in use.
std::shared_ptr<ShareTargets> ShareTargets::current() {
    std::lock_guard lock(currentMutex());
    auto& slot = currentSlot();
    if (!slot) slot = std::make_shared<FileShareTargets>();
    return slot;
}

void ShareTargets::setCurrent(std::shared_ptr<ShareTargets> targets) {
    std::lock_guard lock(currentMutex());
    currentSlot() = std::move(targets);
}

// The argument of value_or is evaluated in either case, so the user's folder is looked up even
// when another one was set.
std::string FileShareTargets::picturesDirectory() const { return pictures_.value_or(foundation::userPicturesDirectory()); }
std::string FileShareTargets::documentsDirectory() const { return documents_.value_or(foundation::userDocumentsDirectory()); }

std::optional<std::string> FileShareTargets::saveImage(const graphics::Image& image, foundation::Error* error) {
    foundation::Error failure;
    auto jpeg = graphics::encodeJPEG(image, kJPEGQuality, &failure);
    // An empty result is how a failed encoding shows itself. Leaving here keeps an empty .jpg from
    // being written.
    if (jpeg.empty()) {
        foundation::logError(kLogCategory, "the photo cannot be made a JPEG: " + failure.description);
        if (error) *error = failure;
        return std::nullopt;
    }
    // The view points into jpeg, which lives until writeNew has returned.
    return writeNew(picturesDirectory(), "Mood " + timestamp(), "jpg",
                    std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()), error);
}

std::vector<std::string> FileShareTargets::removeLeftovers() {
    std::vector<std::string> removed;
    // Taken once for the whole sweep, so each file's age is measured against the same moment.
    const std::time_t now = std::time(nullptr);
    for (const std::string& folder : {picturesDirectory(), documentsDirectory()}) {
        // A folder that is missing or cannot be listed counts as empty, so the sweep goes on with
        // the other one.
        for (const auto& name : foundation::contentsOfDirectory(folder).value_or(std::vector<std::string>{})) {
            if (!isShareTemporaryName(name)) continue;
            // The age comes from the last modification: a file changed 59 seconds ago stays, one
            // of 60 seconds goes. A time in the future gives a negative age and stays too. lstat
            // looks at a link itself, not at what it points to.
            const std::string path = foundation::joinPath(folder, name);
            struct stat st {};
            // Only plain files of ours, never a link or folder of that name.
            if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || now - st.st_mtime < kLeftoverAge) continue;
            // A file that cannot be removed is passed over without a log line and left out of the
            // result; a later sweep tries it again.
            if (::unlink(path.c_str()) == 0) {
                foundation::logInfo(kLogCategory, "removed " + path + " left by an interrupted write");
                removed.push_back(path);
            }
        }
    }
    return removed;
}

bool isPlainMailAddress(std::string_view address) {
    const std::size_t at = address.find('@');
    // Needs exactly one "@" with something on each side: "a@b" passes, while "a@", "@b" and
    // "a@b@c" do not.
    if (at == std::string_view::npos || at == 0 || at + 1 == address.size() || address.find('@', at + 1) != std::string_view::npos)
        return false;
    for (char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        // Space, control characters, DEL and bytes above ASCII are refused, so an address with
        // accented letters does not pass. Square brackets and the backslash are refused below as
        // well.
        if (byte <= 0x20 || byte >= 0x7f) return false;
        if (std::string_view("\",<>;:()[]\\").find(c) != std::string_view::npos) return false;
    }
    return true;
}

// Builds the message from top to bottom and checks the recipients first, the one thing that can
// refuse a draft. Subject, file names and media types are cleaned instead of refused.
std::optional<std::string> FileShareTargets::mailMessage(const MailDraft& draft, const std::string& boundary,
                                                         foundation::Error* error) {
    std::string text;
    for (std::size_t i = 0; i < draft.to.size(); ++i) {
        if (!isPlainMailAddress(draft.to[i])) {
            if (error) *error = foundation::Error(kMailDraftErrorDomain, kMailDraftBadRecipient, "Not a mail address: a recipient");
            return std::nullopt;
        }
        // Each further recipient goes on a continuation line, so two give "To: a@b," and then "
        // c@d". The line break that ends the header is added after the loop, and only when there
        // are recipients.
        text += (i == 0 ? "To: " : ",\r\n ") + draft.to[i];
    }
    if (!draft.to.empty()) text += "\r\n";
    text += subjectHeader(draft.subject);
    if (draft.date) text += dateHeader(*draft.date);
    text += "MIME-Version: 1.0\r\n";
    // Depends on the date like the Date header above, so a draft without a date carries neither of
    // the two.
    if (draft.date) text += "X-Unsent: 1\r\n";
    // The part begins with its own headers, so the same text serves in two places: directly after
    // the message headers when the mail has nothing attached, or after the first boundary when it
    // has.
    std::string part = std::string("Content-Type: ") + (draft.bodyIsHTML ? "text/html" : "text/plain") +
                       "; charset=UTF-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64(std::string_view(draft.body));
    if (draft.jpeg.empty() && draft.attachments.empty()) return text + part;
    // The base64 alphabet has no "-", so encoded content cannot contain a boundary line.
    text += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    text += "--" + boundary + "\r\n" + part;
    if (!draft.jpeg.empty())
        text += "--" + boundary + "\r\nContent-Type: image/jpeg\r\nContent-Transfer-Encoding: base64\r\n"
                "Content-Disposition: attachment; filename=\"photo.jpg\"\r\n\r\n" + base64(draft.jpeg);
    for (const auto& attachment : draft.attachments) {
        // Names and types come from files: nothing in them may end or split a header.
        auto headerSafe = [](std::string value) {
            std::erase_if(value, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\'; });
            return value;
        };
        // A file name such as a"b.txt is written as ab.txt, since a quote would end the quoted
        // value early. A media type with nothing left after cleaning falls back to the general
        // binary type.
        const std::string type = headerSafe(attachment.contentType);
        text += "--" + boundary + "\r\nContent-Type: " + (type.empty() ? "application/octet-stream" : type) +
                "\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"" +
                headerSafe(attachment.fileName) + "\"\r\n\r\n" +
                base64(attachment.bytes);
    }
    // The two dashes after the boundary mark the end of the last part.
    text += "--" + boundary + "--\r\n";
    return text;
}

std::string FileShareTargets::mailMessage(const std::string& body, const std::vector<std::uint8_t>& jpeg,
                                          const std::string& boundary) {
    MailDraft draft;
    draft.body = body;
    draft.jpeg = jpeg;
    // The draft has no recipients, so the check that could refuse it has nothing to reject and the
    // empty fallback is not reached.
    return mailMessage(draft, boundary).value_or(std::string());
}

std::optional<std::string> FileShareTargets::writeDraft(const MailDraft& draft, foundation::Error* error) {
    // The message is complete before writeNew is called, so a refused draft touches neither folder
    // nor file. The fresh UUID gives each mail its own boundary.
    auto message = mailMessage(draft, "mooddiary-" + foundation::uuidString(), error);
    if (!message) {
        foundation::logWarning(kLogCategory, "mail draft refused: " + (error ? error->description : std::string()));
        return std::nullopt;
    }
    return writeNew(documentsDirectory(), "Mail " + timestamp(), "eml", *message, error);
}

bool FileShareTargets::canWriteDrafts() const {
    // The nearest folder that exists on the way must take new entries.
    std::string folder = documentsDirectory();
    // Climbs without creating anything: if Documents is missing in the home folder, the home
    // folder is tested instead. At the root the parent equals the folder itself, and the break
    // stops the loop there.
    while (!folder.empty() && !foundation::fileExists(folder)) {
        const std::string parent = foundation::deletingLastPathComponent(folder);
        if (parent == folder) break;
        folder = parent;
    }
    // Adding an entry to a folder takes both write and search permission. A plain file standing on
    // the way fails the folder test.
    return foundation::isDirectory(folder) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::optional<std::string> FileShareTargets::writeMail(const std::string& body, const graphics::Image& photo,
                                                       foundation::Error* error) {
    std::vector<std::uint8_t> jpeg;
    // A null photo leaves jpeg empty, which mailMessage reads as no attachment. A photo that
    // cannot be encoded would look the same, so that case returns an error before the message is
    // built.
    if (!photo.isNull()) {
        foundation::Error failure;
        jpeg = graphics::encodeJPEG(photo, kJPEGQuality, &failure);
        if (jpeg.empty()) {
            foundation::logError(kLogCategory, "the photo cannot be made a JPEG: " + failure.description);
            if (error) *error = failure;
            return std::nullopt;
        }
    }
    const auto message = mailMessage(body, jpeg, "mooddiary-" + foundation::uuidString());
    return writeNew(documentsDirectory(), "Mood " + timestamp(), "eml", message, error);
}

std::optional<std::string> FakeShareTargets::saveImage(const graphics::Image& image, foundation::Error* error) {
    if (fails_) {
        if (error) *error = foundation::Error(foundation::kFoundationErrorDomain, foundation::FileWriteUnknown, "scripted failure");
        return std::nullopt;
    }
    images_.push_back(image);
    // The count is taken after the image is stored, so the first name is "image-1". Nothing is
    // written to disk.
    return "image-" + std::to_string(images_.size());
}

std::optional<std::string> FakeShareTargets::writeMail(const std::string& body, const graphics::Image& photo,
                                                       foundation::Error* error) {
    if (fails_) {
        if (error) *error = foundation::Error(foundation::kFoundationErrorDomain, foundation::FileWriteUnknown, "scripted failure");
        return std::nullopt;
    }
    mails_.push_back({body, photo});
    return "mail-" + std::to_string(mails_.size());
}

std::optional<std::string> FakeShareTargets::writeDraft(const MailDraft& draft, foundation::Error* error) {
    // Runs before the scripted failure, so a bad recipient gives its own error even when writes
    // are set to fail. The built message is dropped; only the check matters here.
    if (!FileShareTargets::mailMessage(draft, "fake", error)) return std::nullopt;
    if (fails_) {
        if (error) *error = foundation::Error(foundation::kFoundationErrorDomain, foundation::FileWriteUnknown, "scripted failure");
        return std::nullopt;
    }
    drafts_.push_back(draft);
    return "draft-" + std::to_string(drafts_.size());
}

namespace {

// The first file item copied into a folder the user picks, beside what is there (never over it).
class SaveToFilesActivity : public ui::Activity {
public:
    // The presenter is held weakly, so the activity does not keep a closed screen alive.
    explicit SaveToFilesActivity(std::weak_ptr<ui::ViewController> presenter) : presenter_(std::move(presenter)) {}
    ui::ActivityType activityType() const override { return kActivityTypeSaveToFiles; }
    std::string activityTitle() const override { return foundation::localizedString("Save to Files"); }
    bool canPerformWithActivityItems(const std::vector<ui::ActivityItemValue>& items) const override {
        for (const auto& item : items)
            if (std::holds_alternative<ui::ActivityFile>(item)) return true;
        return false;
    }
    void prepareWithActivityItems(const std::vector<ui::ActivityItemValue>& items) override {
        file_.reset();
        // Keeps only the path of the first file; its media type and any further files are not
        // used.
        for (const auto& item : items)
            if (const auto* file = std::get_if<ui::ActivityFile>(&item); file && !file_) file_ = file->path;
    }
    void performActivity() override {
        auto presenter = presenter_.lock();
        // The screen may have gone since the activity was offered. Finishing at once as not
        // completed keeps the share from waiting for a chooser that cannot be shown.
        if (!presenter || !file_) {
            activityDidFinish(false);
            return;
        }
        // The callback holds the activity weakly, so an open chooser does not keep it alive. This
        // needs an activity owned by a shared_ptr, as systemShareActivities makes it.
        std::weak_ptr<ui::Activity> weak = weak_from_this();
        DocumentInteractionController::presentSave(
            *file_, presenter, [weak](const std::optional<std::string>& saved, const std::optional<foundation::Error>& error) {
                // No path and no error finishes as not completed without a log line. An error is
                // logged even when the activity itself is gone.
                if (error) foundation::logError(kLogCategory, "not saved to Files: " + error->localizedDescription());
                if (auto self = weak.lock()) self->activityDidFinish(saved.has_value());
            });
    }

private:
    std::weak_ptr<ui::ViewController> presenter_;
    std::optional<std::string> file_;
};

}  // namespace

std::vector<std::shared_ptr<ui::Activity>> systemShareActivities(const std::weak_ptr<ui::ViewController>& presenter) {
    std::vector<std::shared_ptr<ui::Activity>> activities{std::make_shared<SaveImageActivity>(), std::make_shared<MailActivity>()};
    // An empty presenter, the default, counts as expired, so the list then holds only the image
    // and mail activities.
    if (!presenter.expired()) activities.push_back(std::make_shared<SaveToFilesActivity>(presenter));
    return activities;
}

}  // namespace services
