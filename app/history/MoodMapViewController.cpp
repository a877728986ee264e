/*
 * Shows mood records as clusters on a map, filtered by period and tags, and centres the map on the
 * user's position. A change of filter or drawing mode ends in refreshMap, which hands the filters
 * to the data reader and restarts it; the reader passes annotations back to the cluster
 * controller, which asks this class for titles and views. viewDidLoad must set up the map, cluster
 * controller and reader before a refresh, and createControls adds the buttons and labels at the
 * first appearance. Centring runs separately, through a delayed request that repeats until there
 * is a location fix.
 */
#include "app/history/MoodMapViewController.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "app/core/MoodAppDelegate.h"
#include "app/core/controls/MoodExpandableButton.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodTag.h"
#include "app/history/MapClusterAnnotationView.h"
#include "app/history/MoodHistoryViewController.h"
#include "app/core/support/MoodDateHelpers.h"
#include "app/recording/LocationHelper.h"
#include "platform/data/FetchRequest.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/StringsTable.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"

namespace {
const graphics::Color kControlBackground = graphics::Color::gray(0.6, 0.6);
}  // namespace

MoodMapViewController::MoodMapViewController(const std::string& nibName, std::shared_ptr<foundation::Bundle> bundle)
    : MoodViewController(nibName, std::move(bundle)) {}

// A centring request still waiting is cancelled and the reader stopped, so neither goes on working
// for a controller that is gone. The reader is tested because it does not exist before
// viewDidLoad.
MoodMapViewController::~MoodMapViewController() {
    ownLocationRequest_.cancel();
    if (dataReader_) dataReader_->stopReadingData();
}

void MoodMapViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    bindings.outlet("mapView", mapView_);
    bindings.outlet("backgroundView", backgroundView_);
    bindings.action("backgroundClick", [this](ui::Control&) { backgroundClick(); });
}

void MoodMapViewController::viewDidLoad() {
    MoodViewController::viewDidLoad();
    std::weak_ptr<MoodMapViewController> weak = sharedAs<MoodMapViewController>();
    backupObserver_ = foundation::NotificationCenter::defaultCenter()->addObserver(
        kMoodBackupWasLoadedNotification, [weak](const foundation::Notification&) {
            // A loaded backup can bring other records, so the period is cleared and the map read
            // again.
            if (auto self = weak.lock()) self->resetFilter();
        });
    view()->setBackgroundPatternImage(ui::imageNamed("moodTexturePaper"));
    if (!mapView_) {
        // If the interface supplies no map, one is made to fill the view and inserted at index 0,
        // beneath the other subviews, so that it covers none of them.
        mapView_ = std::make_shared<services::MapView>(view()->bounds());
        mapView_->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
        view()->insertSubview(mapView_, 0);
    }
    mapView_->setDelegate(sharedAs<MoodMapViewController>());
    mapView_->setRotateEnabled(false);
    mapView_->setPitchEnabled(false);
    mapView_->setShowsUserLocation(true);
    mapView_->setAccessibilityIdentifier("mapView");
    if (backgroundView_) backgroundView_->setHidden(true);
    // refreshMap uses both the cluster controller and the reader, and viewWillAppear calls it, so
    // both must be ready when loading ends.
    mapClusterController_ = services::MapClusterController::initWithMapView(mapView_);
    mapClusterController_->setDelegate(sharedAs<MoodMapViewController>());
    dataReader_ = std::make_shared<MapDataReader>();
    dataReader_->setDelegate(sharedAs<MoodMapViewController>());
    locationHelper_ = LocationHelper::sharedInstance();
    // Requested at load and not at each appearance, so coming back from another screen does not by
    // itself recentre the map.
    scheduleOwnLocation(kFirstOwnLocationDelay, false);
}

void MoodMapViewController::viewWillAppear(bool animated) {
    MoodViewController::viewWillAppear(animated);
    // Updates run while the map shows, not for the program's life.
    if (!locationHold_ && locationHelper_) locationHold_ = locationHelper_->startUpdatingLocation();
    if (auto navigation = navigationController()) navigation->setNavigationBarHidden(true, animated);
    // While tags are being chosen the refresh is left to selectionCompleatedWithSet, which does
    // its own; otherwise the records would be read twice.
    if (!tagSelecting_) refreshMap();
    // Must come before the date labels are touched, since the first call creates them.
    createControls();
    const bool period = startFilterDate_ && endFilterDate_;
    startDateLabel_->setHidden(!period);
    endDateLabel_->setHidden(!period);
    mapVisibleSquare_ = kMapVisibleSquare;
}

