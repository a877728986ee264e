#pragma once
#include <optional>
#include <string>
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
    // The name a person gave the machine: PRETTY_HOSTNAME of machine-info(5), else the host name.
    std::string name() const;
    // Where machine-info is read ("/etc/machine-info"; tests set another).
    static void setMachineInfoPath(std::optional<std::string> path);
    void setOrientation(InterfaceOrientation orientation) { orientation_ = orientation; }

private:
    InterfaceOrientation orientation_ = InterfaceOrientation::Portrait;
};

}  // namespace ui
