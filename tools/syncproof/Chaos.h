#pragma once
// What the proof's run offers the tables that disturb it (kills at named points and from outside, faults of
// the shared folder, hostile files), and what such a table is told while the run goes on. The run keeps the
// workload, the journal and the oracle; a table only acts on devices and on the folder.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "tests/support/SyncPeerProcess.h"

namespace syncproof {

class Proof {
public:
    virtual ~Proof() = default;
    virtual size_t deviceCount() const = 0;
    virtual testsupport::SyncPeerProcess& peer(size_t device) = 0;
    virtual std::string deviceName(size_t device) const = 0;
    virtual std::string home(size_t device) const = 0;
    virtual std::string cloud() const = 0;
    // The run's folder, outside which nothing may be touched but the sentinel's.
    virtual std::string root() const = 0;
    // Kills the device (when running) and starts it again with these extra syncpeer arguments, which stay
    // for its later restarts until replaced.
    virtual bool restart(size_t device, const std::vector<std::string>& arguments) = 0;
    // Whether the device's last start stopped at its checkpoint: in place of its ready line (the engine's
    // own start-up) or of the answer to its first command (the launch's first sync).
    virtual bool startedAtCheckpoint(size_t device) const = 0;
    // A new device with a home of its own, started, not connected: its index.
    virtual std::optional<size_t> addDevice() = 0;
    virtual bool idle(size_t device) = 0;
    // Waits until every device's folder holds what the others wrote (at once over one shared folder).
    virtual bool carried() = 0;
    // One step of the device's own seeded workload; `choice` (0 to 99) forces its kind (0: an insert), the
    // stream still drawing the word it would have.
    virtual void operate(size_t device, std::optional<uint64_t> choice = std::nullopt) = 0;
    // The identifier of the device's last insert of the workload.
    virtual std::string lastInserted(size_t device) const = 0;
    // A command of the workload's: journalled when acknowledged, uncertain when cut.
    virtual bool send(size_t device, const std::string& command) = 0;
    virtual bool fail(const std::string& why) = 0;
};

class Chaos {
public:
    virtual ~Chaos() = default;
    // How many devices the table adds in the run (addDevice), for the homes the transport keeps ready.
    virtual int devicesAdded() const { return 0; }
    // Extra syncpeer arguments of a device's first start.
    virtual std::vector<std::string> arguments(size_t /*device*/) { return {}; }
    // After each step of the workload (every device has had its turn).
    virtual void afterStep(Proof&, int /*step*/) {}
    // Takes a command to a device in the table's own way (cut from outside, say); nothing leaves it to the run.
    virtual std::optional<foundation::Dictionary> call(Proof&, size_t /*device*/, const std::string& /*command*/) {
        return std::nullopt;
    }
    // The device printed a line that answers nothing (a checkpoint reached). True when the table handled it
    // (the device killed and started again): the command in flight is then uncertain.
    virtual bool stopped(Proof&, size_t /*device*/, const foundation::Dictionary& /*line*/) { return false; }
    // Before the convergence rounds: what is off for them goes off now.
    virtual void beforeRounds(Proof&) {}
    // After the oracle: the table's own ends. An empty `failure` stays empty when they held.
    virtual void judge(Proof&, std::string& /*failure*/) {}
};

// The kills table: every named checkpoint once, and kill -9 from outside at seeded moments. `only` names one
// row to run alone (empty: the whole table).
std::unique_ptr<Chaos> makeKills(uint64_t seed, const std::string& only);
// The faults table over the local folder, every device started with syncpeer's faulty file system.
std::unique_ptr<Chaos> makeFaults(uint64_t seed, const std::string& only);
// The hostile files table: event files forged from the event model dropped into the folder.
std::unique_ptr<Chaos> makeHostile(uint64_t seed, const std::string& only);

}  // namespace syncproof
