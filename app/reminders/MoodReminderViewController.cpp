/*
 * Runs the editing screen of a reminder: each control writes straight into the shared object
 * `reminder_`, and `saveClick` turns that object into a dictionary in the stored array.
 * `viewDidLoad` must run first, because it loads the time panel and guarantees a reminder and a
 * picker for the later methods; `viewWillAppear` then brings the controls in line with the
 * reminder. A single time picker serves three purposes, and `remindType_` decides which time a
 * turn of its wheels changes. The panel, the text scrolling and the tag list are shown and hidden
 * by moving them, so their positions are part of the screen's state.
 */
#include "app/reminders/MoodReminderViewController.h"

#include <algorithm>

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodTag.h"
#include "app/core/support/MobileUsableDevice.h"
#include "app/core/support/MoodColors.h"
#include "app/core/support/MoodSettingsUtils.h"
#include "app/core/support/MoodUserDefaultsOperator.h"
#include "app/recording/MoodTagTableViewCell.h"
#include "app/reminders/MoodReminderSoundViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Calendar.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/Random.h"
#include "platform/ui/Animation.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"

namespace {

using Completion = MoodTagCompletionList;
constexpr const char* kLogCategory = "Reminders";
constexpr const char* kPanelFile = "MoodReminderDateTimePickerView";
// Touched rows turn white; untouched labels are dark grey, titles (tag 2) black.
constexpr int kTitleTag = 2;
// Buttons in the scroll view with this tag get the coloured pressed background in `viewDidLoad`;
// the tags set in the interface file have to agree with it.
constexpr int kRowButtonTag = 1;

// Today at the whole hour (already on the picker's five-minute grid).
foundation::Date todayAt(int hour) {
    // Just the year, month and day are taken from now, so the time has to be filled in completely:
    // `todayAt(18)` gives today at 18:00:00. If the calendar can't form the date, the current
    // moment is returned instead.
    const auto calendar = foundation::Calendar::current();
    auto parts = calendar.components(
        foundation::CalendarUnit::Year | foundation::CalendarUnit::Month | foundation::CalendarUnit::Day,
        foundation::Date::now());
    parts.hour = hour;
    parts.minute = 0;
    parts.second = 0;
    return calendar.date(parts).value_or(foundation::Date::now());
}

// The date style is switched off, so the text carries the time alone, in the user's short format.
// A missing time gives an empty string, which clears the label.
std::string shortTime(std::optional<foundation::Date> date) {
    if (!date) return "";
    foundation::DateFormatter formatter;
    formatter.setDateStyle(foundation::DateFormatterStyle::None);
    formatter.setTimeStyle(foundation::DateFormatterStyle::Short);
    return formatter.stringFromDate(*date);
}

// A sound's name as the user reads it: the file name without its extension, through the strings table.
std::string soundTitle(const std::string& filename) {
    // The last dot counts, so "a.b.wav" looks up "a.b"; a name without a dot is looked up whole.
    const auto dot = filename.rfind('.');
    return foundation::localizedString(dot == std::string::npos ? filename : filename.substr(0, dot));
}

}  // namespace

// Ends the keyboard subscriptions made in `viewDidLoad`. Their callbacks hold the controller
// weakly, so it can be destroyed while they are still registered.
MoodReminderViewController::~MoodReminderViewController() {
    for (auto& observer : keyboardObservers_) observer.remove();
}

