/*
 * Lets the user choose a point on a map and reports the map's centre when Done is tapped. The map
 * is moved from three sources, the given coordinates, a location fix or a looked-up search result,
 * which all write the current coordinates and then call moveCurrentCoordinates. Typing fills
 * items_ through an asynchronous search, and selecting a row starts a second request for its
 * coordinate. Generation counters drop outdated answers, and done_ stops late work from moving the
 * map. Delayed and network callbacks hold the screen weakly.
 */
#include "app/recording/MoodLocationViewController.h"

#include <algorithm>

#include "app/core/support/MoodSettingsUtils.h"
#include "app/recording/MoodLocationTableViewCell.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Queue.h"
#include "platform/ui/Animation.h"

namespace {
constexpr const char* kLogCategory = "MoodLocationViewController";
// The bar's tag while the screen writes a chosen result into it.
constexpr int kWritingResultTag = 1;
// Width left free beside the bar while Done is visible: in a view 320 wide the bar gets 229.
constexpr double kBarRoomForDone = 91;
}  // namespace

MoodLocationViewController::MoodLocationViewController(const std::string& nibName, std::shared_ptr<foundation::Bundle> bundle)
    : MoodViewController(nibName, std::move(bundle)) {}

MoodLocationViewController::~MoodLocationViewController() {
    // Covers a screen that goes away without Done; after Done the hold is already empty, so it is
    // not given back twice.
    if (locationHelper_ && updates_) locationHelper_->stopUpdatingLocation(updates_);
}

std::weak_ptr<MoodLocationViewController> MoodLocationViewController::weakSelf() {
    return std::weak_ptr<MoodLocationViewController>(sharedAs<MoodLocationViewController>());
}

void MoodLocationViewController::setCoordinates(double latitude, double longtitude) {
    currentLatitude_ = latitude;
    currentLongtitude_ = longtitude;
}

void MoodLocationViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    bindings.outlet("mapView", mapView_);
    bindings.outlet("searchBar", searchBar_);
    bindings.outlet("doneButton", doneButton_);
    bindings.outlet("tableContainer", tableContainer_);
    bindings.outlet("tableBackView", tableBackView_);
    bindings.outlet("tableView", tableView_);
    bindings.action("doneButtonClicked", [this](ui::Control&) { doneButtonClicked(); });
}

void MoodLocationViewController::viewDidLoad() {
    MoodViewController::viewDidLoad();
    // 1: every search bar of the program from now on.
    ui::SearchBarAppearance& appearance = ui::SearchBar::appearance();
    appearance.textFont = graphics::Font::systemFont(15);
    appearance.textColor = graphics::Color::white();
    appearance.barButtonColor = graphics::Color::white();
    // 2
    if (searchBar_) {
        // The bar was bound before the shared appearance was changed above, so it takes the new
        // values explicitly.
        searchBar_->applyAppearance();
        searchBar_->setSearchIcon(MoodSettingsUtils::invertColor(ui::imageNamed("searchIcon"), graphics::Color::white()));
        searchBar_->setClearIcon(MoodSettingsUtils::invertColor(ui::imageNamed("cleanIcon"), graphics::Color::white()));
        searchBar_->setPlaceholder(foundation::localizedString("Search for places"));
        searchBar_->searchField()->setBackgroundColor(graphics::Color(1, 1, 1, 0.18));
        searchBar_->setDelegate(sharedAs<MoodLocationViewController>());
    }
    // 3
    zoom_ = kZoom;
    if (tableView_) {
        tableView_->setDataSource(sharedAs<MoodLocationViewController>());
        tableView_->setTableDelegate(sharedAs<MoodLocationViewController>());
    }
    view()->setBackgroundPatternImage(ui::imageNamed("moodTexturePaper"));
    // 4
    if (mapView_) {
        mapView_->setRotateEnabled(false);
        mapView_->setPitchEnabled(false);
        mapView_->setDelegate(sharedAs<MoodLocationViewController>());
    }
    // 5
    locationHelper_ = LocationHelper::sharedInstance();
    // The hold is kept until Done or the destructor passes it back to the helper.
    updates_ = locationHelper_->startUpdatingLocation();
    // 6
    auto weak = weakSelf();
    // The first centring waits 1.5 seconds; from then on showOwnLocation schedules its own
    // retries.
    foundation::Queue::main()->after(kOwnLocationDelay, [weak] {
        if (auto self = weak.lock()) self->showOwnLocation();
    });
}

