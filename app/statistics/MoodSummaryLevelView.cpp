/*
 * Builds one list row for a tag: the base class gets a background colour taken from the tag's
 * average level, then the constructor adds an arrow image near the right edge and a fitted text
 * label at the left.
 */
#include "app/statistics/MoodSummaryLevelView.h"

#include "app/core/MoodAppDelegate.h"
#include "app/core/controls/MoodLocalizedLabel.h"
#include "app/core/model/MoodTag.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "app/statistics/MoodScrollMenu.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

namespace {
graphics::Color rowColor(const MoodTopTagFigures& tag, const MoodLevelsPresentation* levels) {
    return levels ? levels->interpolatedColorForMoodLevel(tag.averageMoodLevel()) : graphics::Color::black();
}
}  // namespace

// The raw pointer is used only while the constructor runs, to pick the row colour, and is not
// kept.
MoodSummaryLevelView::MoodSummaryLevelView(const graphics::Rect& frame, const MoodTopTagFigures& tag)
    : MoodSummaryLevelView(frame, tag, MoodLevelsPresentation::defaultMoodLevels().get()) {}

MoodSummaryLevelView::MoodSummaryLevelView(const graphics::Rect& frame, const MoodTopTagFigures& tag,
                                           const MoodLevelsPresentation* levels)
    : MoodMenuItemView(frame, rowColor(tag, levels)) {
    const double rowHeight = MoodScrollMenuRowHeight();
    // The arrow ends 10 points before the right edge: in a row 300 wide it spans 281 to 290.
    arrow_ = std::make_shared<ui::ImageView>(graphics::Rect{bounds().width() - 19, (rowHeight - 15) / 2, 9, 15});
    arrow_->setImage(ui::imageNamed("disclosureArrowWhite"));
    addSubview(arrow_);

    title_ = std::make_shared<ui::Label>(bounds());
    MoodWhiteLabel::setupLabel(*title_);
    title_->setAttributedText(MoodTag::attributedStringWithFontFize(
        tag.tagName, tag.averageMoodLevel(), 15 + MoodAppDelegate::adjustedFontSizeModifier()));
    title_->sizeToFit();
    addSubview(title_);
    // Centring needs the fitted height, so this follows sizeToFit.
    title_->setOrigin({8, (rowHeight - title_->height()) / 2});
}
