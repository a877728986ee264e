/*
 * Maps two binary data files into memory, checks their tables when they are opened, then answers
 * lookups straight from the mapped bytes: which tiles of a world map meet a rectangle, and which
 * places match a folded prefix. Opening maps the file and runs check; an object that fails is
 * dropped, so the accessors lean on those checks instead of repeating them. Search keys are the
 * exception, tested as they are read. A search narrows the sorted keys by binary search, then
 * ranks the places behind them. The shared instances sit behind a mutex and remember a failed
 * attempt until they are reset.
 */
#include "platform/services/GeoData.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"

namespace services {

namespace gd = geodata;

// Any failure leaves data_ null and size_ 0, which callers see as empty bytes. The descriptor is
// closed at the end either way, since a mapping stays valid without it.
MappedFile::MappedFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    // An empty file is left unmapped, because mmap rejects a length of zero.
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        void* mapped = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            data_ = static_cast<const std::byte*>(mapped);
            size_ = static_cast<std::size_t>(info.st_size);
        }
    }
    ::close(fd);
}

MappedFile::~MappedFile() {
    if (data_) ::munmap(const_cast<std::byte*>(data_), size_);
}

namespace {

constexpr const char* kCategory = "geo";

// An array of `count` items at `offset`, or empty with `ok` cleared when it does not lie in the file.
template <class T>
std::span<const T> arrayAt(std::span<const std::byte> bytes, std::uint64_t offset, std::uint64_t count, bool& ok) {
    // The order matters: once the offset is known to be within the file, the subtraction cannot
    // wrap, and dividing avoids an overflowing count * sizeof(T). With 100 bytes, offset 96 and
    // 8-byte items, 4 / 8 gives 0, so a count of 1 is refused. Testing the offset's alignment is
    // enough because a mapping starts on a page boundary.
    if (offset > bytes.size() || count > (bytes.size() - offset) / sizeof(T) || offset % alignof(T) != 0) {
        // ok is cleared here but not set on success, so a caller can read several tables in a row
        // and test it once.
        ok = false;
        return {};
    }
    return {reinterpret_cast<const T*>(bytes.data() + offset), static_cast<std::size_t>(count)};
}

std::string resourcePath(const char* name) {
    auto path = foundation::Bundle::main()->pathForResource(name, "bin", "geo");
    return path ? *path : std::string();
}

// One lazily opened instance of T with its own lock. The lock is held while the file is opened, so
// threads asking at the same moment wait and receive the same object.
template <class T>
struct SharedData {
    std::mutex mutex;
    bool tried = false;
    std::shared_ptr<const T> data;

    std::shared_ptr<const T> get(const char* name) {
        std::lock_guard lock(mutex);
        if (!tried) {
            // Set before the attempt, so a missing or rejected file is not tried and logged again
            // on later calls, until reset.
            tried = true;
            const std::string path = resourcePath(name);
            if (path.empty())
                foundation::logError(kCategory, std::string("The map data \"") + name + ".bin\" is missing");
            else
                data = T::open(path);
        }
        return data;
    }
    // Tells that get was called, even if it ended with no data.
    bool opened() {
        std::lock_guard lock(mutex);
        return tried;
    }
    void reset() {
        std::lock_guard lock(mutex);
        tried = false;
        // Gives up this reference alone; callers still holding the pointer keep their mapping
        // alive.
        data.reset();
    }
};

// A local static is built on the first call, and the language makes that safe when several threads
// arrive together.
SharedData<WorldMap>& sharedWorld() {
    static SharedData<WorldMap> shared;
    return shared;
}
SharedData<Gazetteer>& sharedGazetteer() {
    static SharedData<Gazetteer> shared;
    return shared;
}

}  // namespace

// ---- WorldMap ----

