#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/Value.h"

namespace services {

inline constexpr const char* kCloudRecordsErrorDomain = "CloudRecordsErrorDomain";
// No record or subscription of that name.
inline constexpr long long kCloudRecordsUnknownItemError = 11;
// A name, type or field the records do not carry.
inline constexpr long long kCloudRecordsInvalidArgumentsError = 12;
// The folder could not be read or written.
inline constexpr long long kCloudRecordsServiceUnavailableError = 6;

// Record files larger than this are not read.
inline constexpr std::size_t kCloudRecordMaxFileSize = 64 * 1024;
// Records a query delivers before it hands back a cursor.
inline constexpr std::size_t kCloudRecordsQueryPageSize = 100;

// One record of the private database. Field values are strings, integers, reals, booleans, dates or small data.
struct CloudRecord {
    std::string recordType;
    std::string recordName;
    foundation::Dictionary fields;
    foundation::Date modificationDate;
};

// A query subscription on one record type (predicate always true).
struct CloudQuerySubscription {
    std::string subscriptionID;
    std::string recordType;
    // 1 on creation, 2 on update, 4 on deletion.
    long long options = 3;
    bool shouldSendContentAvailable = true;
    std::string alertLocalizationKey;
    bool shouldBadge = false;
};

// Where a query goes on: the type and how many records were delivered before.
struct CloudQueryCursor {
    std::string recordType;
    std::size_t offset = 0;
};

// Names and types that record files may carry: a generated name (letters, digits and hyphens, as a UUID) and a
// type of letters and digits beginning with a letter.
bool isCloudRecordName(const std::string& name);
bool isCloudRecordType(const std::string& type);

// The private database of the app's default container. Every completion runs on a queue of the database's
// own, never the caller's.
class CloudRecords {
public:
    using RecordCompletion = std::function<void(std::optional<CloudRecord>, std::optional<foundation::Error>)>;
    using ErrorCompletion = std::function<void(std::optional<foundation::Error>)>;
    using RecordFetched = std::function<void(const CloudRecord&)>;
    // A cursor when more records are left.
    using QueryCompletion = std::function<void(std::optional<CloudQueryCursor>, std::optional<foundation::Error>)>;
    using SubscriptionsCompletion =
        std::function<void(std::vector<CloudQuerySubscription>, std::optional<foundation::Error>)>;
    using ModifyCompletion = std::function<void(std::vector<CloudQuerySubscription> saved,
                                                std::vector<std::string> deletedIDs, std::optional<foundation::Error>)>;

    virtual ~CloudRecords() = default;

    // The database the app uses: the factory's, else the default one. Tests and the peer replace it.
    static std::shared_ptr<CloudRecords> privateDatabase();
    // Record files in the container folder of the process's cloud documents, beside the engine's root, this
    // device home the owner of its subscriptions, watched for pushes; none while there is no container folder.
    static std::shared_ptr<CloudRecords> defaultPrivateDatabase();
    static void setPrivateDatabaseFactory(std::function<std::shared_ptr<CloudRecords>()> factory);

    virtual void saveRecord(CloudRecord record, RecordCompletion completion) = 0;
    virtual void fetchRecord(const std::string& recordName, RecordCompletion completion) = 0;
    virtual void deleteRecord(const std::string& recordName, ErrorCompletion completion) = 0;
    // A first page of `recordType` (cursor none), or the page after `cursor`.
    virtual void performQuery(const std::string& recordType, std::optional<CloudQueryCursor> cursor,
                              RecordFetched recordFetched, QueryCompletion completion) = 0;
    virtual void fetchAllSubscriptions(SubscriptionsCompletion completion) = 0;
    virtual void modifySubscriptions(std::vector<CloudQuerySubscription> toSave, std::vector<std::string> toDelete,
                                     ModifyCompletion completion) = 0;
};

// The records as small files in a folder beside the engine's root: "CloudRecords/<type>/<name>.plist" (XML:
// recordType, recordName, fields, modificationDate), written atomically under hidden temporary names.
// Subscriptions live in "CloudRecords/subscriptions/<owner>/<id>.plist", the owner being the device home that
// saved them; each home sees only its own. Record files come from other devices: anything but a generated name,
// an XML dictionary within kCloudRecordMaxFileSize and fields of the known kinds is logged and ignored.
class FolderCloudRecords : public CloudRecords, public std::enable_shared_from_this<FolderCloudRecords> {
public:
    // `owner`: this device home's identifier (ui::Device's identifierForVendor).
    FolderCloudRecords(std::string folder, std::string owner);
    ~FolderCloudRecords() override;

    const std::string& folder() const { return folder_; }

    void saveRecord(CloudRecord record, RecordCompletion completion) override;
    void fetchRecord(const std::string& recordName, RecordCompletion completion) override;
    void deleteRecord(const std::string& recordName, ErrorCompletion completion) override;
    void performQuery(const std::string& recordType, std::optional<CloudQueryCursor> cursor, RecordFetched recordFetched,
                      QueryCompletion completion) override;
    void fetchAllSubscriptions(SubscriptionsCompletion completion) override;
    void modifySubscriptions(std::vector<CloudQuerySubscription> toSave, std::vector<std::string> toDelete,
                             ModifyCompletion completion) override;

    // Watches the record folders: a record file created or replaced there, of a type this home subscribes to,
    // becomes ui::Application's remote notification {"ck": {"rid": <name>}} on the main queue while the
    // application is registered for them.
    void startWatching();
    void stopWatching();

    // Reads one record file as outside input; none (logged) when it is not a record.
    static std::optional<CloudRecord> readRecordFile(const std::string& path);

private:
    std::string recordsRoot() const;
    std::string subscriptionsFolder() const;
    std::optional<std::string> pathOfRecord(const std::string& recordName) const;
    std::vector<CloudQuerySubscription> readSubscriptions() const;
    void watchLoop(int inotifyFd, int stopFd);
    void recordFileArrived(const std::string& type, const std::string& fileName);

    std::string folder_;
    std::string owner_;
    std::shared_ptr<foundation::Queue> queue_;
    std::mutex watchMutex_;
    std::thread watcher_;
    int stopFd_ = -1;
    // The watcher's own: each record file's modification time when it was last announced.
    std::map<std::string, double> announced_;
};

}  // namespace services
