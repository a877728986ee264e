/*
 * Declares a panel for choosing a period and the interface through which it reports the choice.
 * filterWithStartDate seeds the dates, the selection and wheel handlers edit them, and the
 * delegate hears nothing until Done or Clear is pressed. An instance has to go through doInit,
 * which make calls, before its dates are seeded or edited, since that works on the loaded
 * controls.
 */
#pragma once
#include <memory>
#include <optional>

#include "platform/foundation/Date.h"
#include "platform/ui/Button.h"
#include "platform/ui/Control.h"
#include "platform/ui/DatePicker.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/Label.h"

class CVPickerOverlayView;

// Done leads to one of the two calls and Clear to resetFilter. The panel holds this object weakly,
// so its owner must keep it alive.
class MoodPeriodDatePickerDelegate {
public:
    virtual ~MoodPeriodDatePickerDelegate() = default;
    virtual void setFilterFromDate(foundation::Date start, foundation::Date end) = 0;
    virtual void resetFilter() = 0;
};

// The map's period panel: From and To, whole days, on one wheel. From is always a start of day, To that
// day's last second. The default period runs from the first entry's day to the end of today; Done on it
// reports resetFilter. The panel never hides itself.
class MoodDatePickerPeriod : public ui::View, public ui::InterfaceOwner {
public:
    static std::shared_ptr<MoodDatePickerPeriod> make(const graphics::Rect& frame);
    explicit MoodDatePickerPeriod(const graphics::Rect& frame = {});

    void doInit();
    void bindInterface(ui::InterfaceBindings& bindings) override;

    void filterWithStartDate(std::optional<foundation::Date> start, std::optional<foundation::Date> end);
    void startDateSelected();
    void endDateSelected();
    void timePickerValueChanged();
    // Overwrites both dates and the wheel's limits; the selection and wheel handlers call it
    // themselves when either date is missing.
    void setDefaultsDates();
    void filterDoneClicked();
    void filterResetClicked();

    void setDelegate(std::weak_ptr<MoodPeriodDatePickerDelegate> delegate) { delegate_ = std::move(delegate); }
    // Empty until a period is given or the defaults are filled in.
    const std::optional<foundation::Date>& dateFrom() const { return dateFrom_; }
    const std::optional<foundation::Date>& dateTo() const { return dateTo_; }
    int32_t dateEnum() const { return dateEnum_; }

    const std::shared_ptr<ui::View>& commonView() const { return commonView_; }
    const std::shared_ptr<ui::ImageView>& fromImageView() const { return fromImageView_; }
    const std::shared_ptr<ui::ImageView>& toImageView() const { return toImageView_; }
    const std::shared_ptr<ui::Button>& clearButton() const { return clearButton_; }
    const std::shared_ptr<ui::Button>& doneButton() const { return doneButton_; }
    const std::shared_ptr<ui::Label>& fromLabel() const { return fromLabel_; }
    const std::shared_ptr<ui::Label>& toLabel() const { return toLabel_; }
    const std::shared_ptr<ui::Label>& dateFromLabel() const { return dateFromLabel_; }
    const std::shared_ptr<ui::Label>& dateToLabel() const { return dateToLabel_; }
    const std::shared_ptr<ui::DatePicker>& datePicker() const { return datePicker_; }
    const std::shared_ptr<ui::Control>& dateFromControl() const { return dateFromControl_; }
    const std::shared_ptr<ui::Control>& dateToControl() const { return dateToControl_; }

private:
    std::weak_ptr<MoodPeriodDatePickerDelegate> delegate_;
    std::optional<foundation::Date> dateFrom_, dateTo_;
    // Which end the wheel edits: 0 is From, 1 is To. The highlighted image view shows the same
    // choice, so the two are changed together.
    int32_t dateEnum_ = 0;
    // Filled by the interface loader through bindInterface; null before doInit.
    std::shared_ptr<ui::View> commonView_, datePickerContainer_;
    std::shared_ptr<ui::ImageView> fromImageView_, toImageView_;
    std::shared_ptr<ui::Button> clearButton_, doneButton_;
    std::shared_ptr<ui::Label> fromLabel_, toLabel_, dateFromLabel_, dateToLabel_;
    std::shared_ptr<ui::DatePicker> datePicker_;
    std::shared_ptr<CVPickerOverlayView> pickerOverlayView_;
    std::shared_ptr<ui::Control> dateFromControl_, dateToControl_;
};
