#pragma once
#include "platform/ui/Application.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Responder.h"

namespace testsupport {

// A fresh application, keyboard and first responder for the life of a test, and again afterwards.
class ScopedInterfaceState {
public:
    ScopedInterfaceState() { reset(); }
    ~ScopedInterfaceState() { reset(); }
    ScopedInterfaceState(const ScopedInterfaceState&) = delete;
    ScopedInterfaceState& operator=(const ScopedInterfaceState&) = delete;

private:
    static void reset() {
        ui::Responder::resetFirstResponder();
        ui::Keyboard::resetShared();
        ui::Application::resetShared();
    }
};

}  // namespace testsupport
