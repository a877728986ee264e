#pragma once
#include <memory>
#include <string>

#include "app/core/MoodViewController.h"

// The sync screen. For now its title and Back, which pops it.
class MoodSyncingViewController : public MoodViewController {
public:
    explicit MoodSyncingViewController(const std::string& nibName = "MoodSyncingViewController",
                                       std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodViewController(nibName, std::move(bundle)) {}

    void bindInterface(ui::InterfaceBindings& bindings) override;
    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }
    // Interface-file action of the Back button.
    void back();
};
