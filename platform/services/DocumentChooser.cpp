/*
 * Lets the user browse one folder at a time, to pick a file to open or a folder to save a copy
 * into. showFolder fills a single list of names, which the table's data source draws and choose
 * interprets: a folder row goes deeper, a file row ends an Open. Cancel, Save and a chosen file
 * all end in finish, which hands the result to the completion once. The two present functions
 * supply that completion: they dismiss the chooser and report back, and the one for saving copies
 * the file first.
 */
#include "platform/services/DocumentChooser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/StringsTable.h"
#include "platform/ui/Screen.h"

namespace services {

namespace {

constexpr double kBarHeight = 64;
constexpr double kRowHeight = 44;

void styleBarButton(ui::Button& button) {
    button.setTitleColor(graphics::Color(0.0, 0.48, 1.0));
    button.setTitleColor(graphics::Color(0.7, 0.7, 0.7), ui::ControlStateDisabled);
    button.titleLabel()->setFont(graphics::Font::systemFont(17));
}

// Opens a new file for the copy; EEXIST tells the caller to try the next name.
int createNew(const std::string& path) {
    // O_EXCL makes the check and the creation one step, so a file that appears in between cannot
    // be overwritten. O_NOFOLLOW refuses a symbolic link in the last component.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

}  // namespace

// Returns the path of the copy made in folder, under the source's own name or a numbered one. The
// source is read whole into memory before anything is created, so an unreadable source leaves
// nothing behind.
std::optional<std::string> copyFileNeverReplacing(const std::string& source, const std::string& folder,
                                                  foundation::Error* error) {
    auto contents = foundation::contentsOfFile(source, error, UINT64_MAX);
    if (!contents) return std::nullopt;
    const std::string name = foundation::lastPathComponent(source);
    // The last dot splits the name: "report.pdf" is followed by "report 2.pdf", and "a.tar.gz" by
    // "a.tar 2.gz". A leading dot does not start an extension, so ".notes" is followed by ".notes
    // 2".
    const auto dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    // Number 1 stands for the plain name, so numbered names run from 2 to 9999 before the copy is
    // given up.
    for (int number = 1; number < 10000; ++number) {
        const std::string candidate =
            foundation::joinPath(folder, number == 1 ? name : stem + " " + std::to_string(number) + extension);
        const int fd = createNew(candidate);
        // Only a taken name moves on to the next number. Other errors, such as a folder without
        // write permission, end the search at once.
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            if (error) *error = foundation::fileError(errno, candidate, true, "cannot make the copy");
            return std::nullopt;
        }
        size_t done = 0;
        bool written = true;
        // write may take fewer bytes than offered, so done tracks how far it got: if 4096 of 10000
        // bytes went out, the next call offers the remaining 5904. An interrupted call is
        // repeated, and an empty source skips the loop.
        while (done < contents->size()) {
            const auto put = ::write(fd, contents->data() + done, contents->size() - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) { written = false; break; }
            done += static_cast<size_t>(put);
        }
        const int code = errno;
        written = written && ::fsync(fd) == 0;
        ::close(fd);
        // The partial file is removed, so that a failed copy does not keep the name occupied with
        // truncated contents.
        if (!written) {
            ::unlink(candidate.c_str());
            if (error) *error = foundation::fileError(code ? code : EIO, candidate, true, "cannot write the copy");
            return std::nullopt;
        }
        return candidate;
    }
    if (error) *error = foundation::fileError(EEXIST, folder, true, "no free name for the copy");
    return std::nullopt;
}

DocumentChooserViewController::DocumentChooserViewController(Mode mode, Completion completion)
    : mode_(mode), completion_(std::move(completion)) {
    folder_ = foundation::userDocumentsDirectory();
    // Made here so that the first showFolder, called from viewDidLoad, has a directory to list.
    foundation::createDirectory(folder_, true);
}

void DocumentChooserViewController::loadView() {
    const graphics::Rect screen = ui::Screen::main().bounds();
    auto root = std::make_shared<ui::View>(screen);
    root->setBackgroundColor(graphics::Color::white());
    root->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);

