#pragma once
#include <cstdint>
#include <iosfwd>
#include <string>

#include "platform/shell/HeadlessDriver.h"

namespace shell {

// The longest script line taken; a longer one stops the run.
inline constexpr std::size_t kMaxScriptLine = 4096;
// The largest script file read.
inline constexpr std::uint64_t kMaxScriptSize = 16ull * 1024 * 1024;

// Runs a script against the launched app in the driver, one command a line ("#" starts a comment):
//   tap ID | tap X Y | drag X1 Y1 X2 Y2 SECONDS | type TEXT | key NAME | wait SECONDS | shot FILE.png |
//   expect ID | expect-not ID
// The first failing line stops the run: "<file>:<line>: <reason>" goes to `errors` and the answer is 1;
// otherwise 0. A script that cannot be read (not a plain file, larger than kMaxScriptSize), is empty, holds
// bytes that are no text or a line longer than kMaxScriptLine fails the same way. A UTF-8 byte-order mark at
// its start is skipped.
int runScript(HeadlessDriver& driver, const std::string& path, std::ostream& errors);

}  // namespace shell
