/*
 * Shows the stored mood reminders as a table and lets the user switch them, delete them, open one
 * for editing or add another. The screen works on its own copy, alarmInfoArray_, which loadAlarms
 * refills in display order before each appearance; a row's number is therefore its place in that
 * array. A flipped switch travels from the cell through its delegate into the array and is stored
 * at once, while a deletion waits in the array. Storing has to come before another screen is
 * pushed, because the reload on return replaces the working copy. Edit mode lives in the table,
 * and the bar buttons are set from it.
 */
#include "app/reminders/MoodRemindersViewController.h"

#include <numeric>

#include "app/core/MoodAppDelegate.h"
#include "app/core/controls/MoodSettingsCell.h"
#include "app/core/support/MobileUsable.h"
#include "app/core/support/MoodColors.h"
#include "app/core/support/MoodSettingsUtils.h"
#include "app/core/support/MoodUserDefaultsOperator.h"
#include "app/reminders/MoodNotificationTextEditViewController.h"
#include "app/reminders/MoodReminderPlan.h"
#include "app/reminders/MoodReminderViewController.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/StringsTable.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewClassRegistry.h"
#include "platform/graphics/Font.h"

namespace {

constexpr const char* kLogCategory = "Reminders";
constexpr const char* kCellFile = "MoodRemindersCell";

// Registers the cell class under its name as a static object, so the name is known before any
// interface file is loaded.
const ui::ViewClassRegistration registration(
    [](ui::ViewClassRegistry& r) { r.registerClass<MoodRemindersCell>("MoodRemindersCell", "TableViewCell"); });

// Fills an outlet that the interface file left empty with a default-made part and logs its name.
// The cell's later code can then use its parts without null checks. The new part has no parent
// view yet; awakeFromInterface adds it.
template <class T>
void present(std::shared_ptr<T>& part, const char* name) {
    if (part) return;
    foundation::logError(kLogCategory, std::string("the reminder cell's file has no ") + name);
    part = std::make_shared<T>();
}

// A missing date gives an empty text, so a periodic reminder with only a start reads like "9:00 -
// ". Leaving out the date style keeps just the time of day.
std::string shortTime(std::optional<foundation::Date> date) {
    if (!date) return "";
    foundation::DateFormatter formatter;
    formatter.setDateStyle(foundation::DateFormatterStyle::None);
    formatter.setTimeStyle(foundation::DateFormatterStyle::Short);
    return formatter.stringFromDate(*date);
}

std::shared_ptr<MoodAppDelegate> appDelegate() { return MoodAppDelegate::sharedDelegate(); }

}  // namespace

// ---- the reminder row ----

MoodRemindersCell::MoodRemindersCell(const graphics::Rect& frame) : ui::TableViewCell(frame) {
    // This has to be the identifier that cellForRowAtIndexPath dequeues with, otherwise cells of
    // this class would not be found for reuse.
    setReuseIdentifier(reuseIdentifier());
    setBackgroundColor(graphics::Color::clear());
}

void MoodRemindersCell::bindInterface(ui::InterfaceBindings& bindings) {
    bindings.outlet("timeText", timeText_);
    bindings.outlet("theSwitch", theSwitch_);
    bindings.outlet("chevronView", chevronView_);
    bindings.action("changeSwitchValue", [this](ui::Control&) { changeSwitchValue(); });
}

// Needs the outlets to be bound already: it replaces the missing ones first, then styles them all
// without checking again.
void MoodRemindersCell::awakeFromInterface() {
    present(timeText_, "timeText");
    present(theSwitch_, "theSwitch");
    present(chevronView_, "chevronView");
    // Catches both the parts just made by present, which have no parent, and parts the file placed
    // outside the content view.
    for (const auto& part : std::initializer_list<std::shared_ptr<ui::View>>{timeText_, theSwitch_, chevronView_})
        if (part->superview().get() != contentView().get()) contentView()->addSubview(part);
    timeText_->setFont(graphics::Font::named("HelveticaNeue", 22));
    chevronView_->setImage(MoodSettingsUtils::invertColor(ui::imageNamed("chevron"), MoodColors::background7()));
}

