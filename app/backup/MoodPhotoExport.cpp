/*
 * Sends a period's photos to Dropbox as a chain of asynchronous steps: list the folder (making it
 * if absent), drop from the local names what is already there, upload the rest as one batch, then
 * check every committed size. Each step starts the next from its callback, which holds the run
 * weakly and goes on only while `running_` is set. The overlay, the idle timer and the delegate's
 * operation flag follow the run, so each way out has to restore them. Whoever starts a run must
 * keep the returned pointer, because no callback keeps it alive.
 */
#include "app/backup/MoodPhotoExport.h"

#include <algorithm>
#include <filesystem>

#include "app/backup/MoodExportViewController.h"
#include "app/backup/MoodOverlayCancelButton.h"
#include "app/backup/export/MoodExportPeriod.h"
#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "platform/data/Context.h"
#include "platform/data/FetchRequest.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StringsTable.h"
#include "platform/ui/Application.h"
#include "platform/ui/ImageView.h"

namespace {

constexpr const char* kLogCategory = "MoodPhotoExport";

std::string tr(const char* key) { return foundation::localizedString(key); }

// Takes each byte as unsigned char, because std::tolower is undefined for negative values, which
// UTF-8 bytes are where char is signed.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The error_code overload keeps a missing file from throwing; nullopt means failure, so an empty
// file still counts as size 0.
std::optional<std::uint64_t> fileSize(const std::string& path) {
    std::error_code code;
    const auto size = std::filesystem::file_size(path, code);
    if (code) return std::nullopt;
    return size;
}

void markOperation(bool running) {
    if (auto delegate = MoodAppDelegate::sharedDelegate()) delegate->setIsDropboxOperationStarted(running);
}

}  // namespace

// An empty map means the period was read and holds no usable photo; nullopt means it could not be
// read at all.
std::optional<std::map<std::string, std::string>> MoodPhotoExport::createPhotoURLFrom(const std::optional<foundation::Date>& from,
                                                                                     const std::optional<foundation::Date>& to) {
    const auto period = MoodExportPeriod::make(from, to);
    auto delegate = MoodAppDelegate::sharedDelegate();
    auto context = delegate ? delegate->managedObjectContext() : nullptr;
    if (!period || !context) return std::nullopt;
    data::FetchRequest request(kMoodRecordEntityName);
    request.predicate = period->predicate();
    // Ascending dates make the later entry the last to assign `names[name]`, which decides whose
    // photo is kept under a shared name.
    request.sortDescriptors = {{"date", true}};
    // The loop asks every record for its description, so they are fetched along with the records.
    request.relationshipKeyPathsForPrefetching = {"moodDescription"};
    foundation::Error error;
    const auto records = moodObjectsOfClass<MoodRecord>(context->executeFetchRequest(request, &error));
    if (error.code != 0) {
        foundation::logError(kLogCategory, "the entries could not be read: " + error.localizedDescription());
        return std::nullopt;
    }
    foundation::DateFormatter formatter;
    formatter.setDateStyle(foundation::DateFormatterStyle::Long);
    formatter.setTimeStyle(foundation::DateFormatterStyle::Medium);
    std::map<std::string, std::string> names;
    for (const auto& record : records) {
        auto description = record->moodDescription();
        const auto photo = description ? description->photoName() : std::nullopt;
        if (!photo || photo->empty() || !record->date()) continue;
        std::string name = formatter.stringFromDate(*record->date()) + ".jpg";
        // A name is one file of the folder, whatever a locale's date holds.
        std::replace(name.begin(), name.end(), '/', '-');
        const auto url = MoodDescription::imageURLForName(photo);
        // Entries of the same second share a name: the later one's photo is sent.
        if (url) names[name] = *url;
    }
    return names;
}

// Work begins only after a shared_ptr owns the object, since `weak_from_this` in `begin` would
// give an empty pointer inside the constructor. The private constructor rules out make_shared.
std::shared_ptr<MoodPhotoExport> MoodPhotoExport::start(const std::shared_ptr<MoodExportViewController>& screen) {
    std::shared_ptr<MoodPhotoExport> run(new MoodPhotoExport());
    run->screen_ = screen;
    run->begin();
    return run;
}

