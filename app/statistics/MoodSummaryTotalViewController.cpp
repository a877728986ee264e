/*
 * Fetches the mood entries of a chosen period, averages them, draws three chart images and lays
 * them out as cards on a paged scroll view. Data flows one way: reloadMoodRecords turns the stored
 * period code into a fetch and keeps the results in members, and updateViews copies those members
 * to the screen. Most notifications go through invalidate, which reloads at once or clears
 * dataUpToDate_ so that viewWillAppear reloads later. The period picker comes from a second
 * interface file, is parked below the screen, and ends in a reload when Done is pressed.
 */
#include "app/statistics/MoodSummaryTotalViewController.h"

#include <algorithm>
#include <cmath>

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/support/MobileUsable.h"
#include "app/core/support/MoodColors.h"
#include "app/core/support/MoodDateHelpers.h"
#include "app/statistics/MoodSummaryGraphViewController.h"
#include "app/sync/MoodSyncManager.h"
#include "platform/data/Predicate.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"

namespace {

constexpr double kPickerAnimationDuration = 0.4;
constexpr double kPickerBarHeight = 44;
// Both spans are rolling and measured back from the current moment, not calendar weeks or months.
constexpr double kWeekSeconds = 7 * 86400.0;
constexpr double kMonthSeconds = 31 * 86400.0;

struct ClassLayout {
    double backgroundHeight;
    double bottomY;
    double barWidth;
};

// By device class; class 7 splits into the 4-inch screen and the others.
ClassLayout layoutForDevice() {
    static constexpr ClassLayout kLayouts[] = {{650, 650, 408}, {568, 568, 370}, {620, 620, 394}, {538, 538, 355},
                                               {419, 419, 300}, {495, 500, 394}, {452, 450, 355}};
    const int family = MoodDeviceClass();
    // The table covers classes 0 to 6; everything else, negative values included, gets one of the
    // two smaller layouts chosen by screen size.
    if (family >= 0 && family <= 6) return kLayouts[family];
    return MoodIsFourInchScreen() ? ClassLayout{369, 367, 300} : ClassLayout{281, 279, 300};
}

graphics::Color themeOrange() { return graphics::Color(213 / 255.0, 81 / 255.0, 23 / 255.0, 1); }

}  // namespace

MoodSummaryTotalViewController::MoodSummaryTotalViewController(const std::string& nibName,
                                                               std::shared_ptr<foundation::Bundle> bundle)
    : MoodViewController(nibName, std::move(bundle)) {
    // Observing starts here rather than in viewDidLoad, so a change that arrives before the view
    // exists is still noted. Becoming active is among the events because the period bounds and the
    // ages of entries depend on the current time.
    auto center = foundation::NotificationCenter::defaultCenter();
    std::weak_ptr<bool> alive = alive_;
    const auto invalidating = [this, alive](const foundation::Notification&) {
        // The token expires with the controller, so a callback that comes later does nothing
        // instead of using a dead object.
        if (alive.lock()) invalidate();
    };
    for (const char* name :
         {kMoodModelHasChangedNotification, kTVSSyncActivityDidEndNotification,
          kTVSSyncActivityDidDataMergingEndNotification, foundation::kCurrentLocaleDidChangeNotification,
          foundation::kSystemTimeZoneDidChangeNotification, ui::kApplicationDidBecomeActiveNotification})
        observers_.push_back(center->addObserver(name, invalidating));
    observers_.push_back(center->addObserver(kMoodGraphLineWidthChangedNotification,
                                             [this](const foundation::Notification&) { reloadMoodRecords(); }));
}

MoodSummaryTotalViewController::~MoodSummaryTotalViewController() {
    observers_.clear();
    activeObserver_.remove();
    // The card knows this controller by raw pointer and is shared, so it could outlive the
    // controller; the link has to be cut here.
    if (chartViewAlltime_) chartViewAlltime_->setDelegate(nullptr);
}

