// The archive of an object change's property change values, as other devices' event files carry it: whatever
// decodes is archived again and decodes to equal values, and archiving those gives the same bytes.
#include <algorithm>
#include <cstdio>

#include "app/sync/engine/MVNPropertyChangeValue.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

const fuzz::Bounds kBounds{64 * 1024, 64 * fuzz::kMegabyte, 256 * fuzz::kMegabyte};

bool sameSet(std::optional<MVNIdentifierSet> a, std::optional<MVNIdentifierSet> b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    auto bySortKey = [](const MVNIdentifier& x, const MVNIdentifier& y) { return x.sortKey() < y.sortKey(); };
    std::sort(a->begin(), a->end(), bySortKey);
    std::sort(b->begin(), b->end(), bySortKey);
    return *a == *b;
}

bool same(const MVNPropertyChangeValue& a, const MVNPropertyChangeValue& b) {
    return a.type == b.type && a.propertyName == b.propertyName && fuzz::sameValue(a.value, b.value) &&
           a.filename == b.filename && a.relatedIdentifier == b.relatedIdentifier &&
           sameSet(a.addedIdentifiers, b.addedIdentifiers) && sameSet(a.removedIdentifiers, b.removedIdentifiers) &&
           a.movedIdentifiersByIndex == b.movedIdentifiersByIndex;
}

bool sameLists(const std::vector<MVNPropertyChangeValuePtr>& a, const std::vector<MVNPropertyChangeValuePtr>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same(*a[i], *b[i])) return false;
        // Sets in the order read, and an entry named twice one value, both ways.
        if (a[i]->addedIdentifiers != b[i]->addedIdentifiers || a[i]->removedIdentifiers != b[i]->removedIdentifiers)
            return false;
        for (std::size_t j = 0; j < i; ++j)
            if ((a[i] == a[j]) != (b[i] == b[j])) return false;
    }
    return true;
}

}  // namespace

MOOD_FUZZ_BOUNDS(kBounds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const foundation::Bytes bytes(data, data + size);
    foundation::Error error;
    auto values = MVNPropertyChangeValue::valuesFromArchivedData(bytes, &error);
    // What is read in place, the general reading through the value tree reads alike.
    foundation::Error generalError;
    auto general = MVNPropertyChangeValue::valuesFromArchivedDataThroughValueTree(bytes, &generalError);
    FUZZ_CHECK(values.has_value() == general.has_value());
    if (auto direct = MVNPropertyChangeValue::valuesReadInPlace(bytes)) {
        FUZZ_CHECK(general.has_value());
        FUZZ_CHECK(sameLists(*direct, *general));
    }
    if (!values) {
        FUZZ_CHECK(error.code == foundation::KeyedArchiveCorrupt);
        return 0;
    }
    for (const auto& value : *values) {
        FUZZ_CHECK(value != nullptr);
        FUZZ_CHECK(value->type >= 0 && value->type <= 3);
    }
    auto archived = MVNPropertyChangeValue::archivedData(*values, &error);
    if (!archived) std::fprintf(stderr, "archiving what was read failed: %s\n", error.description.c_str());
    FUZZ_CHECK(archived.has_value());
    auto again = MVNPropertyChangeValue::valuesFromArchivedData(*archived, &error);
    FUZZ_CHECK(again.has_value() && again->size() == values->size());
    for (std::size_t i = 0; i < values->size(); ++i) FUZZ_CHECK(same(*(*values)[i], *(*again)[i]));
    FUZZ_CHECK(MVNPropertyChangeValue::archivedData(*again, &error) == archived);
    return 0;
}
