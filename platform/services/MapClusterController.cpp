/*
 * Groups annotations that lie close together into clusters, using a square grid laid over the
 * world in map points. Added annotations become items with ids, the ids go into a quadtree, and a
 * rebuild asks that tree what lies in the cells in view. A cell shows one annotation per distinct
 * place until it has enough places to become one cluster. The cell side follows the visible width,
 * so a zoom makes a new grid while a pan keeps the cells still in view. present fills the
 * annotations; retire and showAdded bring the changes to the map through the animator.
 */
#include "platform/services/MapClusterController.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/foundation/Log.h"
#include "platform/ui/Animation.h"

namespace services {

namespace {
constexpr double kWorld = kMapWorldSize;
constexpr const char* kLog = "MapCluster";

// The floor gives an edge to the cell that starts there: with side 100, 199 is in cell 1 and 200
// in cell 2.
int64_t cellIndex(double value, double side) { return static_cast<int64_t>(std::floor(value / side)); }
}  // namespace

// ---- clusterers ----

MapPoint CenterOfMassMapClusterer::position(std::span<const MapPoint>, std::size_t count, MapPoint sum,
                                            const MapRect&) const {
    // addToCell keeps the sum up to date, so the points themselves are not needed: two points with
    // the sum (6, 10) give (3, 5). The test avoids a division by zero.
    const double n = static_cast<double>(count);
    return n > 0 ? MapPoint{sum.x / n, sum.y / n} : MapPoint{};
}

MapPoint NearCenterMapClusterer::position(std::span<const MapPoint> points, std::size_t, MapPoint,
                                         const MapRect& cell) const {
    // The centre of the cell is the answer when there are no points.
    MapPoint best{cell.midX(), cell.midY()};
    double bestDistance = INFINITY;
    for (const MapPoint& p : points) {
        const double d = (p.x - cell.midX()) * (p.x - cell.midX()) + (p.y - cell.midY()) * (p.y - cell.midY());
        // Squared distances give the same order as true ones. The strict comparison lets the first
        // of equally near points win, which is the one added first, as present passes the points
        // in id order.
        if (d < bestDistance) {
            bestDistance = d;
            best = p;
        }
    }
    return best;
}

// ---- animator ----

void FadeMapClusterAnimator::animateIn(MapView&, const std::vector<std::shared_ptr<AnnotationView>>& views) {
    if (views.empty()) return;
    // Set outside the animation, so that the fade starts from invisible.
    for (const auto& view : views) view->setAlpha(0);
    ui::animate(kDuration, [views] {
        for (const auto& view : views) view->setAlpha(1);
    });
}

void FadeMapClusterAnimator::animateOut(MapView&, const std::vector<std::shared_ptr<AnnotationView>>& views,
                                        std::function<void()> remove) {
    // remove takes the annotations off the map, so it has to run even when there is nothing to
    // fade.
    if (views.empty()) {
        remove();
        return;
    }
    // The removal waits for the end of the fade and runs whatever the completion flag says.
    ui::animate(
        kDuration,
        [views] {
            for (const auto& view : views) view->setAlpha(0);
        },
        [remove = std::move(remove)](bool) { remove(); });
}

// fillCluster also uses this text when no delegate is set: "1 annotation", "3 annotations".
std::string MapClusterControllerDelegate::titleForMapClusterAnnotation(MapClusterController&,
                                                                       const MapClusterAnnotation& annotation) {
    const auto n = annotation.annotations().size();
    return std::to_string(n) + (n == 1 ? " annotation" : " annotations");
}

// ---- the spatial index: a region quadtree over the world of ids whose points the items hold ----

class MapClusterController::Index {
public:
    // Node 0 is the root and covers the whole world. items_ is held by reference and must outlive
    // the index; the vector may grow, because ids are positions in it and not pointers.
    explicit Index(const std::vector<Item>& items) : items_(items) { nodes_.push_back({0, 0, kWorld, -1, {}}); }

    // The item must already be stored at items_[id], since its point picks the leaf.
    void insert(uint32_t id) {
        int node = leafFor(items_[id].point);
        nodes_[node].ids.push_back(id);
        split(node);
    }

