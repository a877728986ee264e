#pragma once
#include <optional>
#include <string>
#include <vector>

// "emotions.plist" in the Library folder: an array of suggested tag names. A missing or damaged file gives
// no suggestions (logged) and is never written; it changes only when a deleted tag's name leaves it.
namespace MoodEmotionsFile {

// The path of the file under the application's Library folder.
std::string path();
// The names of the array that are tag names; none (logged) when the file is missing, damaged or no array.
std::vector<std::string> suggestedTagNames(const std::string& file = path());
// Removes every string equal to `name` under [cd] and writes the array back (XML, atomically), only when the
// file held an array of strings and something was removed. True when the file changed.
bool removeName(const std::string& name, const std::string& file = path());

}  // namespace MoodEmotionsFile
