#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "app/core/MoodViewController.h"
#include "app/core/controls/CVSwitch.h"
#include "app/reminders/MoodReminder.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"

class MoodRemindersCell;

class MoodRemindersCellDelegate {
public:
    virtual ~MoodRemindersCellDelegate() = default;
    virtual void settingsCellDidChangeAlarmInfo(const std::shared_ptr<MoodReminder>& reminder, int64_t index) = 0;
};

// One reminder of the list: its time or window and its switch. Parts from the file "MoodRemindersCell".
class MoodRemindersCell : public ui::TableViewCell, public ui::InterfaceOwner {
public:
    static constexpr const char* reuseIdentifier() { return "MoodSettingsCell"; }
    explicit MoodRemindersCell(const graphics::Rect& frame = graphics::Rect(0, 0, 320, 55));

    void setAlarmInfo(std::shared_ptr<MoodReminder> reminder);
    const std::shared_ptr<MoodReminder>& alarmInfo() const { return alarmInfo_; }
    void setIndex(int64_t index) { index_ = index; }
    int64_t index() const { return index_; }
    void setDelegate(std::weak_ptr<MoodRemindersCellDelegate> delegate) { delegate_ = std::move(delegate); }
    void changeSwitchValue();

    const std::shared_ptr<ui::Label>& timeText() const { return timeText_; }
    const std::shared_ptr<CVSwitch>& theSwitch() const { return theSwitch_; }
    const std::shared_ptr<ui::ImageView>& chevronView() const { return chevronView_; }

    void bindInterface(ui::InterfaceBindings& bindings) override;
    void awakeFromInterface() override;
    void layoutSubviews() override;

private:
    void updateShading();
    std::shared_ptr<ui::Label> timeText_;
    std::shared_ptr<CVSwitch> theSwitch_;
    std::shared_ptr<ui::ImageView> chevronView_;
    std::shared_ptr<MoodReminder> alarmInfo_;
    int64_t index_ = 0;
    std::weak_ptr<MoodRemindersCellDelegate> delegate_;
};

// The reminders: the global message's row, then one row per stored reminder in display order (one-time ones
// first, each kind by its start), switched on and off in place; Edit deletes and opens reminders, Add makes one,
// Done stores and reschedules. Every store that changed the stored array is followed by a run.
class MoodRemindersViewController : public MoodViewController,
                                    public ui::TableViewDataSource,
                                    public ui::TableViewDelegate,
                                    public MoodRemindersCellDelegate {
public:
    explicit MoodRemindersViewController(const std::string& nibName = "MoodRemindersViewController",
                                         std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodViewController(nibName, std::move(bundle)) {}

    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }

    // The stored array in display order (stable: equal keys keep their stored order).
    static foundation::Array sortedAlarms(const foundation::Array& stored);

    void loadAlarms();
    void saveAlarms();
    void add();
    void done();
    void toggleEditing();
    void stopEditing();
    void setEditing(bool editing, bool animated);
    const foundation::Array& alarmInfoArray() const { return alarmInfoArray_; }

    void settingsCellDidChangeAlarmInfo(const std::shared_ptr<MoodReminder>& reminder, int64_t index) override;

    std::size_t numberOfSections(ui::TableView& tableView) override;
    std::size_t numberOfRowsInSection(ui::TableView& tableView, std::size_t section) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    bool canEditRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    void commitEditingStyle(ui::TableView& tableView, ui::TableViewCellEditingStyle style,
                            const ui::IndexPath& indexPath) override;
    double heightForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    bool shouldHighlightRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    ui::TableViewCellEditingStyle editingStyleForRowAtIndexPath(ui::TableView& tableView,
                                                                const ui::IndexPath& indexPath) override;
    void didSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

    const std::shared_ptr<ui::TableView>& alarmTable() const { return alarmTable_; }
    const std::shared_ptr<ui::Label>& noAlarmsLabel() const { return noAlarmsLabel_; }

private:
    // Stores the working copy before another screen opens; a run follows when that changed what was stored.
    void storeBeforeLeaving();
    void applyEditingButtons(bool animated);
    foundation::Array alarmInfoArray_;
    std::shared_ptr<ui::TableView> alarmTable_;
    std::shared_ptr<ui::Label> noAlarmsLabel_;
    std::shared_ptr<ui::Button> navBarButtonAdd_, navBarButtonDone_, navBarButtonEdit_, navBarButtonDoneEditing_;
    std::shared_ptr<const ui::InterfaceNib> cellNib_;
    foundation::NotificationObserver backgroundObserver_;
};
