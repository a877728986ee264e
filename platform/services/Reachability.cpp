/*
 * Decides whether the internet is reachable by reading the kernel's routing tables, unless a test
 * has fixed the answer. The parser takes the tables as text and the interface check as a function,
 * so it can run without the real system files. The IPv4 table is searched first, and the first
 * usable default route in either table settles the answer.
 */
#include "platform/services/Reachability.h"

#include <net/if.h>

#include <atomic>
#include <sstream>

#include "platform/foundation/FileManager.h"

namespace services {

namespace {
// -1: the system's answer; 0 or 1: the fake's.
std::atomic<int> fakeAnswer{-1};

// A file that cannot be read becomes empty text, which holds no routes and no flags, so a failure
// counts as not reachable.
std::string readSmall(const std::string& path) {
    foundation::FileReadOptions options;
    options.maxSize = 4 << 20;
    return foundation::readRegularFile(path, options).value_or("");
}
}  // namespace

void Reachability::setFakeAnswer(std::optional<bool> reachable) { fakeAnswer = reachable ? (*reachable ? 1 : 0) : -1; }

bool Reachability::isInternetReachable() {
    // Loaded once into a local, so the test and the answer use the same value even if another
    // thread changes the fake in between.
    const int fake = fakeAnswer.load();
    return fake >= 0 ? fake == 1 : systemAnswer();
}

bool Reachability::hasDefaultRoute(std::string_view ipv4Routes, std::string_view ipv6Routes,
                                   const std::function<bool(const std::string&)>& isUp) {
    // /proc/net/route: "Iface Destination Gateway Flags ..." in hex; a default route has destination and mask 0
    // and the RTF_UP flag.
    std::istringstream v4{std::string(ipv4Routes)};
    std::string line;
    std::getline(v4, line);  // the header
    while (std::getline(v4, line)) {
        std::istringstream fields(line);
        std::string interface, destination, gateway, flags, refcnt, use, metric, mask;
        // The mask is the eighth column; lines with fewer are skipped and later columns are not
        // read.
        if (!(fields >> interface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
        // The flags are hexadecimal: "0003" has the lowest bit set, so that route is up.
        const unsigned long flagBits = std::strtoul(flags.c_str(), nullptr, 16);
        if (destination == "00000000" && mask == "00000000" && (flagBits & 0x1) && interface != "lo" && isUp(interface))
            return true;
    }
    // /proc/net/ipv6_route: destination, prefix length, source, source length, next hop, metric, refcnt, use,
    // flags, interface.
    std::istringstream v6{std::string(ipv6Routes)};
    // Unlike the IPv4 table, this one has no header, so its first line is already a route.
    while (std::getline(v6, line)) {
        std::istringstream fields(line);
        std::string destination, length, source, sourceLength, hop, metric, refcnt, use, flags, interface;
        if (!(fields >> destination >> length >> source >> sourceLength >> hop >> metric >> refcnt >> use >> flags >>
              interface))
            continue;
        const unsigned long flagBits = std::strtoul(flags.c_str(), nullptr, 16);
        // RTF_UP, and not a reject route (RTF_REJECT 0x200).
        if (destination == std::string(32, '0') && length == "00" && (flagBits & 0x1) && !(flagBits & 0x200) &&
            interface != "lo" && isUp(interface))
            return true;
    }
    return false;
}

bool Reachability::systemAnswer() {
    return hasDefaultRoute(readSmall("/proc/net/route"), readSmall("/proc/net/ipv6_route"), [](const std::string& name) {
        // The name becomes part of a path, so one with a slash or ".." counts as down and no file
        // is read for it.
        if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) return false;
        const auto flags = readSmall("/sys/class/net/" + name + "/flags");
        // The file holds text such as "0x1003", whose prefix strtoul accepts in base 16; here the
        // IFF_UP bit is set. Empty text gives 0, which is down.
        return (std::strtoul(flags.c_str(), nullptr, 16) & IFF_UP) != 0;
    });
}

}  // namespace services
