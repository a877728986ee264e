// The object store against plain SQLite prepared statements on the same rows: 100,000 records, each with a
// detail, inserted in one save; then fetched back with a date-range predicate sorted by date. Last, a round of
// stale writes between two coordinators on one file against the same with two plain SQLite connections.
// The baseline does what the store must do for the same rows: the same journal mode (DELETE), SQLite's default
// synchronous setting (neither side changes it), one transaction for the whole save, the same columns, indexes
// and row versions; its fetch reads every column of each row into a struct.
// Run: bin/bench/store_bench [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/RatioReporter.h"
#include "platform/data/Context.h"

namespace {

// STORE_BENCH_ROWS makes the run smaller, for profiling under valgrind; the table's figures use 100,000.
const int kRows = [] {
    const char* rows = std::getenv("STORE_BENCH_ROWS");
    // Text that is not a number, zero and negative values all fall back to 100,000, because atoi
    // gives 0 for text it can't read.
    return rows && std::atoi(rows) > 0 ? std::atoi(rows) : 100000;
}();
constexpr double kStart = 700000000.0;  // seconds since 2001, one record an hour from there

// fillPlain's tables mirror these entities column by column, with the relationships as integer
// columns, so an attribute added here needs a counterpart there.
const char* kModel = R"({"version": "Bench", "entities": [
  {"name": "Record", "attributes": [
     {"name": "uid", "type": "string"}, {"name": "date", "type": "date", "indexed": true},
     {"name": "level", "type": "integer16"}, {"name": "comment", "type": "string"}],
   "relationships": [{"name": "detail", "destination": "Detail", "inverse": "record", "deleteRule": "cascade"}]},
  {"name": "Detail", "attributes": [
     {"name": "note", "type": "string"}, {"name": "latitude", "type": "double"}],
   "relationships": [{"name": "record", "destination": "Record", "inverse": "detail"}]}]})";

// A fresh directory for one database, removed with everything in it, journals included, when the
// object goes out of scope.
struct Folder {
    std::string path;
    Folder() {
        // mkdtemp writes the final name into its argument, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/store-bench-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~Folder() { std::filesystem::remove_all(path); }
};

std::string uid(int i) { return "record-" + std::to_string(i); }
const std::string kComment = "Feeling fine after a walk #walk #sun";

std::shared_ptr<const data::Model> benchModel() {
    // The JSON is parsed on the first call only; later contexts share the model, so the timed
    // fetches don't pay for parsing.
    static auto model = data::Model::fromJSON(kModel);
    return model;
}

// Each call builds its own coordinator, so two contexts opened on one file meet only through that
// file. The stale-write round depends on this. A store that can't be opened ends the program.
std::shared_ptr<data::Context> openContext(const std::string& file) {
    auto coordinator = data::PersistentStoreCoordinator::make(benchModel());
    foundation::Error error;
    if (!coordinator->addPersistentStore(data::kSQLiteStoreType, file, {}, &error)) {
        std::fprintf(stderr, "%s\n", error.localizedDescription().c_str());
        std::abort();
    }
    auto context = data::Context::make();
    context->setPersistentStoreCoordinator(coordinator);
    return context;
}

// The objects all gather in one context and reach the file in the single save at the end, which
// matches the one transaction in fillPlain.
void fillStore(const std::string& file) {
    auto context = openContext(file);
    for (int i = 0; i < kRows; ++i) {
        auto record = context->insertNewObject("Record");
        record->setValueForKey("uid", uid(i));
        // Multiplying by 7919, which shares no factor with 100,000, shuffles the dates: each hour
        // is used once, but not in insertion order. Record 1 gets hour 7919 and record 13 gets
        // 102947 % 100000 = 2947. The fetch thus has real sorting to do. The largest product,
        // 791,892,081, still fits an int. fillPlain must use the same formula.
        record->setValueForKey("date", foundation::Date::fromReferenceInterval(kStart + 3600.0 * ((i * 7919) % kRows)));
        record->setValueForKey("level", i % 10);
        record->setValueForKey("comment", kComment);
        auto detail = context->insertNewObject("Detail");
        detail->setValueForKey("note", "note");
        detail->setValueForKey("latitude", 48.0 + i * 1e-5);
        record->setObjectForKey("detail", detail);
    }
    foundation::Error error;
    if (!context->save(&error)) {
        std::fprintf(stderr, "%s\n", error.localizedDescription().c_str());
        std::abort();
    }
}

// For statements that return no rows of interest; an error prints SQLite's message and ends the
// program, so no timing comes from a half-built database.
void exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", message ? message : "?");
        std::abort();
    }
}

