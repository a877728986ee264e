#pragma once
#include <memory>
#include <optional>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Timer.h"
#include "platform/services/LocationManager.h"
#include "platform/ui/Application.h"

class MoodRecord;

// The one owner of the location manager: keeps the latest fix for the screens that show the user's own
// position, and gives an attached new record its place. Main queue only.
//
// Updates run while a hold lives (startUpdatingLocation() hands one out; stopUpdatingLocation ends it, as
// does dropping it): an attempt's until it settles, a snapshot's for its life, a screen's while shown. In
// the background only attempts' holds keep them running.
class LocationHelper : public services::LocationManagerDelegate, public std::enable_shared_from_this<LocationHelper> {
public:
    // A fix is written when 0 <= accuracy < 100 m and its timestamp lies within 100 s of now.
    static constexpr double kAcceptedAccuracy = 100;
    static constexpr double kAcceptedAge = 100;
    // An attempt without a good fix gives up after this long.
    static constexpr double kAttemptTimeout = 60;

    class Hold {
    public:
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        friend class LocationHelper;
        Hold(std::weak_ptr<LocationHelper> helper, bool inBackground) : helper_(std::move(helper)), background_(inBackground) {}
        void end();
        std::weak_ptr<LocationHelper> helper_;
        bool background_;
        bool ended_ = false;
    };
    using UpdatesHold = std::shared_ptr<Hold>;

    static std::shared_ptr<LocationHelper> sharedInstance();
    // Tests: the next sharedInstance() makes a fresh helper.
    static void resetSharedInstance();
    // Location services on and the app authorised (always or when in use).
    static bool isEnabled();

    [[nodiscard]] UpdatesHold startUpdatingLocation();
    void stopUpdatingLocation(const UpdatesHold& hold);
    bool isUpdating() const { return updating_; }

    // Attach a record (replacing any attached one) or detach with null; either settles a running attempt.
    void setRecord(std::shared_ptr<MoodRecord> record);
    const std::shared_ptr<MoodRecord>& record() const { return record_; }
    // Give the attached record its place: one attempt now and one a turn later, until it settles.
    void requestLocation();

    // The latest fix; none before the first and after a failure.
    const std::optional<services::Location>& location() const { return location_; }
    // A fix of accuracy >= 0 is held: the own position the screens may show.
    bool hasUsableFix() const;
    // The latest fix's readings: 0 before any fix, -1 (accuracy 0) after a failure.
    double latitude() const { return latitude_; }
    double longitude() const { return longitude_; }
    double accuracy() const { return accuracy_; }
    bool locationAccepted() const { return locationAccepted_; }
    ui::BackgroundTaskIdentifier bgTask() const { return bgTask_; }
    const std::shared_ptr<services::LocationManager>& locationManager() const { return manager_; }

    // LocationManagerDelegate.
    void didUpdateLocations(services::LocationManager& manager, const std::vector<services::Location>& locations) override;
    void didChangeAuthorization(services::LocationManager& manager, services::LocationAuthorizationStatus status) override;
    void didFailWithError(services::LocationManager& manager, const foundation::Error& error) override;

    LocationHelper();

private:
    void setUp();
    void getLocation();
    void requestLocationName();
    bool isWritable(const services::Location& fix) const;
    void settleAttempt();
    void holdChanged();
    void releaseHold(Hold& hold);

    std::shared_ptr<services::LocationManager> manager_;
    std::optional<services::Location> location_;
    double latitude_ = 0, longitude_ = 0, accuracy_ = 0;
    std::shared_ptr<MoodRecord> record_;
    bool locationAccepted_ = false;
    ui::BackgroundTaskIdentifier bgTask_ = ui::kInvalidBackgroundTask;

    // The running attempt: its hold, its time limit, and a generation so late blocks of a settled one do
    // nothing.
    UpdatesHold attemptHold_;
    std::shared_ptr<foundation::Timer> attemptTimer_;
    unsigned attemptGeneration_ = 0;
    bool attemptRunning_ = false;

    int foregroundHolds_ = 0, backgroundHolds_ = 0;
    bool updating_ = false;
    bool inBackground_ = false;
    foundation::NotificationObserver backgroundObserver_, foregroundObserver_;
};
