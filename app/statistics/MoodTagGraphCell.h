#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/core/model/MoodTag.h"
#include "app/statistics/graph/MoodThirdValue.h"
#include "platform/graphics/Color.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"

// A label drawn with a soft shadow inside its rounded edge: the count badge of a tag row.
class MoodInnerShadowLabel : public ui::Label {
public:
    using ui::Label::Label;
    void draw(graphics::Canvas& canvas, const graphics::Rect& rect) override;
};

// One valued tag with one unit in the graph screen's drawer: name, range and unit, the number of notes, the
// colour of the tag's average level behind the row and, when the tag is drawn, its line colour (else a
// question mark).
class MoodTagGraphCell : public ui::TableViewCell {
public:
    using ui::TableViewCell::TableViewCell;
    static std::string reuseIdentifier() { return "TagCell"; }
    // The file's last top-level object with its outlets bound, or null when the file holds no such row.
    static std::shared_ptr<MoodTagGraphCell> fromNib(const ui::InterfaceNib& nib);
    // The line colour of the n-th drawn tag (1..7); clear for 0; none outside 0..7.
    static std::optional<graphics::Color> lineColor(int32_t checked);
    // Half the colour plus three times pure red, component by component.
    static graphics::Color countLabelColor(const graphics::Color& color);

    void awakeFromNib();
    // Read by setMoodTag, so it comes first.
    void setThirdValue(const std::shared_ptr<MoodThirdValue>& value) { thirdValue_ = value; }
    void setMoodTag(std::shared_ptr<MoodTag> tag);
    void setChecked(int32_t checked);
    void setColorTag(const graphics::Color& color);
    void textLabelWidthChange(int64_t extra);

    const std::shared_ptr<MoodTag>& moodTag() const { return moodTag_; }
    int32_t checked() const { return checked_; }
    std::shared_ptr<MoodThirdValue> thirdValue() const { return thirdValue_.lock(); }
    const std::optional<graphics::Color>& colorTag() const { return colorTag_; }

    const std::shared_ptr<ui::Label>& nameTagLabel() const { return nameTagLabel_; }
    const std::shared_ptr<ui::Label>& unitTagLabel() const { return unitTagLabel_; }
    const std::shared_ptr<MoodInnerShadowLabel>& countLabel() const { return countLabel_; }
    const std::shared_ptr<ui::View>& backView() const { return backView_; }
    const std::shared_ptr<ui::ImageView>& questionImageView() const { return questionImageView_; }
    const std::shared_ptr<ui::View>& questionView() const { return questionView_; }
    const std::shared_ptr<ui::View>& countBackView() const { return countBackView_; }
    const std::shared_ptr<ui::View>& selectedColorView() const { return selectedColorView_; }

private:
    std::shared_ptr<MoodTag> moodTag_;
    std::weak_ptr<MoodThirdValue> thirdValue_;
    int32_t checked_ = 0;
    std::optional<graphics::Color> colorTag_;
    std::shared_ptr<ui::Label> nameTagLabel_, unitTagLabel_;
    std::shared_ptr<MoodInnerShadowLabel> countLabel_;
    std::shared_ptr<ui::View> backView_, questionView_, countBackView_, selectedColorView_;
    std::shared_ptr<ui::ImageView> questionImageView_;
};
