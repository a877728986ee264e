/*
 * Keeps one event store on disk: a SQLite file of events opened through a private-queue context, a
 * property list of metadata, and two directories of data files. make reads the metadata first and
 * opens the context only when it names a store identifier; prepareNewEventStore clears the
 * directory and starts afresh under a new one. Metadata fields and the context pointer are shared
 * between threads under mutex_, while event objects are touched in blocks on the context's queue.
 * dismantle ends use in memory and leaves the files. Data files arrive in the newly imported
 * directory and move to the main one when first read.
 */
#include "app/sync/engine/MVNEventStore.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/sync/engine/MVNEventModel.h"
#include "app/sync/engine/MVNFoundation.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"

using foundation::Value;

namespace {

// These strings are the keys of the store info file, used by both writeStoreMetadataLocked and
// restoreStoreMetadata. Changing one makes the value in existing files read as absent; for the
// first key that means a store that comes up without its identifier and without a context.
constexpr const char* kPersistentStoreIdentifierKey = "persistentStoreIdentifier";
constexpr const char* kCloudFileSystemIdentityKey = "cloudFileSystemIdentity";
constexpr const char* kIncompleteEventIdentifiersKey = "incompleteEventIdentifiers";
constexpr const char* kVerifiesStoreRegistrationInCloudKey = "verifiesStoreRegistrationInCloud";
constexpr const char* kIdentifierOfBaselineUsedToConstructStoreKey = "identifierOfBaselineUsedToConstructStore";

// Guards gDefaultRoot, which is shared by the whole process: the getter fills it on first use and
// the setter may replace it from another thread.
std::mutex gDefaultRootMutex;
std::optional<std::string> gDefaultRoot;

bool isHexDigit(char c, bool upper) {
    if (c >= '0' && c <= '9') return true;
    return upper ? (c >= 'A' && c <= 'F') : (c >= 'a' && c <= 'f');
}

}  // namespace

// The first accepted form of data file name: 24 lowercase hex digits and ".jpg", 28 characters
// together. The length is tested first, which is what makes begin() + 24 a valid end for the digit
// scan. An uppercase digit or ".JPG" fails.
bool MVNIsPhotoFileName(const std::string& name) {
    if (name.size() != 28 || name.compare(24, 4, ".jpg") != 0) return false;
    return std::all_of(name.begin(), name.begin() + 24, [](char c) { return isHexDigit(c, false); });
}

// Accepts a photo name or an uppercase dashed UUID. With dashes at 8, 13, 18 and 23 the digit
// groups are 8, 4, 4, 4 and 12 long, and 32 digits plus 4 dashes give the 36 tested first. Neither
// form can hold a slash, so a checked name joined to a directory names an entry directly inside
// it.
bool MVNIsValidDataFileName(const std::string& name) {
    if (MVNIsPhotoFileName(name)) return true;
    if (name.size() != 36) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? name[i] != '-' : !isHexDigit(name[i], true)) return false;
    }
    return true;
}

// Paths --------------------------------------------------------------------------------------------------------

std::string MVNEventStore::defaultPathToEventDataRootDirectory() {
    // The path is worked out once and then kept, so later calls return the same root until the
    // setter replaces it. An empty bundle identifier falls back to a fixed name, which keeps the
    // data in a subdirectory of its own under Application Support.
    std::lock_guard lock(gDefaultRootMutex);
    if (!gDefaultRoot) {
        std::string bundleIdentifier = foundation::Bundle::main()->bundleIdentifier();
        if (bundleIdentifier.empty()) bundleIdentifier = std::string(kMVNReverseDomainPrefix) + "mervions.tests";
        std::string support = foundation::joinPath(foundation::libraryDirectoryPath(), "Application Support");
        gDefaultRoot = foundation::joinPath(foundation::joinPath(support, bundleIdentifier),
                                            std::string(kMVNReverseDomainPrefix) + "mervions.eventdata");
    }
    return *gDefaultRoot;
}

// Affects only stores made afterwards without a root of their own: each store copies its root into
// root_ when constructed and does not look here again.
void MVNEventStore::setDefaultPathToEventDataRootDirectory(const std::string& path) {
    std::lock_guard lock(gDefaultRootMutex);
    gDefaultRoot = path;
}

std::string MVNEventStore::pathToEventDataRootDirectory(const std::string& root, const std::string& mervionIdentifier) {
    return foundation::joinPath(root, mervionIdentifier);
}

