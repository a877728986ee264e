/*
 * Runs a From/To date panel in which both ends share one date wheel. Choosing an end puts its date
 * on the wheel and records that end in dateEnum_; a turn of the wheel then changes that end alone,
 * keeps the two in order and rewrites both labels. Done compares the result with a freshly
 * computed default period before it tells the delegate, while Clear asks for a reset at once.
 */
#include "app/history/MoodDatePickerPeriod.h"

#include "app/core/MoodAppDelegate.h"
#include "app/core/controls/CVPickerOverlayView.h"
#include "app/core/support/MoodDateHelpers.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Log.h"

namespace {

// The default period: the first entry's day (none in an empty diary) to the last second of today.
struct DefaultPeriod {
    std::optional<foundation::Date> start;
    foundation::Date end;
};

// The clock is read at each call, so a result taken before midnight differs from one taken after
// it. start also stays empty when there is no application delegate to ask.
DefaultPeriod defaultPeriod() {
    DefaultPeriod period{std::nullopt, lastSecondOfDay(foundation::Date::now())};
    if (auto delegate = MoodAppDelegate::sharedDelegate())
        if (auto first = delegate->getFirstDate()) period.start = onlyDate(*first);
    return period;
}

}  // namespace

std::shared_ptr<MoodDatePickerPeriod> MoodDatePickerPeriod::make(const graphics::Rect& frame) {
    auto panel = std::make_shared<MoodDatePickerPeriod>(frame);
    panel->doInit();
    return panel;
}

MoodDatePickerPeriod::MoodDatePickerPeriod(const graphics::Rect& frame) : View(frame) {}

void MoodDatePickerPeriod::bindInterface(ui::InterfaceBindings& bindings) {
    bindings.outlet("commonView", commonView_);
    bindings.outlet("fromImageView", fromImageView_);
    bindings.outlet("toImageView", toImageView_);
    bindings.outlet("clearButton", clearButton_);
    bindings.outlet("doneButton", doneButton_);
    bindings.outlet("fromLabel", fromLabel_);
    bindings.outlet("toLabel", toLabel_);
    bindings.outlet("dateFromLabel", dateFromLabel_);
    bindings.outlet("dateToLabel", dateToLabel_);
    bindings.outlet("datePickerContainer", datePickerContainer_);
    bindings.outlet("datePicker", datePicker_);
    bindings.outlet("pickerOverlayView", pickerOverlayView_);
    bindings.outlet("dateFromControl", dateFromControl_);
    bindings.outlet("dateToControl", dateToControl_);
    bindings.action("startDateSelected", [this](ui::Control&) { startDateSelected(); });
    bindings.action("endDateSelected", [this](ui::Control&) { endDateSelected(); });
    bindings.action("timePickerValueChanged", [this](ui::Control&) { timePickerValueChanged(); });
    bindings.action("filterDoneClicked", [this](ui::Control&) { filterDoneClicked(); });
    bindings.action("filterResetClicked", [this](ui::Control&) { filterResetClicked(); });
}

void MoodDatePickerPeriod::doInit() {
    foundation::Error error;
    // Loading fills the outlets used below, so it comes first; on failure the error is logged and
    // no subview is added.
    if (!ui::InterfaceLoader::load("MoodDatePickerPeriod", this, &error)) {
        foundation::logError("MoodDatePickerPeriod", error.localizedDescription());
        return;
    }
    commonView_->setFrame(bounds());
    commonView_->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
    addSubview(commonView_);
    graphics::Rect wheel = datePicker_->frame();
    wheel.size.width = datePickerContainer_->frame().size.width;
    datePicker_->setFrame(wheel);
    datePicker_->setBackgroundPatternImage(ui::imageNamed("moodTexturePaper"));
    pickerOverlayView_->setBackgroundColor(graphics::Color::clear());
    fromLabel_->setText(foundation::localizedString("From") + ":");
    toLabel_->setText(foundation::localizedString("To") + ":");
    doneButton_->setTitle(foundation::localizedString("Done"));
    clearButton_->setTitle(foundation::localizedString("Clear"));
    clearButton_->setTitleColor(graphics::Color::lightGray(), ui::ControlStateDisabled);
    // Colour components run from 0 to 1. The divisor 255.0 keeps the division in floating point:
    // 213 / 255.0 is about 0.835, where 213 / 255 would give 0.
    commonView_->setBackgroundColor(graphics::Color(213 / 255.0, 81 / 255.0, 23 / 255.0, 1));
    setAccessibilityIdentifier("MoodDatePickerPeriod");
}