void MoodRemindersCell::layoutSubviews() {
    ui::TableViewCell::layoutSubviews();
    if (chevronView_) {
        // Places the chevron from the portrait screen width, not from the cell's own width: on a
        // 320-point screen a 10-point chevron starts at 320 - 10 - 64 = 246. It runs after the
        // base layout so that this position is the one that stays.
        chevronView_->setX(MobileUsable::mainScreenBoundsPortrait().size.width - chevronView_->width() - 64);
    }
}

// A null reminder is remembered, which turns changeSwitchValue into a no-op, but the row keeps the
// text and switch it had. The check of theSwitch_ also covers timeText_, since awakeFromInterface
// provides both together.
void MoodRemindersCell::setAlarmInfo(std::shared_ptr<MoodReminder> reminder) {
    alarmInfo_ = std::move(reminder);
    if (!alarmInfo_ || !theSwitch_) return;
    theSwitch_->setOn(alarmInfo_->isEnabled());
    if (alarmInfo_->isPeriodic()) {
        timeText_->setText(shortTime(alarmInfo_->timeFrom()) + " - " + shortTime(alarmInfo_->timeTo()));
    } else {
        timeText_->setText(shortTime(alarmInfo_->timeFrom()));
    }
    // Has to follow setOn, because the text colour is read from the switch and not from the
    // reminder.
    updateShading();
}

void MoodRemindersCell::updateShading() {
    timeText_->setTextColor(theSwitch_->isOn() ? graphics::Color::black() : graphics::Color::fromRGB255(147, 131, 105));
}

// Runs when the user flips the switch. The reminder takes the new state before the delegate is
// told, since the delegate writes that same object into the list. The delegate is held weakly, so
// with the list gone only the reminder and the colour change.
void MoodRemindersCell::changeSwitchValue() {
    if (!alarmInfo_) return;
    alarmInfo_->setIsEnabled(theSwitch_->isOn());
    if (auto delegate = delegate_.lock()) delegate->settingsCellDidChangeAlarmInfo(alarmInfo_, index_);
    updateShading();
}

// ---- the list ----

void MoodRemindersViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    bindings.outlet("alarmTable", alarmTable_);
    bindings.outlet("noAlarmsLabel", noAlarmsLabel_);
    bindings.outlet("navBarButtonAdd", navBarButtonAdd_);
    bindings.outlet("navBarButtonDone", navBarButtonDone_);
    bindings.outlet("navBarButtonEdit", navBarButtonEdit_);
    bindings.outlet("navBarButtonDoneEditing", navBarButtonDoneEditing_);
    bindings.action("add", [this](ui::Control&) { add(); });
    bindings.action("done", [this](ui::Control&) { done(); });
    bindings.action("toggleEditing", [this](ui::Control&) { toggleEditing(); });
}

void MoodRemindersViewController::viewDidLoad() {
    MoodViewController::viewDidLoad();
    view()->setBackgroundPatternImage(ui::imageNamed("moodTexturePaper"));
    view()->setClipsToBounds(true);
    if (alarmTable_) {
        // The cell files are registered before the table gets its data source, so they are in
        // place when it first asks for rows.
        MoodSettingsCell::registerCellFiles(*alarmTable_);
        alarmTable_->setDataSource(sharedAs<MoodRemindersViewController>());
        alarmTable_->setTableDelegate(sharedAs<MoodRemindersViewController>());
        alarmTable_->setContentInset({20, 0, 0, 0});
        // Tapping a reminder in edit mode opens it; without this the table would ignore such taps.
        alarmTable_->setAllowsSelectionDuringEditing(true);
    }
    applyEditingButtons(false);
    // The observer's handler holds the screen weakly, so waiting for the notification does not
    // keep a closed screen alive. Going to the background ends edit mode without animation.
    std::weak_ptr<MoodRemindersViewController> weakSelf = sharedAs<MoodRemindersViewController>();
    backgroundObserver_ = foundation::NotificationCenter::defaultCenter()->addObserver(
        ui::kApplicationDidEnterBackgroundNotification, [weakSelf](const foundation::Notification&) {
            if (auto self = weakSelf.lock()) self->stopEditing();
        });
}

