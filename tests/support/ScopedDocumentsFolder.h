/*
 * Redirects the documents folder by writing a user-dirs.dirs file in a temporary folder and
 * pointing XDG_CONFIG_HOME at it; the destructor restores the variable, then deletes the folder.
 */
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace testsupport {

// Points the user's documents folder (xdg-user-dirs) at a fresh temporary folder for the life of the object.
class ScopedDocumentsFolder {
public:
    ScopedDocumentsFolder() {
        // A writable array, because mkdtemp replaces the X's in place with the name it made.
        char pattern[] = "/tmp/mood-documents-XXXXXX";
        base_ = ::mkdtemp(pattern) ? pattern : "";
        documents_ = base_ + "/Documents";
        std::filesystem::create_directories(documents_);
        std::filesystem::create_directories(base_ + "/config");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the variable names its folder.
        std::ofstream(base_ + "/config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"" << documents_ << "\"\n";
        // Copied, as setenv may invalidate the pointer; it stays empty when the variable was
        // unset, so the destructor unsets it again.
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) previous_ = old;
        ::setenv("XDG_CONFIG_HOME", (base_ + "/config").c_str(), 1);
    }
    ~ScopedDocumentsFolder() {
        if (previous_) ::setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
        std::error_code ignored;
        if (!base_.empty()) std::filesystem::remove_all(base_, ignored);
    }
    ScopedDocumentsFolder(const ScopedDocumentsFolder&) = delete;
    ScopedDocumentsFolder& operator=(const ScopedDocumentsFolder&) = delete;

    const std::string& path() const { return documents_; }
    const std::string& base() const { return base_; }

private:
    std::string base_, documents_;
    std::optional<std::string> previous_;
};

}  // namespace testsupport