void fillPlain(const std::string& file) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    exec(db, "PRAGMA journal_mode = DELETE");
    exec(db, "CREATE TABLE detail (pk INTEGER PRIMARY KEY, version INTEGER, note TEXT, latitude REAL, record INTEGER)");
    exec(db, "CREATE TABLE record (pk INTEGER PRIMARY KEY, version INTEGER, uid TEXT, date REAL, level INTEGER, "
             "comment TEXT, detail INTEGER)");
    exec(db, "CREATE INDEX record_date ON record (date)");
    exec(db, "CREATE INDEX record_detail ON record (detail)");
    exec(db, "CREATE INDEX detail_record ON detail (record)");
    // Without an explicit transaction each insert would commit on its own, with its own journal
    // and syncs, and the comparison with a single save would be lost.
    exec(db, "BEGIN IMMEDIATE");
    sqlite3_stmt *record = nullptr, *detail = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO record VALUES (?, 1, ?, ?, ?, ?, ?)", -1, &record, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO detail VALUES (?, 1, ?, ?, ?)", -1, &detail, nullptr);
    for (int i = 0; i < kRows; ++i) {
        const std::string id = uid(i);
        // Record i and its detail both get key i + 1, so each row can name the other before that
        // one has been inserted.
        sqlite3_bind_int64(record, 1, i + 1);
        // The id string dies at the end of this iteration, so SQLite is told to take a copy; the
        // literal bound for the note below lives for the whole run and needs none.
        sqlite3_bind_text(record, 2, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(record, 3, kStart + 3600.0 * ((i * 7919) % kRows));
        sqlite3_bind_int(record, 4, i % 10);
        sqlite3_bind_text(record, 5, kComment.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(record, 6, i + 1);
        sqlite3_step(record);
        // A statement that has been stepped must be reset before new values can be bound to it.
        // The old bindings stay until they are overwritten.
        sqlite3_reset(record);
        sqlite3_bind_int64(detail, 1, i + 1);
        sqlite3_bind_text(detail, 2, "note", -1, SQLITE_STATIC);
        sqlite3_bind_double(detail, 3, 48.0 + i * 1e-5);
        sqlite3_bind_int64(detail, 4, i + 1);
        sqlite3_step(detail);
        sqlite3_reset(detail);
    }
    // Statements have to be finalized before the connection closes, since sqlite3_close refuses
    // while any are left.
    sqlite3_finalize(record);
    sqlite3_finalize(detail);
    exec(db, "COMMIT");
    sqlite3_close(db);
}

void BM_StoreInsert(benchmark::State& state) {
    for (auto _ : state) {
        // The folder lives inside the loop, so each iteration starts from an empty file. Creating
        // and deleting it is timed, here and in BM_SQLiteInsert alike.
        Folder folder;
        fillStore(folder.path + "/Store.sqlite");
    }
}
BENCHMARK(BM_StoreInsert)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SQLiteInsert(benchmark::State& state) {
    for (auto _ : state) {
        Folder folder;
        fillPlain(folder.path + "/Plain.sqlite");
    }
}
BENCHMARK(BM_SQLiteInsert)->Unit(benchmark::kMillisecond)->Iterations(2);

// The whole diary's range: every record comes back.
const foundation::Date kFrom = foundation::Date::fromReferenceInterval(kStart);
// The last record lies at hour kRows - 1, one hour before this bound.
const foundation::Date kTo = foundation::Date::fromReferenceInterval(kStart + 3600.0 * kRows);

void BM_StoreFetch(benchmark::State& state) {
    Folder folder;
    const std::string file = folder.path + "/Store.sqlite";
    fillStore(file);
    size_t found = 0;
    for (auto _ : state) {
        // Opening a new context in each iteration means no objects are left over from the one
        // before. The baseline likewise opens its connection inside the loop.
        auto context = openContext(file);
        data::FetchRequest request("Record");
        request.predicate = data::Predicate::parse("date >= %@ AND date <= %@", {kFrom, kTo});
        request.sortDescriptors = {{"date", true, {}}};
        foundation::Error error;
        auto records = context->executeFetchRequest(request, &error);
        double sum = 0;
        // Reading a date from each record makes the fetch deliver values and not just a list of
        // objects; the baseline sums the same column.
        for (const auto& record : records) sum += record->valueForKey("date").dateValue()->timeIntervalSinceReferenceDate();
        benchmark::DoNotOptimize(sum);
        found = records.size();
    }
    // Both fetches report their row count, so a run in which one side returned fewer rows shows in
    // the output.
    state.counters["rows"] = static_cast<double>(found);
}
BENCHMARK(BM_StoreFetch)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SQLiteFetch(benchmark::State& state) {
    Folder folder;
    const std::string file = folder.path + "/Plain.sqlite";
    fillPlain(file);
    // Owns its strings, because the text pointers SQLite returns are valid only until the next
    // step.
    struct Row {
        int64_t pk, version, level, detail;
        std::string uid, comment;
        double date;
    };
    size_t found = 0;
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        sqlite3_stmt* query = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT pk, version, uid, date, level, comment, detail FROM record "
                           "WHERE date >= ? AND date <= ? ORDER BY date",
                           -1, &query, nullptr);
        sqlite3_bind_double(query, 1, kFrom.timeIntervalSinceReferenceDate());
        sqlite3_bind_double(query, 2, kTo.timeIntervalSinceReferenceDate());
        std::vector<Row> rows;
        while (sqlite3_step(query) == SQLITE_ROW) {
            Row row;
            row.pk = sqlite3_column_int64(query, 0);
            row.version = sqlite3_column_int64(query, 1);
            // fillPlain binds a text in every row, so the pointer is not null here; a std::string
            // can't be built from a null one.
            row.uid = reinterpret_cast<const char*>(sqlite3_column_text(query, 2));
            row.date = sqlite3_column_double(query, 3);
            row.level = sqlite3_column_int64(query, 4);
            row.comment = reinterpret_cast<const char*>(sqlite3_column_text(query, 5));
            row.detail = sqlite3_column_int64(query, 6);
            rows.push_back(std::move(row));
        }
        double sum = 0;
        for (const auto& row : rows) sum += row.date;
        benchmark::DoNotOptimize(sum);
        found = rows.size();
        sqlite3_finalize(query);
        sqlite3_close(db);
    }
    state.counters["rows"] = static_cast<double>(found);
}
BENCHMARK(BM_SQLiteFetch)->Unit(benchmark::kMillisecond)->Iterations(5);

