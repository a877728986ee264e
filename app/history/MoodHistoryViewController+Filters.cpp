/*
 * Runs the sliding panels of the history screen: one narrows the list to a period, one to chosen
 * tags, and one moves the calendar to a month. loadPanels() has to come first, since it loads the
 * views that the other methods test for null and then use. Picks go into dateFrom_ and dateTo_ or
 * into selectedTags_, and closing a filter panel with its Done button settles isFiltered_, the
 * button picture and the list, in that order. Both filters share isFiltered_ and clearFilter().
 * The hidden state of backgroundView_ doubles as the sign that the period panel is closed, so the
 * order in which it is shown and hidden matters.
 */
#include <algorithm>
#include <cmath>

#include "app/core/MoodAppDelegate.h"
#include "app/core/controls/CVPickerOverlayView.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodTag.h"
#include "app/core/support/MobileUsableDevice.h"
#include "app/core/support/MoodColorHelpers.h"
#include "app/core/support/MoodDateHelpers.h"
#include "app/core/support/MoodSettingsUtils.h"
#include "app/history/MoodHistoryViewController.h"
#include "app/history/MoodTagSelectTableViewCell.h"
#include "platform/data/FetchRequest.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/String.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Screen.h"

namespace {

constexpr const char* kLogCategory = "MoodHistoryFilters";
constexpr double kSlideDuration = 0.4;
constexpr double kPickerWidth = 320;
constexpr double kPeriodTop = 104;
constexpr double kTagsTop = 44;

const graphics::Color kPanelColor(213 / 255.0, 81 / 255.0, 23 / 255.0, 1);

// Takes the shorter side, so the result is the same in both orientations: 320 x 568 and 568 x 320
// both give 320. screenHeight() takes the longer side in the same way.
double screenWidth() {
    const auto size = ui::Screen::main().bounds().size;
    return std::min(size.width, size.height);
}
double screenHeight() {
    const auto size = ui::Screen::main().bounds().size;
    return std::max(size.width, size.height);
}

}  // namespace

// Space a panel keeps below its top strip. It differs from pickerHeight() only for families up to
// 4, where 250 against 216 leaves 34 points free under the wheels. Change the 160 case in both
// methods together, or the wheels no longer fit the panel.
double MoodHistoryViewController::containerHeight() {
    const int family = MoodDeviceClass();
    if (family <= 4) return 250;
    if (family == 7 && !MoodIsFourInchScreen()) return 160;
    return 216;
}

double MoodHistoryViewController::pickerHeight() {
    const int family = MoodDeviceClass();
    if (family == 7 && !MoodIsFourInchScreen()) return 160;
    return 216;
}

// Left edge of the month wheels. The default case centres them, so a width of 375 gives (375 -
// 320) / 2 = 27.5. The fixed offsets can lie left of that centre, and adjustMonthPicker() then
// fills the gap.
double MoodHistoryViewController::monthPickerX() {
    switch (MoodDeviceClass()) {
        case 0: case 1: case 3: case 6: return 13;
        case 2: case 5: return 23;
        case 4: return 0;
        default: return (screenWidth() - kPickerWidth) / 2;
    }
}

