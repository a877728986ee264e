#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "app/core/controls/CVSwitch.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"

// The reuse identifiers every settings-style screen shares.
inline constexpr const char* kStandardCellId = "standardCellId";
inline constexpr const char* kStandardNoneCellId = "kStandardNoneCellId";
inline constexpr const char* kStandardHeaderCellId = "kStandardHeaderCellId";
inline constexpr const char* kStandardSeparatorCellId = "kStandardSeparatorCellId";

class MoodSettingsCellSwitchDelegate {
public:
    virtual ~MoodSettingsCellSwitchDelegate() = default;
    virtual void rightSwitchValueChanged(int64_t index, bool value) = 0;
};

// The grouped settings row: icon, title, optional description, accessory image, right switch and activity
// indicator. Position: 0 top, 1 middle, 2 bottom, 3 single, 4 no background. Display mode: 0 standard,
// 1 title with description, 2 title with check mark, 3 centred title. Its parts come from the interface file
// "MoodSettingsCell", as those of the plain and header rows come from theirs.
class MoodSettingsCell : public ui::TableViewCell, public ui::InterfaceOwner {
public:
    explicit MoodSettingsCell(const graphics::Rect& frame = graphics::Rect(0, 0, 320, 44));
    // Registers the files of the row, plain and header cells with the table under their reuse identifiers.
    static void registerCellFiles(ui::TableView& table);
    // A fresh row from its file, under kStandardCellId; null (logged) when the file cannot be read.
    static std::shared_ptr<MoodSettingsCell> make();
    // The table's free or new row under kStandardCellId (its file registered); null when none can be made.
    static std::shared_ptr<MoodSettingsCell> dequeue(ui::TableView& table);

    void setPosition(int32_t position);
    int32_t position() const { return position_; }
    void setDisplayMode(int32_t mode) { displayMode_ = mode; }
    int32_t displayMode() const { return displayMode_; }
    void setNeedChevron(bool need) { needChevron_ = need; }
    bool needChevron() const { return needChevron_; }
    void setNeedCheckmark(bool need) { needCheckmark_ = need; }
    void setCenterLabelAtSingleMode(bool center) { centerLabelAtSingleMode_ = center; }
    void setIndex(int64_t index) { index_ = index; }
    int64_t index() const { return index_; }
    void setSwitchDelegate(MoodSettingsCellSwitchDelegate* delegate) { switchDelegate_ = delegate; }
    MoodSettingsCellSwitchDelegate* switchDelegate() const { return switchDelegate_; }
    void setButtonImage(const graphics::Image& image);
    void setTextAlignment1(graphics::TextAlignment alignment);
    void setDescription(const std::string& text);
    void setNeedSwitch(bool need) { rightSwitch_->setHidden(!need); }
    void setDefaultRightSwitchState(bool on) { rightSwitch_->setOn(on, false); }
    void setEnabled(bool enabled);
    void rightSwitchValueChanged();

    const std::shared_ptr<ui::ImageView>& backgroundImage() const { return backgroundImage_; }
    const std::shared_ptr<ui::ImageView>& arrowImage() const { return arrowImage_; }
    const std::shared_ptr<ui::ImageView>& img() const { return img_; }
    const std::shared_ptr<ui::Label>& label() const { return label_; }
    const std::shared_ptr<ui::Label>& descLabel() const { return descLabel_; }
    const std::shared_ptr<CVSwitch>& rightSwitch() const { return rightSwitch_; }
    const std::shared_ptr<ui::ActivityIndicator>& activityIndicator() const { return activityIndicator_; }

    void layoutSubviews() override;
    void bindInterface(ui::InterfaceBindings& bindings) override;
    void awakeFromInterface() override;

private:
    int32_t position_ = 0, displayMode_ = 0;
    bool needChevron_ = false, needCheckmark_ = false, centerLabelAtSingleMode_ = false;
    int64_t index_ = 0;
    MoodSettingsCellSwitchDelegate* switchDelegate_ = nullptr;  // the screen, which owns its table
    std::shared_ptr<ui::ImageView> backgroundImage_, arrowImage_, img_;
    std::shared_ptr<ui::Label> label_, descLabel_;
    std::shared_ptr<CVSwitch> rightSwitch_;
    std::shared_ptr<ui::ActivityIndicator> activityIndicator_;
};

// A plain text row.
class MoodSettingsNoneCell : public ui::TableViewCell, public ui::InterfaceOwner {
public:
    explicit MoodSettingsNoneCell(const graphics::Rect& frame = graphics::Rect(0, 0, 320, 44));
    // The table's free or new row under kStandardNoneCellId (its file registered), or null.
    static std::shared_ptr<MoodSettingsNoneCell> dequeue(ui::TableView& table);
    static graphics::Color colorText();
    const std::shared_ptr<ui::Label>& label() const { return label_; }
    void layoutSubviews() override;
    void bindInterface(ui::InterfaceBindings& bindings) override;
    void awakeFromInterface() override;

private:
    std::shared_ptr<ui::Label> label_;
};

// A section header row.
class MoodSettingsHeaderCell : public ui::TableViewCell, public ui::InterfaceOwner {
public:
    explicit MoodSettingsHeaderCell(const graphics::Rect& frame = graphics::Rect(0, 0, 320, 44));
    // The table's free or new row under kStandardHeaderCellId (its file registered), or null.
    static std::shared_ptr<MoodSettingsHeaderCell> dequeue(ui::TableView& table);
    const std::shared_ptr<ui::Label>& header() const { return header_; }
    void bindInterface(ui::InterfaceBindings& bindings) override;
    void awakeFromInterface() override;

private:
    std::shared_ptr<ui::Label> header_;
};

// An empty spacer row.
class MoodSettingsSeparatorCell : public ui::TableViewCell {
public:
    explicit MoodSettingsSeparatorCell(const graphics::Rect& frame = graphics::Rect(0, 0, 320, 44));
};
