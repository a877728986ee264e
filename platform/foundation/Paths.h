#pragma once
#include <string>

namespace foundation {

// The data root: $MOODDIARY_HOME, else $XDG_DATA_HOME/mooddiary, else ~/.local/share/mooddiary.
// Read afresh at each call so a test can point it at its own temporary folder.
std::string dataRootPath();
std::string documentsDirectoryPath();  // <root>/Documents
std::string libraryDirectoryPath();    // <root>/Library
std::string temporaryDirectoryPath();  // <root>/tmp
std::string preferencesDirectoryPath();  // <root>/Library/Preferences
// Creates the root with Documents, Library and tmp when missing; false when that fails.
bool ensureDataRoot();

// The user's own folders outside the data root, as xdg-user-dirs records them in
// $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/user-dirs.dirs). No file, no entry, an entry
// that is neither "$HOME/..." nor absolute, or the home folder itself (a disabled folder)
// give ~/Pictures and ~/Documents.
std::string userPicturesDirectory();
std::string userDocumentsDirectory();

// Joins two path pieces with exactly one "/" between them.
std::string joinPath(const std::string& directory, const std::string& name);

}  // namespace foundation
