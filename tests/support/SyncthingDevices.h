#pragma once
// N device homes in a test's temporary root, each with its own syncthing on loopback, sharing one folder:
// the cloud-documents container of every home. Keys come from `syncthing generate`; the config is written
// whole from our template before any start (no discovery, relays, NAT, usage or crash reports, upgrades or
// browser; GUI/REST on a free 127.0.0.1 port with a key of ours). Each instance runs in its own process group,
// is started and stopped by the test, and never outlives the fixture. Header only; the caller links services.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/UserDefaults.h"
#include "platform/services/CloudDocuments.h"
#include "platform/services/Keychain.h"
#include "platform/services/SyncthingClient.h"

namespace testsupport {

// Waits in real time, in short steps, until `condition` holds or `seconds` have passed; answers whether it held.
inline bool waitFor(const std::function<bool()>& condition, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A TCP port on 127.0.0.1 that nobody listens on at the moment of asking.
inline int freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("no free loopback port");
    }
    int port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

inline std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline void writeWholeFile(const std::string& path, const std::string& contents) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

class SyncthingDevices {
public:
    static constexpr const char* kFolderID = "mooddiary-cloud";
    static constexpr const char* kIgnoreLine = "(?d).*.tmp-*";

    struct Device {
        std::string name;
        std::string home;           // the device's data root
        std::string syncthingHome;  // keys, config, index
        std::string folder;         // the shared folder: the home's cloud-documents container
        std::string deviceID;
        std::string apiKey;
        int guiPort = 0;
        int listenPort = 0;
        pid_t group = 0;  // the process group of the running instance (its monitor's pid), 0 when stopped
        std::vector<pid_t> groups;  // its group and its child's, known once it answers
        bool answered = false;      // its instance has answered once
        std::string address() const { return "http://127.0.0.1:" + std::to_string(guiPort); }
        std::shared_ptr<services::SyncthingClient> client() const {
            return std::make_shared<services::SyncthingClient>(address(), apiKey);
        }
    };

    // Makes `count` homes under `root` ("device-a", "device-b", ...), their keys and configs, and signs each
    // home in to the shared folder. Nothing runs until start().
    // `maxRecvKbps` slows every pull down (0: no limit), so that a test can catch files while they are needed.
    SyncthingDevices(const std::string& root, int count, int maxRecvKbps = 0) : maxRecvKbps_(maxRecvKbps) {
        // Orphaned syncthing children are reaped here, not left to whatever runs as pid 1.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        std::mt19937_64 random(0x5eed + count);  // fixed: the keys only need to differ between homes
        for (int i = 0; i < count; ++i) {
            Device device;
            device.name = std::string("device-") + static_cast<char>('a' + i);
            device.home = root + "/" + device.name;
            device.syncthingHome = device.home + "/syncthing";
            device.folder = device.home + "/CloudDocuments";
            std::filesystem::create_directories(device.syncthingHome);
            std::filesystem::create_directories(device.folder);
            device.deviceID = generate(device.syncthingHome);
            static const char* alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
            for (int k = 0; k < 32; ++k) device.apiKey += alphabet[random() % 62];
            device.guiPort = freeLoopbackPort();
            device.listenPort = freeLoopbackPort();
            devices_.push_back(device);
        }
        for (auto& device : devices_) {
            writeWholeFile(device.syncthingHome + "/config.xml", configFor(device));
            writeWholeFile(device.folder + "/.stignore", std::string(kIgnoreLine) + "\n");
            signIn(device);
        }
    }
    ~SyncthingDevices() {
        for (size_t i = 0; i < devices_.size(); ++i) stop(static_cast<int>(i));
    }
    SyncthingDevices(const SyncthingDevices&) = delete;
    SyncthingDevices& operator=(const SyncthingDevices&) = delete;

    Device& operator[](int i) { return devices_.at(i); }
    int count() const { return static_cast<int>(devices_.size()); }

    // The home's settings and keychain name the folder, its ID, the REST address and the key.
    static void signIn(const Device& device) {
        auto settings = std::make_shared<foundation::UserDefaults>(services::CloudDocuments::settingsPathForHome(device.home));
        auto keychain = std::make_shared<services::FileKeychain>(services::CloudDocuments::keychainPathForHome(device.home));
        services::CloudDocuments documents(settings, keychain);
        documents.setAccount(kFolderID, device.folder, device.address(), device.apiKey);
        settings->synchronize();
    }

