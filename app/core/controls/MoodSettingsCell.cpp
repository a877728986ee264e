/*
 * Builds settings rows from interface files and lays them out by position and display mode. A
 * table gets its rows by registerCellFiles and then dequeue, while make builds a settings row
 * without a table. The constructors leave the parts null; bindInterface connects them and
 * awakeFromInterface fills the gaps, after which the setters and layoutSubviews use them
 * unchecked. The flags and the display mode feed setPosition, so they are set before it, and the
 * text, description and alignment come after.
 */
#include "app/core/controls/MoodSettingsCell.h"

#include <initializer_list>
#include <map>

#include "app/core/support/MobileUsable.h"
#include "app/core/support/MoodColors.h"
#include "app/core/support/MoodSettingsUtils.h"
#include "platform/foundation/Log.h"
#include "platform/graphics/Font.h"
#include "platform/ui/ViewClassRegistry.h"

namespace {

// Part of the background image's name, so the words must match the image files. Position 3 takes
// the default; position 4 does not get here, because setPosition returns first.
const char* positionName(int32_t position) {
    switch (position) {
    case 0: return "Top";
    case 1: return "Middle";
    case 2: return "Bottom";
    default: return "Single";
    }
}

constexpr const char* kLogCategory = "MoodSettingsCell";
constexpr const char* kRowFile = "MoodSettingsCell";
constexpr const char* kNoneFile = "MoodSettingsNoneCell";
constexpr const char* kHeaderFile = "MoodSettingsHeaderCell";

const ui::ViewClassRegistration registration([](ui::ViewClassRegistry& r) {
    r.registerClass<MoodSettingsCell>("MoodSettingsCell", "TableViewCell");
    r.registerClass<MoodSettingsNoneCell>("MoodSettingsNoneCell", "TableViewCell");
    r.registerClass<MoodSettingsHeaderCell>("MoodSettingsHeaderCell", "TableViewCell");
});

// Each file is read once for the whole program.
std::shared_ptr<const ui::InterfaceNib> cellFile(const char* name) {
    static std::map<std::string, std::shared_ptr<const ui::InterfaceNib>> files;
    auto& nib = files[name];
    // An entry that is still null is tried again at the next call, so a failed read is not
    // remembered.
    if (!nib) nib = ui::InterfaceNib::nibWithName(name);
    return nib;
}

// A part the file lacks is logged and stands in unshown, so that the row's operations stay safe.
template <class T>
void present(std::shared_ptr<T>& part, const char* name) {
    if (part) return;
    foundation::logError(kLogCategory, std::string("the cell's file has no ") + name);
    part = std::make_shared<T>();
}

// The file's parts go into the content view, in the file's order, as the row's content.
void intoContent(ui::TableViewCell& cell, std::initializer_list<std::shared_ptr<ui::View>> parts) {
    // A part already in the content view is skipped and keeps its place there; the others are
    // added in list order, which is why the background image is listed first.
    for (const auto& part : parts)
        if (part->superview().get() != cell.contentView().get()) cell.contentView()->addSubview(part);
}

// A frame of `size` placed in `in` by the alignment code of MobileUsable, working on the sizes only.
graphics::Rect placed(graphics::Size size, const graphics::Rect& in, int alignment) {
    // The result counts from a zero origin, so it fits as a frame only inside something whose own
    // origin is zero, such as a cell's bounds.
    return MobileUsable::layoutFrame(graphics::Rect({0, 0}, size), graphics::Rect({0, 0}, in.size), alignment);
}

}  // namespace

MoodSettingsCell::MoodSettingsCell(const graphics::Rect& frame) : ui::TableViewCell(frame) {
    setReuseIdentifier(kStandardCellId);
}

// Has to run on a table before the three dequeue methods are used with it. The separator row has
// no file and is not registered here.
void MoodSettingsCell::registerCellFiles(ui::TableView& table) {
    table.registerNib(cellFile(kRowFile), kStandardCellId);
    table.registerNib(cellFile(kNoneFile), kStandardNoneCellId);
    table.registerNib(cellFile(kHeaderFile), kStandardHeaderCellId);
}