std::shared_ptr<const WorldMap> WorldMap::open(const std::string& path) {
    auto file = std::make_unique<MappedFile>(path);
    std::string why;
    // The constructor is private, so make_unique cannot reach it and plain new is used inside the
    // class.
    std::unique_ptr<WorldMap> map(new WorldMap);
    if (file->bytes().empty()) {
        why = "cannot be read";
    } else {
        // The file is handed over before check runs, because check reads through file_.
        map->file_ = std::move(file);
        if (map->check(why)) return std::shared_ptr<const WorldMap>(std::move(map));
    }
    foundation::logError(kCategory, "The map data " + path + " is not used: " + why);
    return nullptr;
}

std::shared_ptr<const WorldMap> WorldMap::shared() { return sharedWorld().get("world"); }
void WorldMap::resetShared() { sharedWorld().reset(); }
bool WorldMap::sharedWasOpened() { return sharedWorld().opened(); }

// Establishes what the accessors and forEachRing rely on: the tables lie in the file, and tiles
// and rings point within their level's tables. On failure why receives the reason for the log.
bool WorldMap::check(std::string& why) {
    const auto bytes = file_->bytes();
    bool ok = true;
    const auto header = arrayAt<gd::WorldHeader>(bytes, 0, 1, ok);
    // The ok test comes first, since header is empty when the file is too short to hold one.
    if (!ok || std::memcmp(header[0].magic, gd::kWorldMagic, 4) != 0) return why = "not a world map", false;
    if (header[0].version != gd::kFormatVersion) return why = "version " + std::to_string(header[0].version), false;
    if (header[0].levelCount == 0 || header[0].levelCount > 8) return why = "bad level count", false;
    const auto levels = arrayAt<gd::WorldLevel>(bytes, sizeof(gd::WorldHeader), header[0].levelCount, ok);
    if (!ok) return why = "levels outside the file", false;
    levels_.assign(levels.begin(), levels.end());
    for (std::size_t l = 0; l < levels_.size(); ++l) {
        const gd::WorldLevel& level = levels_[l];
        // The columns must cover 360 degrees exactly, and the rows must reach 180 with the last
        // one still needed. Tiles of 40 degrees need 9 columns and 5 rows: 5 * 40 = 200 covers the
        // height, while 4 * 40 = 160 does not.
        if (level.tileDegrees == 0 || level.tileDegrees > 360 || level.columns * level.tileDegrees != 360 ||
            level.rows * level.tileDegrees < 180 || (level.rows - 1) * level.tileDegrees >= 180)
            return why = "bad tiling", false;
        const auto tileSpan = arrayAt<gd::WorldTile>(bytes, level.tilesOffset,
                                                     std::uint64_t(level.columns) * level.rows, ok);
        const auto ringSpan = arrayAt<gd::WorldRing>(bytes, level.ringsOffset, level.ringCount, ok);
        // The returned span is not needed here; the call is made for its effect on ok.
        arrayAt<gd::WorldPoint>(bytes, level.pointsOffset, level.pointCount, ok);
        if (!ok) return why = "tables outside the file", false;
        // The sum is taken in 64 bits, so a large first index plus a count cannot wrap round and
        // pass. The ring check below does the same.
        for (const gd::WorldTile& tile : tileSpan)
            for (std::uint32_t layer = 0; layer < gd::kLayerCount; ++layer)
                if (std::uint64_t(tile.firstRing[layer]) + tile.ringCount[layer] > level.ringCount)
                    return why = "a tile names rings that are not there", false;
        for (const gd::WorldRing& ring : ringSpan)
            if (std::uint64_t(ring.firstPoint) + ring.pointCount > level.pointCount)
                return why = "a ring names points that are not there", false;
    }
    return true;
}

