#pragma once
#include <memory>

#include "app/recording/MoodMenuItemView.h"
#include "app/statistics/MoodTopTagRanking.h"

class MoodLevelsPresentation;

namespace ui {
class ImageView;
class Label;
}  // namespace ui

// One top-tag row: the colour of the tag's average level, "#Name 7.5" on the left and a white disclosure
// arrow on the right. Built once from the tag's copied figures and never updated.
class MoodSummaryLevelView : public MoodMenuItemView {
public:
    MoodSummaryLevelView(const graphics::Rect& frame, const MoodTopTagFigures& tag);
    // With the level colours already read, for a column of rows.
    MoodSummaryLevelView(const graphics::Rect& frame, const MoodTopTagFigures& tag, const MoodLevelsPresentation* levels);

    const std::shared_ptr<ui::ImageView>& arrowView() const { return arrow_; }
    const std::shared_ptr<ui::Label>& titleLabel() const { return title_; }

private:
    std::shared_ptr<ui::ImageView> arrow_;
    std::shared_ptr<ui::Label> title_;
};