std::string MVNEventStore::pathToEventStoreRootDirectory() const {
    return pathToEventDataRootDirectory(root_, mervionIdentifier_);
}
std::string MVNEventStore::pathToEventStore() const {
    return foundation::joinPath(pathToEventStoreRootDirectory(), kMVNEventStoreFileName);
}
std::string MVNEventStore::pathToStoreInfoFile() const {
    return foundation::joinPath(pathToEventStoreRootDirectory(), kMVNStoreInfoFileName);
}
std::string MVNEventStore::pathToDataFileDirectory() const {
    return foundation::joinPath(pathToEventStoreRootDirectory(), kMVNDataFileDirectoryName);
}
std::string MVNEventStore::pathToNewlyImportedDataFileDirectory() const {
    return foundation::joinPath(pathToEventStoreRootDirectory(), kMVNNewDataFileDirectoryName);
}

// Construction and life ----------------------------------------------------------------------------------------

MVNEventStore::MVNEventStore(const std::string& mervionIdentifier, std::string root, MVNEventStoreEnvironment environment)
    : mervionIdentifier_(mervionIdentifier),
      root_(std::move(root)),
      center_(environment.notificationCenter ? environment.notificationCenter
                                             : foundation::NotificationCenter::defaultCenter()),
      mainQueue_(environment.mainQueue ? environment.mainQueue : foundation::Queue::main()),
      imageStoreDirectory_(std::move(environment.imageStoreDirectory)) {}

// Restores the metadata before anything else, because the identifier in it decides whether there
// is a stack to open. Without one the result is a store with no context and no directories
// created, which prepareNewEventStore can fill later. With one, failing to create the directories
// or open the stack gives null.
std::shared_ptr<MVNEventStore> MVNEventStore::make(const std::string& mervionIdentifier,
                                                   const std::optional<std::string>& root,
                                                   MVNEventStoreEnvironment environment) {
    std::shared_ptr<MVNEventStore> store(
        new MVNEventStore(mervionIdentifier, root ? *root : defaultPathToEventDataRootDirectory(), std::move(environment)));
    store->restoreStoreMetadata();
    if (store->persistentStoreIdentifier_) {
        foundation::Error error;
        if (!store->createEventStoreDirectoriesIfNecessary(&error)) return nullptr;
        if (!store->setupCoreDataStack(&error)) {
            MVN_LOG_ERROR("Could not setup core data stack for event store: " + error.localizedDescription());
            return nullptr;
        }
    }
    return store;
}

// The did-save observer captures this, so it has to be removed before the members go; dismantle
// does that first.
MVNEventStore::~MVNEventStore() { dismantle(); }

// Needs both parts: a store that was never prepared has neither, and a dismantled one has lost
// both, although its files may still be on disk.
bool MVNEventStore::containsEventData() const {
    std::lock_guard lock(mutex_);
    return persistentStoreIdentifier_ && context_;
}

std::shared_ptr<data::Context> MVNEventStore::managedObjectContext() const {
    std::lock_guard lock(mutex_);
    return context_;
}

foundation::Error MVNEventStoreClosedError() { return MVNError(MVNErrorCodeGeneric, "The event store holds no event data"); }

// Asked from a block on the context's queue, a true answer holds for the rest of that block unless
// the block itself dismantles the store, since dismantle sets the flag on the same queue.
// Comparing pointers also turns away a context left from before prepareNewEventStore opened a new
// one.
bool MVNEventStore::isOpenContext(const std::shared_ptr<data::Context>& context) const {
    std::lock_guard lock(mutex_);
    // The flag is set inside the dismantle's block on the context's queue, before the context is dropped.
    return context && context == context_ && !dismantled_;
}

// Ends use of the store in memory; the files stay, and a later make can open them again. A second
// call finds no context and returns early, so removeStoreDirectory and the destructor may both
// call it. performAndWait lets blocks already running on the context's queue finish before the
// identifier is cleared.
void MVNEventStore::dismantle() {
    didSaveObserver_.remove();
    auto context = managedObjectContext();
    if (!context) return;
    context->performAndWait([&] {
        {
            // This scope closes before tearDownCoreDataStack, which takes the mutex itself through
            // managedObjectContext.
            std::lock_guard lock(mutex_);
            persistentStoreIdentifier_.reset();
            incompleteEventIdentifiers_.reset();
            dismantled_ = true;
        }
        tearDownCoreDataStack();
    });
    std::lock_guard lock(mutex_);
    context_.reset();
    coordinator_.reset();
}