// One table serves two interface files: the page itself and "MoodPickerView", which loadPicker
// loads with this same object as owner. The picker outlets therefore stay null until viewDidLoad
// has run, and after that too if the load fails.
void MoodSummaryTotalViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    bindings.outlet("totalStatBar", totalStatBar_);
    bindings.outlet("weekStatBar", weekStatBar_);
    bindings.outlet("monthStatBar", monthStatBar_);
    bindings.outlet("scrollView", scrollView_);
    bindings.outlet("backgroundView", backgroundView_);
    bindings.outlet("bottomView", bottomView_);
    bindings.outlet("chartViewAlltime", chartViewAlltime_);
    bindings.outlet("chartViewWeekly", chartViewWeekly_);
    bindings.outlet("chartViewDaily", chartViewDaily_);
    bindings.outlet("filterContainer", filterContainer_);
    bindings.outlet("pickerContainer", pickerContainer_);
    bindings.outlet("pickerOverlayView", pickerOverlayView_);
    bindings.outlet("pickerView", pickerView_);
    bindings.outlet("doneButton", doneButton_);
    bindings.action("doneButtonClicked", [this](ui::Control&) { doneButtonClicked(); });
}

// The width leaves 10 points on each side, matching the x of 10 used in updateViews. The height
// gives up 250 points plus a share that depends on the phone: a 414 by 896 screen in the last
// branch yields 394 by 574. The images are drawn at this size and the cards framed with it, so
// both must keep using this one method.
graphics::Rect MoodSummaryTotalViewController::frameForFirstChart() {
    const graphics::Rect screen = MobileUsable::mainScreenBoundsPortrait();
    double less = 250;
    if (MobileUsable::isPhone6()) less += 16;
    else if (MobileUsable::isPhone6Plus()) less += 39;
    else if (MobileUsable::isPhoneX() || MobileUsable::isPhoneX_Zoomed() || MobileUsable::isPhone11() ||
             MobileUsable::isPhone12Pro() || MobileUsable::isPhone12ProMax())
        less += 72;
    return {0, 0, screen.size.width - 20, screen.size.height - less};
}

long MoodSummaryTotalViewController::storedChartType() {
    const foundation::Value value = foundation::UserDefaults::standard()->objectForKey(kMoodSummaryChartTypeKey);
    if (value.isNull()) return 0;
    if (!value.isNumber()) return -1;
    const double number = value.doubleOr(-1);
    // The range check comes before the cast because converting NaN or a huge double to long is
    // undefined. Fractions are cut off, so 2.7 reads as 2. A stored 6 passes and a stored 9
    // becomes -1, yet both end in the default case of periodBounds and select every entry.
    if (!std::isfinite(number) || number < -1 || number > kPeriodCount) return -1;
    return long(number);
}

// The codes equal the picker's row numbers, so reordering the rows would change the meaning of
// values already stored. Codes 1 to 3 are calendar periods around now, while 4 and 5 reach back 30
// and 180 days and include the rest of today. Code 0 and unknown codes give no bounds.
std::optional<std::pair<foundation::Date, foundation::Date>> MoodSummaryTotalViewController::periodBounds(
    long code, foundation::Date now) {
    // Each period ends where the next one starts, so its last second's fractions count too.
    switch (code) {
        case 1: return std::pair{theYearStart(now), startOfNextDay(theYearEnd(now))};
        case 2: return std::pair{theQuarterStart(now), startOfNextDay(theQuarterEnd(now))};
        case 3: return std::pair{theMonthStart(now), startOfNextDay(theMonthEnd(now))};
        case 4: return std::pair{addDays(now, -30), startOfNextDay(now)};
        case 5: return std::pair{addDays(now, -180), startOfNextDay(now)};
        default: return std::nullopt;
    }
}

