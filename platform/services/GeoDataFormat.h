#pragma once

// The two compact files of the offline map, written by tools/geodata at build time and mapped by the
// program on first use. All numbers are little-endian; offsets count bytes from the start of the file.
#include <cmath>
#include <cstdint>

namespace services::geodata {

// World 2^28 map points wide and high; x grows east from -180°, y grows south from 85.05112878°N.
inline constexpr double kWorldSize = 268435456.0;

inline constexpr double kMaxLatitude = 85.05112878;

// Web Mercator of a coordinate in map points; latitude clamped to the square world.
inline double mapX(double longitude) {
    return (longitude + 180.0) / 360.0 * kWorldSize;
}
inline double mapY(double latitude) {
    latitude = latitude > kMaxLatitude ? kMaxLatitude : latitude < -kMaxLatitude ? -kMaxLatitude : latitude;
    double s = std::sin(latitude * M_PI / 180.0);
    double y = (0.5 - std::log((1.0 + s) / (1.0 - s)) / (4.0 * M_PI)) * kWorldSize;
    return y < 0 ? 0 : y > kWorldSize ? kWorldSize : y;  // the edge latitude is rounded
}
inline double longitudeOfMapX(double x) {
    return x / kWorldSize * 360.0 - 180.0;
}
inline double latitudeOfMapY(double y) {
    return std::atan(std::sinh(M_PI * (1.0 - 2.0 * y / kWorldSize))) * 180.0 / M_PI;
}

inline constexpr char kWorldMagic[4] = {'M', 'D', 'W', 'B'};
inline constexpr char kPlacesMagic[4] = {'M', 'D', 'P', 'B'};
inline constexpr std::uint32_t kFormatVersion = 1;

// world.bin: a header, then per level a tile table, a ring table and the points.
enum WorldLayer : std::uint32_t { kLandFill = 0, kCoastline = 1, kBorder = 2, kLayerCount = 3 };

struct WorldHeader {
    char magic[4];
    std::uint32_t version;
    std::uint32_t levelCount;
    std::uint32_t reserved;
};

// Tiles are `tileDegrees` square in longitude and latitude, rows from 90°N down, columns from -180°.
// Fills are clipped to their tile; lines are cut at tile edges.
struct WorldLevel {
    std::uint32_t tileDegrees;
    std::uint32_t columns;
    std::uint32_t rows;
    std::uint32_t tilesOffset;  // rows × columns × WorldTile
    std::uint32_t ringsOffset;  // ringCount × WorldRing
    std::uint32_t ringCount;
    std::uint32_t pointsOffset;  // pointCount × WorldPoint
    std::uint32_t pointCount;
};

struct WorldTile {
    std::uint32_t firstRing[kLayerCount];
    std::uint32_t ringCount[kLayerCount];
};

struct WorldRing {
    std::uint32_t firstPoint;
    std::uint32_t pointCount;
};

struct WorldPoint {
    std::int32_t x;
    std::int32_t y;
};

// places.bin: a header, the places, the search keys, the 1° grid and the strings.
struct PlacesHeader {
    char magic[4];
    std::uint32_t version;
    std::uint32_t dataVersion;  // of the gazetteer; place IDs name it
    std::uint32_t placeCount;
    std::uint32_t placesOffset;
    std::uint32_t keyCount;
    std::uint32_t keysOffset;
    std::uint32_t gridOffset;  // kGridCells + 1 starts into the grid's place list
    std::uint32_t gridPlacesOffset;
    std::uint32_t gridPlaceCount;
    std::uint32_t stringsOffset;
    std::uint32_t stringsSize;  // the last byte is 0
};

inline constexpr std::uint32_t kNoString = 0xFFFFFFFFu;
inline constexpr std::uint32_t kGridColumns = 360;
inline constexpr std::uint32_t kGridRows = 180;
inline constexpr std::uint32_t kGridCells = kGridColumns * kGridRows;
inline constexpr double kCoordinateScale = 1e5;

struct PlaceRecord {
    std::int32_t latitude;   // degrees × 1e5
    std::int32_t longitude;  // degrees × 1e5
    std::uint32_t name;      // string offsets
    std::uint32_t folded;
    std::uint32_t admin1;  // kNoString when unknown
    std::uint32_t admin2;
    char country[2];
    std::uint16_t reserved;
};

// A search key: the folded name of a place from a word's start; keys are sorted by that text.
struct PlaceKey {
    std::uint32_t place;
    std::uint32_t start;
};

// Grid cell of a coordinate: rows from 90°S up, columns from -180°.
inline std::uint32_t gridCell(double latitude, double longitude) {
    int row = static_cast<int>(latitude + 90.0), column = static_cast<int>(longitude + 180.0);
    row = row < 0 ? 0 : row >= static_cast<int>(kGridRows) ? static_cast<int>(kGridRows) - 1 : row;
    column = column < 0 ? 0 : column >= static_cast<int>(kGridColumns) ? static_cast<int>(kGridColumns) - 1 : column;
    return static_cast<std::uint32_t>(row) * kGridColumns + static_cast<std::uint32_t>(column);
}

}  // namespace services::geodata