bool MVNEventStore::removeStoreDirectory(foundation::Error* error) {
    dismantle();
    const std::string directory = pathToEventStoreRootDirectory();
    std::error_code ignored;
    // symlink_status looks at the entry itself, so a link whose target is gone still counts as
    // present and is removed. A directory that does not exist counts as success, which lets
    // prepareNewEventStore run for a store that was never created.
    if (!std::filesystem::exists(std::filesystem::symlink_status(directory, ignored))) return true;
    return foundation::removeItem(directory, error);
}

bool MVNEventStore::removeEventStore() { return removeStoreDirectory(nullptr); }

// Replaces whatever is there with an empty store under a fresh identifier. The order matters: the
// old stack is closed and its directory removed, the directories are made before SQLite opens its
// file in them, and the identifier is given only once the stack is open. A false return means no
// new identifier was assigned or written.
bool MVNEventStore::prepareNewEventStore(foundation::Error* error) {
    // Opening a new store over the old one's leftovers would let old events meet a new identifier.
    foundation::Error removal;
    if (!removeStoreDirectory(&removal)) {
        MVN_LOG_ERROR("Could not remove the old event store: " + removal.localizedDescription());
        if (error) *error = removal;
        return false;
    }
    if (!createEventStoreDirectoriesIfNecessary(error)) return false;
    if (!setupCoreDataStack(error)) return false;
    {
        std::lock_guard lock(mutex_);
        persistentStoreIdentifier_ = foundation::uuidString();
        identifierOfBaselineUsedToConstructStore_.reset();
        incompleteEventIdentifiers_ = std::map<std::string, bool>();
    }
    // Has to follow setupCoreDataStack, which clears dismantled_; while that flag is set, metadata
    // writes are dropped. Only with this file on disk will the next make find the identifier and
    // open the store.
    saveStoreMetadata();
    return true;
}

// Directories already present are kept with their contents, so make can run this at each start.
// The root comes first in the list because the other two lie inside it. A plain file standing
// where a directory belongs makes the call fail.
bool MVNEventStore::createEventStoreDirectoriesIfNecessary(foundation::Error* error) {
    for (const auto& directory :
         {pathToEventStoreRootDirectory(), pathToDataFileDirectory(), pathToNewlyImportedDataFileDirectory()}) {
        if (foundation::fileExists(directory)) {
            if (!foundation::isDirectory(directory)) return false;
            continue;
        }
        if (!foundation::createDirectory(directory, true, error)) return false;
    }
    // No device backup takes this directory, so there is nothing to exclude it from.
    return true;
}

bool MVNEventStore::setupCoreDataStack(foundation::Error* error) {
    auto model = MVNLoadEventStoreModel(error);
    if (!model) return false;
    auto coordinator = data::PersistentStoreCoordinator::make(model);
    data::StoreOptions options;
    options.migratePersistentStoresAutomatically = true;
    options.inferMappingModelAutomatically = true;
    // A merge reads every event, change and record of the run several times over (the changes' archives make the
    // file tens of megabytes); with SQLite's 2 MiB cache each pass read the file from the system again.
    options.cacheKiB = 32 * 1024;
    // Everything up to here lives in locals, and the members are set only after the store file has
    // opened. A failure therefore leaves context_ and coordinator_ as they were.
    if (!coordinator->addPersistentStore(data::kSQLiteStoreType, pathToEventStore(), options, error)) return false;
    auto context = data::Context::make(data::Context::ConcurrencyType::PrivateQueue);
    context->performAndWait([&] {
        context->setPersistentStoreCoordinator(coordinator);
        context->setMergePolicy(data::MergePolicy::PropertyObjectTrump);
        context->setNotificationCenter(center_);
    });
    {
        std::lock_guard lock(mutex_);
        coordinator_ = std::move(coordinator);
        context_ = std::move(context);
        dismantled_ = false;
    }
    // Removed before the store goes (dismantle), and removal waits for a handler running elsewhere.
    didSaveObserver_ = center_->addObserver(data::kContextDidSaveNotification, [this](const foundation::Notification& n) {
        managedObjectContextDidSave(n);
    });
    return true;
}

// Runs on the context's queue, inside dismantle's block. reset makes the context forget its
// objects, but context_ still points to it until dismantle drops it afterwards.
void MVNEventStore::tearDownCoreDataStack() {
    didSaveObserver_.remove();
    if (auto context = managedObjectContext()) context->reset();
}

