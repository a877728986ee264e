/*
 * Builds the landscape graph screen from two reads of the store. The notes are scanned for tags
 * that carry a number, which become the rows of a sliding drawer, and the dated records become the
 * entries of a GraphView. viewDidLoad does this in a fixed order, because the drawer's height
 * needs the tag count, its resting places need the sized top bar, and its pan must be tied to an
 * existing graph view. Tapping a row changes the list of selected statistics, and that list is
 * handed to the graph, which reports back through the delegate calls that show and hide the
 * loading overlay. Rows, selection and graph share the same statistic objects, so a selected tag
 * is recognised by pointer.
 */
#include "app/statistics/MoodSummaryGraphViewController.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/support/MobileUsableDevice.h"
#include "app/core/support/MoodDateHelpers.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "app/statistics/MoodGraphSettingsViewController.h"
#include "app/statistics/graph/GraphDeviceTables.h"
#include "platform/data/Context.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Calendar.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Regex.h"
#include "platform/foundation/String.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Event.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"

namespace {

// Also stands in for the top bar's lower edge in tagContainerViewYMax when that bar is not bound.
constexpr double kTopBarHeight = 52;
constexpr double kNavBarHeight = 32;
constexpr double kRowHeight = 28;
// Replaces the y of the device's graph frame, so the graph starts below the 52-point top bar.
constexpr double kGraphY = 63;
constexpr double kHandleReach = 30;

// A negative class counts as not notched, hence the lower bound.
bool notchedClass() { return MoodDeviceClass() >= 0 && MoodDeviceClass() <= 4; }

// The main screen's width in landscape, the only way this screen shows: the view loads before the
// presentation has turned the interface.
double landscapeWidth() {
    // The bounds may still be portrait at load, so the longer side is taken: 375 by 667 gives 667
    // either way.
    const graphics::Size size = ui::Screen::main().bounds().size;
    return std::max(size.width, size.height);
}

// The number at the start of a tag's value, read without the locale: digits, at most one ".", digits.
std::size_t numberPrefixLength(const std::string& text) {
    // Returns a length, so the caller can cut number and unit apart: "72.5kg" gives 4, ".5" gives
    // 2, "." gives 1 and "kg" gives 0.
    std::size_t i = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i < text.size() && text[i] == '.') ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i;
}

// The value of such a number: 0 for no digits, none when a double cannot hold it.
std::optional<double> numberValue(const std::string& text) {
    double value = 0;
    // Accepts "5." and ".5" as well as plain digits, and reports an error for "" and ".".
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec == std::errc::result_out_of_range) return std::nullopt;
    // A failed parse without a single digit counts as 0, so "#coffee:" is a valued tag with the
    // value 0.
    if (result.ec != std::errc() || !std::isfinite(value)) return text.find_first_of("0123456789") == std::string::npos
                                                                    ? std::optional<double>(0)
                                                                    : std::nullopt;
    return value;
}

}  // namespace

