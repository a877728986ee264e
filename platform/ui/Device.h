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
    // This program's identifier on this device: a UUID made the first time it is asked for in a data root and
    // kept in "Library/identifierForVendor", so it survives restarts and differs between device homes. A file
    // that does not hold a UUID is replaced by a fresh one.
    std::string identifierForVendor() const;

private:
    InterfaceOrientation orientation_ = InterfaceOrientation::Portrait;
};

}  // namespace ui