void MoodRemindersViewController::viewWillAppear(bool animated) {
    MoodViewController::viewWillAppear(animated);
    // Reloading here picks up what an editor screen stored. It also drops anything in the working
    // copy that was not stored before leaving.
    loadAlarms();
}

void MoodRemindersViewController::viewDidAppear(bool animated) {
    MoodViewController::viewDidAppear(animated);
    // Clipping is off only while the screen is fully shown; viewDidLoad and viewWillDisappear turn
    // it on for the transitions.
    view()->setClipsToBounds(false);
}

void MoodRemindersViewController::viewWillDisappear(bool animated) {
    MoodViewController::viewWillDisappear(animated);
    view()->setClipsToBounds(true);
}

foundation::Array MoodRemindersViewController::sortedAlarms(const foundation::Array& stored) {
    return moodRemindersInDisplayOrder(stored);
}

// Nothing stored is treated as an empty list. Sorting at this point is what lets a row number
// serve as an array index everywhere else. The label for an empty list is shown or hidden by its
// alpha.
void MoodRemindersViewController::loadAlarms() {
    alarmInfoArray_ = sortedAlarms(MoodUserDefaultsOperator::sharedOperator()->remindersAlarms().value_or(foundation::Array{}));
    if (alarmTable_) alarmTable_->reloadData();
    if (noAlarmsLabel_) noAlarmsLabel_->setAlpha(alarmInfoArray_.empty() ? 1 : 0);
}

// Stores first and asks for the new schedule second, so that a run reading the stored reminders
// finds the current ones.
void MoodRemindersViewController::saveAlarms() {
    MoodUserDefaultsOperator::sharedOperator()->setRemindersAlarms(alarmInfoArray_);
    if (auto delegate = appDelegate()) delegate->rescheduleReminders();
}

void MoodRemindersViewController::storeBeforeLeaving() {
    auto settings = MoodUserDefaultsOperator::sharedOperator();
    // The comparison must come before the write, or both sides would be equal. Nothing stored
    // against an empty working copy counts as a change, because an empty optional differs from one
    // holding an empty array; so does a stored array that sorting has reordered.
    const bool changed = settings->remindersAlarms() != std::optional(alarmInfoArray_);
    settings->setRemindersAlarms(alarmInfoArray_);
    // A deletion stored here would otherwise keep firing until some later run.
    if (changed) {
        if (auto delegate = appDelegate()) delegate->rescheduleReminders(false);
    }
}

void MoodRemindersViewController::settingsCellDidChangeAlarmInfo(const std::shared_ptr<MoodReminder>& reminder,
                                                                 int64_t index) {
    // An index that no longer fits the array is ignored, so a late report from a cell cannot write
    // past the end.
    if (index < 0 || static_cast<size_t>(index) >= alarmInfoArray_.size()) return;
    // Only this entry is replaced. The list is neither sorted again nor reloaded, so the row stays
    // where the user touched it.
    alarmInfoArray_[static_cast<size_t>(index)] = foundation::Value(reminder->reminderToDictionary());
    saveAlarms();
}

void MoodRemindersViewController::add() {
    storeBeforeLeaving();
    auto editor = std::make_shared<MoodReminderViewController>();
    // -1 says the reminder has no place in the array yet; didSelectRowAtIndexPath passes a row
    // number from 0 up for an existing one.
    editor->setIndex(-1);
    if (auto navigation = navigationController()) navigation->pushViewController(editor, true);
}

void MoodRemindersViewController::done() {
    // Unlike storeBeforeLeaving, this asks for a new schedule even if nothing changed.
    saveAlarms();
    if (auto navigation = navigationController()) navigation->popViewController(true);
}

// Without a table the current state counts as not editing; the buttons still stay in their normal
// state, because applyEditingButtons asks the table.
void MoodRemindersViewController::toggleEditing() { setEditing(!(alarmTable_ && alarmTable_->isEditing()), true); }

