#pragma once
#include <optional>

namespace services {

// A position on the earth in degrees.
struct Coordinate {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const Coordinate&) const = default;
};

struct CoordinateSpan {
    double latitudeDelta = 0;
    double longitudeDelta = 0;
    bool operator==(const CoordinateSpan&) const = default;
};

// A centre and the degrees of latitude and longitude around it.
struct CoordinateRegion {
    Coordinate center;
    CoordinateSpan span;
    bool operator==(const CoordinateRegion&) const = default;
};

// Web Mercator: the world is kMapWorldSize map points wide and high, x east from -180°, y south from the
// northern edge (85.05112878°N).
inline constexpr double kMapWorldSize = 268435456.0;  // 2^28
inline constexpr double kMaxMapLatitude = 85.05112878;
inline constexpr double kEarthRadius = 6378137.0;  // metres, the sphere of the projection

struct MapPoint {
    double x = 0;
    double y = 0;
    bool operator==(const MapPoint&) const = default;
};

struct MapSize {
    double width = 0;
    double height = 0;
    bool operator==(const MapSize&) const = default;
};

struct MapRect {
    MapPoint origin;
    MapSize size;
    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    bool intersects(const MapRect& other) const;
    bool operator==(const MapRect&) const = default;
};

// Latitude clamped to ±kMaxMapLatitude, longitude brought into [-180, 180).
Coordinate normalizedCoordinate(Coordinate coordinate);
bool isValidCoordinate(Coordinate coordinate);  // finite, |latitude| ≤ 90, |longitude| ≤ 180

MapPoint mapPointForCoordinate(Coordinate coordinate);
Coordinate coordinateForMapPoint(MapPoint point);
// Metres on the ground per map point at a latitude.
double metersPerMapPointAtLatitude(double latitude);

// The region of the given north-south and east-west extent in metres around a centre.
CoordinateRegion regionMakeWithDistance(Coordinate center, double latitudinalMeters, double longitudinalMeters);
CoordinateRegion regionForMapRect(const MapRect& rect);
// The map rect a region covers; empty for a region with a span that is not a positive finite number.
std::optional<MapRect> mapRectForRegion(const CoordinateRegion& region);

}  // namespace services
