#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Timer.h"
#include "platform/graphics/Image.h"
#include "platform/services/MapGeometry.h"
#include "platform/ui/View.h"

namespace ui {
class GestureRecognizer;
class Label;
class PanGestureRecognizer;
class PinchGestureRecognizer;
class TapGestureRecognizer;
}  // namespace ui

namespace services {

class MapView;

enum class MapType { Standard, Satellite, Hybrid };

// Something shown at a place on a map.
class MapAnnotation {
public:
    virtual ~MapAnnotation() = default;
    virtual Coordinate coordinate() const = 0;
    virtual std::string title() const { return {}; }
    virtual std::string subtitle() const { return {}; }
};

class PointAnnotation : public MapAnnotation {
public:
    PointAnnotation() = default;
    explicit PointAnnotation(Coordinate coordinate, std::string title = {}, std::string subtitle = {})
        : coordinate_(coordinate), title_(std::move(title)), subtitle_(std::move(subtitle)) {}
    Coordinate coordinate() const override { return coordinate_; }
    void setCoordinate(Coordinate coordinate) { coordinate_ = coordinate; }
    std::string title() const override { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    std::string subtitle() const override { return subtitle_; }
    void setSubtitle(std::string subtitle) { subtitle_ = std::move(subtitle); }

private:
    Coordinate coordinate_;
    std::string title_, subtitle_;
};

// Something laid over an area of the map; the map keeps the list for its owner.
class MapOverlay {
public:
    virtual ~MapOverlay() = default;
    virtual MapRect boundingMapRect() const = 0;
};

// The view of one annotation: its image sets its size; its centre sits on the annotation's point moved by
// the centre offset. The map places it every frame and takes it away (into its reuse pool) out of sight.
class AnnotationView : public ui::View {
public:
    AnnotationView(std::shared_ptr<MapAnnotation> annotation, std::string reuseIdentifier);

    const std::shared_ptr<MapAnnotation>& annotation() const { return annotation_; }
    void setAnnotation(std::shared_ptr<MapAnnotation> annotation) { annotation_ = std::move(annotation); }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    const graphics::Image& image() const { return image_; }
    void setImage(graphics::Image image);
    graphics::Point centerOffset() const { return centerOffset_; }
    void setCenterOffset(graphics::Point offset) { centerOffset_ = offset; }
    bool canShowCallout() const { return canShowCallout_; }
    void setCanShowCallout(bool can) { canShowCallout_ = can; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected) { selected_ = selected; }
    // Called when the map hands the view out again from its pool; a view taken away mid-fade shows again.
    virtual void prepareForReuse() {
        selected_ = false;
        setAlpha(1);
    }

    void draw(graphics::Canvas& canvas, const graphics::Rect& rect) override;

private:
    std::shared_ptr<MapAnnotation> annotation_;
    std::string reuseIdentifier_;
    graphics::Image image_;
    graphics::Point centerOffset_;
    bool canShowCallout_ = false;
    bool selected_ = false;
};

// The map's own pin, for annotations its delegate gives no view for.
class PinAnnotationView : public AnnotationView {
public:
    static constexpr const char* kReuseIdentifier = "MapViewDefaultPin";
    explicit PinAnnotationView(std::shared_ptr<MapAnnotation> annotation,
                               std::string reuseIdentifier = kReuseIdentifier);
};

// The map's own position: the latest fix of its location manager while it shows the user's location.
class UserLocationAnnotation : public PointAnnotation {
public:
    static constexpr const char* kTitle = "My Location";
    UserLocationAnnotation() { setTitle(kTitle); }
};

// Told, after the delegate, of every region change the delegate hears, and of a change of the view's
// size; for components that keep what they put on the map in step with the region.
class MapRegionObserver {
public:
    virtual ~MapRegionObserver() = default;
    virtual void mapRegionDidChange(MapView& mapView, bool animated) = 0;
};

class MapViewDelegate {
public:
    virtual ~MapViewDelegate() = default;
    // Once per change: a gesture (with its deceleration), an animation or a change from code.
    virtual void regionWillChange(MapView& mapView, bool animated) {
        (void)mapView;
        (void)animated;
    }
    virtual void regionDidChange(MapView& mapView, bool animated) {
        (void)mapView;
        (void)animated;
    }
    // Null: the default pin.
    virtual std::shared_ptr<AnnotationView> viewForAnnotation(MapView& mapView,
                                                              const std::shared_ptr<MapAnnotation>& annotation) {
        (void)mapView;
        (void)annotation;
        return nullptr;
    }
    virtual void didSelectAnnotationView(MapView& mapView, AnnotationView& view) {
        (void)mapView;
        (void)view;
    }
    virtual void didDeselectAnnotationView(MapView& mapView, AnnotationView& view) {
        (void)mapView;
        (void)view;
    }
};

// A Web Mercator map of the offline world data: land, coastlines, borders and, zoomed in, gazetteer names;
// or the satellite picture. The world's height always fills the view and at least 100 m show; east-west
// it repeats. It never rotates or tilts (the flags are kept for the owner).
class MapView : public ui::View {
public:
    static constexpr double kAnimationDuration = 0.3;
    static constexpr double kMinimumVisibleMeters = 100;
    static constexpr int kMaximumNames = 40;
    static constexpr double kNamesBelowLongitudeSpan = 1.5;
    static constexpr const char* kAttribution = "Natural Earth \u00b7 GeoNames (CC BY 4.0)";

