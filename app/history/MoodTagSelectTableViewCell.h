#pragma once
#include <memory>

#include "platform/ui/ImageView.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"

class MoodTag;

// A row of the tag panel: "#name frequency" and a tick when the tag is chosen.
class MoodTagSelectTableViewCell : public ui::TableViewCell {
public:
    static constexpr const char* kIdentifier = "kMoodTagSelectTableViewCellIdentifier";
    static double height() { return 30; }

    MoodTagSelectTableViewCell();
    explicit MoodTagSelectTableViewCell(const graphics::Rect& frame);
    // A new row from the interface file "MoodTagSelectTableViewCell", or a plain one when it cannot be read.
    static std::shared_ptr<MoodTagSelectTableViewCell> make();

    const std::shared_ptr<MoodTag>& moodTag() const { return moodTag_; }
    void setMoodTag(std::shared_ptr<MoodTag> tag);
    bool isSelected() const { return isSelected_; }
    void setIsSelected(bool selected);

    const std::shared_ptr<ui::Label>& label() const { return label_; }
    const std::shared_ptr<ui::ImageView>& checkImageView() const { return checkImageView_; }
    const std::shared_ptr<ui::View>& lineView() const { return lineView_; }

private:
    std::shared_ptr<MoodTag> moodTag_;
    bool isSelected_ = false;
    std::shared_ptr<ui::Label> label_;
    std::shared_ptr<ui::ImageView> checkImageView_;
    std::shared_ptr<ui::View> lineView_;
};
