/*
 * Holds the one shared Device and answers for the machine's name and a lasting identifier. The
 * name is looked up anew on each call, while the identifier is read back from its file and made
 * only when that holds no UUID. One mutex guards the machine-info path, another the identifier
 * file.
 */
#include "platform/ui/Device.h"

#include <unistd.h>

#include <cctype>
#include <mutex>

#include "platform/foundation/Crypto.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/SystemInfo.h"

namespace ui {

Device& Device::current() {
    static Device device;
    return device;
}

// Assigns into the existing object, so references from current() stay valid.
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
        // The path is copied under the lock and the file read after its release. An unset path
        // means the standard one.
        path = machineInfoPath.value_or("/etc/machine-info");
    }
    if (auto info = foundation::readOSRelease({path})) {
        if (auto pretty = info->find("PRETTY_HOSTNAME"); pretty != info->end() && !pretty->second.empty())
            return pretty->second;
    }
    // gethostname may leave a cut-off name unterminated; the zeroed last byte, kept out of the
    // size, ends it.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0]) return host;
    return "Desktop";
}

namespace {
std::mutex vendorMutex;

bool isUUIDString(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}
}  // namespace

std::string Device::identifierForVendor() const {
    // Held from read to write, so two threads asking first get the same identifier.
    std::lock_guard lock(vendorMutex);
    const std::string path = foundation::libraryDirectoryPath() + "/identifierForVendor";
    foundation::FileReadOptions options;
    options.maxSize = 64;
    if (auto kept = foundation::readRegularFile(path, options)) {
        std::string text = *kept;
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
        if (isUUIDString(text)) return text;
    }
    std::string fresh = foundation::uuidString();
    foundation::Error error;
    foundation::createDirectory(foundation::libraryDirectoryPath(), true);
    // A failed write is only logged: the caller still gets a UUID, but the next call may make
    // another.
    if (!foundation::writeFileAtomically(path, fresh + "\n", &error))
        foundation::logError("Device", "identifierForVendor not kept: " + error.localizedDescription());
    return fresh;
}

}  // namespace ui
