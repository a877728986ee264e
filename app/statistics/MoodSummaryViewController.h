#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/core/MoodViewController.h"
#include "app/core/controls/ButtonGroupController.h"
#include "platform/foundation/Bundle.h"

// The Summary tab (interface file "MoodSummaryViewController", "X" on notched phones): three pages, one shown
// at a time in the content view and chosen by the three buttons: the totals page, the top tags of positive
// moods and of negative moods. The pages are made with the tab and live as long as it does; the page shown
// survives switching tabs.
class MoodSummaryViewController : public MoodViewController, public ButtonGroupDelegate {
public:
    explicit MoodSummaryViewController(const std::string& nibName = "MoodSummaryViewController",
                                       std::shared_ptr<foundation::Bundle> bundle = nullptr);
    ~MoodSummaryViewController() override;

    // The page leaves the content view and the controller hierarchy; the new one takes the content view's bounds
    // and its button is selected. While the tab shows, both get their appearance calls.
    void setCurrentContentController(const std::shared_ptr<ui::ViewController>& controller);
    // Shows the page of the selected index; an index outside the pages changes nothing.
    void buttonGroupSelectionChanged(ButtonGroupController& group) override;

    const std::vector<std::shared_ptr<ui::ViewController>>& controllers() const { return controllers_; }
    const std::shared_ptr<ui::ViewController>& currentContentController() const { return currentContentController_; }
    const std::shared_ptr<ui::View>& contentView() const { return contentView_; }
    ButtonGroupController& buttonGroupController() { return *buttonGroupController_; }
    const std::vector<std::shared_ptr<ui::Button>>& pageButtons() const { return pageButtons_; }

    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;
    bool shouldAutorotate() const override { return true; }
    unsigned supportedInterfaceOrientations() const override { return ui::InterfaceOrientationMaskPortrait; }
    ui::InterfaceOrientation preferredInterfaceOrientationForPresentation() const override {
        return ui::InterfaceOrientation::Portrait;
    }
    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }

private:
    std::shared_ptr<ui::View> contentView_;
    std::vector<std::shared_ptr<ui::Button>> pageButtons_;
    std::unique_ptr<ButtonGroupController> buttonGroupController_ = std::make_unique<ButtonGroupController>();
    std::vector<std::shared_ptr<ui::ViewController>> controllers_;
    std::shared_ptr<ui::ViewController> currentContentController_;
};