    // Starts the instance in its own process group; true once its REST interface answers (30 s at most).
    bool start(int i) {
        Device& device = devices_.at(i);
        if (device.group) return true;
        if (launch(i)) return true;
        // Its REST port may have been taken since the homes were made (a home can wait long for its first
        // start): before anything of the home has used it, it takes another.
        if (device.answered) return false;
        device.guiPort = freeLoopbackPort();
        writeWholeFile(device.syncthingHome + "/config.xml", configFor(device));
        signIn(device);
        return launch(i);
    }
    bool startAll() {
        for (int i = 0; i < count(); ++i)
            if (!start(i)) return false;
        return true;
    }

    // Asks the instance to shut down, waits for it (20 s at most), then ends its whole group by its id.
    void stop(int i) {
        Device& device = devices_.at(i);
        if (!device.group) return;
        device.client()->shutdown();
        waitFor([&] { return exited(device); }, 20);
        killGroup(device);
    }
    // The whole group at once, as a crash would end it.
    void kill9(int i) { killGroup(devices_.at(i)); }

private:
    // One start of the instance; true once its REST interface answers (30 s at most).
    bool launch(int i) {
        Device& device = devices_.at(i);
        pid_t pid = ::fork();
        if (pid < 0) return false;
        if (pid == 0) {
            ::setpgid(0, 0);
            int log = ::open((device.syncthingHome + "/syncthing.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (log >= 0) {
                ::dup2(log, 1);
                ::dup2(log, 2);
            }
            int null = ::open("/dev/null", O_RDONLY);
            if (null >= 0) ::dup2(null, 0);
            ::setenv("HOME", device.syncthingHome.c_str(), 1);
            ::setenv("STNOUPGRADE", "1", 1);
            ::unsetenv("STGUIADDRESS");
            ::unsetenv("STGUIAPIKEY");
            ::execlp("syncthing", "syncthing", "serve", "--home", device.syncthingHome.c_str(), "--no-browser",
                     "--no-restart", "--no-upgrade", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::setpgid(pid, pid);
        device.group = pid;
        auto client = device.client();
        bool answers = false;
        waitFor([&] { return (answers = client->ping()) || exited(device); }, 30);
        if (answers) {
            device.answered = true;
            device.groups = groupsOf(device);
            return true;
        }
        stop(i);
        return false;
    }

public:

    // Every process of the running instance: its monitor and what descends from it (the monitor starts its
    // child in a group of the child's own).
    std::vector<pid_t> processesOf(int i) const {
        std::vector<pid_t> pids;
        const Device& device = devices_.at(i);
        if (!device.group) return pids;
        std::map<pid_t, pid_t> parents;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::string stat = readWholeFile("/proc/" + name + "/stat");
            size_t close = stat.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream fields(stat.substr(close + 2));
            std::string state;
            pid_t parent = 0;
            fields >> state >> parent;
            if (state == "Z") continue;
            parents[static_cast<pid_t>(std::stol(name))] = parent;
        }
        std::vector<pid_t> frontier{device.group};
        while (!frontier.empty()) {
            pid_t pid = frontier.back();
            frontier.pop_back();
            if (!parents.count(pid)) continue;
            pids.push_back(pid);
            for (const auto& [child, parent] : parents)
                if (parent == pid) frontier.push_back(child);
        }
        // Orphans of a killed monitor still sit in its group.
        for (const auto& [pid, parent] : parents)
            if (::getpgid(pid) == device.group && std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
        return pids;
    }

    // Every socket of the instance's processes, as "tcp 127.0.0.1" or what else it is ("udp", "tcp 0.0.0.0",
    // "unix" ...), from /proc.
    std::vector<std::string> socketsOf(int i) const {
        std::map<std::string, std::string> byInode;
        auto table = [&](const std::string& file, const std::string& kind) {
            std::ifstream in(file);
            std::string line;
            std::getline(in, line);
            while (std::getline(in, line)) {
                std::istringstream fields(line);
                std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
                fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
                const std::string host = local.substr(0, local.find(':'));
                std::string what = kind;
                if (host == "0100007F") what += " 127.0.0.1";
                else if (host == "00000000000000000000000001000000") what += " ::1";
                else what += " " + host;
                byInode[inode] = what;
            }
        };
        for (pid_t pid : processesOf(i)) {
            const std::string base = "/proc/" + std::to_string(pid) + "/net/";
            table(base + "tcp", "tcp");
            table(base + "tcp6", "tcp");
            table(base + "udp", "udp");
            table(base + "udp6", "udp");
        }
        std::vector<std::string> sockets;
        for (pid_t pid : processesOf(i)) {
            std::error_code ec;
            for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
                std::error_code readError;
                const std::string target = std::filesystem::read_symlink(fd.path(), readError).string();
                if (target.rfind("socket:[", 0) != 0) continue;
                const std::string inode = target.substr(8, target.size() - 9);
                auto found = byInode.find(inode);
                sockets.push_back(found == byInode.end() ? "unix" : found->second);
            }
        }
        return sockets;
    }

    // Both instances see each other connected (30 s at most).
    bool waitConnected(int i, int j, double seconds = 30) {
        auto client = devices_.at(i).client();
        const std::string peer = devices_.at(j).deviceID;
        return waitFor(
            [&] {
                auto value = client->callJSON("GET", "/rest/system/connections");
                return value && value->operator[]("connections")[peer]["connected"].boolOr(false);
            },
            seconds);
    }
    // Every pair of running instances (a home never started is left out, as a device not yet set up).
    bool waitAllConnected(double seconds = 30) {
        for (int i = 0; i < count(); ++i)
            for (int j = 0; j < count(); ++j)
                if (i != j && running(i) && running(j) && !waitConnected(i, j, seconds)) return false;
        return true;
    }
    bool running(int i) const { return devices_.at(i).group != 0; }

    // The folder of each running instance is idle with nothing needed (`seconds` at most).
    bool waitInSync(double seconds = 60) {
        return waitFor(
            [&] {
                for (auto& device : devices_) {
                    if (!device.group) continue;
                    auto status = device.client()->callJSON(
                        "GET", std::string("/rest/db/status?folder=") + kFolderID);
                    if (!status) return false;
                    const std::string* state = (*status)["state"].asString();
                    if (!state || *state != "idle" || (*status)["needTotalItems"].integerOr(1) != 0) return false;
                    if ((*status)["inSyncFiles"].integerOr(-1) != (*status)["globalFiles"].integerOr(-2)) return false;
                }
                return true;
            },
            seconds);
    }

    // Every visible file of a container, by path, with its size.
    static std::map<std::string, uintmax_t> visibleFiles(const std::string& folder) {
        std::map<std::string, uintmax_t> files;
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
             it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (error) break;
            const std::string name = it->path().filename().string();
            // The folder changes while it is walked (syncthing pulls, a device removes): a file gone between
            // the walk and its stat is simply not there.
            std::error_code statError;
            if (!name.empty() && name.front() == '.') {
                if (it->is_directory(statError)) it.disable_recursion_pending();
                continue;
            }
            if (!it->is_regular_file(statError)) continue;
            const auto size = it->file_size(statError);
            if (!statError) files[it->path().lexically_relative(folder).string()] = size;
        }
        return files;
    }
    // A container's visible files, a line each with its size: a failed test's scene.
    static std::string listing(const std::string& folder) {
        std::string lines;
        for (const auto& [path, size] : visibleFiles(folder)) lines += "\n  " + path + " " + std::to_string(size);
        return lines;
    }
    // The last lines syncthing wrote for a home: what it saw of a failed test.
    std::string logTail(int i, std::size_t count = 30) const {
        std::ifstream in(devices_.at(i).syncthingHome + "/syncthing.log");
        std::deque<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
            if (lines.size() > count) lines.pop_front();
        }
        std::string text;
        for (const auto& line : lines) text += "\n  | " + line;
        return text;
    }
    // The running instances' containers hold the same files and syncthing has nothing left to do: its idle
    // state alone can come before its scan has seen what was just written.
    bool waitCarried(double seconds = 90) {
        const bool same = waitFor(
            [&] {
                const Device* first = nullptr;
                for (auto& device : devices_) {
                    if (!device.group) continue;
                    if (!first) first = &device;
                    else if (visibleFiles(first->folder) != visibleFiles(device.folder)) return false;
                }
                return true;
            },
            seconds);
        return same && waitInSync(seconds);
    }

private:
    static std::string generate(const std::string& home) {
        std::string command = "syncthing generate --home '" + home + "' --no-default-folder --skip-port-probing 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) throw std::runtime_error("syncthing generate did not start");
        std::string output;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        ::pclose(pipe);
        std::smatch match;
        if (!std::regex_search(output, match, std::regex("Device ID: ([A-Z0-9-]+)")))
            throw std::runtime_error("syncthing generate gave no device ID: " + output);
        return match[1];
    }

