/*
 * Builds and fills the rows in which tags are ticked. A row comes from its interface file through
 * a short-lived owner object that catches the outlets, or is put together by hand with matching
 * parts, so both ways end with the same three views held by the cell. Giving the row a tag then
 * sets the colours, the tick image and a label sized to its text, while choosing the row only
 * shows or hides the tick.
 */
#include "app/history/MoodTagSelectTableViewCell.h"

#include "app/core/MoodAppDelegate.h"
#include "app/core/controls/MoodLocalizedLabel.h"
#include "app/core/model/MoodTag.h"
#include "app/core/support/MoodColorHelpers.h"
#include "app/core/support/MoodSettingsUtils.h"
#include "platform/graphics/TextLayout.h"
#include "platform/ui/ViewClassRegistry.h"

namespace {

// Stands in as the interface file's owner while a row is loaded, because the cell does not exist
// until the file is instantiated. It lives only inside make(), which copies its pointers into the
// cell.
struct RowOutlets : ui::InterfaceOwner {
    std::shared_ptr<ui::Label> label;
    std::shared_ptr<ui::ImageView> checkImageView;
    std::shared_ptr<ui::View> lineView;
    void bindInterface(ui::InterfaceBindings& bindings) override {
        bindings.outlet("label", label);
        bindings.outlet("checkImageView", checkImageView);
        bindings.outlet("lineView", lineView);
    }
};

}  // namespace

MoodTagSelectTableViewCell::MoodTagSelectTableViewCell() : MoodTagSelectTableViewCell(graphics::Rect{}) {}

MoodTagSelectTableViewCell::MoodTagSelectTableViewCell(const graphics::Rect& frame) : ui::TableViewCell(frame) {
    setReuseIdentifier(kIdentifier);
    setSelectionStyle(ui::TableViewCellSelectionStyle::None);
}

std::shared_ptr<MoodTagSelectTableViewCell> MoodTagSelectTableViewCell::make() {
    // Looked up on the first call and kept, so later rows instantiate the same nib without finding
    // the file again. A null result is kept too, and then each row is the plain one.
    static std::shared_ptr<const ui::InterfaceNib> nib = ui::InterfaceNib::nibWithName("MoodTagSelectTableViewCell");
    RowOutlets outlets;
    std::shared_ptr<MoodTagSelectTableViewCell> cell;
    if (nib) {
        if (auto objects = nib->instantiate(&outlets); objects && !objects->empty())
            cell = std::dynamic_pointer_cast<MoodTagSelectTableViewCell>(objects->front());
    }
    // Also reached when the file loads but its first object is not this class. The outlets are
    // then overwritten, so the cell gets the views made here.
    if (!cell) {
        cell = std::make_shared<MoodTagSelectTableViewCell>(graphics::Rect{0, 0, 320, height()});
        outlets.label = std::make_shared<ui::Label>();
        outlets.checkImageView = std::make_shared<ui::ImageView>(graphics::Rect{280, -1, 32, 32});
        outlets.lineView = std::make_shared<ui::View>(graphics::Rect{0, 29, 320, 1});
        for (const auto& view : {std::static_pointer_cast<ui::View>(outlets.label), std::static_pointer_cast<ui::View>(outlets.checkImageView),
                                 outlets.lineView})
            cell->addSubview(view);
    }
    cell->label_ = outlets.label;
    cell->checkImageView_ = outlets.checkImageView;
    cell->lineView_ = outlets.lineView;
    if (cell->lineView_) cell->lineView_->setHeight(0.5);
    // A new row starts unticked, in step with isSelected_, which is false by default.
    if (cell->checkImageView_) cell->checkImageView_->setHidden(true);
    return cell;
}

void MoodTagSelectTableViewCell::setMoodTag(std::shared_ptr<MoodTag> tag) {
    moodTag_ = std::move(tag);
    setBackgroundColor(colorFromHex(0x555555));
    if (checkImageView_) {
        checkImageView_->setImage(MoodSettingsUtils::invertColor(ui::imageNamed("checkbox"), graphics::Color(1, 1, 1, 1)));
        // Centres the 32-point tick in the row: with a height of 30, (30 - 32) / 2 gives -1, so it
        // overhangs by one point at the top and bottom.
        checkImageView_->setY((height() - 32) / 2);
    }
    if (!label_ || !moodTag_) return;
    MoodWhiteLabel::setupLabel(*label_);
    const double size = 15 + MoodAppDelegate::adjustedFontSizeModifier();
    auto text = moodTag_->attributedStringByCountWithFontFize(size);
    label_->setAttributedText(text);
    // The label takes the measured size of its text and is centred by it: text 18 high in a row of
    // 30 starts at y = 6.
    const auto fitted = graphics::measureText(text);
    label_->setFrame({8, (height() - fitted.height) / 2, fitted.width, fitted.height});
}

void MoodTagSelectTableViewCell::setIsSelected(bool selected) {
    isSelected_ = selected;
    if (checkImageView_) checkImageView_->setHidden(!selected);
}

namespace {
// Registers the class by name during static initialisation, so that an interface file naming it
// can create it.
const ui::ViewClassRegistration registration([](ui::ViewClassRegistry& r) {
    r.registerClass<MoodTagSelectTableViewCell>("MoodTagSelectTableViewCell", "TableViewCell");
});
}  // namespace
