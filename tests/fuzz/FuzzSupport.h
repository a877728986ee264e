#pragma once
// What the fuzz targets share: their memory bound as libFuzzer's defaults, a scratch folder, checks that stop
// the run, and the comparisons of decoded values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

// A property that must hold; a failure is a finding like a crash.
#define FUZZ_CHECK(condition)                                                 \
    do {                                                                      \
        if (!(condition)) ::fuzz::checkFailed(#condition, __FILE__, __LINE__); \
    } while (0)

// Defines the target's LLVMFuzzerInitialize, which hands its bounds to libFuzzer (see fuzz::initialize).
#define MOOD_FUZZ_BOUNDS(bounds)                                 \
    extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) { \
        ::fuzz::initialize(argc, argv, bounds);                    \
        return 0;                                                  \
    }

namespace fuzz {

[[noreturn]] void checkFailed(const char* condition, const char* file, int line);

inline constexpr std::size_t kMegabyte = 1024 * 1024;

// What a target may take. `largestAllocation` becomes -malloc_limit_mb (one allocation beyond it fails the
// run) and `workingSet` plus the sanitizers' and libFuzzer's own share becomes -rss_limit_mb.
struct Bounds {
    std::size_t maxInput;           // -max_len, bytes
    std::size_t largestAllocation;  // bytes
    std::size_t workingSet;         // bytes
};

// Call from LLVMFuzzerInitialize: puts the bounds in front of the command line's own flags, which still win;
// silences the logs and points the data root and the bundle at folders of this process.
void initialize(int* argc, char*** argv, const Bounds& bounds);

// A folder of this process (in memory where the system has one, or MOODDIARY_FUZZ_SCRATCH), emptied at exit.
const std::string& scratchDirectory();
std::string scratchPath(std::string_view name);
void writeFile(const std::string& path, std::string_view bytes);
std::string readFile(const std::string& path);  // empty when missing
bool fileExists(const std::string& path);
void removeScratchContents();

std::string_view asText(const std::uint8_t* data, std::size_t size);

// The input written to a file of the scratch folder (its folders made), for a reader of files.
struct FileInput {
    std::string_view bytes;
    std::string path;
};
FileInput writeInputFile(const std::uint8_t* data, std::size_t size, std::string_view name);

// Equal as the decoders promise: integers and reals by value, dictionaries in any order (Value's own
// equality), but reals that are NaN equal to NaN so a NaN read back counts as kept.
bool sameValue(const foundation::Value& a, const foundation::Value& b);
// The value with every date cut to whole seconds towards the reference date (what XML keeps).
foundation::Value withWholeSecondDates(const foundation::Value& value);
// Whether every date in the value lies in the years the XML form holds.
bool xmlHoldsDates(const foundation::Value& value);
// The deepest nesting of arrays and dictionaries (a scalar is 0).
int nestingDepth(const foundation::Value& value);

}  // namespace fuzz