void MVNEventStore::managedObjectContextDidSave(const foundation::Notification& notification) {
    auto context = managedObjectContext();
    if (!context) return;
    // Only saves of the store context's own children are brought in.
    const auto* saving = static_cast<const data::Context*>(notification.object);
    // The observer is registered for the notification name alone, so saves of unrelated contexts
    // reach this handler too. The store context's own save is passed over because its objects
    // already hold those changes.
    if (!saving || saving == context.get() || saving->parentContext() != context) return;
    data::SaveInfo info = data::Context::saveInfoFromNotification(notification);
    // Waits for the merge, so the child's changes are in the store context by the time this
    // handler returns.
    context->performAndWait([&] { context->mergeChangesFromContextDidSave(info); });
}

// Writes the metadata at once on the calling thread, then saves the context on its own queue. The
// completion runs on mainQueue_ and gets nothing on success, and also when there is no context to
// save. The block holds the context and the queue rather than this, so it can finish after the
// store object is gone.
void MVNEventStore::flushWithCompletion(std::function<void(std::optional<foundation::Error>)> completion) {
    saveStoreMetadata();
    auto context = managedObjectContext();
    auto queue = mainQueue_;
    if (!context) {
        if (completion) queue->async([completion] { completion(std::nullopt); });
        return;
    }
    context->perform([context, queue, completion] {
        foundation::Error error;
        std::optional<foundation::Error> result;
        if (!context->save(&error)) result = error;
        if (completion) queue->async([completion, result] { completion(result); });
    });
}

// Deletes the global identifiers that no object change refers to any more. The save that follows
// takes in everything pending in the context, not just these deletions. The completion works as in
// flushWithCompletion.
void MVNEventStore::removeUnusedDataWithCompletion(std::function<void(std::optional<foundation::Error>)> completion) {
    auto context = managedObjectContext();
    auto queue = mainQueue_;
    if (!context) {
        if (completion) queue->async([completion] { completion(std::nullopt); });
        return;
    }
    context->perform([context, queue, completion] {
        if (auto unused = MVNGlobalIdentifier::fetchUnreferencedGlobalIdentifiers(*context))
            for (const auto& identifier : *unused) context->deleteObject(identifier);
        foundation::Error error;
        std::optional<foundation::Error> result;
        if (!context->save(&error)) result = error;
        if (completion) queue->async([completion, result] { completion(result); });
    });
}

// Metadata -----------------------------------------------------------------------------------------------------

std::optional<std::string> MVNEventStore::persistentStoreIdentifier() const {
    std::lock_guard lock(mutex_);
    return persistentStoreIdentifier_;
}
// Changes memory only, as the identity token's setter does: the value reaches the file with
// saveStoreMetadata or with the next metadata write made for another reason.
void MVNEventStore::setPersistentStoreIdentifier(const std::optional<std::string>& identifier) {
    std::lock_guard lock(mutex_);
    persistentStoreIdentifier_ = identifier;
}
std::optional<std::string> MVNEventStore::cloudFileSystemIdentityToken() const {
    std::lock_guard lock(mutex_);
    return cloudFileSystemIdentityToken_;
}
void MVNEventStore::setCloudFileSystemIdentityToken(const std::optional<std::string>& token) {
    std::lock_guard lock(mutex_);
    cloudFileSystemIdentityToken_ = token;
}
std::optional<std::string> MVNEventStore::identifierOfBaselineUsedToConstructStore() const {
    std::lock_guard lock(mutex_);
    return identifierOfBaselineUsedToConstructStore_;
}

// Unlike the two setters above, this one writes the file itself. Setting the value already held
// returns early and saves a rewrite.
void MVNEventStore::setIdentifierOfBaselineUsedToConstructStore(const std::optional<std::string>& identifier) {
    std::lock_guard lock(mutex_);
    if (identifier == identifierOfBaselineUsedToConstructStore_) return;
    identifierOfBaselineUsedToConstructStore_ = identifier;
    writeStoreMetadataLocked();
}

std::optional<std::string> MVNEventStore::currentBaselineIdentifier() {
    auto context = managedObjectContext();
    if (!context) return std::nullopt;
    std::optional<std::string> identifier;
    // The event object may be used only on the context's queue, so the block takes the identifier
    // out as a plain string. The result is nothing when the store is closed or no baseline is
    // found.
    context->performAndWait([&] {
        if (auto baseline = MVNStoreModificationEvent::fetchMostRecentBaselineStoreModificationEvent(*context))
            identifier = baseline->uniqueIdentifier();
    });
    return identifier;
}

void MVNEventStore::saveStoreMetadata() {
    std::lock_guard lock(mutex_);
    writeStoreMetadataLocked();
}

