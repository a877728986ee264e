#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Queue.h"
#include "platform/services/DropboxClient.h"
#include "platform/ui/Button.h"
#include "platform/ui/ProgressOverlay.h"

class MoodExportViewController;

inline constexpr const char* kMoodPhotoFolder = "/photos";

// The photos of a period sent to the Dropbox folder "/photos", one JPEG a day and time. A file there of the
// same name (any case) and size is left; any other is written over in one commit, never deleted first. Runs
// on its screen's overlay, holding the screen weakly; Cancel, the return from the background or the end of
// this object stops its requests, and a late answer finds nothing to touch.
class MoodPhotoExport : public std::enable_shared_from_this<MoodPhotoExport> {
public:
    // File name -> the image-store file, for the entries of the period; nothing without both dates or a diary.
    static std::optional<std::map<std::string, std::string>> createPhotoURLFrom(const std::optional<foundation::Date>& from,
                                                                                const std::optional<foundation::Date>& to);

    // Starts a run for the screen's period (the account linked, the network checked).
    static std::shared_ptr<MoodPhotoExport> start(const std::shared_ptr<MoodExportViewController>& screen);
    ~MoodPhotoExport();

    void cancelClick();
    bool isRunning() const { return running_; }
    // How the upload ended (true: every file committed as sent); nothing before, or when no upload ran.
    const std::optional<bool>& result() const { return result_; }
    const std::shared_ptr<ui::ProgressOverlay>& hud() const { return hud_; }
    const std::shared_ptr<services::ServiceTask>& currentTask() const { return currentTask_; }
    const std::shared_ptr<services::ServiceTask>& batchTask() const { return batchTask_; }

private:
    MoodPhotoExport() = default;
    void begin();
    void listed(const std::optional<std::vector<services::DropboxMetadata>>& entries,
                const std::optional<foundation::Error>& error);
    void comparePhotos(const std::vector<services::DropboxMetadata>& remote);
    void upload();
    void uploaded(const std::map<std::string, std::uint64_t>& sizes,
                  const std::vector<services::DropboxClient::UploadResult>& results,
                  const std::optional<foundation::Error>& error);
    // Ends the run with "Attention!" and the error.
    void fail(const foundation::Error& error);
    void startPhotoAnimationActivityIndicator();
    void startExportAnimationActivityIndicator();
    void hidePhotoActivityIndicator();
    void hideExportActivityIndicatorWithResult(bool success);
    void addCancelButton();
    void removeCancelButton();
    void stopRequests();
    void endRun();

    std::weak_ptr<MoodExportViewController> screen_;
    std::map<std::string, std::string> names_;  // file name -> local file, still to send
    bool unsent_ = false;                        // a photo that could not be read
    bool running_ = false;
    std::optional<bool> result_;
    std::shared_ptr<ui::ProgressOverlay> hud_;
    std::shared_ptr<ui::Button> cancelButton_;
    std::shared_ptr<services::ServiceTask> currentTask_;
    std::shared_ptr<services::ServiceTask> batchTask_;
    foundation::DelayedBlock pending_;
    foundation::NotificationObserver backgroundEndedObserver_;
};
