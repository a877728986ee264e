#pragma once
#include <memory>
#include <string>

#include "app/core/MoodViewController.h"

// The export screen. For now its title and Back, which pops it; entering the background looks for it in
// the settings stack.
class MoodExportViewController : public MoodViewController {
public:
    explicit MoodExportViewController(const std::string& nibName = "MoodExportViewController",
                                      std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodViewController(nibName, std::move(bundle)) {}

    void bindInterface(ui::InterfaceBindings& bindings) override;
    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }
    // Interface-file action of the Back button.
    void back();
};
