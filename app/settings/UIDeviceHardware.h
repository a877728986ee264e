#pragma once
#include <string>
#include <string_view>

// The hardware model of this device and its marketing name, for the feedback mail. The model is what
// uname(2) calls the machine ("x86_64", "aarch64"): this program is the phone's simulator on a desktop.
class UIDeviceHardware {
public:
    static std::string platform();
    // The name of the table for platform(); an identifier not in it is answered unchanged.
    static std::string platformString();
    static std::string platformString(std::string_view identifier);
};