// Each interface file is loaded with this controller as its owner. A file that fails to load is
// logged and the loop goes on, so one broken panel does not stop the others; this is why each
// outlet is tested before use.
void MoodHistoryViewController::loadPanels() {
    auto root = view();
    for (const char* file : {"MoodPeriodDatePicker", "MoodTagsPicker", "MoodMonthPicker"}) {
        foundation::Error error;
        if (!ui::InterfaceLoader::load(file, this, &error)) foundation::logError(kLogCategory, error.description);
    }
    // Added before the panels, so that it lies beneath them and does not cover their controls.
    if (backgroundView_) {
        backgroundView_->setFrame(root->bounds());
        root->addSubview(backgroundView_);
    }
    // The panels stay hidden until their button is clicked, because only then do they get a frame
    // for the current screen. After that they are moved below the bottom edge to close and are not
    // hidden again.
    for (const auto& panel : {filterContainer_, filterTagsContainer_, monthContainer_}) {
        if (!panel) continue;
        root->addSubview(panel);
        panel->setBackgroundColor(kPanelColor);
        panel->setHidden(true);
    }
    if (datePickerContainer_) datePickerContainer_->setBackgroundColor(kPanelColor);
    if (monthSubContainer_) monthSubContainer_->setBackgroundColor(kPanelColor);
    if (datePicker_) {
        datePicker_->setDatePickerMode(ui::DatePickerMode::Date);
        // The skin's wheels are opaque pictures, so the wheels' text lies above it, on no background of its own.
        datePicker_->setBackgroundColor(std::nullopt);
        if (auto overlay = std::dynamic_pointer_cast<CVPickerOverlayView>(pickerOverlayView_)) overlay->setHostPickerView(datePicker_);
    }
    // Also marks the period panel as closed for timePickerValueChanged().
    if (backgroundView_) backgroundView_->setHidden(true);
    auto colon = [](const char* key) { return foundation::localizedString(key) + ":"; };
    if (fromLabel_) fromLabel_->setText(colon("From"));
    if (toLabel_) toLabel_->setText(colon("To"));
    for (const auto& done : {doneButton_, doneTagsButton_, doneMonthButton_})
        if (done) done->setTitle(foundation::localizedString("Done"), ui::ControlStateNormal);
    for (const auto& clear : {clearButton_, clearTagsButton_})
        if (clear) clear->setTitle(foundation::localizedString("Clear"), ui::ControlStateNormal);
    // The button is disabled whenever the panel opens with no filter in force, so this colour is a
    // normal sight.
    if (clearButton_) clearButton_->setTitleColor(graphics::Color(1, 1, 1, 1), ui::ControlStateDisabled);
    if (clearTagsButton_) clearTagsButton_->setTitleColor(colorFromHex(0xDCDCDC), ui::ControlStateDisabled);
    if (tagsTableView_) {
        // The table gets weak pointers because the controller holds the table; strong ones would
        // keep both alive for good.
        auto self = sharedAs<MoodHistoryViewController>();
        tagsTableView_->setDataSource(std::weak_ptr<ui::TableViewDataSource>(self));
        tagsTableView_->setTableDelegate(std::weak_ptr<ui::TableViewDelegate>(self));
    }
}

// Moves only the y position. In a view 568 high, a panel 320 high stands at 248 when visible and
// at 568, just past the bottom edge, when not. The panel must already have its final height, since
// the visible position is worked out from it.
void MoodHistoryViewController::slidePanel(const std::shared_ptr<ui::View>& panel, bool visible, bool animated) {
    if (!panel || !isViewLoaded()) return;
    const double bottom = view()->bounds().height();
    auto frame = panel->frame();
    frame.origin.y = visible ? bottom - frame.height() : bottom;
    if (animated) {
        // The panel and frame are captured by value, so the block does not depend on this call's
        // local variables.
        ui::animate(kSlideDuration, [panel, frame] { panel->setFrame(frame); });
    } else {
        panel->setFrame(frame);
    }
}

// Hiding does not read the wheel, which lets filterDoneClicked() close the panel without calling
// itself again through timePickerValueChanged().
void MoodHistoryViewController::setPickerViewVisible(bool visible, bool animated) {
    if (visible && backgroundView_) backgroundView_->setHidden(false);
    slidePanel(filterContainer_, visible, animated);
    // The background is up first, so the refresh of the labels does not apply the period as a pick would.
    if (visible) timePickerValueChanged();
    else if (backgroundView_) backgroundView_->setHidden(true);
}

void MoodHistoryViewController::setTagsPickerViewVisible(bool visible, bool animated) {
    slidePanel(filterTagsContainer_, visible, animated);
    // Redraws the ticks from selectedTags_ each time the panel is shown.
    if (visible && tagsTableView_) tagsTableView_->reloadData();
}

void MoodHistoryViewController::setMonthPickerViewVisible(bool visible, bool animated) {
    slidePanel(monthContainer_, visible, animated);
}

