#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/Context.h"

class MoodTag;

// Renaming and deleting a tag across the notes of its records. No pattern is ever built from a name: each
// note is scanned with the tag syntax's own scan pattern and the tokens whose name equals the tag's under
// [cd] are rewritten, last first, so every token the parser links to the tag is reached and nothing else.
namespace MoodTagEditing {

// One or more tag characters ([\w\-'\_]) and nothing else.
bool isValidTagName(std::string_view name);
// Empty, or tag characters not starting with an ASCII digit (which would run into the value).
bool isValidTagUnit(std::string_view unit);

// The note with the name part of every token of `oldName` (under [cd]) replaced by `newName`.
std::string renamedNote(std::string_view note, std::string_view oldName, std::string_view newName);
// The note without every token of `name` (under [cd]), exactly as scanned; a bare token's following space
// goes too when the token starts the note or follows white space.
std::string noteWithoutTag(std::string_view note, std::string_view name);

enum class RenameResult { Renamed, BadName, BadUnit, NotSaved };

// Renames `tag` (of `context`, or null for a suggestion that was never stored) to `newName` with `newUnit`,
// rewriting the notes of its records; a name that names another stored tag under [cd] merges into it (its
// records move there and `tag` is deleted). The surviving tag takes the typed name and unit. Nothing
// changes for a refused name or unit. `save` runs once at the end and answers whether it saved; when it did
// not, the rename's changes are put back (notes, links, tags) and the answer is NotSaved. Without `save` the
// changes stay for the caller to save. `survivor` receives the tag that now carries the name (null when
// not saved).
RenameResult renameTag(const std::shared_ptr<data::Context>& context, const std::shared_ptr<MoodTag>& tag,
                       const std::string& newName, const std::string& newUnit, const std::function<bool()>& save,
                       std::shared_ptr<MoodTag>* survivor = nullptr);

// Removes the tag's tokens from the notes of its records and deletes it (a null tag changes nothing there);
// `save` runs once, after notes and tag, and answers whether it saved; when it did not, the notes, links and
// tag are put back and the answer is false. Without `save` the changes stay for the caller to save.
bool deleteTag(const std::shared_ptr<data::Context>& context, const std::shared_ptr<MoodTag>& tag,
               const std::function<bool()>& save);

}  // namespace MoodTagEditing