// Ties the names used in the interface files to the members and handlers here, so a name changed
// on one side must change on the other. The panel's outlets stay empty until `viewDidLoad` loads
// the panel's own file with this controller as owner.
void MoodReminderViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    bindings.outlet("scrollView", scrollView_);
    bindings.outlet("periodicSwitch", periodicSwitch_);
    bindings.outlet("randomSwitch", randomSwitch_);
    bindings.outlet("periodicRowImage", periodicRowImage_);
    bindings.outlet("chevron", chevron_);
    bindings.outlet("randomLabel", randomLabel_);
    bindings.outlet("randomButton", randomButton_);
    bindings.outlet("fromLabel", fromLabel_);
    bindings.outlet("fromValue", fromValue_);
    bindings.outlet("fromButton", fromButton_);
    bindings.outlet("toLabel", toLabel_);
    bindings.outlet("toValue", toValue_);
    bindings.outlet("toButton", toButton_);
    bindings.outlet("timesLabel", timesLabel_);
    bindings.outlet("countValue", countValue_);
    bindings.outlet("timesButton", timesButton_);
    bindings.outlet("stepper", stepper_);
    bindings.outlet("soundLabel", soundLabel_);
    bindings.outlet("soundValue", soundValue_);
    bindings.outlet("soundButton", soundButton_);
    bindings.outlet("messageContainer", messageContainer_);
    bindings.outlet("messageField", messageField_);
    bindings.outlet("templateContainer", templateContainer_);
    bindings.outlet("templateField", templateField_);
    bindings.outlet("tagTableContainer", tagTableContainer_);
    bindings.outlet("tagTable", tagTable_);
    // The time panel's file.
    bindings.outlet("timePanel", timePanel_);
    bindings.outlet("pickerHeader", pickerHeader_);
    bindings.outlet("donePickerButton", donePickerButton_);
    bindings.outlet("timePicker", timePicker_);
    bindings.outlet("pickerOverlay", pickerOverlay_);

    bindings.action("saveClick", [this](ui::Control&) { saveClick(); });
    bindings.action("cancelClick", [this](ui::Control&) { cancelClick(); });
    bindings.action("periodicValueChanged", [this](ui::Control&) { periodicValueChanged(); });
    bindings.action("randomSwitchValueChanged", [this](ui::Control&) { randomSwitchValueChanged(); });
    bindings.action("fromButtonClick", [this](ui::Control&) { fromButtonClick(); });
    bindings.action("toButtonClick", [this](ui::Control&) { toButtonClick(); });
    bindings.action("timesToReminderClick", [this](ui::Control&) { timesToReminderClick(); });
    bindings.action("reminderCountValueChanged", [this](ui::Control&) { reminderCountValueChanged(); });
    bindings.action("soundClick", [this](ui::Control&) { soundClick(); });
    bindings.action("timePickerValueChanged", [this](ui::Control&) { timePickerValueChanged(); });
    bindings.action("donePickerButtonClicked", [this](ui::Control&) { donePickerButtonClicked(); });
    // Touch-down colours a row and touch-up-outside restores it. A completed tap sends neither
    // restore, so the click handlers (`soundClick`, `fromButtonClick`, `toButtonClick`) reset the
    // colours themselves.
    bindings.action("soundTouchDown", [this](ui::Control&) { highlightRow({soundLabel_, soundValue_}, true, true); });
    bindings.action("soundTouchUpOutside", [this](ui::Control&) { highlightRow({soundLabel_, soundValue_}, false, true); });
    bindings.action("fromTouchDown", [this](ui::Control&) { highlightRow({fromLabel_, fromValue_}, true, false); });
    bindings.action("fromTouchUpOutside", [this](ui::Control&) { highlightRow({fromLabel_, fromValue_}, false, false); });
    bindings.action("toTouchDown", [this](ui::Control&) { highlightRow({toLabel_, toValue_}, true, false); });
    bindings.action("toTouchUpOutside", [this](ui::Control&) { highlightRow({toLabel_, toValue_}, false, false); });
}