// filterImageName_ records which of the two pictures is on the button, as the inverted image no
// longer tells. Without a button the name stays unchanged too.
void MoodHistoryViewController::updateFilterButton(bool empty) {
    if (!filterButton_) return;
    auto image = MoodSettingsUtils::invertColor(ui::imageNamed(empty ? "filterEmpty" : "FilterBlack"), graphics::Color(1, 1, 1, 1));
    filterButton_->setImage(image, ui::ControlStateNormal);
    filterImageName_ = empty ? "filterEmpty" : "FilterBlack";
}

// The month panel is closed first because it takes the same place at the bottom. Mode 0 then opens
// the period panel and mode 1 the tags panel; in other modes nothing opens.
void MoodHistoryViewController::filterButtonClicked() {
    setMonthPickerViewVisible(false, true);
    const int64_t mode = selectedHistoryViewType();
    if (mode == 0) filterPeriodButtonClicked();
    else if (mode == 1) filterTagsButtonClicked();
}

// ---- period ----

void MoodHistoryViewController::adjustDatePicker() {
    if (!filterContainer_) return;
    const double width = screenWidth();
    // The height is the top strip plus the wheel space: 104 + 250 = 354 for the small families,
    // with the wheels from 104 to 320.
    filterContainer_->setFrame({0, 0, width, containerHeight() + kPeriodTop});
    if (datePickerContainer_) datePickerContainer_->setFrame({0, kPeriodTop, width, pickerHeight()});
    const graphics::Rect picker{(width - kPickerWidth) / 2, 0, kPickerWidth, pickerHeight()};
    if (pickerOverlayView_) pickerOverlayView_->setFrame(picker);
    if (datePicker_) datePicker_->setFrame(picker);
    // The frame above starts at y 0, so the panel is put below the bottom edge at once, without
    // animation. Otherwise the next slide would start from the top of the screen.
    setPickerViewVisible(false, false);
}

void MoodHistoryViewController::filterPeriodButtonClicked() {
    if (!filterContainer_) return;
    filterContainer_->setHidden(false);
    // Clearing makes sense only while a filter is in force.
    if (clearButton_) clearButton_->setEnabled(isFiltered_);
    adjustDatePicker();
    // A period ending in "Today" follows the calendar. If it was set on 4 May and is opened on 5
    // May, its end and the wheel's upper limit move to the last second of 5 May.
    if (isFilteredOnToday_) {
        dateTo_ = lastSecondOfDay(foundation::Date::now());
        if (datePicker_) datePicker_->setMaximumDate(dateTo_);
    }
    // Showing the panel reads the wheel into the end being edited: the wheel must hold that end's date
    // (after midnight it still holds yesterday's "Today").
    if (datePicker_) {
        if (dateEnum_ == 1 && dateFrom_) datePicker_->setDate(*dateFrom_);
        else if (dateEnum_ == 2 && dateTo_) datePicker_->setDate(*dateTo_);
    }
    setPickerViewVisible(true, true);
    // The panel always opens on the start date. This call also creates the default period on first
    // use and after a clear.
    startDateSelected();
}

// Sets the widest period, from the first date the delegate knows to the end of today. dateEnum_ 0
// means that neither end is being edited, so a wheel change then only refreshes the labels. With
// no first date the start stays empty.
void MoodHistoryViewController::setDefaultsDates() {
    dateEnum_ = 0;
    auto delegate = appDelegate();
    auto first = delegate ? delegate->getFirstDate() : std::nullopt;
    dateFrom_ = first ? std::optional(onlyDate(*first)) : std::nullopt;
    dateTo_ = lastSecondOfDay(foundation::Date::now());
    if (datePicker_) {
        // filterDoneClicked() compares the chosen dates with these limits to recognise a period
        // that covers everything, so they must match the defaults.
        datePicker_->setMinimumDate(dateFrom_);
        datePicker_->setMaximumDate(dateTo_);
    }
}

