#pragma once
#include <memory>
#include <string>

#include "app/core/controls/CVModalViewControllerDelegate.h"
#include "app/settings/MoodModalStackRoot.h"
#include "platform/foundation/Bundle.h"

// The help menu, the root of a modal stack with a hidden bar: rows Tutorial, FAQ and About, and a back
// button that reports to its delegate, which dismisses the stack. The tutorial it pushes reports to it.
class MoodHelpViewController : public MoodModalStackRoot, public CVModalViewControllerDelegate {
public:
    explicit MoodHelpViewController(const std::string& nibName = "MoodHelpViewController",
                                    std::shared_ptr<foundation::Bundle> bundle = nullptr)
        : MoodModalStackRoot(nibName, std::move(bundle)) {}

    // Interface-file actions.
    void back();
    // Pushes the tutorial on this menu's stack.
    void showTutorial();
    void bindInterface(ui::InterfaceBindings& bindings) override;

    // A pushed tutorial that finishes goes back to the menu.
    void viewControllerDone(const std::shared_ptr<ui::ViewController>& controller) override;
};