// Two dates set a period and enable Clear; no dates restore the defaults and disable it; one date
// alone is ignored and leaves the button as it was.
void MoodDatePickerPeriod::filterWithStartDate(std::optional<foundation::Date> start, std::optional<foundation::Date> end) {
    if (!start && !end) {
        clearButton_->setEnabled(false);
        setDefaultsDates();
    } else if (start && end) {
        clearButton_->setEnabled(true);
        dateFrom_ = start;
        dateTo_ = end;
    }
    // startDateSelected has to run first: it puts dateFrom_ on the wheel and selects that end, and
    // timePickerValueChanged reads the wheel back into it. In the other order an old wheel
    // position could overwrite the new date.
    startDateSelected();
    timePickerValueChanged();
}

void MoodDatePickerPeriod::startDateSelected() {
    if (!dateFrom_ || !dateTo_) setDefaultsDates();
    datePicker_->setDate(*dateFrom_);
    dateEnum_ = 0;
    fromImageView_->setHighlighted(true);
    toImageView_->setHighlighted(false);
}

void MoodDatePickerPeriod::endDateSelected() {
    if (!dateFrom_ || !dateTo_) setDefaultsDates();
    datePicker_->setDate(*dateTo_);
    dateEnum_ = 1;
    fromImageView_->setHighlighted(false);
    toImageView_->setHighlighted(true);
}

void MoodDatePickerPeriod::timePickerValueChanged() {
    if (!dateFrom_ || !dateTo_) setDefaultsDates();
    if (dateEnum_ == 0) {
        dateFrom_ = onlyDate(datePicker_->date());
        // From may not pass To: with To on 10 May, turning the wheel to 14 May gives the start of
        // 10 May, and the wheel is moved back to it.
        if (*dateFrom_ > *dateTo_) dateFrom_ = onlyDate(*dateTo_);
        datePicker_->setDate(*dateFrom_);
    } else if (dateEnum_ == 1) {
        foundation::Date day = onlyDate(datePicker_->date());
        // With From on 10 May, a turn to 7 May gives 10 May, so the shortest period is one whole
        // day.
        if (day < *dateFrom_) day = *dateFrom_;
        // The day's last second, also on days of 23 or 25 hours.
        dateTo_ = lastSecondOfDay(day);
        datePicker_->setDate(*dateTo_);
    }
    foundation::DateFormatter formatter;
    formatter.setDateStyle(foundation::DateFormatterStyle::Long);
    formatter.setTimeStyle(foundation::DateFormatterStyle::None);
    dateFromLabel_->setText(formatter.stringFromDate(*dateFrom_));
    dateToLabel_->setText(formatter.stringFromDate(*dateTo_));
}

void MoodDatePickerPeriod::setDefaultsDates() {
    const DefaultPeriod period = defaultPeriod();
    // An empty diary gets today alone, from its start to its last second.
    dateFrom_ = period.start.value_or(onlyDate(foundation::Date::now()));
    dateTo_ = period.end;
    datePicker_->setMinimumDate(dateFrom_);
    datePicker_->setMaximumDate(dateTo_);
}

void MoodDatePickerPeriod::filterDoneClicked() {
    auto delegate = delegate_.lock();
    if (!delegate || !dateFrom_ || !dateTo_) return;
    const DefaultPeriod period = defaultPeriod();
    // With the first entry on 3 March and today 20 May, From 3 March and To the last second of 20
    // May count as no filter. In an empty diary period.start is absent, so Done reports the dates
    // as a filter.
    if (period.start && *dateFrom_ == *period.start && *dateTo_ == period.end)
        delegate->resetFilter();
    else
        delegate->setFilterFromDate(*dateFrom_, *dateTo_);
}

void MoodDatePickerPeriod::filterResetClicked() {
    if (auto delegate = delegate_.lock()) delegate->resetFilter();
}