void MoodHistoryViewController::startDateSelected() {
    // One empty end is enough to reset both. Showing the panel just before may have filled the
    // other end from a wheel still holding an old date.
    if (!dateFrom_ || !dateTo_) {
        isFilteredOnToday_ = true;
        setDefaultsDates();
    }
    // The wheel is set before the panel is shown with dateEnum_ 1. If it still held an end of 20
    // May, showing the panel would read that day into dateFrom_ and lose a start of 3 May.
    if (datePicker_ && dateFrom_) datePicker_->setDate(*dateFrom_);
    dateEnum_ = 1;
    setPickerViewVisible(true, true);
    if (fromImageView_) fromImageView_->setHighlighted(true);
    if (toImageView_) toImageView_->setHighlighted(false);
}

void MoodHistoryViewController::endDateSelected() {
    // Same order as in startDateSelected(), for the other end. Showing the panel with dateEnum_ 2
    // also works out isFilteredOnToday_ again, so the label can turn to "Today" without a new
    // pick.
    if (datePicker_ && dateTo_) datePicker_->setDate(*dateTo_);
    dateEnum_ = 2;
    setPickerViewVisible(true, true);
    if (toImageView_) toImageView_->setHighlighted(true);
    if (fromImageView_) fromImageView_->setHighlighted(false);
}

// The formatter is shared by reference and keeps its settings, so they are set again before each
// use for the labels. Relative dates are off because the code writes "Today" itself, and only for
// the end date.
void MoodHistoryViewController::formatterForPeriod() {
    auto& formatter = dateFormatter();
    formatter.setDateStyle(foundation::DateFormatterStyle::Long);
    formatter.setTimeStyle(foundation::DateFormatterStyle::None);
    formatter.setDoesRelativeDateFormatting(false);
}

// Reads the wheel into the end named by dateEnum_, keeps the start from passing the end, and
// writes the corrected date back so that wheel, stored date and label agree. It runs for picks and
// also each time the panel is shown.
void MoodHistoryViewController::timePickerValueChanged() {
    const auto now = foundation::Date::now();
    if (datePicker_) {
        const auto picked = onlyDate(datePicker_->date());
        if (dateEnum_ == 1) {
            dateFrom_ = picked;
            // A start after the end is pulled back to the end's day: with an end of 10 May,
            // picking 12 May gives 10 May, a period of one day.
            if (dateTo_ && *dateFrom_ > *dateTo_) dateFrom_ = onlyDate(*dateTo_);
            datePicker_->setDate(*dateFrom_);
        } else if (dateEnum_ == 2) {
            foundation::Date day = picked;
            // Here the end gives way instead: with a start of 10 May, picking 8 May gives the last
            // second of 10 May.
            if (dateFrom_ && day < *dateFrom_) day = *dateFrom_;
            dateTo_ = lastSecondOfDay(day);
            datePicker_->setDate(*dateTo_);
            // Picking today's date makes the end a moving one, which filterPeriodButtonClicked()
            // carries forward on later days.
            isFilteredOnToday_ = isSameDay(*dateTo_, now);
        }
    }
    formatterForPeriod();
    if (dateFromLabel_) dateFromLabel_->setText(dateFrom_ ? dateFormatter().stringFromDate(*dateFrom_) : "");
    if (dateToLabel_) {
        dateToLabel_->setText(isFilteredOnToday_ ? foundation::localizedString("Today")
                                                 : (dateTo_ ? dateFormatter().stringFromDate(*dateTo_) : ""));
    }
    // A hidden background means that the panel is closed, so the change is applied at once, as if
    // Done had been pressed. While the panel is open, picks wait for the button.
    if (backgroundView_ && backgroundView_->isHidden()) filterDoneClicked();
}

// Compares calendar parts, not times, so the start of a day and its last second count as the same
// day. The stored end is a last second, so a plain comparison with another time of that day would
// fail.
bool MoodHistoryViewController::isSameDay(foundation::Date one, foundation::Date otherDay) {
    return year(one) == year(otherDay) && month(one) == month(otherDay) && day(one) == day(otherDay);
}

// Leaves selectedTags_, the button picture and the list alone, so callers update those themselves.
// The empty dates make the next opening of the period panel start from the defaults.
void MoodHistoryViewController::clearFilter() {
    isFilteredOnToday_ = false;
    isFiltered_ = false;
    dateFrom_.reset();
    dateTo_.reset();
}

