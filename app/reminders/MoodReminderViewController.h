/*
 * Holds the state of the reminder editor and the handlers its interface files call. The reminder
 * and its index are to be set before the view loads, because `viewDidLoad` creates a default
 * reminder if none was given. From then on the controls change that one object, `remindType_`
 * tells the picker which time to write, and `completionOptions_` feeds the tag table. The view
 * outlets are filled by name through `bindInterface`, so the code checks many of them for null
 * before use.
 */
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/MoodViewController.h"
#include "app/core/controls/CVPickerOverlayView.h"
#include "app/core/controls/CVSwitch.h"
#include "app/core/controls/MoodNavBarButton.h"
#include "app/recording/MoodTagCompletionList.h"
#include "app/reminders/MoodReminder.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Button.h"
#include "platform/ui/DatePicker.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/TextView.h"

// A forward declaration is enough here, as the header handles tags through shared pointers alone.
class MoodTag;

// One reminder made or changed: a time of day, or a window with a count of times (evenly spaced or random);
// its sound, message and note template (with #tag completion). Save stores it into the list's array at
// `index` (appended for -1 or a position the array no longer has) and reschedules; Cancel stores nothing.
class MoodReminderViewController : public MoodViewController,
                                   public ui::TextViewDelegate,
                                   public ui::TableViewDataSource,
                                   public ui::TableViewDelegate {
public:
    // Height in points before the extra 34 that `setAllPickerFrame` adds on some devices. The top
    // 44 are kept free of the wheels, which leaves them 216.
    static constexpr double kPanelHeight = 260;
    // Seconds for one slide of the time panel; going from periodic to one-time takes two slides.
    static constexpr double kSlideDuration = 0.4;
    // Top of the tag list while it has options. It is also subtracted when the table's height is
    // worked out, so the list ends at the keyboard.
    static constexpr double kCompletionY = 140;
    // Seconds during which `scrolling_` stays set after the code starts a scroll. If it were
    // shorter than the scroll animation, the end of that scroll could close the keyboard.
    static constexpr double kScrollingSettle = 0.35;
    // Upper limit of both the stepper and the clamp in `viewWillAppear`.
    static constexpr int64_t kMaxCount = kMoodReminderMaxCount;

    // What the time picker edits.
    enum RemindType { OneTime = 0, From = 1, To = 2 };

    explicit MoodReminderViewController(const std::string& nibName = "MoodReminderViewController",
                                        std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodViewController(nibName, std::move(bundle)) {}
    ~MoodReminderViewController() override;

    // Position in the stored array, used when saving; leave it at -1 for a new reminder.
    void setIndex(int64_t index) { index_ = index; }
    int64_t index() const { return index_; }
    // The object is edited in place, so whoever else holds this pointer sees the changes before
    // Save is tapped.
    void setReminder(std::shared_ptr<MoodReminder> reminder) { reminder_ = std::move(reminder); }
    const std::shared_ptr<MoodReminder>& reminder() const { return reminder_; }

    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }

    void saveClick();
    void cancelClick();
    void periodicValueChanged();
    void randomSwitchValueChanged();
    void fromButtonClick();
    void toButtonClick();
    void timesToReminderClick();
    void reminderCountValueChanged();
    void soundClick();
    void timePickerValueChanged();
    void donePickerButtonClicked();

    // Places the panel by its current height, so call `setAllPickerFrame` first when the height
    // may have changed.
    void setPickerViewVisible(bool visible, bool animated);
    void setAllPickerFrame(double height);
    int remindType() const { return remindType_; }
    bool isPanelShown() const;

    // Completion in the template field.
    void checkTagCompletion();
    // An empty list moves the tag table off the screen.
    void setCompletionOptions(std::vector<std::shared_ptr<MoodTag>> options);
    const std::vector<std::shared_ptr<MoodTag>>& completionOptions() const { return completionOptions_; }
    const std::shared_ptr<data::Context>& childContext() const { return completion_.existingChildContext(); }

    bool shouldChangeTextInRange(ui::TextView& textView, foundation::Range range, const std::string& replacement) override;
    void textViewDidChange(ui::TextView& textView) override;
    void textViewDidBeginEditing(ui::TextView& textView) override;
    void textViewDidEndEditing(ui::TextView& textView) override;
    void scrollViewDidEndDragging(ui::ScrollView& scrollView, bool willDecelerate) override;
    void scrollViewDidEndDecelerating(ui::ScrollView& scrollView) override;

    std::size_t numberOfSections(ui::TableView& tableView) override;
    std::size_t numberOfRowsInSection(ui::TableView& tableView, std::size_t section) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    void didSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

    const std::shared_ptr<ui::DatePicker>& timePicker() const { return timePicker_; }
    const std::shared_ptr<ui::View>& timePanel() const { return timePanel_; }
    const std::shared_ptr<ui::Stepper>& stepper() const { return stepper_; }
    const std::shared_ptr<ui::Label>& countValue() const { return countValue_; }
    const std::shared_ptr<ui::Label>& soundValue() const { return soundValue_; }
    const std::shared_ptr<ui::Label>& fromValue() const { return fromValue_; }
    const std::shared_ptr<ui::Label>& toValue() const { return toValue_; }
    const std::shared_ptr<ui::TextView>& messageField() const { return messageField_; }
    const std::shared_ptr<ui::TextView>& templateField() const { return templateField_; }
    const std::shared_ptr<ui::View>& tagTableContainer() const { return tagTableContainer_; }
    const std::shared_ptr<ui::ScrollView>& scrollView() const { return scrollView_; }

private:
    // Reads the periodic switch, so the switch must be set before this is called.
    void applyPeriodicLayout();
    void fillValues();
    void showPanelFor(int type);
    // Scrolls to the given offset and holds back the closing of the keyboard until the scroll has
    // settled.
    void scrollForEditing(double offsetY);
    void layoutCompletion();
    double screenHeight() const;
    // Row feedback: the labels (and the chevron) white while touched, back to their colours after.
    void highlightRow(const std::vector<std::shared_ptr<ui::Label>>& labels, bool touched, bool withChevron);
    void keyboardChanged(const foundation::Notification& notification);

    int64_t index_ = -1;
    // May be null until `viewDidLoad`, which fills it; the handlers after that use it unchecked.
    std::shared_ptr<MoodReminder> reminder_;
    // Read by the picker's handler and by the panel's header, so change it before showing the
    // panel.
    int remindType_ = OneTime;
    // True while a scroll started by the code is settling; the scroll callbacks then leave the
    // keyboard open.
    bool scrolling_ = false;
    // Last height reported by a keyboard notification, 0 until the first one arrives.
    double keyboardHeight_ = 0;
    std::vector<std::shared_ptr<MoodTag>> completionOptions_;
    // Finds and inserts tags for the template field; its data context is of the main-queue type,
    // matching its use from the text callbacks.
    MoodTagCompletionList completion_{data::Context::ConcurrencyType::MainQueue};
    // Kept so that the destructor can remove each registration.
    std::vector<foundation::NotificationObserver> keyboardObservers_;
    // Made at the first appearance; being set also tells later appearances not to add another.
    std::shared_ptr<ui::TapGestureRecognizer> endEditingTap_;

    std::shared_ptr<ui::ScrollView> scrollView_;
    std::shared_ptr<CVSwitch> periodicSwitch_, randomSwitch_;
    std::shared_ptr<ui::ImageView> periodicRowImage_, chevron_;
    std::shared_ptr<ui::Label> randomLabel_, fromLabel_, fromValue_, toLabel_, toValue_, timesLabel_, countValue_,
        soundLabel_, soundValue_;
    std::shared_ptr<ui::Button> randomButton_, fromButton_, toButton_, timesButton_, soundButton_;
    std::shared_ptr<ui::Stepper> stepper_;
    std::shared_ptr<ui::View> messageContainer_, templateContainer_, tagTableContainer_;
    std::shared_ptr<ui::TextView> messageField_, templateField_;
    std::shared_ptr<ui::TableView> tagTable_;
    // The time panel's parts, from its own file.
    std::shared_ptr<ui::View> timePanel_, pickerHeader_;
    std::shared_ptr<MoodNavBarLeatherButton> donePickerButton_;
    // Never null once `viewDidLoad` has run, because a plain picker is created if the panel's file
    // doesn't supply one.
    std::shared_ptr<ui::DatePicker> timePicker_;
    std::shared_ptr<CVPickerOverlayView> pickerOverlay_;
};
