// The export of ten years (about 20,000 entries), each half against a bare program doing the same work:
// - the PDF report (one note line on four entries of five, a thumbnail on one in ten) against one SQLite
//   statement, libjpeg-turbo, Pango and a cairo PDF stream drawing the same pages with the same chart images;
//   both documents must have the same pages and text before anything is timed. Ratio (target at most 1.5) and
//   the report's peak memory;
// - the CSV table (notes with commas, quotes and line feeds, places on some) against one SQLite query with
//   ICU's formatters and fputs into a file: the same bytes first. Ratio (target at most 2).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/backup/export/MoodCSVExport.h"
#include "bench/ExportBenchPDF.h"
#include "app/backup/export/MoodExportPeriod.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "bench/BenchDiaryStore.h"
#include "bench/BenchResources.h"
#include "bench/RatioReporter.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"

namespace {

constexpr int kEntries = 20000;
// Seconds between neighbouring entries: 315,576,000 / 20,000 = 15,778.8, about 4 hours 23 minutes,
// so a day has five or six of them.
constexpr double kSpacing = 10 * 365.25 * 86400 / kEntries;

// The order of members matters: root fills the folder and closes its own diary store before store
// opens the same file again. The pointer lets main() close the diary early while the folder stays.
struct Store {
    benchdiary::EntriesRoot root{"export-bench", kEntries, kSpacing, [](int i, MoodDescription& d) {
                                     // The cases overlap. Entry 21 has a note, the " =sum" ending
                                     // and latitude 52.521; entry 0 has a place but no note. The
                                     // equals sign is never first, so guarded() leaves these notes
                                     // as they are.
                                     if (i % 5 != 0)
                                         d.setComment("Walked, \"slowly\"\nday " + std::to_string(i) +
                                                      (i % 7 == 0 ? " =sum" : ""));
                                     if (i % 3 == 0) {
                                         d.setLatitude(52.5 + (i % 100) * 0.001);
                                         d.setLongitude(13.4);
                                     } else {
                                         // The pair -1, -1 stands for no place, and bareTable()
                                         // writes an empty field for it.
                                         d.setLatitude(-1);
                                         d.setLongitude(-1);
                                     }
                                 }};
    std::unique_ptr<benchdiary::DiaryStore> store = std::make_unique<benchdiary::DiaryStore>(root.path);
    // Eleven years back, one more than the entries span, so the oldest isn't cut off.
    foundation::Date from = foundation::Date::fromReferenceInterval(benchdiary::newestEntry() - 11 * 365.25 * 86400);
    foundation::Date to = foundation::Date::fromReferenceInterval(benchdiary::newestEntry());
    // The library folder follows the data root held by the open store's driver, so ask for this
    // path only while store is set.
    std::string storePath() const {
        return foundation::joinPath(foundation::libraryDirectoryPath(), kMoodStoreFileName);
    }
};

// The first call writes the 20,000 entries and starts a headless driver. It must come after the
// report's store is closed; checkEqual() makes it, which keeps this work out of the timings.
Store& store() {
    static Store s;
    return s;
}

// Doubles inner quotes, so say "hi" becomes "say ""hi""", and an empty text becomes a pair of
// quotes.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// A leading apostrophe makes a spreadsheet take the field as text instead of a formula: -1 becomes
// '-1. It looks at the first character, so it has to run before quoted() puts a quote there.
std::string guarded(const std::string& text) {
    if (!text.empty() && std::string("=+-@\t\r").find(text[0]) != std::string::npos) return "'" + text;
    return text;
}

// The same table from one SQL query, ICU's formatters and fputs.
void bareTable(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(store().storePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        benchdiary::die("no store");
    sqlite3_stmt* rows = nullptr;
    // The left join keeps records without a description. The range is half open, start included
    // and end not, and the order by date must match the app's table, since the files are compared
    // byte by byte.
    if (sqlite3_prepare_v2(db,
                           "SELECT r.A_date, r.A_moodLevel, d.A_comment, d.A_latitude, d.A_longitude FROM T_MoodRecord r "
                           "LEFT JOIN T_MoodDescription d ON d.Z_PK = r.R_moodDescription "
                           "WHERE r.A_date >= ? AND r.A_date < ? ORDER BY r.A_date",
                           -1, &rows, nullptr) != SQLITE_OK)
        benchdiary::die(sqlite3_errmsg(db));
    const auto period = MoodExportPeriod::make(store().from, store().to).value();
    sqlite3_bind_double(rows, 1, period.start.timeIntervalSinceReferenceDate());
    sqlite3_bind_double(rows, 2, period.end.timeIntervalSinceReferenceDate());
    UErrorCode status = U_ZERO_ERROR;
    // Locale and zone repeat what main() sets for the app. Change both places together, or the two
    // tables no longer match.
    icu::Locale locale("en_US@calendar=gregorian");
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone("Europe/Berlin"));
    std::unique_ptr<icu::DateFormat> medium(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, locale));
    medium->setTimeZone(*zone);
    // Built once per table and reused for its rows, since creating an ICU formatter costs far more
    // than formatting one date.
    icu::SimpleDateFormat weekday(icu::UnicodeString("ccc"), locale, status), hour(icu::UnicodeString("HH"), locale, status),
        minute(icu::UnicodeString("mm"), locale, status);
    for (icu::DateFormat* f : std::initializer_list<icu::DateFormat*>{&weekday, &hour, &minute}) f->setTimeZone(*zone);
    const auto levels = MoodLevelsPresentation::defaultMoodLevels();
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) benchdiary::die("no output file");
    std::fputs("\xEF\xBB\xBF\n\"Date\",\"Day of week\",\"Hour\",\"Minute\",\"Level\",\"LevelText\",\"Location\",\"Comment\"\n",
               out);
    auto format = [](icu::DateFormat& f, double ms) {
        icu::UnicodeString text;
        f.format(ms, text);
        std::string utf8;
        return text.toUTF8String(utf8);
    };
    while (sqlite3_step(rows) == SQLITE_ROW) {
        // The column counts seconds from the reference date, while ICU wants milliseconds from
        // 1970. The sum moves the origin: a stored 0 becomes 978,307,200,000.
        const double ms = (sqlite3_column_double(rows, 0) + 978307200.0) * 1000;
        const int64_t level = sqlite3_column_int64(rows, 1);
        // SQLite owns this text and may drop it at the next step, so it is copied into note within
        // the same turn. A NULL column gives a null pointer and ends up as an empty note.
        const auto* comment = reinterpret_cast<const char*>(sqlite3_column_text(rows, 2));
        const double latitude = sqlite3_column_double(rows, 3), longitude = sqlite3_column_double(rows, 4);
        std::string line = quoted(format(*medium, ms)) + "," + quoted(format(weekday, ms)) + "," +
                           quoted(format(hour, ms)) + "," + quoted(format(minute, ms)) + "," +
                           quoted(std::to_string(level)) + ",";
        const auto presentation = levels->presentationForMoodLevel(level);
        line += quoted(guarded(presentation ? presentation->text().value_or("") : "")) + ",";
        char place[96] = "";
        // Going through float can shift the sixth decimal, as a float near 52 is exact to about
        // 0.000002, so the cast has to stay for equal bytes. Entry 21 prints 52.521000;13.400000.
        if (!(latitude == -1 && longitude == -1))
            std::snprintf(place, sizeof place, "%f;%f", double(float(latitude)), double(float(longitude)));
        line += quoted(place) + ",";
        std::string note = comment ? comment : "";
        // Line feeds become spaces, which keeps one entry on one line of the file.
        for (char& c : note)
            if (c == '\n') c = ' ';
        line += quoted(guarded(note)) + "\n";
        std::fputs(line.c_str(), out);
    }
    std::fclose(out);
    sqlite3_finalize(rows);
    sqlite3_close(db);
}