// ok is ignored here and in the two accessors below because check has already accepted the same
// offsets and counts. The level index itself is not tested, so it must be below levelCount().
std::span<const gd::WorldTile> WorldMap::tiles(std::size_t l) const {
    bool ok = true;
    return arrayAt<gd::WorldTile>(file_->bytes(), levels_[l].tilesOffset,
                                  std::uint64_t(levels_[l].columns) * levels_[l].rows, ok);
}
std::span<const gd::WorldRing> WorldMap::rings(std::size_t l) const {
    bool ok = true;
    return arrayAt<gd::WorldRing>(file_->bytes(), levels_[l].ringsOffset, levels_[l].ringCount, ok);
}
std::span<const gd::WorldPoint> WorldMap::points(std::size_t l) const {
    bool ok = true;
    return arrayAt<gd::WorldPoint>(file_->bytes(), levels_[l].pointsOffset, levels_[l].pointCount, ok);
}

// Gives the inclusive range of tiles that meet the rectangle after clipping it to the world
// square.
WorldMap::TileRange WorldMap::tileRange(std::size_t l, const MapRect& rect) const {
    const gd::WorldLevel& level = levels_[l];
    const double x0 = std::max(rect.minX(), 0.0), x1 = std::min(rect.maxX(), gd::kWorldSize);
    const double y0 = std::max(rect.minY(), 0.0), y1 = std::min(rect.maxY(), gd::kWorldSize);
    // The starts exceed the ends, so the loops in forEachRing do not run for a rectangle that is
    // empty or outside the world.
    if (x0 >= x1 || y0 >= y1) return {1, 1, 0, 0};
    // With 10-degree tiles, longitude 13.4 gives 193.4 / 10, so column 19. The world's right edge,
    // longitude 180, would give 36 and is held at the last column, 35.
    auto column = [&](double x) {
        const double longitude = gd::longitudeOfMapX(x);
        return std::min<std::uint32_t>(static_cast<std::uint32_t>(std::max(0.0, (longitude + 180.0) / level.tileDegrees)),
                                       level.columns - 1);
    };
    // Rows count down from 90°N, so the smaller y gives the smaller row: with 10-degree tiles,
    // latitude 52.5 gives 37.5 / 10, so row 3.
    auto row = [&](double y) {
        const double latitude = gd::latitudeOfMapY(y);
        return std::min<std::uint32_t>(static_cast<std::uint32_t>(std::max(0.0, (90.0 - latitude) / level.tileDegrees)),
                                       level.rows - 1);
    };
    return {column(x0), row(y0), column(x1), row(y1)};
}

// ---- Gazetteer ----

std::shared_ptr<const Gazetteer> Gazetteer::open(const std::string& path) {
    auto file = std::make_unique<MappedFile>(path);
    std::string why;
    std::unique_ptr<Gazetteer> gazetteer(new Gazetteer);
    if (file->bytes().empty()) {
        why = "cannot be read";
    } else {
        gazetteer->file_ = std::move(file);
        if (gazetteer->check(why)) return std::shared_ptr<const Gazetteer>(std::move(gazetteer));
    }
    foundation::logError(kCategory, "The gazetteer " + path + " is not used: " + why);
    return nullptr;
}

std::shared_ptr<const Gazetteer> Gazetteer::shared() { return sharedGazetteer().get("places"); }
void Gazetteer::resetShared() { sharedGazetteer().reset(); }
bool Gazetteer::sharedWasOpened() { return sharedGazetteer().opened(); }