    // Finds the leaf through the item's point, which must be the one it was inserted with. Leaves
    // that run empty are not merged again.
    void remove(uint32_t id) {
        auto& ids = nodes_[leafFor(items_[id].point)].ids;
        auto found = std::find(ids.begin(), ids.end(), id);
        if (found != ids.end()) ids.erase(found);
    }

    // Every id whose point lies in the closed rectangle.
    void query(const MapRect& rect, std::vector<uint32_t>& out) const { query(0, rect, out); }

private:
    // A leaf splits at its 33rd id. The minimum size ends the recursion when many ids share one
    // point, which no split can part.
    static constexpr std::size_t kCapacity = 32;
    static constexpr double kMinimumSize = 16;
    struct Node {
        double x, y, size;
        int child;  // the first of four, or -1 for a leaf
        std::vector<uint32_t> ids;
    };

    // Bit 0 stands for the half with the greater x, bit 1 for the greater y, the same order in
    // which split makes the children. In a node of size 16 at the origin, (10, 3) is in quadrant 1
    // and (3, 10) in quadrant 2.
    int quadrant(const Node& node, MapPoint p) const {
        const double half = node.size / 2;
        return (p.x >= node.x + half ? 1 : 0) + (p.y >= node.y + half ? 2 : 0);
    }

    int leafFor(MapPoint p) const {
        int node = 0;
        while (nodes_[node].child >= 0) node = nodes_[node].child + quadrant(nodes_[node], p);
        return node;
    }

    void split(int node) {
        if (nodes_[node].ids.size() <= kCapacity || nodes_[node].size <= kMinimumSize) return;
        // Nodes are addressed by position throughout, because push_back may move them and leave a
        // reference dangling.
        const int first = static_cast<int>(nodes_.size());
        const double half = nodes_[node].size / 2, x = nodes_[node].x, y = nodes_[node].y;
        for (int q = 0; q < 4; ++q) nodes_.push_back({x + (q & 1 ? half : 0), y + (q & 2 ? half : 0), half, -1, {}});
        // The ids leave the node before it gets children, since query and collect read ids in
        // leaves only.
        std::vector<uint32_t> ids = std::move(nodes_[node].ids);
        nodes_[node].ids.clear();
        nodes_[node].child = first;
        for (uint32_t id : ids) nodes_[first + quadrant(nodes_[node], items_[id].point)].ids.push_back(id);
        // The ids may all have landed in one quadrant, so the new leaves are tested in turn.
        for (int q = 0; q < 4; ++q) split(first + q);
    }

    // Takes the whole subtree without testing a point, which is right only for a node that lies
    // entirely inside the rectangle.
    void collect(int node, std::vector<uint32_t>& out) const {
        const Node& n = nodes_[node];
        if (n.child < 0) {
            out.insert(out.end(), n.ids.begin(), n.ids.end());
            return;
        }
        for (int q = 0; q < 4; ++q) collect(n.child + q, out);
    }

    void query(int node, const MapRect& rect, std::vector<uint32_t>& out) const {
        const Node& n = nodes_[node];
        // The comparisons are strict because the rectangle is closed: a node that merely touches
        // its edge can still hold a matching point.
        if (n.x > rect.maxX() || n.y > rect.maxY() || n.x + n.size < rect.minX() || n.y + n.size < rect.minY()) return;
        if (n.x >= rect.minX() && n.y >= rect.minY() && n.x + n.size <= rect.maxX() && n.y + n.size <= rect.maxY()) {
            collect(node, out);
            return;
        }
        if (n.child >= 0) {
            for (int q = 0; q < 4; ++q) query(n.child + q, rect, out);
            return;
        }
        for (uint32_t id : n.ids) {
            const MapPoint p = items_[id].point;
            if (p.x >= rect.minX() && p.x <= rect.maxX() && p.y >= rect.minY() && p.y <= rect.maxY()) out.push_back(id);
        }
    }