void MoodHistoryViewController::filterDoneClicked() {
    setPickerViewVisible(false, true);
    const auto minimum = datePicker_ ? datePicker_->minimumDate() : std::nullopt;
    const auto maximum = datePicker_ ? datePicker_->maximumDate() : std::nullopt;
    // A period equal to the wheel's limits counts as no filter. With limits of 3 and 20 May,
    // choosing 3 to 20 clears the filter, while 4 to 20 sets it. An empty date or limit makes this
    // false, so the period then counts as a filter.
    const bool everything = dateFrom_ && dateTo_ && minimum && maximum && isSameDay(*dateFrom_, *minimum) && isSameDay(*dateTo_, *maximum);
    if (everything) {
        clearFilter();
        updateFilterButton(true);
    } else {
        isFiltered_ = true;
        updateFilterButton(false);
    }
    // Comes after isFiltered_ and the dates are settled, so the reload starts from the final
    // state.
    reloadMoodRecords(false);
}

void MoodHistoryViewController::filterResetClicked() {
    clearFilter();
    if (fromImageView_) fromImageView_->setHighlighted(false);
    if (toImageView_) toImageView_->setHighlighted(false);
    reloadMoodRecords(false);
    setPickerViewVisible(false, true);
    updateFilterButton(true);
}

void MoodHistoryViewController::backgroundClick() {
    setPickerViewVisible(false, true);
    // With no filter in force, picks that were not confirmed are replaced by the default period.
    // The list was not narrowed by them, so no reload follows.
    if (!isFiltered_) setDefaultsDates();
}

// ---- tags ----

const std::vector<std::shared_ptr<MoodTag>>& MoodHistoryViewController::tags() {
    // An empty optional means "not read yet", while an empty list means "read, and no tags", so a
    // store without tags is not queried for every row. The list is kept until tags_.reset(), and
    // the returned reference must not be used after that.
    if (!tags_) {
        std::vector<std::shared_ptr<MoodTag>> list;
        auto delegate = appDelegate();
        if (auto context = delegate ? delegate->managedObjectContext() : nullptr) {
            data::FetchRequest request(kMoodTagEntityName);
            request.sortDescriptors = {{"frequency", false}};
            foundation::Error error;
            list = moodObjectsOfClass<MoodTag>(context->executeFetchRequest(request, &error));
        }
        tags_ = std::move(list);
    }
    return *tags_;
}

std::size_t MoodHistoryViewController::numberOfRowsInSection(ui::TableView&, std::size_t) { return tags().size(); }

std::shared_ptr<ui::TableViewCell> MoodHistoryViewController::cellForRowAtIndexPath(ui::TableView& tableView,
                                                                                    const ui::IndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<MoodTagSelectTableViewCell>(
        tableView.dequeueReusableCellWithIdentifier(MoodTagSelectTableViewCell::kIdentifier));
    // The cell is null when the table has none to reuse or the reused one is of another class; a
    // new one is made in both cases.
    if (!cell) cell = MoodTagSelectTableViewCell::make();
    const auto& list = tags();
    if (indexPath.row < list.size()) {
        const auto& tag = list[indexPath.row];
        cell->setMoodTag(tag);
        // Tags are compared as pointers, not by name: a row is ticked only if selectedTags_ holds
        // that very object.
        cell->setIsSelected(std::find(selectedTags_.begin(), selectedTags_.end(), tag) != selectedTags_.end());
    }
    return cell;
}

double MoodHistoryViewController::heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) {
    return MoodTagSelectTableViewCell::height();
}