// Works only on the samples passed in, so a short period also limits the week and month figures.
// -1 stands for too little data, which is what MoodSummaryStatBar::setMoodLevel expects. Levels 8,
// 6 and 3 recorded 2, 10 and 40 days ago give a total of 17 / 3, about 5.7, a week of 8 and a
// month of 14 / 2 = 7.
MoodSummaryAverages MoodSummaryTotalViewController::averages(const std::vector<MoodChartSample>& samples,
                                                             foundation::Date now) {
    // Leaving early also keeps the total from being divided by zero.
    if (samples.empty()) return {-1, -1, -1};
    double total = 0, week = 0, month = 0;
    long weekCount = 0, monthCount = 0;
    for (const auto& sample : samples) {
        const double age = now.timeIntervalSince(sample.date);
        total += sample.level;
        // An entry dated in the future has a negative age and so counts for both the week and the
        // month.
        if (age < kWeekSeconds) {
            week += sample.level;
            ++weekCount;
        }
        if (age < kMonthSeconds) {
            month += sample.level;
            ++monthCount;
        }
    }
    MoodSummaryAverages result;
    result.total = total / double(samples.size());
    result.lastWeek = weekCount > 0 ? week / double(weekCount) : -1;
    // Every entry of the last week is also counted for the month, so a larger month count means at
    // least one entry is between 7 and 31 days old. Without one the month would merely repeat the
    // week, and -1 is returned instead.
    result.lastMonth = monthCount > weekCount ? month / double(monthCount) : -1;
    return result;
}

// Gives the samples oldest first. Without an app delegate or an object context the result is
// empty, which the callers treat like a period with no entries.
std::vector<MoodChartSample> MoodSummaryTotalViewController::fetchPeriod() {
    auto delegate = MoodAppDelegate::sharedDelegate();
    auto context = delegate ? delegate->managedObjectContext() : nullptr;
    if (!context) return {};
    data::FetchRequest request(kMoodRecordEntityName);
    // The bounds are worked out anew from the current time on each fetch. The start is inclusive
    // and the end exclusive, as periodBounds defines them, so an entry at exactly midnight after
    // the last day is left out.
    if (const auto bounds = periodBounds(storedChartType(), foundation::Date::now())) {
        request.predicate = data::Predicate::parse(
            "date >= %@ AND date < %@", {foundation::Value(bounds->first), foundation::Value(bounds->second)});
    }
    request.sortDescriptors = {{"date", true}};
    foundation::Error error;
    const auto objects = context->executeFetchRequest(request, &error);
    if (!error.domain.empty()) foundation::logWarning("summary", "fetch failed: " + error.description);
    return MoodChartSamples(moodObjectsOfClass<MoodRecord>(objects));
}

// The one place where data, averages, images and flags are replaced together, so that they
// describe the same fetch. It may run before the view has loaded: the results are then kept, and
// viewDidLoad puts them on screen through updateViews.
void MoodSummaryTotalViewController::reloadMoodRecords() {
    ++reloadCount_;
    const auto samples = fetchPeriod();
    recordCount_ = samples.size();
    averages_ = averages(samples, foundation::Date::now());
    const graphics::Size size = frameForFirstChart().size;
    alltimeImage_ = MoodDrawChart::drawAlltimeChartImage(samples, size);
    weeklyImage_ = MoodDrawChart::drawWeeklyChartImage(samples, size, false);
    dailyImage_ = MoodDrawChart::drawDailyChartImage(samples, size, false);
    // Read right after this page's own drawing (the flags are the process's); a period without entries
    // draws nothing and has too little data as well.
    notEnoughAlltime_ = alltimeImage_.isNull() || MoodDrawChart::notEnoughDataAlltime();
    notEnoughWeekly_ = weeklyImage_.isNull() || MoodDrawChart::notEnoughDataWeekly();
    notEnoughDaily_ = dailyImage_.isNull() || MoodDrawChart::notEnoughDataDaily();
    if (isViewLoaded()) updateViews();
    // Set even if the view is not loaded, since viewWillAppear needs to know only whether the kept
    // state is current.
    dataUpToDate_ = true;
}

