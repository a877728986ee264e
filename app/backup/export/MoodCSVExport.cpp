/*
 * Turns the entries of a period into a quoted CSV table and writes it to a file. `tableData` first
 * reads every entry into rows while collecting the distinct tag names, because the header needs
 * all tag columns before the first row can be written. It then emits the fixed columns followed by
 * one column per tag. `createCSV` picks the context and writes only a table that was built
 * completely.
 */
#include "app/backup/export/MoodCSVExport.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
#include <unordered_set>
#include <vector>

#include "app/backup/export/MoodExportPeriod.h"
#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodModel.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "platform/data/Context.h"
#include "platform/data/FetchRequest.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Collation.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/FileManager.h"

namespace {

constexpr const char* kCSVErrorDomain = "MoodCSVExportDomain";

std::string coordinate(double value) {
    // Narrowed to single precision, six decimals, whatever the process's locale.
    char buffer[64];
    // 60.1699 comes out as "60.169899", the nearest single-precision value. The longest float
    // takes 47 characters here (sign, 39 digits, point, six decimals), so the buffer holds any of
    // them.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, double(float(value)), std::chars_format::fixed, 6);
    return std::string(buffer, result.ptr);
}

}  // namespace

// Doubling inner quotes lets a cell hold commas, quotes and line breaks: a"b becomes "a""b".
std::string MoodCSVExport::stringReplaceChar(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// Spreadsheets may evaluate a cell that starts with one of these characters, so an apostrophe goes
// in front: =1+1 becomes '=1+1. Only the first character matters, and the guard goes on before the
// quoting.
std::string MoodCSVExport::guardedAgainstFormula(std::string_view text) {
    if (!text.empty()) {
        const char first = text.front();
        if (first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r')
            return "'" + std::string(text);
    }
    return std::string(text);
}

std::optional<std::string> MoodCSVExport::tableData(data::Context& context, const std::optional<foundation::Date>& from,
                                                    const std::optional<foundation::Date>& to, foundation::Error* error) {
    const auto period = MoodExportPeriod::make(from, to);
    if (!period) {
        if (error) *error = foundation::Error(kCSVErrorDomain, 1, "The period has no start or no end.");
        return std::nullopt;
    }
    data::FetchRequest request(kMoodRecordEntityName);
    request.predicate = period->predicate();
    request.sortDescriptors = {{"date", true}};
    // Only the values the table shows, tags as lists: with nothing unsaved the store reads them without making
    // an object; else through objects, notes and tags read at once, not one fault per entry.
    request.relationshipKeyPathsForPrefetching = {"moodDescription", "moodTags"};
    // The callback reads its values by position, 0 to 5 in this order, so a change here needs the
    // same change there.
    request.propertiesToFetch = {{"", "", "date"},
                                 {"", "", "moodLevel"},
                                 {"", "", "moodDescription.comment"},
                                 {"", "", "moodDescription.latitude"},
                                 {"", "", "moodDescription.longitude"},
                                 {"", "", "moodTags.tagName"}};

    // The tag columns: names distinct as stored, in the locale's order without case, ties by code point.
    struct Row {
        std::optional<foundation::Date> date;
        int64_t level = 0;
        std::string comment;
        double latitude = -1, longitude = -1;
        std::vector<std::string> tags;
    };
    std::vector<Row> rows;
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    foundation::Error fetchError;
    const bool read = context.executeValuesFetch(
        request,
        [&](const std::vector<foundation::Value>& values) {
            Row row;
            row.date = values[0].dateValue();
            row.level = values[1].integerOr(0);
            if (auto comment = values[2].asString()) row.comment = *comment;
            // No description, or no place in it: -1 and -1, as a description reads them.
            row.latitude = values[3].doubleOr(-1);
            row.longitude = values[4].doubleOr(-1);
            if (const auto* tags = values[5].asArray()) {
                for (const auto& tag : *tags) {
                    std::string name = tag.asString() ? *tag.asString() : std::string();
                    // `insert` reports true only for a name not met before, so each name gets one
                    // column. The copy into `names` must come before the move below empties
                    // `name`.
                    if (seen.insert(name).second) names.push_back(name);
                    row.tags.push_back(std::move(name));
                }
            }
            rows.push_back(std::move(row));
            return true;
        },
        &fetchError);
    if (!read || !fetchError.domain.empty()) {
        if (error) *error = fetchError;
        return std::nullopt;
    }
    const foundation::Locale locale = foundation::Locale::current();
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        const int order = foundation::localizedCaseInsensitiveCompare(a, b, locale);
        // Names that differ only in case stay separate columns; the second comparison puts "Work"
        // before "work" and keeps the order the same on every export.
        return order != 0 ? order < 0 : a < b;
    });

    foundation::DateFormatter dateFormatter, weekdayFormatter, hourFormatter, minuteFormatter;
    dateFormatter.setDateStyle(foundation::DateFormatterStyle::Medium);
    dateFormatter.setTimeStyle(foundation::DateFormatterStyle::None);
    // Stand-alone short weekday, then the 24-hour hour and the minute with two digits: five past
    // nine in the evening gives "21" and "05".
    weekdayFormatter.setDateFormat("ccc");
    hourFormatter.setDateFormat("HH");
    minuteFormatter.setDateFormat("mm");
    const auto levels = MoodLevelsPresentation::defaultMoodLevels();

    // The UTF-8 byte order mark is followed by a line feed, so the headers stand on the second
    // line.
    std::string out = "\xEF\xBB\xBF\n";
    // These are keys for the localized titles; their order must match the cells written for each
    // row below.
    const char* const headers[] = {"Date", "Day of week", "Hour", "Minute", "Level", "LevelText", "Location", "Comment"};
    for (size_t i = 0; i < std::size(headers); ++i) {
        if (i) out += ',';
        out += stringReplaceChar(foundation::localizedString(headers[i]));
    }
    for (const std::string& name : names) {
        out += ',';
        out += stringReplaceChar(guardedAgainstFormula(name));
    }
    out += '\n';

    std::vector<char> marks(names.size());
    for (const Row& row : rows) {
        const std::string empty;
        auto cell = [&](const std::string& text, bool first = false) {
            if (!first) out += ',';
            out += stringReplaceChar(text);
        };
        cell(row.date ? dateFormatter.stringFromDate(*row.date) : empty, true);
        cell(row.date ? weekdayFormatter.stringFromDate(*row.date) : empty);
        cell(row.date ? hourFormatter.stringFromDate(*row.date) : empty);
        cell(row.date ? minuteFormatter.stringFromDate(*row.date) : empty);
        cell(std::to_string(row.level));
        const auto presentation = levels ? levels->presentationForMoodLevel(row.level) : nullptr;
        cell(guardedAgainstFormula(presentation ? presentation->text().value_or("") : ""));
        // Only -1 in both values means no place: -1 and 25 still give "-1.000000;25.000000". The
        // semicolon keeps the pair in one cell.
        cell(row.latitude == -1 && row.longitude == -1 ? empty
                                                       : coordinate(row.latitude) + ";" + coordinate(row.longitude));
        std::string comment = row.comment;
        // Line feeds become spaces, so that they do not split an entry over several lines.
        std::replace(comment.begin(), comment.end(), '\n', ' ');
        cell(guardedAgainstFormula(comment));
        if (!names.empty()) {
            // The marks are reused from row to row, and without clearing them a row would show the
            // tags of earlier ones.
            std::fill(marks.begin(), marks.end(), 0);
            for (const std::string& tag : row.tags) {
                const auto at = std::find(names.begin(), names.end(), tag);
                if (at != names.end()) marks[size_t(at - names.begin())] = 1;
            }
            // With the columns Home, Sport and Work, an entry tagged only Work adds ",,,1". A tag
            // listed twice still gives a single 1.
            for (char mark : marks) {
                out += ',';
                if (mark) out += '1';
            }
        }
        out += '\n';
    }
    return out;
}

bool MoodCSVExport::createCSV(const std::string& path, const std::optional<foundation::Date>& from,
                              const std::optional<foundation::Date>& to, foundation::Error* error,
                              data::Context* context) {
    // Keeps the delegate's context alive while the raw pointer is in use; a context passed in
    // stays the caller's to keep.
    std::shared_ptr<data::Context> held;
    if (!context) {
        auto delegate = MoodAppDelegate::sharedDelegate();
        held = delegate ? delegate->managedObjectContext() : nullptr;
        context = held.get();
    }
    if (!context) {
        if (error) *error = foundation::Error(kCSVErrorDomain, 2, "The diary cannot be read.");
        return false;
    }
    const auto bytes = tableData(*context, from, to, error);
    // When the table fails, nothing is written and a file already at `path` stays as it was.
    return bytes && foundation::writeFileAtomically(path, *bytes, error);
}
