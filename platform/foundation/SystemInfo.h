#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

// The files describing the system, first that can be read wins: "/etc/os-release", then "/usr/lib/os-release".
// Tests set others (an empty list restores these).
const std::vector<std::string>& osReleasePaths();
void setOSReleasePaths(std::vector<std::string> paths);

// The largest os-release file read; a longer one is passed over.
inline constexpr std::size_t kMaximumOSReleaseSize = 64 * 1024;

// The assignments of an os-release file: KEY=value lines, the value bare or in double or single quotes, with
// the shell's backslash escapes (within double quotes only \", \\, \$ and \` and a backslash before a line
// end; bare, before any character); "#" starts a comment line. A line that is none of these (a bad key, an
// unclosed quote, text after the closing quote, control characters or bytes that are not UTF-8) is skipped;
// a later assignment of a key wins.
std::map<std::string, std::string> parseOSRelease(std::string_view text);

// The first of the paths that holds a readable regular file of at most kMaximumOSReleaseSize bytes, parsed;
// nothing when none does.
std::optional<std::map<std::string, std::string>> readOSRelease(const std::vector<std::string>& paths);

// The system's name: PRETTY_NAME, else NAME and VERSION_ID, else "Linux"; then the kernel release and
// the machine, as uname(2) tells them ("Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64 x86_64").
std::string systemDescription();
// The name part alone, from these values.
std::string systemName(const std::map<std::string, std::string>& values);

// uname(2)'s release and machine ("x86_64", "aarch64"); empty when it fails.
std::string kernelRelease();
std::string machineName();

}  // namespace foundation