// Fetches and draws nothing, so it can be repeated whenever the layout or outlets need the kept
// state applied again.
void MoodSummaryTotalViewController::updateViews() {
    if (!isViewLoaded()) return;
    const graphics::Rect chart = frameForFirstChart();
    const graphics::Rect frame{10, 10, chart.size.width, chart.size.height};
    // Only the trend card is told the period code; the other two get no period.
    if (chartViewAlltime_) chartViewAlltime_->prepareAllWithFrame(frame, alltimeImage_, storedChartType());
    const double pageWidth = MobileUsable::mainScreenBoundsPortrait().size.width;
    if (chartViewWeekly_) {
        chartViewWeekly_->prepareAllWithFrame(frame, weeklyImage_, std::nullopt, std::nullopt);
        // The shift starts from the x that prepareAllWithFrame leaves. From 10, on a page 375
        // wide, the weekly card lands at 385 and the daily card at 760.
        chartViewWeekly_->setX(chartViewWeekly_->x() + pageWidth);
    }
    if (chartViewDaily_) {
        chartViewDaily_->prepareAllWithFrame(frame, dailyImage_, std::nullopt, std::nullopt);
        chartViewDaily_->setX(chartViewDaily_->x() + 2 * pageWidth);
    }
    // Only a change is applied: setting the overlay hides an info text the person opened.
    for (const auto& [card, notEnough] : {std::pair{chartViewAlltime_, notEnoughAlltime_}, std::pair{chartViewWeekly_, notEnoughWeekly_},
                                          std::pair{chartViewDaily_, notEnoughDaily_}}) {
        if (card && card->notEnoughData() != notEnough) card->setNotEnoughData(notEnough);
    }
    if (totalStatBar_) totalStatBar_->setMoodLevel(averages_.total);
    if (weekStatBar_) weekStatBar_->setMoodLevel(averages_.lastWeek);
    if (monthStatBar_) monthStatBar_->setMoodLevel(averages_.lastMonth);

    const ClassLayout layout = layoutForDevice();
    if (backgroundView_) backgroundView_->setHeight(layout.backgroundHeight);
    if (bottomView_) bottomView_->setY(layout.bottomY);
    for (const auto& bar : {totalStatBar_, weekStatBar_, monthStatBar_}) {
        if (bar) bar->setWidth(layout.barWidth);
    }
    // Placed from the layout height rather than the initial centre, because the background has
    // just been resized: with a height of 650 and dots 20 high, y becomes 615.
    if (pageControl_) pageControl_->setY(layout.backgroundHeight - pageControl_->height() - 15);
}

void MoodSummaryTotalViewController::invalidate() {
    if (!foundation::isMainThread()) {
        // Only a weak reference crosses to the main queue, so a pending call does not keep a
        // closed page alive. Once it runs, the locked pointer holds the controller until the
        // reload is done.
        auto weak = weak_from_this();
        foundation::Queue::main()->async([weak] {
            if (auto self = std::dynamic_pointer_cast<MoodSummaryTotalViewController>(weak.lock())) self->invalidate();
        });
        return;
    }
    // A view that is loaded but in no window counts as off screen. Drawing three charts is put off
    // until viewWillAppear finds the flag cleared, and several changes in between cost one reload.
    if (isViewLoaded() && view()->window()) reloadMoodRecords();
    else dataUpToDate_ = false;
}

double MoodSummaryTotalViewController::screenWidth() {
    const graphics::Size size = ui::Screen::main().bounds().size;
    // The shorter side is the portrait width even while the screen is reported in landscape: 667
    // by 375 gives 375.
    return std::min(size.width, size.height);
}

double MoodSummaryTotalViewController::screenHeight() { return ui::Screen::main().bounds().size.height; }