    std::string configFor(const Device& self) const {
        std::ostringstream xml;
        xml << "<configuration version=\"36\">\n";
        xml << "  <folder id=\"" << kFolderID << "\" label=\"MoodDiary\" path=\"" << self.folder
            << "\" type=\"sendreceive\" rescanIntervalS=\"3600\" fsWatcherEnabled=\"true\" fsWatcherDelayS=\"1\""
            << " ignorePerms=\"false\" autoNormalize=\"true\">\n";
        for (const auto& device : devices_) xml << "    <device id=\"" << device.deviceID << "\"></device>\n";
        xml << "    <order>oldestFirst</order>\n    <minDiskFree unit=\"%\">0</minDiskFree>\n  </folder>\n";
        for (const auto& device : devices_) {
            xml << "  <device id=\"" << device.deviceID << "\" name=\"" << device.name
                << "\" compression=\"metadata\" introducer=\"false\">\n";
            if (device.deviceID == self.deviceID) xml << "    <address>dynamic</address>\n";
            else xml << "    <address>tcp://127.0.0.1:" << device.listenPort << "</address>\n";
            xml << "  </device>\n";
        }
        xml << "  <gui enabled=\"true\" tls=\"false\" debugging=\"false\">\n"
            << "    <address>127.0.0.1:" << self.guiPort << "</address>\n"
            << "    <apikey>" << self.apiKey << "</apikey>\n    <theme>default</theme>\n  </gui>\n";
        xml << "  <options>\n"
            << "    <listenAddress>tcp://127.0.0.1:" << self.listenPort << "</listenAddress>\n"
            << "    <globalAnnounceEnabled>false</globalAnnounceEnabled>\n"
            << "    <localAnnounceEnabled>false</localAnnounceEnabled>\n"
            << "    <relaysEnabled>false</relaysEnabled>\n"
            << "    <natEnabled>false</natEnabled>\n"
            << "    <announceLANAddresses>false</announceLANAddresses>\n"
            << "    <crashReportingEnabled>false</crashReportingEnabled>\n"
            << "    <startBrowser>false</startBrowser>\n"
            << "    <urAccepted>-1</urAccepted>\n"
            << "    <autoUpgradeIntervalH>0</autoUpgradeIntervalH>\n"
            << "    <stunKeepaliveStartS>0</stunKeepaliveStartS>\n"
            << "    <reconnectionIntervalS>1</reconnectionIntervalS>\n"
            << "    <minHomeDiskFree unit=\"%\">0</minHomeDiskFree>\n"
            << "    <restartOnWakeup>false</restartOnWakeup>\n"
            << "    <maxRecvKbps>" << maxRecvKbps_ << "</maxRecvKbps>\n"
            << "    <limitBandwidthInLan>true</limitBandwidthInLan>\n"
            << "  </options>\n";
        xml << "</configuration>\n";
        return xml.str();
    }

