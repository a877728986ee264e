/*
 * A table row showing one tag's name, unit and frequency, with buttons that pass edit and delete
 * requests to a delegate. loadFromInterface builds the row and looks up its subviews; a lookup can
 * fail, so later code tests them for null. setMoodTag fills in the texts, and both it and
 * setHideButtons finish in updateItems, which computes the frames. Tag and delegate are held
 * weakly, so something else has to keep them alive.
 */
#include "app/recording/MoodTagTableViewCell.h"

#include <cstdio>

#include "app/core/model/MoodTag.h"
#include "app/core/support/MobileUsableDevice.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/ViewClassRegistry.h"

namespace {
// Runs during static initialisation, so the class can be found by name when the interface file is
// loaded later.
const ui::ViewClassRegistration registration([](ui::ViewClassRegistry& r) {
    r.registerClass<MoodTagTableViewCell>("MoodTagTableViewCell", "View");
});

// Numbered 1 to 6 and matched against the view tags in the interface file; a name inserted in the
// middle would shift the ones after it.
enum : int { kNameTag = 1, kUnitTag, kFrequencyTag, kEditTag, kDeleteTag, kBackTag };

// The cell binds its own outlets: the file's owner is a stand-in that hands them over.
class CellOutlets : public ui::InterfaceOwner {
public:
    void bindInterface(ui::InterfaceBindings&) override {}
};
}  // namespace

bool MoodOrientationIsNotLandscape(int64_t orientation) { return orientation != 3 && orientation != 4; }

MoodTagTableViewCell::MoodTagTableViewCell(const graphics::Rect& frame) : ui::TableViewCell(frame) {
    setReuseIdentifier(reuseIdentifier());
}

std::shared_ptr<MoodTagTableViewCell> MoodTagTableViewCell::loadFromInterface() {
    CellOutlets owner;
    auto objects = ui::InterfaceLoader::load("MoodTagTableViewCell", &owner);
    if (!objects || objects->empty()) return nullptr;
    auto cell = std::dynamic_pointer_cast<MoodTagTableViewCell>(objects->back());
    if (!cell) return nullptr;
    // The row's outlets by their view tags in the file.
    cell->nameTextField_ = std::dynamic_pointer_cast<ui::TextField>(cell->viewWithTag(kNameTag));
    cell->unitTextField_ = std::dynamic_pointer_cast<ui::TextField>(cell->viewWithTag(kUnitTag));
    cell->freqLabel_ = std::dynamic_pointer_cast<ui::Label>(cell->viewWithTag(kFrequencyTag));
    cell->editButton_ = std::dynamic_pointer_cast<ui::Button>(cell->viewWithTag(kEditTag));
    cell->deleteButton_ = std::dynamic_pointer_cast<ui::Button>(cell->viewWithTag(kDeleteTag));
    cell->backView_ = cell->viewWithTag(kBackTag);
    // The cell owns its buttons and they own these handlers, so a strong pointer here would form a
    // cycle and the cell would never be freed.
    std::weak_ptr<MoodTagTableViewCell> weakCell = cell;
    if (cell->editButton_)
        cell->editButton_->addAction(ui::ControlEventTouchUpInside, [weakCell](ui::Control&) {
            if (auto c = weakCell.lock()) c->firstButtonClicked();
        });
    if (cell->deleteButton_)
        cell->deleteButton_->addAction(ui::ControlEventTouchUpInside, [weakCell](ui::Control&) {
            if (auto c = weakCell.lock()) c->deleteButtonClicked();
        });
    if (cell->nameTextField_) cell->nameTextField_->setFont(graphics::Font::named("HelveticaNeue", 17));
    if (cell->unitTextField_) cell->unitTextField_->setFont(graphics::Font::named("HelveticaNeue-Light", 17));
    if (cell->freqLabel_) {
        cell->freqLabel_->setFont(graphics::Font::named("HelveticaNeue", 15));
        cell->freqLabel_->layer()->setCornerRadius(5);
    }
    return cell;
}

// Nothing to bind, because loadFromInterface finds the subviews by view tag.
void MoodTagTableViewCell::bindInterface(ui::InterfaceBindings&) {}

// Classes 0 to 6 index both tables, which must keep the same order: class 3 gives 375 upright and
// 712 turned. Other values, negative ones included, fall back to 320 upright, and only there does
// fourInch matter, choosing 568 or 480 when turned.
double MoodTagTableViewCell::rowWidth(int deviceClass, bool fourInch, bool landscape) {
    static constexpr double kUpright[] = {428, 390, 414, 375, 320, 414, 375};
    static constexpr double kTurned[] = {826, 744, 896, 712, 693, 736, 667};
    if (deviceClass >= 0 && deviceClass <= 6) return landscape ? kTurned[deviceClass] : kUpright[deviceClass];
    return landscape ? (fourInch ? 568 : 480) : 320;
}

void MoodTagTableViewCell::setMoodTag(const std::shared_ptr<MoodTag>& tag) {
    moodTag_ = tag;
    if (!tag) return;
    if (nameTextField_) nameTextField_->setText(tag->tagName().value_or(""));
    if (unitTextField_) unitTextField_->setText(tag->tagUnit().value_or(""));
    if (freqLabel_) {
        const auto frequency = tag->frequency();
        char text[32];
        std::snprintf(text, sizeof text, "%ld", static_cast<long>(frequency));
        freqLabel_->setText(text);
        // updateItems gives the label a fixed width of 25, so longer counts get smaller type: 99
        // is set at 15, 100 at 13 and 1000 at 10.
        freqLabel_->setFont(graphics::Font::named("HelveticaNeue", frequency >= 1000 ? 10 : frequency >= 100 ? 13 : 15));
    }
    updateItems();
}

void MoodTagTableViewCell::setHideButtons(bool hide) {
    // Stored before updateItems runs, which picks its layout by this flag.
    hideButtons_ = hide;
    if (editButton_) editButton_->setHidden(hide);
    if (deleteButton_) deleteButton_->setHidden(hide);
    updateItems();
}

void MoodTagTableViewCell::updateItems() {
    const auto orientation = static_cast<int64_t>(ui::Application::shared().statusBarOrientation());
    const double W = rowWidth(MoodDeviceClass(), MoodIsFourInchScreen(), !MoodOrientationIsNotLandscape(orientation));
    // Sets x and width only; the vertical position and height stay as they were.
    auto place = [](const std::shared_ptr<ui::View>& view, double x, double width) {
        if (!view) return;
        auto frame = view->frame();
        frame.origin.x = x;
        frame.size.width = width;
        view->setFrame(frame);
    };
    // For a W of 375 the name covers 10 to 262, the frequency 267 to 292 and the unit 303 to 367.
    if (hideButtons_) {
        place(unitTextField_, W - 72, 64);
        place(freqLabel_, W - 108, 25);
        place(nameTextField_, 10, W - 123);
    } else {
        // Unit and frequency sit 31 further left than in the layout above, which frees the right
        // edge for the delete button. The edit button is not placed here and keeps its frame.
        place(deleteButton_, W - 31, 30);
        place(unitTextField_, W - 103, 64);
        place(freqLabel_, W - 139, 25);
        place(nameTextField_, 33, W - 144);
    }
}

// A tap does nothing once the delegate is gone. The tag passed on is null if it has been released
// meanwhile, so a delegate must expect that.
void MoodTagTableViewCell::firstButtonClicked() {
    if (auto d = delegate()) d->tagEdit(moodTag());
}

void MoodTagTableViewCell::deleteButtonClicked() {
    if (auto d = delegate()) d->tagDelete(moodTag());
}