// Folds the notes into one statistic per key. For example "#Weight:72,5kg" becomes the name
// "weight", the value 72.5 and the unit "kg" under the key "weight:kg"; a second note with
// "#weight:70kg" then makes the minimum 70, the maximum 72.5 and the count 2.
MoodValuedTagTable MoodValuedTagsOfNotes(const std::vector<std::string>& notes) {
    // Compiled once and kept for later calls. If it cannot be compiled, the table comes back empty
    // and the drawer stays hidden.
    static const std::optional<foundation::Regex> pattern =
        foundation::Regex::create("#[\\w\\-'\\_]+:([0-9]*[\\.,]?[0-9]*)[\\w\\-'\\_]*");
    MoodValuedTagTable table;
    if (!pattern) return table;
    for (const std::string& note : notes) {
        std::vector<std::string> seen;
        for (const auto& match : pattern->matches(note)) {
            // Drops the leading "#". The match is taken apart by hand from here on, since the unit
            // is needed as well as the number.
            const std::string r = match.text().substr(1);
            const std::size_t colon = r.find(':');
            if (colon == std::string::npos) continue;
            const std::string name = r.substr(0, colon);
            std::string rest = r.substr(colon + 1);
            // The parser knows only the point as decimal sign. The pattern lets at most one comma
            // in, the one inside the number, so the unit is not altered.
            std::replace(rest.begin(), rest.end(), ',', '.');
            const std::size_t length = numberPrefixLength(rest);
            const std::optional<double> value = numberValue(rest.substr(0, length));
            // Skipped before the key is noted as seen, so a later usable value of the same tag in
            // this note can still count.
            if (!value) continue;
            const std::string lowerName = foundation::lowercased(name);
            const std::string unit = foundation::lowercased(rest.substr(length));
            // The pattern allows no colon in a name, so the first colon of a key ends the name;
            // tagByIndex relies on that.
            const std::string key = lowerName + ":" + unit;
            // Within one note the first value wins: "#run:5km #run:8km" adds 5 and ignores 8.
            // "#run:5km #run:30min" adds both, as the units make two keys.
            if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
            auto found = table.completionOptions.find(key);
            if (found != table.completionOptions.end()) {
                MoodThirdValue& stats = *found->second;
                stats.setMaxValue(std::max(stats.maxValue(), *value));
                stats.setMinValue(std::min(stats.minValue(), *value));
                stats.setCount(stats.count() + 1);
            } else {
                auto stats = std::make_shared<MoodThirdValue>();
                stats->setMinValue(*value);
                stats->setMaxValue(*value);
                stats->setCount(1);
                stats->setUnitValue(unit);
                stats->setTagName(lowerName);
                table.completionOptions.emplace(key, std::move(stats));
            }
            seen.push_back(key);
        }
    }
    // The map runs in key order, where "run2:km" comes before "run:km" because "2" sorts before
    // ":". Sorting by the bare name below puts "run" first.
    for (const auto& [key, value] : table.completionOptions) table.orderedKeys.push_back(key);
    // By name; one name's units keep the map's order, so the table is the same at every load.
    std::stable_sort(table.orderedKeys.begin(), table.orderedKeys.end(), [&](const std::string& a, const std::string& b) {
        return table.completionOptions.at(a)->tagName() < table.completionOptions.at(b)->tagName();
    });
    return table;
}

// Expects first and last in date order, as addGraphView takes them from the sorted records. A
// missing date is replaced by now.
std::pair<foundation::Date, foundation::Date> MoodGraphDateRange(std::optional<foundation::Date> first,
                                                                 std::optional<foundation::Date> last,
                                                                 foundation::Date now) {
    // Whole local days: the first day's midnight to the last second before the day after the last entry's,
    // so a 25-hour day keeps its last hour; fewer than ten days become the ten ending with the last day.
    const foundation::Date end = lastSecondOfDay(last.value_or(now));
    foundation::Date start = onlyDate(first.value_or(now));
    // The short range is counted back from the end and not from now, so a few old entries stay on
    // the axis.
    if (!first || daysBetweenDateOne(start, end) <= 9) start = addDays(end, -10);
    return {start, end};
}

// One tag gives 50 points and four give 134. The cap of 162 equals 28 * 5 + 22, so the height
// grows evenly up to five rows, and further rows have to be scrolled to.
double MoodGraphDrawerHeight(std::size_t keys) {
    if (keys == 0) return 0;
    if (keys >= 5) return 162;
    return kRowHeight * double(keys) + 22;
}

MoodSummaryGraphViewController::~MoodSummaryGraphViewController() {
    // The view hierarchy shares ownership of the graph view, which may therefore outlive this
    // controller, so its link back is cut here.
    if (graphView_) graphView_->setDelegate({});
}

void MoodSummaryGraphViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    // These strings are the names the interface file connects to, so a rename has to happen in
    // both places. An outlet that is not bound stays null, which is why the methods below test
    // each one before use.
    bindings.outlet("tagContainerView", tagContainerView_);
    bindings.outlet("tagTableView", tagTableView_);
    bindings.outlet("pinchImageView", pinchImageView_);
    bindings.outlet("topBackgroundView", topBackgroundView_);
    bindings.outlet("navBarContainer", navBarContainer_);
    bindings.outlet("titleLabel", titleLabel_);
    bindings.outlet("settingsButton", settingsButton_);
    bindings.outlet("doneButton", doneButton_);
    bindings.action("openGraphSettings", [this](ui::Control&) { openGraphSettings(); });
    bindings.action("doneClick", [this](ui::Control&) { doneClick(); });
}

