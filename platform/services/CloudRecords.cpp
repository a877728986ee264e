/*
 * Stores records and query subscriptions as XML property lists in the synced container folder, one
 * file per record under a folder named for its type. Requests run one after another on a serial
 * queue, which also runs their completions. A separate thread watches the type folders with
 * inotify; when a valid record file arrives for a subscribed type, it sends the app a notification
 * on the main queue. Names and types are checked before they become paths, and files are checked
 * again on reading, since other devices write here too. Objects must be owned by a shared_ptr, as
 * queued blocks and the watcher hold one.
 */
#include "platform/services/CloudRecords.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/services/CloudDocuments.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"

namespace services {

namespace {
constexpr const char* kLogCategory = "CloudRecords";
constexpr const char* kRecordsFolder = "CloudRecords";
// This name would itself pass as a record type, so code that accepts or lists types has to exclude
// it explicitly.
constexpr const char* kSubscriptionsFolder = "subscriptions";
// Applies to both record names and types.
constexpr std::size_t kMaxNameLength = 64;
// The limit is per field, 16384 bytes, and strings are measured in bytes rather than characters.
constexpr std::size_t kMaxFieldDataSize = 16 * 1024;

std::mutex factoryMutex;
std::function<std::shared_ptr<CloudRecords>()> factory;

foundation::Error recordsError(long long code, const std::string& text) { return {kCloudRecordsErrorDomain, code, text}; }

// Arrays and dictionaries are refused, so a record's fields stay one level deep.
bool isFieldValue(const foundation::Value& value) {
    if (value.isString()) return value.asString()->size() <= kMaxFieldDataSize;
    if (value.isData()) return value.asData()->size() <= kMaxFieldDataSize;
    return value.isInteger() || value.isDouble() || value.isBool() || value.isDate();
}

// Field keys follow the same rule as types: letters and digits, starting with a letter. An empty
// dictionary passes.
bool areFields(const foundation::Dictionary& fields) {
    for (const auto& [key, value] : fields)
        if (!isCloudRecordType(key) || !isFieldValue(value)) return false;
    return true;
}

// recordFromDictionary() requires exactly these four keys, so a key added here must be added there
// as well.
foundation::Dictionary recordDictionary(const CloudRecord& record) {
    return foundation::Dictionary{{"recordType", record.recordType},
                                  {"recordName", record.recordName},
                                  {"fields", record.fields},
                                  {"modificationDate", record.modificationDate}};
}

std::optional<CloudRecord> recordFromDictionary(const foundation::Dictionary& dictionary) {
    const auto& type = dictionary.get("recordType");
    const auto& name = dictionary.get("recordName");
    const auto& fields = dictionary.get("fields");
    const auto& date = dictionary.get("modificationDate");
    // The size test refuses unknown extra keys; the type tests make the dereferences below valid.
    if (dictionary.size() != 4 || !type.isString() || !name.isString() || !fields.isDictionary() || !date.isDate())
        return std::nullopt;
    if (!isCloudRecordType(*type.asString()) || !isCloudRecordName(*name.asString()) || !areFields(*fields.asDictionary()))
        return std::nullopt;
    return CloudRecord{*type.asString(), *name.asString(), *fields.asDictionary(), *date.dateValue()};
}

foundation::Dictionary subscriptionDictionary(const CloudQuerySubscription& s) {
    return foundation::Dictionary{{"subscriptionID", s.subscriptionID},
                                  {"recordType", s.recordType},
                                  {"options", s.options},
                                  {"shouldSendContentAvailable", s.shouldSendContentAvailable},
                                  {"alertLocalizationKey", s.alertLocalizationKey},
                                  {"shouldBadge", s.shouldBadge}};
}

// More lenient than the record reader: extra keys are ignored and the two flags fall back to
// false. A bad ID, type, options or alert key refuses the whole entry.
std::optional<CloudQuerySubscription> subscriptionFromDictionary(const foundation::Dictionary& d) {
    const auto& id = d.get("subscriptionID");
    const auto& type = d.get("recordType");
    const auto& options = d.get("options");
    const auto& alert = d.get("alertLocalizationKey");
    if (!id.isString() || !type.isString() || !options.isInteger() || !alert.isString()) return std::nullopt;
    if (!isCloudRecordName(*id.asString()) || !isCloudRecordType(*type.asString())) return std::nullopt;
    CloudQuerySubscription s;
    s.subscriptionID = *id.asString();
    s.recordType = *type.asString();
    s.options = *options.integerValue();
    s.shouldSendContentAvailable = d.get("shouldSendContentAvailable").boolOr(false);
    s.alertLocalizationKey = *alert.asString();
    s.shouldBadge = d.get("shouldBadge").boolOr(false);
    return s;
}

// "<name>.plist" with a generated name, or none.
std::optional<std::string> recordNameOfFile(const std::string& fileName) {
    constexpr std::string_view suffix = ".plist";
    // "<=" also refuses a file called just ".plist", which would leave an empty name.
    if (fileName.size() <= suffix.size() || fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    std::string name = fileName.substr(0, fileName.size() - suffix.size());
    // "a-1.plist" gives "a-1", while "a.b.plist" is refused because of the inner dot.
    if (!isCloudRecordName(name)) return std::nullopt;
    return name;
}

// Record names of one type folder, sorted; temporary files and anything else are skipped.
std::vector<std::string> recordNamesIn(const std::string& folder) {
    std::vector<std::string> names;
    auto items = foundation::contentsOfDirectory(folder);
    // A folder that cannot be listed, such as one for a type never saved, counts as empty and not
    // as an error.
    if (!items) return names;
    for (const auto& item : *items)
        if (auto name = recordNameOfFile(item)) names.push_back(*name);
    return names;
}
}  // namespace

bool isCloudRecordName(const std::string& name) {
    // Neither dots nor slashes pass, so a name cannot lead out of its folder once it is part of a
    // path. "a-1" is valid, "-a" and "../x" are not.
    if (name.empty() || name.size() > kMaxNameLength || name.front() == '-') return false;
    // The cast matters: std::isalnum is undefined for negative values, which a byte above 127 can
    // be as a plain char.
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; });
}

