/*
 * Converts between coordinates in degrees, points of the square Web Mercator world, and the
 * regions and rectangles built from them. mapPointForCoordinate normalizes before it projects, so
 * its x stays within one world, while a rectangle may reach past the left or right edge.
 */
#include "platform/services/MapGeometry.h"

#include <algorithm>
#include <cmath>

#include "platform/services/GeoDataFormat.h"

namespace services {

// The projection is computed in geodata with its own constants, so the build stops if the two sets
// drift apart.
static_assert(kMapWorldSize == geodata::kWorldSize && kMaxMapLatitude == geodata::kMaxLatitude);

bool MapRect::intersects(const MapRect& other) const {
    return minX() < other.maxX() && other.minX() < maxX() && minY() < other.maxY() && other.minY() < maxY();
}

Coordinate normalizedCoordinate(Coordinate coordinate) {
    // fmod keeps the sign of its argument: 190 becomes 370, 10 and then -170, while -190 becomes
    // -10, 350 and then 170.
    double longitude = std::fmod(coordinate.longitude + 180.0, 360.0);
    if (longitude < 0) longitude += 360.0;
    longitude -= 180.0;
    // Adding 360 to a tiny negative remainder can round to 360 itself, which would give 180 and
    // break the half-open range.
    if (longitude >= 180.0) longitude = -180.0;
    return {std::clamp(coordinate.latitude, -kMaxMapLatitude, kMaxMapLatitude), longitude};
}

bool isValidCoordinate(Coordinate coordinate) {
    return std::isfinite(coordinate.latitude) && std::isfinite(coordinate.longitude) &&
           std::fabs(coordinate.latitude) <= 90.0 && std::fabs(coordinate.longitude) <= 180.0;
}

MapPoint mapPointForCoordinate(Coordinate coordinate) {
    const Coordinate c = normalizedCoordinate(coordinate);
    return {geodata::mapX(c.longitude), geodata::mapY(c.latitude)};
}

Coordinate coordinateForMapPoint(MapPoint point) {
    return normalizedCoordinate(
        {geodata::latitudeOfMapY(std::clamp(point.y, 0.0, kMapWorldSize)), geodata::longitudeOfMapX(point.x)});
}

double metersPerMapPointAtLatitude(double latitude) {
    return 2.0 * M_PI * kEarthRadius * std::cos(latitude * M_PI / 180.0) / kMapWorldSize;
}

CoordinateRegion regionMakeWithDistance(Coordinate center, double latitudinalMeters, double longitudinalMeters) {
    const double metersPerDegree = kEarthRadius * M_PI / 180.0;
    return {center,
            {latitudinalMeters / metersPerDegree,
             longitudinalMeters / (metersPerDegree * std::cos(center.latitude * M_PI / 180.0))}};
}

CoordinateRegion regionForMapRect(const MapRect& rect) {
    const Coordinate north = coordinateForMapPoint({rect.midX(), rect.minY()});
    const Coordinate south = coordinateForMapPoint({rect.midX(), rect.maxY()});
    const Coordinate center = coordinateForMapPoint({rect.midX(), rect.midY()});
    return {center, {north.latitude - south.latitude, rect.size.width / kMapWorldSize * 360.0}};
}

std::optional<MapRect> mapRectForRegion(const CoordinateRegion& region) {
    const CoordinateSpan span = region.span;
    // The comparisons are negated so that a NaN span is refused too.
    if (!(span.latitudeDelta > 0) || !(span.longitudeDelta > 0) || !std::isfinite(span.latitudeDelta) ||
        !std::isfinite(span.longitudeDelta) || !isValidCoordinate(region.center))
        return std::nullopt;
    const double north = std::min(region.center.latitude + span.latitudeDelta / 2, kMaxMapLatitude);
    const double south = std::max(region.center.latitude - span.latitudeDelta / 2, -kMaxMapLatitude);
    const double top = geodata::mapY(north), bottom = geodata::mapY(south);
    const double width = std::min(span.longitudeDelta, 360.0) / 360.0 * kMapWorldSize;
    // The centre is wrapped but the rectangle is not: around longitude 180 the centre x is 0 and
    // the origin lies at -width / 2.
    const double centerX = mapPointForCoordinate(region.center).x;
    return MapRect{{centerX - width / 2, top}, {width, std::max(bottom - top, 0.0)}};
}

}  // namespace services
