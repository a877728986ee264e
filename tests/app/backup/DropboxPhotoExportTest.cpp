// The photos of a period to Dropbox's "/photos", by taps on the export screen's photo row, the real client
// against the fake.
#include <gtest/gtest.h>

#include "app/backup/MoodExportViewController.h"
#include "app/backup/MoodPhotoExport.h"
#include "tests/app/backup/BackupTestSupport.h"
#include "tests/app/backup/DropboxScreenFixture.h"

using namespace backuptest;
using namespace dropboxtest;

namespace {

class DropboxPhotoExportTest : public DropboxScreenTest {
protected:
    void SetUp() override {
        DropboxScreenTest::SetUp();
        launchAt(at(14, 9, 30));
    }
    void openExportScreen() {
        screen = openFromHub<MoodExportViewController>(9, kExportRow);
        ASSERT_TRUE(screen);
    }
    // The photo row, then Dropbox...
    void exportPhotos() {
        const auto previous = screen->photoExport();
        driver->tap("exportPhotos");
        driver->advance(0.5);
        driver->tap("Dropbox...");
        // The run starts once the sheet has gone.
        until([&] { return screen->photoExport() != previous; });
        startText = overlayText("exportOverlay");
    }
    bool runOver() { return screen->photoExport() && !screen->photoExport()->isRunning(); }
    // Waits for the run's end, the overlay's texts seen on the way.
    std::vector<std::string> finish(double step = 0.02) {
        std::vector<std::string> seen;
        until([&] {
            const auto text = overlayText("exportOverlay");
            if (!text.empty() && (seen.empty() || seen.back() != text)) seen.push_back(text);
            return runOver();
        }, step);
        driver->advance(1.5);
        return seen;
    }
    std::string alertMessage() {
        auto alert = presentedAlert();
        return alert ? alert->title() + "|" + alert->message() : std::string();
    }
    void dismissAlert() {
        if (presentedAlert()) {
            driver->tap("OK");
            driver->advance(0.5);
        }
    }
    // The photo file of an entry and the name it goes under.
    std::map<std::string, std::string> names() {
        return MoodPhotoExport::createPhotoURLFrom(screen->dateFrom(), screen->dateTo()).value_or(std::map<std::string, std::string>{});
    }
    std::string remote(const std::string& name) {
        const auto files = fake.files();
        const auto found = files.find("/photos/" + lowerASCII(name));
        return found == files.end() ? std::string("(none)") : found->second.bytes;
    }
    static std::string lowerASCII(std::string text) {
        for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }
    static std::string bytesOf(const std::string& path) { return foundation::stringWithContentsOfFile(path).value_or("?"); }