ui::InterfaceOrientation MoodSummaryGraphViewController::interfaceOrientation() const {
    return ui::Application::shared().statusBarOrientation() == ui::InterfaceOrientation::LandscapeLeft
               ? ui::InterfaceOrientation::LandscapeLeft
               : ui::InterfaceOrientation::LandscapeRight;
}

ui::InterfaceOrientation MoodSummaryGraphViewController::preferredInterfaceOrientationForPresentation() const {
    // While the status bar is in portrait this asks for landscape left, whereas
    // interfaceOrientation() answers landscape right for the same state. In landscape the two
    // agree.
    return ui::isLandscape(ui::Application::shared().statusBarOrientation()) ? interfaceOrientation()
                                                                               : ui::InterfaceOrientation::LandscapeLeft;
}

void MoodSummaryGraphViewController::viewDidLoad() {
    MoodViewController::viewDidLoad();
    // The handlers below take a weak reference: pan_ belongs to this controller, and a strong one
    // inside its handler would form a cycle that keeps both alive.
    std::weak_ptr<MoodSummaryGraphViewController> weak = sharedAs<MoodSummaryGraphViewController>();
    smoothObserver_ = foundation::NotificationCenter::defaultCenter()->addObserver(
        kMoodGraphSmoothChangedNotification, [weak](const foundation::Notification&) {
            if (auto self = weak.lock()) self->graphSmoothChanged();
        });
    setTitle(foundation::localizedString("Graph"));
    if (titleLabel_) titleLabel_->setText(title());
    if (doneButton_) doneButton_->setTitle(foundation::localizedString("Done"));
    completionOptions_.clear();
    if (tagContainerView_) tagContainerView_->setBackgroundPatternImage(ui::imageNamed("moodTexturePaper"));
    // Comes before the drawer is sized and the table gets its data source, as both read
    // orderedKeys_.
    loadTags();
    addGraphView();
    // Sizes the top bar first, because the drawer's resting places are measured from its lower
    // edge.
    updateOrientationTo(interfaceOrientation());
    setTagContainerViewHeight();
    // The flag is false until the first viewDidAppear, so during the first presentation content
    // that reaches beyond the view is still drawn.
    view()->setClipsToBounds(shouldKeepStatusBarBackground_);
    pan_ = std::make_shared<ui::PanGestureRecognizer>([weak](ui::GestureRecognizer& recognizer) {
        if (auto self = weak.lock()) self->panGestureSelector(static_cast<ui::PanGestureRecognizer&>(recognizer));
    });
    // Keeps two-finger gestures out of the drawer's drag.
    pan_->setMaximumNumberOfTouches(1);
    pan_->setDelegate(std::static_pointer_cast<ui::GestureRecognizerDelegate>(sharedAs<MoodSummaryGraphViewController>()));
    // The recogniser covers the whole view; shouldReceiveTouch, reached through the delegate set
    // above, narrows it to the handle.
    view()->addGestureRecognizer(pan_);
    // A drag that starts on the handle's zone over the graph moves the drawer, not the graph.
    if (graphView_) graphView_->graphScrollView()->panGestureRecognizer()->requireToFail(pan_);
    if (tagTableView_) {
        auto self = sharedAs<MoodSummaryGraphViewController>();
        tagTableView_->setDataSource(self);
        tagTableView_->setTableDelegate(self);
        tagTableView_->reloadData();
    }
    if (tagContainerView_ && topBackgroundView_) {
        tagContainerView_->setX(tagContainerX(tagContainerView_->width()));
        if (orderedKeys_.empty()) {
            // Hiding also turns the drag off, since shouldReceiveTouch refuses touches while the
            // drawer is hidden.
            tagContainerView_->setHidden(true);
            tagContainerView_->setY(topBackgroundView_->frame().maxY() - heightMenu_);
        } else {
            // Starts closed, with just the handle's height showing below the top bar.
            tagContainerView_->setY(tagContrainerViewYMin());
        }
        // The drawer slides out from behind the top bar, so it must lie below it. This also puts
        // it below the graph, which viewWillAppear corrects.
        view()->sendSubviewToBack(tagContainerView_.get());
    }
    if (notchedClass()) {
        if (settingsButton_) settingsButton_->setX(56);
        // Relative to the button's present place, so running it again on the same view would shift
        // the button another 50 points. The settings button above gets an absolute x instead.
        if (doneButton_) doneButton_->setX(doneButton_->x() - 50);
    }
}