void MoodRemindersViewController::stopEditing() { setEditing(false, false); }

void MoodRemindersViewController::setEditing(bool editing, bool animated) {
    // The table has to change first, since applyEditingButtons reads the mode back from it.
    if (alarmTable_) alarmTable_->setEditing(editing, animated);
    applyEditingButtons(animated);
}

// Shows one of two button pairs: Add and the button that ends editing while the table is in edit
// mode, Done and Edit otherwise. Each is guarded because the interface file may not provide it.
void MoodRemindersViewController::applyEditingButtons(bool animated) {
    const bool editing = alarmTable_ && alarmTable_->isEditing();
    auto apply = [this, editing] {
        if (navBarButtonAdd_) navBarButtonAdd_->setAlpha(editing ? 1 : 0);
        if (navBarButtonDoneEditing_) navBarButtonDoneEditing_->setAlpha(editing ? 1 : 0);
        if (navBarButtonDone_) navBarButtonDone_->setAlpha(editing ? 0 : 1);
        if (navBarButtonEdit_) navBarButtonEdit_->setAlpha(editing ? 0 : 1);
    };
    if (animated) {
        ui::animate(0.3, apply);
    } else {
        apply();
    }
}

// Section 0 holds the message row and a spacer, section 1 the reminders. With three reminders the
// sections have 2 and 3 rows.
std::size_t MoodRemindersViewController::numberOfSections(ui::TableView&) { return 2; }

std::size_t MoodRemindersViewController::numberOfRowsInSection(ui::TableView&, std::size_t section) {
    return section == 0 ? 2 : alarmInfoArray_.size();
}

std::shared_ptr<ui::TableViewCell> MoodRemindersViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                     const ui::IndexPath& indexPath) {
    if (indexPath.section == 0 && indexPath.row == 0) {
        auto cell = MoodSettingsCell::dequeue(table);
        if (!cell) cell = MoodSettingsCell::make();
        // The table must get a cell in any case, so a blank one of the row's height stands in when
        // none could be dequeued or made.
        if (!cell) return std::make_shared<ui::TableViewCell>(graphics::Rect(0, 0, 320, 42));
        cell->setSelectionStyle(ui::TableViewCellSelectionStyle::Gray);
        auto selected = std::make_shared<ui::ImageView>(cell->bounds());
        selected->setImage(ui::imageNamed("moodAlarmCellHighlighted"));
        cell->setSelectedBackgroundView(selected);
        cell->label()->setText(foundation::localizedString("Notification message"));
        cell->label()->setAccessibilityIdentifier("reminderMessageRow");
        cell->setNeedChevron(true);
        cell->setNeedSwitch(false);
        cell->setDescription(MoodUserDefaultsOperator::sharedOperator()->remindersText().value_or(""));
        cell->setDisplayMode(1);
        cell->setPosition(3);
        return cell;
    }
    if (indexPath.section == 0) {
        // The second row of section 0 is an empty, clear gap between the message and the
        // reminders.
        auto spacer = std::make_shared<ui::TableViewCell>(graphics::Rect(0, 0, 320, 42));
        spacer->setBackgroundColor(graphics::Color::clear());
        spacer->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
        return spacer;
    }
    // The cast gives null for a dequeued cell of another class as well as for none at all; both
    // lead to a new cell from the file.
    auto cell = std::dynamic_pointer_cast<MoodRemindersCell>(table.dequeueReusableCellWithIdentifier(MoodRemindersCell::reuseIdentifier()));
    if (!cell) {
        // The loaded file is kept in cellNib_, so later cells are made from it without loading it
        // again. The last of its top-level objects is taken as the cell.
        if (!cellNib_) cellNib_ = ui::InterfaceNib::nibWithName(kCellFile);
        auto objects = cellNib_ ? cellNib_->instantiateOwnedByObjects() : std::nullopt;
        if (objects && !objects->empty()) cell = std::dynamic_pointer_cast<MoodRemindersCell>(objects->back());
    }
    if (!cell) return std::make_shared<ui::TableViewCell>(graphics::Rect(0, 0, 320, 55));
    cell->setDelegate(sharedAs<MoodRemindersViewController>());
    // A reused cell still carries the index of its earlier row. It must be set each time, because
    // a switch change is written to the array at this index.
    cell->setIndex(static_cast<int64_t>(indexPath.row));
    cell->setAlarmInfo(MoodReminder::dictionaryToReminder(alarmInfoArray_[indexPath.row]));
    cell->timeText()->setAccessibilityIdentifier("reminderRow" + std::to_string(indexPath.row));
    cell->theSwitch()->setAccessibilityIdentifier("reminderSwitch" + std::to_string(indexPath.row));
    return cell;
}