void MoodMapViewController::viewDidDisappear(bool animated) {
    MoodViewController::viewDidDisappear(animated);
    locationHold_.reset();
}

// -- controls --

void MoodMapViewController::configure(const std::shared_ptr<ui::View>& control) {
    control->setBackgroundColor(kControlBackground);
    // The radius follows the frame, so the frame has to be set first. A height of 30 gives 7.5,
    // the radius createControls sets directly on the map type button.
    control->layer()->setCornerRadius(control->frame().size.height / 4);
}

std::shared_ptr<ui::Button> MoodMapViewController::makeButton(const graphics::Rect& frame, const std::string& image,
                                                               const std::string& name, std::function<void()> action) {
    auto button = std::make_shared<ui::Button>(frame);
    button->setImage(ui::imageNamed(image));
    button->setAccessibilityIdentifier(name);
    button->addAction(ui::ControlEventTouchUpInside, [action = std::move(action)](ui::Control&) { action(); });
    configure(button);
    view()->addSubview(button);
    return button;
}

void MoodMapViewController::createControls() {
    // Called at each appearance but builds once. The map type button is created first and marks
    // that the controls exist; without the test a second set would be laid over the first.
    if (mapTypeButton_) return;
    const double screenWidth = ui::Screen::main().bounds().size.width;
    const double width = view()->frame().size.width, height = view()->frame().size.height;
    std::weak_ptr<MoodMapViewController> weak = sharedAs<MoodMapViewController>();

    // On a screen 320 wide the button spans 225 to 305, leaving 15 points at the right, and it
    // ends 15 points above the view's bottom. The flexible top margin keeps that lower distance
    // when the view's height changes.
    mapTypeButton_ = std::make_shared<MoodExpandableButton>(graphics::Rect(screenWidth - 95, height - 45, 80, 30));
    mapTypeButton_->layer()->setCornerRadius(7.5);
    mapTypeButton_->setOptions({foundation::localizedString("Standart"), foundation::localizedString("Satellite"),
                                foundation::localizedString("Hybrid")});
    mapTypeButton_->setCurrentIndex(0);
    mapTypeButton_->setAccessibilityIdentifier("mapTypeButton");
    mapTypeButton_->setAutoresizingMask(ui::AutoresizingFlexibleTopMargin);
    mapTypeButton_->setOptionSelectionBlock([weak](long index) {
        auto self = weak.lock();
        if (!self) return;
        // The index follows the order of the options above. Whatever is neither 0 nor 1 becomes
        // Hybrid, so a further option needs its own case here.
        self->mapView_->setMapType(index == 0   ? services::MapType::Standard
                                   : index == 1 ? services::MapType::Satellite
                                                : services::MapType::Hybrid);
    });
    view()->addSubview(mapTypeButton_);

    // Wraps a member function in a callback that holds the controller weakly. A strong pointer
    // would make a cycle, because the controller owns the buttons and the buttons own their
    // actions.
    auto call = [weak](void (MoodMapViewController::*method)()) {
        return [weak, method] {
            if (auto self = weak.lock()) ((*self).*method)();
        };
    };
    userLocationButton_ = makeButton({15, height - 60, 30, 30}, "mapPosition", "userLocationButton",
                                     call(&MoodMapViewController::showLocationClicked));
    userLocationButton_->setAutoresizingMask(ui::AutoresizingFlexibleTopMargin);
    filterButton_ = makeButton({15, 37, 30, 30}, "mapFilter", "mapFilterButton", call(&MoodMapViewController::filterButtonClicked));
    tagSelectButton_ = makeButton({15, 70, 30, 30}, "mapSharp", "mapTagButton",
                                  call(&MoodMapViewController::showTagSelectViewController));
    changeModeButton_ = makeButton({screenWidth - 45, 37, 30, 30}, changeModeImageName_, "mapModeButton",
                                   call(&MoodMapViewController::changeModeButtonClicked));

    // The panel's top starts at the view's height, just out of sight; setPickerViewVisible slides
    // it up from there.
    datePickerPeriod_ = MoodDatePickerPeriod::make({0, height, width, kPickerHeight});
    // The view gets its final size after its first appearance: the panel stays below its bottom edge.
    datePickerPeriod_->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleTopMargin);
    datePickerPeriod_->setDelegate(sharedAs<MoodMapViewController>());
    view()->addSubview(datePickerPeriod_);

    auto makeLabel = [&](graphics::Rect frame, const std::string& name) {
        auto label = std::make_shared<ui::Label>(frame);
        configure(label);
        label->setClipsToBounds(true);
        label->setTextAlignment(graphics::TextAlignment::Center);
        label->setTextColor(graphics::Color::white());
        label->setAccessibilityIdentifier(name);
        label->setAutoresizingMask(ui::AutoresizingFlexibleWidth);
        view()->addSubview(label);
        return label;
    };
    // The labels leave 60 points free on either side, clear of the buttons, which reach from 15 to
    // 45 at the left. Their tops are 33 apart, so labels 30 high have gaps of 3 between them.
    startDateLabel_ = makeLabel({60, 37, width - 120, 30}, "mapStartDate");
    endDateLabel_ = makeLabel({60, 70, width - 120, 30}, "mapEndDate");
    tagsLabel_ = makeLabel({60, 103, width - 120, 30}, "mapTags");
    tagsLabel_->setHidden(true);
}