void MoodReminderViewController::viewDidLoad() {
    MoodViewController::viewDidLoad();
    auto center = foundation::NotificationCenter::defaultCenter();
    // Weak, so that the registrations don't keep the controller alive; with a strong pointer the
    // destructor that removes them would never run.
    std::weak_ptr<MoodReminderViewController> weakSelf = sharedAs<MoodReminderViewController>();
    for (const char* name : {ui::kKeyboardWillShowNotification, ui::kKeyboardWillHideNotification,
                             ui::kKeyboardDidShowNotification, ui::kKeyboardDidHideNotification})
        keyboardObservers_.push_back(center->addObserver(name, [weakSelf](const foundation::Notification& n) {
            if (auto self = weakSelf.lock()) self->keyboardChanged(n);
        }));
    const auto theme = MoodColors::background7();
    if (chevron_) chevron_->setImage(MoodSettingsUtils::invertColor(ui::imageNamed("chevron"), theme));
    if (scrollView_) {
        // Looks at direct subviews alone; a button nested deeper in the scroll view keeps its own
        // pressed look. The image is made to the size of each button's bounds at this moment.
        for (const auto& subview : scrollView_->subviews()) {
            auto button = std::dynamic_pointer_cast<ui::Button>(subview);
            if (!button || button->tag() != kRowButtonTag) continue;
            button->setBackgroundImage(MoodSettingsUtils::imageColor7(button->bounds(), theme),
                                       ui::ControlStateHighlighted);
        }
        auto self = sharedAs<MoodReminderViewController>();
        // The cast names `TextViewDelegate` as the base through which the scroll delegate is
        // reached. The resulting pointer shares ownership with `self` instead of starting a second
        // count, which would delete the controller twice.
        scrollView_->setDelegate(std::shared_ptr<ui::ScrollViewDelegate>(self, static_cast<ui::TextViewDelegate*>(self.get())));
    }
    view()->setBackgroundPatternImage(ui::imageNamed("moodTexturePaper"));

    foundation::Error error;
    auto panel = ui::InterfaceLoader::load(kPanelFile, this, &error);
    // Checks the outlets as well as the load, because a file can load without filling them. The
    // substitute is a bare view around a picker, so the code below can use `timePicker_` without a
    // null check; the header, Done button and overlay may then be missing and are checked where
    // they are used.
    if (!panel || !timePanel_ || !timePicker_) {
        foundation::logError(kLogCategory, "the time panel could not be loaded: " + error.description);
        timePanel_ = std::make_shared<ui::View>();
        timePicker_ = std::make_shared<ui::DatePicker>();
        timePanel_->addSubview(timePicker_);
    }
    timePicker_->setDatePickerMode(ui::DatePickerMode::Time);
    timePicker_->setPreferredDatePickerStyle(ui::DatePickerStyle::Wheels);
    view()->addSubview(timePanel_);
    setAllPickerFrame(kPanelHeight);
    // The panel starts below the screen's bottom edge; `viewWillAppear` decides whether it comes
    // up.
    setPickerViewVisible(false, false);

    // A periodic reminder opens with the picker set to edit the window's start. A one-time
    // reminder uses `timeFrom` as its only time, and its end is set to 18:00 today so that turning
    // the periodic switch on finds an end for the window.
    if (reminder_) {
        if (reminder_->isPeriodic()) {
            remindType_ = From;
        } else {
            remindType_ = OneTime;
            reminder_->setTimeTo(todayAt(18));
            if (reminder_->timeFrom()) timePicker_->setDate(*reminder_->timeFrom());
        }
    } else {
        // A new reminder starts as one-time at 10:00, with 18:00 ready as the end of the window.
        // `timeFrom` has just been set, so it can be dereferenced below without a check.
        reminder_ = std::make_shared<MoodReminder>();
        reminder_->setSoundFilename(std::string(kMoodDefaultReminderSound));
        remindType_ = OneTime;
        reminder_->setTimeFrom(todayAt(10));
        reminder_->setTimeTo(todayAt(18));
        timePicker_->setDate(*reminder_->timeFrom());
    }
    // Comes after the branches above, since both can change the times that the labels show.
    fillValues();

    if (messageField_) {
        messageField_->setDelegate(sharedAs<MoodReminderViewController>());
        messageField_->setPlaceholder(foundation::localizedString("Enter your reminder message"));
        messageField_->setText(reminder_->reminderText().value_or(""));
    }
    if (templateField_) {
        templateField_->setDelegate(sharedAs<MoodReminderViewController>());
        templateField_->setPlaceholder(foundation::localizedString("Create your template for this reminder"));
        templateField_->setText(reminder_->templateText().value_or(""));
    }
    if (tagTable_) {
        tagTable_->setDataSource(sharedAs<MoodReminderViewController>());
        tagTable_->setTableDelegate(sharedAs<MoodReminderViewController>());
    }
    // With no options yet, this parks the tag list below the screen.
    layoutCompletion();
}