// The message and spacer rows can't be deleted.
bool MoodRemindersViewController::canEditRowAtIndexPath(ui::TableView&, const ui::IndexPath& indexPath) {
    return indexPath.section == 1;
}

ui::TableViewCellEditingStyle MoodRemindersViewController::editingStyleForRowAtIndexPath(ui::TableView& table,
                                                                                        const ui::IndexPath& indexPath) {
    // Although reminder rows are editable at any time, deletion is offered only while the table is
    // in edit mode.
    return indexPath.section == 1 && table.isEditing() ? ui::TableViewCellEditingStyle::Delete
                                                       : ui::TableViewCellEditingStyle::None;
}

void MoodRemindersViewController::commitEditingStyle(ui::TableView& table, ui::TableViewCellEditingStyle style,
                                                     const ui::IndexPath& indexPath) {
    if (style != ui::TableViewCellEditingStyle::Delete || indexPath.section != 1 ||
        indexPath.row >= alarmInfoArray_.size())
        return;
    // The entry must go before the table removes the row, so that numberOfRowsInSection already
    // gives the smaller count. The deletion stays in the working copy until Done, a switch change
    // or opening another screen stores it.
    alarmInfoArray_.erase(alarmInfoArray_.begin() + static_cast<std::ptrdiff_t>(indexPath.row));
    table.deleteRowsAtIndexPaths({indexPath}, ui::TableViewRowAnimation::Fade);
    if (alarmInfoArray_.empty() && noAlarmsLabel_) {
        auto label = noAlarmsLabel_;
        ui::animate(0.2, [label] { label->setAlpha(1); });
    }
    // Gives the remaining cells their new indexes. After row 0 of three is deleted, the cell that
    // was row 1 would otherwise keep index 1, and its switch would overwrite the reminder now in
    // that place.
    table.reloadData();
}

// These heights match the frames of the blank cells made in cellForRowAtIndexPath.
double MoodRemindersViewController::heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath& indexPath) {
    return indexPath.section == 0 ? 42 : 55;
}

bool MoodRemindersViewController::shouldHighlightRowAtIndexPath(ui::TableView& table, const ui::IndexPath& indexPath) {
    // Outside edit mode a tap on a reminder row does nothing, so it is not highlighted either.
    return table.isEditing() || indexPath.section == 0;
}

void MoodRemindersViewController::didSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& indexPath) {
    table.deselectRowAtIndexPath(indexPath, true);
    auto navigation = navigationController();
    if (indexPath.section == 0 && indexPath.row == 0) {
        // Stored before the push, as the reload on return would otherwise bring back reminders
        // deleted here.
        storeBeforeLeaving();
        if (navigation) navigation->pushViewController(std::make_shared<MoodNotificationTextEditViewController>(), true);
        return;
    }
    if (indexPath.section == 1 && table.isEditing()) {
        if (indexPath.row >= alarmInfoArray_.size()) return;
        storeBeforeLeaving();
        // The index is the row's place in the array just stored, which is the display order.
        auto editor = std::make_shared<MoodReminderViewController>();
        editor->setIndex(static_cast<int64_t>(indexPath.row));
        editor->setReminder(MoodReminder::dictionaryToReminder(alarmInfoArray_[indexPath.row]));
        if (navigation) navigation->pushViewController(editor, true);
    }
}