void MoodLocationViewController::viewWillAppear(bool animated) {
    MoodViewController::viewWillAppear(animated);
    // Each appearance starts with an empty list. The call also raises searchGeneration_, so an
    // answer still under way is dropped.
    searchWithText(std::string());
    if (!mapView_) return;
    const graphics::Size map = mapView_->bounds().size;
    // Appearing can happen more than once, so each of the three map overlays is made only while
    // its pointer is null. They are placed from the map's current bounds, and the autoresizing
    // masks hold them in place when the map changes size.
    if (!userLocationButton_) {
        userLocationButton_ = std::make_shared<ui::Button>(graphics::Rect{15, map.height - 60, 30, 30});
        userLocationButton_->setImage(ui::imageNamed("mapPosition"));
        userLocationButton_->setBackgroundColor(graphics::Color::gray(0.6, 0.6));
        // The divisor 4.0 gives a radius of 7.5; an integer division would give 7.
        userLocationButton_->layer()->setCornerRadius(30 / 4.0);
        userLocationButton_->setAccessibilityIdentifier("placeOwnPosition");
        userLocationButton_->setAutoresizingMask(ui::AutoresizingFlexibleTopMargin);
        auto weak = weakSelf();
        userLocationButton_->addAction(ui::ControlEventTouchUpInside, [weak](ui::Control&) {
            if (auto self = weak.lock()) self->showLocationClicked();
        });
        mapView_->addSubview(userLocationButton_);
    }
    if (!mapTypeButton_) {
        // The button ends 15 points before the right edge: on a map 320 wide it spans 225 to 305.
        mapTypeButton_ = std::make_shared<MoodExpandableButton>(graphics::Rect{map.width - 95, map.height - 60, 80, 30});
        mapTypeButton_->setOptions({foundation::localizedString("Standart"), foundation::localizedString("Satellite"),
                                    foundation::localizedString("Hybrid")});
        mapTypeButton_->setCurrentIndex(0);
        mapTypeButton_->layer()->setCornerRadius(30 / 4.0);
        mapTypeButton_->setAutoresizingMask(ui::AutoresizingFlexibleTopMargin | ui::AutoresizingFlexibleLeftMargin);
        auto weak = weakSelf();
        // The index follows the order given to setOptions, so reordering the titles means changing
        // this mapping too. An index other than 0 or 1 selects Hybrid.
        mapTypeButton_->setOptionSelectionBlock([weak](long index) {
            auto self = weak.lock();
            if (!self || !self->mapView_) return;
            self->mapView_->setMapType(index == 0   ? services::MapType::Standard
                                       : index == 1 ? services::MapType::Satellite
                                                    : services::MapType::Hybrid);
        });
        mapView_->addSubview(mapTypeButton_);
    }
    if (!currentImageView_) {
        // The pin marks the map's centre, the point Done reports.
        graphics::Image pin = ui::imageNamed("myLocation");
        currentImageView_ = std::make_shared<ui::ImageView>(graphics::Rect{{0, 0}, pin.size()});
        currentImageView_->setImage(pin);
        // The pin lies over the map's centre, so it must not take the touches meant for the map.
        currentImageView_->setUserInteractionEnabled(false);
        currentImageView_->setCenter({map.width / 2, map.height / 2});
        // With all four margins flexible the pin stays centred when the map is resized, which
        // keeps it on the point that centerCoordinate returns.
        currentImageView_->setAutoresizingMask(ui::AutoresizingFlexibleLeftMargin | ui::AutoresizingFlexibleRightMargin |
                                               ui::AutoresizingFlexibleTopMargin | ui::AutoresizingFlexibleBottomMargin);
        mapView_->addSubview(currentImageView_);
    }
}

bool MoodLocationViewController::helperHasUsableFix() const {
    // The null check matters because the helper is only fetched in viewDidLoad.
    return locationHelper_ && locationHelper_->hasUsableFix();
}

// Polls once per second until there is a place to show. Each pass either moves the map and ends
// the chain, or schedules the next pass.
void MoodLocationViewController::showOwnLocation() {
    if (done_) return;
    // Coordinates already set, by the caller, a chosen result or the position button, win over a
    // new fix.
    if (currentLatitude_ != -1 && currentLongtitude_ != -1) {
        moveCurrentCoordinates(false);
        return;
    }
    if (helperHasUsableFix()) {
        currentLatitude_ = locationHelper_->latitude();
        currentLongtitude_ = locationHelper_->longitude();
        moveCurrentCoordinates(true);
        return;
    }
    auto weak = weakSelf();
    foundation::Queue::main()->after(kRetryInterval, [weak] {
        if (auto self = weak.lock()) self->showOwnLocation();
    });
}

void MoodLocationViewController::showLocationClicked() {
    // Without a usable fix the tap does nothing, and the coordinates keep their values.
    if (!helperHasUsableFix()) return;
    currentLatitude_ = locationHelper_->latitude();
    currentLongtitude_ = locationHelper_->longitude();
    moveCurrentCoordinates(true);
}