    static bool exited(Device& device) {
        if (!device.group) return true;
        int status = 0;
        pid_t done = ::waitpid(device.group, &status, WNOHANG);
        return done == device.group || (done < 0 && errno == ECHILD);
    }

    void killGroup(Device& device) {
        if (!device.group) return;
        const pid_t group = device.group;
        // The monitor's child has a group of its own: each group is ended by its id.
        std::vector<pid_t> groups = device.groups;
        for (pid_t g : groupsOf(device))
            if (std::find(groups.begin(), groups.end(), g) == groups.end()) groups.push_back(g);
        if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(group);
        for (pid_t g : groups) ::kill(-g, SIGKILL);
        int status = 0;
        ::waitpid(group, &status, 0);
        // Orphans come to this process (a subreaper): reap them, until no group has a live member.
        waitFor(
            [&] {
                while (::waitpid(-1, &status, WNOHANG) > 0) {
                }
                for (pid_t g : groups)
                    if (::kill(-g, 0) == 0) return false;
                return true;
            },
            10);
        device.group = 0;
        device.groups.clear();
    }

    std::vector<pid_t> groupsOf(const Device& device) const {
        std::vector<pid_t> groups{device.group};
        for (pid_t pid : processesOf(static_cast<int>(&device - devices_.data()))) {
            pid_t g = ::getpgid(pid);
            if (g > 0 && std::find(groups.begin(), groups.end(), g) == groups.end()) groups.push_back(g);
        }
        return groups;
    }

    std::vector<Device> devices_;
    int maxRecvKbps_ = 0;
};

}  // namespace testsupport
