#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/services/MapView.h"

namespace services {

class MapClusterController;

// What the controller puts on the map: the annotations of one grid cell at one place, or all of one
// coordinate. Members are listed in the order they were added to the controller.
class MapClusterAnnotation : public MapAnnotation {
public:
    Coordinate coordinate() const override { return coordinate_; }
    std::string title() const override { return title_; }
    std::string subtitle() const override { return subtitle_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    void setSubtitle(std::string subtitle) { subtitle_ = std::move(subtitle); }
    const std::vector<std::shared_ptr<MapAnnotation>>& annotations() const { return members_; }
    // True when every member has the same coordinate.
    bool isUniqueLocation() const { return uniqueLocation_; }

private:
    friend class MapClusterController;
    Coordinate coordinate_;
    std::string title_, subtitle_;
    std::vector<std::shared_ptr<MapAnnotation>> members_;
    bool uniqueLocation_ = false;
};

// Where a cluster of several places sits.
class MapClusterer {
public:
    virtual ~MapClusterer() = default;
    // `count` members whose map points add up to `sum`, in the grid cell `cell`; `points` lists them when
    // usesPoints() answers true and is empty otherwise.
    virtual MapPoint position(std::span<const MapPoint> points, std::size_t count, MapPoint sum,
                              const MapRect& cell) const = 0;
    virtual bool usesPoints() const { return true; }
};

// At the mean of the members' map points.
class CenterOfMassMapClusterer : public MapClusterer {
public:
    MapPoint position(std::span<const MapPoint> points, std::size_t count, MapPoint sum,
                      const MapRect& cell) const override;
    bool usesPoints() const override { return false; }
};

// At the member nearest the cell's centre (the first added of equally near ones).
class NearCenterMapClusterer : public MapClusterer {
public:
    MapPoint position(std::span<const MapPoint> points, std::size_t count, MapPoint sum,
                      const MapRect& cell) const override;
};

// How cluster annotations come and go.
class MapClusterAnimator {
public:
    virtual ~MapClusterAnimator() = default;
    // The views of annotations just added.
    virtual void animateIn(MapView& mapView, const std::vector<std::shared_ptr<AnnotationView>>& views) = 0;
    // Must call `remove` once, when the annotations may leave the map.
    virtual void animateOut(MapView& mapView, const std::vector<std::shared_ptr<AnnotationView>>& views,
                            std::function<void()> remove) = 0;
};

// New views fade in, gone ones fade out, over kDuration on the clock.
class FadeMapClusterAnimator : public MapClusterAnimator {
public:
    static constexpr double kDuration = 0.25;
    void animateIn(MapView& mapView, const std::vector<std::shared_ptr<AnnotationView>>& views) override;
    void animateOut(MapView& mapView, const std::vector<std::shared_ptr<AnnotationView>>& views,
                    std::function<void()> remove) override;
};

class MapClusterControllerDelegate {
public:
    virtual ~MapClusterControllerDelegate() = default;
    virtual std::string titleForMapClusterAnnotation(MapClusterController& controller, const MapClusterAnnotation& annotation);
    virtual std::string subtitleForMapClusterAnnotation(MapClusterController& controller, const MapClusterAnnotation& annotation) {
        (void)controller;
        (void)annotation;
        return {};
    }
    // A cluster already on the map got new members (or moved).
    virtual void willReuseMapClusterAnnotation(MapClusterController& controller,
                                               const std::shared_ptr<MapClusterAnnotation>& annotation) {
        (void)controller;
        (void)annotation;
    }
};

// Groups annotations into clusters on a map view. The world is cut into square cells of cellSize view
// points at the current zoom, aligned to the map-point origin, so at one zoom a cell's members never depend
// on the pan. Only cells meeting the visible rectangle (grown by marginFactor of its size on each side) are
// shown; zoomed out as far as the map goes, every cell of the world's width is. A cell with fewer than minUniqueLocationsForClustering distinct coordinates, or any cell above
// maxZoomLevelForClustering, shows one annotation per coordinate; any other one cluster where the clusterer
// puts it. Points live in a quadtree; adding a batch touches only its cells. Main queue only.
class MapClusterController : public MapRegionObserver, public std::enable_shared_from_this<MapClusterController> {
public:
    static std::shared_ptr<MapClusterController> initWithMapView(const std::shared_ptr<MapView>& mapView);
    ~MapClusterController() override;