// Needs a loaded view to add the container to, so viewDidLoad calls it. When the load fails, the
// container stays null and the other picker methods return early or skip their work.
void MoodSummaryTotalViewController::loadPicker() {
    foundation::Error error;
    if (!ui::InterfaceLoader::load("MoodPickerView", this, &error)) {
        foundation::logError("summary", "MoodPickerView: " + error.description);
        return;
    }
    if (!filterContainer_) return;
    view()->addSubview(filterContainer_);
    filterContainer_->setBackgroundColor(themeOrange());
    if (doneButton_) doneButton_->setTitle(foundation::localizedString("Done"));
    // Stays hidden until the period button is first pressed; being parked off screen is handled
    // separately by adjustPickerView.
    filterContainer_->setHidden(true);
    if (pickerView_) {
        auto self = sharedAs<MoodSummaryTotalViewController>();
        pickerView_->setDataSource(std::static_pointer_cast<ui::PickerViewDataSource>(self));
        pickerView_->setDelegate(std::static_pointer_cast<ui::PickerViewDelegate>(self));
        // The rows come from this object, so the data source is set and the rows are loaded before
        // one is selected.
        pickerView_->reloadAllComponents();
        const long code = storedChartType();
        // An unknown code shows row 0, as the data does.
        pickerView_->selectRow(code >= 0 && code < kPeriodCount ? std::size_t(code) : 0, 0, false);
    }
    if (pickerOverlayView_ && pickerView_) pickerOverlayView_->setHostPickerView(pickerView_);
}

// Sizes the panel for the current screen and leaves it parked just below the bottom edge. Its
// height is 160 + 44 = 204, with the top 44 points kept clear above the wheel. The wheel is 320
// wide and centred, so on a screen 375 wide it starts at 27.5.
void MoodSummaryTotalViewController::adjustPickerView() {
    if (!filterContainer_) return;
    const double width = screenWidth();
    filterContainer_->setFrame({0, screenHeight(), width, pickerHeight() + kPickerBarHeight});
    if (pickerContainer_) {
        pickerContainer_->setFrame({0, kPickerBarHeight, width, pickerHeight()});
        pickerContainer_->setBackgroundColor(themeOrange());
    }
    const graphics::Rect wheel{(width - 320) / 2, 0, 320, pickerHeight()};
    if (pickerOverlayView_) pickerOverlayView_->setFrame(wheel);
    if (pickerView_) pickerView_->setFrame(wheel);
    setPickerViewVisible(false, false);
}

void MoodSummaryTotalViewController::setPickerViewVisible(bool visible, bool animated) {
    if (!filterContainer_) return;
    // When shown, the panel's bottom edge meets the view's: in a view 667 high, a panel of 204
    // moves to y 463.
    const double y = visible ? double(float(view()->height())) - filterContainer_->height() : screenHeight();
    auto container = filterContainer_;
    // The closure holds its own shared pointer to the container and does not touch the controller,
    // so the animation does not depend on the page still existing.
    if (animated) ui::animate(kPickerAnimationDuration, [container, y] { container->setY(y); });
    else container->setY(y);
}

void MoodSummaryTotalViewController::doneButtonClicked() {
    if (auto delegate = MoodAppDelegate::sharedDelegate(); delegate && pickerView_) {
        // The choice is handed over before the reload, because fetchPeriod and the trend card read
        // the period back from the user defaults. A negative row becomes 0, meaning every entry.
        delegate->setChartType(int32_t(std::max(0L, pickerView_->selectedRowInComponent(0))));
    }
    reloadMoodRecords();
    updateViews();
    setPickerViewVisible(false, true);
}

// The order matters: the panel is unhidden and raised above the cards, adjustPickerView then parks
// it below the edge, and only after that does the animation start, so it slides up from the bottom
// each time.
void MoodSummaryTotalViewController::moodSummaryStartDateClicked() {
    if (!filterContainer_) return;
    filterContainer_->setHidden(false);
    view()->bringSubviewToFront(filterContainer_.get());
    adjustPickerView();
    setPickerViewVisible(true, true);
}

