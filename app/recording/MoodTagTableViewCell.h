#pragma once
#include <cstdint>
#include <memory>

#include "platform/ui/Button.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"

class MoodTag;

// True unless the interface orientation is one of the two landscape ones (3 and 4).
bool MoodOrientationIsNotLandscape(int64_t orientation);

class MoodTagCellEditDelegate {
public:
    virtual ~MoodTagCellEditDelegate() = default;
    virtual void tagEdit(const std::shared_ptr<MoodTag>& tag) = 0;
    virtual void tagDelete(const std::shared_ptr<MoodTag>& tag) = 0;
};

// A row of a tag completion list: name, unit and how many entries carry the tag, with edit and delete buttons
// where the list offers them. Its frames are computed from the device class and the orientation.
class MoodTagTableViewCell : public ui::TableViewCell, public ui::InterfaceOwner {
public:
    explicit MoodTagTableViewCell(const graphics::Rect& frame = {});
    // The row of the interface file "MoodTagTableViewCell" (its last top-level object); null when it fails.
    static std::shared_ptr<MoodTagTableViewCell> loadFromInterface();
    static const char* reuseIdentifier() { return "MoodTagTableViewCellIdentifier"; }
    // The row width of the layout for the device class and orientation.
    static double rowWidth(int deviceClass, bool fourInch, bool landscape);

    void bindInterface(ui::InterfaceBindings& bindings) override;

    std::shared_ptr<MoodTag> moodTag() const { return moodTag_.lock(); }
    void setMoodTag(const std::shared_ptr<MoodTag>& tag);
    int64_t index() const { return index_; }
    void setIndex(int64_t index) { index_ = index; }
    bool hideButtons() const { return hideButtons_; }
    void setHideButtons(bool hide);
    std::shared_ptr<MoodTagCellEditDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<MoodTagCellEditDelegate> delegate) { delegate_ = std::move(delegate); }
    void updateItems();
    void firstButtonClicked();
    void deleteButtonClicked();

    const std::shared_ptr<ui::TextField>& nameTextField() const { return nameTextField_; }
    const std::shared_ptr<ui::TextField>& unitTextField() const { return unitTextField_; }
    const std::shared_ptr<ui::Label>& freqLabel() const { return freqLabel_; }
    const std::shared_ptr<ui::Button>& editButton() const { return editButton_; }
    const std::shared_ptr<ui::Button>& deleteButton() const { return deleteButton_; }
    const std::shared_ptr<ui::View>& backView() const { return backView_; }

private:
    std::weak_ptr<MoodTag> moodTag_;
    std::weak_ptr<MoodTagCellEditDelegate> delegate_;
    int64_t index_ = 0;
    bool hideButtons_ = false;
    std::shared_ptr<ui::TextField> nameTextField_, unitTextField_;
    std::shared_ptr<ui::Label> freqLabel_;
    std::shared_ptr<ui::Button> editButton_, deleteButton_;
    std::shared_ptr<ui::View> backView_;
};