// -- reading --

void MoodMapViewController::refreshMap() {
    ++refreshCount_;
    // Whole days as History counts them, [first day's start, start of the day after the last): the last
    // second's fractions belong to the period.
    dataReader_->setStartDate(startFilterDate_ ? std::optional(onlyDate(*startFilterDate_)) : std::nullopt);
    // For a period from 3 May to 5 May the reader gets the start of 3 May and the start of 6 May.
    // A bound that is not set is passed on as nullopt.
    dataReader_->setEndDate(endFilterDate_ ? std::optional(startOfNextDay(*endFilterDate_)) : std::nullopt);
    dataReader_->setTagsSet(selectedTagNames_);
    // Comes last because it starts the reading, which needs the dates and tags already in place.
    updateWithSettings(MapSettings());
}

void MoodMapViewController::updateWithSettings(const MapSettings& settings) {
    settings_ = settings;
    mapClusterController_->setDebuggingEnabled(settings.isDebuggingEnabled());
    mapClusterController_->setCellSize(settings.cellSize);
    mapClusterController_->setMarginFactor(settings.marginFactor);
    // Values 0 and 1 create a clusterer. With another value the one from an earlier call stays in
    // use, and if there is none the controller's clusterer is not touched. The animator below
    // follows the same pattern.
    if (settings.clusterer == 0) mapClusterer_ = std::make_shared<services::CenterOfMassMapClusterer>();
    else if (settings.clusterer == 1) mapClusterer_ = std::make_shared<services::NearCenterMapClusterer>();
    if (mapClusterer_) mapClusterController_->setClusterer(mapClusterer_);
    mapClusterController_->setMaxZoomLevelForClustering(settings.maxZoomLevelForClustering);
    mapClusterController_->setMinUniqueLocationsForClustering(settings.minUniqueLocationsForClustering);
    if (settings.animator == 0) mapAnimator_ = std::make_shared<services::FadeMapClusterAnimator>();
    if (mapAnimator_) mapClusterController_->setAnimator(mapAnimator_);
    // The order matters: the old reading stops first, so that it cannot add records of the former
    // filter once the annotations are removed, and the new one starts after the map has been
    // emptied.
    dataReader_->stopReadingData();
    mapClusterController_->removeAnnotations(mapClusterController_->annotations());
    dataReader_->startReadingMoodData();
    // Loops over a copy, because removing an overlay changes the map's own list.
    for (const auto& overlay : std::vector(mapView_->overlays())) mapView_->removeOverlay(overlay);
}

