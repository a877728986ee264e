#include "app/settings/MoodHelpViewController.h"

#include "platform/ui/NavigationController.h"

void MoodHelpViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    bindings.action("back", [this](ui::Control&) { back(); });
    bindings.action("showTutorial", [this](ui::Control&) { showTutorial(); });
}

void MoodHelpViewController::back() {
    if (auto receiver = delegate()) receiver->viewControllerDone(sharedAs<ui::ViewController>());
}

void MoodHelpViewController::showTutorial() {
    // The tutorial screen joins here once it exists.
}

void MoodHelpViewController::viewControllerDone(const std::shared_ptr<ui::ViewController>& controller) {
    auto navigation = navigationController();
    if (navigation && navigation->topViewController() == controller) navigation->popViewController(true);
}
