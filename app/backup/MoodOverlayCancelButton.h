#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/graphics/Geometry.h"
#include "platform/ui/Button.h"
#include "platform/ui/ProgressOverlay.h"

// The Cancel under the dimming overlay's message, as the backup and export screens show it: 90 points below
// the middle of `bounds`, on the "Button" picture. Answers the button, already in the overlay.
std::shared_ptr<ui::Button> addOverlayCancelButton(ui::ProgressOverlay& overlay, const graphics::Rect& bounds,
                                                   const std::string& title, const std::string& identifier,
                                                   std::function<void()> tapped);
