#pragma once
#include <cstdint>

// One set of clustering settings; a new one holds the values the map always uses.
struct MapSettings {
    bool debuggingEnabled = false;
    double cellSize = 180;
    double marginFactor = 0;
    int32_t dataSet = 0;
    bool groupingEnabled = false;
    // 0 centre of mass, 1 near centre; any other value keeps the clusterer in use.
    int32_t clusterer = 0;
    double maxZoomLevelForClustering = 30;
    uint64_t minUniqueLocationsForClustering = 3;
    // 0 a new fade animator; any other value keeps the animator in use.
    int32_t animator = 0;

    bool isDebuggingEnabled() const { return debuggingEnabled; }
    bool isGroupingEnabled() const { return groupingEnabled; }
};