// Centres the map on the current coordinates with a span of zoom_ degrees both ways, 0.05 by
// default. With no coordinates it leaves the map where it is and touches enabled.
void MoodLocationViewController::moveCurrentCoordinates(bool animated) {
    if (!mapView_) return;
    mapView_->setUserInteractionEnabled(false);
    if (currentLatitude_ == -1 && currentLongtitude_ == -1) {
        mapView_->setUserInteractionEnabled(true);
        return;
    }
    // The flag brackets setRegion so that a regionWillChange arriving during the call is not taken
    // for a pan. Whether the map shows a place is decided by the returned result instead, so a
    // region that was not applied does not count.
    movingFromCode_ = true;
    const bool moved = mapView_->setRegion({{currentLatitude_, currentLongtitude_}, {zoom_, zoom_}}, animated);
    movingFromCode_ = false;
    if (moved) showsPlace_ = true;
    // Touches come back after one second. The timer holds only the map, and weakly, so it works
    // without the screen and does not prolong the map's life.
    std::weak_ptr<services::MapView> weakMap = mapView_;
    foundation::Queue::main()->after(1, [weakMap] {
        if (auto map = weakMap.lock()) map->setUserInteractionEnabled(true);
    });
}

void MoodLocationViewController::regionWillChange(services::MapView&, bool) {
    if (!movingFromCode_) showsPlace_ = true;
}

void MoodLocationViewController::doneButtonClicked() {
    // Set before the delegate is called, so neither a pending retry nor a late place lookup can
    // move the map any more.
    done_ = true;
    if (mapView_ && showsPlace_) {
        // The centre is read from the map because a pan does not update the stored coordinates.
        const services::Coordinate centre = mapView_->centerCoordinate();
        currentLatitude_ = centre.latitude;
        currentLongtitude_ = centre.longitude;
        if (auto receiver = delegate()) receiver->didMoodLocationViewControllerLocationChanged(currentLatitude_, currentLongtitude_);
    } else {
        foundation::logInfo(kLogCategory, "the map showed no place; none is reported");
    }
    if (locationHelper_ && updates_) locationHelper_->stopUpdatingLocation(updates_);
    // Emptied so that the destructor does not stop the same updates again.
    updates_.reset();
    dismissViewController(true);
}

// Search -------------------------------------------------------------------------------------------------

void MoodLocationViewController::searchBarTextDidBeginEditing(ui::SearchBar& bar) {
    bar.setShowsCancelButton(true);
    // The bar takes the full width, including the room of the Done button that is hidden next.
    // searchBarTextDidEndEditing undoes all of this.
    bar.setWidth(view()->bounds().size.width);
    if (doneButton_) doneButton_->setHidden(true);
    showResults();
}

void MoodLocationViewController::searchBarTextDidEndEditing(ui::SearchBar& bar) {
    bar.setShowsCancelButton(false);
    bar.setWidth(view()->bounds().size.width - kBarRoomForDone);
    if (doneButton_) doneButton_->setHidden(false);
    hideResults();
}

void MoodLocationViewController::searchBarCancelButtonClicked(ui::SearchBar& bar) { bar.resignFirstResponder(); }

void MoodLocationViewController::searchBarTextDidChange(ui::SearchBar& bar, const std::string& text) {
    // A tag other than 0 means didSelectRowAtIndexPath is writing the chosen name; searching for
    // it would refill the list just dismissed.
    if (bar.tag() == 0) searchWithText(text);
}

void MoodLocationViewController::searchBarSearchButtonClicked(ui::SearchBar& bar) {
    if (bar.tag() == 0) searchWithText(bar.text());
}

void MoodLocationViewController::setListHeight() {
    if (!tableView_ || !tableContainer_) return;
    // Three results give 150 points; twenty would give 1000 and are cut to the container's height.
    tableView_->setHeight(std::min(kRowHeight * double(items_.size()), tableContainer_->bounds().size.height));
}

