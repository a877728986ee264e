#include "app/core/controls/MoodSettingsCell.h"

#include "app/core/support/MobileUsable.h"
#include "app/core/support/MoodColors.h"
#include "app/core/support/MoodSettingsUtils.h"
#include "platform/graphics/Font.h"

namespace {

const char* positionName(int32_t position) {
    switch (position) {
    case 0: return "Top";
    case 1: return "Middle";
    case 2: return "Bottom";
    default: return "Single";
    }
}

// A frame of `size` placed in `in` by the alignment code of MobileUsable, working on the sizes only.
graphics::Rect placed(graphics::Size size, const graphics::Rect& in, int alignment) {
    return MobileUsable::layoutFrame(graphics::Rect({0, 0}, size), graphics::Rect({0, 0}, in.size), alignment);
}

}  // namespace

MoodSettingsCell::MoodSettingsCell(const graphics::Rect& frame) : ui::TableViewCell(frame) {
    setReuseIdentifier(kStandardCellId);
    setUp();
}

std::shared_ptr<MoodSettingsCell> MoodSettingsCell::make() {
    auto cell = std::make_shared<MoodSettingsCell>();
    std::weak_ptr<MoodSettingsCell> weak = cell;
    cell->rightSwitch_->addAction(ui::ControlEventValueChanged, [weak](ui::Control&) {
        if (auto self = weak.lock()) self->rightSwitchValueChanged();
    });
    return cell;
}

std::shared_ptr<MoodSettingsCell> MoodSettingsCell::dequeue(ui::TableView& table) {
    auto cell = std::dynamic_pointer_cast<MoodSettingsCell>(table.dequeueReusableCellWithIdentifier(kStandardCellId));
    return cell ? cell : make();
}

void MoodSettingsCell::setUp() {
    const graphics::Rect bounds = this->bounds();
    backgroundImage_ = std::make_shared<ui::ImageView>(bounds);
    backgroundImage_->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
    contentView()->addSubview(backgroundImage_);
    img_ = std::make_shared<ui::ImageView>(graphics::Rect(10, (bounds.size.height - 24) / 2, 24, 24));
    contentView()->addSubview(img_);
    label_ = std::make_shared<ui::Label>(graphics::Rect(44, 10, bounds.size.width - 100, 24));
    contentView()->addSubview(label_);
    descLabel_ = std::make_shared<ui::Label>(graphics::Rect(0, 10, 120, 24));
    descLabel_->setTextAlignment(graphics::TextAlignment::Right);
    descLabel_->setHidden(true);
    contentView()->addSubview(descLabel_);
    arrowImage_ = std::make_shared<ui::ImageView>(graphics::Rect(bounds.size.width - 30, 12, 20, 20));
    contentView()->addSubview(arrowImage_);
    rightSwitch_ = std::make_shared<CVSwitch>();
    rightSwitch_->setHidden(true);
    contentView()->addSubview(rightSwitch_);
    activityIndicator_ = std::make_shared<ui::ActivityIndicator>(ui::ActivityIndicatorStyle::Gray);
    contentView()->addSubview(activityIndicator_);
}

void MoodSettingsCell::setPosition(int32_t position) {
    position_ = position;
    label_->setFont(graphics::Font::named("HelveticaNeue", 17));
    descLabel_->setFont(graphics::Font::named("HelveticaNeue-Light", 15));
    if (position == 4) {
        backgroundImage_->setImage({});
        backgroundImage_->setHighlightedImage({});
        return;
    }
    const graphics::Image row = ui::imageNamed(std::string("moodSettingsRow") + positionName(position) + "7");
    backgroundImage_->setImage(row);
    backgroundImage_->setHighlightedImage(
        displayMode_ == 1 ? graphics::Image() : MoodSettingsUtils::invertColorBackground(row, MoodColors::background7()));
    if (needChevron_) arrowImage_->setImage(MoodSettingsUtils::invertColor(ui::imageNamed("chevron"), MoodColors::background7()));
    if (needCheckmark_) arrowImage_->setImage(ui::imageNamed("checkbox"));
    descLabel_->setHidden(true);
}

