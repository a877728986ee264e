#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/core/MoodViewController.h"
#include "app/core/controls/MoodLocalizedLabel.h"
#include "app/reminders/MoodReminder.h"
#include "platform/services/AudioPlayer.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TableView.h"

// One sound of the picker: a button over the whole row, the sound's name and the check mark. Parts from the
// file "MoodSoundCellTableViewCell"; used as a plain view.
class MoodSoundCellTableViewCell : public ui::TableViewCell, public ui::InterfaceOwner {
public:
    explicit MoodSoundCellTableViewCell(const graphics::Rect& frame = graphics::Rect(0, 0, 320, 44));
    const std::shared_ptr<ui::Button>& button() const { return button_; }
    const std::shared_ptr<MoodLocalizedLabel>& label() const { return label_; }
    const std::shared_ptr<ui::ImageView>& checkboxImageView() const { return checkboxImageView_; }

    void bindInterface(ui::InterfaceBindings& bindings) override;
    void awakeFromInterface() override;
    void layoutSubviews() override;

private:
    std::shared_ptr<ui::Button> button_;
    std::shared_ptr<MoodLocalizedLabel> label_;
    std::shared_ptr<ui::ImageView> checkboxImageView_;
};

// The 15 reminder sounds with the reminder's one checked; a pick previews the sound and goes straight into
// the reminder being edited (the editor's Save stores it, its Cancel drops it).
class MoodReminderSoundViewController : public MoodViewController, public services::AudioPlayerDelegate {
public:
    explicit MoodReminderSoundViewController(const std::string& nibName = "MoodReminderSoundViewController",
                                             std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodViewController(nibName, std::move(bundle)) {}
    ~MoodReminderSoundViewController() override;

    // The path of a reminder sound among the bundle's sounds; none for the default one or a missing file.
    static std::optional<std::string> soundPath(const std::string& filename);

    void setCurrentReminder(std::shared_ptr<MoodReminder> reminder) { currentReminder_ = std::move(reminder); }
    const std::shared_ptr<MoodReminder>& currentReminder() const { return currentReminder_; }

    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }

    void setCheck(int64_t index, bool play);
    void selectIndex(int64_t index);
    void buttonTouchDown(ui::Control& button);
    void buttonTouchUpOutside(ui::Control& button);
    void buttonClick(ui::Control& button);
    void backClick();
    void audioPlayerDidFinishPlaying(services::AudioPlayer& player, bool successfully) override;

    int64_t selectedIndex() const { return selectedIndex_; }
    const std::vector<std::shared_ptr<MoodSoundCellTableViewCell>>& rows() const { return rows_; }
    const std::shared_ptr<services::AudioPlayer>& player() const { return player_; }

private:
    std::shared_ptr<MoodSoundCellTableViewCell> createCellForIndex(size_t index);
    std::shared_ptr<MoodSoundCellTableViewCell> rowOf(const ui::Control& button) const;

    std::shared_ptr<MoodReminder> currentReminder_;
    std::vector<std::string> names_;
    std::vector<std::shared_ptr<MoodSoundCellTableViewCell>> rows_;
    int64_t selectedIndex_ = 0;
    std::shared_ptr<services::AudioPlayer> player_;
    std::shared_ptr<ui::ScrollView> scrollView_;
    std::shared_ptr<const ui::InterfaceNib> cellNib_;
};