// Adds to what is already there, so the reader may deliver its results in several portions;
// clearing is left to updateWithSettings. The new vector is needed because a vector of derived
// pointers does not convert to one of base pointers. The annotations themselves are shared, not
// copied.
void MoodMapViewController::dataReader(MapDataReader&, const std::vector<std::shared_ptr<MoodMapPointAnnotation>>& annotations) {
    mapClusterController_->addAnnotations(std::vector<std::shared_ptr<services::MapAnnotation>>(annotations.begin(), annotations.end()));
}

// -- clusters --

std::string MoodMapViewController::titleForMapClusterAnnotation(services::MapClusterController&,
                                                                const services::MapClusterAnnotation& annotation) {
    const std::size_t n = annotation.annotations().size();
    return std::to_string(n) + " " + (n > 1 ? "annotations" : "annotation");
}

std::string MoodMapViewController::subtitleForMapClusterAnnotation(services::MapClusterController&,
                                                                   const services::MapClusterAnnotation& annotation) {
    // At most five titles are joined. A cluster of seven lists the first five without a sign of
    // the other two, while its title still gives the full number.
    const auto& members = annotation.annotations();
    std::string text;
    for (std::size_t i = 0; i < std::min<std::size_t>(members.size(), 5); ++i) {
        if (i) text += ", ";
        text += members[i]->title();
    }
    return text;
}

// Returns the members' mood levels in ascending order. Levels 0 to 10 are counted and the rest
// collected apart: for 7, 3, 12, -1, 3 the counts are two for 3 and one for 7, others becomes -1,
// 12 after sorting, and the result is -1, 3, 3, 7, 12.
std::vector<int64_t> MoodMapViewController::moodsArrayForClusterAnnotation(const services::MapClusterAnnotation& annotation) {
    // One counting pass over the levels: the same as a stable sort of equal integers, in linear time.
    std::array<std::size_t, 11> counts{};
    std::vector<int64_t> others;
    for (const auto& member : annotation.annotations()) {
        // Members of another type are skipped, so the result can be shorter than the cluster's
        // member list.
        auto point = std::dynamic_pointer_cast<MoodMapPointAnnotation>(member);
        if (!point) continue;
        const int64_t level = point->moodLevel();
        if (level >= 0 && level <= 10) ++counts[static_cast<std::size_t>(level)];
        else others.push_back(level);
    }
    std::stable_sort(others.begin(), others.end());
    std::vector<int64_t> levels;
    levels.reserve(annotation.annotations().size());
    // others is sorted by now and holds values below 0 or above 10, so this point splits it into
    // the part that goes before the counted levels and the part that goes after them. It would be
    // wrong on an unsorted list.
    auto below = std::partition_point(others.begin(), others.end(), [](int64_t l) { return l < 0; });
    levels.insert(levels.end(), others.begin(), below);
    for (int64_t level = 0; level <= 10; ++level) levels.insert(levels.end(), counts[static_cast<std::size_t>(level)], level);
    levels.insert(levels.end(), below, others.end());
    return levels;
}

// Passes a cluster's data and the current drawing mode to its view. New views, dequeued views and
// the views of reused clusters all go through here, so a new display property has to be set in one
// place. Views of another type are left alone.
void MoodMapViewController::updateClusterView(services::AnnotationView& view, const services::MapClusterAnnotation& annotation) {
    auto* cluster = dynamic_cast<MapClusterAnnotationView*>(&view);
    if (!cluster) return;
    cluster->setUniqueLocation(annotation.isUniqueLocation());
    cluster->setMoodArray(moodsArrayForClusterAnnotation(annotation));
    cluster->setCount(annotation.annotations().size());
    cluster->setAverageDrawing(averageDrawing_);
}

void MoodMapViewController::willReuseMapClusterAnnotation(services::MapClusterController&,
                                                          const std::shared_ptr<services::MapClusterAnnotation>& annotation) {
    // The view already on the map would go on showing the former members, so it is updated in
    // place. A cluster without a view needs nothing here, as viewForAnnotation fills the view when
    // it is asked for one.
    if (auto view = mapView_->viewForAnnotation(annotation)) updateClusterView(*view, *annotation);
}

