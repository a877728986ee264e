/*
 * Builds a two-line table row, from an interface file when that works and from code otherwise.
 * Both ways end in the same lookup of the labels by tag, after which the setters store each text
 * and pass it to its label.
 */
#include "app/recording/MoodLocationTableViewCell.h"

#include "platform/ui/InterfaceFile.h"
#include "platform/ui/ViewClassRegistry.h"

namespace {
// Registration runs during static initialization, so the class name is known before an interface
// file asks for it.
const ui::ViewClassRegistration registration([](ui::ViewClassRegistry& r) {
    r.registerClass<MoodLocationTableViewCell>("MoodLocationTableViewCell", "View");
});

enum : int { kFirstLabelTag = 1, kSecondLabelTag = 2 };

// The row binds its labels by their tags; the file's owner is a stand-in.
class RowOwner : public ui::InterfaceOwner {
public:
    void bindInterface(ui::InterfaceBindings&) override {}
};
}  // namespace

MoodLocationTableViewCell::MoodLocationTableViewCell(const graphics::Rect& frame) : ui::TableViewCell(frame) {
    setReuseIdentifier(kReuseIdentifier);
}

std::shared_ptr<MoodLocationTableViewCell> MoodLocationTableViewCell::loadFromInterface() {
    RowOwner owner;
    auto objects = ui::InterfaceLoader::load("MoodLocationTableViewCell", &owner);
    std::shared_ptr<MoodLocationTableViewCell> cell;
    // The last top-level object is taken as the row; an object of another class casts to null and
    // leads to the fallback.
    if (objects && !objects->empty()) cell = std::dynamic_pointer_cast<MoodLocationTableViewCell>(objects->back());
    if (!cell) {
        // The labels stack inside the 50 point height: the first spans 5 to 27, the second 27 to
        // 45.
        cell = std::make_shared<MoodLocationTableViewCell>(graphics::Rect{0, 0, 320, 50});
        cell->addSubview(std::make_shared<ui::Label>(graphics::Rect{15, 5, 290, 22}));
        cell->subviews().back()->setTag(kFirstLabelTag);
        cell->addSubview(std::make_shared<ui::Label>(graphics::Rect{15, 27, 290, 18}));
        cell->subviews().back()->setTag(kSecondLabelTag);
    }
    cell->setReuseIdentifier(kReuseIdentifier);
    // A label missing from the interface file stays null here, and its setter then only stores the
    // text.
    cell->firstLabel_ = std::dynamic_pointer_cast<ui::Label>(cell->viewWithTag(kFirstLabelTag));
    cell->secondLabel_ = std::dynamic_pointer_cast<ui::Label>(cell->viewWithTag(kSecondLabelTag));
    return cell;
}

void MoodLocationTableViewCell::setFirstText(std::string text) {
    firstText_ = std::move(text);
    if (firstLabel_) firstLabel_->setText(firstText_);
}

void MoodLocationTableViewCell::setSecondText(std::string text) {
    secondText_ = std::move(text);
    if (secondLabel_) secondLabel_->setText(secondText_);
}
