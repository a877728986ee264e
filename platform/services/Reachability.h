#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace services {

// Whether the internet can be reached: a default route (IPv4 or IPv6) through an interface that is up. Asked
// afresh each time; nothing is sent.
class Reachability {
public:
    static bool isInternetReachable();
    // The answer from the kernel's tables: /proc/net/route and /proc/net/ipv6_route, the interface's
    // flags from /sys/class/net/<name>/flags (IFF_UP).
    static bool systemAnswer();
    // The routes' texts parsed: whether a default route names an interface `isUp` accepts.
    static bool hasDefaultRoute(std::string_view ipv4Routes, std::string_view ipv6Routes,
                                const std::function<bool(const std::string& interface)>& isUp);
    // Tests: a fixed answer in place of the system's (nullopt: the system's again).
    static void setFakeAnswer(std::optional<bool> reachable);
};

}  // namespace services