std::shared_ptr<MoodSettingsCell> MoodSettingsCell::make() {
    auto nib = cellFile(kRowFile);
    auto objects = nib ? nib->instantiateOwnedByObjects() : std::nullopt;
    if (!objects) return nullptr;
    // Searches the file's top-level objects from the last to the first and takes the first one
    // that is a settings row.
    for (auto it = objects->rbegin(); it != objects->rend(); ++it)
        if (auto cell = std::dynamic_pointer_cast<MoodSettingsCell>(*it)) return cell;
    foundation::logError(kLogCategory, std::string(kRowFile) + " holds no settings row");
    return nullptr;
}

std::shared_ptr<MoodSettingsCell> MoodSettingsCell::dequeue(ui::TableView& table) {
    // The cast gives null both when the table returns no cell and when it returns one of another
    // class.
    return std::dynamic_pointer_cast<MoodSettingsCell>(table.dequeueReusableCellWithIdentifier(kStandardCellId));
}

// The outlet and action names must match those in the interface file. An outlet the file does not
// connect stays null until awakeFromInterface deals with it.
void MoodSettingsCell::bindInterface(ui::InterfaceBindings& bindings) {
    bindings.outlet("backgroundImage", backgroundImage_);
    bindings.outlet("arrowImage", arrowImage_);
    bindings.outlet("img", img_);
    bindings.outlet("label", label_);
    bindings.outlet("descLabel", descLabel_);
    bindings.outlet("rightSwitch", rightSwitch_);
    bindings.outlet("activityIndicator", activityIndicator_);
    bindings.action("rightSwitchValueChanged", [this](ui::Control&) { rightSwitchValueChanged(); });
}

// Runs after the outlets are connected. Each part must go through present before intoContent,
// which dereferences them all.
void MoodSettingsCell::awakeFromInterface() {
    present(backgroundImage_, "backgroundImage");
    present(img_, "img");
    present(label_, "label");
    present(descLabel_, "descLabel");
    present(arrowImage_, "arrowImage");
    present(rightSwitch_, "rightSwitch");
    present(activityIndicator_, "activityIndicator");
    intoContent(*this, {backgroundImage_, img_, label_, descLabel_, arrowImage_, rightSwitch_, activityIndicator_});
}

// Reads displayMode_, needChevron_ and needCheckmark_ as they are now; changing one later has no
// effect on the images until the next call.
void MoodSettingsCell::setPosition(int32_t position) {
    position_ = position;
    label_->setFont(graphics::Font::named("HelveticaNeue", 17));
    descLabel_->setFont(graphics::Font::named("HelveticaNeue-Light", 15));
    // Without a background the method ends here, so the accessory image and the visibility of the
    // description stay as they were.
    if (position == 4) {
        backgroundImage_->setImage({});
        backgroundImage_->setHighlightedImage({});
        return;
    }
    // Position 1, for example, gives "moodSettingsRowMiddle7".
    const graphics::Image row = ui::imageNamed(std::string("moodSettingsRow") + positionName(position) + "7");
    backgroundImage_->setImage(row);
    // A row with title and description has no highlighted background; the other modes get a
    // recoloured copy of the normal one.
    backgroundImage_->setHighlightedImage(
        displayMode_ == 1 ? graphics::Image() : MoodSettingsUtils::invertColorBackground(row, MoodColors::background7()));
    if (needChevron_) arrowImage_->setImage(MoodSettingsUtils::invertColor(ui::imageNamed("chevron"), MoodColors::background7()));
    // Comes after the chevron, so the check mark wins when both flags are set. With neither flag
    // the image view keeps its present image.
    if (needCheckmark_) arrowImage_->setImage(ui::imageNamed("checkbox"));
    // Hidden again at each call, so setDescription has to follow setPosition for its text to show;
    // mode 1 also shows it at layout.
    descLabel_->setHidden(true);
}

