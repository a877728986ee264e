/*
 * Prepares a fuzz process and gives its targets file helpers and checks on decoded values.
 * initialize turns a target's bounds into libFuzzer flags and, through scratchPath, makes the
 * scratch folder, whose path a function-local static keeps until the process ends. The value
 * functions walk arrays and dictionaries by recursion and leave their input unchanged.
 * removeScratchContents lists the home folder that initialize makes, so initialize has to run
 * before it.
 */
#include "tests/fuzz/FuzzSupport.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"

namespace fuzz {

namespace {

// libFuzzer, the sanitizers (shadow memory, ASan's 256 MB quarantine) and the libraries' own state: a
// target doing nothing stands at 200-400 MB.
constexpr std::size_t kBaseResidentSet = 768 * kMegabyte;

// gArguments owns the strings and gArgv points into them. Both live at file scope because
// libFuzzer goes on reading *argv after initialize has returned.
std::vector<std::string> gArguments;
std::vector<char*> gArgv;

// Rounds up, so a limit is not set below its bound: 1048576 bytes give 1, 1048577 give 2.
std::size_t megabytesAbove(std::size_t bytes) { return (bytes + kMegabyte - 1) / kMegabyte; }

}  // namespace

void checkFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "FUZZ_CHECK failed: %s (%s:%d)\n", condition, file, line);
    // abort raises SIGABRT, which libFuzzer reports as a crash together with the input. It skips
    // atexit handlers, so the scratch folder stays behind.
    std::abort();
}

void initialize(int* argc, char*** argv, const Bounds& bounds) {
    gArguments.assign(*argv, *argv + *argc);
    const std::vector<std::string> defaults = {
        "-max_len=" + std::to_string(bounds.maxInput),
        "-malloc_limit_mb=" + std::to_string(megabytesAbove(bounds.largestAllocation)),
        "-rss_limit_mb=" + std::to_string(megabytesAbove(kBaseResidentSet + bounds.workingSet)),
    };
    // Index 0 is the program's name, so the defaults go in behind it. libFuzzer takes the last of
    // a repeated flag, which is why the caller's own flags must follow.
    gArguments.insert(gArguments.begin() + 1, defaults.begin(), defaults.end());
    gArgv.clear();
    // Pointers are taken only after the last insertion, since an insertion may move the strings.
    // The closing nullptr is not counted in argc.
    for (auto& argument : gArguments) gArgv.push_back(argument.data());
    gArgv.push_back(nullptr);
    *argc = static_cast<int>(gArguments.size());
    *argv = gArgv.data();

    foundation::setLogSink([](foundation::LogLevel, std::string_view, std::string_view) {});
    const std::string home = scratchPath("home");
    std::filesystem::create_directories(home);
    ::setenv("MOODDIARY_HOME", home.c_str(), 1);
    ::setenv("MOODDIARY_RESOURCES", MOODDIARY_SOURCE_DIR "/resources", 1);
}

const std::string& scratchDirectory() {
    // Never destroyed, so the clean-up at exit still has it.
    static const std::string* directory = [] {
        // A fixed folder when the caller names one (the smoke run), so that the paths the target handles are the
        // same on every run; otherwise one per process.
        const char* fixed = std::getenv("MOODDIARY_FUZZ_SCRATCH");
        std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string();
        // A variable that is set but empty counts as unset, which keeps an empty path away from
        // the removal below.
        auto* path = new std::string(fixed && *fixed ? std::string(fixed)
                                                     : base + "/mooddiary-fuzz-" + std::to_string(::getpid()));
        // Whatever the folder holds is deleted, also when the caller named it, so it must hold
        // nothing worth keeping.
        std::filesystem::remove_all(*path);
        std::filesystem::create_directories(*path);
        // The lambda captures nothing because atexit takes a plain function pointer. The
        // error_code overload keeps a failed removal from throwing during exit.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratchDirectory(), ignored);
        });
        return path;
    }();
    return *directory;
}

std::string scratchPath(std::string_view name) { return scratchDirectory() + "/" + std::string(name); }