// A tap switches the tag on or off: the first adds it to selectedTags_, the second takes it out.
// The row's own highlight is removed at once, so the tick alone shows the choice. The list of
// records is not touched until Done.
void MoodHistoryViewController::didSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) {
    tableView.deselectRowAtIndexPath(indexPath, false);
    const auto& list = tags();
    if (indexPath.row >= list.size()) return;
    const auto& tag = list[indexPath.row];
    auto it = std::find(selectedTags_.begin(), selectedTags_.end(), tag);
    const bool ticked = it == selectedTags_.end();
    if (ticked) selectedTags_.push_back(tag);
    else selectedTags_.erase(it);
    // Only a cell the table can hand over is changed here; others get their tick from
    // selectedTags_ in cellForRowAtIndexPath().
    if (auto cell = std::dynamic_pointer_cast<MoodTagSelectTableViewCell>(tableView.cellForRowAtIndexPath(indexPath))) cell->setIsSelected(ticked);
}

void MoodHistoryViewController::adjustTagsPicker() {
    if (!filterTagsContainer_) return;
    filterTagsContainer_->setFrame({0, 0, screenWidth(), containerHeight() + kTagsTop});
    // Puts the panel below the bottom edge first, so the slide that follows comes up from there.
    setTagsPickerViewVisible(false, false);
}

void MoodHistoryViewController::filterTagsButtonClicked() {
    if (!filterTagsContainer_) return;
    // Dropped before the reload, because the table asks tags() for its rows and would otherwise
    // get the old list without newly added tags.
    tags_.reset();
    if (tagsTableView_) tagsTableView_->reloadData();
    filterTagsContainer_->setHidden(false);
    if (clearTagsButton_) clearTagsButton_->setEnabled(isFiltered_);
    adjustTagsPicker();
    setTagsPickerViewVisible(true, true);
}

void MoodHistoryViewController::filterTagsDoneClicked() {
    setTagsPickerViewVisible(false, true);
    // Done with no tag ticked removes the filter. As clearFilter() is shared, this empties the
    // period dates as well.
    if (!selectedTags_.empty()) {
        isFiltered_ = true;
        updateFilterButton(false);
    } else {
        clearFilter();
        updateFilterButton(true);
    }
    reloadMoodRecords(false);
}

void MoodHistoryViewController::filterClearResetClicked() {
    // Cleared separately since clearFilter() does not touch the tags, and before the table reload
    // so that the rows are drawn without ticks.
    selectedTags_.clear();
    if (tagsTableView_) tagsTableView_->reloadData();
    clearFilter();
    reloadMoodRecords(false);
    setTagsPickerViewVisible(false, true);
    updateFilterButton(true);
}

// ---- month ----

void MoodHistoryViewController::updateMonthButton() {
    if (!monthButton_ || !calendarView_) return;
    // Built on the first call and then reused unchanged, so its pattern cannot be disturbed by the
    // settings of the shared dateFormatter(). The pattern gives a full month name and year, such
    // as "May 2024".
    static const foundation::DateFormatter formatter = [] {
        foundation::DateFormatter made;
        made.setDateFormat("MMMM yyyy");
        return made;
    }();
    auto date = dateByMonthIndexFrom1970(calendarView_->getCurrentMonthIndex());
    if (!date) return;
    // Some languages write month names in lower case, hence the capital for the title.
    monthButton_->setTitle(foundation::capitalized(formatter.stringFromDate(*date)), ui::ControlStateNormal);
}

void MoodHistoryViewController::monthButtonClicked() {
    if (!monthContainer_) return;
    monthContainer_->setHidden(false);
    // Has to come before the slide: the first click builds and sizes the panel here, and
    // slidePanel() needs its height.
    adjustMonthPicker();
    setTagsPickerViewVisible(false, true);
    setMonthPickerViewVisible(true, true);
}

