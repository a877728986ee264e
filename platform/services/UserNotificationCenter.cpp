/*
 * Schedules notifications, keeps the pending and delivered lists, and hands each due notification
 * on. A request is stored with its trigger's next date and armed as a Scheduler timer; when that
 * fires, the main queue arms it again or removes it, then delivers it. Delivery goes to the
 * presenter and sound player, the delegate or the application, depending on the application's
 * state, and respond() later takes the entry out of the delivered list. The lists have no lock and
 * belong to the main queue; the mutex covers only the shared instance.
 */
#include "platform/services/UserNotificationCenter.h"

#include <algorithm>
#include <mutex>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Queue.h"
#include "platform/services/AudioPlayer.h"

namespace services {

using foundation::CalendarUnit;
using foundation::Date;

namespace {

constexpr const char* kLogCategory = "Notifications";
// Long enough for any day that exists at all: a 29 February within four years, on a given weekday.
constexpr int kDaysSearched = 8 * 366;

std::mutex sharedMutex;
std::shared_ptr<UserNotificationCenter> sharedCenter;

// Defers the block even when the caller is already on the main queue, so a completion does not run
// inside the call that took it.
void onMain(std::function<void()> block) {
    if (block) foundation::Queue::main()->async(std::move(block));
}

// An unset field matches any day: with only the weekday set, one day in seven matches. The year is
// left to the caller, which can end its search on it.
bool sameDayFields(const foundation::DateComponents& wanted, const foundation::DateComponents& day) {
    return (!wanted.month || wanted.month == day.month) && (!wanted.day || wanted.day == day.day) &&
           (!wanted.weekday || wanted.weekday == day.weekday);
}

}  // namespace

NotificationTrigger NotificationTrigger::atDate(Date date) {
    NotificationTrigger trigger;
    trigger.date_ = date;
    return trigger;
}

NotificationTrigger NotificationTrigger::calendar(foundation::DateComponents components, bool repeats,
                                                  std::optional<foundation::TimeZone> timeZone) {
    NotificationTrigger trigger;
    trigger.calendar_ = true;
    trigger.repeats_ = repeats;
    trigger.components_ = std::move(components);
    trigger.timeZone_ = std::move(timeZone);
    return trigger;
}

// Gives the first moment strictly later than the given one. A calendar trigger is searched day by
// day: with hour 9 and minute 30, asked on Monday at 10:00, Monday's 9:30 is over, so Tuesday 9:30
// is returned.
std::optional<Date> NotificationTrigger::nextTriggerDate(Date after) const {
    if (!calendar_) {
        if (date_ > after) return date_;
        return std::nullopt;
    }
    foundation::Calendar calendar = timeZone_ ? foundation::Calendar(*timeZone_, foundation::Locale::current())
                                              : foundation::Calendar::current();
    const auto& wanted = components_;
    Date start = calendar.startOfDay(after);
    // Starts the search in the wanted year, because it covers only 2928 days and a year further
    // ahead would be out of reach.
    if (wanted.year && *wanted.year > calendar.component(CalendarUnit::Year, start)) {
        foundation::DateComponents newYear;
        newYear.year = wanted.year;
        auto first = calendar.date(newYear);
        if (!first) return std::nullopt;
        start = *first;
    }
    for (int offset = 0; offset < kDaysSearched; ++offset) {
        auto day = calendar.dateByAdding(CalendarUnit::Day, offset, start);
        if (!day) return std::nullopt;
        auto fields = calendar.components(CalendarUnit::Year | CalendarUnit::Month | CalendarUnit::Day |
                                              CalendarUnit::Weekday,
                                          *day);
        if (wanted.year && fields.year != wanted.year) {
            // Days only move forward, so nothing can match past the wanted year; a year already
            // gone ends the search on the first pass.
            if (fields.year && *fields.year > *wanted.year) return std::nullopt;
            continue;
        }
        if (!sameDayFields(wanted, fields)) continue;
        foundation::DateComponents moment;
        moment.year = fields.year;
        moment.month = fields.month;
        moment.day = fields.day;
        // Unset time fields count as 0, so a trigger with only a day set fires at midnight.
        moment.hour = wanted.hour.value_or(0);
        moment.minute = wanted.minute.value_or(0);
        moment.second = wanted.second.value_or(0);
        auto candidate = calendar.date(moment);
        if (candidate && *candidate > after) return candidate;
    }
    return std::nullopt;
}

std::shared_ptr<UserNotificationCenter> UserNotificationCenter::current() {
    std::lock_guard lock(sharedMutex);
    if (!sharedCenter) sharedCenter = std::make_shared<UserNotificationCenter>();
    return sharedCenter;
}

// The swap leaves the old centre to be destroyed after the lock is released, so its destructor
// does not run under sharedMutex. Anyone still holding the old pointer keeps that centre and its
// timers alive.
void UserNotificationCenter::resetCurrent() {
    std::shared_ptr<UserNotificationCenter> old;
    {
        std::lock_guard lock(sharedMutex);
        old.swap(sharedCenter);
    }
}

// alive_ is a token that goes away with the centre; through a weak pointer to it, a block already
// on the main queue can tell that the centre is gone.
UserNotificationCenter::UserNotificationCenter() : alive_(std::make_shared<bool>(true)) {}

UserNotificationCenter::~UserNotificationCenter() {
    for (auto& [identifier, pending] : pending_) foundation::Scheduler::shared().cancel(pending.timer);
}

// Only a request made while undetermined decides, from answer_, and stores its options if granted;
// a later one reports the standing result even when it asks for others. A refusal arrives as
// granted false, not as an error.
void UserNotificationCenter::requestAuthorization(
    unsigned options, std::function<void(bool, std::optional<foundation::Error>)> completion) {
    if (status_ == AuthorizationStatus::NotDetermined) {
        status_ = answer_ ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied;
        if (answer_) authorizedOptions_ = options;
    }
    bool granted = status_ == AuthorizationStatus::Authorized;
    if (completion) onMain([completion, granted] { completion(granted, std::nullopt); });
}

// The checks come before the old entry is touched, so a refused request leaves a pending one with
// the same identifier in force. Only Denied blocks scheduling; an undetermined status does not.
void UserNotificationCenter::addNotificationRequest(NotificationRequest request,
                                                    std::function<void(std::optional<foundation::Error>)> completion) {
    std::optional<foundation::Error> error;
    if (status_ == AuthorizationStatus::Denied) {
        error = foundation::Error(kUserNotificationErrorDomain, kUserNotificationErrorNotAllowed,
                                  "Notifications are not allowed");
    } else if (request.identifier.empty()) {
        error = foundation::Error(kUserNotificationErrorDomain, 2, "A notification request needs an identifier");
    }
    if (!error) {
        auto next = request.trigger.nextTriggerDate(foundation::processClock().now());
        if (!next) {
            error = foundation::Error(kUserNotificationErrorDomain, 3, "The trigger never fires");
        } else {
            // A replaced request keeps its place in the list, as a pending request is updated in place.
            auto existing = pending_.find(request.identifier);
            std::uint64_t order = nextOrder_++;
            if (existing != pending_.end()) {
                foundation::Scheduler::shared().cancel(existing->second.timer);
                order = existing->second.order;
                pending_.erase(existing);
            }
            std::string identifier = request.identifier;
            Pending& pending = pending_[identifier];
            pending.request = std::move(request);
            pending.order = order;
            pending.fireDate = *next;
            arm(pending);
        }
    }
    if (error) foundation::logInfo(kLogCategory, "request refused: " + error->description);
    if (completion) onMain([completion, error] { completion(error); });
}

void UserNotificationCenter::arm(Pending& pending) {
    // Each arming gets a new number, which its timer carries. A cancelled timer may already have
    // queued its block: if the entry was armed again as 8 meanwhile, the block holding 7 is turned
    // away in fire().
    pending.generation = nextGeneration_++;
    std::weak_ptr<bool> alive = alive_;
    std::string identifier = pending.request.identifier;
    std::uint64_t generation = pending.generation;
    // The scheduler may call from its own thread; the centre is only touched on the main queue.
    pending.timer = foundation::Scheduler::shared().schedule(pending.fireDate, [this, alive, identifier, generation] {
        foundation::Queue::main()->async([this, alive, identifier, generation] {
            // Check and use are two steps, so the centre must also be destroyed on the main queue
            // for this test to hold.
            if (alive.lock()) fire(identifier, generation);
        });
    });
}

void UserNotificationCenter::fire(const std::string& identifier, std::uint64_t generation) {
    auto found = pending_.find(identifier);
    if (found == pending_.end() || found->second.generation != generation) return;
    Pending& pending = found->second;
    // Copied before the entry is armed again or erased, so the delivery carries the date that was
    // due and not the next one.
    DeliveredNotification delivered{pending.request, pending.fireDate};
    std::optional<Date> next;
    // Counted from the planned date, not the clock, so a late run skips no occurrence: a daily one
    // due on Monday and handled on Wednesday is armed for Tuesday.
    if (pending.request.trigger.repeats()) next = pending.request.trigger.nextTriggerDate(pending.fireDate);
    if (next) {
        pending.fireDate = *next;
        arm(pending);
    } else {
        pending_.erase(found);
    }
    // Comes last because a delegate called from here may add or remove requests, which could
    // invalidate pending and found.
    deliver(std::move(delivered));
}

void UserNotificationCenter::deliver(DeliveredNotification notification) {
    const std::string& identifier = notification.request.identifier;
    // A notification delivered again replaces its earlier entry and moves to the end, so an
    // identifier is listed once.
    std::erase_if(delivered_, [&](const DeliveredNotification& d) { return d.request.identifier == identifier; });
    delivered_.push_back(notification);

    ui::Application& application = ui::Application::shared();
    if (notification.request.content.badge && (authorizedOptions_ & AuthorizationOptionBadge)) {
        application.setApplicationIconBadgeNumber(*notification.request.content.badge);
    }
    // Before launch a notification is only listed and its badge set; neither the presenter nor the
    // delegate hears of it.
    if (!application.isLaunched()) return;
    if (application.applicationState() == ui::ApplicationState::Background) {
        if (presenter_) presenter_->present(*this, notification);
        if (authorizedOptions_ & AuthorizationOptionSound) {
            // The player is a member so that it outlives this call. The previous sound is stopped
            // even when the new notification has none.
            if (soundPlayer_) soundPlayer_->stop();
            const auto path = soundFilePath(notification.request.content);
            soundPlayer_ = path ? AudioPlayer::make(*path) : nullptr;
            if (soundPlayer_) soundPlayer_->play();
        }
        return;
    }
    if (auto delegate = this->delegate()) {
        // Nothing on the desktop shows banners or plays the sound: the answer has no effect here.
        delegate->willPresentNotification(*this, notification, [](unsigned) {});
    } else {
        application.receiveLocalNotification(localNotification(notification));
    }
}

// Unknown identifiers are passed over. If a removed timer has already queued its block, fire()
// finds no entry and returns.
void UserNotificationCenter::removePendingNotificationRequests(const std::vector<std::string>& identifiers) {
    for (const std::string& identifier : identifiers) {
        auto found = pending_.find(identifier);
        if (found == pending_.end()) continue;
        foundation::Scheduler::shared().cancel(found->second.timer);
        pending_.erase(found);
    }
}

void UserNotificationCenter::removeAllPendingNotificationRequests() {
    for (auto& [identifier, pending] : pending_) foundation::Scheduler::shared().cancel(pending.timer);
    pending_.clear();
}

std::vector<NotificationRequest> UserNotificationCenter::pendingNotificationRequests() const {
    // Sorting by the order number gives back the order of adding, which the map's keys do not
    // hold. The pointers stay valid because pending_ is not changed here.
    std::vector<const Pending*> ordered;
    for (const auto& [identifier, pending] : pending_) ordered.push_back(&pending);
    std::sort(ordered.begin(), ordered.end(), [](const Pending* a, const Pending* b) { return a->order < b->order; });
    std::vector<NotificationRequest> requests;
    for (const Pending* pending : ordered) requests.push_back(pending->request);
    return requests;
}

std::optional<Date> UserNotificationCenter::nextFireDate(const std::string& identifier) const {
    auto found = pending_.find(identifier);
    if (found == pending_.end()) return std::nullopt;
    return found->second.fireDate;
}

void UserNotificationCenter::removeDeliveredNotifications(const std::vector<std::string>& identifiers) {
    std::erase_if(delivered_, [&](const DeliveredNotification& d) {
        return std::find(identifiers.begin(), identifiers.end(), d.request.identifier) != identifiers.end();
    });
}

// Goes straight to deliver(), with no timer, no pending entry and no look at the authorization
// status; the sound still depends on the authorized options.
void UserNotificationCenter::presentNow(const ui::LocalNotification& notification) {
    NotificationRequest request;
    // A fresh identifier keeps two unnamed notifications apart; sharing an empty one, the second
    // would replace the first in the delivered list.
    request.identifier = notification.identifier.empty() ? foundation::uuidString() : notification.identifier;
    request.content.body = notification.alertBody;
    request.content.sound = notification.soundName;
    request.content.userInfo = notification.userInfo;
    request.content.hasAction = notification.hasAction;
    Date now = foundation::processClock().now();
    request.trigger = NotificationTrigger::atDate(now);
    deliver(DeliveredNotification{std::move(request), now});
}

// False means that no delivered notification has the identifier, as when the same one is answered
// twice. The entry is copied and erased before the delegate is called, which therefore sees the
// list without it.
bool UserNotificationCenter::respond(const std::string& identifier, const std::string& actionIdentifier) {
    auto found = std::find_if(delivered_.begin(), delivered_.end(),
                              [&](const DeliveredNotification& d) { return d.request.identifier == identifier; });
    if (found == delivered_.end()) return false;
    NotificationResponse response{*found, actionIdentifier};
    // An opened notification leaves the list, as it leaves the phone's.
    delivered_.erase(found);
    if (auto delegate = this->delegate()) {
        delegate->didReceiveNotificationResponse(*this, response, [] {});
    } else {
        // Without a delegate the action is not passed on; the application gets only the
        // notification itself.
        ui::Application::shared().openLocalNotification(localNotification(response.notification));
    }
    return true;
}

// An empty sound name means silence, while a named sound that is not found falls back to the
// chime.
std::optional<std::string> UserNotificationCenter::soundFilePath(const NotificationContent& content) {
    if (content.sound.empty()) return std::nullopt;
    const auto bundle = foundation::Bundle::main();
    auto inSounds = [&](const std::string& name) -> std::optional<std::string> {
        // One path component: a stored name never reaches outside the sounds.
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;
        // Splits at the last dot: a.b.wav gives a.b and wav. A name with no dot, or only a leading
        // one, is looked up whole with an empty extension.
        const auto dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0) return bundle->pathForResource(name, "", "sounds");
        return bundle->pathForResource(name.substr(0, dot), name.substr(dot + 1), "sounds");
    };
    if (content.sound != kDefaultNotificationSoundName)
        if (auto path = inSounds(content.sound)) return path;
    return inSounds(kDefaultChimeSound);
}

ui::LocalNotification UserNotificationCenter::localNotification(const DeliveredNotification& notification) {
    const NotificationContent& content = notification.request.content;
    ui::LocalNotification local;
    local.identifier = notification.request.identifier;
    local.alertBody = content.body;
    local.hasAction = content.hasAction;
    local.soundName = content.sound;
    // The planned date recorded by fire(), or the time of the call for presentNow().
    local.fireDate = notification.date;
    local.userInfo = content.userInfo;
    return local;
}

}  // namespace services