// An unreadable file comes back as an empty string; the size check in checkEqual() catches that.
std::string contents(const std::string& path) {
    auto bytes = foundation::contentsOfFile(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

void checkEqual() {
    const std::string ours = store().root.path + "/ours.csv", bare = store().root.path + "/bare.csv";
    foundation::Error error;
    if (!MoodCSVExport::createCSV(ours, store().from, store().to, &error, store().store->context.get()))
        benchdiary::die("no table: " + error.description);
    bareTable(bare);
    const std::string a = contents(ours), b = contents(bare);
    // Two empty files would be equal as well, hence the minimum size. Eight quoted fields take at
    // least 24 bytes with commas and line feed, so 20,000 rows pass 480,000.
    if (a != b || a.size() < 100000) benchdiary::die("the tables differ");
    std::printf("table: %zu bytes, %d entries\n", a.size(), kEntries);
}

void BM_CSV(benchmark::State& state) {
    const std::string path = store().root.path + "/ours.csv";
    for (auto _ : state) {
        if (!MoodCSVExport::createCSV(path, store().from, store().to, nullptr, store().store->context.get()))
            benchdiary::die("no table");
        // A fresh read each time, as each export makes.
        state.PauseTiming();
        // Drops the objects the context has read, so the next export can't reuse them. The reset
        // itself isn't timed.
        store().store->context->reset();
        state.ResumeTiming();
    }
}

// Opening the database, preparing the query and building the formatters are repeated and timed in
// each iteration.
void BM_BareCSV(benchmark::State& state) {
    const std::string path = store().root.path + "/bare.csv";
    for (auto _ : state) bareTable(path);
}

// main() picks the pairs by the "PDF" and "CSV" in these names, so a renamed benchmark must keep
// its part.
BENCHMARK(BM_PDF)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BarePDF)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CSV)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BareCSV)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    benchsupport::useBundledResources();
    // Set before any table or report is made, as the dates written depend on both.
    foundation::TimeZone::setCurrent(foundation::TimeZone::named("Europe/Berlin").value());
    foundation::Locale::setCurrent(foundation::Locale("en_US"));
    benchmark::Initialize(&argc, argv);
    // One diary store at a time (each holds the process's one headless driver): the report's, then the table's.
    checkReportsEqual();
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter, "PDF");
    reporter.ratioRow("PDF report of ten years / one SQLite statement, libjpeg-turbo, Pango and a cairo PDF stream",
                      "BM_PDF", "BM_BarePDF", 1.5);
    reportPeaks();
    // Frees the headless driver for store(), which checkEqual() on the next line creates.
    pdfStore().store.reset();
    checkEqual();
    benchmark::RunSpecifiedBenchmarks(&reporter, "CSV");
    reporter.ratioRow("CSV table of 20,000 entries / one SQL query, ICU formatters and fputs", "BM_CSV", "BM_BareCSV",
                      2.0);
    benchmark::Shutdown();
    // Closes the diary while main() still runs; the temporary folder goes later, with the static
    // Store.
    store().store.reset();
    return 0;
}