// The caller holds mutex_, so the fields cannot change while they are gathered and two writes
// cannot interleave. The file is rewritten whole each time: a field left out here is gone from
// disk. Without an identifier the dictionary stays empty, and a later restore finds no store.
void MVNEventStore::writeStoreMetadataLocked() {
    // Work still finishing on another queue after a dismantle (an app quitting while a merge or a save's event
    // completes) would write the cleared identifier: an empty file, and the next start found the store
    // unleeched and out of the set.
    if (dismantled_) return;
    foundation::Dictionary info;
    if (persistentStoreIdentifier_) {
        info.set(kPersistentStoreIdentifierKey, Value(*persistentStoreIdentifier_));
        // A missing token is archived as a null value and failed archiving is stored as empty
        // data. Restore accepts only a string from the archive, so a null reads back as no token.
        auto token = foundation::KeyedArchiver::archivedDataWithRootValue(
            cloudFileSystemIdentityToken_ ? Value(*cloudFileSystemIdentityToken_) : Value());
        info.set(kCloudFileSystemIdentityKey, token ? Value(std::move(*token)) : Value(foundation::Bytes{}));
        foundation::Dictionary registry;
        if (incompleteEventIdentifiers_)
            for (const auto& [identifier, mandatory] : *incompleteEventIdentifiers_) registry.set(identifier, Value(mandatory));
        info.set(kIncompleteEventIdentifiersKey, Value(std::move(registry)));
        info.set(kVerifiesStoreRegistrationInCloudKey, Value(verifiesStoreRegistrationInCloud_));
        if (identifierOfBaselineUsedToConstructStore_)
            info.set(kIdentifierOfBaselineUsedToConstructStoreKey, Value(*identifierOfBaselineUsedToConstructStore_));
    }
    foundation::Error error;
    if (!foundation::writePropertyListToFile(Value(std::move(info)), pathToStoreInfoFile(),
                                             foundation::PropertyListFormat::XML, &error)) {
        MVN_LOG_ERROR("Could not write store info file");
        return;
    }
    // This set mirrors the registry in the file, so it changes only after a successful write.
    // After a failed one it still describes the older file, and
    // deregisterIncompleteEventIdentifier goes on knowing which entries are there to remove.
    writtenIncompleteEventIdentifiers_.clear();
    if (persistentStoreIdentifier_ && incompleteEventIdentifiers_)
        for (const auto& [identifier, mandatory] : *incompleteEventIdentifiers_) writtenIncompleteEventIdentifiers_.insert(identifier);
}

// Fills the fields from the store info file, or with the values of a new store when it cannot be
// read. An absent file is the normal first start and passes silently; one that exists but does not
// read is logged. A value of the wrong type counts as absent.
void MVNEventStore::restoreStoreMetadata() {
    std::lock_guard lock(mutex_);
    foundation::Error error;
    auto info = foundation::propertyListDictionaryFromFile(pathToStoreInfoFile(), &error);
    if (info) {
        cloudFileSystemIdentityToken_.reset();
        if (const auto* archive = info->find(kCloudFileSystemIdentityKey); archive && archive->asData()) {
            if (auto token = foundation::KeyedUnarchiver::unarchivedValue(*archive->asData()); token && token->isString())
                cloudFileSystemIdentityToken_ = *token->asString();
        }
        auto stringAt = [&](const char* key) -> std::optional<std::string> {
            const auto* value = info->find(key);
            return value && value->isString() ? std::optional<std::string>(*value->asString()) : std::nullopt;
        };
        persistentStoreIdentifier_ = stringAt(kPersistentStoreIdentifierKey);
        identifierOfBaselineUsedToConstructStore_ = stringAt(kIdentifierOfBaselineUsedToConstructStoreKey);
        incompleteEventIdentifiers_.reset();
        if (const auto* registry = info->find(kIncompleteEventIdentifiersKey); registry && registry->asDictionary()) {
            incompleteEventIdentifiers_ = std::map<std::string, bool>();
            for (const auto& [identifier, mandatory] : *registry->asDictionary())
                (*incompleteEventIdentifiers_)[identifier] = mandatory.boolOr(false);
        }
        // The two defaults differ: a readable file without this key gives false, while having no
        // readable file gives true.
        const auto* verifies = info->find(kVerifiesStoreRegistrationInCloudKey);
        verifiesStoreRegistrationInCloud_ = verifies && verifies->boolOr(false);
    } else {
        if (foundation::fileExists(pathToStoreInfoFile()))
            MVN_LOG_ERROR("Could not read store info file: " + error.localizedDescription());
        cloudFileSystemIdentityToken_.reset();
        persistentStoreIdentifier_.reset();
        incompleteEventIdentifiers_.reset();
        identifierOfBaselineUsedToConstructStore_.reset();
        verifiesStoreRegistrationInCloud_ = true;
    }
    // From here on the registry exists, if only empty, and the written set starts equal to what
    // was loaded from the file.
    if (!incompleteEventIdentifiers_) incompleteEventIdentifiers_ = std::map<std::string, bool>();
    writtenIncompleteEventIdentifiers_.clear();
    for (const auto& [identifier, mandatory] : *incompleteEventIdentifiers_) writtenIncompleteEventIdentifiers_.insert(identifier);
}

