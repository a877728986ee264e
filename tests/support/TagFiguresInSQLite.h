#pragma once
// Sum and count of levels per tag name read straight from a diary store file, for checking what the app
// computes against the store's own aggregation.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

namespace testsupport {

using TagFigures = std::map<std::string, std::pair<int64_t, int64_t>>;

// Sum and count of levels per tag name straight from "Model.sqlite", through the link table.
inline TagFigures aggregateInSQLite(const std::string& path) {
    TagFigures result;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path;
        sqlite3_close(db);
        return result;
    }
    auto query = [&](const std::string& sql, const std::function<void(sqlite3_stmt*)>& row) {
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        while (statement && sqlite3_step(statement) == SQLITE_ROW) row(statement);
        sqlite3_finalize(statement);
    };
    std::string link, recordColumn, tagColumn;
    query("SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'L%'", [&](sqlite3_stmt* s) {
        const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        if (name == "L_MoodRecord_moodTags" && link.empty()) link = name, recordColumn = "Z_OWNER", tagColumn = "Z_MEMBER";
        if (name == "L_MoodTag_moodRecords" && link.empty()) link = name, recordColumn = "Z_MEMBER", tagColumn = "Z_OWNER";
    });
    EXPECT_FALSE(link.empty()) << "no link table between records and tags";
    if (!link.empty())
        query("SELECT t.A_tagName, SUM(r.A_moodLevel), COUNT(*) FROM \"" + link + "\" l JOIN T_MoodTag t ON t.Z_PK = l." +
                  tagColumn + " JOIN T_MoodRecord r ON r.Z_PK = l." + recordColumn + " GROUP BY t.Z_PK",
              [&](sqlite3_stmt* s) {
                  result[reinterpret_cast<const char*>(sqlite3_column_text(s, 0))] = {sqlite3_column_int64(s, 1),
                                                                                      sqlite3_column_int64(s, 2)};
              });
    sqlite3_close(db);
    return result;
}

}  // namespace testsupport