void MoodSummaryGraphViewController::viewWillAppear(bool animated) {
    MoodViewController::viewWillAppear(animated);
    if (tagContainerView_) tagContainerView_->setX(tagContainerX(tagContainerView_->width()));
    // viewDidLoad left the drawer at the very back. Sending the graph behind it gives the order
    // graph, drawer, bars; without this the graph would cover the opened drawer.
    if (graphView_) view()->sendSubviewToBack(graphView_.get());
}

void MoodSummaryGraphViewController::viewDidAppear(bool animated) {
    MoodViewController::viewDidAppear(animated);
    view()->setClipsToBounds(true);
    shouldKeepStatusBarBackground_ = true;
}

void MoodSummaryGraphViewController::loadTags() {
    completionOptions_.clear();
    orderedKeys_.clear();
    auto delegate = MoodAppDelegate::sharedDelegate();
    auto context = delegate ? delegate->managedObjectContext() : nullptr;
    // Without a store the lists stay empty, and the drawer is then hidden.
    if (!context) return;
    data::FetchRequest request(kMoodDescriptionEntityName);
    foundation::Error error;
    const auto objects = context->executeFetchRequest(request, &error);
    // A failed fetch is logged and not shown; the work goes on with whatever objects came back.
    if (!error.domain.empty()) foundation::logWarning("graph", "fetch failed: " + error.description);
    std::vector<std::string> notes;
    for (const auto& description : moodObjectsOfClass<MoodDescription>(objects))
        if (auto comment = description->comment()) notes.push_back(std::move(*comment));
    MoodValuedTagTable table = MoodValuedTagsOfNotes(notes);
    completionOptions_ = std::move(table.completionOptions);
    orderedKeys_ = std::move(table.orderedKeys);
}

std::vector<std::shared_ptr<MoodRecord>> MoodSummaryGraphViewController::memoryRecords() {
    auto delegate = MoodAppDelegate::sharedDelegate();
    auto context = delegate ? delegate->managedObjectContext() : nullptr;
    if (!context) return {};
    data::FetchRequest request(kMoodRecordEntityName);
    // Oldest first. addGraphView depends on this when it takes the first and last objects as the
    // ends of the range.
    request.sortDescriptors = {{"date", true}};
    foundation::Error error;
    const auto objects = context->executeFetchRequest(request, &error);
    if (!error.domain.empty()) foundation::logWarning("graph", "fetch failed: " + error.description);
    return moodObjectsOfClass<MoodRecord>(objects);
}

void MoodSummaryGraphViewController::addGraphView() {
    // Goes up before the graph is built and stays until graphViewDidUpdate takes it down.
    hud_ = ui::ProgressOverlay::showAddedTo(view(), true);
    hud_->setLabelText(foundation::localizedString("Loading graph data..."));
    // Copies of date, level and note: a merge may delete the records while the screen is open.
    GraphDataObjects objects;
    for (const auto& record : memoryRecords()) {
        const auto date = record->date();
        // An entry without a date has no place on the time axis. One without a description is
        // kept, just without a note.
        if (!date) continue;
        auto description = record->moodDescription();
        objects.push_back(std::make_shared<GraphDataObject>(
            GraphDataObject{*date, record->moodLevel(), description ? description->comment() : std::nullopt}));
    }
    std::optional<foundation::Date> first, last;
    // Read before the objects are moved into the graph view, after which the list must not be
    // used.
    if (!objects.empty()) {
        first = objects.front()->time;
        last = objects.back()->time;
    }
    const auto [start, end] = MoodGraphDateRange(first, last, foundation::Date::now());
    graphics::Rect frame = MoodGraphFrameForDevice();
    std::weak_ptr<GraphViewDelegate> self = std::static_pointer_cast<GraphViewDelegate>(sharedAs<MoodSummaryGraphViewController>());
    graphView_ = GraphView::initWithFrame(frame, std::move(objects), selectedTags_, start, end, self);
    // Index 0 places the graph behind the views that came from the interface file.
    view()->insertSubview(graphView_, 0);
    frame.origin.y = kGraphY;
    graphView_->setFrame(frame);
}