// Registry -----------------------------------------------------------------------------------------------------

void MVNEventStore::registerIncompleteEventIdentifier(const std::string& identifier, bool isMandatory, bool written) {
    std::lock_guard lock(mutex_);
    if (!incompleteEventIdentifiers_) incompleteEventIdentifiers_ = std::map<std::string, bool>();
    (*incompleteEventIdentifiers_)[identifier] = isMandatory;
    if (written) writeStoreMetadataLocked();
}

void MVNEventStore::deregisterIncompleteEventIdentifier(const std::string& identifier) {
    std::lock_guard lock(mutex_);
    if (incompleteEventIdentifiers_) incompleteEventIdentifiers_->erase(identifier);
    // The file is rewritten only if it holds the identifier. An entry that was registered and
    // removed between two writes costs no disk access at all.
    if (writtenIncompleteEventIdentifiers_.count(identifier)) writeStoreMetadataLocked();
}

// The registry is a sorted map, so identifiers come out in ascending string order and not in the
// order they were registered.
std::vector<std::string> MVNEventStore::incompleteEventIdentifiers() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    if (incompleteEventIdentifiers_)
        for (const auto& [identifier, mandatory] : *incompleteEventIdentifiers_) out.push_back(identifier);
    return out;
}

std::vector<std::string> MVNEventStore::incompleteMandatoryEventIdentifiers() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    if (incompleteEventIdentifiers_)
        for (const auto& [identifier, mandatory] : *incompleteEventIdentifiers_)
            if (mandatory) out.push_back(identifier);
    return out;
}

// Revision questions -------------------------------------------------------------------------------------------

int64_t MVNEventStore::lastRevisionNumberSavedForEventRevisionPredicate(const data::PredicatePtr& predicate) {
    auto context = managedObjectContext();
    if (!context) return -1;
    int64_t last = -1;
    context->performAndWait([&] {
        data::FetchRequest request("MVNEventRevision");
        request.predicate = predicate;
        // An event still being built already has its revision record in the context.
        request.includesPendingChanges = false;
        // Only this one column is fetched, which is why row.front() below is the revision number;
        // no managed objects are built for the scan.
        request.propertiesToFetch = {{"revisionNumber", "", "revisionNumber"}};
        foundation::Error error;
        bool ok = context->executeValuesFetch(
            request,
            [&](const std::vector<Value>& row) {
                if (auto number = row.front().integerValue()) last = std::max(last, *number);
                return true;
            },
            &error);
        if (!ok) throw MVNException("Failed to fetch revisions");
    });
    return last;
}

int64_t MVNEventStore::lastRevisionSaved() {
    auto identifier = persistentStoreIdentifier();
    if (!identifier || !managedObjectContext()) return -1;
    foundation::Error error;
    // The two zeros are MVNStoreModificationEventTypeIncomplete. A record of this store counts
    // through the event that owns it or through an event that lists it among the other stores'
    // revisions, as long as that event is of another type.
    auto predicate = data::Predicate::parse(
        "persistentStoreIdentifier = %@ AND (storeModificationEvent.type != %d OR "
        "storeModificationEventForOtherStores.type != %d)",
        {Value(*identifier), Value(0), Value(0)}, &error);
    return lastRevisionNumberSavedForEventRevisionPredicate(predicate);
}

int64_t MVNEventStore::lastMergeRevisionSaved() {
    auto identifier = persistentStoreIdentifier();
    if (!identifier || !managedObjectContext()) return -1;
    // Narrower than lastRevisionSaved: only the own revision of a merge event counts, not a
    // mention of this store in another event's revisions.
    auto predicate = data::Predicate::parse("persistentStoreIdentifier = %@ AND storeModificationEvent.type = %d",
                                            {Value(*identifier), Value(int(MVNStoreModificationEventTypeMerge))});
    return lastRevisionNumberSavedForEventRevisionPredicate(predicate);
}