std::shared_ptr<services::AnnotationView> MoodMapViewController::viewForAnnotation(
    services::MapView& mapView, const std::shared_ptr<services::MapAnnotation>& annotation) {
    if (auto cluster = std::dynamic_pointer_cast<services::MapClusterAnnotation>(annotation)) {
        // Clusters and the user's position have separate reuse identifiers, so a view made for one
        // is not handed to the other.
        auto view = mapView.dequeueReusableAnnotationView(kClusterReuseIdentifier);
        if (view) {
            view->setAnnotation(annotation);
        } else {
            view = std::make_shared<MapClusterAnnotationView>(annotation, kClusterReuseIdentifier);
            view->setCanShowCallout(false);
        }
        // Needed for dequeued views too: they still carry the moods and count of the cluster they
        // showed before.
        updateClusterView(*view, *cluster);
        return view;
    }
    if (std::dynamic_pointer_cast<services::UserLocationAnnotation>(annotation)) {
        auto view = mapView.dequeueReusableAnnotationView(kUserLocationReuseIdentifier);
        if (view) {
            view->setAnnotation(annotation);
        } else {
            view = std::make_shared<services::AnnotationView>(annotation, kUserLocationReuseIdentifier);
            view->setCanShowCallout(false);
        }
        view->setImage(ui::imageNamed("myLocation"));
        return view;
    }
    return nullptr;
}

void MoodMapViewController::didSelectAnnotationView(services::MapView& mapView, services::AnnotationView& view) {
    auto annotation = view.annotation();
    auto cluster = std::dynamic_pointer_cast<services::MapClusterAnnotation>(annotation);
    if (cluster && cluster->isUniqueLocation()) {
        // Recentred at the zoom it has: the span is kept exactly, whatever the latitude.
        mapView.setCenterCoordinate(cluster->coordinate(), true);
    } else if (cluster) {
        // Latitudes stay within 90 and longitudes within 180 either way, so these start values lie
        // beyond any place and the first member sets all four edges. Members at (10, 50) and (20,
        // 30) give north 20, south 10, east 50 and west 30.
        double north = -1000, south = 1000, east = -1000, west = 1000;
        services::MapPoint northPoint, southPoint, eastPoint, westPoint;
        for (const auto& member : cluster->annotations()) {
            const services::Coordinate c = member->coordinate();
            const services::MapPoint p = services::mapPointForCoordinate(c);
            if (c.latitude > north) {
                north = c.latitude;
                northPoint = p;
            }
            if (c.latitude < south) {
                south = c.latitude;
                southPoint = p;
            }
            if (c.longitude > east) {
                east = c.longitude;
                eastPoint = p;
            }
            if (c.longitude < west) {
                west = c.longitude;
                westPoint = p;
            }
        }
        // The rectangle starts at the western x and the northern y, because map points grow
        // eastward and southward. mapRectThatFits then adapts it to the shape of the map view, so
        // the area shown can be larger than the cluster's.
        const services::MapRect rect{{westPoint.x, northPoint.y},
                                     {std::fabs(eastPoint.x - westPoint.x), std::fabs(northPoint.y - southPoint.y)}};
        mapView.setVisibleMapRect(mapView.mapRectThatFits(rect), true);
    }
    // Clears the selection so that another tap on the same cluster counts as a new one.
    mapView.deselectAnnotation(annotation, false);
}

void MoodMapViewController::regionDidChange(services::MapView&, bool) {
    // Changes reported while centreOnOwnPosition is inside its map call are not taken for the
    // user's. A later report of the same move sets the flag, but by then firstCentringDone_ is set
    // and the flag no longer decides anything.
    if (!centring_) userMovedMap_ = true;
}

// -- own position --

bool MoodMapViewController::hasUsableFix() const {
    // The helper's own test: a place at latitude or longitude 0 (or -1) is a place like any other.
    return LocationHelper::isEnabled() && locationHelper_ && locationHelper_->hasUsableFix();
}

// Needs a usable fix: locationHelper_ is used without a test, so both callers ask hasUsableFix
// first. With keepSpan the map moves at its present zoom.
void MoodMapViewController::centreOnOwnPosition(bool keepSpan) {
    const services::Coordinate position{locationHelper_->latitude(), locationHelper_->longitude()};
    // Raised around the map calls so that regionDidChange can tell this move from one by the user.
    centring_ = true;
    // The close-up square only for the first centring, and only while the user has left the map alone.
    if (!keepSpan && !firstCentringDone_ && !userMovedMap_) {
        mapView_->setRegion(services::regionMakeWithDistance(position, static_cast<double>(mapVisibleSquare_),
                                                             static_cast<double>(mapVisibleSquare_)),
                            true);
    } else {
        mapView_->setCenterCoordinate(position, true);
    }
    centring_ = false;
    firstCentringDone_ = true;
    ++centringCount_;
}