// The graph screen is wrapped in its own navigation controller and presented over this page, which
// leaves the tab's own navigation as it was.
void MoodSummaryTotalViewController::moodSummaryChartViewClicked() {
    auto graph = std::make_shared<MoodSummaryGraphViewController>("MoodSummaryGraphViewController");
    auto navigation = std::make_shared<MoodLandscpeOnlyNavigationController>(graph);
    navigation->setNavigationBarHidden(true, false);
    presentViewController(navigation, true);
}

std::size_t MoodSummaryTotalViewController::numberOfComponents(ui::PickerView&) { return 1; }

std::size_t MoodSummaryTotalViewController::numberOfRowsInComponent(ui::PickerView&, std::size_t) {
    return kPeriodCount;
}

std::string MoodSummaryTotalViewController::titleForRow(ui::PickerView&, std::size_t row, std::size_t) {
    // The row number is passed on as the period code, so the wheel and the trend card take their
    // wording from the same function.
    return MoodSummaryChartView::summaryType(long(row));
}

std::optional<graphics::AttributedString> MoodSummaryTotalViewController::attributedTitleForRow(ui::PickerView& picker,
                                                                                               std::size_t row,
                                                                                               std::size_t component) {
    graphics::TextAttributes attributes;
    // White keeps the rows readable on the orange set behind the wheel.
    attributes.foregroundColor = graphics::Color::white();
    return graphics::AttributedString(titleForRow(picker, row, component), attributes);
}

void MoodSummaryTotalViewController::scrollViewDidScroll(ui::ScrollView& scrollView) {
    const double width = scrollView.bounds().size.width;
    // Before layout there is no page to tell; a bounce past the last page stays on it.
    if (!(width > 0) || !pageControl_) return;
    // Rounding switches the dot halfway between pages: on a page 375 wide, an offset of 200 is
    // 0.53 and already counts as page 1. An offset of -40 from a bounce rounds to 0.
    const float page = std::round(float(scrollView.contentOffset().x / width));
    // Must precede the cast to long, which is undefined for an infinite or NaN value.
    if (!std::isfinite(page)) return;
    pageControl_->setCurrentPage(unsigned(std::clamp(long(page), 0L, 2L)));
}