    auto bar = std::make_shared<ui::View>(graphics::Rect{0, 0, screen.size.width, kBarHeight});
    bar->setBackgroundColor(graphics::Color::gray(0.94));
    bar->setAutoresizingMask(ui::AutoresizingFlexibleWidth);
    title_ = std::make_shared<ui::Label>(graphics::Rect{70, 20, screen.size.width - 140, 44});
    title_->setTextAlignment(graphics::TextAlignment::Center);
    title_->setFont(graphics::Font::boldSystemFont(17));
    title_->setAccessibilityIdentifier("fileChooserTitle");
    bar->addSubview(title_);
    auto cancel = std::make_shared<ui::Button>(graphics::Rect{4, 20, 66, 44});
    cancel->setTitle(foundation::localizedString("Cancel"));
    cancel->setAccessibilityIdentifier("fileChooserCancel");
    styleBarButton(*cancel);
    cancel->addAction(ui::ControlEventTouchUpInside, [this](ui::Control&) { this->cancel(); });
    bar->addSubview(cancel);
    // In Open mode no button is made and saveButton_ stays null.
    if (mode_ == Mode::Save) {
        saveButton_ = std::make_shared<ui::Button>(graphics::Rect{screen.size.width - 70, 20, 66, 44});
        saveButton_->setTitle(foundation::localizedString("Save"));
        saveButton_->setAccessibilityIdentifier("fileChooserSave");
        styleBarButton(*saveButton_);
        // The left margin takes up a change of width, which keeps the button at the right edge.
        saveButton_->setAutoresizingMask(ui::AutoresizingFlexibleLeftMargin);
        saveButton_->addAction(ui::ControlEventTouchUpInside, [this](ui::Control&) { save(); });
        bar->addSubview(saveButton_);
    }
    auto upBar = std::make_shared<ui::View>(graphics::Rect{0, kBarHeight, screen.size.width, 40});
    upBar->setBackgroundColor(graphics::Color::gray(0.97));
    upBar->setAutoresizingMask(ui::AutoresizingFlexibleWidth);
    upButton_ = std::make_shared<ui::Button>(graphics::Rect{4, 0, 80, 40});
    upButton_->setTitle(foundation::localizedString("Up"));
    upButton_->setAccessibilityIdentifier("fileChooserUp");
    styleBarButton(*upButton_);
    upButton_->addAction(ui::ControlEventTouchUpInside, [this](ui::Control&) { goUp(); });
    upBar->addSubview(upButton_);

    // The bar takes 64 and the Up strip 40, so the table starts at 104; on a screen 800 high it is
    // 696 high.
    table_ = std::make_shared<ui::TableView>(
        graphics::Rect{0, kBarHeight + 40, screen.size.width, screen.size.height - kBarHeight - 40});
    table_->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
    table_->setAccessibilityIdentifier("fileChooserTable");
    root->addSubview(table_);
    root->addSubview(upBar);
    root->addSubview(bar);
    setView(root);
}

void DocumentChooserViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    // Done here and not in the constructor, because a shared pointer to this object can be had
    // only once a shared pointer owns it.
    table_->setDataSource(sharedAs<DocumentChooserViewController>());
    table_->setTableDelegate(sharedAs<DocumentChooserViewController>());
    showFolder(folder_);
}

// Makes folder the current one and lists it. If lstat does not report a directory, which also
// rules out a symbolic link, it returns early and the previous folder and rows stay as they were.
void DocumentChooserViewController::showFolder(const std::string& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    folder_ = folder;
    std::vector<std::string> folders, files;
    for (const auto& name : foundation::contentsOfDirectory(folder_).value_or(std::vector<std::string>{})) {
        // Hidden names are left out. Dropping empty ones also keeps the calls to back() on a
        // listed name valid.
        if (name.empty() || name[0] == '.') continue;
        struct stat item {};
        if (::lstat(foundation::joinPath(folder_, name).c_str(), &item) != 0) continue;
        // The trailing slash marks a folder. A file name cannot contain one, so choose and
        // cellForRowAtIndexPath can tell the kind from the name alone. Symbolic links, sockets and
        // devices land in neither list.
        if (S_ISDIR(item.st_mode)) folders.push_back(name + "/");
        else if (S_ISREG(item.st_mode)) files.push_back(name);
    }
    // Folders come before files, each group in the order the directory listing gave. Rows index
    // straight into names_, so the table is reloaded below whenever the list changes.
    names_ = std::move(folders);
    names_.insert(names_.end(), files.begin(), files.end());
    if (title_) title_->setText(foundation::lastPathComponent(folder_));
    if (upButton_) upButton_->setEnabled(folder_ != "/");
    if (table_) table_->reloadData();
}

void DocumentChooserViewController::goUp() {
    if (folder_ == "/") return;
    auto parent = foundation::deletingLastPathComponent(folder_);
    // An empty parent path is taken as the root, where goUp then stops.
    showFolder(parent.empty() ? std::string("/") : parent);
}

void DocumentChooserViewController::cancel() { finish(std::nullopt); }

void DocumentChooserViewController::save() {
    // The result is the folder being shown, not a selected row.
    if (mode_ == Mode::Save) finish(folder_);
}

