// A downloaded event file through the import's checks: a file that is refused or fails changes nothing in the
// event store; one that imports exports again and imports into a second store as the same events. The input is
// the binary store's body; the target appends its digest, so the fuzzer gets past the checksum.
#include <cstdio>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "app/sync/engine/MVNEventFile.h"
#include "app/sync/engine/MVNEventMigrator.h"
#include "app/sync/engine/MVNEventStore.h"
#include "platform/data/FetchRequest.h"
#include "platform/foundation/Crypto.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/StoreFuzzSupport.h"

namespace {

const fuzz::Bounds kBounds{256 * 1024, 64 * fuzz::kMegabyte, 512 * fuzz::kMegabyte};
// The name every seed lies under: the one save the checks let in.
const std::string kStore = "AAAAAAAA-1111-2222-3333-444444444444";
// The number before the first underscore is the event's global count. The identifier in the middle
// is the one makeStore gives the first store, so the two must change together.
const std::string kName = "1_" + kStore + "_1.mvnevent";

// The name selects the queue, the folder and the identifier, so the two stores have none of these
// in common.
std::shared_ptr<MVNEventStore> makeStore(const std::string& name) {
    MVNRegisterEventModelClasses();
    MVNEventStoreEnvironment environment;
    environment.mainQueue = foundation::Queue::makeSerial("fuzz.eventfile." + name);
    auto store = MVNEventStore::make("MainStore", fuzz::scratchPath("stores-" + name), environment);
    foundation::Error error;
    // No input has been read at this point, so a failure here lies in the setup.
    if (!store || !store->prepareNewEventStore(&error)) fuzz::checkFailed("event store", __FILE__, __LINE__);
    store->setPersistentStoreIdentifier(name == "first" ? kStore : "CCCCCCCC-1111-2222-3333-444444444444");
    return store;
}

// Gives a missing string a text of its own, so that the dump tells it from an empty one.
std::string text(const std::optional<std::string>& s) { return s ? *s : "(nil)"; }

// Writes each event as one line made only of its contents, without object identifiers, so that
// dumps of different stores can be compared as plain strings.
std::vector<std::string> dump(MVNEventStore& store) {
    std::vector<std::string> lines;
    auto context = store.managedObjectContext();
    context->performAndWait([&] {
        data::FetchRequest request("MVNStoreModificationEvent");
        foundation::Error error;
        for (const auto& object : context->executeFetchRequest(request, &error)) {
            auto e = std::dynamic_pointer_cast<MVNStoreModificationEvent>(object);
            std::string line = e->uniqueIdentifier() + " " + std::to_string(e->type()) + " " + std::to_string(e->globalCount()) +
                               " " + std::to_string(e->timestamp()) + " " + text(e->modelVersion());
            if (auto own = e->eventRevision()) line += " " + text(own->persistentStoreIdentifier()) + ":" + std::to_string(own->revisionNumber());
            // Sorts the parts, since their order in the store carries no meaning here, and keeps
            // repeats: two equal changes give two parts, where a plain set would hide the loss of
            // one.
            std::multiset<std::string> parts;
            for (const auto& r : e->eventRevisionsOfOtherStores())
                parts.insert("r " + text(r->persistentStoreIdentifier()) + ":" + std::to_string(r->revisionNumber()));
            for (const auto& c : e->objectChanges()) {
                std::string part = "c " + std::to_string(c->type()) + " " + text(c->nameOfEntity());
                if (auto g = c->globalIdentifier()) part += " " + text(g->nameOfEntity()) + "/" + text(g->globalIdentifier());
                auto archive = c->propertyChangeValuesArchive();
                // The digest stands in for the archive's bytes: the line stays short, yet the
                // values must come through byte for byte and not merely as equal values.
                if (const auto* bytes = archive.asData()) part += " " + foundation::md5Hex(bytes->data(), bytes->size());
                std::multiset<std::string> files;
                for (const auto& f : c->dataFiles()) files.insert(text(f->filename()));
                for (const auto& f : files) part += " f " + f;
                parts.insert(part);
            }
            for (const auto& p : parts) line += " | " + p;
            lines.push_back(line);
        }
        // The fetch asks for no order, so the lines are sorted to make equal contents give equal
        // dumps.
        std::sort(lines.begin(), lines.end());
    });
    return lines;
}

// Leaves the store without events (and so without their identifiers' changes) for the next input.
void empty(MVNEventStore& store) {
    auto context = store.managedObjectContext();
    context->performAndWait([&] {
        // Each kind is fetched and deleted by name, so that an object no event leads to goes as
        // well. One save after the loop covers all five.
        for (const char* entity : {"MVNStoreModificationEvent", "MVNGlobalIdentifier", "MVNObjectChange", "MVNDataFile", "MVNEventRevision"}) {
            data::FetchRequest request(entity);
            foundation::Error error;
            for (const auto& object : context->executeFetchRequest(request, &error)) context->deleteObject(object);
        }
        foundation::Error error;
        if (!context->save(&error)) fuzz::checkFailed("emptying the store", __FILE__, __LINE__);
    });
}

}  // namespace

