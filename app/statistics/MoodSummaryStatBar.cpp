/*
 * Shows one average as a coloured bar with a number, or a notice when there is too little data.
 * Construction loads the interface file, which fills the outlets through bindInterface, then
 * scales the fonts and starts in the notice state. After that setMoodLevel does all the work,
 * deriving every width and position from the level.
 */
#include "app/statistics/MoodSummaryStatBar.h"

#include <cstdio>

#include "app/core/MoodAppDelegate.h"
#include "app/core/support/MobileUsableDevice.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "platform/foundation/Log.h"
#include "platform/ui/ViewClassRegistry.h"

namespace {

// Where the title sits, by device class.
constexpr double kTitleX[] = {325, 287, 311, 272, 217, 311, 272, 217};

}  // namespace

MoodSummaryStatBar::MoodSummaryStatBar() : MoodSummaryStatBar(graphics::Rect(0, 0, 300, 30)) {}

MoodSummaryStatBar::MoodSummaryStatBar(const graphics::Rect& frame) : ui::View(frame) {
    foundation::Error error;
    // A failed load is only logged and leaves outlets null, hence the null checks throughout.
    if (!ui::InterfaceLoader::load("MoodSummaryStatBar", this, &error))
        foundation::logError("summary", "MoodSummaryStatBar: " + error.description);
    for (const auto& label : {titleLabel_, notEnoughDataLabel_, levelLabel_}) {
        if (label) label->setFont(MoodAppDelegate::adjustedFont(label->font()));
    }
    if (contentView_) addSubview(contentView_);
    setBackgroundColor(std::nullopt);
    setMoodLevel(-1);
}

void MoodSummaryStatBar::bindInterface(ui::InterfaceBindings& bindings) {
    bindings.outlet("titleLabel", titleLabel_);
    bindings.outlet("notEnoughDataLabel", notEnoughDataLabel_);
    bindings.outlet("barContainer", barContainer_);
    bindings.outlet("levelLabel", levelLabel_);
    bindings.outlet("barView", barView_);
    bindings.outlet("contentView", contentView_);
}

void MoodSummaryStatBar::setMoodLevel(double level) {
    moodLevel_ = level;
    if (level < 0) {
        if (barContainer_) barContainer_->setHidden(true);
        if (notEnoughDataLabel_) notEnoughDataLabel_->setHidden(false);
        return;
    }
    if (barContainer_) barContainer_->setHidden(false);
    if (notEnoughDataLabel_) notEnoughDataLabel_->setHidden(true);
    const int family = MoodDeviceClass();
    // Level 7.5 gives 150 + 66 = 216, or 196 on class 7; the number then sits at x 194 and the
    // coloured part is 180 wide.
    const double length = 20 * level + (family == 7 ? 46 : 66);
    if (barContainer_) barContainer_->setWidth(length);
    if (levelLabel_) {
        levelLabel_->setX(length - 22);
        char text[32];
        std::snprintf(text, sizeof text, "%.1lf", level);
        levelLabel_->setText(text);
    }
    if (barView_) {
        barView_->setWidth(length - 36);
        barView_->setBackgroundColor(MoodLevelsPresentation::defaultMoodLevels()->interpolatedColorForMoodLevel(level));
    }
    // A class outside 0..7 takes the last entry, 217, so the table is not read out of bounds.
    if (titleLabel_) titleLabel_->setX(kTitleX[family >= 0 && family <= 7 ? family : 7]);
}

namespace {
// Runs at static initialisation, so the class is known by name before an interface file asks for
// it.
const ui::ViewClassRegistration registration(
    [](ui::ViewClassRegistry& r) { r.registerClass<MoodSummaryStatBar>("MoodSummaryStatBar", "View"); });
}  // namespace
