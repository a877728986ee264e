#pragma once
#include <memory>
#include <string>

#include "app/core/MoodViewController.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"

// The landscape graph screen, opened from the Mood Trend card in a landscape-only stack. For now its top bar
// with the title "Graph" and Done, which dismisses the stack; entering the background dismisses it too.
class MoodSummaryGraphViewController : public MoodViewController {
public:
    explicit MoodSummaryGraphViewController(const std::string& nibName = "MoodSummaryGraphViewController",
                   std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodViewController(nibName, std::move(bundle)) {}

    void doneClick();

    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;
    bool shouldAutorotate() const override { return true; }
    unsigned supportedInterfaceOrientations() const override { return ui::InterfaceOrientationMaskLandscape; }
    ui::InterfaceOrientation preferredInterfaceOrientationForPresentation() const override {
        return ui::InterfaceOrientation::LandscapeLeft;
    }

    const std::shared_ptr<ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<ui::Button>& doneButton() const { return doneButton_; }

private:
    std::shared_ptr<ui::Label> titleLabel_;
    std::shared_ptr<ui::Button> doneButton_;
};
