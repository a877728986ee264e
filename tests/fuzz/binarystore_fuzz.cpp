// The binary store's reader on a file whose digest is right (the fuzzer makes the body). A store that opens
// is written whole again and must read back with the same rows; one that does not open leaves its file as
// it was.
#include <filesystem>

#include "platform/data/BinaryStore.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/StoreFuzzSupport.h"

namespace {

// The reader holds the whole file and every row in memory: a few times the input.
const fuzz::Bounds kBounds{64 * 1024, 16 * fuzz::kMegabyte, 128 * fuzz::kMegabyte};

// Holds identifiers as text, so that rows can be compared between two separately opened stores.
// toMany has one list for each to-many relationship, in the entity's order, with an empty list
// where there are no members.
struct StoredRow {
    std::string id;
    int64_t version = 0;
    std::vector<foundation::Value> attributes;
    std::vector<std::string> toOne;
    std::vector<std::vector<std::string>> toMany;
};

// A null identifier, as in a to-one without a target, becomes an empty string and so equals
// another null one.
std::string uri(const data::ObjectID& id) { return id ? id.URIRepresentation() : std::string(); }

std::vector<StoredRow> everyRow(data::BinaryStore& store, const data::Model& model) {
    std::vector<StoredRow> rows;
    for (const auto* entity : model.entities()) {
        if (entity->rootEntity() != entity) continue;
        data::StoreFetch fetch;
        fetch.entity = entity;
        foundation::Error error;
        auto result = store.fetchRows(fetch, [&](const data::RowSnapshot& snapshot) {
            StoredRow row{uri(snapshot.id), snapshot.version, snapshot.attributes, {}, {}};
            for (const auto& target : snapshot.toOne) row.toOne.push_back(uri(target));
            // The relationships come from the row's own entity, which need not be the one the
            // fetch named, so a row of a subentity is read with its own.
            for (const auto* relationship : snapshot.id.entity()->relationships()) {
                if (!relationship->toMany) continue;
                auto members = store.relatedObjectIDs(snapshot.id, *relationship, &error);
                FUZZ_CHECK(members.has_value());
                auto& uris = row.toMany.emplace_back();
                for (const auto& member : *members) uris.push_back(uri(member));
            }
            rows.push_back(std::move(row));
        }, &error);
        FUZZ_CHECK(result.has_value());
    }
    return rows;
}

// Rows are matched by position, and neither side is sorted first, so a changed order counts as a
// difference just as a changed value does. The attribute counts are compared before the inner
// loop, which keeps k in range for both rows.
bool sameRows(const std::vector<StoredRow>& a, const std::vector<StoredRow>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].version != b[i].version || a[i].toOne != b[i].toOne ||
            a[i].toMany != b[i].toMany || a[i].attributes.size() != b[i].attributes.size())
            return false;
        for (std::size_t k = 0; k < a[i].attributes.size(); ++k)
            if (!fuzz::sameValue(a[i].attributes[k], b[i].attributes[k])) return false;
    }
    return true;
}

}  // namespace

MOOD_FUZZ_BOUNDS(kBounds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto model = fuzz::storeTestModel();
    const std::string path = fuzz::scratchPath("store.bin");
    const std::string file = fuzz::withStoreDigest(fuzz::asText(data, size));
    fuzz::writeFile(path, file);

    foundation::Error error;
    auto store = data::BinaryStore::open(path, model, {}, &error);
    if (!store) {
        // Just these two codes count as a proper refusal; any other stops the run.
        FUZZ_CHECK(error.code == data::PersistentStoreInvalidType || error.code == data::PersistentStoreIncompatibleModel);
        FUZZ_CHECK(fuzz::readFile(path) == file);
        std::filesystem::remove(path);
        return 0;
    }
    // Reads by path, apart from the store that is open, so the identifier is obtained in two ways
    // that must agree.
    auto metadata = data::BinaryStore::readMetadata(path, &error);
    FUZZ_CHECK(metadata.has_value() && metadata->identifier == store->identifier());
    // Copied out before the save, so that the later comparison is with what the input held and not
    // with what the save made of it.
    const auto rows = everyRow(*store, *model);

    // Nothing is changed between the two calls, so any difference found afterwards comes from
    // writing or reading back.
    FUZZ_CHECK(store->beginSave(&error));
    FUZZ_CHECK(store->commitSave(&error));
    // The first store is still open here; the second has to get everything from the file.
    auto again = data::BinaryStore::open(path, model, {}, &error);
    FUZZ_CHECK(again != nullptr);
    FUZZ_CHECK(again->identifier() == store->identifier());
    FUZZ_CHECK(sameRows(everyRow(*again, *model), rows));
    std::filesystem::remove(path);
    return 0;
}