    static graphics::Color seaColor();
    static graphics::Color landColor();
    static graphics::Color coastColor();
    static graphics::Color borderColor();

    explicit MapView(const graphics::Rect& frame = {});
    ~MapView() override;

    void setDelegate(std::weak_ptr<MapViewDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<MapViewDelegate> delegate() const { return delegate_.lock(); }

    // The region set last (an animation under way already counts as done).
    CoordinateRegion region() const;
    // False, and nothing changes, for a span that is not a positive number or a centre off the earth.
    bool setRegion(const CoordinateRegion& region, bool animated = false);
    Coordinate centerCoordinate() const { return region().center; }
    void setCenterCoordinate(Coordinate center, bool animated = false);
    // The region the view shows for a requested one: at least all of it, in the view's aspect.
    CoordinateRegion regionThatFits(const CoordinateRegion& region) const;
    MapRect visibleMapRect() const;
    // Shows at least the rectangle (one of zero width or height counts as its centre line or point).
    void setVisibleMapRect(const MapRect& rect, bool animated = false);
    // The rectangle the view would show for a requested one: at least all of it, in the view's aspect.
    MapRect mapRectThatFits(const MapRect& rect) const;
    // log2 of the world's width in points over 256.
    double zoomLevel() const;

    // Between the view (or another view) and coordinates, as shown now; the world copy nearest the
    // centre is the one a coordinate lands on.
    graphics::Point convertCoordinateToPoint(Coordinate coordinate, const ui::View* toView = nullptr) const;
    Coordinate convertPointToCoordinate(graphics::Point point, const ui::View* fromView = nullptr) const;
    graphics::Point convertMapPointToPoint(MapPoint point) const;
    MapPoint convertPointToMapPoint(graphics::Point point) const;

    // The own position: while on (and in a window) the map runs a location manager of its own and shows
    // userLocation() from the first fix on; a failure takes it away again.
    bool showsUserLocation() const { return showsUserLocation_; }
    void setShowsUserLocation(bool shows);
    const std::shared_ptr<UserLocationAnnotation>& userLocation() const { return userLocation_; }
    bool isUserLocationVisible() const;

    void addRegionObserver(std::weak_ptr<MapRegionObserver> observer);

    MapType mapType() const { return mapType_; }
    void setMapType(MapType type);
    bool isRotateEnabled() const { return rotateEnabled_; }
    void setRotateEnabled(bool enabled) { rotateEnabled_ = enabled; }
    bool isPitchEnabled() const { return pitchEnabled_; }
    void setPitchEnabled(bool enabled) { pitchEnabled_ = enabled; }

    const std::vector<std::shared_ptr<MapOverlay>>& overlays() const { return overlays_; }
    void addOverlay(std::shared_ptr<MapOverlay> overlay);
    void removeOverlay(const std::shared_ptr<MapOverlay>& overlay);

    const std::vector<std::shared_ptr<MapAnnotation>>& annotations() const { return annotations_; }
    void addAnnotation(std::shared_ptr<MapAnnotation> annotation);
    void removeAnnotation(const std::shared_ptr<MapAnnotation>& annotation);
    // The view shown for an annotation now; null while it is out of sight.
    std::shared_ptr<AnnotationView> viewForAnnotation(const std::shared_ptr<MapAnnotation>& annotation) const;
    std::shared_ptr<AnnotationView> dequeueReusableAnnotationView(const std::string& identifier);
    void selectAnnotation(const std::shared_ptr<MapAnnotation>& annotation, bool animated = false);
    void deselectAnnotation(const std::shared_ptr<MapAnnotation>& annotation, bool animated = false);
    std::vector<std::shared_ptr<MapAnnotation>> selectedAnnotations() const;
    // The callout of the selected annotation, when its view shows one.
    std::shared_ptr<ui::View> calloutView() const { return callout_; }

    void draw(graphics::Canvas& canvas, const graphics::Rect& rect) override;
    void layoutSubviews() override;

protected:
    void boundsSizeDidChange(graphics::Size oldSize) override;
    void didMoveToWindow() override;

private:
    struct Camera {
        double x = kMapWorldSize / 2, y = kMapWorldSize / 2;  // centre, map points
        double scale = 0;                                       // points per map point; 0 until laid out
    };
    Camera constrained(Camera camera) const;
    std::optional<Camera> cameraFitting(const CoordinateRegion& region) const;
    CoordinateRegion regionOf(const Camera& camera) const;
    MapRect visibleRectOf(const Camera& camera) const;
    void show(Camera target, bool animated, bool notify);
    void moveTo(Camera camera);  // the shown camera, no notification
    void stopMotion();
    void step();
    void startTimer();
    void installGestures();
    void beginGesture();
    void endGesture();
    void handlePan(ui::PanGestureRecognizer& pan);
    void handlePinch(ui::PinchGestureRecognizer& pinch);
    void handleDoubleTap(ui::TapGestureRecognizer& tap);
    MapPoint mapPointAt(graphics::Point location) const;
    // At a new scale with the map point `anchor` under `location`.
    Camera zoomedAbout(MapPoint anchor, graphics::Point location, double scale) const;
    void handleTap(ui::TapGestureRecognizer& tap);
    void notifyWillChange(bool animated);
    void notifyDidChange(bool animated);
    void notifyObservers(bool animated);
    void updateLocationManager();
    class LocationListener;
    friend class LocationListener;
    void updateAnnotationViews();
    void updateCallout();
    void drawVector(graphics::Canvas& canvas, bool fills) const;
    void drawSatellite(graphics::Canvas& canvas) const;
    void drawNames(graphics::Canvas& canvas) const;
    void drawAttribution(graphics::Canvas& canvas) const;
    std::vector<double> worldCopies() const;

    std::weak_ptr<MapViewDelegate> delegate_;
    Camera shown_, model_;
    std::optional<CoordinateRegion> pendingRegion_;  // set before the view had a size
    enum class Motion { None, Animating, Decelerating } motion_ = Motion::None;
    Camera animationFrom_;
    double motionStart_ = 0, lastStep_ = 0;
    graphics::Point velocity_;  // points per second
    bool motionAnimated_ = false;
    std::shared_ptr<foundation::Timer> timer_;
    Camera gestureStart_;
    MapPoint pinchAnchor_;
    bool gestureActive_ = false;

    MapType mapType_ = MapType::Standard;
    bool rotateEnabled_ = false, pitchEnabled_ = false;
    std::vector<std::shared_ptr<MapOverlay>> overlays_;
    std::vector<std::shared_ptr<MapAnnotation>> annotations_;
    std::map<const MapAnnotation*, std::shared_ptr<AnnotationView>> annotationViews_;
    std::map<std::string, std::vector<std::shared_ptr<AnnotationView>>> reusePool_;
    std::shared_ptr<MapAnnotation> selected_;
    std::shared_ptr<ui::View> callout_;
    std::vector<std::weak_ptr<MapRegionObserver>> regionObservers_;
    bool showsUserLocation_ = false;
    std::shared_ptr<UserLocationAnnotation> userLocation_ = std::make_shared<UserLocationAnnotation>();
    std::shared_ptr<LocationListener> locationListener_;
    std::shared_ptr<ui::PanGestureRecognizer> pan_;
    std::shared_ptr<ui::PinchGestureRecognizer> pinch_;
    std::shared_ptr<ui::TapGestureRecognizer> doubleTap_, tap_;
};

}  // namespace services
