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
    // A tag saved under the name (compared as tagNamed does) that has left it in the context, unsaved: deleted,
    // which is undone, or renamed. Null when there is none. Whoever is about to make a tag of a name asks this
    // first: the name is that tag's identity on every device until the context saves, and a save that both
    // drops a tag's name and makes a new tag of it gives two objects one identity, so that the other devices
    // keep the links the old one lost. A renamed tag found so is the one the caller gives the name back to.
    static std::shared_ptr<MoodTag> tagWithSavedName(data::Context& context, const std::string& name);
    // Sets both coordinates of every description with a place (neither coordinate -1) to -1, then calls
    // saveContext once.
    static void removeCoordinates(const std::shared_ptr<data::Context>& context,
                                  const std::function<void()>& saveContext);
    // The same with an outcome: false (error set) when the fetch or the save fails. After a failed save the
    // coordinates it changed are put back in the context, so no later save removes them unasked.
    static bool removeCoordinates(const std::shared_ptr<data::Context>& context,
                                  const std::function<bool(foundation::Error*)>& saveContext, foundation::Error* error);
};
