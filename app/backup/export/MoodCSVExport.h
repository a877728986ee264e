#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"

namespace data {
class Context;
}

// The entries of a period as one comma-separated table (RFC 4180, UTF-8 with a byte order mark, lines
// ended by a line feed) for spreadsheet programs: date and time parts, level, caption, place and note, then
// one column per tag of the period marked "1". No state; main thread (the context's).
class MoodCSVExport {
public:
    // Writes the table of the period (MoodExportPeriod: `from` up to the end of `to`'s day) to the file in
    // one atomic write, read through `context` (the delegate's main context when null). False, with the
    // error, when a date is missing, the fetch fails or the write fails; nothing is written then.
    static bool createCSV(const std::string& path, const std::optional<foundation::Date>& from,
                          const std::optional<foundation::Date>& to, foundation::Error* error = nullptr,
                          data::Context* context = nullptr);
    // The file's bytes, or nothing (error set) on a missing date or a failed fetch.
    static std::optional<std::string> tableData(data::Context& context, const std::optional<foundation::Date>& from,
                                                const std::optional<foundation::Date>& to,
                                                foundation::Error* error = nullptr);

    // The cell as written: every double quote doubled and the whole in double quotes.
    static std::string stringReplaceChar(std::string_view text);
    // A text a spreadsheet could take for a formula (it begins with =, +, -, @, a tab or a carriage return)
    // with a "'" before it, which the spreadsheet shows as text; any other text unchanged.
    static std::string guardedAgainstFormula(std::string_view text);
};