void MoodSettingsCell::setButtonImage(const graphics::Image& image) {
    if (!image.isNull()) {
        img_->setImage(image);
        img_->setHighlightedImage(MoodSettingsUtils::invertColor(image, graphics::Color::white()));
        return;
    }
    // Without an icon the title takes over its room. In a row 320 wide at x 0, a centred title
    // spans 0 to 320 and any other runs from 30 to 295.
    const graphics::Rect frame = this->frame();
    if (label_->textAlignment() == graphics::TextAlignment::Center)
        label_->setFrame(graphics::Rect(frame.origin.x, label_->y(), frame.size.width, label_->height()));
    else
        label_->setFrame(graphics::Rect(frame.origin.x + 30, label_->y(), frame.size.width - 55, label_->height()));
}

void MoodSettingsCell::setTextAlignment1(graphics::TextAlignment alignment) {
    // Does nothing while the title is empty, so the text is set first.
    if (!label_->text().empty()) label_->setTextAlignment(alignment);
}

void MoodSettingsCell::setDescription(const std::string& text) {
    descLabel_->setText(text);
    descLabel_->setHidden(false);
}

void MoodSettingsCell::setEnabled(bool enabled) {
    // Changes the title's colour only; the switch still responds and the row can still be
    // selected.
    label_->setTextColor(enabled ? graphics::Color::black() : graphics::Color::gray(0.5));
}

void MoodSettingsCell::rightSwitchValueChanged() {
    // Reports the index last given to setIndex, so a reused row needs its new index before the
    // user touches the switch. The delegate is a plain pointer and must outlive the row or be
    // cleared.
    if (switchDelegate_) switchDelegate_->rightSwitchValueChanged(index_, rightSwitch_->isOn());
}

// Sets the frames common to all modes first; the switch below then replaces those its mode
// arranges differently. Each pass starts from the current bounds, so it can run again after a
// resize.
void MoodSettingsCell::layoutSubviews() {
    ui::TableViewCell::layoutSubviews();
    const graphics::Rect cell = bounds();
    backgroundImage_->setFrame(cell);
    // A row 320 wide gives the title 300 points. This placement lasts in mode 0 only, since modes
    // 1 to 3 set the title's frame again.
    if (position_ == 3 && centerLabelAtSingleMode_) {
        label_->setWidth(cell.size.width - 20);
        label_->setFrame(placed(label_->frame().size, cell, 0));
    }
    graphics::Rect sw = placed(rightSwitch_->frame().size, cell, 4);
    rightSwitch_->setFrame(sw.offsetBy(-20, 0));
    graphics::Rect desc = placed(descLabel_->frame().size, cell, 4);
    descLabel_->setFrame(desc.offsetBy(-25, 0));
    // Work in progress shows where a row's accessory would stand, clear of the title and the row's edge.
    const graphics::Size spin = activityIndicator_->frame().size;
    // A 20 by 20 indicator in a 320 by 44 row lands at x 280, y 12.
    activityIndicator_->setFrame(
        graphics::Rect(cell.size.width - spin.width - 20, (cell.size.height - spin.height) / 2, spin.width, spin.height));
    // Changes y alone, from the view's current height, so it is called after the frame is set: 24
    // high in a 44 high row gives y 10.
    auto centreY = [&](const std::shared_ptr<ui::View>& v) { v->setY((cell.size.height - v->height()) / 2); };
    switch (displayMode_) {
    case 0:
        // The standard row hides its accessory at each layout, whatever image setPosition gave it;
        // the other parts keep the visibility their setters chose.
        arrowImage_->setHidden(true);
        break;
    case 1: {
        label_->setHidden(false);
        descLabel_->setHidden(false);
        arrowImage_->setHidden(false);
        img_->setHidden(true);
        rightSwitch_->setHidden(true);
        activityIndicator_->stopAnimating();
        // The title gets just the width its text needs and the description the rest. A title 100
        // wide in a 320 row spans 15 to 115 and the description 125 to 291. The description ends
        // 29 points short of the row's edge whatever the title's width, which leaves room for an
        // accessory up to 19 wide.
        const double titleWidth = MobileUsable::requiredLabelTextSizeWhenHeightFixed(*label_).width;
        label_->setFrame(graphics::Rect(15, label_->y(), titleWidth, 24));
        descLabel_->setFrame(graphics::Rect(15 + titleWidth + 10, descLabel_->y(), cell.size.width - (titleWidth + 54), 24));
        arrowImage_->setX(cell.size.width - arrowImage_->width() - 10);
        centreY(label_);
        centreY(descLabel_);
        break;
    }
    case 2: {
        label_->setHidden(false);
        descLabel_->setHidden(true);
        img_->setHidden(true);
        rightSwitch_->setHidden(true);
        activityIndicator_->stopAnimating();
        // In a 320 by 44 row the check mark's box stands at x 278, y 6.
        arrowImage_->setFrame(graphics::Rect(cell.size.width - 32 - 10, (cell.size.height - 32) / 2, 32, 32));
        const double titleWidth = MobileUsable::requiredLabelTextSizeWhenHeightFixed(*label_).width;
        label_->setFrame(graphics::Rect(30, label_->y(), titleWidth, 24));
        centreY(label_);
        // Decided at each layout, so setNeedCheckmark can toggle the mark on a row whose image is
        // already set.
        arrowImage_->setHidden(!needCheckmark_);
        break;
    }
    case 3:
        descLabel_->setHidden(true);
        img_->setHidden(true);
        rightSwitch_->setHidden(true);
        arrowImage_->setHidden(true);
        label_->setHidden(false);
        label_->setFrame(graphics::Rect(30, label_->y(), cell.size.width - 60, 24));
        centreY(label_);
        // Overrides an alignment given earlier through setTextAlignment1.
        label_->setTextAlignment(graphics::TextAlignment::Center);
        break;
    default:
        // An unknown mode keeps the common frames and leaves the visibility of the parts alone.
        break;
    }
}

