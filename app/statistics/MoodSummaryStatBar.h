#pragma once
#include <memory>

#include "platform/ui/InterfaceFile.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

// One average bar of the totals page (interface file "MoodSummaryStatBar", the bar its owner): a title, a bar
// in the level's colour whose length follows the average, the average as text, or a too-little-data label.
class MoodSummaryStatBar : public ui::View, public ui::InterfaceOwner {
public:
    MoodSummaryStatBar();
    explicit MoodSummaryStatBar(const graphics::Rect& frame);

    double moodLevel() const { return moodLevel_; }
    // Below 0: too little data.
    void setMoodLevel(double level);

    void bindInterface(ui::InterfaceBindings& bindings) override;

    const std::shared_ptr<ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<ui::Label>& notEnoughDataLabel() const { return notEnoughDataLabel_; }
    const std::shared_ptr<ui::View>& barContainer() const { return barContainer_; }
    const std::shared_ptr<ui::Label>& levelLabel() const { return levelLabel_; }
    const std::shared_ptr<ui::View>& barView() const { return barView_; }
    const std::shared_ptr<ui::View>& contentView() const { return contentView_; }

private:
    std::shared_ptr<ui::Label> titleLabel_;
    std::shared_ptr<ui::Label> notEnoughDataLabel_;
    std::shared_ptr<ui::View> barContainer_;
    std::shared_ptr<ui::Label> levelLabel_;
    std::shared_ptr<ui::View> barView_;
    std::shared_ptr<ui::View> contentView_;
    double moodLevel_ = 0;
};