MoodPhotoExport::~MoodPhotoExport() {
    stopRequests();
    // A run that has ended has already restored the idle timer, and must not clear the shared
    // settings again while another run may be using them.
    if (running_) {
        markOperation(false);
        ui::Application::shared().setIdleTimerDisabled(false);
    }
    removeCancelButton();
    if (hud_) hud_->removeFromSuperview();
}

void MoodPhotoExport::begin() {
    running_ = true;
    std::weak_ptr<MoodPhotoExport> weak = weak_from_this();
    // The return from the background ends the run, as it ends every export of the screen.
    backgroundEndedObserver_ = foundation::NotificationCenter::defaultCenter()->addObserver(
        kMoodBackgroundEndedNotification, [weak](const foundation::Notification&) {
            if (auto self = weak.lock(); self && self->running_) self->cancelClick();
        });
    // Keeps the device from sleeping during the transfer; `endRun` turns the idle timer on again.
    ui::Application::shared().setIdleTimerDisabled(true);
    startPhotoAnimationActivityIndicator();
    currentTask_ = services::DropboxClient::shared().listFolder(
        kMoodPhotoFolder, [weak](const std::optional<std::vector<services::DropboxMetadata>>& entries,
                                 const std::optional<foundation::Error>& error) {
            if (auto self = weak.lock(); self && self->running_) self->listed(entries, error);
        });
}

void MoodPhotoExport::listed(const std::optional<std::vector<services::DropboxMetadata>>& entries,
                             const std::optional<foundation::Error>& error) {
    // The listing is over, so its task is dropped before the next request takes the same slot.
    currentTask_.reset();
    if (entries) return comparePhotos(*entries);
    // The folder is not there (a path error of the listing): it is made.
    bool pathError = false;
    // Only a summary that begins with "path/" counts: "path/not_found/" matches at position 0,
    // while "other/path/" does not and ends the run through `fail`.
    if (error)
        if (const auto summary = error->userInfo.find(services::kDropboxErrorSummaryKey); summary != error->userInfo.end())
            pathError = summary->second.rfind("path/", 0) == 0;
    // An answer with neither entries nor an error still needs something to report, so a bad-answer
    // error stands in.
    if (!pathError) return fail(error.value_or(foundation::Error(services::kDropboxErrorDomain, services::DropboxBadAnswer, "?")));
    std::weak_ptr<MoodPhotoExport> weak = weak_from_this();
    currentTask_ = services::DropboxClient::shared().createFolder(
        kMoodPhotoFolder, [weak](const std::optional<services::DropboxMetadata>& folder, const std::optional<foundation::Error>& made) {
            auto self = weak.lock();
            if (!self || !self->running_) return;
            self->currentTask_.reset();
            if (!folder)
                return self->fail(made.value_or(foundation::Error(services::kDropboxErrorDomain, services::DropboxBadAnswer, "?")));
            // A folder just made has nothing to compare with, so every readable photo stays on the
            // list.
            self->comparePhotos({});
        });
}

