/*
 * Tests sharing from both ends: the file-based targets that write photos and mail drafts to disk,
 * and the share sheet that lets a user pick one. The first fixture points the targets at folders
 * inside a temporary root, then reads back what was written, partly through Python's mail parser
 * so that the check does not rest on the writer's own code. The second fixture shows a real sheet
 * in a headless window with fake targets behind it. There a choice passes from the sheet to an
 * activity, on to the fake, and back through the completion handler into results. Failure paths
 * matter as much as success: a refused or failed write must report an error and leave no file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/services/ShareTargets.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "tests/support/MailReader.h"
#include "tests/support/TempDataRoot.h"

namespace {

// Width and height differ, so a mix-up of the two would show when the saved photo is decoded.
const graphics::Image kPhoto = graphics::Image::filled(8, 6, graphics::Color(0.8, 0.2, 0.1, 1));

// A folder that cannot be listed counts as empty, so "nothing was written" also holds where the
// folder was never made.
std::vector<std::string> filesIn(const std::string& folder) {
    auto names = foundation::contentsOfDirectory(folder);
    return names ? *names : std::vector<std::string>{};
}

class ShareTargetsTest : public testing::Test {
protected:
    // The folders are only named here, not created, so the first write of each test has to make
    // them.
    void SetUp() override {
        targets.setPicturesDirectory(foundation::joinPath(root.path(), "Pictures"));
        targets.setDocumentsDirectory(foundation::joinPath(root.path(), "Documents"));
    }
    testsupport::TempDataRoot root;
    services::FileShareTargets targets;
};

TEST_F(ShareTargetsTest, SavedPhotosNeverReplaceAFile) {
    // The two saves follow at once with the same picture, so a name built from the time alone
    // could clash.
    auto first = targets.saveImage(kPhoto, nullptr);
    auto second = targets.saveImage(kPhoto, nullptr);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    const auto names = filesIn(targets.picturesDirectory());
    ASSERT_EQ(names.size(), 2u);
    for (const auto& name : names) EXPECT_EQ(name.substr(name.size() - 4), ".jpg") << name;
    // Decoding the second file shows that it is a whole JPEG and not just a reserved name.
    auto bytes = foundation::contentsOfFile(*second);
    ASSERT_TRUE(bytes);
    auto decoded = graphics::decodeJPEG(*bytes);
    EXPECT_EQ(decoded.pixelWidth(), 8);
    EXPECT_EQ(decoded.pixelHeight(), 6);
}

TEST_F(ShareTargetsTest, AMailCarriesTheNoteAsUTF8AndThePhotoAsJPEG) {
    auto path = targets.writeMail("[6/1/21, 9:30 AM] Feeling good.\n\nCafé", kPhoto, nullptr);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->substr(path->size() - 4), ".eml");
    auto text = foundation::stringWithContentsOfFile(*path);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("Content-Type: text/plain; charset=UTF-8"), std::string::npos);
    EXPECT_NE(text->find("Content-Type: image/jpeg"), std::string::npos);
    // Base64 of the body's first bytes "[6/1/21".
    EXPECT_NE(text->find("WzYvMS8yM"), std::string::npos);
    // Without a photo there is no attachment.
    const auto plain = services::FileShareTargets::mailMessage("hi", {}, "b");
    EXPECT_EQ(plain.find("image/jpeg"), std::string::npos);
    // "hi" is two bytes, so its Base64 is three characters and one padding sign: "aGk=".
    EXPECT_NE(plain.find("aGk="), std::string::npos);
}

// A draft read back by another reader: its recipients, subject (control characters spaced, non-ASCII
// exactly, never a new header), date, the unsent mark and the HTML body, lines that mean something in other
// mail formats included. A recipient that is not one plain address refuses the draft and writes nothing.
TEST_F(ShareTargetsTest, DraftsReadBackWithTheirHeadersAndRefuseBadRecipients) {
    // The text is 91 characters long. With "Subject: " in front it would make a line of 100, past
    // the 78 allowed below, so the writer has to fold it and the reader must get it back
    // unchanged.
    const std::string longSubject = "Feedback " + std::string(30, 'x') + " and then a long tail of words to fold over the line";
    struct Case {
        const char* name;
        std::vector<std::string> to;
        std::string subject;
        std::string expectedSubject;
    };
    // In the header case CR and LF each become a space, which gives the two spaces after "Hi" and
    // keeps "Bcc:" inside the subject. The controls case passes its length of 7 so that the NUL
    // counts, and its literal is split so that "c" is not read as part of the hex escape. The case
    // that looks encoded must come back as typed, not decoded to "Hi".
    const Case cases[] = {
        {"plain", {"support@example.org"}, "Mood Diary Feedback", "Mood Diary Feedback"},
        {"header in subject", {"a@example.org"}, "Hi\r\nBcc: evil@example.org\nX", "Hi  Bcc: evil@example.org X"},
        {"controls", {"a@example.org"}, std::string("a\tb\x7f" "c\0d", 7), "a b c d"},
        {"non-ASCII", {"a@example.org", "b@example.org"}, "Päiväkirja — palaute 😊 " + std::string(40, 'y') + " ✓",
         "Päiväkirja — palaute 😊 " + std::string(40, 'y') + " ✓"},
        {"looks encoded", {"a@example.org"}, "=?UTF-8?B?SGk=?=", "=?UTF-8?B?SGk=?="},
        {"long", {"a@example.org"}, longSubject, longSubject},
    };
    // A line starting with "From " begins a new message in an mbox file, and a lone dot ends the
    // data in SMTP. Both must come back untouched, along with the HTML entity.
    const std::string body = "<p>Line &amp; more</p>\nFrom here on\n.\nEnd";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        services::MailDraft draft;
        draft.to = c.to;
        draft.subject = c.subject;
        draft.date = foundation::Date::fromReferenceInterval(800000000);
        draft.body = body;
        draft.bodyIsHTML = true;
        auto path = targets.writeDraft(draft, nullptr);
        ASSERT_TRUE(path);
        auto text = foundation::stringWithContentsOfFile(*path);
        ASSERT_TRUE(text);
        // Walks the lines that end in CRLF up to the first empty one, which separates headers from
        // body. The length is measured without the CRLF, and each piece of a folded header counts
        // as its own line.
        for (std::size_t start = 0, end; (end = text->find("\r\n", start)) != std::string::npos; start = end + 2) {
            if (end == start) break;  // the headers end here
            EXPECT_LE(end - start, 78u) << text->substr(start, end - start);
        }
        // A separate parser reads the file, so a mistake in the format cannot be hidden by a
        // reader that shares it.
        auto mail = testsupport::readMailWithPython(*path, root.path());
        ASSERT_TRUE(mail);
        std::string to;
        for (const auto& r : c.to) to += (to.empty() ? "" : ", ") + r;
        EXPECT_EQ(testsupport::mailField(*mail, "to"), to);
        EXPECT_EQ(testsupport::mailField(*mail, "subject"), c.expectedSubject);
        const auto* timestamp = mail->find("timestamp");
        // The draft's date counts from the start of 2001 and the timestamp from 1970, which is
        // 978307200 seconds earlier. The sum is 1778307200, and comparing it this way is
        // independent of the time zone written in the header.
        EXPECT_TRUE(timestamp && timestamp->integerValue() == 800000000 + 978307200) << testsupport::mailField(*mail, "date");
        EXPECT_EQ(testsupport::mailField(*mail, "unsent"), "1");
        EXPECT_EQ(testsupport::mailField(*mail, "mime"), "1.0");
        EXPECT_EQ(testsupport::mailField(*mail, "contentType"), "text/html");
        EXPECT_EQ(testsupport::mailField(*mail, "charset"), "utf-8");
        EXPECT_EQ(testsupport::mailField(*mail, "body"), body);
        const auto* headers = mail->find("headers");
        ASSERT_TRUE(headers && headers->asArray());
        std::vector<std::string> names;
        for (const auto& name : *headers->asArray()) names.push_back(*name.asString());
        // The whole list is compared, in order, so a header slipped in through the subject would
        // appear as an extra name.
        EXPECT_EQ(names, (std::vector<std::string>{"To", "Subject", "Date", "MIME-Version", "X-Unsent", "Content-Type",
                                                   "Content-Transfer-Encoding"}));
        // Python's parser accepts damaged mail and notes the trouble as defects, so a successful
        // read alone would prove little.
        const auto* defects = mail->find("defects");
        EXPECT_TRUE(defects && defects->asArray() && defects->asArray()->empty());
    }
    // One file for each case shows that drafts written in quick succession do not replace each
    // other. It is also the baseline for the refusals below.
    ASSERT_EQ(filesIn(targets.documentsDirectory()).size(), std::size(cases));

    // Some of these would do harm if written as they are: the one with CRLF would add a Bcc
    // header, and the one with a comma would add a recipient. Others are valid in mail generally,
    // such as a name with angle brackets, but a draft takes plain addresses only.
    for (const char* bad : {"", "a", "@example.org", "a@", "a@b@c", "a b@example.org", "a@example.org\r\nBcc: x@y",
                            "a@example.org, b@example.org", "\"a\"@example.org", "<a@example.org>", "Ann <a@example.org>",
                            "ä@example.org"}) {
        SCOPED_TRACE(bad);
        services::MailDraft draft;
        // The good address comes first, so the draft must be refused as a whole and not sent on
        // with the bad one left out.
        draft.to = {"good@example.org", bad};
        foundation::Error error;
        EXPECT_FALSE(targets.writeDraft(draft, &error));
        EXPECT_EQ(error.domain, services::kMailDraftErrorDomain);
    }
    EXPECT_EQ(filesIn(targets.documentsDirectory()).size(), std::size(cases)) << "a refused draft writes nothing";
}

TEST_F(ShareTargetsTest, DraftsCanBeWrittenWhereTheFolderCanBeMade) {
    EXPECT_TRUE(targets.canWriteDrafts()) << "made on the first write";
    const auto blocker = foundation::joinPath(root.path(), "NotAFolder");
    ASSERT_TRUE(foundation::writeFileAtomically(blocker, std::string_view("x")));
    // A regular file stands where the parent folder should be, so this path can never be created.
    targets.setDocumentsDirectory(foundation::joinPath(blocker, "Documents"));
    EXPECT_FALSE(targets.canWriteDrafts());
    services::MailDraft draft;
    draft.to = {"a@example.org"};
    foundation::Error error;
    // The recipient is valid, so the refusal can come only from the folder.
    EXPECT_FALSE(targets.writeDraft(draft, &error));
    EXPECT_FALSE(error.description.empty());
}

TEST_F(ShareTargetsTest, AnUnwritableFolderLeavesNothingBehind) {
    // Permission bits do not stop root, so the write would succeed and the test would fail for no
    // reason.
    if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    const auto folder = targets.documentsDirectory();
    ASSERT_TRUE(foundation::createDirectory(folder, true));
    // Mode 0500 lets the owner list and enter the folder but not create anything in it.
    ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
    foundation::Error error;
    EXPECT_FALSE(targets.writeMail("note", kPhoto, &error));
    EXPECT_FALSE(error.description.empty());
    chmod(folder.c_str(), 0700);
    // Covers temporary files as well as the mail itself, since the folder must be completely
    // empty.
    EXPECT_TRUE(filesIn(folder).empty());
}

TEST_F(ShareTargetsTest, AFolderThatIsAFileFailsTheWrite) {
    const auto blocker = foundation::joinPath(root.path(), "NotAFolder");
    ASSERT_TRUE(foundation::writeFileAtomically(blocker, std::string_view("x")));
    targets.setPicturesDirectory(foundation::joinPath(blocker, "Pictures"));
    // Passing no error object is allowed on the failing path too.
    EXPECT_FALSE(targets.saveImage(kPhoto, nullptr));
}

// The saved photo and the mail (which holds the note) are made as any file of the process: under a umask of
// 077 nobody else may read them.
TEST_F(ShareTargetsTest, SavedFilesHonourTheUmask) {
    // The umask belongs to the whole process. It is put back before the first assertion, so a
    // failure cannot leave it changed for later tests.
    const mode_t previous = ::umask(077);
    const auto photo = targets.saveImage(kPhoto, nullptr);
    const auto mail = targets.writeMail("a private note", kPhoto, nullptr);
    ::umask(022);
    // A temporary made with mkstemp has mode 0600 whatever the umask is, so the private case alone
    // would prove little. This save under 022 shows that the umask really decides.
    const auto shared = targets.saveImage(kPhoto, nullptr);
    ::umask(previous);
    ASSERT_TRUE(photo && mail && shared);
    struct stat info {};
    ASSERT_EQ(::stat(photo->c_str(), &info), 0);
    // The mask 0777 drops the file type bits. A new file starts from 0666: without the bits of 077
    // that leaves 0600, and without those of 022 it leaves 0644.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(mail->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(shared->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// What a write killed part way leaves (its hidden temporary, or the atomic writer's temporary of that) goes,
// in both folders, once it is a minute old; a fresh one (another diary may be writing it), files of other
// names and a folder of such a name stay.
TEST_F(ShareTargetsTest, LeftoversOfKilledWritesAreRemovedOnceOld) {
    const std::string pictures = targets.picturesDirectory(), documents = targets.documentsDirectory();
    ASSERT_TRUE(foundation::createDirectory(pictures, true) && foundation::createDirectory(documents, true));
    const std::string uuid = "0F8A2C4E-1B3D-4E5F-8A9B-0C1D2E3F4A5B";
    // One leftover in each folder: the hidden temporary itself, and the atomic writer's temporary
    // of it, which has one more dot in front and a ".tmp-" ending.
    const std::vector<std::string> left = {pictures + "/.mooddiary-share-" + uuid,
                                           documents + "/..mooddiary-share-" + uuid + ".tmp-Ab12Cd"};
    // An ordinary photo, a hidden file of another name, and one with the right prefix but no UUID
    // after it. All are made old, so only their names can spare them.
    const std::vector<std::string> kept = {pictures + "/Mood 2021-06-01 at 09.30.00.jpg", pictures + "/.hidden-photo",
                                           documents + "/.mooddiary-share-notes"};
    const std::string fresh = pictures + "/.mooddiary-share-" + std::string("1F8A2C4E-1B3D-4E5F-8A9B-0C1D2E3F4A5B");
    // Two minutes back, well past the one-minute limit. The real clock is used because the files
    // written below get their dates from the system.
    const foundation::Date old = foundation::Date::from1970Interval(double(std::time(nullptr)) - 120);
    for (const auto& path : left) {
        ASSERT_TRUE(foundation::writeFileAtomically(path, std::string("half a photo")));
        ASSERT_TRUE(foundation::setModificationDate(path, old));
    }
    for (const auto& path : kept) {
        ASSERT_TRUE(foundation::writeFileAtomically(path, std::string("theirs")));
        ASSERT_TRUE(foundation::setModificationDate(path, old));
    }
    // The name fits a leftover exactly and the date is left at the time of writing, so only its
    // age keeps it.
    ASSERT_TRUE(foundation::writeFileAtomically(fresh, std::string("being written")));
    // The name fits in full here as well, but it belongs to a folder.
    const std::string folder = documents + "/.mooddiary-share-2F8A2C4E-1B3D-4E5F-8A9B-0C1D2E3F4A5B";
    ASSERT_TRUE(foundation::createDirectory(folder, false));

    auto removed = targets.removeLeftovers();
    // Sorted so that the check does not depend on which folder is searched first. "Documents"
    // comes before "Pictures".
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{documents + "/..mooddiary-share-" + uuid + ".tmp-Ab12Cd",
                                                 pictures + "/.mooddiary-share-" + uuid}));
    for (const auto& path : left) EXPECT_FALSE(foundation::fileExists(path)) << path;
    for (const auto& path : kept) EXPECT_TRUE(foundation::fileExists(path)) << path;
    EXPECT_TRUE(foundation::fileExists(fresh));
    EXPECT_TRUE(foundation::isDirectory(folder));
}

// The share sheet shown in a window: the activities that can take the items and Cancel; a choice runs once
// the sheet is gone and reports through the completion handler.
class ActivitySheetTest : public testing::Test {
protected:
    // The driver comes first, since the window and its controller live on it. The fake targets
    // become the current ones before any sheet asks for them.
    void SetUp() override {
        driver = std::make_unique<shell::HeadlessDriver>();
        presenter = std::make_shared<ui::ViewController>();
        window = std::make_shared<ui::Window>(graphics::Rect(0, 0, 390, 844));
        ui::setRootViewController(window, presenter);
        window->makeKeyAndVisible();
        fake = std::make_shared<services::FakeShareTargets>();
        services::ShareTargets::setCurrent(fake);
    }
    // Withdraws the fake from the global slot, then takes the interface down against the order in
    // which it was built, with the driver last.
    void TearDown() override {
        services::ShareTargets::setCurrent(nullptr);
        window.reset();
        presenter.reset();
        driver.reset();
    }
    // Shows a sheet without animation and with the system activities only. Each ending is noted as
    // type and outcome, such as "none:not" for Cancel, where no activity was chosen.
    std::shared_ptr<ui::ActivityViewController> present(std::vector<ui::ActivityItem> items) {
        auto sheet = std::make_shared<ui::ActivityViewController>(std::move(items), std::vector<std::shared_ptr<ui::Activity>>{});
        sheet->setSystemActivities(services::systemShareActivities());
        sheet->setCompletionWithItemsHandler([this](const std::optional<ui::ActivityType>& type, bool completed) {
            results.push_back((type ? *type : std::string("none")) + (completed ? ":done" : ":not"));
        });
        presenter->presentViewController(sheet, false);
        driver->runUntilIdle();
        return sheet;
    }
    // The chosen activity runs only after the sheet has gone. The clock is therefore moved on,
    // animations are finished and pending work is run, so the fake and results are up to date on
    // return.
    void choose(const std::string& title) {
        driver->tap(title);
        driver->advance(1);
        ui::finishAllAnimations();
        driver->runUntilIdle();
    }

    std::unique_ptr<shell::HeadlessDriver> driver;
    std::shared_ptr<ui::ViewController> presenter;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<services::FakeShareTargets> fake;
    std::vector<std::string> results;
};

TEST_F(ActivitySheetTest, SaveImageIsOfferedOnlyWithAPhotoAndMailJoinsTheTexts) {
    // The photo sits between the two texts, so the mail must gather the texts around it and join
    // them with a blank line.
    auto sheet = present({std::string("first"), kPhoto, std::string("second")});
    auto shown = sheet->shownActivities();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0]->activityType(), ui::ActivityTypeSaveToCameraRoll);
    choose("Mail");
    ASSERT_EQ(fake->mails().size(), 1u);
    EXPECT_EQ(fake->mails()[0].body, "first\n\nsecond");
    EXPECT_FALSE(fake->mails()[0].photo.isNull());
    EXPECT_EQ(results, (std::vector<std::string>{std::string(ui::ActivityTypeMail) + ":done"}));
    // The sheet must be gone by now, or the next one could not be presented.
    EXPECT_FALSE(presenter->presentedViewController());

    auto textOnly = present({std::string("note")});
    ASSERT_EQ(textOnly->shownActivities().size(), 1u);
    EXPECT_EQ(textOnly->shownActivities()[0]->activityType(), ui::ActivityTypeMail);
    EXPECT_FALSE(driver->findIfAny("Save Image"));
    choose("Cancel");
    // results still holds the ending of the first sheet, so only the last entry belongs to this
    // one.
    EXPECT_EQ(results.back(), "none:not");
}

TEST_F(ActivitySheetTest, AFailedWriteEndsNotCompletedAndExcludedTypesAreLeftOut) {
    fake->setFails(true);
    present({kPhoto});
    choose("Save Image");
    // A failed write still names the activity that was chosen, which tells it apart from a
    // cancelled sheet.
    EXPECT_EQ(results, (std::vector<std::string>{std::string(ui::ActivityTypeSaveToCameraRoll) + ":not"}));
    // This sheet is never presented: what it would offer follows from its items, the system
    // activities and the excluded types.
    auto sheet = std::make_shared<ui::ActivityViewController>(std::vector<ui::ActivityItem>{kPhoto},
                                                              std::vector<std::shared_ptr<ui::Activity>>{});
    sheet->setSystemActivities(services::systemShareActivities());
    sheet->setExcludedActivityTypes({ui::ActivityTypeMail});
    ASSERT_EQ(sheet->shownActivities().size(), 1u);
    EXPECT_EQ(sheet->shownActivities()[0]->activityType(), ui::ActivityTypeSaveToCameraRoll);
}

TEST_F(ShareTargetsTest, AMailCarriesFilesAsTheyAreWithTheirTypes) {
    // No recipient is set. A draft with none is accepted, unlike one with a bad address.
    services::MailDraft draft;
    draft.body = "The report";
    // NUL, 255 and a closing CRLF would not survive text handling or a change of line endings, so
    // they show whether the bytes are carried exactly.
    const std::vector<std::uint8_t> pdf = {'%', 'P', 'D', 'F', '-', 0, 1, 2, 255, '\r', '\n'};
    // Starts with a UTF-8 byte order mark and uses bare LF, and both must arrive unchanged.
    const std::string csv = "\xEF\xBB\xBF\n\"Date\"\n";
    draft.attachments.push_back({"mood.pdf", "application/pdf", pdf});
    // The quote and the line break could end the file name early or start a new header. They are
    // dropped, giving "mood_x.csv", whereas control characters in a subject become spaces.
    draft.attachments.push_back({"mood_\"x\r\n.csv", "text/csv; charset=utf-8", {csv.begin(), csv.end()}});
    auto path = targets.writeDraft(draft, nullptr);
    ASSERT_TRUE(path);
    // Read back by python3's email package: each part's type, name and bytes.
    const std::string script = foundation::joinPath(root.path(), "parts.py");
    // Prints one line for each attachment, with the content in hex so that any byte can pass
    // through a text pipe.
    ASSERT_TRUE(foundation::writeFileAtomically(script, std::string(
        "import sys, email\nfrom email import policy\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=policy.default)\n"
        "for p in m.iter_attachments():\n"
        "    print(p.get_content_type(), p.get_param('charset') or '-', p.get_filename(), p.get_payload(decode=True).hex())\n")));
    FILE* pipe = ::popen(("python3 '" + script + "' '" + *path + "'").c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
    // Two lowercase digits a byte, the same form as Python's hex(): '%' gives "25" and 255 gives
    // "ff".
    auto hex = [](const std::vector<std::uint8_t>& bytes) {
        std::string text;
        char two[3];
        for (auto b : bytes) {
            std::snprintf(two, sizeof two, "%02x", b);
            text += two;
        }
        return text;
    };
    // The whole output is compared, so an extra attachment, a changed order or a body counted as
    // an attachment would fail too.
    EXPECT_EQ(out, "application/pdf - mood.pdf " + hex(pdf) + "\ntext/csv utf-8 mood_x.csv " +
                       hex({csv.begin(), csv.end()}) + "\n");
}

TEST_F(ActivitySheetTest, MailAttachesAFileItemAndFailsOnAMissingFile) {
    // This fixture has no data root of its own. The file must stay on disk until Mail has been
    // chosen, because the item carries only its path and type.
    testsupport::TempDataRoot root;
    const std::string file = foundation::joinPath(root.path(), "mood.pdf");
    ASSERT_TRUE(foundation::writeFileAtomically(file, std::string("%PDF-1.5 report")));
    present({ui::ActivityFile{file, "application/pdf"}});
    choose("Mail");
    ASSERT_EQ(fake->drafts().size(), 1u);
    ASSERT_EQ(fake->drafts()[0].attachments.size(), 1u);
    // The attachment takes the last part of the path as its name, so the folder does not show in
    // the mail.
    EXPECT_EQ(fake->drafts()[0].attachments[0].fileName, "mood.pdf");
    EXPECT_EQ(fake->drafts()[0].attachments[0].contentType, "application/pdf");
    const std::string sent(fake->drafts()[0].attachments[0].bytes.begin(), fake->drafts()[0].attachments[0].bytes.end());
    EXPECT_EQ(sent, "%PDF-1.5 report");
    EXPECT_EQ(results.back(), std::string(ui::ActivityTypeMail) + ":done");

    // Nothing was ever written at this path. Mail is still offered, the attachment cannot be read,
    // and the activity ends not completed.
    present({ui::ActivityFile{file + ".gone", "application/pdf"}});
    choose("Mail");
    // Still the one draft from before, so the failure came before anything was handed to the
    // targets.
    EXPECT_EQ(fake->drafts().size(), 1u);
    EXPECT_EQ(results.back(), std::string(ui::ActivityTypeMail) + ":not");
}

}  // namespace