// Fills the header copy and the table spans as it checks them. The spans point into the mapping,
// so they are valid as long as file_ lives.
bool Gazetteer::check(std::string& why) {
    const auto bytes = file_->bytes();
    bool ok = true;
    const auto header = arrayAt<gd::PlacesHeader>(bytes, 0, 1, ok);
    if (!ok || std::memcmp(header[0].magic, gd::kPlacesMagic, 4) != 0) return why = "not a gazetteer", false;
    header_ = header[0];
    if (header_.version != gd::kFormatVersion) return why = "version " + std::to_string(header_.version), false;
    places_ = arrayAt<gd::PlaceRecord>(bytes, header_.placesOffset, header_.placeCount, ok);
    keys_ = arrayAt<gd::PlaceKey>(bytes, header_.keysOffset, header_.keyCount, ok);
    // One entry more than there are cells, so that a cell's list ends where the next one starts,
    // the last cell included.
    grid_ = arrayAt<std::uint32_t>(bytes, header_.gridOffset, gd::kGridCells + 1, ok);
    gridPlaces_ = arrayAt<std::uint32_t>(bytes, header_.gridPlacesOffset, header_.gridPlaceCount, ok);
    strings_ = arrayAt<char>(bytes, header_.stringsOffset, header_.stringsSize, ok);
    if (!ok) return why = "tables outside the file", false;
    // The final zero byte guarantees that reading text from an offset inside the table stops
    // within it.
    if (strings_.empty() || strings_.back() != '\0') return why = "unterminated strings", false;
    const std::uint32_t size = header_.stringsSize;
    for (const gd::PlaceRecord& place : places_) {
        // The two names are required, so kNoString fails here for them; the admin fields may hold
        // it.
        if (place.name >= size || place.folded >= size || (place.admin1 != gd::kNoString && place.admin1 >= size) ||
            (place.admin2 != gd::kNoString && place.admin2 >= size))
            return why = "a place names text that is not there", false;
        if (std::abs(place.latitude) > 90 * 100000 || std::abs(place.longitude) > 180 * 100000)
            return why = "a place lies off the earth", false;
    }
    // Keys are checked where they are read (keyText), so that opening stays within a few milliseconds.
    for (std::size_t cell = 0; cell < gd::kGridCells; ++cell)
        if (grid_[cell] > grid_[cell + 1]) return why = "an unordered grid", false;
    // With the starts in ascending order, fixing the first at 0 and the last at the list's size
    // puts all cell ranges inside gridPlaces_.
    if (grid_[0] != 0 || grid_[gd::kGridCells] != header_.gridPlaceCount) return why = "a grid of another size", false;
    for (std::uint32_t place : gridPlaces_)
        if (place >= header_.placeCount) return why = "the grid names a place that is not there", false;
    return true;
}

// The length is found by scanning to the zero byte. The view points into the mapping and must not
// outlive the gazetteer.
std::string_view Gazetteer::string(std::uint32_t offset) const {
    if (offset == gd::kNoString) return {};
    return std::string_view(strings_.data() + offset);
}

// The index is not tested here or in the accessors below; it must be less than placeCount(). A
// stored latitude of 5250000 becomes 52.5.
Coordinate Gazetteer::coordinate(std::uint32_t index) const {
    const gd::PlaceRecord& place = places_[index];
    return {place.latitude / gd::kCoordinateScale, place.longitude / gd::kCoordinateScale};
}
std::string_view Gazetteer::name(std::uint32_t index) const { return string(places_[index].name); }
std::string_view Gazetteer::foldedName(std::uint32_t index) const { return string(places_[index].folded); }
// The two letters have no terminator, so the length is given.
std::string_view Gazetteer::country(std::uint32_t index) const { return {places_[index].country, 2}; }

// The texts are copied into strings, so the result stays usable after the gazetteer is gone.
GazetteerPlace Gazetteer::place(std::uint32_t index) const {
    const gd::PlaceRecord& record = places_[index];
    return {index,
            std::string(name(index)),
            coordinate(index),
            std::string(country(index)),
            std::string(string(record.admin1)),
            std::string(string(record.admin2))};
}

// The text is the tail of the folded name from the key's start: "new york" with start 4 gives
// "york".
std::string_view Gazetteer::keyText(const gd::PlaceKey& key) const {
    if (key.place >= header_.placeCount) return {};  // a damaged key matches nothing
    const std::string_view folded = foldedName(key.place);
    return key.start <= folded.size() ? folded.substr(key.start) : std::string_view();
}