// Handles a tapped row. The slash is cut off before the path is built, so "Photos/" opens "Photos"
// inside the current folder. A file row ends the chooser in Open mode and does nothing in Save
// mode.
void DocumentChooserViewController::choose(size_t row) {
    if (row >= names_.size()) return;
    const auto& name = names_[row];
    if (name.back() == '/') {
        showFolder(foundation::joinPath(folder_, name.substr(0, name.size() - 1)));
        return;
    }
    if (mode_ == Mode::Open) finish(foundation::joinPath(folder_, name));
}

void DocumentChooserViewController::finish(const std::optional<std::string>& path) {
    // A second tap while the chooser is being dismissed must not report another result or start
    // another copy.
    if (finished_) return;
    finished_ = true;
    // Holds the controller until the completion returns, since that call may drop the last other
    // reference to it.
    auto keep = sharedAs<DocumentChooserViewController>();
    // Moved out before the call, so whatever the completion captured is released when this
    // function ends, not when the controller dies.
    if (auto completion = std::move(completion_)) completion(*this, path);
}

std::size_t DocumentChooserViewController::numberOfRowsInSection(ui::TableView&, std::size_t) { return names_.size(); }

std::shared_ptr<ui::TableViewCell> DocumentChooserViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                       const ui::IndexPath& indexPath) {
    auto cell = std::make_shared<ui::TableViewCell>(graphics::Rect{0, 0, table.bounds().size.width, kRowHeight});
    const auto& name = names_[indexPath.row];
    const bool isFolder = name.back() == '/';
    auto label = std::make_shared<ui::Label>(graphics::Rect{16, 0, table.bounds().size.width - 48, kRowHeight});
    label->setText(isFolder ? name.substr(0, name.size() - 1) : name);
    label->setFont(isFolder ? graphics::Font::boldSystemFont(16) : graphics::Font::systemFont(16));
    // Files cannot be taken where a folder is asked for.
    if (!isFolder && mode_ == Mode::Save) label->setTextColor(graphics::Color::gray(0.6));
    label->setAutoresizingMask(ui::AutoresizingFlexibleWidth);
    cell->contentView()->addSubview(label);
    // The name keeps its slash here, so a folder "Photos" is identified as
    // "fileChooserRow:Photos/" although its label shows no slash.
    cell->setAccessibilityIdentifier("fileChooserRow:" + name);
    if (isFolder) cell->setAccessoryType(ui::TableViewCellAccessoryType::DisclosureIndicator);
    return cell;
}

double DocumentChooserViewController::heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) { return kRowHeight; }

void DocumentChooserViewController::didSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& indexPath) {
    // Deselected first, because choose may replace the rows or end the chooser, after which the
    // index path no longer fits.
    table.deselectRowAtIndexPath(indexPath, true);
    choose(indexPath.row);
}

// Asks for a folder and copies file into it. The completion gets the new path, or an error if the
// copy failed, or neither of them if the user cancelled.
std::shared_ptr<DocumentChooserViewController> DocumentInteractionController::presentSave(
    const std::string& file, const std::shared_ptr<ui::ViewController>& presenter, Completion completion) {
    auto chooser = std::make_shared<DocumentChooserViewController>(
        DocumentChooserViewController::Mode::Save,
        [file, completion](DocumentChooserViewController& shown, const std::optional<std::string>& folder) {
            std::optional<std::string> saved;
            std::optional<foundation::Error> failure;
            if (folder) {
                foundation::Error error;
                saved = copyFileNeverReplacing(file, *folder, &error);
                if (!saved) failure = error;
            }
            // The copy is already finished at this point. The caller is told from the dismissal's
            // own completion, so that it can present something else, such as an alert about the
            // failure.
            shown.dismissViewController(true, [completion, saved, failure] {
                if (completion) completion(saved, failure);
            });
        });
    presenter->presentViewController(chooser, true);
    return chooser;
}

// Asks for a file and passes on its path once the chooser is dismissed, or none if the user
// cancelled. The file itself is neither opened nor copied here.
std::shared_ptr<DocumentChooserViewController> DocumentPickerViewController::presentOpen(
    const std::shared_ptr<ui::ViewController>& presenter, Completion completion) {
    auto chooser = std::make_shared<DocumentChooserViewController>(
        DocumentChooserViewController::Mode::Open,
        [completion](DocumentChooserViewController& shown, const std::optional<std::string>& path) {
            shown.dismissViewController(true, [completion, path] {
                if (completion) completion(path);
            });
        });
    presenter->presentViewController(chooser, true);
    return chooser;
}

}  // namespace services