// The outlets are already bound when this runs. The page control and scroll view are set up first,
// then the kept state is shown, then the picker is loaded; from viewWillAppear on, the page relies
// on that being finished.
void MoodSummaryTotalViewController::viewDidLoad() {
    MoodViewController::viewDidLoad();
    if (backgroundView_) {
        const int family = MoodDeviceClass();
        const double up = (MoodIsFourInchScreen() || family == 5 || family == 6) ? 14 : 17;
        pageControl_ = CustomPageControl::initWithCenter(
            {backgroundView_->width() / 2, backgroundView_->height() - up}, 3);
        pageControl_->setAutoresizingMask(ui::AutoresizingFlexibleLeftMargin | ui::AutoresizingFlexibleRightMargin |
                                          ui::AutoresizingFlexibleTopMargin | ui::AutoresizingFlexibleBottomMargin);
        pageControl_->setAccessibilityIdentifier("summaryPageControl");
        backgroundView_->addSubview(pageControl_);
    }
    if (scrollView_) {
        // Three pages side by side; a content height of 1 leaves nothing to scroll vertically.
        scrollView_->setContentSize({3 * screenWidth(), 1});
        scrollView_->setPagingEnabled(true);
        scrollView_->setDelegate(std::static_pointer_cast<ui::ScrollViewDelegate>(sharedAs<MoodSummaryTotalViewController>()));
    }
    if (totalStatBar_ && totalStatBar_->titleLabel()) totalStatBar_->titleLabel()->setText(foundation::localizedString("Total"));
    if (weekStatBar_ && weekStatBar_->titleLabel()) weekStatBar_->titleLabel()->setText(foundation::localizedString("Last week"));
    if (monthStatBar_ && monthStatBar_->titleLabel()) monthStatBar_->titleLabel()->setText(foundation::localizedString("Last month"));
    struct Info {
        // A reference to the member pointer, valid because the table lives only as long as this
        // call.
        const std::shared_ptr<MoodSummaryChartView>& card;
        const char* title;
        const char* text;
        const char* name;
    };
    const Info infos[] = {
        {chartViewAlltime_, "Mood Trend",
         "This chart shows how your mood changes on average. Rather than pointing out occasional ups and downs, "
         "this chart will indicate, for example, that you started feeling generally better several days ago "
         "compared to how you were last month.",
         "Trend"},
        {chartViewWeekly_, "Weekly Cycle",
         "This chart shows how you tend to feel each day of your usual week. Should the lightened area around the "
         "chart be narrow \u2014 you tend to feel that particular way this day, should it be wide \u2014 there's no "
         "association of your mood and this day of the week.",
         "Weekly"},
        {chartViewDaily_, "Daily Cycle",
         "This chart shows how you tend to feel during your usual day. Should the lightened area around the chart be "
         "narrow \u2014 you tend to feel that particular way at this time of the day, should it be wide \u2014 "
         "there's no association of your mood and this time of the day.",
         "Daily"},
    };
    for (const auto& info : infos) {
        if (!info.card) continue;
        if (info.card->infoTitleLabel()) info.card->infoTitleLabel()->setText(foundation::localizedString(info.title));
        if (info.card->infoLabel()) info.card->infoLabel()->setText(foundation::localizedString(info.text));
        // Names for scripts and tests: one set per card.
        const std::string name = info.name;
        info.card->setAccessibilityIdentifier("summaryCard" + name);
        if (info.card->buttonStart()) info.card->buttonStart()->setAccessibilityIdentifier("summary" + name + "Period");
        if (info.card->tagButton()) info.card->tagButton()->setAccessibilityIdentifier("summary" + name + "Graph");
        if (info.card->infoButton()) info.card->infoButton()->setAccessibilityIdentifier("summary" + name + "Info");
        if (info.card->infoHideButton())
            info.card->infoHideButton()->setAccessibilityIdentifier("summary" + name + "InfoHide");
    }
    // Shows what an earlier reload computed, or the initial values if there was none;
    // viewWillAppear then reloads if the state is out of date.
    updateViews();
    if (chartViewAlltime_) {
        // Only the trend card reports taps here, so only it can open the graph or the period
        // picker.
        chartViewAlltime_->setDelegate(this);
        chartViewAlltime_->setHasTagButton(true);
    }
    loadPicker();
    std::weak_ptr<bool> alive = alive_;
    // Reapplies the kept state and layout on becoming active, even when the page is off screen.
    // Whether to fetch again is decided by the constructor's observer of the same notification.
    activeObserver_ = foundation::NotificationCenter::defaultCenter()->addObserver(
        ui::kApplicationDidBecomeActiveNotification, [this, alive](const foundation::Notification&) {
            if (alive.lock()) updateViews();
        });
}

void MoodSummaryTotalViewController::viewWillAppear(bool animated) {
    MoodViewController::viewWillAppear(animated);
    // True on the first appearance, since the flag starts out false, and after any change that
    // came while the page was off screen.
    if (!dataUpToDate_) reloadMoodRecords();
    if (chartViewAlltime_) chartViewAlltime_->setHasTagButton(true);
    if (chartViewWeekly_) chartViewWeekly_->setHasTagButton(false);
    if (chartViewDaily_) chartViewDaily_->setHasTagButton(false);
    // Puts away a picker left open when the page was last covered.
    setPickerViewVisible(false, false);
}

void MoodSummaryTotalViewController::viewDidAppear(bool animated) {
    MoodViewController::viewDidAppear(animated);
    // Frames the picker again with the screen size now in force, since it may have changed while
    // another screen was shown.
    adjustPickerView();
}
