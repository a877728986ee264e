#pragma once
// The bundled resources sit next to the benchmarks' folder, as for the program; a MOODDIARY_RESOURCES set by the
// caller wins.
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace benchsupport {

inline void useBundledResources() {
    std::error_code ec;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    setenv("MOODDIARY_RESOURCES", (executable.parent_path().parent_path() / "resources").c_str(), 0);
}

}  // namespace benchsupport
