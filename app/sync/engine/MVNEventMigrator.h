#pragma once
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/sync/engine/MVNEventFile.h"
#include "app/sync/engine/MVNEventModel.h"
#include "app/sync/engine/MVNEventStore.h"
#include "platform/data/BinaryStore.h"
#include "platform/data/Context.h"
#include "platform/foundation/Error.h"

// Copies events, with everything they reach, between the event store and event files (binary stores of the
// event model). It knows nothing of names, folders or transfers. Completions run once on the event store's
// main queue. A migrator may be dropped before its completions run: each operation holds a copy of it.
class MVNEventMigrator {
public:
    using Completion = std::function<void(std::optional<foundation::Error>)>;
    // A refused file is no failure of the run: the caller logs it, deletes it and goes on.
    using ImportCompletion = std::function<void(std::optional<foundation::Error> error, bool refused)>;

    explicit MVNEventMigrator(std::shared_ptr<MVNEventStore> eventStore);

    const std::shared_ptr<MVNEventStore>& eventStore() const { return eventStore_; }
    std::string storeTypeForNewFiles;  // the binary store type unless set otherwise

    void migrateLocalEventWithRevision(int64_t revisionNumber, const std::string& path,
                                       const std::vector<int16_t>& allowedTypes, Completion completion);
    void migrateLocalBaselineWithUniqueIdentifier(const std::string& uniqueIdentifier, int64_t globalCount,
                                                  const std::string& persistentStorePrefix, const std::string& path,
                                                  Completion completion);
    // On the event store context's queue: the rows of the event file of `events` (each object they reach once),
    // for `data::BinaryStore::writeNewFile` or `contentsOfNewFile` on the event store's model, here or elsewhere.
    // `readAhead` reads what the events reach with a few fetches first; without it every object is read as
    // it is reached (for events whose objects are all in memory, just saved).
    static std::map<std::string, data::BinaryStore::Table> eventFileTables(const std::vector<MVNEventPtr>& events,
                                                                           bool readAhead = true);
    // On the event store context's queue.
    void migrateStoreModificationEvents(const std::vector<MVNEventPtr>& events, const std::string& path,
                                        Completion completion);
    // Imports every event of every file; the first failing file stops the rest, earlier ones stay saved, and
    // nothing of the failing one is kept. Files are saved together, `kFilesPerSave` at a time.
    void migrateEventsInFromFiles(const std::vector<std::string>& paths, Completion completion);

    // What became of each file of a run of downloaded files.
    enum class Outcome { Unread, Imported, Present, Refused, Failed };
    struct FileResult {
        Outcome outcome = Outcome::Unread;
        std::optional<foundation::Error> error;  // why it was refused or failed
    };
    struct DownloadedFile {
        std::string path;
        MVNEventFile name;
    };
    // On the context's queue: the store holds the file's event already, so the file is passed over.
    using PresenceCheck = std::function<bool(const MVNEventFile& name, data::Context& context)>;
    using RunCompletion = std::function<void(std::optional<foundation::Error> error, std::vector<FileResult> results)>;
    // The downloaded files in order, each checked as `importDownloadedEventFile` does: a refused file is passed
    // over, and the first failing file (or save) stops the run with everything before it saved.
    void importDownloadedEventFiles(std::vector<DownloadedFile> files, MVNEventFileFolder folder, PresenceCheck present,
                                    RunCompletion completion);
    static constexpr size_t kFilesPerSave = 100;
    // A downloaded event naming more stores than this is refused: a person's devices make a few stores over the
    // years, and every later event and baseline would carry the forged ones on.
    static constexpr size_t kMaximumStoresPerEvent = 1000;
    // Counts grow by one per event: one beyond this no history reaches, and the next event built over it
    // would overflow its count.
    static constexpr int64_t kMaximumGlobalCount = std::numeric_limits<int64_t>::max() / 2;
    // The import of a file that came from another device: it must be a binary store holding exactly one event
    // of the folder's kind whose fields match its name and whose changes decode and name only data files of
    // the engine's two forms. Anything else is refused (the error says why) and changes nothing.
    void importDownloadedEventFile(const std::string& path, const MVNEventFile& name, MVNEventFileFolder folder,
                                   ImportCompletion completion);

private:
    struct Expectation {
        MVNEventFile name;
        MVNEventFileFolder folder;
    };
    // On the context's queue: copies the file's events into the context, unsaved, and adds what it made or
    // reached to `touched`. The file's error, or nothing; `refused` set when an expectation was not met. On
    // failure nothing of the file stays in the context.
    // `known`, when given, is the run's map of the event store's global identifiers by key ("nameOfEntity__
    // globalIdentifier__"): the saved ones, read once at the run's first need, and the run's unsaved copies;
    // the file's new ones join it. Without it each file asks the store.
    struct KnownIdentifiers {
        bool loaded = false;
        // Saved rows by the hash of their key (row keys of one store; a hit is checked against the row), so
        // the map stays small however many rows the store holds.
        std::unordered_multimap<size_t, int64_t> saved;
        data::ObjectID anySaved;  // the store and entity of those rows
        std::unordered_map<std::string, data::ObjectPtr> unsaved;
        void addSaved(const std::string& key, const data::ObjectID& id);
        data::ObjectPtr findSaved(const std::string& key, data::Context& context) const;
    };
    std::optional<foundation::Error> copyFile(const std::shared_ptr<data::Context>& context, const std::string& path,
                                              const Expectation* expectation, bool& refused, KnownIdentifiers* known,
                                              std::vector<data::ObjectPtr>& touched);
    // On the context's queue: the files in order, saved together `kFilesPerSave` at a time. The context is the one
    // the caller took when it queued the work; a store dismantled since refuses them all.
    std::optional<foundation::Error> importFiles(const std::shared_ptr<data::Context>& context,
                                                 const std::vector<std::string>& paths,
                                                 const std::vector<Expectation>* expectations,
                                                 const PresenceCheck& present, std::vector<FileResult>& results);
    void complete(Completion completion, std::optional<foundation::Error> error);

    std::shared_ptr<MVNEventStore> eventStore_;
};