// Reduces `names_` to the photos that need sending, then picks one of three ends: nothing to do,
// failure without an upload, or the upload.
void MoodPhotoExport::comparePhotos(const std::vector<services::DropboxMetadata>& remote) {
    auto screen = screen_.lock();
    if (!screen) return endRun();
    // The period is read from the screen now, after the listing has answered, not when the run
    // started.
    names_ = createPhotoURLFrom(screen->dateFrom(), screen->dateTo()).value_or(std::map<std::string, std::string>{});
    unsent_ = false;
    // A photo that cannot be read is not sent: its remote copy, if any, stays as it is.
    for (auto it = names_.begin(); it != names_.end();) {
        if (fileSize(it->second)) {
            ++it;
            continue;
        }
        foundation::logError(kLogCategory, "the photo of " + it->first + " cannot be read; it is not sent");
        unsent_ = true;
        // `erase` returns the next element, so the iterator is advanced by hand only for photos
        // that are kept.
        it = names_.erase(it);
    }
    for (const auto& entry : remote) {
        if (entry.tag != "file") continue;
        // Dropbox names ignore case, so "A.JPG" there meets "a.jpg" here. At 2000 bytes each the
        // photo is dropped from the list; at 2000 against 1999 it stays and is written over. The
        // loop must stop after a match, because `erase` has invalidated `it`.
        for (auto it = names_.begin(); it != names_.end(); ++it)
            if (lower(it->first) == lower(entry.name)) {
                if (fileSize(it->second) == entry.size) names_.erase(it);
                break;
            }
    }
    if (names_.empty() && !unsent_) {
        hidePhotoActivityIndicator();
        endRun();
        screen->showAlert(std::nullopt, tr("No photos to export"), tr("OK"));
        return;
    }
    // Every photo still to send was unreadable, so the run shows the failure picture instead of
    // saying there was nothing to export.
    if (names_.empty()) return hideExportActivityIndicatorWithResult(false);
    startExportAnimationActivityIndicator();
    std::weak_ptr<MoodPhotoExport> weak = weak_from_this();
    // The upload starts on a later turn of the main queue, after the overlay has changed to its
    // progress bar. `pending_` lets a cancel in that gap stop it before any request is made.
    pending_ = foundation::Queue::main()->after(0.1, [weak] {
        if (auto self = weak.lock(); self && self->running_) self->upload();
    });
}

void MoodPhotoExport::upload() {
    pending_ = {};
    std::vector<services::DropboxClient::UploadItem> items;
    // Sizes noted before sending are what `uploaded` measures the committed files against. They
    // are keyed by remote path, as the results name files that way.
    std::map<std::string, std::uint64_t> sizes;
    for (const auto& [name, local] : names_) {
        const std::string path = std::string(kMoodPhotoFolder) + "/" + name;
        items.push_back({local, path, true});
        sizes[path] = fileSize(local).value_or(0);
    }
    std::weak_ptr<MoodPhotoExport> weak = weak_from_this();
    batchTask_ = services::DropboxClient::shared().uploadBatch(
        std::move(items),
        [weak](std::uint64_t sent, std::uint64_t total) {
            auto self = weak.lock();
            // A total of zero would divide by zero; otherwise 512 of 2048 bytes sets the bar to
            // 0.25.
            if (self && self->running_ && self->hud_ && total > 0)
                self->hud_->setProgress(static_cast<float>(static_cast<double>(sent) / static_cast<double>(total)));
        },
        [weak, sizes](const std::vector<services::DropboxClient::UploadResult>& results, const std::optional<foundation::Error>& error) {
            if (auto self = weak.lock(); self && self->running_) self->uploaded(sizes, results, error);
        });
}

void MoodPhotoExport::uploaded(const std::map<std::string, std::uint64_t>& sizes,
                               const std::vector<services::DropboxClient::UploadResult>& results,
                               const std::optional<foundation::Error>& error) {
    batchTask_.reset();
    // Success needs a result for each file sent: two results for three photos fail the run even if
    // both are good. A photo skipped earlier as unreadable fails it too, though the others were
    // uploaded.
    bool success = !error && !unsent_ && results.size() == sizes.size();
    if (error) foundation::logError(kLogCategory, "the photo upload failed: " + error->localizedDescription());
    for (const auto& result : results) {
        const auto expected = sizes.find(result.dropboxPath);
        // Any file not committed as sent fails the run; the next run sends it again.
        if (!result.metadata || expected == sizes.end() || result.metadata->size != expected->second) {
            success = false;
            foundation::logError(kLogCategory, "not committed: " + result.dropboxPath +
                                                   (result.error ? ": " + result.error->localizedDescription() : std::string()));
        }
    }
    hideExportActivityIndicatorWithResult(success);
}

// The overlay is taken down and the run closed before the alert appears; `result_` stays unset,
// since no upload was completed.
void MoodPhotoExport::fail(const foundation::Error& error) {
    foundation::logError(kLogCategory, "the photo export stopped: " + error.localizedDescription());
    hidePhotoActivityIndicator();
    endRun();
    if (auto screen = screen_.lock()) screen->showAlert(tr("Attention!"), error.localizedDescription(), tr("OK"));
}

