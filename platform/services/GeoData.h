#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services/GeoDataFormat.h"
#include "platform/services/MapGeometry.h"

namespace services {

// A read-only file mapped into memory; empty when it cannot be opened.
class MappedFile {
public:
    explicit MappedFile(const std::string& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::byte> bytes() const { return {data_, size_}; }

private:
    const std::byte* data_ = nullptr;
    std::size_t size_ = 0;
};

// The offline world map ("world.bin"): per level of detail, tiles of land fills, coastlines and borders.
class WorldMap {
public:
    // Null, logged, when the file is missing or fails a check.
    static std::shared_ptr<const WorldMap> open(const std::string& path);
    // The bundle's "geo/world.bin", mapped on first use; null (logged once) when unusable.
    static std::shared_ptr<const WorldMap> shared();
    static void resetShared();
    // Whether shared() was asked since the last reset (the file is mapped only then).
    static bool sharedWasOpened();

    std::size_t levelCount() const { return levels_.size(); }
    const geodata::WorldLevel& level(std::size_t index) const { return levels_[index]; }
    // Calls `ring` with the points of each ring or line of a layer in the tiles that meet the rect (in one
    // world copy, x within [0, world)).
    template <class F>
    void forEachRing(std::size_t levelIndex, geodata::WorldLayer layer, const MapRect& rect, F&& ring) const {
        const auto [c0, r0, c1, r1] = tileRange(levelIndex, rect);
        for (std::uint32_t r = r0; r <= r1 && r0 <= r1; ++r)
            for (std::uint32_t c = c0; c <= c1 && c0 <= c1; ++c) {
                const geodata::WorldTile& tile = tiles(levelIndex)[r * levels_[levelIndex].columns + c];
                for (std::uint32_t i = 0; i < tile.ringCount[layer]; ++i) {
                    const geodata::WorldRing& entry = rings(levelIndex)[tile.firstRing[layer] + i];
                    ring(points(levelIndex).subspan(entry.firstPoint, entry.pointCount));
                }
            }
    }

private:
    struct TileRange {
        std::uint32_t c0, r0, c1, r1;
    };
    WorldMap() = default;
    bool check(std::string& why);
    TileRange tileRange(std::size_t levelIndex, const MapRect& rect) const;
    std::span<const geodata::WorldTile> tiles(std::size_t level) const;
    std::span<const geodata::WorldRing> rings(std::size_t level) const;
    std::span<const geodata::WorldPoint> points(std::size_t level) const;

    std::unique_ptr<MappedFile> file_;
    std::vector<geodata::WorldLevel> levels_;
};

struct GazetteerPlace {
    std::uint32_t index = 0;
    std::string name;
    Coordinate coordinate;
    std::string country;  // ISO 3166 code
    std::string admin1;   // empty when unknown
    std::string admin2;
};

// The gazetteer ("places.bin"): places, their search keys sorted by folded text, and a 1° grid.
class Gazetteer {
public:
    static std::shared_ptr<const Gazetteer> open(const std::string& path);
    // The bundle's "geo/places.bin", mapped on first use; null (logged once) when unusable.
    static std::shared_ptr<const Gazetteer> shared();
    static void resetShared();
    static bool sharedWasOpened();

    std::uint32_t dataVersion() const { return header_.dataVersion; }
    std::uint32_t placeCount() const { return header_.placeCount; }
    GazetteerPlace place(std::uint32_t index) const;
    Coordinate coordinate(std::uint32_t index) const;
    std::string_view name(std::uint32_t index) const;
    std::string_view foldedName(std::uint32_t index) const;
    std::string_view country(std::uint32_t index) const;

    // The keys, in their sorted order, and the text each stands for.
    std::span<const geodata::PlaceKey> keys() const { return keys_; }
    std::string_view keyText(const geodata::PlaceKey& key) const;
    // The keys whose text begins with a folded prefix.
    std::span<const geodata::PlaceKey> keysWithPrefix(std::string_view foldedPrefix) const;
    // Indices of at most `limit` places for a folded query: the best match of each place ranks it (whole
    // name, name prefix, word prefix); within a rank places inside the bounds (when given) come first,
    // nearest their centre, then the others by name and country.
    struct Bounds {
        Coordinate southWest, northEast;
    };
    std::vector<std::uint32_t> search(std::string_view foldedQuery, const std::optional<Bounds>& bounds,
                                      std::size_t limit) const;
    // The same ranking over given keys (a plain scan hands it every key that matches).
    std::vector<std::uint32_t> rank(std::span<const geodata::PlaceKey> matches, std::string_view foldedQuery,
                                    const std::optional<Bounds>& bounds, std::size_t limit) const;

    // Places in the grid cells that meet the box of latitudes and longitudes (west ≤ east).
    template <class F>
    void forEachPlaceIn(double south, double west, double north, double east, F&& visit) const {
        const std::uint32_t low = geodata::gridCell(south, west), high = geodata::gridCell(north, east);
        const std::uint32_t c0 = low % geodata::kGridColumns, c1 = high % geodata::kGridColumns;
        for (std::uint32_t r = low / geodata::kGridColumns; r <= high / geodata::kGridColumns; ++r)
            for (std::uint32_t c = c0; c <= c1; ++c) {
                const std::uint32_t cell = r * geodata::kGridColumns + c;
                for (std::uint32_t i = grid_[cell]; i < grid_[cell + 1]; ++i) visit(gridPlaces_[i]);
            }
    }

private:
    Gazetteer() = default;
    bool check(std::string& why);
    std::string_view string(std::uint32_t offset) const;

    std::unique_ptr<MappedFile> file_;
    geodata::PlacesHeader header_{};
    std::span<const geodata::PlaceRecord> places_;
    std::span<const geodata::PlaceKey> keys_;
    std::span<const std::uint32_t> grid_;
    std::span<const std::uint32_t> gridPlaces_;
    std::span<const char> strings_;
};

}  // namespace services
