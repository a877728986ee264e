#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/Context.h"
#include "platform/foundation/String.h"

class MoodTag;

// The tag completion of the note editors (the record editor and the template editor): which token is being
// typed, which tags complete it, how a chosen name goes into the note, and when a unit follows a ":".
// Texts are UTF-8; every range and index counts UTF-16 units, as the text views do.
namespace MoodTagCompletion {

inline constexpr std::size_t kCompletionLimit = 100;
inline constexpr const char* kMoodTagEditStartNotification = "MoodTagEditStartNotification";

// The name part (after "#") of the token "#[\w\-'\_]*" that ends at the cursor: only for an empty selection
// not at 0; the first such token counts. Empty when only "#" was typed.
std::optional<foundation::Range> rangeOfIncompleteTag(std::string_view text, foundation::Range selection);

// Tags of the context whose name begins with the prefix under [cd] (its "*" and "?" literal), most used
// first, equal frequencies by name, at most `limit`. Empty when the single tag found is the prefix itself
// under [cd], or when the fetch fails. Runs on the caller's thread: inside the context's perform.
std::vector<std::shared_ptr<MoodTag>> completionOptions(const std::shared_ptr<data::Context>& context,
                                                         const std::string& prefix, std::size_t limit = kCompletionLimit);

// A change of the note: replace `range` of the old text by `replacement`, then put the cursor at `cursor`.
struct Splice {
    foundation::Range range;
    std::string replacement;
    std::size_t cursor = 0;
};

// What choosing `name` does to the token at the cursor: the name goes in after its shortest prefix that
// equals the typed part under [cd] (the typed part keeps its spelling); with no such prefix the typed part
// is replaced by the whole name. None when no token ends at the cursor any more.
std::optional<Splice> completionSplice(std::string_view text, foundation::Range selection, std::string_view name);

// The name of "#name:" when the change just made (`range` of the old text replaced by `replacement`, giving
// `text` with the cursor at `selection`) typed that ":" as the last character of the note with the cursor
// right after it; otherwise none. Deleting back to a ":" or typing elsewhere gives none.
std::optional<std::string> tagNameBeforeTypedColon(std::string_view text, foundation::Range selection,
                                                   foundation::Range range, std::string_view replacement);

// The names of the note's tokens as the tagged note view shows them ("#name:..." or "#name"), in order.
std::vector<std::string> usedTagNames(std::string_view text);

}  // namespace MoodTagCompletion
