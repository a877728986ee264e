/*
 * Finds tags by name and clears the places of descriptions. One tag search fetches by a predicate,
 * while the other walks the context's unsaved deletions and updates and compares the names last
 * saved. Clearing places changes the objects in the context, calls the caller's save and puts the
 * old coordinates back if that fails.
 */
#include "app/core/model/MoodStoreQueries.h"

#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodTag.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/String.h"

namespace {
constexpr const char* kLogCategory = "MoodStoreQueries";

// Null when the format does not parse, with the reason logged, so callers check the result before
// they fetch.
data::PredicatePtr parsed(const std::string& format, const std::vector<data::PredicateArgument>& arguments) {
    foundation::Error error;
    auto predicate = data::Predicate::parse(format, arguments, &error);
    if (!predicate) foundation::logError(kLogCategory, format + ": " + error.localizedDescription());
    return predicate;
}
}  // namespace

data::PredicatePtr MoodStoreQueries::tagNamePredicate(const std::string& name) {
    // Ignores case and accents. Escaping makes wildcards in the name count as plain characters:
    // without it, "a*" would also match "abc".
    return parsed("tagName like[cd] %@", {data::escapeLikePattern(name)});
}

std::shared_ptr<MoodTag> MoodStoreQueries::tagNamed(const std::shared_ptr<data::Context>& context,
                                                    const std::string& name) {
    data::FetchRequest request(kMoodTagEntityName);
    request.predicate = tagNamePredicate(name);
    if (!request.predicate) return nullptr;
    // One match is enough; with several, no sort order decides which one comes back. A failed
    // fetch gives null, just as no match does.
    request.fetchLimit = 1;
    foundation::Error error;
    auto found = context->executeFetchRequest(request, &error);
    if (found.empty()) return nullptr;
    return std::dynamic_pointer_cast<MoodTag>(found.front());
}

// Finds a tag that still has the wanted name in its saved row although an unsaved change deletes
// or renames it. With "Work" saved and "Job" pending, a search for "work" returns that tag, its
// pending name untouched. A deleted tag is brought back before it is returned, so the call can
// change the context.
std::shared_ptr<MoodTag> MoodStoreQueries::tagWithSavedName(data::Context& context, const std::string& name) {
    const auto folded = [](std::string_view text) {
        return foundation::foldedForComparison(foundation::toUTF16(text),
                                               foundation::CompareOptions::CaseAndDiacriticInsensitive);
    };
    const std::u16string wanted = folded(name);
    auto savedName = [&](MoodTag& tag) -> std::optional<std::string> {
        const auto committed = tag.committedValuesForKeys({"tagName"});
        const auto found = committed.find("tagName");
        if (found == committed.end()) return std::nullopt;
        const auto* text = found->second.value.asString();
        return text ? std::optional<std::string>(*text) : std::nullopt;
    };
    // A row that another save has removed meanwhile, its notice not yet merged here, cannot come back: its
    // update would fail the whole save.
    auto stillStored = [&](const MoodTag& tag) {
        auto coordinator = context.persistentStoreCoordinator();
        // A temporary ID means the tag was never saved, so there is no row to look for.
        if (!coordinator || tag.objectID().isTemporaryID()) return false;
        // A fresh context has none of the pending changes of the one being searched, so its answer
        // comes from the store's side.
        auto reader = data::Context::make();
        reader->setPersistentStoreCoordinator(coordinator);
        foundation::Error error;
        return reader->existingObjectWithID(tag.objectID(), &error) != nullptr;
    };
    for (const auto& object : context.deletedObjects()) {
        auto tag = std::dynamic_pointer_cast<MoodTag>(object);
        if (!tag) continue;
        const auto saved = savedName(*tag);
        // The undelete stands last because it alone changes the context; it runs only for a tag
        // that passed the other tests. If it fails, the search goes on.
        if (saved && folded(*saved) == wanted && stillStored(*tag) && context.undeleteObject(tag)) return tag;
    }
    for (const auto& object : context.updatedObjects()) {
        auto tag = std::dynamic_pointer_cast<MoodTag>(object);
        if (!tag) continue;
        const auto saved = savedName(*tag);
        const auto now = tag->tagName();
        // A tag whose current name still matches is passed over, so a change from "Work" to "work"
        // is no hit. A name cleared to nil counts as renamed.
        if (saved && folded(*saved) == wanted && (!now || folded(*now) != wanted)) return tag;
    }
    return nullptr;
}

void MoodStoreQueries::removeCoordinates(const std::shared_ptr<data::Context>& context,
                                         const std::function<void()>& saveContext) {
    foundation::Error error;
    removeCoordinates(
        context,
        [&](foundation::Error*) {
            // This callback cannot report failure, so the save counts as done and the coordinates
            // are not put back.
            if (saveContext) saveContext();
            return true;
        },
        &error);
}

bool MoodStoreQueries::removeCoordinates(const std::shared_ptr<data::Context>& context,
                                         const std::function<bool(foundation::Error*)>& saveContext,
                                         foundation::Error* error) {
    data::FetchRequest request(kMoodDescriptionEntityName);
    // Both must differ from -1, the same rule as hasPlace: a latitude of 52.5 with a longitude of
    // -1 is left as it is.
    request.predicate = parsed("latitude != %@ && longitude != %@", {-1, -1});
    struct Changed {
        std::shared_ptr<MoodDescription> description;
        double latitude, longitude;
    };
    // Holds the old coordinates, read before they are overwritten, for the case that the save
    // fails.
    std::vector<Changed> changed;
    if (request.predicate) {
        foundation::Error fetchError;
        auto found = context->executeFetchRequest(request, &fetchError);
        // The error code decides, since an empty result may simply mean that no description has a
        // place.
        if (fetchError.code != 0) {
            foundation::logError(kLogCategory, "places not removed: " + fetchError.localizedDescription());
            if (error) *error = fetchError;
            return false;
        }
        for (const auto& description : moodObjectsOfClass<MoodDescription>(found)) {
            changed.push_back({description, description->latitude(), description->longitude()});
            description->setLatitude(-1);
            description->setLongitude(-1);
        }
    }
    foundation::Error saveError;
    // Without a callback the changes stay unsaved in the context and the call succeeds. A given
    // callback runs even when nothing was changed.
    if (!saveContext || saveContext(&saveError)) return true;
    for (const auto& c : changed) {
        c.description->setLatitude(c.latitude);
        c.description->setLongitude(c.longitude);
    }
    if (error) *error = saveError;
    return false;
}
