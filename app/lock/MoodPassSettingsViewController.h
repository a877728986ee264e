#pragma once
#include <memory>
#include <string>

#include "app/core/MoodViewController.h"

// The passcode settings. For now their title and Back, which pops them.
class MoodPassSettingsViewController : public MoodViewController {
public:
    explicit MoodPassSettingsViewController(const std::string& nibName = "MoodPassSettingsViewController",
                                            std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodViewController(nibName, std::move(bundle)) {}

    void bindInterface(ui::InterfaceBindings& bindings) override;
    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }
    // Interface-file action of the Back button.
    void back();
};