// Does nothing once the run has ended, so a late tap or notification is harmless. A cancelled run
// leaves `result_` empty, which tells it apart from a failed upload.
void MoodPhotoExport::cancelClick() {
    if (!running_) return;
    stopRequests();
    markOperation(false);
    removeCancelButton();
    if (hud_) hud_->hide(true);
    hud_.reset();
    endRun();
}

void MoodPhotoExport::stopRequests() {
    pending_.cancel();
    // Loops over the addresses of the members, so that `reset` clears the members themselves and a
    // second call finds nothing to cancel.
    for (auto* task : {&currentTask_, &batchTask_})
        if (*task) {
            (*task)->cancel();
            task->reset();
        }
}

// Clears `running_` before cancelling, so a callback fired by the cancel already sees an ended
// run. The overlay and the operation flag are left to the callers.
void MoodPhotoExport::endRun() {
    running_ = false;
    stopRequests();
    backgroundEndedObserver_ = {};
    ui::Application::shared().setIdleTimerDisabled(false);
}

// ---- overlay ----

void MoodPhotoExport::startPhotoAnimationActivityIndicator() {
    auto screen = screen_.lock();
    // With the screen gone `hud_` stays null, which is why the later overlay steps test it.
    if (!screen) return;
    hud_ = std::make_shared<ui::ProgressOverlay>(screen->view()->bounds());
    hud_->setDimsBackground(true);
    hud_->setRemovesFromSuperviewOnHide(true);
    hud_->setAccessibilityIdentifier("exportOverlay");
    hud_->setMode(ui::ProgressOverlayMode::Indeterminate);
    hud_->setLabelText(tr("Preparing..."));
    screen->view()->addSubview(hud_);
    // Must follow the creation of `hud_`, as the button is placed inside it.
    addCancelButton();
    hud_->show(true);
}

void MoodPhotoExport::startExportAnimationActivityIndicator() {
    // Set before the overlay test, so the flag is raised even without an overlay. The listing and
    // comparing before this point run without it.
    markOperation(true);
    if (!hud_) return;
    hud_->setMode(ui::ProgressOverlayMode::Determinate);
    hud_->setProgress(0);
    hud_->setLabelText(tr("Exporting..."));
    hud_->show(true);
}

void MoodPhotoExport::hidePhotoActivityIndicator() {
    markOperation(false);
    removeCancelButton();
    if (hud_) hud_->hide(true);
    hud_.reset();
}

// Shows the outcome and closes the run. The label reads "Completed" either way; only the picture
// tells success from failure.
void MoodPhotoExport::hideExportActivityIndicatorWithResult(bool success) {
    result_ = success;
    if (hud_) {
        hud_->setCustomView(std::make_shared<ui::ImageView>(ui::imageNamed(success ? "19-check.png" : "20-no.png")));
        hud_->setMode(ui::ProgressOverlayMode::CustomView);
        hud_->setLabelText(tr("Completed"));
        // Set before the overlay is shown and hidden, so that the hide below does not take the
        // picture away at once.
        hud_->setMinShowTime(1.0);
        hud_->show(false);
    }
    removeCancelButton();
    markOperation(false);
    if (hud_) hud_->hide(true);
    hud_.reset();
    endRun();
}

void MoodPhotoExport::addCancelButton() {
    auto screen = screen_.lock();
    if (!screen || !hud_) return;
    removeCancelButton();
    // The run owns the button and the button owns this action; a strong capture would form a cycle
    // and the destructor would never run.
    std::weak_ptr<MoodPhotoExport> weak = weak_from_this();
    cancelButton_ = addOverlayCancelButton(*hud_, screen->view()->bounds(), tr("Cancel"), "exportCancel", [weak] {
        if (auto self = weak.lock()) self->cancelClick();
    });
}

void MoodPhotoExport::removeCancelButton() {
    if (cancelButton_) cancelButton_->removeFromSuperview();
    cancelButton_.reset();
}