bool isCloudRecordType(const std::string& type) {
    // Stricter than names: "Note" passes, "1Note" and "My-Note" do not.
    if (type.empty() || type.size() > kMaxNameLength || !std::isalpha(static_cast<unsigned char>(type.front())))
        return false;
    return std::all_of(type.begin(), type.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

std::shared_ptr<CloudRecords> CloudRecords::privateDatabase() {
    std::function<std::shared_ptr<CloudRecords>()> make;
    {
        std::lock_guard lock(factoryMutex);
        // Copied under the lock and called outside it, so a factory may itself set another one
        // without deadlock.
        make = factory;
    }
    return make ? make() : defaultPrivateDatabase();
}

std::shared_ptr<CloudRecords> CloudRecords::defaultPrivateDatabase() {
    auto folder = CloudDocuments::process()->containerFolderPath();
    // Callers must expect null whenever no container folder is set or it does not exist.
    if (!folder) return nullptr;
    const std::string owner = ui::Device::current().identifierForVendor();
    // One per container folder and home, watching for as long as the process runs.
    static std::mutex madeMutex;
    static std::map<std::string, std::shared_ptr<FolderCloudRecords>> made;
    std::lock_guard lock(madeMutex);
    // A new key gets an empty pointer, which the next lines fill. The newline keeps folder and
    // owner apart in the key.
    auto& records = made[*folder + "\n" + owner];
    if (!records) {
        records = std::make_shared<FolderCloudRecords>(*folder, owner);
        // Must follow construction, because startWatching() calls shared_from_this(), which does
        // not work in a constructor.
        records->startWatching();
    }
    return records;
}

void CloudRecords::setPrivateDatabaseFactory(std::function<std::shared_ptr<CloudRecords>()> next) {
    std::lock_guard lock(factoryMutex);
    factory = std::move(next);
}

FolderCloudRecords::FolderCloudRecords(std::string folder, std::string owner)
    : folder_(std::move(folder)), owner_(std::move(owner)), queue_(foundation::Queue::makeSerial("services.cloudrecords")) {
    // The owner becomes a folder name under the subscriptions folder, so it must obey the name
    // rule.
    if (!isCloudRecordName(owner_)) owner_ = "unknown";
}

// A running watcher holds a reference to this object, so dropping the other references does not
// bring the destructor; stopWatching() has to be called to end the watch.
FolderCloudRecords::~FolderCloudRecords() { stopWatching(); }

std::string FolderCloudRecords::recordsRoot() const { return folder_ + "/" + kRecordsFolder; }
// Each owner has a folder of its own, so devices sharing the container do not overwrite each
// other's subscriptions.
std::string FolderCloudRecords::subscriptionsFolder() const {
    return recordsRoot() + "/" + kSubscriptionsFolder + "/" + owner_;
}

// Callers know the name but not the type, so the type folders are searched and the first match
// wins. The name must already have passed isCloudRecordName(), as it goes into the path unchecked.
std::optional<std::string> FolderCloudRecords::pathOfRecord(const std::string& recordName) const {
    auto types = foundation::contentsOfDirectory(recordsRoot());
    if (!types) return std::nullopt;
    for (const auto& type : *types) {
        if (!isCloudRecordType(type) || type == kSubscriptionsFolder) continue;
        const std::string path = recordsRoot() + "/" + type + "/" + recordName + ".plist";
        if (foundation::isRegularFile(path)) return path;
    }
    return std::nullopt;
}

// Any failure gives nothing and a warning, so callers treat a damaged file like a missing one.
std::optional<CloudRecord> FolderCloudRecords::readRecordFile(const std::string& path) {
    foundation::Error error;
    foundation::FileReadOptions options;
    // Files come from other devices, so the size is capped before parsing and links are not
    // followed.
    options.maxSize = kCloudRecordMaxFileSize;
    options.followLinks = false;
    auto contents = foundation::readRegularFile(path, options, &error);
    if (!contents) {
        foundation::logWarning(kLogCategory, "record file not read: " + path + ": " + error.localizedDescription());
        return std::nullopt;
    }
    // Starts as Binary so the XML test below passes only when the parser reported XML.
    foundation::PropertyListFormat format = foundation::PropertyListFormat::Binary;
    auto value = foundation::propertyListFromData(*contents, &error, &format);
    std::optional<CloudRecord> record;
    if (value && format == foundation::PropertyListFormat::XML && value->isDictionary())
        record = recordFromDictionary(*value->asDictionary());
    // The file's name and folder must agree with what it says, so one file cannot pose as another record.
    if (record && (foundation::lastPathComponent(path) != record->recordName + ".plist" ||
                   foundation::lastPathComponent(foundation::deletingLastPathComponent(path)) != record->recordType))
        record.reset();
    if (!record) foundation::logWarning(kLogCategory, "not a record file, ignored: " + path);
    return record;
}

void FolderCloudRecords::saveRecord(CloudRecord record, RecordCompletion completion) {
    // Keeps the object alive until the queued block has run, even if the caller lets go of it.
    auto self = shared_from_this();
    queue_->async([self, record = std::move(record), completion = std::move(completion)]() mutable {
        if (!isCloudRecordType(record.recordType) || record.recordType == kSubscriptionsFolder ||
            !isCloudRecordName(record.recordName) || !areFields(record.fields)) {
            if (completion) completion(std::nullopt, recordsError(kCloudRecordsInvalidArgumentsError, "invalid record"));
            return;
        }
        // Replaces whatever date the caller set; the completion receives the record with this new
        // date.
        record.modificationDate = foundation::Date::now();
        const std::string folder = self->recordsRoot() + "/" + record.recordType;
        foundation::Error error;
        std::optional<foundation::Bytes> data;
        // A failed folder leaves data empty and its reason in error, so one check below covers the
        // folder, the encoding and the write.
        if (foundation::createDirectory(folder, true, &error))
            data = foundation::dataFromPropertyList(recordDictionary(record), foundation::PropertyListFormat::XML, &error);
        // Written atomically, so readers and the watcher do not meet half a record. An existing
        // record with the same type and name is replaced.
        if (!data || !foundation::writeFileAtomically(folder + "/" + record.recordName + ".plist", *data, &error)) {
            if (completion)
                completion(std::nullopt, recordsError(kCloudRecordsServiceUnavailableError, error.localizedDescription()));
            return;
        }
        if (completion) completion(std::move(record), std::nullopt);
    });
}

void FolderCloudRecords::fetchRecord(const std::string& recordName, RecordCompletion completion) {
    auto self = shared_from_this();
    queue_->async([self, recordName, completion = std::move(completion)] {
        std::optional<CloudRecord> record;
        // An invalid name is never used in a path and is reported like an unknown record.
        if (isCloudRecordName(recordName))
            if (auto path = self->pathOfRecord(recordName)) record = readRecordFile(*path);
        if (!completion) return;
        if (record) completion(std::move(record), std::nullopt);
        else completion(std::nullopt, recordsError(kCloudRecordsUnknownItemError, "Record not found"));
    });
}

void FolderCloudRecords::deleteRecord(const std::string& recordName, ErrorCompletion completion) {
    auto self = shared_from_this();
    queue_->async([self, recordName, completion = std::move(completion)] {
        std::optional<std::string> path;
        if (isCloudRecordName(recordName)) path = self->pathOfRecord(recordName);
        std::optional<foundation::Error> result;
        foundation::Error error;
        // Not found and could not be removed are told apart by code; result stays empty on
        // success.
        if (!path) result = recordsError(kCloudRecordsUnknownItemError, "Record not found");
        else if (!foundation::removeItem(*path, &error))
            result = recordsError(kCloudRecordsServiceUnavailableError, error.localizedDescription());
        if (completion) completion(result);
    });
}

void FolderCloudRecords::performQuery(const std::string& recordType, std::optional<CloudQueryCursor> cursor,
                                      RecordFetched recordFetched, QueryCompletion completion) {
    auto self = shared_from_this();
    queue_->async([self, recordType, cursor, recordFetched = std::move(recordFetched), completion = std::move(completion)] {
        // When a query continues, the cursor's type counts and the recordType argument is ignored.
        const std::string type = cursor ? cursor->recordType : recordType;
        if (!isCloudRecordType(type) || type == kSubscriptionsFolder) {
            if (completion) completion(std::nullopt, recordsError(kCloudRecordsInvalidArgumentsError, "invalid type"));
            return;
        }
        const auto names = recordNamesIn(self->recordsRoot() + "/" + type);
        // The offset counts file names in the listing, not records delivered, so skipped files are
        // not read again on the next page.
        std::size_t position = cursor ? cursor->offset : 0;
        std::size_t delivered = 0;
        for (; position < names.size() && delivered < kCloudRecordsQueryPageSize; ++position) {
            auto record = readRecordFile(self->recordsRoot() + "/" + type + "/" + names[position] + ".plist");
            // An unreadable file moves the position but not the page count: with 2 bad files on
            // the way, a full page advances by the page size plus 2.
            if (!record) continue;
            ++delivered;
            if (recordFetched) recordFetched(*record);
        }
        std::optional<CloudQueryCursor> next;
        // Names remain, but their files may all be unreadable, so the page after a cursor can turn
        // out empty. Without a cursor the query is complete.
        if (position < names.size()) next = CloudQueryCursor{type, position};
        if (completion) completion(next, std::nullopt);
    });
}

std::vector<CloudQuerySubscription> FolderCloudRecords::readSubscriptions() const {
    std::vector<CloudQuerySubscription> subscriptions;
    for (const auto& name : recordNamesIn(subscriptionsFolder())) {
        foundation::Error error;
        auto dictionary = foundation::propertyListDictionaryFromFile(subscriptionsFolder() + "/" + name + ".plist", &error);
        std::optional<CloudQuerySubscription> subscription;
        if (dictionary) subscription = subscriptionFromDictionary(*dictionary);
        // The ID inside must match the file name, since modifySubscriptions() deletes by building
        // the file name from the ID.
        if (subscription && subscription->subscriptionID == name) subscriptions.push_back(*subscription);
        else foundation::logWarning(kLogCategory, "not a subscription file, ignored: " + name);
    }
    return subscriptions;
}

void FolderCloudRecords::fetchAllSubscriptions(SubscriptionsCompletion completion) {
    auto self = shared_from_this();
    queue_->async([self, completion = std::move(completion)] {
        if (completion) completion(self->readSubscriptions(), std::nullopt);
    });
}

void FolderCloudRecords::modifySubscriptions(std::vector<CloudQuerySubscription> toSave, std::vector<std::string> toDelete,
                                             ModifyCompletion completion) {
    auto self = shared_from_this();
    queue_->async([self, toSave = std::move(toSave), toDelete = std::move(toDelete), completion = std::move(completion)] {
        std::vector<CloudQuerySubscription> saved;
        std::vector<std::string> deleted;
        // Holds just the last failure, from either loop; the saved and deleted lists show what
        // went through despite it.
        std::optional<foundation::Error> failure;
        // Deletions run before saves, so an ID in both lists ends up saved.
        for (const auto& id : toDelete) {
            foundation::Error error;
            if (isCloudRecordName(id) && foundation::removeItem(self->subscriptionsFolder() + "/" + id + ".plist", &error))
                deleted.push_back(id);
            else failure = recordsError(kCloudRecordsUnknownItemError, "Subscription not found: " + id);
        }
        for (const auto& subscription : toSave) {
            foundation::Error error;
            if (!isCloudRecordName(subscription.subscriptionID) || !isCloudRecordType(subscription.recordType)) {
                failure = recordsError(kCloudRecordsInvalidArgumentsError, "invalid subscription");
                // One bad entry does not stop the others; the call may succeed in part.
                continue;
            }
            if (!foundation::createDirectory(self->subscriptionsFolder(), true, &error) ||
                !foundation::writePropertyListToFile(subscriptionDictionary(subscription),
                                                     self->subscriptionsFolder() + "/" + subscription.subscriptionID + ".plist",
                                                     foundation::PropertyListFormat::XML, &error)) {
                failure = recordsError(kCloudRecordsServiceUnavailableError, error.localizedDescription());
                continue;
            }
            saved.push_back(subscription);
        }
        // All three are passed together, so a caller has to look at failure even when the lists
        // are not empty.
        if (completion) completion(std::move(saved), std::move(deleted), failure);
    });
}

void FolderCloudRecords::startWatching() {
    std::lock_guard lock(watchMutex_);
    // A thread that is still joinable means a watch is on, which makes a second call do nothing.
    if (watcher_.joinable()) return;
    // Non-blocking, so a read with nothing waiting returns to the loop instead of hanging where a
    // stop would go unseen.
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        foundation::logError(kLogCategory, "cannot watch the record folders");
        return;
    }
    // Gives stopWatching() something to wake poll() with, which otherwise waits without a time
    // limit.
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The root must exist before the thread adds its watch, as inotify cannot watch a path that is
    // not there.
    foundation::createDirectory(recordsRoot(), true);
    // Both descriptors are passed by value. The loop closes fd itself, while the stop descriptor
    // belongs to stopWatching().
    watcher_ = std::thread([self = shared_from_this(), fd, stop = stopFd_] { self->watchLoop(fd, stop); });
}

void FolderCloudRecords::stopWatching() {
    std::thread watcher;
    {
        std::lock_guard lock(watchMutex_);
        if (!watcher_.joinable()) return;
        // An eventfd takes writes of 8 bytes, hence the uint64_t; a nonzero value makes it
        // readable and wakes the loop.
        const uint64_t one = 1;
        if (::write(stopFd_, &one, sizeof one) < 0) foundation::logError(kLogCategory, "cannot stop the watcher");
        // Leaves watcher_ empty, so a second call finds nothing joinable and returns.
        watcher = std::move(watcher_);
    }
    // The watcher holds this object; a destructor reached from it leaves the thread to end by itself.
    if (watcher.get_id() == std::this_thread::get_id()) watcher.detach();
    else watcher.join();
    ::close(stopFd_);
    stopFd_ = -1;
}

void FolderCloudRecords::watchLoop(int fd, int stopFd) {
    // Events carry a watch number and a file name but no folder, so this map gives back the type.
    std::map<int, std::string> typeOfWatch;
    // The root is watched before its folders are listed below, so a type folder made in between is
    // still reported.
    const int rootWatch = inotify_add_watch(fd, recordsRoot().c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    auto watchType = [&](const std::string& type) {
        if (!isCloudRecordType(type) || type == kSubscriptionsFolder) return;
        // IN_CLOSE_WRITE catches files written in place and IN_MOVED_TO those renamed into place;
        // at IN_CREATE the content would not be there yet. Watching a folder twice returns the
        // same number, so the map gains no duplicate.
        const int wd = inotify_add_watch(fd, (recordsRoot() + "/" + type).c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR | IN_DONT_FOLLOW);
        if (wd >= 0) typeOfWatch[wd] = type;
    };
    if (auto types = foundation::contentsOfDirectory(recordsRoot()))
        for (const auto& type : *types) watchType(type);
    // Aligned because events are read in place through a cast. The size leaves room for many
    // events: one with the longest name takes 16 + 256 = 272 bytes.
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        // An interrupted poll fails without anything being wrong, so it is simply tried again.
        if (::poll(fds, 2, -1) < 0) continue;
        // Looked at before reading, so a stop takes effect at once and events still waiting are
        // dropped.
        if (fds[1].revents & POLLIN) break;
        const ssize_t length = ::read(fd, buffer, sizeof buffer);
        if (length <= 0) continue;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Events vary in length: one with a 16-byte name field takes 16 + 16 = 32 bytes. The
            // field is padded with zeros, so the string is built up to the first zero and not from
            // len.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            const std::string name = event->len ? std::string(event->name) : std::string();
            // Plain files in the root are ignored; only a new folder can be a type.
            if (event->wd == rootWatch && (event->mask & IN_ISDIR)) {
                // The watch comes before the listing. The other way round, a file written between
                // the two would be missed; this way it may be seen twice, which announced_ sorts
                // out.
                watchType(name);
                // Files written before the watch was in place are listed once.
                for (const auto& file : recordNamesIn(recordsRoot() + "/" + name)) recordFileArrived(name, file + ".plist");
            } else if (auto type = typeOfWatch.find(event->wd); type != typeOfWatch.end() && !name.empty()) {
                recordFileArrived(type->second, name);
            }
        }
    }
    ::close(fd);
}

