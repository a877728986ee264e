/*
 * Remembers the prior MOODDIARY_HOME and puts it back on destruction, so nested objects must end
 * in reverse order.
 */
#include "tests/support/TempDataRoot.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace testsupport {

TempDataRoot::TempDataRoot() {
    if (const char* old = std::getenv("MOODDIARY_HOME")) {
        hadPrevious_ = true;
        previous_ = old;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "mooddiary-test-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so pattern then holds the real path.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    setenv("MOODDIARY_HOME", path_.c_str(), 1);
}

TempDataRoot::~TempDataRoot() {
    // With an error code, a failed removal doesn't throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    if (hadPrevious_) setenv("MOODDIARY_HOME", previous_.c_str(), 1);
    else unsetenv("MOODDIARY_HOME");
}

}  // namespace testsupport