void MoodSummaryGraphViewController::graphViewWillUpdate(GraphView&) {
    // The overlay from addGraphView may still be up. A second one would overwrite the pointer and
    // leave the first on screen with nothing to hide it.
    if (hud_) return;
    hud_ = ui::ProgressOverlay::showAddedTo(view(), true);
    hud_->setLabelText(foundation::localizedString("Loading graph data..."));
}

void MoodSummaryGraphViewController::graphViewDidUpdate(GraphView&) {
    if (!hud_) return;
    hud_->hide(true);
    // Cleared so that the next update can put up a new overlay.
    hud_.reset();
}

void MoodSummaryGraphViewController::updateOrientationTo(ui::InterfaceOrientation) {
    if (!isViewLoaded()) return;
    const double width = landscapeWidth();
    if (topBackgroundView_) {
        graphics::Rect frame = topBackgroundView_->frame();
        // Only the size changes. The origin from the interface file is kept, and with it the basis
        // of the drawer's lower stop.
        frame.size = {width, kTopBarHeight};
        topBackgroundView_->setFrame(frame);
    }
    if (navBarContainer_) {
        graphics::Rect frame = navBarContainer_->frame();
        frame.size = {width, kNavBarHeight};
        navBarContainer_->setFrame(frame);
    }
}

void MoodSummaryGraphViewController::setTagContainerViewHeight() {
    heightMenu_ = MoodGraphDrawerHeight(orderedKeys_.size());
    if (!tagContainerView_) return;
    const double width = tagContainerView_->width();
    // The y of 50 is provisional: viewDidLoad moves the drawer to its resting place afterwards
    // when the top bar is bound.
    tagContainerView_->setFrame({tagContainerX(width), 50, width, heightMenu_});
}

double MoodSummaryGraphViewController::tagContainerX(double width) const {
    // Centres the drawer: a width of 480 on a 667-point screen gives 93.5.
    return (landscapeWidth() - width) / 2;
}

// The closed stop. With the bar's edge at 52, three tags (height 106) and a handle of 20 points,
// it is 52 - 106 + 20 = -34; the drawer then ends at 72 and shows 20 points.
double MoodSummaryGraphViewController::tagContrainerViewYMin() const {
    const double handle = pinchImageView_ ? pinchImageView_->height() : 0;
    return tagContainerViewYMax() - heightMenu_ + handle;
}

// The open stop: the drawer's top edge meets the bar's lower edge, so its full height is visible.
double MoodSummaryGraphViewController::tagContainerViewYMax() const {
    return topBackgroundView_ ? topBackgroundView_->frame().maxY() : kTopBarHeight;
}

graphics::Rect MoodSummaryGraphViewController::handleZone() const {
    // An empty zone contains no point, so no drag can start.
    if (!pinchImageView_ || !tagContainerView_) return {};
    // In the screen's view, which holds the drawer.
    graphics::Rect zone = tagContainerView_->convertRectTo(pinchImageView_->frame(), tagContainerView_->superview().get());
    // Moving the top up by 30 and adding 60 to the height widens both sides equally: a handle from
    // 52 to 72 gives a zone from 22 to 102.
    zone.origin.y -= kHandleReach;
    zone.size.height += 2 * kHandleReach;
    return zone;
}

