/*
 * Fills a calendar day cell from a day number and a list of entries. setRecords rebuilds the
 * colour strip and hands one chosen entry to updateDayView, which shows its thumbnail through the
 * shared image loader, a placeholder, or a plain background for a day without entries. Controls
 * missing from the interface are skipped, and a press is passed to the delegate with the cell's
 * date. The placeholder picture is shared by the cells and guarded by a mutex.
 */
#include "app/history/MoodDayView.h"

#include <cmath>
#include <mutex>

#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/support/MoodColorHelpers.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "platform/graphics/TextLayout.h"
#include "platform/ui/ImageLoader.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewClassRegistry.h"

namespace {

constexpr double kLabelRightInset = 6;
constexpr double kLabelTop = 3;

// Guards placeholder, which is null until emptyImage first draws it and again after
// resetEmptyImage.
std::mutex placeholderMutex;
graphics::Image placeholder;

const ui::ViewClassRegistration registration([](ui::ViewClassRegistry& r) { r.registerClass<MoodDayView>("MoodDayView", "MoodView"); });

// False for a null record, a missing description and a missing or empty name alike, so callers
// need no checks of their own.
bool hasThumbName(const std::shared_ptr<MoodRecord>& record) {
    auto description = record ? record->moodDescription() : nullptr;
    return description && !description->thumbName().value_or("").empty();
}

}  // namespace

MoodDayView::MoodDayView(const graphics::Rect& frame) : MoodView(frame) {}

std::shared_ptr<MoodDayView> MoodDayView::create(const graphics::Rect& frame) {
    auto view = MoodView::make<MoodDayView>(frame);
    if (view->imageView_) {
        view->imageView_->setContentMode(ui::ContentMode::ScaleAspectFill);
        view->imageView_->setClipsToBounds(true);
    }
    return view;
}

void MoodDayView::bindInterface(ui::InterfaceBindings& bindings) {
    bindings.outlet("imageView", imageView_);
    bindings.outlet("dayLabel", dayLabel_);
    bindings.outlet("lineView", lineView_);
    bindings.outlet("button", button_);
    bindings.action("buttonPressed", [this](ui::Control&) { buttonPressed(); });
}

void MoodDayView::setDay(int64_t day) {
    day_ = day;
    if (!dayLabel_) return;
    dayLabel_->setText(std::to_string(day + 1));
    const auto size = graphics::measureText(graphics::AttributedString(dayLabel_->text(), {.font = dayLabel_->font()}));
    // Right-aligned by measured width: in a cell 46 wide, text 8 wide starts at 46 - 8 - 6 = 32. A
    // wider number grows to the left.
    dayLabel_->setFrame({width() - size.width - kLabelRightInset, kLabelTop, size.width, size.height});
}

std::shared_ptr<MoodRecord> MoodDayView::imageRecord(const std::vector<std::shared_ptr<MoodRecord>>& records) {
    for (const auto& record : records) {
        if (hasThumbName(record)) return record;
    }
    return records.empty() ? nullptr : records.front();
}

void MoodDayView::setRecords(std::vector<std::shared_ptr<MoodRecord>> records) {
    records_ = std::move(records);
    if (lineView_) {
        // The loop runs over a copy, since removing a segment changes the subview list being
        // walked.
        for (const auto& segment : std::vector<std::shared_ptr<ui::View>>(lineView_->subviews())) segment->removeFromSuperview();
    }
    updateDayView(imageRecord(records_));
    if (!lineView_ || records_.empty()) return;
    auto levels = MoodLevelsPresentation::defaultMoodLevels();
    // Equal shares: three entries in a cell 60 wide give segments of 20 at 0, 20 and 40.
    const double segment = width() / double(records_.size());
    for (std::size_t i = 0; i < records_.size(); ++i) {
        auto view = std::make_shared<ui::View>(graphics::Rect(segment * double(i), 0, segment, lineView_->height()));
        view->setUserInteractionEnabled(false);
        if (levels) view->setBackgroundColor(levels->interpolatedColorForMoodLevel(double(records_[i]->moodLevel())));
        lineView_->addSubview(view);
    }
}

void MoodDayView::updateDayView(const std::shared_ptr<MoodRecord>& record) {
    if (!imageView_) return;
    auto loader = ui::ImageLoader::shared();
    // Whatever this cell asked for before is no longer wanted.
    loader->cancel(*imageView_);
    imagePath_.reset();
    if (!record) {
        imageView_->setImage({});
        imageView_->setBackgroundColor(colorFromHex(0xF8F8F8));
        if (dayLabel_) dayLabel_->setTextColor(colorFromHex(0x646464));
        return;
    }
    if (dayLabel_) dayLabel_->setTextColor(graphics::Color(1, 1, 1, 1));
    imageView_->setBackgroundColor(graphics::Color(0, 0, 0, 0));
    if (!hasThumbName(record)) {
        imageView_->setImage(emptyImage(bounds().size));
        return;
    }
    // Cleared before loading, so a cell used again does not show its former picture in the
    // meantime.
    imageView_->setImage({});
    // A name not of the image store's own form gives no path: the cell stays empty.
    imagePath_ = MoodDescription::imageURLForName(record->moodDescription()->thumbName());
    if (!imagePath_) return;
    const double scale = ui::Screen::main().scale();
    const auto size = imageView_->bounds().size;
    // The size is given in pixels, rounded up: 45.5 points at scale 2 are 91, and 33.3 are 67.
    loader->loadImage(imageView_, *imagePath_, {std::ceil(size.width * scale), std::ceil(size.height * scale)}, scale);
}

void MoodDayView::buttonPressed() {
    if (delegate_) delegate_->didDayViewPressed(year_, month_, day_ + 1, !records_.empty());
}

graphics::Image MoodDayView::emptyImage(graphics::Size size) {
    // The lock is held through the drawing, so two first callers cannot both draw. Once the
    // picture exists, size is ignored.
    std::lock_guard<std::mutex> lock(placeholderMutex);
    if (!placeholder.isNull()) return placeholder;
    auto sheet = std::make_shared<ui::View>(graphics::Rect({0, 0}, size));
    sheet->setBackgroundColor(colorFromHex(0xCE5123));
    const graphics::Color white(1, 1, 1, 1);
    // At a height of 46 the long line lies at 24 and the short one at 31.
    auto line = std::make_shared<ui::View>(graphics::Rect(8, size.height - 22, size.width - 16, 1));
    line->setBackgroundColor(white);
    sheet->addSubview(line);
    auto shortLine = std::make_shared<ui::View>(graphics::Rect(8, size.height - 15, 16, 1));
    shortLine->setBackgroundColor(white);
    sheet->addSubview(shortLine);
    placeholder = sheet->snapshot(ui::Screen::main().scale());
    return placeholder;
}

void MoodDayView::resetEmptyImage() {
    std::lock_guard<std::mutex> lock(placeholderMutex);
    placeholder = {};
}
