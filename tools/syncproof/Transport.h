#pragma once
// How the proof's devices share their files: one local folder that every device's manager is handed, or one
// container per device home kept in step by a syncthing per home on loopback. The run asks the transport for
// the homes and the devices' processes, and waits through it until what one device wrote is on the others.
#include <memory>
#include <string>
#include <vector>

#include "tests/support/SyncPeerProcess.h"

namespace syncproof {

class Transport {
public:
    virtual ~Transport() = default;
    virtual std::string name() const = 0;
    // Makes the homes of `devices` devices under `root` and starts whatever carries their files; `spare` more
    // homes wait for the devices a table adds (addHome).
    virtual bool start(const std::string& root, int devices, int spare, std::string* why) = 0;
    // Brings a spare home into the set: once it answers true, its folder holds what the others' hold.
    virtual bool addHome(int device, std::string* why) = 0;
    // Ends what start() started (idempotent).
    virtual void stop() = 0;
    virtual std::string home(int device) const = 0;
    // The whole app as that device, `more` added to its arguments; throws when it does not get ready.
    virtual std::unique_ptr<testsupport::SyncPeerProcess> startPeer(int device, const std::vector<std::string>& more) = 0;
    // The one folder every device is handed, where there is one (the tables act on it).
    virtual std::string folder() const { return {}; }
    // Waits until every device's folder holds what the others wrote and nothing is on its way; false (with
    // the reason) when that never came within the transport's bound.
    virtual bool carry(std::string* why) = 0;
    // The engine's files of every folder, path and size, one per line, sorted within each folder (the wake-up
    // records beside them change with every ping and are left out).
    virtual std::string engineListing() const = 0;
    // Whether `text` (an error's description) names a file in one of the folders.
    virtual bool namesFolderFile(const std::string& text) const = 0;
};

// "local" or "syncthing"; null for another name.
std::unique_ptr<Transport> makeTransport(const std::string& name);

}  // namespace syncproof