// One round: A writes the row; B, which read it before, fails with a conflict, reads it again and writes.
void BM_StoreStaleWriteRound(benchmark::State& state) {
    Folder folder;
    const std::string file = folder.path + "/Conflict.sqlite";
    auto a = openContext(file);
    a->insertNewObject("Record")->setValueForKey("uid", "contended");
    foundation::Error error;
    if (!a->save(&error)) std::abort();
    auto b = openContext(file);
    // Aborts unless the file holds exactly one record, the contended one.
    auto fetchOne = [](const std::shared_ptr<data::Context>& context) {
        foundation::Error fetchError;
        auto found = context->executeFetchRequest(data::FetchRequest("Record"), &fetchError);
        if (found.size() != 1) std::abort();
        return found[0];
    };
    auto mine = fetchOne(a), theirs = fetchOne(b);
    theirs->valueForKey("level");  // b has read the row
    int64_t level = 0;
    for (auto _ : state) {
        // From the second round on, B's last save has moved the row past what A holds; without
        // this refresh A's save would be the one to conflict.
        a->refreshObject(mine, false);
        // The level takes a new value before each of the three writes, 1, 2 and 3 in the first
        // round, so each save has a real change to store.
        mine->setValueForKey("level", ++level % 1000);
        if (!a->save(&error)) std::abort();
        theirs->setValueForKey("level", ++level % 1000);
        // The failure is part of what is measured: a save that succeeds, or fails for another
        // reason, ends the run.
        if (b->save(&error) || error.code != data::MergeConflict) std::abort();
        // B takes up the row as A left it, after which the same kind of write goes through. B then
        // holds the newest state until A writes in the next round.
        b->refreshObject(theirs, false);
        theirs->setValueForKey("level", ++level % 1000);
        if (!b->save(&error)) std::abort();
    }
}
BENCHMARK(BM_StoreStaleWriteRound)->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_SQLiteStaleWriteRound(benchmark::State& state) {
    Folder folder;
    const std::string file = folder.path + "/Conflict.sqlite";
    sqlite3 *a = nullptr, *b = nullptr;
    sqlite3_open(file.c_str(), &a);
    exec(a, "PRAGMA journal_mode = DELETE");
    exec(a, "CREATE TABLE record (pk INTEGER PRIMARY KEY, version INTEGER, uid TEXT, level INTEGER)");
    exec(a, "INSERT INTO record VALUES (1, 1, 'contended', 0)");
    sqlite3_open(file.c_str(), &b);
    struct Connection {
        sqlite3* db;
        sqlite3_stmt* read = nullptr;
        sqlite3_stmt* write = nullptr;
        int64_t version = 0;
        // The table must exist by now, as SQLite compiles statements against the schema. The
        // timeout makes a connection wait up to 30 seconds for a lock instead of failing at once.
        void prepare() {
            sqlite3_busy_timeout(db, 30000);
            sqlite3_prepare_v2(db, "SELECT version, level FROM record WHERE pk = 1", -1, &read, nullptr);
            // The version in the condition is the conflict check: if another connection has raised
            // it, the update matches no row.
            sqlite3_prepare_v2(db, "UPDATE record SET level = ?, version = version + 1 WHERE pk = 1 AND version = ?", -1,
                               &write, nullptr);
        }
        void refresh() {
            if (sqlite3_step(read) != SQLITE_ROW) std::abort();
            version = sqlite3_column_int64(read, 0);
            // The reset also ends the read. A SELECT left open would keep its shared lock and
            // block the other connection's commit.
            sqlite3_reset(read);
        }
        // False when the row moved on since it was read.
        bool save(int64_t level) {
            exec(db, "BEGIN IMMEDIATE");
            sqlite3_bind_int64(write, 1, level);
            sqlite3_bind_int64(write, 2, version);
            sqlite3_step(write);
            sqlite3_reset(write);
            // An update that matches nothing is no error to SQLite, so the count of changed rows
            // tells the outcome.
            if (sqlite3_changes(db) != 1) {
                exec(db, "ROLLBACK");
                return false;
            }
            exec(db, "COMMIT");
            // Follows the increment made in the table, so a connection can save again without
            // reading. In round one A goes from 1 to 2, B fails with 1, reads 2 and writes 3.
            ++version;
            return true;
        }
        void close() {
            sqlite3_finalize(read);
            sqlite3_finalize(write);
            sqlite3_close(db);
        }
    } mine{a}, theirs{b};
    mine.prepare();
    theirs.prepare();
    // B reads the row before A's first write, so that its version is already stale in the first
    // round.
    theirs.refresh();
    int64_t level = 0;
    for (auto _ : state) {
        mine.refresh();
        if (!mine.save(++level % 1000)) std::abort();
        if (theirs.save(++level % 1000)) std::abort();
        theirs.refresh();
        if (!theirs.save(++level % 1000)) std::abort();
    }
    mine.close();
    theirs.close();
}
BENCHMARK(BM_SQLiteStaleWriteRound)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    rusage usage{};
    // Taken after all benchmarks have run, so the peak covers the whole process, the plain SQLite
    // side included.
    getrusage(RUSAGE_SELF, &usage);
    reporter.ratioRow("store insert / raw SQLite, 100,000 rows", "BM_StoreInsert", "BM_SQLiteInsert", 2);
    reporter.ratioRow("store fetch / raw SQLite, 100,000 rows", "BM_StoreFetch", "BM_SQLiteFetch", 1.5);
    std::printf("stale-write round: store / SQLite = %.2f\n",
                reporter.ratio("BM_StoreStaleWriteRound", "BM_SQLiteStaleWriteRound"));
    // Linux reports ru_maxrss in kilobytes, so 204,800 would be 200 MB and just miss the target.
    const double peak = static_cast<double>(usage.ru_maxrss) / 1024.0;
    benchsupport::RatioReporter::valueRow("store bench peak memory (MB)", peak, "under 200", peak < 200);
    benchmark::Shutdown();
    return 0;
}
