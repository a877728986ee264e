#pragma once
#include "platform/ui/Screen.h"

namespace ui {

// The physical device: which way it is held. The shells turn it; the app may set it (to bring the interface
// back to portrait) and ask the interface to follow (ViewController::attemptRotationToDeviceOrientation).
class Device {
public:
    static Device& current();
    // Back to portrait (tests).
    static void resetCurrent();

    InterfaceOrientation orientation() const { return orientation_; }
    void setOrientation(InterfaceOrientation orientation) { orientation_ = orientation; }

private:
    InterfaceOrientation orientation_ = InterfaceOrientation::Portrait;
};

}  // namespace ui