    const std::vector<Item>& items_;
    std::vector<Node> nodes_;
};

// ---- the controller ----

std::shared_ptr<MapClusterController> MapClusterController::initWithMapView(const std::shared_ptr<MapView>& mapView) {
    std::shared_ptr<MapClusterController> controller(new MapClusterController(mapView));
    controller->index_ = std::make_unique<Index>(controller->items_);
    if (mapView) mapView->addRegionObserver(controller);
    return controller;
}

MapClusterController::MapClusterController(std::weak_ptr<MapView> mapView) : mapView_(std::move(mapView)) {}

// Defaulted here, after Index is defined, because a unique_ptr can delete a type only where it is
// complete.
MapClusterController::~MapClusterController() = default;

void MapClusterController::setCellSize(double size) {
    // Written as a negation so that NaN is refused along with zero and negative sizes.
    if (!(size > 0) || size == cellSize_) return;
    cellSize_ = size;
    rebuild();
}

void MapClusterController::setMarginFactor(double factor) {
    // A factor of 0 is accepted and means no margin around the visible part.
    if (!(factor >= 0) || factor == marginFactor_) return;
    marginFactor_ = factor;
    rebuild();
}

void MapClusterController::setClusterer(std::shared_ptr<MapClusterer> clusterer) {
    // Null is refused because present uses clusterer_ without a check.
    if (!clusterer || clusterer == clusterer_) return;
    clusterer_ = std::move(clusterer);
    rebuild();
}

void MapClusterController::setMaxZoomLevelForClustering(double level) {
    if (level == maxZoom_) return;
    maxZoom_ = level;
    rebuild();
}

void MapClusterController::setMinUniqueLocationsForClustering(uint64_t count) {
    if (count == minUnique_) return;
    minUnique_ = count;
    rebuild();
}

// Converts the cell size from view points to map points: 60 points in a view 320 wide that shows
// 8000 map points give a side of 1500. A side of 0 means that there is no map or no layout yet,
// and the callers then leave the cells as they are.
double MapClusterController::cellSide() const {
    auto map = mapView_.lock();
    if (!map) return 0;
    const double visibleWidth = map->visibleMapRect().size.width;
    if (map->bounds().size.width <= 0 || map->bounds().size.height <= 0 || !(visibleWidth > 0)) return 0;
    return cellSize_ * visibleWidth / map->bounds().size.width;
}

// The maximum level itself still clusters. Without a map the answer is no.
bool MapClusterController::clusteringAllowed() const {
    auto map = mapView_.lock();
    return map && map->zoomLevel() <= maxZoom_;
}

// A key is column first, row second, and both ends of a range count. There are two column ranges
// when the window crosses the edge where the world repeats.
bool MapClusterController::Window::contains(const CellKey& key) const {
    if (key.second < rowMin || key.second > rowMax) return false;
    return std::any_of(columns.begin(), columns.end(),
                       [&](const auto& range) { return key.first >= range.first && key.first <= range.second; });
}

MapClusterController::Window MapClusterController::visibleCells(double side) const {
    Window window;
    auto map = mapView_.lock();
    if (!map || !(side > 0)) return window;
    const MapRect visible = map->visibleMapRect();
    const double dx = visible.size.width * marginFactor_, dy = visible.size.height * marginFactor_;
    const double minY = std::max(0.0, visible.minY() - dy), maxY = std::min(kWorld, visible.maxY() + dy);
    // Bounds the rows too, as the grid is square. With a world of 1000 and a side of 250 it is 3;
    // a maxY of 1000 has the floor 4 and is brought back to 3.
    const int64_t lastColumn = static_cast<int64_t>(std::ceil(kWorld / side)) - 1;
    window.rowMin = cellIndex(minY, side);
    window.rowMax = std::min(cellIndex(maxY, side), lastColumn);
    const double width = visible.size.width + 2 * dx;
    // Zoomed out as far as the map goes (the world's whole height in view) every column counts: the world
    // repeats east-west, and a pan at that zoom would otherwise change which places are counted.
    const bool widest = visible.size.height + 2 * dy >= kWorld * (1 - 1e-9);
    if (width >= kWorld || widest) {
        window.columns.push_back({0, lastColumn});
        return window;
    }
    // Brings the left edge into the world and splits a window that runs past its right edge. With
    // a world of 1000, a left edge of -100, a width of 300 and a side of 100, x0 is 900 and x1 is
    // 1200, so the columns are 9 to 9 and 0 to 2.
    double x0 = std::fmod(visible.minX() - dx, kWorld);
    if (x0 < 0) x0 += kWorld;
    const double x1 = x0 + width;
    if (x1 <= kWorld) {
        window.columns.push_back({cellIndex(x0, side), std::min(cellIndex(x1, side), lastColumn)});
    } else {
        window.columns.push_back({cellIndex(x0, side), lastColumn});
        window.columns.push_back({0, std::min(cellIndex(x1 - kWorld, side), lastColumn)});
    }
    return window;
}

// Relies on shownSide_ being the side the key was made with. The last row and column are cut at
// the edge of the world: with a world of 1000 and a side of 300, column 3 starts at 900 and is 100
// wide.
MapRect MapClusterController::cellRect(const CellKey& key) const {
    const double side = shownSide_;
    const double x = key.first * side, y = key.second * side;
    return {{x, y}, {std::min(side, kWorld - x), std::min(side, kWorld - y)}};
}

void MapClusterController::addToCell(Cell& cell, uint32_t id) {
    const MapPoint p = items_[id].point;
    // The ids and the sum are kept for a split cell as well, because it may become a cluster later
    // and then needs them complete.
    cell.ids.push_back(id);
    cell.sum.x += p.x;
    cell.sum.y += p.y;
    if (!cell.split) return;
    auto group = std::find_if(cell.groups.begin(), cell.groups.end(), [&](const Group& g) { return g.point == p; });
    if (group != cell.groups.end()) {
        group->ids.push_back(id);
        return;
    }
    cell.groups.push_back({p, {id}, nullptr});
    // Distinct places count, not members: with a minimum of 3, ten annotations at one point stay
    // one place, and the third different point makes the cluster. The groups stay until present
    // has retired their annotations.
    if (cell.groups.size() >= minUnique_ && clusteringAllowed()) cell.split = false;
}

void MapClusterController::fillCluster(MapClusterAnnotation& annotation, const std::vector<uint32_t>& ids,
                                       Coordinate coordinate, bool unique) {
    // Members only grow between rebuilds, so only the new ones are appended.
    for (std::size_t i = annotation.members_.size(); i < ids.size(); ++i) annotation.members_.push_back(items_[ids[i]].annotation);
    // The members, coordinate and flag are set before the delegate is asked, so that its title and
    // subtitle can depend on them.
    annotation.coordinate_ = coordinate;
    annotation.uniqueLocation_ = unique;
    if (auto delegate = delegate_.lock()) {
        annotation.title_ = delegate->titleForMapClusterAnnotation(*this, annotation);
        annotation.subtitle_ = delegate->subtitleForMapClusterAnnotation(*this, annotation);
    } else {
        annotation.title_ = MapClusterControllerDelegate().titleForMapClusterAnnotation(*this, annotation);
    }
}

void MapClusterController::present(const CellKey& key, Cell& cell,
                                   std::vector<std::shared_ptr<MapClusterAnnotation>>& added) {
    auto delegate = delegate_.lock();
    auto update = [&](std::shared_ptr<MapClusterAnnotation>& slot, const std::vector<uint32_t>& ids, Coordinate coordinate,
                      bool unique) {
        if (!slot) {
            slot = std::make_shared<MapClusterAnnotation>();
            fillCluster(*slot, ids, coordinate, unique);
            added.push_back(slot);
            return;
        }
        // Comparing the sizes is enough, since members are only appended. rebuild empties the
        // members of an annotation it reuses, so such a one counts as changed and is filled again.
        const bool changed = slot->members_.size() != ids.size() || !(slot->coordinate_ == coordinate);
        if (!changed) return;
        fillCluster(*slot, ids, coordinate, unique);
        if (delegate) delegate->willReuseMapClusterAnnotation(*this, slot);
    };
    if (cell.split) {
        // A place keeps its members' own coordinate, not one brought back from the map point.
        for (Group& group : cell.groups) update(group.annotation, group.ids, items_[group.ids.front()].annotation->coordinate(), true);
        return;
    }
    if (!cell.groups.empty()) {  // the cell has just become a cluster
        // Groups that were never shown have no annotation. In a rebuild that is the case for the
        // groups of a new cluster, and nothing is retired here.
        std::vector<std::shared_ptr<MapClusterAnnotation>> gone;
        for (Group& group : cell.groups)
            if (group.annotation) gone.push_back(group.annotation);
        cell.groups.clear();
        cell.groups.shrink_to_fit();
        retire(std::move(gone));
    }
    const MapRect rect = cellRect(key);
    std::vector<MapPoint> points;
    // The points are copied only for a clusterer that asks for them; the others get an empty list
    // and work from the count and the sum.
    if (clusterer_->usesPoints()) {
        points.reserve(cell.ids.size());
        for (uint32_t id : cell.ids) points.push_back(items_[id].point);
    }
    const MapPoint at = clusterer_->position(points, cell.ids.size(), cell.sum, rect);
    update(cell.cluster, cell.ids, coordinateForMapPoint(at), false);
}

void MapClusterController::retire(std::vector<std::shared_ptr<MapClusterAnnotation>> gone) {
    auto map = mapView_.lock();
    if (!map || gone.empty()) return;
    std::vector<std::shared_ptr<AnnotationView>> views;
    std::vector<std::shared_ptr<MapAnnotation>> fading;
    for (const auto& annotation : gone) {
        // An annotation without a view has nothing to fade and leaves the map at once. The others
        // stay on the map until the animator calls back, although the cells have already let go of
        // them.
        if (auto view = map->viewForAnnotation(annotation)) {
            views.push_back(view);
            fading.push_back(annotation);
        } else {
            map->removeAnnotation(annotation);
        }
    }
    if (fading.empty()) return;
    // The map may go away during the fade, so the callback holds it weakly; the annotations it
    // holds strongly.
    std::weak_ptr<MapView> weak = map;
    animator_->animateOut(*map, views, [weak, fading] {
        if (auto m = weak.lock())
            for (const auto& annotation : fading) m->removeAnnotation(annotation);
    });
}

void MapClusterController::showAdded(const std::vector<std::shared_ptr<MapClusterAnnotation>>& added) {
    auto map = mapView_.lock();
    if (!map || added.empty()) return;
    std::vector<std::shared_ptr<AnnotationView>> views;
    for (const auto& annotation : added) {
        // The annotation goes on the map before its view is asked for. One that gets no view is
        // shown without a fade.
        map->addAnnotation(annotation);
        if (auto view = map->viewForAnnotation(annotation)) views.push_back(view);
    }
    animator_->animateIn(*map, views);
}

void MapClusterController::rebuild() { rebuild(true); }

// Cells are made afresh from the index for what the map shows now. With an unchanged cell side, cells still
// in view are kept as they are (a pan) unless `fresh`; an annotation on the map for the same cell or the same
// coordinate is kept either way.
void MapClusterController::rebuild(bool fresh) {
    const double side = cellSide();
    if (!(side > 0)) return;
    // Cell keys mean the same area only while the side is unchanged, so after a zoom no cell is
    // kept and no cluster is matched by its key.
    const bool sameGrid = side == shownSide_;
    const Window window = visibleCells(side);
    std::vector<std::shared_ptr<MapClusterAnnotation>> added, gone;
    // Annotations of dropped cells that may be used again: clusters by their cell, places by their
    // coordinate, which holds on a new grid too.
    std::unordered_map<CellKey, std::shared_ptr<MapClusterAnnotation>, CellKeyHash> byCell;
    std::map<std::pair<double, double>, std::shared_ptr<MapClusterAnnotation>> byCoordinate;
    for (auto it = cells_.begin(); it != cells_.end();) {
        Cell& cell = it->second;
        const bool keep = sameGrid && !fresh && window.contains(it->first);
        if (keep) {
            ++it;
            continue;
        }
        if (cell.cluster) {
            if (sameGrid && window.contains(it->first)) byCell[it->first] = cell.cluster;
            else gone.push_back(cell.cluster);
        }
        for (Group& group : cell.groups)
            if (group.annotation) {
                const Coordinate c = group.annotation->coordinate();
                byCoordinate[{c.latitude, c.longitude}] = group.annotation;
            }
        it = cells_.erase(it);
    }
    // Must come before the loop below, because cellRect computes with it.
    shownSide_ = side;
    std::vector<uint32_t> ids;
    for (int64_t row = window.rowMin; row <= window.rowMax; ++row) {
        for (const auto& [first, last] : window.columns) {
            for (int64_t column = first; column <= last; ++column) {
                const CellKey key{column, row};
                // Passes over the kept cells, and over a column that both ranges contain when the
                // two ends of the window meet in one cell.
                if (cells_.count(key)) continue;
                ids.clear();
                index_->query(cellRect(key), ids);
                // A point on the shared edge of two cells belongs to the one its floor names.
                std::erase_if(ids, [&](uint32_t id) {
                    const MapPoint p = items_[id].point;
                    return cellIndex(p.x, side) != column || cellIndex(p.y, side) != row;
                });
                if (ids.empty()) continue;
                // The tree returns ids in the order of its nodes. Sorted, they follow the order of
                // adding, so members, the leading item of a place and ties in the clusterer do not
                // depend on how the tree has split.
                std::sort(ids.begin(), ids.end());
                Cell& cell = cells_[key];
                for (uint32_t id : ids) addToCell(cell, id);
                // Reuse has to match the form the cell has now. A claimed annotation is taken out
                // of its table, and its members are emptied because fillCluster only appends.
                if (cell.split) {
                    for (Group& group : cell.groups) {
                        const Coordinate c = items_[group.ids.front()].annotation->coordinate();
                        auto found = byCoordinate.find({c.latitude, c.longitude});
                        if (found == byCoordinate.end()) continue;
                        group.annotation = found->second;
                        group.annotation->members_.clear();
                        byCoordinate.erase(found);
                    }
                } else if (auto found = byCell.find(key); found != byCell.end()) {
                    cell.cluster = found->second;
                    cell.cluster->members_.clear();
                    byCell.erase(found);
                }
                // A kept annotation is filled afresh and counts as reused.
                std::vector<std::shared_ptr<MapClusterAnnotation>> fresh_;
                present(key, cell, fresh_);
                added.insert(added.end(), fresh_.begin(), fresh_.end());
            }
        }
    }
    // What no cell has claimed is no longer shown, such as the places of a cell that is now a
    // cluster.
    for (auto& [key, annotation] : byCell) gone.push_back(annotation);
    for (auto& [key, annotation] : byCoordinate) gone.push_back(annotation);
    retire(std::move(gone));
    showAdded(added);
    if (debugging_) logCells();
}

// A pan leaves the side as it was and reuses the cells in view; a zoom changes it, and the cells
// are then all made again.
void MapClusterController::mapRegionDidChange(MapView&, bool) { rebuild(false); }

void MapClusterController::addAnnotations(const std::vector<std::shared_ptr<MapAnnotation>>& annotations,
                                          std::function<void()> completionHandler) {
    std::vector<uint32_t> fresh;
    bool invalidLogged = false;
    for (const auto& annotation : annotations) {
        // Identity is the pointer, not the coordinate. idOf_ is filled within this loop, so a
        // repeat in the same call is skipped as well.
        if (!annotation || idOf_.count(annotation.get())) continue;
        const Coordinate c = annotation->coordinate();
        if (!isValidCoordinate(c)) {
            if (!invalidLogged) foundation::logWarning(kLog, "An annotation without a valid coordinate is left off the map");
            invalidLogged = true;
            continue;
        }
        const uint32_t id = static_cast<uint32_t>(items_.size());
        MapPoint p = mapPointForCoordinate(c);
        // A y equal to the world size could name a row beyond the last one: 1000 with a side of
        // 250 gives row 4 where the rows end at 3. The largest double below it is used instead.
        p.y = std::min(p.y, std::nextafter(kWorld, 0.0));
        // Stored before the insert below, because the index reads the point through the id.
        items_.push_back({annotation, p, true});
        idOf_[annotation.get()] = id;
        index_->insert(id);
        fresh.push_back(id);
        ++live_;
    }
    const double side = cellSide();
    // With no usable side the items wait in the index, and a later rebuild picks them up.
    if (!fresh.empty() && side > 0) {
        if (side != shownSide_) {
            rebuild(true);
        } else {
            const Window window = visibleCells(side);
            std::vector<CellKey> touched;
            for (uint32_t id : fresh) {
                const CellKey key{cellIndex(items_[id].point.x, side), cellIndex(items_[id].point.y, side)};
                // A point outside the window needs no cell now; a rebuild finds it in the index
                // when its cell comes into view.
                if (!window.contains(key)) continue;
                // The last rebuild has made the cells for the points in view, so a missing key
                // means that nothing else was there and a new cell misses no older member.
                auto [it, inserted] = cells_.try_emplace(key);
                (void)inserted;
                // Notes a key once. A cell without ids has just been made and cannot be in the
                // list yet, which saves the search.
                if (it->second.ids.empty() || std::find(touched.begin(), touched.end(), key) == touched.end())
                    touched.push_back(key);
                addToCell(it->second, id);
            }
            std::vector<std::shared_ptr<MapClusterAnnotation>> added;
            // Presented after the whole batch is in, so a cell that gets many points fills its
            // annotation and asks the delegate for a title once.
            for (const CellKey& key : touched) present(key, cells_[key], added);
            showAdded(added);
            if (debugging_) logCells();
        }
    }
    // Called before this method returns, also when nothing was added, and without waiting for the
    // fade.
    if (completionHandler) completionHandler();
}

void MapClusterController::removeAnnotations(const std::vector<std::shared_ptr<MapAnnotation>>& annotations,
                                             std::function<void()> completionHandler) {
    bool removed = false;
    for (const auto& annotation : annotations) {
        auto found = annotation ? idOf_.find(annotation.get()) : idOf_.end();
        if (found == idOf_.end()) continue;
        index_->remove(found->second);
        // The slot stays, marked as dead, because erasing it would shift the ids of the items
        // behind it. Resetting the pointer lets go of the annotation.
        items_[found->second].alive = false;
        items_[found->second].annotation.reset();
        idOf_.erase(found);
        --live_;
        removed = true;
    }
    // Dead slots and split nodes otherwise only pile up. With no live item left, no id in idOf_ or
    // the index is in use and counting can begin at 0 again.
    if (live_ == 0 && !items_.empty()) {  // start the ids and the index afresh
        items_.clear();
        index_ = std::make_unique<Index>(items_);
    }
    // Cells can only grow, so a removal makes them afresh; this is also how a cluster falls back
    // to single places.
    if (removed) rebuild(true);
    if (completionHandler) completionHandler();
}

std::vector<std::shared_ptr<MapAnnotation>> MapClusterController::annotations() const {
    std::vector<std::shared_ptr<MapAnnotation>> all;
    // live_ counts the items that are alive, so one allocation is enough. The result follows the
    // order of adding.
    all.reserve(live_);
    for (const Item& item : items_)
        if (item.alive) all.push_back(item.annotation);
    return all;
}

// Covers clusters and single places in the current cells, the margin around the view included.
// Annotations that are still fading out are not among them.
std::vector<std::shared_ptr<MapClusterAnnotation>> MapClusterController::clusterAnnotations() const {
    std::vector<std::shared_ptr<MapClusterAnnotation>> shown;
    for (const auto& [key, cell] : cells_) {
        if (cell.cluster) shown.push_back(cell.cluster);
        for (const Group& group : cell.groups)
            if (group.annotation) shown.push_back(group.annotation);
    }
    return shown;
}

void MapClusterController::logCells() const {
    for (const auto& [key, cell] : cells_) {
        foundation::logDebug(kLog, "cell " + std::to_string(key.first) + "," + std::to_string(key.second) + ": " +
                                       std::to_string(cell.ids.size()) + " members, " +
                                       (cell.split ? std::to_string(cell.groups.size()) + " places" : std::string("one cluster")));
    }
}

}  // namespace services