void MoodReminderViewController::viewWillAppear(bool animated) {
    MoodViewController::viewWillAppear(animated);
    // Read at each appearance and not just at load: the sound screen works on the same reminder
    // object, so a sound picked there shows up here on the way back.
    if (soundValue_) soundValue_->setText(soundTitle(reminder_->soundFilename().value_or(kMoodDefaultReminderSound)));
    setAllPickerFrame(kPanelHeight);
    // The range goes in before the value set further down, so the value is judged against the
    // right limits.
    if (stepper_) {
        stepper_->setMinimumValue(1);
        stepper_->setMaximumValue(static_cast<double>(kMaxCount));
    }
    // A count out of range is corrected in the reminder too, not just on screen: 0 becomes 1, and
    // anything above `kMaxCount` becomes `kMaxCount`. Stepper, label and reminder therefore start
    // out equal.
    const int64_t count = std::clamp<int64_t>(reminder_->reminderCount(), 1, kMaxCount);
    reminder_->setReminderCount(count);
    if (stepper_) stepper_->setValue(static_cast<double>(count));
    if (countValue_) countValue_->setText(std::to_string(count));
    // A one-time reminder keeps the wheels in view, since the time is its main setting; a periodic
    // one shows them after a tap on the From or To row.
    if (reminder_->isPeriodic()) setPickerViewVisible(false, false);
    else setPickerViewVisible(true, false);
    // Must come before `applyPeriodicLayout`, which trusts the switch over the reminder whenever
    // the switch exists.
    if (periodicSwitch_) periodicSwitch_->setOn(reminder_->isPeriodic());
    if (randomSwitch_) randomSwitch_->setOn(reminder_->isRandom());
    applyPeriodicLayout();
    // The screen appears again after the sound screen closes, so the check on `endEditingTap_`
    // keeps a second recognizer from being added.
    if (scrollView_ && !endEditingTap_) {
        // The view holds the scroll view, which holds the recognizer and its callback; a strong
        // pointer here would close that circle and keep the view alive.
        std::weak_ptr<ui::View> weakView = view();
        endEditingTap_ = std::make_shared<ui::TapGestureRecognizer>([weakView](ui::GestureRecognizer&) {
            if (auto root = weakView.lock()) root->endEditing(true);
        });
        // Taps still reach the rows' buttons and switches.
        endEditingTap_->setCancelsTouchesInView(false);
        scrollView_->addGestureRecognizer(endEditingTap_);
    }
}

void MoodReminderViewController::viewDidAppear(bool animated) {
    MoodViewController::viewDidAppear(animated);
    // Content may draw past the view's edges while the screen is up; `viewWillDisappear` turns the
    // clipping back on before the screen leaves.
    view()->setClipsToBounds(false);
}

void MoodReminderViewController::viewWillDisappear(bool animated) {
    MoodViewController::viewWillDisappear(animated);
    view()->setClipsToBounds(true);
}

// Layout ------------------------------------------------------------------------------------------------------

void MoodReminderViewController::applyPeriodicLayout() {
    // The switch is the source when it is bound, and the reminder's own flag stands in when it
    // isn't.
    const bool periodic = periodicSwitch_ ? periodicSwitch_->isOn() : reminder_->isPeriodic();
    // The explicit list type brings labels, buttons and switches to a common `ui::View` pointer;
    // unbound parts are skipped.
    for (const auto& part : std::initializer_list<std::shared_ptr<ui::View>>{
             randomLabel_, randomButton_, randomSwitch_, stepper_, fromLabel_, fromValue_, fromButton_, toLabel_,
             toValue_, toButton_, timesLabel_, countValue_, timesButton_})
        if (part) part->setHidden(!periodic);
    if (periodicRowImage_)
        periodicRowImage_->setImage(ui::imageNamed(periodic ? "moodSettingsRowTop7.png" : "moodSettingsRowSingle7.png"));
    // Without the window rows both text boxes move up by the same 180 points (317 to 137, 404 to
    // 224), which keeps the 87 points between their tops. A change to one number needs the
    // matching change in the others.
    if (messageContainer_) messageContainer_->setY(periodic ? 317 : 137);
    if (templateContainer_) templateContainer_->setY(periodic ? 404 : 224);
}

void MoodReminderViewController::fillValues() {
    if (fromValue_) fromValue_->setText(shortTime(reminder_->timeFrom()));
    if (toValue_) toValue_->setText(shortTime(reminder_->timeTo()));
}

double MoodReminderViewController::screenHeight() const { return ui::Screen::main().bounds().size.height; }

