#pragma once
#include <memory>
#include <string>

#include "app/core/MoodViewController.h"

// The reminder list. For now its title and Back, which pops it.
class MoodRemindersViewController : public MoodViewController {
public:
    explicit MoodRemindersViewController(const std::string& nibName = "MoodRemindersViewController",
                                         std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodViewController(nibName, std::move(bundle)) {}

    void bindInterface(ui::InterfaceBindings& bindings) override;
    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }
    // Interface-file action of the Back button.
    void back();
};