void MoodMapViewController::scheduleOwnLocation(double delay, bool keepSpan) {
    // At most one request waits at a time, but a wish to keep the span is noted before that test.
    // If the user taps the position button while the first centring is pending, no second request
    // is made; the waiting one runs at its own time and keeps the zoom. Passing false does not
    // withdraw an earlier wish.
    if (keepSpan) keepSpanRequested_ = true;
    if (ownLocationPending_) return;
    ownLocationPending_ = true;
    std::weak_ptr<MoodMapViewController> weak = sharedAs<MoodMapViewController>();
    // The handle is kept so that the destructor can cancel the request, and the weak pointer lets
    // the controller go while it waits.
    ownLocationRequest_ = foundation::Queue::main()->after(delay, [weak] {
        if (auto self = weak.lock()) self->showOwnLocation();
    });
}

void MoodMapViewController::showOwnLocation() {
    // Cleared first, otherwise the retry below would be turned away by scheduleOwnLocation and the
    // polling would end.
    ownLocationPending_ = false;
    if (!hasUsableFix()) {
        // Passing false loses nothing, since keepSpanRequested_ stays set until a centring takes
        // place. The retries go on until there is a usable fix or the controller is destroyed.
        scheduleOwnLocation(kOwnLocationRetry, false);
        return;
    }
    // Read and reset together, so that a tap's wish applies to one centring and not to later ones.
    const bool keepSpan = keepSpanRequested_;
    keepSpanRequested_ = false;
    centreOnOwnPosition(keepSpan);
}

void MoodMapViewController::showLocationClicked() {
    if (hasUsableFix()) {
        centreOnOwnPosition(true);
        return;
    }
    // Without a fix the tap is not lost: it becomes a request that centres as soon as a retry
    // finds one.
    scheduleOwnLocation(kOwnLocationRetry, true);
}

// -- drawing mode --

void MoodMapViewController::changeModeButtonClicked() {
    // No running sync merge is cancelled here: a display switch must not cut a merge short.
    averageDrawing_ = !averageDrawing_;
    // The button shows the mode a tap leads to, not the present one: while averages are drawn it
    // offers the pie chart.
    changeModeImageName_ = averageDrawing_ ? "pieChart" : "averageCircle";
    if (changeModeButton_) changeModeButton_->setImage(ui::imageNamed(changeModeImageName_));
    // updateClusterView hands averageDrawing_ to a view when that view is filled, so the
    // annotations are read again to bring the new mode onto the map.
    refreshMap();
}

// -- tags --

void MoodMapViewController::showTagSelectViewController() {
    tagSelecting_ = true;
    auto screen = std::make_shared<MoodSelectTagViewController>("MoodSelectTagViewController");
    std::vector<std::shared_ptr<MoodTag>> tags;
    // The map keeps tag names and not tag objects, so the objects for the present selection are
    // fetched and matched by name. A tag without a name is matched as an empty one, the same way
    // selectionCompleatedWithSet stores it.
    if (!selectedTagNames_.empty()) {
        if (auto delegate = MoodAppDelegate::sharedDelegate()) {
            data::FetchRequest request(kMoodTagEntityName);
            foundation::Error error;
            for (const auto& tag : moodObjectsOfClass<MoodTag>(delegate->managedObjectContext()->executeFetchRequest(request, &error)))
                if (selectedTagNames_.count(tag->tagName().value_or(""))) tags.push_back(tag);
        }
    }
    screen->setSelectedTags(std::move(tags));
    screen->setDelegate(sharedAs<MoodMapViewController>());
    auto navigation = navigationController();
    // If this controller is not in a navigation stack itself, the application's main one is used.
    if (!navigation)
        if (auto delegate = MoodAppDelegate::sharedDelegate()) navigation = delegate->navigationController();
    if (navigation) navigation->pushViewController(screen, true);
}