// Sizes the panel and its contents but keeps the panel's `y`, so `setPickerViewVisible` has to
// follow whenever the height changes while it is up. For a height of 260 the panel gets 260
// points, or 294 on device classes 0 to 4, while the wheels get 260 - 44 = 216 in both cases,
// starting 44 points down.
void MoodReminderViewController::setAllPickerFrame(double height) {
    if (!timePanel_) return;
    const int deviceClass = MoodDeviceClass();
    // The phones with a home indicator keep it clear of the wheels.
    const double panelHeight = height + (deviceClass >= 0 && deviceClass <= 4 ? 34 : 0);
    timePanel_->setFrame({0, timePanel_->y(), view()->bounds().width(), panelHeight});
    for (const auto& part : std::initializer_list<std::shared_ptr<ui::View>>{timePicker_, pickerOverlay_})
        if (part) part->setFrame({0, 44, view()->bounds().width(), height - 44});
}

// The panel is put away by sliding it to `y` = screen height, not by hiding it, so the position
// has to be tested along with the hidden flag.
bool MoodReminderViewController::isPanelShown() const {
    return timePanel_ && !timePanel_->isHidden() && timePanel_->y() < screenHeight();
}

// Slides the panel in or out. The header and Done button appear for the From and To times alone,
// because a one-time reminder's panel is meant to stay up.
void MoodReminderViewController::setPickerViewVisible(bool visible, bool animated) {
    if (!timePanel_) return;
    auto headerVisibility = [this] {
        const bool chrome = remindType_ != OneTime;
        if (donePickerButton_) donePickerButton_->setHidden(!chrome);
        if (pickerHeader_) pickerHeader_->setHidden(!chrome);
    };
    headerVisibility();
    // Depends on the panel's current height, so `setAllPickerFrame` goes first. On a screen 800
    // points high, a 294-point panel rests at 506 when shown and at 800 when away.
    const double y = visible ? screenHeight() - timePanel_->height() : screenHeight();
    if (!animated) {
        timePanel_->setY(y);
        return;
    }
    auto panel = timePanel_;
    std::weak_ptr<MoodReminderViewController> weakSelf = sharedAs<MoodReminderViewController>();
    // The mode may change during the slide, so the end of the animation sets the header and Done
    // button again from the `remindType_` of that moment.
    ui::animate(kSlideDuration, [panel, y] { panel->setY(y); }, [weakSelf](bool) {
        if (auto self = weakSelf.lock()) {
            const bool chrome = self->remindType_ != OneTime;
            if (self->donePickerButton_) self->donePickerButton_->setHidden(!chrome);
            if (self->pickerHeader_) self->pickerHeader_->setHidden(!chrome);
        }
    });
}

void MoodReminderViewController::showPanelFor(int type) {
    // Set before anything else: `setPickerViewVisible` reads it for the header, and
    // `timePickerValueChanged` uses it to choose the time it writes.
    remindType_ = type;
    setAllPickerFrame(kPanelHeight);
    const auto date = type == To ? reminder_->timeTo() : reminder_->timeFrom();
    // Puts the wheels on the time being edited; with no time set they stay where they were.
    if (date) timePicker_->setDate(*date);
    setPickerViewVisible(true, true);
}

// Controls ----------------------------------------------------------------------------------------------------

void MoodReminderViewController::periodicValueChanged() {
    // Switching on slides the panel away and reveals the window rows; switching off brings the
    // panel back for the single time, in two steps.
    const bool periodic = periodicSwitch_ && periodicSwitch_->isOn();
    reminder_->setIsPeriodic(periodic);
    applyPeriodicLayout();
    if (periodic) {
        remindType_ = From;
        // One-time changes write `timeFrom` without touching the From label, so the labels must be
        // refreshed when their rows come back.
        fillValues();
        setPickerViewVisible(false, true);
        return;
    }
    auto panel = timePanel_;
    const double hiddenY = screenHeight();
    std::weak_ptr<MoodReminderViewController> weakSelf = sharedAs<MoodReminderViewController>();
    // The panel may be up with a From or To time, so it first slides out and is changed off
    // screen. Only then does the completion set the one-time mode, load `timeFrom` into the wheels
    // and slide it up again: two slides of 0.4 seconds, 0.8 in total.
    ui::animate(kSlideDuration, [panel, hiddenY] { panel->setY(hiddenY); }, [weakSelf](bool) {
        auto self = weakSelf.lock();
        if (!self) return;
        self->remindType_ = OneTime;
        if (const auto from = self->reminder_->timeFrom()) self->timePicker_->setDate(*from);
        self->setAllPickerFrame(kPanelHeight);
        self->setPickerViewVisible(true, true);
        self->timePicker_->setMinimumDate(std::nullopt);
        self->timePicker_->setMaximumDate(std::nullopt);
    });
}