// Relies on the keys being sorted by keyText. The second search compares key texts cut to the
// prefix's length, so those beginning with it count as equal: "york" takes in "york" and
// "yorkshire" and ends before "zagreb".
std::span<const gd::PlaceKey> Gazetteer::keysWithPrefix(std::string_view prefix) const {
    auto low = std::lower_bound(keys_.begin(), keys_.end(), prefix,
                                [&](const gd::PlaceKey& key, std::string_view p) { return keyText(key) < p; });
    auto high = std::upper_bound(low, keys_.end(), prefix, [&](std::string_view p, const gd::PlaceKey& key) {
        return p < keyText(key).substr(0, p.size());
    });
    return {low, high};
}

std::vector<std::uint32_t> Gazetteer::search(std::string_view query, const std::optional<Bounds>& bounds,
                                             std::size_t limit) const {
    // An empty prefix would match the whole key table, so it is answered with nothing.
    if (query.empty()) return {};
    return rank(keysWithPrefix(query), query, bounds, limit);
}

std::vector<std::uint32_t> Gazetteer::rank(std::span<const gd::PlaceKey> matches, std::string_view query,
                                           const std::optional<Bounds>& bounds, std::size_t limit) const {
    struct Candidate {
        std::uint32_t place;
        int kind;         // 0 whole name, 1 name prefix, 2 word prefix
        bool inside;      // within the bounds
        double distance;  // from the bounds' centre, squared degrees
    };
    std::vector<Candidate> candidates;
    candidates.reserve(matches.size());
    for (const gd::PlaceKey& key : matches) {
        if (key.place >= header_.placeCount) continue;
        // The keys are taken to match already, so equal length is enough to mean the whole name.
        // For "york", the place "york" gets 0, "yorkshire" 1 and "new york" 2.
        const int kind = key.start != 0 ? 2 : foldedName(key.place).size() == query.size() ? 0 : 1;
        candidates.push_back({key.place, kind, false, 0});
    }
    // One entry per place, its best kind.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.place != b.place ? a.place < b.place : a.kind < b.kind;
    });
    candidates.erase(std::unique(candidates.begin(), candidates.end(),
                                 [](const Candidate& a, const Candidate& b) { return a.place == b.place; }),
                     candidates.end());
    if (bounds) {
        const double south = std::min(bounds->southWest.latitude, bounds->northEast.latitude);
        const double north = std::max(bounds->southWest.latitude, bounds->northEast.latitude);
        const double west = bounds->southWest.longitude, east = bounds->northEast.longitude;
        const double centerLatitude = (south + north) / 2, centerLongitude = (west + east) / 2;
        for (Candidate& c : candidates) {
            const Coordinate at = coordinate(c.place);
            c.inside = at.latitude >= south && at.latitude <= north && at.longitude >= west && at.longitude <= east;
            const double dLatitude = at.latitude - centerLatitude, dLongitude = at.longitude - centerLongitude;
            // Left squared, since the root would not change the order.
            c.distance = dLatitude * dLatitude + dLongitude * dLongitude;
        }
    }
    // Distance counts among places inside the bounds alone; without bounds no place is inside, and
    // names decide. The place index breaks the last tie, so places with equal name and country
    // keep a fixed order.
    auto before = [&](const Candidate& a, const Candidate& b) {
        if (a.kind != b.kind) return a.kind < b.kind;
        if (a.inside != b.inside) return a.inside;
        if (a.inside && a.distance != b.distance) return a.distance < b.distance;
        const int byName = foldedName(a.place).compare(foldedName(b.place));
        if (byName != 0) return byName < 0;
        const int byCountry = country(a.place).compare(country(b.place));
        return byCountry != 0 ? byCountry < 0 : a.place < b.place;
    };
    const std::size_t kept = std::min(limit, candidates.size());
    // Orders just the part that is returned, which saves work when a short prefix matches many
    // places. A limit above the number of candidates returns them all, and 0 returns none.
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(kept), candidates.end(), before);
    std::vector<std::uint32_t> places;
    for (std::size_t i = 0; i < kept; ++i) places.push_back(candidates[i].place);
    return places;
}

}  // namespace services