// Data files ---------------------------------------------------------------------------------------------------

bool MVNEventStore::checkName(const std::string& name, const char* operation) const {
    if (MVNIsValidDataFileName(name)) return true;
    MVN_LOG_ERROR(std::string("Refused data file name in ") + operation + ": \"" +
                  (name.size() > 80 ? name.substr(0, 80) + "..." : name) + "\"");
    return false;
}

// The generated name goes through the same check as a given one, so it has to be in the uppercase
// dashed form that MVNIsValidDataFileName accepts.
std::optional<std::string> MVNEventStore::storeDataInFile(const foundation::Bytes& bytes) {
    return storeDataInFile(bytes, foundation::uuidString());
}

namespace {
// Set by the two guard classes below and read by storeDataInFile. Being thread-local, they
// redirect only writes made on the guard's own thread, and the store pointer keeps another store
// used on that thread writing directly.
thread_local const void* deferringStore = nullptr;
thread_local MVNEventStore::DataFileBatch* deferringBatch = nullptr;
thread_local const void* stagingStore = nullptr;
thread_local foundation::AtomicFileBatch* stagingBatch = nullptr;
}  // namespace

// Keeps the previous pair and puts it back on destruction, so guards can nest if they end in
// reverse order on the thread that made them. Only the batch's address is kept: the batch must
// outlive the guard.
MVNEventStore::StageDataFileWrites::StageDataFileWrites(const MVNEventStore& store, foundation::AtomicFileBatch& batch)
    : previousStore_(stagingStore), previousBatch_(stagingBatch) {
    stagingStore = &store;
    stagingBatch = &batch;
}

MVNEventStore::StageDataFileWrites::~StageDataFileWrites() {
    stagingStore = previousStore_;
    stagingBatch = previousBatch_;
}

MVNEventStore::DeferDataFileWrites::DeferDataFileWrites(const MVNEventStore& store, DataFileBatch& batch)
    : previousStore_(deferringStore), previousBatch_(deferringBatch) {
    deferringStore = &store;
    deferringBatch = &batch;
}

MVNEventStore::DeferDataFileWrites::~DeferDataFileWrites() {
    deferringStore = previousStore_;
    deferringBatch = previousBatch_;
}

// Writes a batch such as storeDataInFile fills under DeferDataFileWrites. One bad name or failed
// write does not stop the rest: of three files with the second failing, the first and third are
// written and the result is false. Nothing already written is taken back.
bool MVNEventStore::writeDataFiles(const DataFileBatch& batch) {
    bool ok = true;
    for (const auto& [name, bytes] : batch.files) {
        if (!checkName(name, "writeDataFiles")) {
            ok = false;
            continue;
        }
        foundation::Error error;
        if (!foundation::writeFileAtomically(foundation::joinPath(pathToDataFileDirectory(), name), bytes, &error)) {
            MVN_LOG_ERROR("Could not write data file " + name + ": " + error.localizedDescription());
            ok = false;
        }
    }
    return ok;
}

