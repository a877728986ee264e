#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/Path.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layer.h"
#include "platform/ui/TableView.h"

class MoodLevelsPresentation;

// One record's row of the bar list: a bar along the cell's x axis whose length grows with the level, the
// level's number beyond its end, and a raised form for the selected record.
class MoodHistoryTableCell : public ui::TableViewCell {
public:
    static constexpr double kBarBase = 26;
    static constexpr double kLabelLength = 16;

    MoodHistoryTableCell();
    explicit MoodHistoryTableCell(const graphics::Rect& frame);

    static const char* cellIdentifier() { return "MoodHistoryTableCell"; }
    // A new cell from the parsed interface file "MoodHistoryTableCell" (null when it cannot be built).
    static std::shared_ptr<MoodHistoryTableCell> fromNib(const ui::InterfaceNib& nib);

    const std::shared_ptr<ui::Label>& moodLabel() const { return moodLabel_; }
    const std::shared_ptr<ui::View>& moodLabelContainer() const { return moodLabelContainer_; }
    const std::optional<std::string>& uniqueIdentifier() const { return uniqueIdentifier_; }
    void setUniqueIdentifier(std::optional<std::string> identifier) { uniqueIdentifier_ = std::move(identifier); }
    int64_t moodLevel() const { return moodLevel_; }
    // Fills the bar with the level's colour from `levels` (the list's snapshot of the levels file).
    void setMoodLevel(int64_t level, const MoodLevelsPresentation* levels);
    double fillerWidthPerLevel() const { return fillerWidthPerLevel_; }
    void setFillerWidthPerLevel(double width) { fillerWidthPerLevel_ = width; }
    double moodBarWidthPerLevel() const { return fillerWidthPerLevel_; }
    bool visuallySelected() const { return visuallySelected_; }
    void setVisuallySelected(bool selected, bool animated);
    void setVisuallySelected(bool selected) { setVisuallySelected(selected, false); }

    const std::shared_ptr<ui::ShapeLayer>& barShapeLayer() const { return barShapeLayer_; }
    const std::shared_ptr<ui::GradientLayer>& barGradientLayer() const { return barGradientLayer_; }
    const std::shared_ptr<ui::GradientLayer>& barGradientHighlightLayer() const { return barGradientHighlightLayer_; }

    graphics::Rect barRectWithLevel(int64_t level, bool raised) const;
    graphics::Path barShapePathWithLevel(int64_t level, bool raised) const;

    void awakeFromNib();
    void prepareForReuse() override;
    void setSelected(bool selected, bool animated) override;
    void setHighlighted(bool highlighted, bool animated) override;

private:
    void setUpLayers();
    void updateBarLayersAnimated(bool animated);
    void updateBarGradients();

    std::shared_ptr<ui::Label> moodLabel_;
    std::shared_ptr<ui::View> moodLabelContainer_;
    std::optional<std::string> uniqueIdentifier_;
    int64_t moodLevel_ = 0;
    double fillerWidthPerLevel_ = 0;
    bool visuallySelected_ = false;
    bool showsOutline_ = false;
    std::shared_ptr<ui::ShapeLayer> barShapeLayer_;
    std::shared_ptr<ui::GradientLayer> barGradientLayer_;
    std::shared_ptr<ui::GradientLayer> barGradientHighlightLayer_;
};
