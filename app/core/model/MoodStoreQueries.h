#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/data/Context.h"
#include "platform/data/Predicate.h"
#include "platform/foundation/Error.h"

class MoodTag;

// The store-wide operations of the application delegate on the diary's entities; its tagNamed and
// removeCoordinates call these with the main context (and, for the latter, its saveContext).
struct MoodStoreQueries {
    // "tagName like[cd] %@" with the name escaped, so that "*" and "?" in a name (which may come from a
    // restore or "emotions.plist") match only themselves: the name compared without regard to case and
    // diacritics. Null (logged) only if the predicate cannot be built.
    static data::PredicatePtr tagNamePredicate(const std::string& name);
    // The tag whose name matches, or null when none does or the fetch fails.
    static std::shared_ptr<MoodTag> tagNamed(const std::shared_ptr<data::Context>& context, const std::string& name);
    // A tag of the name (compared as tagNamed does) that the context has deleted and not saved, brought back; null
    // when there is none. Whoever is about to make a tag of a name asks this first: deleting a tag and inserting
    // one of the same name in one save would give two objects one identity, and the other devices would keep the
    // deleted one's links.
    static std::shared_ptr<MoodTag> undeletedTagNamed(data::Context& context, const std::string& name);
    // Sets both coordinates of every description with a place (neither coordinate -1) to -1, then calls
    // saveContext once.
    static void removeCoordinates(const std::shared_ptr<data::Context>& context,
                                  const std::function<void()>& saveContext);
    // The same with an outcome: false (error set) when the fetch or the save fails. After a failed save the
    // coordinates it changed are put back in the context, so no later save removes them unasked.
    static bool removeCoordinates(const std::shared_ptr<data::Context>& context,
                                  const std::function<bool(foundation::Error*)>& saveContext, foundation::Error* error);
};
