#include "platform/ui/Device.h"

#include <unistd.h>

#include <mutex>

#include "platform/foundation/SystemInfo.h"

namespace ui {

Device& Device::current() {
    static Device device;
    return device;
}

void Device::resetCurrent() { current() = Device(); }

namespace {
std::mutex machineInfoMutex;
std::optional<std::string> machineInfoPath;
}  // namespace

void Device::setMachineInfoPath(std::optional<std::string> path) {
    std::lock_guard lock(machineInfoMutex);
    machineInfoPath = std::move(path);
}

std::string Device::name() const {
    std::string path;
    {
        std::lock_guard lock(machineInfoMutex);
        path = machineInfoPath.value_or("/etc/machine-info");
    }
    if (auto info = foundation::readOSRelease({path})) {
        if (auto pretty = info->find("PRETTY_HOSTNAME"); pretty != info->end() && !pretty->second.empty())
            return pretty->second;
    }
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0]) return host;
    return "Desktop";
}

}  // namespace ui
