/*
 * Turns a hardware identifier into a readable device name by searching a fixed table from top to
 * bottom. The call without arguments feeds the machine name reported by the system into the same
 * lookup, and an identifier the table lacks comes back as it is, so the caller has something to
 * show for new hardware too.
 */
#include "app/settings/UIDeviceHardware.h"

#include <utility>

#include "platform/foundation/SystemInfo.h"

namespace {

// Keys are compared as whole strings, so the order of rows has no effect while the keys stay
// unique; with a duplicate the earlier row would win. Two keys share the name "Simulator", so a
// name cannot be turned back into one identifier.
constexpr std::pair<std::string_view, std::string_view> kModelNames[] = {
    {"iPhone1,1", "iPhone (1st generation)"},
    {"iPhone1,2", "iPhone 3G"},
    {"iPhone2,1", "iPhone 3GS"},
    {"iPhone3,1", "iPhone 4 (GSM)"},
    {"iPhone3,2", "iPhone 4 (GSM, 2nd revision)"},
    {"iPhone3,3", "iPhone 4 (Verizon)"},
    {"iPhone4,1", "iPhone 4S"},
    {"iPhone5,1", "iPhone 5 (GSM)"},
    {"iPhone5,2", "iPhone 5 (GSM+CDMA)"},
    {"iPhone5,3", "iPhone 5c (GSM)"},
    {"iPhone5,4", "iPhone 5c (GSM+CDMA)"},
    {"iPhone6,1", "iPhone 5s (GSM)"},
    {"iPhone6,2", "iPhone 5s (GSM+CDMA)"},
    {"iPhone7,2", "iPhone 6"},
    {"iPhone7,1", "iPhone 6 Plus"},
    {"iPhone8,1", "iPhone 6s"},
    {"iPhone8,2", "iPhone 6s Plus"},
    {"iPhone8,4", "iPhone SE"},
    {"iPhone9,1", "iPhone 7 (GSM+CDMA)"},
    {"iPhone9,3", "iPhone 7 (GSM)"},
    {"iPhone9,2", "iPhone 7 Plus (GSM+CDMA)"},
    {"iPhone9,4", "iPhone 7 Plus (GSM)"},
    {"iPhone10,1", "iPhone 8 (GSM+CDMA)"},
    {"iPhone10,4", "iPhone 8 (GSM)"},
    {"iPhone10,2", "iPhone 8 Plus (GSM+CDMA)"},
    {"iPhone10,5", "iPhone 8 Plus (GSM)"},
    {"iPhone10,3", "iPhone X (GSM+CDMA)"},
    {"iPhone10,6", "iPhone X (GSM)"},
    {"iPhone11,2", "iPhone XS"},
    {"iPhone11,6", "iPhone XS Max"},
    {"iPhone11,8", "iPhone XR"},
    {"iPhone12,1", "iPhone 11"},
    {"iPhone12,3", "iPhone 11 Pro"},
    {"iPhone12,5", "iPhone 11 Pro Max"},
    {"iPhone12,8", "iPhone SE (2nd generation)"},
    {"iPhone13,1", "iPhone 12 mini"},
    {"iPhone13,2", "iPhone 12"},
    {"iPhone13,3", "iPhone 12 Pro"},
    {"iPhone13,4", "iPhone 12 Pro Max"},
    {"iPod1,1", "iPod Touch (1st generation)"},
    {"iPod2,1", "iPod Touch (2nd generation)"},
    {"iPod3,1", "iPod Touch (3rd generation)"},
    {"iPod4,1", "iPod Touch (4th generation)"},
    {"iPod5,1", "iPod Touch (5th generation)"},
    {"iPod7,1", "iPod Touch (6th generation)"},
    {"iPod9,1", "iPod Touch (7th generation) (2019)"},
    {"i386", "Simulator"},
    {"x86_64", "Simulator"},
};

}  // namespace

std::string UIDeviceHardware::platform() { return foundation::machineName(); }

// The temporary string from platform() lives until the full expression ends, so the view taken of
// it stays valid during the lookup.
std::string UIDeviceHardware::platformString() { return platformString(platform()); }

// The match is exact and case-sensitive: "iPhone10,3" gives "iPhone X (GSM+CDMA)", while "aarch64"
// has no row and falls through to the last line.
std::string UIDeviceHardware::platformString(std::string_view identifier) {
    for (const auto& [model, name] : kModelNames) {
        if (identifier == model) return std::string(name);
    }
    return std::string(identifier);
}