    void setDelegate(std::weak_ptr<MapClusterControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    bool isDebuggingEnabled() const { return debugging_; }
    void setDebuggingEnabled(bool enabled) { debugging_ = enabled; }
    double cellSize() const { return cellSize_; }
    void setCellSize(double size);
    double marginFactor() const { return marginFactor_; }
    void setMarginFactor(double factor);
    void setClusterer(std::shared_ptr<MapClusterer> clusterer);
    const std::shared_ptr<MapClusterer>& clusterer() const { return clusterer_; }
    double maxZoomLevelForClustering() const { return maxZoom_; }
    void setMaxZoomLevelForClustering(double level);
    uint64_t minUniqueLocationsForClustering() const { return minUnique_; }
    void setMinUniqueLocationsForClustering(uint64_t count);
    void setAnimator(std::shared_ptr<MapClusterAnimator> animator) { animator_ = std::move(animator); }
    const std::shared_ptr<MapClusterAnimator>& animator() const { return animator_; }

    // An annotation added twice counts once; one without a valid coordinate is left out (logged).
    void addAnnotations(const std::vector<std::shared_ptr<MapAnnotation>>& annotations,
                        std::function<void()> completionHandler = {});
    void removeAnnotations(const std::vector<std::shared_ptr<MapAnnotation>>& annotations,
                           std::function<void()> completionHandler = {});
    // Every annotation added and not removed, in the order added.
    std::vector<std::shared_ptr<MapAnnotation>> annotations() const;
    std::size_t annotationCount() const { return live_; }
    // The cluster annotations the controller shows now (not those fading out).
    std::vector<std::shared_ptr<MapClusterAnnotation>> clusterAnnotations() const;

    void mapRegionDidChange(MapView& mapView, bool animated) override;

private:
    explicit MapClusterController(std::weak_ptr<MapView> mapView);

    struct Item {
        std::shared_ptr<MapAnnotation> annotation;
        MapPoint point;
        bool alive = true;
    };
    class Index;
    using CellKey = std::pair<int64_t, int64_t>;
    struct CellKeyHash {
        std::size_t operator()(const CellKey& key) const {
            return std::hash<int64_t>()(key.first * 1000003 ^ key.second);
        }
    };
    struct Group {  // the members at one coordinate
        MapPoint point;
        std::vector<uint32_t> ids;
        std::shared_ptr<MapClusterAnnotation> annotation;
    };
    struct Cell {
        std::vector<uint32_t> ids;  // in the order added
        MapPoint sum;
        std::vector<Group> groups;   // while the cell shows one annotation per coordinate
        bool split = true;
        std::shared_ptr<MapClusterAnnotation> cluster;  // while it does not
    };

    double cellSide() const;  // in map points, at the current zoom
    bool clusteringAllowed() const;
    // The column ranges (wrapped into the world) and rows of the cells to show.
    struct Window {
        int64_t rowMin = 0, rowMax = -1;
        std::vector<std::pair<int64_t, int64_t>> columns;
        bool contains(const CellKey& key) const;
    };
    Window visibleCells(double side) const;
    MapRect cellRect(const CellKey& key) const;
    void rebuild();
    void rebuild(bool fresh);
    void addToCell(Cell& cell, uint32_t id);
    void present(const CellKey& key, Cell& cell, std::vector<std::shared_ptr<MapClusterAnnotation>>& added);
    void fillCluster(MapClusterAnnotation& annotation, const std::vector<uint32_t>& ids, Coordinate coordinate,
                     bool unique);
    void retire(std::vector<std::shared_ptr<MapClusterAnnotation>> gone);
    void showAdded(const std::vector<std::shared_ptr<MapClusterAnnotation>>& added);
    void logCells() const;

    std::weak_ptr<MapView> mapView_;
    std::weak_ptr<MapClusterControllerDelegate> delegate_;
    bool debugging_ = false;
    double cellSize_ = 180, marginFactor_ = 0, maxZoom_ = 20;
    uint64_t minUnique_ = 3;
    std::shared_ptr<MapClusterer> clusterer_ = std::make_shared<CenterOfMassMapClusterer>();
    std::shared_ptr<MapClusterAnimator> animator_ = std::make_shared<FadeMapClusterAnimator>();

    std::vector<Item> items_;
    std::unordered_map<const MapAnnotation*, uint32_t> idOf_;
    std::size_t live_ = 0;
    std::unique_ptr<Index> index_;
    double shownSide_ = 0;  // the cell side the cells below were made for; 0: none
    std::unordered_map<CellKey, Cell, CellKeyHash> cells_;
};

}  // namespace services
