#pragma once
#include <memory>
#include <string>

#include "platform/graphics/Geometry.h"

namespace ui {
class Button;
class Label;
class NavigationController;
}  // namespace ui

// The button, label and navigation conveniences of MobileUsable. Stateless.
struct MobileUsableControls {
    // The same title for the normal, highlighted and disabled states.
    static void setTitle(const std::string& title, ui::Button& forTreeMainStatesOfButton);
    // Pops to the root, then asks the key window's root controller to dismiss what it presents.
    static void displayRootViewControllerOfNavigationController(ui::NavigationController& navigationController,
                                                                 bool animated);
    // The label's text in its own font at the label's current height, width unbounded.
    static graphics::Size requiredLabelTextSizeWhenHeightFixed(const ui::Label& label);
};