// Runs on the watcher's thread, not on queue_, and decides whether a file is worth a notification.
void FolderCloudRecords::recordFileArrived(const std::string& type, const std::string& fileName) {
    if (foundation::isAtomicWriteTemporaryName(fileName)) return;
    const auto name = recordNameOfFile(fileName);
    if (!name) return;
    // Read from disk for each arrival, so changed subscriptions count without restarting the
    // watch.
    const auto subscriptions = readSubscriptions();
    const bool subscribed = std::any_of(subscriptions.begin(), subscriptions.end(), [&](const CloudQuerySubscription& s) {
        // Either of the two lowest option bits is enough: 1, 2 and 3 pass, 4 does not.
        return s.recordType == type && (s.options & 3) != 0 && s.shouldSendContentAvailable;
    });
    const std::string path = recordsRoot() + "/" + type + "/" + fileName;
    // The subscription test comes first, which spares reading files nobody asked about. A file
    // that is not a valid record announces nothing.
    if (!subscribed || !readRecordFile(path)) return;
    // A file seen both by the listing of a new folder and by its event is announced once per version.
    const auto modified = foundation::modificationDate(path);
    const double stamp = modified ? modified->timeIntervalSince1970() : 0;
    // The same path with a different date is a new version and is announced again. A file without
    // a readable date counts as 0.
    if (auto seen = announced_.find(path); seen != announced_.end() && seen->second == stamp) return;
    // Recorded before the app's registration is checked, so a version that arrives while the app
    // is unregistered is not announced later.
    announced_[path] = stamp;
    // The application object is used on the main queue. The block takes just the name, so it does
    // not keep the database alive.
    foundation::Queue::main()->async([name = *name] {
        auto& application = ui::Application::shared();
        if (!application.isRegisteredForRemoteNotifications()) return;
        // Carries the record's name alone, neither type nor fields; fetchRecord() can find the
        // record from that.
        application.receiveRemoteNotification(foundation::Dictionary{{"ck", foundation::Dictionary{{"rid", name}}}});
    });
}

}  // namespace services