MoodSettingsNoneCell::MoodSettingsNoneCell(const graphics::Rect& frame) : ui::TableViewCell(frame) {
    setReuseIdentifier(kStandardNoneCellId);
}

std::shared_ptr<MoodSettingsNoneCell> MoodSettingsNoneCell::dequeue(ui::TableView& table) {
    return std::dynamic_pointer_cast<MoodSettingsNoneCell>(table.dequeueReusableCellWithIdentifier(kStandardNoneCellId));
}

void MoodSettingsNoneCell::bindInterface(ui::InterfaceBindings& bindings) { bindings.outlet("label", label_); }

void MoodSettingsNoneCell::awakeFromInterface() {
    present(label_, "label");
    intoContent(*this, {label_});
}

graphics::Color MoodSettingsNoneCell::colorText() { return graphics::Color(91 / 255.0, 79 / 255.0, 59 / 255.0, 1); }

void MoodSettingsNoneCell::layoutSubviews() {
    ui::TableViewCell::layoutSubviews();
    // Centres the label across the row only; its width and y are left as they are.
    label_->setX((bounds().size.width - label_->width()) / 2);
}

MoodSettingsHeaderCell::MoodSettingsHeaderCell(const graphics::Rect& frame) : ui::TableViewCell(frame) {
    setReuseIdentifier(kStandardHeaderCellId);
}

std::shared_ptr<MoodSettingsHeaderCell> MoodSettingsHeaderCell::dequeue(ui::TableView& table) {
    return std::dynamic_pointer_cast<MoodSettingsHeaderCell>(table.dequeueReusableCellWithIdentifier(kStandardHeaderCellId));
}

void MoodSettingsHeaderCell::bindInterface(ui::InterfaceBindings& bindings) { bindings.outlet("header", header_); }

void MoodSettingsHeaderCell::awakeFromInterface() {
    present(header_, "header");
    intoContent(*this, {header_});
}

// Built by its constructor alone: it has no outlets, no file and no dequeue method of its own.
MoodSettingsSeparatorCell::MoodSettingsSeparatorCell(const graphics::Rect& frame) : ui::TableViewCell(frame) {
    setReuseIdentifier(kStandardSeparatorCellId);
}