bool MoodSummaryGraphViewController::shouldReceiveTouch(ui::GestureRecognizer&, const ui::Touch& touch) {
    if (!tagContainerView_ || tagContainerView_->isHidden()) return false;
    auto hit = touch.view();
    // Checked before the zone, whose extra 30 points can reach over the table's rows; those
    // touches belong to scrolling and selecting.
    if (hit && tagTableView_ && hit->isDescendantOf(tagTableView_.get())) return false;
    return handleZone().contains(touch.locationInView(view().get()));
}

void MoodSummaryGraphViewController::panGestureSelector(ui::PanGestureRecognizer& recognizer) {
    const double y = recognizer.locationInView(view().get()).y;
    switch (recognizer.state()) {
        case ui::GestureState::Began: {
            // The touch-down point: the recogniser begins a few points further on.
            const graphics::Point start = {recognizer.locationInView(view().get()).x,
                                           y - recognizer.translationInView(view().get()).y};
            // Decided once per drag. Later changes of a drag that began elsewhere are ignored,
            // even if the finger crosses the handle.
            dragging_ = handleZone().contains(start);
            // Starting from the touch-down point lets the fall-through below make up the distance
            // already covered: down at 60 and begun at 70 moves the drawer 10 points at once.
            if (dragging_) lastY_ = start.y;
            [[fallthrough]];
        }
        case ui::GestureState::Changed: {
            if (!dragging_ || !tagContainerView_) return;
            // std::clamp requires the lower stop not to exceed the upper one, which holds while
            // the handle is no taller than the drawer; with one tag the drawer is 50 points high.
            const double next = std::clamp(tagContainerView_->y() + y - lastY_, tagContrainerViewYMin(), tagContainerViewYMax());
            // Follows the finger even while the drawer is held at a stop, so turning back moves it
            // immediately instead of after the overshoot is undone.
            lastY_ = y;
            tagContainerView_->setY(next);
            return;
        }
        case ui::GestureState::Ended:
        case ui::GestureState::Cancelled: {
            if (!dragging_ || !tagContainerView_) return;
            dragging_ = false;
            // Half the drawer's height is measured from the closed stop. With the stop at -34 and
            // a height of 106 the limit is 19, so letting go at 19 closes the drawer and at 20
            // opens it.
            const bool open = tagContainerView_->y() > tagContrainerViewYMin() + heightMenu_ / 2;
            const double target = open ? tagContainerViewYMax() : tagContrainerViewYMin();
            // The animation holds the drawer itself and not the controller, so it does not depend
            // on the controller's lifetime.
            auto drawer = tagContainerView_;
            ui::animate(0.25, [drawer, target] { drawer->setY(target); });
            return;
        }
        default: return;
    }
}

// Cuts the unit off the key: "weight:kg" gives "weight", and "mood:" without a unit gives "mood".
// A row beyond the end gives an empty string.
std::string MoodSummaryGraphViewController::tagByIndex(std::size_t row) const {
    if (row >= orderedKeys_.size()) return {};
    const std::string& key = orderedKeys_[row];
    return key.substr(0, key.find(':'));
}

int32_t MoodSummaryGraphViewController::checkedType(const std::shared_ptr<MoodThirdValue>& value) const {
    // Compares pointers, not names or values, so it finds just the objects that came out of
    // completionOptions_.
    const auto found = std::find(selectedTags_.begin(), selectedTags_.end(), value);
    if (found == selectedTags_.end()) return 0;
    // Places count from 1, because 0 means not selected. If the first of three tags is removed,
    // the other two go from 2 and 3 to 1 and 2.
    const auto position = int32_t(found - selectedTags_.begin()) + 1;
    return position > int32_t(kMaximumSelectedTags) ? 0 : position;
}

std::size_t MoodSummaryGraphViewController::numberOfSections(ui::TableView&) { return 1; }

std::size_t MoodSummaryGraphViewController::numberOfRowsInSection(ui::TableView&, std::size_t) { return orderedKeys_.size(); }

// MoodGraphDrawerHeight multiplies the same constant, so the drawer keeps fitting its rows.
double MoodSummaryGraphViewController::heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) { return kRowHeight; }