void MoodSettingsCell::setButtonImage(const graphics::Image& image) {
    if (!image.isNull()) {
        img_->setImage(image);
        img_->setHighlightedImage(MoodSettingsUtils::invertColor(image, graphics::Color::white()));
        return;
    }
    const graphics::Rect frame = this->frame();
    if (label_->textAlignment() == graphics::TextAlignment::Center)
        label_->setFrame(graphics::Rect(frame.origin.x, label_->y(), frame.size.width, label_->height()));
    else
        label_->setFrame(graphics::Rect(frame.origin.x + 30, label_->y(), frame.size.width - 55, label_->height()));
}

void MoodSettingsCell::setTextAlignment1(graphics::TextAlignment alignment) {
    if (!label_->text().empty()) label_->setTextAlignment(alignment);
}

void MoodSettingsCell::setDescription(const std::string& text) {
    descLabel_->setText(text);
    descLabel_->setHidden(false);
}

void MoodSettingsCell::setEnabled(bool enabled) {
    label_->setTextColor(enabled ? graphics::Color::black() : graphics::Color::gray(0.5));
}

void MoodSettingsCell::rightSwitchValueChanged() {
    if (switchDelegate_) switchDelegate_->rightSwitchValueChanged(index_, rightSwitch_->isOn());
}

void MoodSettingsCell::layoutSubviews() {
    ui::TableViewCell::layoutSubviews();
    const graphics::Rect cell = bounds();
    backgroundImage_->setFrame(cell);
    if (position_ == 3 && centerLabelAtSingleMode_) {
        label_->setWidth(cell.size.width - 20);
        label_->setFrame(placed(label_->frame().size, cell, 0));
    }
    graphics::Rect sw = placed(rightSwitch_->frame().size, cell, 4);
    rightSwitch_->setFrame(sw.offsetBy(-20, 0));
    graphics::Rect desc = placed(descLabel_->frame().size, cell, 4);
    descLabel_->setFrame(desc.offsetBy(-25, 0));
    auto centreY = [&](const std::shared_ptr<ui::View>& v) { v->setY((cell.size.height - v->height()) / 2); };
    switch (displayMode_) {
    case 0:
        arrowImage_->setHidden(true);
        break;
    case 1: {
        label_->setHidden(false);
        descLabel_->setHidden(false);
        arrowImage_->setHidden(false);
        img_->setHidden(true);
        rightSwitch_->setHidden(true);
        activityIndicator_->stopAnimating();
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
        arrowImage_->setFrame(graphics::Rect(cell.size.width - 32 - 10, (cell.size.height - 32) / 2, 32, 32));
        const double titleWidth = MobileUsable::requiredLabelTextSizeWhenHeightFixed(*label_).width;
        label_->setFrame(graphics::Rect(30, label_->y(), titleWidth, 24));
        centreY(label_);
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
        label_->setTextAlignment(graphics::TextAlignment::Center);
        break;
    default:
        break;
    }
}

MoodSettingsNoneCell::MoodSettingsNoneCell(const graphics::Rect& frame) : ui::TableViewCell(frame) {
    setReuseIdentifier(kStandardNoneCellId);
    label_ = std::make_shared<ui::Label>(graphics::Rect(10, 10, frame.size.width - 20, 24));
    label_->setTextColor(colorText());
    contentView()->addSubview(label_);
}

graphics::Color MoodSettingsNoneCell::colorText() { return graphics::Color(91 / 255.0, 79 / 255.0, 59 / 255.0, 1); }

void MoodSettingsNoneCell::layoutSubviews() {
    ui::TableViewCell::layoutSubviews();
    label_->setX((bounds().size.width - label_->width()) / 2);
}

MoodSettingsHeaderCell::MoodSettingsHeaderCell(const graphics::Rect& frame) : ui::TableViewCell(frame) {
    setReuseIdentifier(kStandardHeaderCellId);
    header_ = std::make_shared<ui::Label>(graphics::Rect(15, 10, frame.size.width - 30, 24));
    contentView()->addSubview(header_);
}

MoodSettingsSeparatorCell::MoodSettingsSeparatorCell(const graphics::Rect& frame) : ui::TableViewCell(frame) {
    setReuseIdentifier(kStandardSeparatorCellId);
}