    std::shared_ptr<MoodExportViewController> screen;
    // The overlay's text as the run started.
    std::string startText;
};

TEST_F(DropboxPhotoExportTest, PhotosThereAreLeftAChangedOneIsWrittenOverAndARepeatFindsNothingToSend) {
    addEntry(*delegate, at(13, 8, 0), 7, "one", std::nullopt, 3u);
    addEntry(*delegate, at(13, 12, 0), 6, "two", std::nullopt, 5u);
    // The same second: one file, the later entry's photo.
    addEntry(*delegate, at(13, 12, 0).addingTimeInterval(0.4), 4, "two again", std::nullopt, 7u);
    addEntry(*delegate, at(13, 18, 0), 5, "no photo");
    delegate->saveContext();
    openExportScreen();
    auto local = names();
    ASSERT_EQ(local.size(), 2u);
    // The name holds ICU's narrow space before the period of the day: not ASCII, escaped in the header.
    const std::string first = "December 13, 2026 at 8:00:00\u202fAM.jpg";
    const std::string second = "December 13, 2026 at 12:00:00\u202fPM.jpg";
    ASSERT_TRUE(local.count(first) && local.count(second));
    // The first is there under another case with the same size; the second with another size.
    const std::string sameSize(bytesOf(local[first]).size(), 'x');
    fake.putFile("photos/DECEMBER 13, 2026 AT 8:00:00\u202fAM.JPG", sameSize, "2026-12-13T08:00:00Z");
    fake.putFile("photos/" + second, "older and shorter", "2026-12-13T12:00:00Z");

    // The listing waits a second: long enough to see the run prepare.
    fake.failNext("files/list_folder", 429, 1, 1);
    exportPhotos();
    shoot("photos-preparing");
    const auto seen = finish();
    EXPECT_EQ(startText, "Preparing...");
    EXPECT_EQ(seen, (std::vector<std::string>{"Preparing...", "Exporting...", "Completed"}));
    EXPECT_EQ(screen->photoExport()->result(), true);
    EXPECT_EQ(remote(first), sameSize);
    EXPECT_EQ(sha256(remote(second)), sha256(bytesOf(local[second])));
    EXPECT_EQ(fake.requests("files/delete_v2"), 0);
    EXPECT_EQ(fake.requests("files/upload_session/start"), 1);
    EXPECT_FALSE(delegate->isDropboxOperationStarted());

    exportPhotos();
    finish();
    EXPECT_EQ(alertMessage(), "|No photos to export");
    EXPECT_EQ(fake.requests("files/upload_session/start"), 1);
    expectNoSecretsOutsideTheKeychain();
}

TEST_F(DropboxPhotoExportTest, AMissingFolderIsMadeAndAPeriodWithoutPhotosSaysSo) {
    addEntry(*delegate, at(13, 8, 0), 7, "no photo");
    delegate->saveContext();
    openExportScreen();
    exportPhotos();
    finish();
    EXPECT_EQ(alertMessage(), "|No photos to export");
    EXPECT_EQ(fake.folders(), std::vector<std::string>{"/photos"});
    dismissAlert();

    addEntry(*delegate, at(13, 9, 0), 7, "photo", std::nullopt, 9u);
    delegate->saveContext();
    exportPhotos();
    finish();
    EXPECT_EQ(screen->photoExport()->result(), true);
    EXPECT_EQ(fake.requests("files/create_folder_v2"), 1);
    ASSERT_EQ(names().size(), 1u);
    EXPECT_EQ(sha256(remote(names().begin()->first)), sha256(bytesOf(names().begin()->second)));
}

TEST_F(DropboxPhotoExportTest, AnUnreadablePhotoIsNotSentAndItsRemoteCopyStays) {
    addEntry(*delegate, at(13, 8, 0), 7, "gone", std::nullopt, 3u);
    addEntry(*delegate, at(13, 9, 0), 7, "here", std::nullopt, 5u);
    delegate->saveContext();
    openExportScreen();
    auto local = names();
    ASSERT_EQ(local.size(), 2u);
    const auto gone = local.begin()->first;
    fake.putFile("photos/" + gone, "the only copy", "2026-12-13T08:00:00Z");
    ASSERT_TRUE(foundation::removeItem(local.begin()->second));

    exportPhotos();
    finish();
    EXPECT_EQ(screen->photoExport()->result(), false);
    EXPECT_EQ(remote(gone), "the only copy");
    EXPECT_EQ(sha256(remote(std::next(local.begin())->first)), sha256(bytesOf(std::next(local.begin())->second)));
}

// Each step of the run under each fault, then what Dropbox holds, the overlay and the alert.
TEST_F(DropboxPhotoExportTest, FaultsAtEachStep) {
    struct Case {
        const char* name;
        std::function<void(testsupport::DropboxFake&)> fault;
        // "sent", "failed" (the cross), "attention" (no upload; the overlay hidden, the alert up).
        const char* outcome;
        bool folderMissing = false;
    };
    const std::vector<Case> cases = {
        {"listing 5xx five times", [](auto& f) { f.failNext("files/list_folder", 503, 5); }, "sent"},
        {"listing 5xx six times", [](auto& f) { f.failNext("files/list_folder", 500, 6); }, "attention"},
        {"listing 429", [](auto& f) { f.failNext("files/list_folder", 429, 1, 3); }, "sent"},
        {"listing refused", [](auto& f) { f.failNext("files/list_folder", 400, 1); }, "attention"},
        {"folder creation refused", [](auto& f) { f.failNext("files/create_folder_v2", 409, 1); }, "attention", true},
        {"folder creation 5xx five times", [](auto& f) { f.failNext("files/create_folder_v2", 502, 5); }, "sent", true},
        {"chunk dropped", [](auto& f) { f.dropNextUploadAfter(100); }, "sent"},
        {"chunk 5xx five times", [](auto& f) { f.failNext("files/upload_session/start", 500, 5); }, "sent"},
        {"finish 5xx", [](auto& f) { f.failNext("files/upload_session/finish_batch_v2", 500, 1); }, "failed"},
        {"finish dropped after the commit", [](auto& f) { f.dropNextAnswer("files/upload_session/finish_batch_v2", true); }, "failed"},
        {"quota full", [](auto& f) { f.setQuota(10); }, "failed"},
        {"expired token", [](auto& f) { f.expireAccessToken(); }, "sent"},
        {"refused refresh", [](auto& f) { f.expireAccessToken(); f.refuseRefresh(); }, "attention"},
    };
    addEntry(*delegate, at(13, 8, 0), 7, "photo", std::nullopt, 3u);
    delegate->saveContext();
    openExportScreen();
    const auto local = names();
    ASSERT_EQ(local.size(), 1u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!services::DropboxClient::shared().isLinked()) link();
        // Dropbox as before the run: the folder there (or not), the photo not.
        fake.setQuota(std::size_t(1) << 40);
        fake.removeAll();
        if (!c.folderMissing) fake.addFolder("/photos");
        c.fault(fake);
        exportPhotos();
        // Retries wait 1, 2, 4, 8, 16 s on the manual clock.
        finish(0.25);
        const std::string expected = c.outcome;
        if (expected == "attention") {
            EXPECT_EQ(alertMessage().rfind("Attention!|", 0), 0u) << alertMessage();
            EXPECT_EQ(overlayText("exportOverlay"), "");
            EXPECT_EQ(screen->photoExport()->result(), std::nullopt);
            dismissAlert();
        } else {
            EXPECT_EQ(screen->photoExport()->result(), expected == "sent");
            EXPECT_EQ(alertMessage(), "");
        }
        EXPECT_FALSE(delegate->isDropboxOperationStarted());
        const bool committed = remote(local.begin()->first) == bytesOf(local.begin()->second);
        if (expected == "sent") {
            EXPECT_TRUE(committed);
        } else if (expected == "failed" && std::string(c.name) != "finish dropped after the commit") {
            EXPECT_FALSE(committed);
        }
        // What was not committed is sent by the next run.
        if (expected == "failed") {
            fake.setQuota(std::size_t(1) << 40);
            exportPhotos();
            finish();
            if (committed) {
                EXPECT_EQ(alertMessage(), "|No photos to export");
                dismissAlert();
            } else {
                EXPECT_EQ(screen->photoExport()->result(), true);
                EXPECT_EQ(remote(local.begin()->first), bytesOf(local.begin()->second));
            }
        }
    }
    expectNoSecretsOutsideTheKeychain();
}

