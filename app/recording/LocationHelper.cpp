/*
 * Runs the location manager while somebody holds it, and gives a newly attached record its
 * coordinates. Holds feed two counters, and holdChanged turns these and the background flag into a
 * start or stop of updates. requestLocation needs a record set beforehand; its attempt takes a
 * hold, a background task and a timer, and settleAttempt gives all three back however the attempt
 * ends. Fixes come in through didUpdateLocations, which keeps the latest and passes a good enough
 * one to requestLocationName, where the record is written and detached.
 */
#include "app/recording/LocationHelper.h"

#include <cmath>

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodRecord.h"
#include "platform/foundation/Queue.h"

namespace {

std::shared_ptr<LocationHelper>& sharedSlot() {
    static std::shared_ptr<LocationHelper> helper;
    return helper;
}

}  // namespace

// ---- holds ----

LocationHelper::Hold::~Hold() { end(); }

void LocationHelper::Hold::end() {
    // Ending by hand and the later destructor both come here; the flag lets the counter drop only
    // once per hold.
    if (ended_) return;
    ended_ = true;
    // A hold may outlive the helper, as after resetSharedInstance; then there is no counter left
    // to lower.
    if (auto helper = helper_.lock()) helper->releaseHold(*this);
}

// ---- the helper ----

LocationHelper::LocationHelper() = default;

std::shared_ptr<LocationHelper> LocationHelper::sharedInstance() {
    auto& helper = sharedSlot();
    if (!helper) {
        helper = std::make_shared<LocationHelper>();
        // Not done in the constructor: setUp calls weak_from_this(), which gives an empty pointer
        // until a shared_ptr owns the object.
        helper->setUp();
    }
    return helper;
}

void LocationHelper::resetSharedInstance() {
    auto& helper = sharedSlot();
    // Holds refer to the helper weakly, so once it is gone their ending can no longer stop the
    // manager; it has to be stopped here.
    if (helper && helper->manager_) helper->manager_->stopUpdatingLocation();
    helper.reset();
}

bool LocationHelper::isEnabled() {
    return services::LocationManager::locationServicesEnabled() &&
           services::isAuthorized(services::LocationManager::authorizationStatus());
}

void LocationHelper::setUp() {
    manager_ = services::LocationManager::create();
    manager_->setDelegate(weak_from_this());
    manager_->setDesiredAccuracy(services::kLocationAccuracyBestForNavigation);
    std::weak_ptr<LocationHelper> weak = weak_from_this();
    foundation::Queue::main()->async([weak] {
        if (auto self = weak.lock()) self->manager_->requestWhenInUseAuthorization();
    });
    // The two notifications tell only of later changes, so the starting state must be read once.
    inBackground_ = ui::Application::shared().applicationState() == ui::ApplicationState::Background;
    auto center = foundation::NotificationCenter::defaultCenter();
    backgroundObserver_ = center->addObserver(
        ui::kApplicationDidEnterBackgroundNotification,
        [weak](const foundation::Notification&) {
            if (auto self = weak.lock()) {
                self->inBackground_ = true;
                // Foreground holds stay counted while updates pause, so screens need not ask again
                // on return.
                self->holdChanged();
            }
        },
        foundation::Queue::main());
    foregroundObserver_ = center->addObserver(
        ui::kApplicationWillEnterForegroundNotification,
        [weak](const foundation::Notification&) {
            if (auto self = weak.lock()) {
                self->inBackground_ = false;
                self->holdChanged();
            }
        },
        foundation::Queue::main());
}

LocationHelper::UpdatesHold LocationHelper::startUpdatingLocation() {
    // make_shared cannot reach the private constructor, hence the plain new.
    UpdatesHold hold(new Hold(weak_from_this(), false));
    ++foregroundHolds_;
    holdChanged();
    return hold;
}

void LocationHelper::stopUpdatingLocation(const UpdatesHold& hold) {
    if (hold) hold->end();
}

void LocationHelper::releaseHold(Hold& hold) {
    --(hold.background_ ? backgroundHolds_ : foregroundHolds_);
    holdChanged();
}

void LocationHelper::holdChanged() {
    if (!manager_) return;
    // With two screens' holds and no attempt, going to the background stops updates; a running
    // attempt (backgroundHolds_ 1) keeps them on. Back in the foreground the two holds are enough
    // again.
    const bool wanted = backgroundHolds_ > 0 || (!inBackground_ && foregroundHolds_ > 0);
    if (wanted && !updating_) {
        updating_ = true;
        manager_->startUpdatingLocation();
    } else if (!wanted && updating_) {
        updating_ = false;
        manager_->stopUpdatingLocation();
    }
}

bool LocationHelper::hasUsableFix() const { return location_ && location_->horizontalAccuracy >= 0; }

bool LocationHelper::isWritable(const services::Location& fix) const {
    const double age = foundation::Date::now().timeIntervalSinceReferenceDate() - fix.timestamp.timeIntervalSinceReferenceDate();
    // The age is taken without its sign, so a stamp 30 s ahead of the clock passes like one 30 s
    // old. An age of exactly 100 s is accepted, an accuracy of exactly 100 m is not.
    return fix.horizontalAccuracy >= 0 && fix.horizontalAccuracy < kAcceptedAccuracy && std::fabs(age) <= kAcceptedAge;
}

