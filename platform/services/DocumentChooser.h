#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace services {

// Copies a file into a folder under its own name, never over anything: "a.backup", then "a 2.backup",
// "a 3.backup"... (the number goes before the last extension). The path of the copy, or nullopt with the error.
std::optional<std::string> copyFileNeverReplacing(const std::string& source, const std::string& folder,
                                                  foundation::Error* error = nullptr);

// One full-screen chooser over the user's folders: the folder's subfolders and files (links are not listed,
// so none is followed), Up to the parent, Cancel. In Save mode a Save button takes the folder shown; in
// Open mode a tap on a file picks it. Opens at foundation::userDocumentsDirectory(). Main queue only.
class DocumentChooserViewController : public ui::ViewController,
                                      public ui::TableViewDataSource,
                                      public ui::TableViewDelegate {
public:
    enum class Mode { Save, Open };
    // The folder or the file chosen; nullopt when cancelled. The chooser does not dismiss itself.
    using Completion = std::function<void(DocumentChooserViewController& chooser, const std::optional<std::string>& path)>;

    DocumentChooserViewController(Mode mode, Completion completion);

    Mode mode() const { return mode_; }
    const std::string& folder() const { return folder_; }
    // Shows another folder (ignored unless it is a folder reached without a link at its path).
    void showFolder(const std::string& folder);
    void goUp();
    void cancel();
    void save();
    // The names shown, folders first (each ending in "/"), then files, each group by name.
    const std::vector<std::string>& names() const { return names_; }
    void choose(size_t row);

    void loadView() override;
    void viewDidLoad() override;

    std::size_t numberOfRowsInSection(ui::TableView& tableView, std::size_t section) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    double heightForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    void didSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

private:
    void finish(const std::optional<std::string>& path);
    Mode mode_;
    Completion completion_;
    std::string folder_;
    std::vector<std::string> names_;
    std::shared_ptr<ui::TableView> table_;
    std::shared_ptr<ui::Label> title_;
    std::shared_ptr<ui::Button> upButton_;
    std::shared_ptr<ui::Button> saveButton_;
    bool finished_ = false;
};

// Save to Files: the chooser in Save mode, presented over `presenter`; Save copies the file into the chosen
// folder (copyFileNeverReplacing) and dismisses. The completion gets the copy's path, or nullopt when the
// user cancelled (error empty) or the copy failed (error set).
class DocumentInteractionController {
public:
    using Completion = std::function<void(const std::optional<std::string>& savedPath,
                                          const std::optional<foundation::Error>& error)>;
    static std::shared_ptr<DocumentChooserViewController> presentSave(const std::string& file,
                                                                     const std::shared_ptr<ui::ViewController>& presenter,
                                                                     Completion completion);
};

// Import: the chooser in Open mode over `presenter`; a picked file is read where it is (no copy). The
// completion, after the chooser is dismissed, gets the file's path or nullopt when cancelled.
class DocumentPickerViewController {
public:
    using Completion = std::function<void(const std::optional<std::string>& path)>;
    static std::shared_ptr<DocumentChooserViewController> presentOpen(const std::shared_ptr<ui::ViewController>& presenter,
                                                                     Completion completion);
};

}  // namespace services