TEST_F(DropboxPhotoExportTest, CancelAndTheReturnFromTheBackgroundStopTheRunAndANewRunShowsItsResult) {
    addEntry(*delegate, at(13, 8, 0), 7, "photo", std::nullopt, 3u);
    delegate->saveContext();
    fake.addFolder("/photos");
    openExportScreen();
    const auto local = names();
    ASSERT_EQ(local.size(), 1u);
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "background" : "Cancel");
        // The first chunk waits a minute on the manual clock.
        fake.failNext("files/upload_session/start", 429, 1, 60);
        const int before = fake.requests("files/upload_session/start");
        exportPhotos();
        ASSERT_TRUE(until([&] {
            return fake.requests("files/upload_session/start") > before && overlayText("exportOverlay") == "Exporting...";
        }));
        if (!background) shoot("photos-upload");
        const int starts = fake.requests("files/upload_session/start");
        std::weak_ptr<MoodPhotoExport> run = screen->photoExport();
        if (background) {
            // The hub and the screen go; the run goes with them.
            driver->enterBackground();
            driver->enterForeground();
            screen.reset();
        } else {
            driver->tap("exportCancel");
            driver->runUntilIdle();
            EXPECT_FALSE(screen->photoExport()->isRunning());
            driver->advance(0.5);
            EXPECT_EQ(overlayText("exportOverlay"), "");
        }
        // Nothing is resent and no result shows once the wait is over.
        driver->advance(61);
        runHeld();
        EXPECT_EQ(fake.requests("files/upload_session/start"), starts);
        if (auto left = run.lock()) {
            EXPECT_EQ(left->result(), std::nullopt);
        }
        EXPECT_EQ(remote(local.begin()->first), "(none)");
        EXPECT_FALSE(delegate->isDropboxOperationStarted());
    }
    // After the return from the background a new run shows its result.
    openExportScreen();
    exportPhotos();
    const auto seen = finish();
    EXPECT_EQ(screen->photoExport()->result(), true);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "Completed");
    EXPECT_EQ(remote(local.begin()->first), bytesOf(local.begin()->second));
}

// The 429's wait is the service's: nothing goes again before it is over on the clock.
TEST_F(DropboxPhotoExportTest, NothingIsResentBeforeTheRetryAfterOfA429) {
    addEntry(*delegate, at(13, 8, 0), 7, "photo", std::nullopt, 3u);
    delegate->saveContext();
    openExportScreen();
    fake.failNext("files/list_folder", 429, 1, 20);
    exportPhotos();
    ASSERT_TRUE(until([&] { return fake.requests("files/list_folder") == 1; }, 0.02, 500));
    driver->advance(19);
    runHeld();
    EXPECT_EQ(fake.requests("files/list_folder"), 1);
    driver->advance(1.5);
    finish();
    EXPECT_EQ(fake.requests("files/list_folder"), 2);
    EXPECT_EQ(screen->photoExport()->result(), true);
}

}  // namespace
