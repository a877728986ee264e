#include "app/settings/MoodHelpViewController.h"

#include "app/core/MoodTutorialViewController.h"
#include "platform/ui/NavigationController.h"

void MoodHelpViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodModalStackRoot::bindInterface(bindings);
    bindings.action("back", [this](ui::Control&) { back(); });
    bindings.action("showTutorial", [this](ui::Control&) { showTutorial(); });
}

void MoodHelpViewController::back() {
    reportDone();
}

void MoodHelpViewController::showTutorial() {
    auto navigation = navigationController();
    if (!navigation) return;
    auto tutorial = std::make_shared<MoodTutorialViewController>();
    tutorial->setDelegate(sharedAs<MoodHelpViewController>());
    navigation->pushViewController(tutorial, true);
}

void MoodHelpViewController::viewControllerDone(const std::shared_ptr<ui::ViewController>& controller) {
    auto navigation = navigationController();
    if (navigation && navigation->topViewController() == controller) navigation->popViewController(true);
}