void MoodReminderViewController::randomSwitchValueChanged() {
    reminder_->setIsRandom(randomSwitch_ && randomSwitch_->isOn());
}

void MoodReminderViewController::fromButtonClick() {
    highlightRow({fromLabel_, fromValue_}, false, false);
    showPanelFor(From);
}

void MoodReminderViewController::toButtonClick() {
    highlightRow({toLabel_, toValue_}, false, false);
    showPanelFor(To);
}

// Clears the time panel out of the way of the count row. The count itself changes through the
// stepper, in `reminderCountValueChanged`.
void MoodReminderViewController::timesToReminderClick() {
    auto panel = timePanel_;
    const double hiddenY = screenHeight();
    ui::animate(kSlideDuration, [panel, hiddenY] { panel->setY(hiddenY); });
}

// Nothing needs storing here: `timePickerValueChanged` has already written each change of the
// wheels into the reminder.
void MoodReminderViewController::donePickerButtonClicked() { setPickerViewVisible(false, true); }

void MoodReminderViewController::reminderCountValueChanged() {
    if (!stepper_) return;
    // The label is then filled from the reminder rather than the stepper, so it shows the whole
    // number that will be saved.
    reminder_->setReminderCount(static_cast<int64_t>(stepper_->value()));
    if (countValue_) countValue_->setText(std::to_string(reminder_->reminderCount()));
}

// Sends the picked time to the field that `remindType_` names. One-time and From both write
// `timeFrom`; the one-time case skips `fillValues` because its labels are hidden.
void MoodReminderViewController::timePickerValueChanged() {
    const auto date = timePicker_->date();
    switch (remindType_) {
    case OneTime:
        reminder_->setTimeFrom(date);
        break;
    case From:
        reminder_->setTimeFrom(date);
        fillValues();
        break;
    case To:
        reminder_->setTimeTo(date);
        fillValues();
        break;
    default:
        break;
    }
}

void MoodReminderViewController::soundClick() {
    highlightRow({soundLabel_, soundValue_}, false, true);
    auto picker = std::make_shared<MoodReminderSoundViewController>();
    // Hands over the same object, not a copy, so the sound screen's pick lands directly in the
    // reminder edited here.
    picker->setCurrentReminder(reminder_);
    if (auto navigation = navigationController()) navigation->pushViewController(picker, true);
}

void MoodReminderViewController::highlightRow(const std::vector<std::shared_ptr<ui::Label>>& labels, bool touched,
                                              bool withChevron) {
    for (const auto& label : labels) {
        if (!label) continue;
        if (touched) label->setTextColor(graphics::Color::white());
        else label->setTextColor(label->tag() == kTitleTag ? graphics::Color::black() : graphics::Color::darkGray());
    }
    if (withChevron && chevron_) {
        // Tints the stock image afresh each time instead of the one on show, so repeated touches
        // don't stack one tint on another.
        chevron_->setImage(MoodSettingsUtils::invertColor(ui::imageNamed("chevron"),
                                                         touched ? graphics::Color::white() : MoodColors::background7()));
    }
}

// Save and Cancel ---------------------------------------------------------------------------------------------