MOOD_FUZZ_BOUNDS(kBounds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Both stores live on from one input to the next, so each run has to leave them without
    // events; a leftover would make the result depend on earlier inputs.
    static auto first = makeStore("first");
    static auto second = makeStore("second");
    const std::string path = fuzz::scratchPath(kName);
    fuzz::writeFile(path, fuzz::withStoreDigest(fuzz::asText(data, size)));
    const auto before = dump(*first);

    // Carries the outcome out of the callback. The get() below blocks until it is set, and it can
    // be set only once: a second call of the callback would throw.
    std::promise<std::pair<bool, bool>> imported;  // failed, refused
    MVNEventMigrator migrator(first);
    migrator.importDownloadedEventFile(path, *MVNEventFile::fromFilename(kName, MVNEventFileFolder::Events),
                                       MVNEventFileFolder::Events, [&](std::optional<foundation::Error> error, bool refused) {
                                           imported.set_value({error.has_value(), refused});
                                       });
    auto [failed, refused] = imported.get_future().get();
    const auto after = dump(*first);
    if (failed || refused) {
        FUZZ_CHECK(after == before);
        // The dump shows just the stored events, so the list of incomplete ones is checked
        // separately.
        FUZZ_CHECK(first->incompleteEventIdentifiers().empty());
        // No emptying is needed on this way out: the first store is as it was and the second has
        // not been touched.
        return 0;
    }
    // Prints both states ahead of the check, which would otherwise stop the run with no sign of
    // what was stored.
    if (after.size() != before.size() + 1) {
        std::fprintf(stderr, "before %zu after %zu\n", before.size(), after.size());
        for (const auto& line : after) std::fprintf(stderr, "  %s\n", line.c_str());
    }
    // Exactly one event per file: from an emptied store, 0 lines before and 1 after.
    FUZZ_CHECK(after.size() == before.size() + 1);
    // What came in goes out again and into another store as the same event.
    const std::string exported = fuzz::scratchPath("exported.mvnevent");
    // An earlier input may have left its export under this name. The result is ignored because
    // there is often nothing to remove.
    std::remove(exported.c_str());
    std::promise<bool> written;
    migrator.migrateLocalEventWithRevision(1, exported, {200, 300}, [&](auto error) {
        if (error) {
            std::fprintf(stderr, "export failed: %s\n", error->localizedDescription().c_str());
            for (const auto& line : after) std::fprintf(stderr, "  %s\n", line.c_str());
        }
        // Set last, after the printing, because the waiting thread goes on as soon as the value is
        // there.
        written.set_value(!error);
    });
    FUZZ_CHECK(written.get_future().get());
    std::promise<bool> again;
    MVNEventMigrator(second).migrateEventsInFromFiles({exported}, [&](auto error) { again.set_value(!error); });
    FUZZ_CHECK(again.get_future().get());
    // Compares whole stores, not single events, which works only because both were empty when the
    // input began.
    FUZZ_CHECK(dump(*second) == after);
    empty(*first);
    empty(*second);
    return 0;
}