void LocationHelper::setRecord(std::shared_ptr<MoodRecord> record) {
    // Must come before the assignment: settling a running attempt clears record_ and would drop
    // the new record.
    settleAttempt();
    record_ = std::move(record);
}

void LocationHelper::requestLocation() {
    if (!record_) return;
    if (!isEnabled()) {  // no fix can come: the attempt settles before it starts
        setRecord(nullptr);
        return;
    }
    // Kept over settleAttempt, which clears record_ when an attempt is running.
    const auto record = record_;
    settleAttempt();  // a new attempt for the same record replaces the running one
    record_ = record;
    attemptRunning_ = true;
    // Settling raises the number too: an attempt numbered 1 settles to 2 and the next one gets 3,
    // so a late block that carries 1 finds no helper through current().
    const unsigned generation = ++attemptGeneration_;
    std::weak_ptr<LocationHelper> weak = weak_from_this();
    auto current = [weak, generation]() -> std::shared_ptr<LocationHelper> {
        auto self = weak.lock();
        return self && self->attemptRunning_ && self->attemptGeneration_ == generation ? self : nullptr;
    };
    // If the system's background time runs out first, the attempt settles, which also ends this
    // task.
    bgTask_ = ui::Application::shared().beginBackgroundTask([current] {
        if (auto self = current()) self->settleAttempt();
    });
    attemptHold_.reset(new Hold(weak, true));
    // The Hold constructor does not count itself, so the counter is raised by hand, as in
    // startUpdatingLocation.
    ++backgroundHolds_;
    holdChanged();
    attemptTimer_ = foundation::Timer::scheduledTimer(kAttemptTimeout, false, [current](foundation::Timer&) {
        if (auto self = current()) self->settleAttempt();
    });
    // May settle the attempt at once when the fix already held is good enough; the queued second
    // call then does nothing.
    getLocation();
    foundation::Queue::main()->async([current] {
        if (auto self = current()) self->getLocation();
    });
}

void LocationHelper::getLocation() {
    locationAccepted_ = false;
    // When this settles the attempt, attemptRunning_ is false below, so the manager is not started
    // again after its hold has gone.
    if (record_ && location_ && isWritable(*location_)) requestLocationName();
    // Each attempt asks the service again, which may answer with a fresh fix.
    if (attemptRunning_ && manager_) manager_->startUpdatingLocation();
}

void LocationHelper::requestLocationName() {
    if (!isEnabled() || !location_ || !record_) return;
    if (record_->isDeleted() || !record_->managedObjectContext()) {
        setRecord(nullptr);  // gone from the store: nothing may be written into it
        return;
    }
    // Stays true after the record is detached, until the next getLocation clears it.
    locationAccepted_ = true;
    latitude_ = location_->coordinate.latitude;
    longitude_ = location_->coordinate.longitude;
    // Both coordinates or neither: half of a place and half of this fix would be a third place.
    if (auto description = record_->moodDescription(); description && !description->hasPlace()) {
        description->setLatitude(latitude_);
        description->setLongitude(longitude_);
    }
    // Detaches even if the description already had a place or there is none: the attempt is over
    // either way.
    setRecord(nullptr);
}

void LocationHelper::settleAttempt() {
    if (!attemptRunning_) return;
    // Cleared first, so that a nested call returns at the top.
    attemptRunning_ = false;
    ++attemptGeneration_;
    if (attemptTimer_) attemptTimer_->invalidate();
    attemptTimer_.reset();
    if (bgTask_ != ui::kInvalidBackgroundTask) ui::Application::shared().endBackgroundTask(bgTask_);
    bgTask_ = ui::kInvalidBackgroundTask;
    record_.reset();
    // Comes last, since ending the hold may stop the updates through holdChanged.
    if (auto hold = std::move(attemptHold_)) hold->end();
}

void LocationHelper::didUpdateLocations(services::LocationManager&, const std::vector<services::Location>& locations) {
    if (locations.empty()) return;
    const services::Location& fix = locations.back();
    accuracy_ = fix.horizontalAccuracy;
    latitude_ = fix.coordinate.latitude;
    longitude_ = fix.coordinate.longitude;
    // Poor fixes are kept as well; hasUsableFix and isWritable do the sorting when the fix is
    // used.
    location_ = fix;
    if (record_ && !locationAccepted_ && isWritable(fix)) requestLocationName();
}

void LocationHelper::didChangeAuthorization(services::LocationManager&, services::LocationAuthorizationStatus status) {
    if (auto delegate = MoodAppDelegate::sharedDelegate()) {
        // Losing permission clears the setting. Gaining it switches the setting on only where no
        // value is stored, so an explicit choice stays.
        if (!services::isAuthorized(status))
            delegate->clearIsMapAutomaticSelectLocation();
        else if (delegate->isMapAutomaticSelectLocationObject().isNull())
            delegate->setIsMapAutomaticSelectLocation(true);
    }
    if (!isEnabled()) settleAttempt();  // denied or services off: no fix is coming
}

void LocationHelper::didFailWithError(services::LocationManager&, const foundation::Error& error) {
    location_.reset();
    accuracy_ = 0;
    latitude_ = -1;
    longitude_ = -1;
    // Other errors leave the attempt waiting for a later fix until its time limit.
    if (error.code == services::kLocationErrorDenied) settleAttempt();
}