void MoodReminderViewController::saveClick() {
    // Saving also switches the reminder on, even if it was disabled when it was opened.
    reminder_->setIsEnabled(true);
    // A one-time reminder fires once, whatever count the stepper was left at while the periodic
    // rows were visible.
    if (!reminder_->isPeriodic()) reminder_->setReminderCount(1);
    // If a text field isn't bound, the reminder keeps the text it had, or gets an empty one if it
    // had none.
    reminder_->setReminderText(messageField_ ? messageField_->text() : reminder_->reminderText().value_or(""));
    reminder_->setTemplateText(templateField_ ? templateField_->text() : reminder_->templateText().value_or(""));
    if (reminder_->isPeriodic() && reminder_->isRandom()) {
        // Every save draws afresh, on the window as it now is.
        const auto calendar = foundation::Calendar::current();
        MoodRandomReminder random;
        // The window and the count go in before `recreateRandomShots`, which draws from them.
        random.setFromTime(reminder_->timeFrom(), reminder_->timeTo(), foundation::Date::now(), calendar);
        // The count becomes unsigned here, so a negative one is raised to 0 first; -1 would
        // otherwise turn into 18446744073709551615 repeats.
        random.setRepeatCount(static_cast<uint64_t>(std::max<int64_t>(reminder_->reminderCount(), 0)));
        random.recreateRandomShots(calendar, foundation::random32);
        reminder_->setRandomReminder(std::move(random));
    } else {
        // Drops times drawn by an earlier save, so a reminder that is no longer random doesn't
        // carry them along.
        reminder_->setRandomReminder(std::nullopt);
    }
    // Built after the changes above, since the dictionary is what gets stored.
    const foundation::Value dictionary(reminder_->reminderToDictionary());
    auto settings = MoodUserDefaultsOperator::sharedOperator();
    auto alarms = settings->remindersAlarms().value_or(foundation::Array{});
    // With three stored reminders, index 1 replaces the second, while -1 or 3 adds a fourth. The
    // log line is limited to real positions that have vanished, as -1 is the normal case for a new
    // reminder.
    if (index_ < 0 || static_cast<size_t>(index_) >= alarms.size()) {
        if (index_ >= 0) foundation::logInfo(kLogCategory, "the edited reminder is gone from the array: appended");
        alarms.push_back(dictionary);
    } else {
        alarms[static_cast<size_t>(index_)] = dictionary;
    }
    // `rescheduleReminders` is given no reminders, so the new array has to be in the settings
    // before the call.
    settings->setRemindersAlarms(alarms);
    if (auto delegate = MoodAppDelegate::sharedDelegate()) delegate->rescheduleReminders();
    if (auto navigation = navigationController()) navigation->popViewController(true);
}

void MoodReminderViewController::cancelClick() {
    if (auto navigation = navigationController()) navigation->popViewController(true);
}

// Text fields -------------------------------------------------------------------------------------------------

void MoodReminderViewController::scrollForEditing(double offsetY) {
    if (!scrollView_) return;
    // Marks the scroll as the code's own for 0.35 seconds. Without the mark, the scroll view's
    // callbacks could take its end for the user's and call `endEditing`, closing the keyboard that
    // has just opened.
    scrolling_ = true;
    scrollView_->setContentOffset({0, offsetY}, true);
    std::weak_ptr<MoodReminderViewController> weakSelf = sharedAs<MoodReminderViewController>();
    foundation::Queue::main()->after(kScrollingSettle, [weakSelf] {
        if (auto self = weakSelf.lock()) self->scrolling_ = false;
    });
}

// Brings the edited box to 10 points below the top: in the periodic layout the message scrolls to
// 317 - 10 = 307 and the template to 404 - 10 = 394. Device class 5 is the exception for the
// message: it scrolls to 317 - 95 = 222 when periodic and stays put otherwise.
void MoodReminderViewController::textViewDidBeginEditing(ui::TextView& textView) {
    const bool message = &textView == messageField_.get();
    const auto& container = message ? messageContainer_ : templateContainer_;
    if (!container) return;
    const bool periodic = periodicSwitch_ && periodicSwitch_->isOn();
    if (message && MoodDeviceClass() == 5) {
        if (periodic) scrollForEditing(container->y() - 95);
        return;
    }
    scrollForEditing(container->y() - 10);
}

void MoodReminderViewController::textViewDidEndEditing(ui::TextView& textView) {
    const bool message = &textView == messageField_.get();
    const bool periodic = periodicSwitch_ && periodicSwitch_->isOn();
    // The one case in which `textViewDidBeginEditing` didn't scroll, so there is nothing to scroll
    // back.
    if (message && MoodDeviceClass() == 5 && !periodic) return;
    scrollForEditing(0);
}