std::optional<std::string> MVNEventStore::storeDataInFile(const foundation::Bytes& bytes, const std::string& name) {
    if (!checkName(name, "storeDataInFile")) return std::nullopt;
    // Deferral is tested before staging, so it wins when both guards stand for this store. The
    // returned name then means only that the bytes are queued: dataForFile cannot find the file
    // until the batch has been written.
    if (deferringStore == this && deferringBatch) {
        deferringBatch->files.emplace_back(name, bytes);
        return name;
    }
    foundation::Error error;
    if (stagingStore == this && stagingBatch) {
        const std::string_view contents(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (stagingBatch->add(foundation::joinPath(pathToDataFileDirectory(), name), contents, &error)) return name;
        MVN_LOG_ERROR("Could not write data file " + name + ": " + error.localizedDescription());
        return std::nullopt;
    }
    if (!foundation::writeFileAtomically(foundation::joinPath(pathToDataFileDirectory(), name), bytes, &error)) {
        MVN_LOG_ERROR("Could not write data file " + name + ": " + error.localizedDescription());
        return std::nullopt;
    }
    return name;
}

// The first read of an imported file moves it into the main directory, so reading changes what
// newlyImportedDataFilenames reports. When both directories hold the name, the main one is read
// and the imported copy stays where it is. If the move fails, the read below fails too and gives
// nothing.
std::optional<foundation::Bytes> MVNEventStore::dataForFile(const std::string& name) {
    if (!checkName(name, "dataForFile")) return std::nullopt;
    const std::string previous = foundation::joinPath(pathToDataFileDirectory(), name);
    const std::string imported = foundation::joinPath(pathToNewlyImportedDataFileDirectory(), name);
    if (!foundation::fileExists(previous) && foundation::fileExists(imported)) {
        foundation::Error error;
        if (!foundation::moveItem(imported, previous, &error))
            MVN_LOG_ERROR("Could not move file: " + error.localizedDescription());
    }
    foundation::Error error;
    auto bytes = foundation::contentsOfFile(previous, &error, UINT64_MAX);
    if (!bytes) {
        MVN_LOG_ERROR("Failed to get file data for file " + name + ": " + error.localizedDescription());
        return std::nullopt;
    }
    return bytes;
}

// Moves rather than copies, so on success the source path is gone. The file keeps its own last
// path component as its name, which must therefore already have one of the accepted forms.
bool MVNEventStore::importDataFile(const std::string& path) {
    const std::string name = foundation::lastPathComponent(path);
    if (!checkName(name, "importDataFile")) return false;
    foundation::Error error;
    if (!foundation::moveItem(path, foundation::joinPath(pathToNewlyImportedDataFileDirectory(), name), &error)) {
        MVN_LOG_ERROR("Could not move file to event store data directory: " + error.localizedDescription());
        return false;
    }
    return true;
}

// Copies, so the store keeps its file. Only the main directory is looked at: a file still waiting
// in the newly imported one is not found here.
bool MVNEventStore::exportDataFile(const std::string& name, const std::string& directory) {
    if (!checkName(name, "exportDataFile")) return false;
    foundation::Error error;
    if (!foundation::copyItem(foundation::joinPath(pathToDataFileDirectory(), name), foundation::joinPath(directory, name),
                              &error)) {
        MVN_LOG_ERROR("Could not move file to event store data directory: " + error.localizedDescription());
        return false;
    }
    return true;
}

bool MVNEventStore::removePreviouslyReferencedDataFile(const std::string& name) {
    if (!checkName(name, "removePreviouslyReferencedDataFile")) return false;
    return foundation::removeItem(foundation::joinPath(pathToDataFileDirectory(), name));
}

bool MVNEventStore::removeNewlyImportedDataFile(const std::string& name) {
    if (!checkName(name, "removeNewlyImportedDataFile")) return false;
    return foundation::removeItem(foundation::joinPath(pathToNewlyImportedDataFileDirectory(), name));
}

void MVNEventStore::removeUnreferencedDataFiles() {
    auto context = managedObjectContext();
    if (!context) return;
    // Sweeps the main directory only; newly imported files are left alone. The names are compared
    // on the context's queue, where the records may be read and where a dismantle cannot come in
    // between.
    context->performAndWait([&] {
        // Dismantled meanwhile (the app quitting): its files are no longer this object's to remove.
        if (!isOpenContext(context)) return;
        // The sweep takes a file without a data-file record for unused. One written ahead of its
        // record would be removed, so nothing is swept while the count is above zero.
        if (*savesInFlight_ > 0) {
            MVN_LOG_VERBOSE("A recorded save is in flight; data files stay until the next sweep");
            return;
        }
        std::set<std::string> referenced = MVNDataFile::allFilenames(*context);
        for (const auto& name : previouslyReferencedDataFilenames())
            if (!referenced.count(name)) foundation::removeItem(foundation::joinPath(pathToDataFileDirectory(), name));
    });
}

// A directory that cannot be listed is logged and gives the empty set, which callers cannot tell
// from an empty directory.
std::set<std::string> MVNEventStore::filenamesIn(const std::string& directory) {
    foundation::Error error;
    auto names = foundation::contentsOfDirectory(directory, &error);
    if (!names) {
        MVN_LOG_ERROR("Could not get data filenames: " + error.localizedDescription());
        return {};
    }
    return std::set<std::string>(names->begin(), names->end());
}

std::set<std::string> MVNEventStore::previouslyReferencedDataFilenames() { return filenamesIn(pathToDataFileDirectory()); }
std::set<std::string> MVNEventStore::newlyImportedDataFilenames() {
    return filenamesIn(pathToNewlyImportedDataFileDirectory());
}
std::set<std::string> MVNEventStore::allDataFilenames() {
    std::set<std::string> all = previouslyReferencedDataFilenames();
    // A name present in both directories appears once in the result.
    all.merge(newlyImportedDataFilenames());
    return all;
}
