#pragma once
#include <array>
#include <memory>
#include <string>

#include "platform/graphics/Color.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/Label.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/View.h"

class MoodCaptureEditView;

class MoodCaptureEditViewDelegate {
public:
    virtual ~MoodCaptureEditViewDelegate() = default;
    virtual void nextButtonClicked(long index) = 0;
    virtual void prevButtonClicked(long index) = 0;
    virtual void regisnButtonClicked() = 0;
    virtual void moodCaptureStartEditView(MoodCaptureEditView& view) = 0;
    virtual void moodCaptureEndEditView(MoodCaptureEditView& view) = 0;
};

// One row of the level editor: the level's number and its editable caption on a swatch of its colour.
class MoodCaptureEditView : public ui::View, public ui::InterfaceOwner, public ui::TextFieldDelegate {
public:
    explicit MoodCaptureEditView(const graphics::Rect& frame);
    // Loads "MoodCaptureEditView" with the row as its owner.
    static std::shared_ptr<MoodCaptureEditView> make(const graphics::Rect& frame);

    long levelIndex() const { return levelIndex_; }
    void setLevelIndex(long index);
    const graphics::Color& levelColor() const { return levelColor_; }
    void setLevelColor(const graphics::Color& color);
    // Reading gives the field's current text.
    std::string levelText() const;
    void setLevelText(const std::string& text);
    MoodCaptureEditViewDelegate* delegate() const { return delegate_; }
    void setDelegate(MoodCaptureEditViewDelegate* delegate) { delegate_ = delegate; }

    const std::shared_ptr<ui::View>& contentView() const { return contentView_; }
    const std::shared_ptr<ui::TextField>& textField() const { return textField_; }
    const std::shared_ptr<ui::Label>& indexLabel() const { return indexLabel_; }
    const std::shared_ptr<ui::SegmentedControl>& segmentController() const { return segmentController_; }
    // The keyboard bar of the field: previous, next, a flexible space and Done.
    const std::shared_ptr<ui::Toolbar>& toolbar() const { return toolbar_; }
    bool isSegmentEnabled(long segment) const { return segmentEnabled_[segment == 0 ? 0 : 1]; }

    void bindInterface(ui::InterfaceBindings& bindings) override;
    void textFieldDidBeginEditing(ui::TextField& field) override;
    bool textFieldShouldReturn(ui::TextField& field) override;

    // The toolbar's and the segments' steps.
    void previous();
    void next();
    void toolbarDone();

private:
    void setUp();
    void segmentChanged();

    long levelIndex_ = 0;
    graphics::Color levelColor_;
    MoodCaptureEditViewDelegate* delegate_ = nullptr;  // the editor, which owns the rows
    std::shared_ptr<ui::View> contentView_;
    std::shared_ptr<ui::TextField> textField_;
    std::shared_ptr<ui::Label> indexLabel_;
    std::shared_ptr<ui::SegmentedControl> segmentController_;
    std::shared_ptr<ui::Toolbar> toolbar_;
    std::array<bool, 2> segmentEnabled_{true, true};
};