void writeFile(const std::string& path, std::string_view bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    FUZZ_CHECK(out.good());
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

// The home folder is emptied but stays, because MOODDIARY_HOME still names it.
void removeScratchContents() {
    for (const auto& entry : std::filesystem::directory_iterator(scratchDirectory()))
        if (entry.path().filename() != "home") std::filesystem::remove_all(entry.path());
    const std::string home = scratchPath("home");
    for (const auto& entry : std::filesystem::directory_iterator(home)) std::filesystem::remove_all(entry.path());
}

// The view borrows the fuzzer's buffer and copies nothing, so it must not outlive that buffer. The
// same holds for FileInput::bytes.
std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

FileInput writeInputFile(const std::uint8_t* data, std::size_t size, std::string_view name) {
    FileInput input{asText(data, size), scratchPath(name)};
    writeFile(input.path, input.bytes);
    return input;
}

namespace {

// NaN is unequal even to itself and needs its own test; 0.0 and -0.0 already pass the plain
// comparison.
bool sameReal(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

bool sameValue(const foundation::Value& a, const foundation::Value& b) {
    using Type = foundation::Value::Type;
    // Past this line both sides have the same type, so each case may read both through the same
    // accessor.
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Type::Double: return sameReal(*a.doubleValue(), *b.doubleValue());
        case Type::Date:
            return sameReal(a.dateValue()->timeIntervalSinceReferenceDate(), b.dateValue()->timeIntervalSinceReferenceDate());
        case Type::Array: {
            const auto& x = *a.asArray();
            const auto& y = *b.asArray();
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i)
                if (!sameValue(x[i], y[i])) return false;
            return true;
        }
        case Type::Dictionary: {
            const auto& x = *a.asDictionary();
            const auto& y = *b.asDictionary();
            if (x.size() != y.size()) return false;
            // With equal sizes and unique keys, finding every key of x in y is enough; no second
            // pass from y is needed.
            for (const auto& [key, value] : x) {
                const foundation::Value* other = y.find(key);
                if (!other || !sameValue(value, *other)) return false;
            }
            return true;
        }
        default: return a == b;
    }
}

foundation::Value withWholeSecondDates(const foundation::Value& value) {
    using Type = foundation::Value::Type;
    switch (value.type()) {
        case Type::Date:
            // trunc cuts towards zero: -1.5 becomes -1 and 1.5 becomes 1.
            return foundation::Value(foundation::Date::fromReferenceInterval(
                std::trunc(value.dateValue()->timeIntervalSinceReferenceDate())));
        case Type::Array: {
            foundation::Array items;
            for (const auto& item : *value.asArray()) items.push_back(withWholeSecondDates(item));
            return foundation::Value(std::move(items));
        }
        case Type::Dictionary: {
            foundation::Dictionary entries;
            for (const auto& [key, item] : *value.asDictionary()) entries.set(key, withWholeSecondDates(item));
            return foundation::Value(std::move(entries));
        }
        default: return value;
    }
}

bool xmlHoldsDates(const foundation::Value& value) {
    if (const auto date = value.dateValue(); date && value.isDate()) {
        // Cut first, so the range is tested on the second that withWholeSecondDates leaves. A NaN
        // fails both comparisons and counts as not held.
        const double seconds = std::trunc(date->timeIntervalSinceReferenceDate());
        return seconds >= foundation::kPropertyListFirstXmlDate && seconds < foundation::kPropertyListEndOfXmlDates;
    }
    if (const auto* items = value.asArray()) {
        for (const auto& item : *items)
            if (!xmlHoldsDates(item)) return false;
    }
    if (const auto* entries = value.asDictionary()) {
        for (const auto& [key, item] : *entries)
            if (!xmlHoldsDates(item)) return false;
    }
    return true;
}

// Takes the deepest child and adds one for the container itself: an empty array is 1, an array
// holding it is 2. Each level costs a stack frame.
int nestingDepth(const foundation::Value& value) {
    int deepest = 0;
    if (const auto* items = value.asArray()) {
        for (const auto& item : *items) deepest = std::max(deepest, nestingDepth(item));
        return deepest + 1;
    }
    if (const auto* entries = value.asDictionary()) {
        for (const auto& [key, item] : *entries) deepest = std::max(deepest, nestingDepth(item));
        return deepest + 1;
    }
    return 0;
}

}  // namespace fuzz
