/*
 * Shows a pannable, zoomable world map with annotation views, a callout and place names over
 * vector or satellite drawing. The camera is a centre in map points and a scale in view points per
 * map point: shown_ is what is on screen now, model_ where the map is or is heading. Gestures,
 * region setters and the timer compute a camera, limit it with constrained and hand it to moveTo,
 * which places the annotation views and asks for a redraw. The delegate hears of region changes at
 * their start and end, and region observers at the end and after a resize. The world repeats
 * sideways, so x wraps while y is held inside the world.
 */
#include "platform/services/MapView.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Log.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/TextLayout.h"
#include "platform/services/GeoData.h"
#include "platform/services/LocationManager.h"
#include "platform/ui/Label.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/PinchGestureRecognizer.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/ViewClassRegistry.h"

namespace services {

using graphics::Canvas;
using graphics::Color;
using graphics::Point;
using graphics::Rect;
using graphics::Size;

namespace {

constexpr double kFrame = 1.0 / 60;
constexpr double kWorld = kMapWorldSize;

double now() { return foundation::Date::now().timeIntervalSinceReferenceDate(); }

double wrapX(double x) {
    double wrapped = std::fmod(x, kWorld);
    return wrapped < 0 ? wrapped + kWorld : wrapped;
}

// The offset of a map x from a centre x through the nearest world copy.
double nearestDelta(double x, double centerX) {
    // The result lies within half a world either way: from a centre at kWorld - 10, the x 10 first
    // gives 20 - kWorld and then 20, a short step east.
    double delta = std::fmod(x - centerX, kWorld);
    if (delta < -kWorld / 2) delta += kWorld;
    if (delta >= kWorld / 2) delta -= kWorld;
    return delta;
}

// Starts fast and slows towards the end: half the time covers 0.75 of the way.
double easeOut(double t) { return 1 - (1 - t) * (1 - t); }

// The satellite picture reprojected from its equirectangular source to the square world, once.
graphics::Image satelliteImage() {
    static std::once_flag once;
    static graphics::Image image;
    // A failed load is remembered as well: the null image stays, the error is logged once, and
    // drawSatellite then leaves the background as it is.
    std::call_once(once, [] {
        auto path = foundation::Bundle::main()->pathForResource("bluemarble", "jpg", "geo");
        if (!path) {
            foundation::logError("geo", "The satellite picture is missing");
            return;
        }
        const graphics::Image source = graphics::loadImageFile(*path).upright();
        if (source.isNull()) {
            foundation::logError("geo", "The satellite picture cannot be read");
            return;
        }
        const int sw = source.pixelWidth(), sh = source.pixelHeight(), size = 2048;
        std::vector<std::uint8_t> pixels(static_cast<size_t>(size) * size * 4);
        std::vector<int> columns(size);
        // Longitude is linear in both pictures, so one column table serves every row. The 0.5
        // samples at pixel centres: with a source 4096 wide, x = 0 reads column 1.
        for (int x = 0; x < size; ++x) columns[x] = std::min(sw - 1, static_cast<int>((x + 0.5) / size * sw));
        for (int y = 0; y < size; ++y) {
            // Rows are not linear: the target row is turned back into a latitude, and that
            // latitude picks the source row, counted down from 90° north.
            const double latitude = geodata::latitudeOfMapY((y + 0.5) / size * kWorld);
            const int row = std::clamp(static_cast<int>((90.0 - latitude) / 180.0 * sh), 0, sh - 1);
            for (int x = 0; x < size; ++x) {
                const std::uint32_t pixel = source.pixel(columns[x], row);
                std::memcpy(&pixels[(static_cast<size_t>(y) * size + x) * 4], &pixel, 4);
            }
        }
        image = graphics::Image::fromPixels(size, size, size * 4, pixels);
    });
    return image;
}

graphics::Image pinImage() {
    // Drawn on the first call and shared by the pins after that. The tip is at the bottom of the
    // 20 by 30 canvas, which PinAnnotationView's centre offset relies on.
    static const graphics::Image image = [] {
        graphics::BitmapContext context(Size{20, 30}, 2);
        Canvas& canvas = context.canvas();
        graphics::Path pin;
        pin.moveTo({10, 29});
        pin.curveTo({7, 20}, {1, 16}, {1, 10});
        pin.addArc({10, 10}, 9, M_PI, 0);
        pin.curveTo({19, 16}, {13, 20}, {10, 29});
        pin.close();
        canvas.setFillColor(Color::fromRGB255(214, 48, 49));
        canvas.fillPath(pin);
        canvas.setStrokeColor(Color::fromRGB255(140, 20, 20));
        canvas.setLineWidth(1);
        canvas.strokePath(pin);
        canvas.setFillColor(Color::white());
        canvas.fillEllipse({6.5, 6.5, 7, 7});
        return context.image();
    }();
    return image;
}

// The bubble over a selected annotation: its title, and its subtitle below.
class CalloutView : public ui::View {
public:
    // The bubble sizes itself from its labels, with 8 points at the sides and 4 above and below: a
    // title 60 wide over a subtitle 80 wide gives a bubble 96 wide. An empty subtitle gets no
    // label.
    CalloutView(const std::string& title, const std::string& subtitle) {
        setBackgroundColor(Color::white());
        layer()->setCornerRadius(6);
        title_ = std::make_shared<ui::Label>(Rect{8, 4, 0, 0});
        title_->setText(title);
        title_->setFont(graphics::Font::boldSystemFont(14));
        title_->sizeToFit();
        addSubview(title_);
        double width = title_->width(), height = 4 + title_->height();
        if (!subtitle.empty()) {
            subtitle_ = std::make_shared<ui::Label>(Rect{8, height, 0, 0});
            subtitle_->setText(subtitle);
            subtitle_->setFont(graphics::Font::systemFont(12));
            subtitle_->setTextColor(Color::darkGray());
            subtitle_->sizeToFit();
            addSubview(subtitle_);
            width = std::max(width, subtitle_->width());
            height += subtitle_->height();
        }
        setFrame({0, 0, width + 16, height + 4});
        setAccessibilityIdentifier("MapCallout");
    }
    // updateCallout compares these texts with the selected annotation's to decide whether the
    // bubble can stay.
    std::string title() const { return title_->text(); }
    std::string subtitle() const { return subtitle_ ? subtitle_->text() : std::string(); }

private:
    std::shared_ptr<ui::Label> title_, subtitle_;
};

}  // namespace

// ---- AnnotationView ----

AnnotationView::AnnotationView(std::shared_ptr<MapAnnotation> annotation, std::string reuseIdentifier)
    : annotation_(std::move(annotation)), reuseIdentifier_(std::move(reuseIdentifier)) {
    // The map takes the touches and finds the view under them itself.
    setUserInteractionEnabled(false);
}

void AnnotationView::setImage(graphics::Image image) {
    image_ = std::move(image);
    // The centre is read before the resize and put back after it, so a new image grows or shrinks
    // the view around the same spot. A null image leaves an empty view.
    const Point center = this->center();
    setBounds({0, 0, image_.isNull() ? 0 : image_.size().width, image_.isNull() ? 0 : image_.size().height});
    setCenter(center);
    setNeedsDisplay();
}

void AnnotationView::draw(Canvas& canvas, const Rect& rect) {
    View::draw(canvas, rect);
    if (!image_.isNull()) canvas.drawImage(image_, bounds());
}

PinAnnotationView::PinAnnotationView(std::shared_ptr<MapAnnotation> annotation, std::string reuseIdentifier)
    : AnnotationView(std::move(annotation), std::move(reuseIdentifier)) {
    setImage(pinImage());
    // The image is 30 points high, so its middle must sit 15 above the place: for a place at y =
    // 100 the centre goes to 85 and the bottom edge to 100.
    setCenterOffset({0, -15});  // the tip on the place
    setCanShowCallout(true);
}

// ---- MapView ----

// The own position's source, held while the map shows it in a window.
class MapView::LocationListener : public LocationManagerDelegate {
public:
    explicit LocationListener(MapView* map) : map_(map) {}
    void didUpdateLocations(LocationManager&, const std::vector<Location>& locations) override {
        // Only the newest location counts, and an invalid one leaves the last position standing.
        if (!map_ || locations.empty() || !isValidCoordinate(locations.back().coordinate)) return;
        map_->userLocation_->setCoordinate(locations.back().coordinate);
        // The first valid location puts the annotation on the map. Later ones just change its
        // coordinate, and the layout pass moves its view.
        if (!map_->isUserLocationVisible()) map_->addAnnotation(map_->userLocation_);
        else map_->setNeedsLayout();
    }
    void didChangeAuthorization(LocationManager&, LocationAuthorizationStatus) override {}
    void didFailWithError(LocationManager&, const foundation::Error& error) override {
        // A denial takes the own position off the map; after other errors the last known one
        // stays.
        if (map_ && error.code == kLocationErrorDenied) map_->removeAnnotation(map_->userLocation_);
    }
    MapView* map_;  // cleared by the map before it goes
    std::shared_ptr<LocationManager> manager;
};

Color MapView::seaColor() { return Color::fromRGB255(170, 211, 223); }
Color MapView::landColor() { return Color::fromRGB255(242, 239, 233); }
Color MapView::coastColor() { return Color::fromRGB255(110, 150, 170); }
Color MapView::borderColor() { return Color::fromRGB255(160, 90, 160); }

MapView::MapView(const Rect& frame) : View(frame) {
    setClipsToBounds(true);
    setMultipleTouchEnabled(true);
    installGestures();
    // With an empty frame this stores a scale of 0, which drawing and annotation placement take as
    // nothing to show yet. boundsSizeDidChange sets a real scale once there is a size.
    moveTo(constrained(shown_));
    model_ = shown_;
}

MapView::~MapView() {
    if (timer_) timer_->invalidate();
    if (locationListener_) {
        // The listener holds a plain pointer to the map, so it is cleared before the updates are
        // stopped; a late callback then finds no map and returns.
        locationListener_->map_ = nullptr;
        if (locationListener_->manager) locationListener_->manager->stopUpdatingLocation();
    }
}

void MapView::setShowsUserLocation(bool shows) {
    if (shows == showsUserLocation_) return;
    showsUserLocation_ = shows;
    updateLocationManager();
}

bool MapView::isUserLocationVisible() const {
    // Visible means being among annotations_; the place itself may well be outside the view.
    return std::find(annotations_.begin(), annotations_.end(), userLocation_) != annotations_.end();
}

void MapView::updateLocationManager() {
    // Location updates run only while the flag is set and the map is in a window, so both
    // setShowsUserLocation and didMoveToWindow come here.
    const bool wanted = showsUserLocation_ && window();
    if (wanted && !locationListener_) {
        locationListener_ = std::make_shared<LocationListener>(this);
        locationListener_->manager = LocationManager::create();
        locationListener_->manager->setDelegate(locationListener_);
        locationListener_->manager->startUpdatingLocation();
    } else if (!wanted && locationListener_) {
        locationListener_->map_ = nullptr;
        locationListener_->manager->stopUpdatingLocation();
        locationListener_.reset();
        // Leaving the window with the flag still set keeps the annotation at its last place, ready
        // for when the map returns.
        if (!showsUserLocation_) removeAnnotation(userLocation_);
    }
}

void MapView::addRegionObserver(std::weak_ptr<MapRegionObserver> observer) {
    regionObservers_.push_back(std::move(observer));
}

void MapView::notifyObservers(bool animated) {
    std::erase_if(regionObservers_, [](const auto& weak) { return weak.expired(); });
    // Observers are called from a copy, so one that registers another observer during the call
    // does not disturb the loop.
    const auto observers = regionObservers_;
    for (const auto& weak : observers)
        if (auto observer = weak.lock()) observer->mapRegionDidChange(*this, animated);
}

void MapView::installGestures() {
    pan_ = std::make_shared<ui::PanGestureRecognizer>(
        [this](ui::GestureRecognizer& r) { handlePan(static_cast<ui::PanGestureRecognizer&>(r)); });
    // One finger pans; a second finger is left to the pinch, which also follows the movement of
    // the fingers.
    pan_->setMaximumNumberOfTouches(1);
    pinch_ = std::make_shared<ui::PinchGestureRecognizer>(
        [this](ui::GestureRecognizer& r) { handlePinch(static_cast<ui::PinchGestureRecognizer&>(r)); });
    doubleTap_ = std::make_shared<ui::TapGestureRecognizer>(
        [this](ui::GestureRecognizer& r) { handleDoubleTap(static_cast<ui::TapGestureRecognizer&>(r)); });
    doubleTap_->setNumberOfTapsRequired(2);
    tap_ = std::make_shared<ui::TapGestureRecognizer>(
        [this](ui::GestureRecognizer& r) { handleTap(static_cast<ui::TapGestureRecognizer&>(r)); });
    // Without this the first tap of a double tap would already select or deselect an annotation
    // before the zoom.
    tap_->requireToFail(doubleTap_);
    addGestureRecognizer(pan_);
    addGestureRecognizer(pinch_);
    addGestureRecognizer(doubleTap_);
    addGestureRecognizer(tap_);
}

// -- camera --

MapView::Camera MapView::constrained(Camera camera) const {
    const Size size = bounds().size;
    // Without a size no scale can be worked out. The 0 marks the camera as not drawable while its
    // centre is kept for later.
    if (size.width <= 0 || size.height <= 0) return {wrapX(camera.x), std::clamp(camera.y, 0.0, kWorld), 0};
    const double minimumScale = size.height / kWorld;  // the world's height fills the view
    // A scale of 0, a negative one or NaN means "show the whole height". For a view 512 points
    // high that is 512 / 2^28, which is zoom level 1.
    if (!(camera.scale > 0) || !std::isfinite(camera.scale)) camera.scale = minimumScale;
    camera.scale = std::max(camera.scale, minimumScale);
    // The centre stays half a visible height away from the northern and southern edges, so no
    // space beyond the world shows. At the minimum scale both limits meet at kWorld / 2, the
    // equator.
    camera.y = std::clamp(camera.y, size.height / (2 * camera.scale), kWorld - size.height / (2 * camera.scale));
    const double latitude = coordinateForMapPoint({0, camera.y}).latitude;
    // The closest zoom puts kMinimumVisibleMeters across the shorter side. A map point covers
    // fewer metres towards the poles, so the limit depends on the latitude of the centre.
    const double maximumScale =
        std::min(size.width, size.height) * metersPerMapPointAtLatitude(latitude) / kMinimumVisibleMeters;
    if (camera.scale > maximumScale) {
        // A smaller scale shows more height, so y has to be clamped again with the new one. The
        // minimum wins if the two limits conflict.
        camera.scale = std::max(maximumScale, minimumScale);
        camera.y = std::clamp(camera.y, size.height / (2 * camera.scale), kWorld - size.height / (2 * camera.scale));
    }
    camera.x = wrapX(camera.x);
    return camera;
}

std::optional<MapView::Camera> MapView::cameraFitting(const CoordinateRegion& region) const {
    const auto rect = mapRectForRegion(region);
    const Size size = bounds().size;
    if (!rect || size.width <= 0 || size.height <= 0) return std::nullopt;
    const MapPoint center = mapPointForCoordinate(region.center);
    // Mercator stretches towards the poles, so the halves north and south of the centre differ in
    // height. Doubling the larger keeps the centre in the middle with both halves in view: halves
    // of 300 and 200 need 600, not 500.
    const double halfHeight = std::max(center.y - rect->minY(), rect->maxY() - center.y);
    double scale = size.width / rect->size.width;
    if (halfHeight > 0) scale = std::min(scale, size.height / (2 * halfHeight));
    return constrained({center.x, center.y, scale});
}

MapRect MapView::visibleRectOf(const Camera& camera) const {
    const Size size = bounds().size;
    // A scale of 0 is replaced by 1 to avoid dividing by zero. The rectangle is not wrapped, so
    // near ±180 its minX can be negative or its maxX exceed kWorld.
    const double scale = camera.scale > 0 ? camera.scale : 1;
    const double width = size.width / scale, height = size.height / scale;
    return {{camera.x - width / 2, camera.y - height / 2}, {width, height}};
}

CoordinateRegion MapView::regionOf(const Camera& camera) const {
    CoordinateRegion region = regionForMapRect(visibleRectOf(camera));
    region.center = coordinateForMapPoint({camera.x, camera.y});
    return region;
}

CoordinateRegion MapView::region() const {
    // A region set before the view had a size is returned as it was given. Otherwise model_
    // answers, so during an animation this is the destination and not what is on screen.
    if (pendingRegion_) return *pendingRegion_;
    return regionOf(model_);
}

bool MapView::setRegion(const CoordinateRegion& region, bool animated) {
    if (!mapRectForRegion(region)) {
        foundation::logWarning("geo", "A map region without a positive span or with its centre off the earth is refused");
        return false;
    }
    const auto camera = cameraFitting(region);
    if (!camera) {
        // Without a size the region is only remembered, and boundsSizeDidChange applies it later.
        // The answer is still true, because false is kept for regions that are refused.
        pendingRegion_ = region;
        return true;
    }
    pendingRegion_.reset();
    show(*camera, animated, true);
    return true;
}

void MapView::setCenterCoordinate(Coordinate center, bool animated) {
    if (!isValidCoordinate(center)) return;
    const MapPoint point = mapPointForCoordinate(center);
    // The scale comes from model_, so a call during a zoom animation keeps the zoom that animation
    // was heading for.
    show(constrained({point.x, point.y, model_.scale}), animated, true);
}

CoordinateRegion MapView::regionThatFits(const CoordinateRegion& region) const {
    const auto camera = cameraFitting(region);
    return camera ? regionOf(*camera) : region;
}

// Follows shown_, so unlike region() it changes with each frame of an animation.
MapRect MapView::visibleMapRect() const { return visibleRectOf(shown_); }

namespace {
// A region for a map rectangle that is never of zero span: a line or a point gets the least the map shows.
CoordinateRegion regionForRectAtLeast(const MapRect& rect, double minimumMapPoints) {
    // A side that is too small grows evenly about its middle: width 0 at x = 1000 with a minimum
    // of 50 becomes 975 to 1025. Without this, mapRectForRegion would refuse the zero span.
    MapRect grown = rect;
    if (grown.size.width < minimumMapPoints) {
        grown.origin.x = rect.midX() - minimumMapPoints / 2;
        grown.size.width = minimumMapPoints;
    }
    if (grown.size.height < minimumMapPoints) {
        grown.origin.y = rect.midY() - minimumMapPoints / 2;
        grown.size.height = minimumMapPoints;
    }
    grown.origin.y = std::clamp(grown.origin.y, 0.0, kWorld - grown.size.height);
    return regionForMapRect(grown);
}
}  // namespace

void MapView::setVisibleMapRect(const MapRect& rect, bool animated) {
    // The map points that span kMinimumVisibleMeters at the rectangle's middle latitude; at 60° it
    // takes twice as many as at the equator.
    const double least = kMinimumVisibleMeters / metersPerMapPointAtLatitude(coordinateForMapPoint({0, rect.midY()}).latitude);
    setRegion(regionForRectAtLeast(rect, least), animated);
}

MapRect MapView::mapRectThatFits(const MapRect& rect) const {
    const double least = kMinimumVisibleMeters / metersPerMapPointAtLatitude(coordinateForMapPoint({0, rect.midY()}).latitude);
    const auto camera = cameraFitting(regionForRectAtLeast(rect, least));
    return camera ? visibleRectOf(*camera) : rect;
}

// Level 0 is a world 256 points wide, and each level doubles that: 1024 points give 2. Values
// between whole levels are normal.
double MapView::zoomLevel() const { return std::log2(kWorld * shown_.scale / 256.0); }

void MapView::show(Camera target, bool animated, bool notify) {
    // This must come before model_ is set: ending an animation jumps to the old model_, and ending
    // a deceleration overwrites it. The delegate also hears the end of the old change before the
    // start of the new one.
    stopMotion();
    model_ = target;
    if (notify) notifyWillChange(animated);
    // Outside a window the camera jumps straight to the target, yet the delegate is still given
    // the `animated` value of the call.
    if (!animated || !window()) {
        moveTo(target);
        if (notify) notifyDidChange(animated);
        return;
    }
    // Across ±180 the shorter way round.
    animationFrom_ = shown_;
    // The start is expressed relative to the target and may lie outside the world. Going from
    // kWorld - 10 to 20, nearestDelta is 30 and the start becomes -10, so the map moves 30 points
    // and not around the globe.
    animationFrom_.x = target.x - nearestDelta(target.x, shown_.x);
    motion_ = Motion::Animating;
    // Holds whether the end is to be reported, which step and stopMotion read when the animation
    // finishes or is cut short.
    motionAnimated_ = notify;
    motionStart_ = now();
    startTimer();
}

void MapView::moveTo(Camera camera) {
    // Neither model_ nor the delegate is touched here; callers set the one and report to the other
    // as their kind of movement needs.
    shown_ = camera;
    updateAnnotationViews();
    setNeedsDisplay();
}

void MapView::startTimer() {
    if (timer_) timer_->invalidate();
    // The timer keeps only a weak reference, so a running animation does not keep the map alive.
    std::weak_ptr<MapView> weak = sharedAs<MapView>();
    timer_ = foundation::Timer::scheduledTimer(kFrame, true, [weak](foundation::Timer&) {
        if (auto self = weak.lock()) self->step();
    });
    // The first deceleration step measures its elapsed time from here.
    lastStep_ = now();
}

void MapView::stopMotion() {
    if (timer_) timer_->invalidate();
    timer_.reset();
    const Motion was = motion_;
    // Cleared before anyone is notified, so a callback that starts a new movement finds no old one
    // to end.
    motion_ = Motion::None;
    if (was == Motion::Animating) {
        // An interrupted animation jumps to its target, while an interrupted deceleration stays
        // where it is and makes that place the model.
        moveTo(model_);
        if (motionAnimated_) notifyDidChange(true);
    } else if (was == Motion::Decelerating) {
        model_ = shown_;
        notifyDidChange(false);
    }
}

void MapView::step() {
    const double t = now();
    if (motion_ == Motion::Animating) {
        // Progress follows the clock and not the number of ticks, so late frames make the
        // animation coarser but not longer.
        const double progress = std::min(1.0, (t - motionStart_) / kAnimationDuration);
        // Halfway through, f is 0.75, and a zoom from scale 1 to 16 has then reached 16^0.75 = 8.
        const double f = easeOut(progress);
        // Zoom moves evenly in log scale, so the animation does not rush through the near levels.
        const double scale = animationFrom_.scale * std::pow(model_.scale / animationFrom_.scale, f);
        // x is interpolated on the straight line that show prepared and wrapped only for display,
        // so crossing ±180 causes no jump.
        moveTo({wrapX(animationFrom_.x + (model_.x - animationFrom_.x) * f),
                animationFrom_.y + (model_.y - animationFrom_.y) * f, scale});
        if (progress >= 1) {
            timer_->invalidate();
            timer_.reset();
            motion_ = Motion::None;
            // Finishes on the exact target, free of rounding left by the interpolation.
            moveTo(model_);
            if (motionAnimated_) notifyDidChange(true);
        }
        return;
    }
    if (motion_ != Motion::Decelerating) return;
    // Real elapsed time drives the movement: at 600 view points per second, a step of 1/60 s moves
    // the map by 10 points, divided by the scale to get map points.
    const double dt = t - lastStep_;
    lastStep_ = t;
    Camera camera = shown_;
    camera.x -= velocity_.x * dt / camera.scale;
    camera.y -= velocity_.y * dt / camera.scale;
    // The rate applies per millisecond, so two steps of 8 ms slow the map as much as one of 16 ms.
    const double decay = std::pow(ui::ScrollView::kDecelerationRate, dt * 1000);
    velocity_.x *= decay;
    velocity_.y *= decay;
    // At the northern or southern edge y stops while x can glide on. model_ follows every step, so
    // region() stays current.
    moveTo(constrained(camera));
    model_ = shown_;
    if (std::hypot(velocity_.x, velocity_.y) < ui::ScrollView::kMinimumVelocity) {
        timer_->invalidate();
        timer_.reset();
        motion_ = Motion::None;
        notifyDidChange(false);
    }
}

void MapView::notifyWillChange(bool animated) {
    if (auto d = delegate()) d->regionWillChange(*this, animated);
}

void MapView::notifyDidChange(bool animated) {
    if (auto d = delegate()) d->regionDidChange(*this, animated);
    // Observers come after the delegate and hear nothing at the start of a change. The cluster
    // controller is one of them, so it is told once a movement has finished and not on each frame.
    notifyObservers(animated);
}

void MapView::boundsSizeDidChange(Size oldSize) {
    View::boundsSizeDidChange(oldSize);
    // A region that setRegion could not apply is settled by the first usable size and takes
    // precedence over the present camera. Observers are told, but the delegate gets no region
    // change for it.
    if (pendingRegion_) {
        if (auto camera = cameraFitting(*pendingRegion_)) {
            pendingRegion_.reset();
            stopMotion();
            model_ = *camera;
            moveTo(*camera);
            notifyObservers(false);
            return;
        }
    }
    stopMotion();
    // A view that showed the whole world's height goes on showing it.
    if (oldSize.height > 0 && model_.scale <= oldSize.height / kWorld * (1 + 1e-9)) model_.scale = 0;
    // The zero set above makes constrained choose the new minimum. Shrinking from 800 to 400
    // points would otherwise keep the scale 800 / kWorld, which is still allowed but shows just
    // half the world's height.
    model_ = constrained(model_);
    moveTo(model_);
    notifyObservers(false);
}

void MapView::didMoveToWindow() {
    View::didMoveToWindow();
    // Entering or leaving a window starts or stops the location updates.
    updateLocationManager();
    updateAnnotationViews();
}

// -- conversions --

Point MapView::convertCoordinateToPoint(Coordinate coordinate, const ui::View* toView) const {
    // A place has one position, in the world copy nearest the centre, even when the view is wide
    // enough to show several copies.
    const MapPoint point = mapPointForCoordinate(coordinate);
    const Size size = bounds().size;
    const Point local{size.width / 2 + nearestDelta(point.x, shown_.x) * shown_.scale,
                      size.height / 2 + (point.y - shown_.y) * shown_.scale};
    return toView && toView != this ? convertPointTo(local, toView) : local;
}

Coordinate MapView::convertPointToCoordinate(Point point, const ui::View* fromView) const {
    const Point local = fromView && fromView != this ? convertPointFrom(point, fromView) : point;
    const Size size = bounds().size;
    const double scale = shown_.scale > 0 ? shown_.scale : 1;
    // coordinateForMapPoint clamps y and wraps the longitude, so a point beyond the northern edge
    // answers with the edge's latitude.
    return coordinateForMapPoint(
        {shown_.x + (local.x - size.width / 2) / scale, shown_.y + (local.y - size.height / 2) / scale});
}

Point MapView::convertMapPointToPoint(MapPoint point) const {
    const Size size = bounds().size;
    return {size.width / 2 + nearestDelta(point.x, shown_.x) * shown_.scale, size.height / 2 + (point.y - shown_.y) * shown_.scale};
}

MapPoint MapView::convertPointToMapPoint(Point point) const {
    const Size size = bounds().size;
    const double scale = shown_.scale > 0 ? shown_.scale : 1;
    // x is wrapped into the world, but y is left as it falls and can lie outside for a point off
    // the map.
    return {wrapX(shown_.x + (point.x - size.width / 2) / scale), shown_.y + (point.y - size.height / 2) / scale};
}

// -- gestures --

void MapView::handlePan(ui::PanGestureRecognizer& pan) {
    switch (pan.state()) {
    case ui::GestureState::Began:
        beginGesture();
        break;
    case ui::GestureState::Changed: {
        // The translation is the total since the drag began, so it is applied to the starting
        // camera; adding it to shown_ would count earlier movement again. Dragging 30 points right
        // at scale 0.5 moves the camera 60 map points west.
        const Point t = pan.translationInView(this);
        Camera camera = gestureStart_;
        camera.x -= t.x / camera.scale;
        camera.y -= t.y / camera.scale;
        moveTo(constrained(camera));
        model_ = shown_;
        break;
    }
    case ui::GestureState::Ended: {
        gestureActive_ = false;
        const Point v = pan.velocityInView(this);
        // A fast release glides on, and step reports the end when the glide stops. A slow one ends
        // the region change at once.
        if (std::hypot(v.x, v.y) >= ui::ScrollView::kMinimumVelocity) {
            velocity_ = v;
            motion_ = Motion::Decelerating;
            startTimer();
        } else {
            notifyDidChange(false);
        }
        break;
    }
    case ui::GestureState::Cancelled:
        // A cancelled drag stops where it is, with no glide.
        endGesture();
        break;
    default:
        break;
    }
}

void MapView::handlePinch(ui::PinchGestureRecognizer& pinch) {
    const Point location = pinch.locationInView(this);
    switch (pinch.state()) {
    case ui::GestureState::Began:
        beginGesture();
        // The place under the fingers at the start is held there for the whole gesture. The
        // fall-through applies whatever scale the gesture already has.
        pinchAnchor_ = mapPointAt(location);
        [[fallthrough]];
    case ui::GestureState::Changed:
        // The pinch scale is relative to the start, so it multiplies the starting scale: 2 means
        // one zoom level closer. Using the current location lets moving fingers drag the map too.
        moveTo(zoomedAbout(pinchAnchor_, location, gestureStart_.scale * pinch.scale()));
        model_ = shown_;
        break;
    case ui::GestureState::Ended:
    case ui::GestureState::Cancelled:
        endGesture();
        break;
    default:
        break;
    }
}

// A gesture stops any motion and is one region change from its start to its end.
void MapView::beginGesture() {
    // Comes before gestureStart_ is taken, because ending an animation moves the shown camera to
    // its target.
    stopMotion();
    gestureStart_ = shown_;
    gestureActive_ = true;
    notifyWillChange(false);
}

void MapView::endGesture() {
    gestureActive_ = false;
    notifyDidChange(false);
}

void MapView::handleDoubleTap(ui::TapGestureRecognizer& tap) {
    const Point location = tap.locationInView(this);
    // Doubling the scale is one zoom level, and the tapped place stays under the finger.
    show(zoomedAbout(mapPointAt(location), location, shown_.scale * 2), true, true);
}

MapPoint MapView::mapPointAt(Point location) const {
    const Size size = bounds().size;
    // Left unwrapped, since zoomedAbout wraps the camera it derives from this.
    return {shown_.x + (location.x - size.width / 2) / shown_.scale, shown_.y + (location.y - size.height / 2) / shown_.scale};
}

MapView::Camera MapView::zoomedAbout(MapPoint anchor, Point location, double scale) const {
    const Size size = bounds().size;
    // This first pass settles the scale, so that the centre below is computed with the scale
    // really used; otherwise the anchor would slide once a zoom limit is reached.
    Camera camera = constrained({shown_.x, shown_.y, scale});
    // The anchored place stays under the point.
    camera.x = anchor.x - (location.x - size.width / 2) / camera.scale;
    // An anchor y of 1000 held 60 points below the middle at scale 2 puts the centre at 970. The
    // last constrained may still shift y near the edges of the world.
    camera.y = anchor.y - (location.y - size.height / 2) / camera.scale;
    return constrained(camera);
}

void MapView::handleTap(ui::TapGestureRecognizer& tap) {
    const Point location = tap.locationInView(this);
    // The topmost annotation view under the finger.
    for (auto it = subviews().rbegin(); it != subviews().rend(); ++it) {
        auto view = std::dynamic_pointer_cast<AnnotationView>(*it);
        // Annotation views take no touches themselves, so their frames are tested here.
        if (!view || view->isHidden() || !view->frame().contains(location)) continue;
        selectAnnotation(view->annotation(), true);
        return;
    }
    // A tap beside the annotations clears the selection.
    if (selected_) deselectAnnotation(selected_, true);
}

// -- annotations and overlays --

void MapView::setMapType(MapType type) {
    mapType_ = type;
    setNeedsDisplay();
}

void MapView::addOverlay(std::shared_ptr<MapOverlay> overlay) {
    // The list keeps duplicates: an overlay added twice is stored twice, and one removal takes out
    // both.
    if (overlay) overlays_.push_back(std::move(overlay));
}

void MapView::removeOverlay(const std::shared_ptr<MapOverlay>& overlay) {
    std::erase(overlays_, overlay);
}

void MapView::addAnnotation(std::shared_ptr<MapAnnotation> annotation) {
    if (!annotation || std::find(annotations_.begin(), annotations_.end(), annotation) != annotations_.end()) return;
    annotations_.push_back(std::move(annotation));
    updateAnnotationViews();
}

void MapView::removeAnnotation(const std::shared_ptr<MapAnnotation>& annotation) {
    // Done while the view is still registered, so the view is unselected and the delegate gets its
    // deselect call with it.
    if (selected_ == annotation) deselectAnnotation(annotation);
    auto found = annotationViews_.find(annotation.get());
    if (found != annotationViews_.end()) {
        found->second->removeFromSuperview();
        annotationViews_.erase(found);
    }
    std::erase(annotations_, annotation);
}

std::shared_ptr<AnnotationView> MapView::viewForAnnotation(const std::shared_ptr<MapAnnotation>& annotation) const {
    // The map is keyed by the annotation's address. Null is the usual answer for an annotation too
    // far outside the view to have one.
    auto found = annotationViews_.find(annotation.get());
    return found == annotationViews_.end() ? nullptr : found->second;
}

std::shared_ptr<AnnotationView> MapView::dequeueReusableAnnotationView(const std::string& identifier) {
    auto found = reusePool_.find(identifier);
    if (found == reusePool_.end() || found->second.empty()) return nullptr;
    auto view = found->second.back();
    found->second.pop_back();
    // The view still carries its former annotation, and updateAnnotationViews sets the new one
    // afterwards.
    view->prepareForReuse();
    return view;
}

void MapView::selectAnnotation(const std::shared_ptr<MapAnnotation>& annotation, bool animated) {
    (void)animated;
    if (!annotation || annotation == selected_) return;
    // The delegate hears of the old deselection before the new selection.
    if (selected_) deselectAnnotation(selected_, animated);
    selected_ = annotation;
    // An annotation out of sight can be selected without a view. The delegate is not told then,
    // and the view is marked as selected when it is made.
    auto view = viewForAnnotation(annotation);
    if (view) {
        view->setSelected(true);
        if (auto d = delegate()) d->didSelectAnnotationView(*this, *view);
    }
    updateCallout();
}

void MapView::deselectAnnotation(const std::shared_ptr<MapAnnotation>& given, bool animated) {
    (void)animated;
    const std::shared_ptr<MapAnnotation> annotation = given;  // `given` may be selected_ itself
    if (!annotation || annotation != selected_) return;
    // Cleared before the delegate is called, so selectedAnnotations is already empty inside that
    // call.
    selected_.reset();
    if (auto view = viewForAnnotation(annotation)) {
        view->setSelected(false);
        if (auto d = delegate()) d->didDeselectAnnotationView(*this, *view);
    }
    updateCallout();
}

std::vector<std::shared_ptr<MapAnnotation>> MapView::selectedAnnotations() const {
    if (!selected_) return {};
    return {selected_};
}

void MapView::layoutSubviews() {
    View::layoutSubviews();
    updateAnnotationViews();
}

void MapView::updateAnnotationViews() {
    const Size size = bounds().size;
    if (size.width <= 0 || size.height <= 0 || shown_.scale <= 0) return;
    const double margin = 64;  // views a little outside stay, so they do not flicker at the edges
    for (const auto& annotation : annotations_) {
        const Point point = convertCoordinateToPoint(annotation->coordinate());
        // With a view 375 points wide, views stay for x from -64 to 439.
        const bool inSight = point.x >= -margin && point.y >= -margin && point.x <= size.width + margin &&
                             point.y <= size.height + margin;
        auto found = annotationViews_.find(annotation.get());
        if (!inSight) {
            if (found != annotationViews_.end()) {
                // The local pointer keeps the view alive after it is erased from the map, so it
                // can go to the pool. A view without an identifier could not be asked for again
                // and is dropped.
                auto view = found->second;
                view->removeFromSuperview();
                annotationViews_.erase(found);
                if (!view->reuseIdentifier().empty()) reusePool_[view->reuseIdentifier()].push_back(view);
            }
            continue;
        }
        std::shared_ptr<AnnotationView> view;
        if (found != annotationViews_.end()) {
            view = found->second;
        } else {
            // The delegate is asked while annotations_ is being walked, so its answer must not add
            // or remove annotations.
            if (auto d = delegate()) view = d->viewForAnnotation(*this, annotation);
            if (!view) {
                // The delegate had no view for this annotation, so a pooled pin is tried before a
                // new one is made.
                view = dequeueReusableAnnotationView(PinAnnotationView::kReuseIdentifier);
                if (!view) view = std::make_shared<PinAnnotationView>(annotation);
            }
            // Needed for reused views, which still hold the annotation and selection state of
            // their last use.
            view->setAnnotation(annotation);
            view->setSelected(annotation == selected_);
            annotationViews_[annotation.get()] = view;
            addSubview(view);
        }
        const Point offset = view->centerOffset();
        // The offset is in view points and not scaled by the zoom, so a pin's tip stays on its
        // place at every level.
        view->setCenter({point.x + offset.x, point.y + offset.y});
    }
    updateCallout();
}

void MapView::updateCallout() {
    auto view = selected_ ? viewForAnnotation(selected_) : nullptr;
    // The callout goes away when the selected view leaves the sight or has no title to show, and
    // comes back with a later update while the selection lasts.
    if (!view || !view->canShowCallout() || selected_->title().empty()) {
        if (callout_) callout_->removeFromSuperview();
        callout_.reset();
        return;
    }
    auto callout = std::dynamic_pointer_cast<CalloutView>(callout_);
    // The bubble is rebuilt only when its text changed, so moving the map just repositions it.
    if (!callout || callout->title() != selected_->title() || callout->subtitle() != selected_->subtitle()) {
        if (callout_) callout_->removeFromSuperview();
        callout = std::make_shared<CalloutView>(selected_->title(), selected_->subtitle());
        callout_ = callout;
        addSubview(callout_);
    } else {
        // Annotation views added since would otherwise cover the bubble.
        bringSubviewToFront(callout_.get());
    }
    const Rect frame = view->frame();
    // Leaves a gap of 4 points: over a view whose top is at 70, a bubble 40 high is centred at 46
    // and ends at 66.
    callout_->setCenter({frame.midX(), frame.minY() - 4 - callout_->height() / 2});
}

// -- drawing --

std::vector<double> MapView::worldCopies() const {
    // Offsets in map points of every copy of the world that meets the view.
    const MapRect visible = visibleMapRect();
    std::vector<double> copies;
    // A view from -100 to 500 starts at k = -1 and gives the offsets -kWorld and 0.
    for (double k = std::floor(visible.minX() / kWorld); k * kWorld < visible.maxX(); k += 1) copies.push_back(k * kWorld);
    return copies;
}

void MapView::draw(Canvas& canvas, const Rect& rect) {
    View::draw(canvas, rect);
    canvas.setFillColor(seaColor());
    canvas.fillRect(bounds());
    // The background is painted even without a valid scale; what follows needs one.
    if (shown_.scale <= 0) return;
    if (mapType_ == MapType::Standard) {
        drawVector(canvas, true);
    } else {
        drawSatellite(canvas);
        if (mapType_ == MapType::Hybrid) drawVector(canvas, false);
    }
    if (mapType_ != MapType::Satellite) drawNames(canvas);
    drawAttribution(canvas);
}

void MapView::drawVector(Canvas& canvas, bool fills) const {
    const auto world = WorldMap::shared();
    if (!world || world->levelCount() == 0) return;
    const double zoom = zoomLevel();
    // Coarser outlines serve the far zooms: level 0 below zoom 3, 1 below 5, then 2, limited to
    // what the data has. With two levels, zoom 7 uses level 1.
    const std::size_t level = std::min<std::size_t>(zoom < 3 ? 0 : zoom < 5 ? 1 : 2, world->levelCount() - 1);
    const Size size = bounds().size;
    const MapRect visible = visibleMapRect();
    const double scale = shown_.scale;
    // Points of a ring in view coordinates, for the copy of the world at `offset`.
    auto addRing = [&](graphics::Path& path, std::span<const geodata::WorldPoint> points, double offset, bool close) {
        bool first = true;
        for (const auto& p : points) {
            const Point q{size.width / 2 + (p.x + offset - shown_.x) * scale, size.height / 2 + (p.y - shown_.y) * scale};
            if (first) path.moveTo(q);
            else path.lineTo(q);
            first = false;
        }
        if (close) path.close();
    };
    // One path per layer for every world copy and tile, so the edges they share leave no seam.
    graphics::Path land, coast, borders;
    for (double offset : worldCopies()) {
        // The map data knows a single world, so the visible rectangle is shifted back into it for
        // the query, and addRing adds the offset again.
        const MapRect local{{visible.minX() - offset, visible.minY()}, visible.size};
        if (fills)
            world->forEachRing(level, geodata::kLandFill, local, [&](auto points) { addRing(land, points, offset, true); });
        world->forEachRing(level, geodata::kCoastline, local, [&](auto points) { addRing(coast, points, offset, false); });
        world->forEachRing(level, geodata::kBorder, local, [&](auto points) { addRing(borders, points, offset, false); });
    }
    if (fills) {
        canvas.setFillColor(landColor());
        // Even-odd filling leaves a ring inside another ring unfilled, so the background shows
        // through there.
        canvas.fillPath(land, graphics::FillRule::EvenOdd);
    }
    canvas.setLineJoin(graphics::LineJoin::Round);
    // Over the satellite picture the coast is a translucent white line in place of the standard
    // colour.
    canvas.setStrokeColor(fills ? coastColor() : Color::gray(1, 0.8));
    canvas.setLineWidth(0.8);
    canvas.strokePath(coast);
    canvas.setStrokeColor(borderColor());
    canvas.setLineWidth(1.5);
    canvas.strokePath(borders);
}

void MapView::drawSatellite(Canvas& canvas) const {
    const graphics::Image image = satelliteImage();
    if (image.isNull()) return;
    const Size size = bounds().size;
    const double side = kWorld * shown_.scale;
    for (double offset : worldCopies()) {
        const double left = size.width / 2 + (offset - shown_.x) * shown_.scale;
        const double top = size.height / 2 - shown_.y * shown_.scale;
        // The whole picture is stretched over each world copy, and the part outside the view falls
        // away.
        canvas.drawImage(image, {left, top, side, side});
    }
}

void MapView::drawNames(Canvas& canvas) const {
    const MapRect visible = visibleMapRect();
    // Names appear only when the view spans fewer degrees of longitude than the limit, so a far
    // view skips the search altogether.
    if (visible.size.width / kWorld * 360.0 >= kNamesBelowLongitudeSpan) return;
    const auto gazetteer = Gazetteer::shared();
    if (!gazetteer) return;
    const Size size = bounds().size;
    const Coordinate northWest = coordinateForMapPoint({visible.minX(), visible.minY()});
    const Coordinate southEast = coordinateForMapPoint({visible.maxX(), visible.maxY()});
    struct Candidate {
        std::uint32_t place;
        Point point;
        double distance;
    };
    std::vector<Candidate> candidates;
    auto collect = [&](double west, double east) {
        gazetteer->forEachPlaceIn(southEast.latitude, west, northWest.latitude, east, [&](std::uint32_t place) {
            const Point p = convertCoordinateToPoint(gazetteer->coordinate(place));
            if (p.x < 0 || p.y < 0 || p.x > size.width || p.y > size.height) return;
            candidates.push_back({place, p, std::hypot(p.x - size.width / 2, p.y - size.height / 2)});
        });
    };
    // Longitudes come back wrapped, so a western edge greater than the eastern one means the view
    // crosses ±180, and the search is split in two.
    if (northWest.longitude <= southEast.longitude) {
        collect(northWest.longitude, southEast.longitude);
    } else {  // across ±180
        collect(northWest.longitude, 179.99999);
        collect(-180.0, southEast.longitude);
    }
    // Nearest the centre first; a name that would overlap one already placed is left out.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        // Equal distances are settled by the place number, so unchanged views place the same names
        // on each redraw.
        return a.distance != b.distance ? a.distance < b.distance : a.place < b.place;
    });
    graphics::TextAttributes attributes;
    attributes.font = graphics::Font::systemFont(11);
    attributes.foregroundColor = Color::fromRGB255(50, 50, 60);
    std::vector<Rect> placed;
    for (const Candidate& candidate : candidates) {
        if (static_cast<int>(placed.size()) >= kMaximumNames) break;
        const graphics::AttributedString text(gazetteer->name(candidate.place), attributes);
        const Size textSize = graphics::measureText(text);
        const Rect box{candidate.point.x + 4, candidate.point.y - textSize.height / 2, textSize.width, textSize.height};
        // A name that would run over the right, top or bottom limit is left out and not cut off.
        // The 14 points at the bottom leave room for the attribution.
        if (box.maxX() > size.width - 2 || box.minY() < 2 || box.maxY() > size.height - 14) continue;
        // The enlarged box is both tested and stored, which keeps neighbouring names about 4
        // points apart sideways or 2 vertically.
        const Rect spaced = box.insetBy(-2, -1);
        if (std::any_of(placed.begin(), placed.end(), [&](const Rect& r) { return r.intersects(spaced); })) continue;
        placed.push_back(spaced);
        canvas.setFillColor(Color::fromRGB255(50, 50, 60));
        canvas.fillEllipse({candidate.point.x - 2, candidate.point.y - 2, 4, 4});
        graphics::drawText(canvas, text, box.origin);
    }
}

void MapView::drawAttribution(Canvas& canvas) const {
    graphics::TextAttributes attributes;
    attributes.font = graphics::Font::systemFont(9);
    attributes.foregroundColor = mapType_ == MapType::Standard ? Color::gray(0.25) : Color::gray(0.95);
    const graphics::AttributedString text(kAttribution, attributes);
    const Size textSize = graphics::measureText(text);
    const Size size = bounds().size;
    // Placed from the measured size, so the text ends 4 points from the right edge and 2 from the
    // bottom.
    const Point origin{size.width - textSize.width - 4, size.height - textSize.height - 2};
    if (mapType_ != MapType::Standard) {  // light text on a dark band over the picture
        canvas.setFillColor(Color::gray(0, 0.45));
        canvas.fillRect({origin.x - 3, origin.y - 1, textSize.width + 6, textSize.height + 2});
    }
    graphics::drawText(canvas, text, origin);
}

namespace {
// Interface files name it "MapView".
const ui::ViewClassRegistration registration([](ui::ViewClassRegistry& r) { r.registerClass<MapView>("MapView"); });
}  // namespace

}  // namespace services
