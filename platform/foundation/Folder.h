#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"

namespace foundation {

// A folder held open for changes made inside it by name: the folder is opened without following a symbolic
// link standing at its own path, and every change acts on an entry directly in it, so no change reaches
// through a link to somewhere else, even when the path is swapped for one meanwhile. Errors are those of
// FileManager (kFoundationErrorDomain, the path and errno in the user info).
class Folder {
public:
    // Fails when a link stands at the path (FileReadNoPermission) and when nothing or no folder is there.
    static std::optional<Folder> open(const std::string& path, Error* error = nullptr);
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    const std::string& path() const { return path_; }
    // A folder directly in this one, opened as `open` does; with `create` a missing one is made (0700) first.
    std::optional<Folder> subfolder(const std::string& name, bool create, Error* error = nullptr) const;

    // The names of the entries, sorted, without "." and "..".
    std::vector<std::string> names() const;
    // Anything (a link too) under that name.
    bool contains(const std::string& name) const;
    struct FileFacts {
        uint64_t size = 0;
        Date modified;
    };
    // Facts of a regular file under that name; nothing for a link, a folder, any other kind, or no entry.
    std::optional<FileFacts> regularFile(const std::string& name) const;
    // Moves the regular file `name` to `newName` in `to` (which may be this folder), never replacing what is
    // there (FileWriteFileExists); anything but a regular file is refused (FileWriteNoPermission).
    bool moveFile(const std::string& name, const Folder& to, const std::string& newName, Error* error = nullptr) const;
    // Removes the regular file `name`; a link or anything else is refused, a missing one is FileNoSuchFile.
    bool removeFile(const std::string& name, Error* error = nullptr) const;
    // Sets the modification date of the regular file `name`.
    bool setModificationDate(const std::string& name, Date date, Error* error = nullptr) const;

private:
    Folder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::string path_;
};

}  // namespace foundation