std::shared_ptr<ui::TableViewCell> MoodSummaryGraphViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                         const ui::IndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<MoodTagGraphCell>(table.dequeueReusableCellWithIdentifier(MoodTagGraphCell::reuseIdentifier()));
    if (!cell) {
        // The nib is loaded once and kept for later cells. If it yields no cell, a plain one is
        // made, so the table gets a cell in every case.
        if (!cellNib_) cellNib_ = ui::InterfaceNib::nibWithName("MoodTagGraphCell");
        if (cellNib_) cell = MoodTagGraphCell::fromNib(*cellNib_);
        if (!cell) cell = std::make_shared<MoodTagGraphCell>();
    }
    if (indexPath.row >= orderedKeys_.size()) return cell;
    // at() throws on a missing key, so both lists have to come from the same table, as loadTags
    // ensures.
    const auto& stats = completionOptions_.at(orderedKeys_[indexPath.row]);
    cell->setThirdValue(stats);
    auto delegate = MoodAppDelegate::sharedDelegate();
    // Looked up by name alone, so "weight:kg" and "weight:lb" share one tag and one colour.
    // Without a tag the average below is 0.
    auto tag = delegate ? delegate->tagNamed(tagByIndex(indexPath.row)) : nullptr;
    cell->setMoodTag(tag);
    cell->setChecked(checkedType(stats));
    const double average = tag ? tag->averageMoodLevel() : 0;
    cell->setColorTag(MoodLevelsPresentation::defaultMoodLevels()->interpolatedColorForMoodLevel(average));
    cell->setAccessibilityIdentifier("graphTag_" + orderedKeys_[indexPath.row]);
    return cell;
}

void MoodSummaryGraphViewController::didSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& indexPath) {
    if (indexPath.row >= orderedKeys_.size()) return;
    const auto& stats = completionOptions_.at(orderedKeys_[indexPath.row]);
    auto cell = std::dynamic_pointer_cast<MoodTagGraphCell>(table.cellForRowAtIndexPath(indexPath));
    // The mark on the visible cell decides; without a cell the selection list does.
    const bool checked = cell ? cell->checked() != 0 : checkedType(stats) != 0;
    if (checked) {
        selectedTags_.erase(std::remove(selectedTags_.begin(), selectedTags_.end(), stats), selectedTags_.end());
        if (cell) cell->setChecked(0);
    } else if (selectedTags_.size() < kMaximumSelectedTags) {
        selectedTags_.push_back(stats);
        if (cell) cell->setChecked(checkedType(stats));
    }
    table.deselectRowAtIndexPath(indexPath, true);
    // Every row reads its place again: removing a tag moves each later one a place and a colour up.
    table.reloadSections({0}, ui::TableViewRowAnimation::None);
    if (graphView_) graphView_->updateTags(selectedTags_);
}

void MoodSummaryGraphViewController::graphSmoothChanged() {
    // The selection has not changed; the graph is handed the same tags again in response to the
    // new smoothing setting.
    if (graphView_) graphView_->updateTags(selectedTags_);
}

void MoodSummaryGraphViewController::openGraphSettings() { moodSummaryChartViewSettingsClicked(); }

void MoodSummaryGraphViewController::moodSummaryChartViewSettingsClicked() {
    auto navigation = navigationController();
    // The settings are pushed onto a navigation stack, so without one nothing opens.
    if (!navigation) return;
    auto settings = std::make_shared<MoodGraphSettingsViewController>(
        notchedClass() ? "MoodGraphSettingsViewControllerX2" : "MoodGraphSettingsViewController");
    navigation->pushViewController(settings, true);
}

void MoodSummaryGraphViewController::doneClick() {
    // Replaces the landscape width set by updateOrientationTo before the dismissal begins; a newly
    // loaded view gets the full width again.
    if (topBackgroundView_) topBackgroundView_->setWidth(MoodIsFourInchScreen() ? 568 : 480);
    // The stack that holds this screen goes as a whole.
    dismissViewController(true);
}