void MoodHistoryViewController::adjustMonthPicker() {
    if (!monthContainer_ || !calendarView_) return;
    const double width = screenWidth();
    // The frames and the wheel are made on the first call only; later calls just set the wheel's
    // date. The panel starts at the screen's longer side, out of sight below the view.
    if (!monthPickerBuilt_) {
        monthPickerBuilt_ = true;
        monthContainer_->setFrame({0, screenHeight(), width, containerHeight() + kTagsTop});
        if (monthSubContainer_) monthSubContainer_->setFrame({0, kTagsTop, width, pickerHeight()});
        const double centred = (width - kPickerWidth) / 2;
        if (monthOverlayView_) monthOverlayView_->setFrame({centred, 0, kPickerWidth, pickerHeight()});
        const double x = monthPickerX();
        monthPicker_ = std::make_shared<ui::DatePicker>(graphics::Rect{x, 0, kPickerWidth, pickerHeight()});
        monthPicker_->setDatePickerMode(ui::DatePickerMode::MonthAndYear);
        // Month indexes are counted from 1970, so the wheel starts there too.
        monthPicker_->setMinimumDate(dateByYear(1970, 1));
        monthPicker_->setMaximumDate(foundation::Date::now());
        // The handler holds a bare pointer to this controller, so the wheel must not be kept by
        // anything that outlives it.
        monthPicker_->addAction(ui::ControlEventValueChanged, [this](ui::Control&) { onDatePicked(); });
        monthPicker_->setAccessibilityIdentifier("historyMonthPicker");
        if (auto overlay = std::dynamic_pointer_cast<CVPickerOverlayView>(monthOverlayView_)) overlay->setHostPickerView(monthPicker_);
        if (monthSubContainer_) {
            // Above the skin, whose wheels are opaque pictures.
            monthSubContainer_->addSubview(monthPicker_);
            if (x != 0) {
                // Width of the gap between the wheels' left edge and the centred skin. At a width
                // of 375 the skin starts at 27.5, so with x = 13 the strip is 28 - 13 = 15.
                // Rounding up makes it overlap the skin slightly instead of leaving a half-point
                // seam.
                const double strip = std::ceil(centred) - x;
                if (strip > 0) {
                    monthFillerView_ = std::make_shared<ui::View>(graphics::Rect{x, 0, strip, pickerHeight()});
                    monthFillerView_->setBackgroundColor(kPanelColor);
                    // Placed under the wheels, so that it covers the gap but not their text.
                    monthSubContainer_->insertSubviewBelow(monthFillerView_, monthPicker_.get());
                }
            }
        }
    }
    if (monthPicker_) {
        // Brings the wheel back to the calendar's month on each opening, as the calendar may have
        // been scrolled since.
        if (auto first = dateByMonthIndexFrom1970(calendarView_->getCurrentMonthIndex())) monthPicker_->setDate(*first);
    }
}

void MoodHistoryViewController::onDatePicked() {
    if (!monthPicker_ || !calendarView_) return;
    // The current month is the upper bound: if the wheel stands on June while it is May, the
    // calendar goes to May.
    const int index = std::min(monthFrom1970(monthPicker_->date()), monthFrom1970(foundation::Date::now()));
    calendarView_->scrollToMonthIndex(index, true);
    // Set directly and before the button is updated, because updateMonthButton() reads this index
    // and the animated scroll may still be under way.
    calendarView_->setCurrentMonthIndex(index);
    updateMonthButton();
}

// Each turn of the wheel has already moved the calendar, so Done only closes the panel.
void MoodHistoryViewController::doneMonthButtonClicked() { setMonthPickerViewVisible(false, true); }

// ---- restore ----

void MoodHistoryViewController::filterReset() {
    // Every object of the old store goes: the list, the tag choice and the cached tag list; the next model
    // change reads the new store's.
    setMoodRecords({});
    listNeedsRead_ = true;
    selectedTags_.clear();
    tags_.reset();
    // Other callers reload the list after this; here listNeedsRead_ leaves the reading for later.
    clearFilter();
    if (fromImageView_) fromImageView_->setHighlighted(false);
    if (toImageView_) toImageView_->setHighlighted(false);
    updateFilterButton(true);
    // The controller and the bar list each hold a selected position, so both are set to -1 to keep
    // them from pointing into the emptied list.
    selectedMoodRecordIndex_ = -1;
    if (historyView_) historyView_->setSelectedRecordWithIndex(-1, false);
    clearDetail();
    // Closed without animation. Hiding does not read the wheel, so the dates cleared above stay
    // empty.
    setPickerViewVisible(false, false);
    setTagsPickerViewVisible(false, false);
    setMonthPickerViewVisible(false, false);
}
