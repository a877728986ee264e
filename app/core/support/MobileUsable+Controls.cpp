/*
 * Small conveniences over buttons, navigation and labels, with the window lookup and text
 * measuring left to the layout helpers.
 */
#include "app/core/support/MobileUsableControls.h"
#include "app/core/support/MobileUsableLayout.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"

void MobileUsableControls::setTitle(const std::string& title, ui::Button& button) {
    for (unsigned state : {ui::ControlStateNormal, ui::ControlStateHighlighted, ui::ControlStateDisabled})
        button.setTitle(title, state);
}

// Pops the stack first, then dismisses from the root controller of the window that keyWindow
// finds; without a window or root only the pop happens.
void MobileUsableControls::displayRootViewControllerOfNavigationController(ui::NavigationController& navigation,
                                                                           bool animated) {
    navigation.popToRootViewController(animated);
    if (auto window = MobileUsableLayout::keyWindow())
        if (auto root = window->rootViewController()) root->dismissViewController(animated);
}

// Measures at the label's present height with the width unbounded; a label without a font gives a
// zero size.
graphics::Size MobileUsableControls::requiredLabelTextSizeWhenHeightFixed(const ui::Label& label) {
    return MobileUsableLayout::requiredTextSizeWithFixedHeight(label.text(), label.font(), label.frame().size.height);
}