void MoodMapViewController::selectionCompleatedWithSet(const std::vector<std::shared_ptr<MoodTag>>& tags) {
    selectedTagNames_.clear();
    for (const auto& tag : tags) selectedTagNames_.insert(tag->tagName().value_or(""));
    if (tagsLabel_) {
        if (!selectedTagNames_.empty()) {
            std::string text;
            // Each name adds a space before it and a comma after it: \"home\" and \"work\" give \"
            // home, work,\", and pop_back then drops the last comma. The set is known to hold
            // something here, so there is a character to drop.
            for (const auto& name : selectedTagNames_) text = text + " " + name + ",";
            text.pop_back();
            tagsLabel_->setText(text);
            tagsLabel_->setHidden(false);
            alignTagLabel();
        } else {
            tagsLabel_->setHidden(true);
            tagsLabel_->setText("");
        }
    }
    tagSelecting_ = false;
    refreshMap();
}

void MoodMapViewController::alignTagLabel() {
    if (!tagsLabel_) return;
    graphics::Rect frame = tagsLabel_->frame();
    // With a period set, the label goes below the two date labels; without one it takes the first
    // row. Testing the start date is enough, since both dates are set and cleared together.
    frame.origin.y = startFilterDate_ ? 103 : 37;
    tagsLabel_->setFrame(frame);
}

// -- period --

void MoodMapViewController::filterButtonClicked() {
    // The picker gets the period in force before it slides in, so it opens on the present filter
    // and not on an older choice.
    datePickerPeriod_->filterWithStartDate(startFilterDate_, endFilterDate_);
    setPickerViewVisible(true, true);
}

void MoodMapViewController::setPickerViewVisible(bool visible, bool animated) {
    // The animated form calls this method again without animation from inside the block, so both
    // forms share the layout code below and the frame change is what gets animated.
    if (animated) {
        std::weak_ptr<MoodMapViewController> weak = sharedAs<MoodMapViewController>();
        ui::animate(0.4, [weak, visible] {
            if (auto self = weak.lock()) self->setPickerViewVisible(visible, false);
        });
        return;
    }
    if (backgroundView_) backgroundView_->setHidden(!visible);
    if (!datePickerPeriod_) return;
    graphics::Rect frame = datePickerPeriod_->frame();
    // In a view 568 high with a picker height of 260, the panel's top is at 308 when visible and
    // at 568, just below the edge, when hidden.
    frame.origin.y = view()->frame().size.height - (visible ? pickerHeight() : 0);
    datePickerPeriod_->setFrame(frame);
}

void MoodMapViewController::backgroundClick() { setPickerViewVisible(false, true); }

std::string MoodMapViewController::formattedDate(foundation::Date date) const {
    foundation::DateFormatter formatter;
    formatter.setDateStyle(foundation::DateFormatterStyle::Long);
    formatter.setTimeStyle(foundation::DateFormatterStyle::None);
    return formatter.stringFromDate(date);
}

// Writes to the date labels without testing them, so createControls must have run; the picker,
// which has this controller as its delegate, is made there too. The dates are stored before
// refreshMap and alignTagLabel, as both read them.
void MoodMapViewController::setFilterFromDate(foundation::Date start, foundation::Date end) {
    startFilterDate_ = start;
    endFilterDate_ = end;
    refreshMap();
    startDateLabel_->setText(formattedDate(start));
    endDateLabel_->setText(formattedDate(end));
    startDateLabel_->setHidden(false);
    endDateLabel_->setHidden(false);
    setPickerViewVisible(false, true);
    alignTagLabel();
}

// Clears the period and leaves the chosen tags in force. It can be called before the controls
// exist, hence the tests on the reader and labels.
void MoodMapViewController::resetFilter() {
    startFilterDate_.reset();
    endFilterDate_.reset();
    if (dataReader_) {
        dataReader_->setStartDate(std::nullopt);
        dataReader_->setEndDate(std::nullopt);
    }
    if (startDateLabel_) startDateLabel_->setHidden(true);
    if (endDateLabel_) endDateLabel_->setHidden(true);
    // Until the view is loaded there is no cluster controller or reader for refreshMap to use.
    // Nothing is lost by returning, as the first appearance reads the map with the cleared dates.
    if (!isViewLoaded()) return;
    refreshMap();
    setPickerViewVisible(false, true);
    alignTagLabel();
}