bool MoodReminderViewController::shouldChangeTextInRange(ui::TextView& textView, foundation::Range range,
                                                         const std::string& replacement) {
    // Return closes the keyboard and is not inserted. The match is exact, so pasted text that
    // merely contains a line break goes on to the checks below.
    if (replacement == "\n") {
        textView.resignFirstResponder();
        return false;
    }
    if (&textView != templateField_.get()) return true;
    return completion_.shouldChangeText(textView, range, replacement);
}

void MoodReminderViewController::textViewDidChange(ui::TextView& textView) {
    if (&textView != templateField_.get()) return;
    // Looks up the tags for the text as the user typed it, before the next call may add a unit to
    // it.
    checkTagCompletion();
    completion_.insertUnitAfterTypedColon(textView);
}

void MoodReminderViewController::scrollViewDidEndDragging(ui::ScrollView& scrollView, bool willDecelerate) {
    // The controller is also the delegate of the text views and the tag table, so scrolling from
    // those is ignored. If the view is still gliding, `scrollViewDidEndDecelerating` finishes the
    // job.
    if (&scrollView != scrollView_.get() || willDecelerate || scrolling_) return;
    view()->endEditing(true);
}

void MoodReminderViewController::scrollViewDidEndDecelerating(ui::ScrollView& scrollView) {
    if (&scrollView != scrollView_.get() || scrolling_) return;
    view()->endEditing(true);
}

// Completion --------------------------------------------------------------------------------------------------

void MoodReminderViewController::keyboardChanged(const foundation::Notification& notification) {
    // A notification without a finite frame leaves the last known height in place; the list is
    // laid out again either way.
    if (const auto* frame = notification.userInfoValue<graphics::Rect>(ui::kKeyboardFrameEndUserInfoKey))
        if (frame->isFinite()) keyboardHeight_ = frame->height();
    layoutCompletion();
}

void MoodReminderViewController::layoutCompletion() {
    if (!isViewLoaded() || !tagTableContainer_) return;
    // With options the list sits at 140, and without them at the screen's bottom edge, out of
    // sight. `setCompletionOptions` reads this position to tell whether the list is up.
    tagTableContainer_->setY(completionOptions_.empty() ? screenHeight() : kCompletionY);
    if (tagTable_) {
        tagTable_->setY(8);
        // On an 800-point screen with a 300-point keyboard the table gets 800 - 300 - 140 = 360
        // points; the lower limit of 0 keeps a tall keyboard from giving a negative height.
        tagTable_->setHeight(std::max(0.0, screenHeight() - keyboardHeight_ - kCompletionY));
    }
}

void MoodReminderViewController::checkTagCompletion() {
    if (!templateField_) return;
    // No result at the cursor counts as an empty list, which puts the table away.
    setCompletionOptions(completion_.optionsAtCursor(*templateField_).value_or(std::vector<std::shared_ptr<MoodTag>>{}));
}

// Goes through the shared helper, which gets the current and the new options, the table, and two
// callbacks: one tells whether the list is on screen, the other moves it to fit the options.
void MoodReminderViewController::setCompletionOptions(std::vector<std::shared_ptr<MoodTag>> options) {
    Completion::replaceOptions(
        completionOptions_, std::move(options), tagTable_.get(), isViewLoaded(),
        [this] { return tagTableContainer_ && tagTableContainer_->y() != screenHeight(); },
        [this] { layoutCompletion(); });
}

std::size_t MoodReminderViewController::numberOfSections(ui::TableView&) { return 1; }

// Row count, cells and selection read the same `completionOptions_`, so a row number is an index
// into it.
std::size_t MoodReminderViewController::numberOfRowsInSection(ui::TableView&, std::size_t) {
    return completionOptions_.size();
}

std::shared_ptr<ui::TableViewCell> MoodReminderViewController::cellForRowAtIndexPath(ui::TableView& tableView,
                                                                                     const ui::IndexPath& indexPath) {
    return Completion::pickOnlyCell(tableView, completionOptions_, indexPath.row);
}

void MoodReminderViewController::didSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath& indexPath) {
    // The callback empties the options, which takes the list off the screen after a pick.
    Completion::pickOption(templateField_.get(), completionOptions_, indexPath.row, [this] { setCompletionOptions({}); });
}