void MoodLocationViewController::searchWithText(const std::string& text) {
    // Raised before the empty check, so clearing the text also invalidates requests under way. If
    // "ca" and then "cafe" are sent, the answer to "ca" carries the lower number and is ignored.
    const unsigned generation = ++searchGeneration_;
    if (text.empty()) {
        items_.clear();
        if (tableView_) {
            tableView_->setHeight(0);
            tableView_->reloadData();
        }
        return;
    }
    services::AutocompleteFilter filter;
    filter.type = services::kPlaceSearchTypeAddress;
    if (helperHasUsableFix()) {
        const double lat = locationHelper_->latitude(), lon = locationHelper_->longitude();
        // The bounds reach half a degree each way: a fix at 50, 10 gives 49.5, 9.5 to 50.5, 10.5.
        // Without a fix the filter has no bounds.
        filter.boundsSouthWest = services::Coordinate{lat - 0.5, lon - 0.5};
        filter.boundsNorthEast = services::Coordinate{lat + 0.5, lon + 0.5};
    }
    auto weak = weakSelf();
    services::PlaceSearchClient::shared().findAutocompletePredictions(
        text, filter, [weak, generation](std::vector<services::AutocompletePrediction> predictions, std::optional<foundation::Error> error) {
            auto self = weak.lock();
            // An answer to an older text than the bar's last one is stale.
            if (!self || generation != self->searchGeneration_) return;
            if (error) {
                foundation::logWarning(kLogCategory, "place search failed: " + error->localizedDescription());
                // A failed search empties the list, so rows of an earlier text do not remain under
                // the new one.
                predictions.clear();
            }
            self->items_ = std::move(predictions);
            // The height depends on items_, so it is set after the new predictions are stored.
            self->setListHeight();
            if (self->tableView_) self->tableView_->reloadData();
        });
}

void MoodLocationViewController::showResults() {
    if (!tableContainer_ || !tableView_) return;
    // The list gets its height and its container becomes visible before the animation slides it
    // down to 0.
    setListHeight();
    tableContainer_->setHidden(false);
    auto weak = weakSelf();
    ui::animate(kListAnimation, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->tableView_->setY(0);
        if (self->tableBackView_) self->tableBackView_->setAlpha(0.4);
    });
}

void MoodLocationViewController::hideResults() {
    if (!tableContainer_ || !tableView_) return;
    auto weak = weakSelf();
    ui::animate(
        kListAnimation,
        [weak] {
            auto self = weak.lock();
            if (!self) return;
            // Moving up by the container's height puts the list just above it, where showResults
            // starts from next time.
            self->tableView_->setY(-self->tableContainer_->bounds().size.height);
            if (self->tableBackView_) self->tableBackView_->setAlpha(0);
        },
        [weak](bool) {
            // The container is hidden only on completion; hiding it earlier would cut off the
            // slide.
            if (auto self = weak.lock()) self->tableContainer_->setHidden(true);
        });
}

// Results list -------------------------------------------------------------------------------------------

std::size_t MoodLocationViewController::numberOfRowsInSection(ui::TableView&, std::size_t) { return items_.size(); }

double MoodLocationViewController::heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) { return kRowHeight; }

std::shared_ptr<ui::TableViewCell> MoodLocationViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                     const ui::IndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<MoodLocationTableViewCell>(
        table.dequeueReusableCellWithIdentifier(MoodLocationTableViewCell::kReuseIdentifier));
    if (!cell) cell = MoodLocationTableViewCell::loadFromInterface();
    // A row beyond the current results still gets a cell, since the table needs one, but its texts
    // are not set.
    if (indexPath.row < items_.size()) {
        const auto& item = items_[indexPath.row];
        cell->setFirstText(item.primaryText);
        cell->setSecondText(item.secondaryText);
        cell->setAccessibilityLabel(item.primaryText + ", " + item.secondaryText);
    }
    return cell;
}

void MoodLocationViewController::didSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& indexPath) {
    table.deselectRowAtIndexPath(indexPath, true);
    hideResults();
    if (searchBar_) searchBar_->resignFirstResponder();
    if (indexPath.row >= items_.size() || !searchBar_) return;
    // A copy, so the item stays valid if items_ is replaced while the bar is being changed or the
    // lookup runs.
    const services::AutocompletePrediction item = items_[indexPath.row];
    searchBar_->setTag(kWritingResultTag);
    searchBar_->setText(item.primaryText);
    searchBar_->setTag(0);
    // When two rows are chosen in quick succession, only the later lookup moves the map. The
    // counter is separate from the search's, so typing again does not cancel a lookup.
    const unsigned generation = ++lookupGeneration_;
    auto weak = weakSelf();
    services::PlaceSearchClient::shared().fetchPlace(
        item.placeID, [weak, generation](std::optional<services::Place> place, std::optional<foundation::Error> error) {
            auto self = weak.lock();
            if (!self || generation != self->lookupGeneration_ || self->done_) return;
            if (!place) {
                // The map stays where it is.
                foundation::logWarning(kLogCategory, "place lookup failed: " + (error ? error->localizedDescription() : std::string("no place")));
                return;
            }
            self->currentLatitude_ = place->coordinate.latitude;
            self->currentLongtitude_ = place->coordinate.longitude;
            self->moveCurrentCoordinates(true);
        });
}
