/*
 * Keeps a description's attributes in the managed object and its photo and thumbnail as files of
 * an image store, linked by file name. Setting an image writes the new file, swaps name and
 * checksum, then releases the old file: at once if its name was not saved, otherwise after the
 * next save. A name has to pass isImageStoreName before it is used on the store. sweepImageStore
 * moves files that nothing names into a subfolder and removes them after a waiting time; until
 * then, looking up the name brings the file back.
 */
#include "app/core/model/MoodDescription.h"

#include <cstdio>

#include "app/core/support/MobileUsable.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Folder.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/graphics/ImageCodec.h"

namespace {

constexpr const char* kLogCategory = "MoodDescription";

std::string drawImageName() {
    // Three numbers of eight hex digits each and ".jpg" make 28 characters, 29 with the
    // terminator, so the buffer holds the whole name.
    char name[32];
    std::snprintf(name, sizeof name, "%08x%08x%08x.jpg", foundation::secureRandom32(), foundation::secureRandom32(),
                  foundation::secureRandom32());
    return name;
}

// The path of a name the caller has already found non-empty, or nullopt (logged) for a refused one.
std::optional<std::string> pathForStoredName(const std::string& name) {
    if (!MoodDescription::isImageStoreName(name)) {
        foundation::logWarning(kLogCategory, "refusing image name \"" + name + "\": not a name of the image store");
        return std::nullopt;
    }
    return foundation::joinPath(MoodDescription::imagesURL(), name);
}

// Gives "" for an absent, empty or refused name. The lookup may bring the file back first, so the
// checksum is then that of the returned file.
std::string checksumOfName(const std::optional<std::string>& name) {
    auto path = MoodDescription::imageURLForName(name);
    return path ? MobileUsable::md5HashOfPath(*path) : std::string();
}

// The store folder, held without following a link at its path; nullopt otherwise (logged unless it is missing).
std::optional<foundation::Folder> openImageStore(const char* purpose) {
    foundation::Error error;
    auto folder = foundation::Folder::open(MoodDescription::imagesURL(), &error);
    if (!folder && error.code != foundation::FileNoSuchFile)
        foundation::logWarning(kLogCategory, std::string("image store not used to ") + purpose + ": " +
                                                 error.localizedDescription());
    return folder;
}

std::optional<foundation::Folder> openUnreferenced(const foundation::Folder& store, bool create) {
    foundation::Error error;
    auto folder = store.subfolder(kMoodUnreferencedImagesDirectoryName, create, &error);
    // A missing folder is not logged: when `create` is false it only means that nothing has been
    // put aside yet.
    if (!folder && error.code != foundation::FileNoSuchFile)
        foundation::logWarning(kLogCategory, "unreferenced images not used: " + error.localizedDescription());
    return folder;
}

// A name found only among the unreferenced images comes back into the store, dated now, so that the
// clean-up of this launch leaves it.
bool bringBack(const foundation::Folder& store, const foundation::Folder& unreferenced, const std::string& name) {
    foundation::Error error;
    if (!unreferenced.moveFile(name, store, name, &error)) {
        // Two failures are expected and stay quiet: the file is no longer among the unreferenced
        // ones, or the store already has one of that name.
        if (error.code != foundation::FileNoSuchFile && error.code != foundation::FileWriteFileExists)
            foundation::logWarning(kLogCategory, "image " + name + " not brought back: " + error.localizedDescription());
        return false;
    }
    store.setModificationDate(name, foundation::processClock().now());
    foundation::logInfo(kLogCategory, "image " + name + " is named again and was brought back");
    return true;
}

void bringBackIfUnreferenced(const std::string& name) {
    auto store = openImageStore("bring an image back");
    // A file in the store wins over one of the same name put aside, so the second folder is opened
    // only when the store lacks it.
    if (!store || store->contains(name)) return;
    auto unreferenced = openUnreferenced(*store, false);
    if (unreferenced && unreferenced->regularFile(name)) bringBack(*store, *unreferenced, name);
}

// Names of the store's own form in the folder; with `regularOnly`, of regular files only.
std::vector<std::string> storeNamesOf(const foundation::Folder& folder, bool regularOnly) {
    std::vector<std::string> names;
    for (auto& name : folder.names())
        if (MoodDescription::isImageStoreName(name) && (!regularOnly || folder.regularFile(name)))
            names.push_back(std::move(name));
    return names;
}

}  // namespace

// Image store -------------------------------------------------------------------------------------------------

std::string MoodDescription::imagesURL() {
    std::string path = foundation::joinPath(MobileUsable::applicationLibraryDirectoryPath(), kMoodImageStoreDirectoryName);
    // Creates the folder on first use. A failure is not reported here; it shows when the caller
    // opens the folder or writes into it.
    if (!foundation::isDirectory(path)) foundation::createDirectory(path, false);
    return path;
}

// Nullopt means no name or a refused one. A path does not promise that the file exists, since the
// attempt to bring it back may find nothing.
std::optional<std::string> MoodDescription::imageURLForName(const std::optional<std::string>& name) {
    if (!name || name->empty()) return std::nullopt;
    auto path = pathForStoredName(*name);
    if (path && !foundation::fileExists(*path)) bringBackIfUnreferenced(*name);
    return path;
}

graphics::Image MoodDescription::imageForName(const std::optional<std::string>& name) {
    auto path = imageURLForName(name);
    return path ? graphics::loadImageFile(*path) : graphics::Image();
}

void MoodDescription::deleteImageWithName(const std::optional<std::string>& name) {
    // The path serves only as a check of the name; the removal goes through the opened folder. A
    // file that is already gone counts as removed.
    if (!name || name->empty() || !pathForStoredName(*name)) return;
    auto store = openImageStore("remove an image");
    if (!store) return;
    foundation::Error error;
    if (!store->removeFile(*name, &error) && error.code != foundation::FileNoSuchFile)
        foundation::logWarning(kLogCategory, "image " + *name + " not removed: " + error.localizedDescription());
    // A copy put aside has to go too, or a later lookup of the name would bring the deleted image
    // back.
    if (auto unreferenced = openUnreferenced(*store, false)) unreferenced->removeFile(*name);
}

std::optional<std::string> MoodDescription::newNameForImage(const graphics::Image& image, foundation::Error* outError) {
    // A null image is no failure: the result is nullopt and outError stays untouched. It is filled
    // only when encoding or writing fails.
    if (image.isNull()) return std::nullopt;
    const std::string directory = imagesURL();
    const std::string aside = foundation::joinPath(directory, kMoodUnreferencedImagesDirectoryName);
    std::string name;
    // A name waiting among the unreferenced images is taken too: it may be named again.
    do {
        name = drawImageName();
    } while (foundation::fileExists(foundation::joinPath(directory, name)) ||
             foundation::fileExists(foundation::joinPath(aside, name)));

    foundation::Error error;
    auto jpeg = graphics::encodeJPEG(image, kMoodImageJPEGQuality, &error);
    // An empty result means the encoding failed, and the write is then not tried, so `error` still
    // holds the encoder's reason.
    if (jpeg.empty() || !foundation::writeFileAtomically(foundation::joinPath(directory, name), jpeg, &error)) {
        foundation::logError(kLogCategory, "could not store an image: " + error.localizedDescription());
        if (outError) *outError = error;
        return std::nullopt;
    }
    return name;
}

// Nullopt means the store could not be opened, which a caller must tell apart from an empty store.
// Unlike the sweep, the listing also takes entries that are not regular files.
std::optional<MoodDescription::ImageStoreListing> MoodDescription::listImageStore() {
    auto store = openImageStore("list images");
    if (!store) return std::nullopt;
    ImageStoreListing listing;
    listing.stored = storeNamesOf(*store, false);
    if (auto unreferenced = openUnreferenced(*store, false)) listing.unreferenced = storeNamesOf(*unreferenced, false);
    return listing;
}

// Works in two passes. The first puts aside store files that `named` lacks and that are not newer
// than keepModifiedAfter; the second goes through the files put aside, bringing back those named
// again and removing those whose time is up. `named` must hold the names of all descriptions,
// because a file missing from it is treated as unused.
MoodDescription::ImageStoreSweep MoodDescription::sweepImageStore(const std::set<std::string>& named,
                                                                  foundation::Date keepModifiedAfter,
                                                                  foundation::Date now) {
    ImageStoreSweep sweep;
    auto store = openImageStore("clean up");
    if (!store) return sweep;
    std::optional<foundation::Folder> unreferenced;
    for (const auto& name : storeNamesOf(*store, true)) {
        if (named.contains(name)) continue;
        auto facts = store->regularFile(name);
        // A merge or restore of this launch may have written it before the description that names it.
        if (!facts || facts->modified > keepModifiedAfter) continue;
        // The subfolder is created only when there is a first file to move. If it cannot be
        // opened, the remaining files stay in the store.
        if (!unreferenced) unreferenced = openUnreferenced(*store, true);
        if (!unreferenced) break;
        foundation::Error error;
        // A file of the same name waiting there already keeps this one where it is until that one has gone.
        if (!store->moveFile(name, *unreferenced, name, &error)) {
            foundation::logWarning(kLogCategory, "image " + name + " not put aside: " + error.localizedDescription());
            // Leaving here also keeps the date below from being set on the other file that already
            // waits under this name.
            continue;
        }
        // The modification date marks the start of the waiting time. Without it an old picture
        // would keep its old date and could be removed by the second pass of this same sweep.
        unreferenced->setModificationDate(name, now);
        sweep.keptAside.push_back(name);
    }
    // Nothing was put aside this time, but files from earlier sweeps may still wait, so the folder
    // is opened without creating it.
    if (!unreferenced) unreferenced = openUnreferenced(*store, false);
    if (!unreferenced) return sweep;
    for (const auto& name : storeNamesOf(*unreferenced, true)) {
        if (named.contains(name)) {
            // When the store already has a file of this name, the waiting one is left where it is.
            if (!store->contains(name) && bringBack(*store, *unreferenced, name)) sweep.broughtBack.push_back(name);
            continue;
        }
        auto facts = unreferenced->regularFile(name);
        // A file whose age equals the lifetime exactly is already removed. Only a successful
        // removal is reported.
        if (facts && now.timeIntervalSince(facts->modified) >= kMoodUnreferencedImageLifetime &&
            unreferenced->removeFile(name))
            sweep.removed.push_back(name);
    }
    return sweep;
}

// Attributes ----------------------------------------------------------------------------------------------------

std::optional<std::string> MoodDescription::uniqueIdentifier() {
    return moodStringValue(valueForKey("uniqueIdentifier"));
}
void MoodDescription::setUniqueIdentifier(const std::optional<std::string>& identifier) {
    setValueForKey("uniqueIdentifier", moodValueOfString(identifier));
}
std::optional<std::string> MoodDescription::comment() { return moodStringValue(valueForKey("comment")); }
void MoodDescription::setComment(const std::optional<std::string>& comment) {
    setValueForKey("comment", moodValueOfString(comment));
}
std::optional<std::string> MoodDescription::photoName() { return moodStringValue(valueForKey("photoName")); }
void MoodDescription::setPhotoName(const std::optional<std::string>& name) {
    setValueForKey("photoName", moodValueOfString(name));
}
std::optional<std::string> MoodDescription::thumbName() { return moodStringValue(valueForKey("thumbName")); }
void MoodDescription::setThumbName(const std::optional<std::string>& name) {
    setValueForKey("thumbName", moodValueOfString(name));
}
std::optional<std::string> MoodDescription::photoChecksum() { return moodStringValue(valueForKey("photoChecksum")); }
void MoodDescription::setPhotoChecksum(const std::optional<std::string>& checksum) {
    setValueForKey("photoChecksum", moodValueOfString(checksum));
}
std::optional<std::string> MoodDescription::thumbChecksum() { return moodStringValue(valueForKey("thumbChecksum")); }
void MoodDescription::setThumbChecksum(const std::optional<std::string>& checksum) {
    setValueForKey("thumbChecksum", moodValueOfString(checksum));
}
bool MoodDescription::wasEdited() { return valueForKey("wasEdited").boolOr(false); }
void MoodDescription::setWasEdited(bool edited) { setValueForKey("wasEdited", edited); }
// -1 stands for an unset coordinate, here and in longitude.
double MoodDescription::latitude() { return valueForKey("latitude").doubleOr(-1); }
void MoodDescription::setLatitude(double latitude) { setValueForKey("latitude", latitude); }
double MoodDescription::longitude() { return valueForKey("longitude").doubleOr(-1); }
void MoodDescription::setLongitude(double longitude) { setValueForKey("longitude", longitude); }
// Both coordinates are needed: latitude 10 with longitude -1 is no place.
bool MoodDescription::hasPlace() { return latitude() != -1 && longitude() != -1; }

std::shared_ptr<MoodRecord> MoodDescription::moodRecord() {
    // Null when no record is set or the object is of another class.
    return std::dynamic_pointer_cast<MoodRecord>(objectForKey("moodRecord"));
}
void MoodDescription::setMoodRecord(const std::shared_ptr<MoodRecord>& record) { setObjectForKey("moodRecord", record); }

// Images --------------------------------------------------------------------------------------------------------

graphics::Image MoodDescription::photo() { return imageForName(photoName()); }
graphics::Image MoodDescription::thumb() { return imageForName(thumbName()); }

// Compares the name with the last saved value, not the current one, which replaceImageFile has
// already changed. Say a.jpg is saved: setting b.jpg queues a.jpg, and setting c.jpg then deletes
// b.jpg at once. If the edit is dropped, the saved description still finds a.jpg.
void MoodDescription::releaseImage(const std::optional<std::string>& name, const char* nameKey) {
    if (!name || name->empty()) return;
    auto committed = committedValuesForKeys({nameKey});
    // An object outside a context has nothing saved to fall back on, so its file is deleted at
    // once.
    const bool saved = managedObjectContext() && committed.count(nameKey) &&
                       moodStringValue(committed[nameKey].value) == name;
    if (saved) {
        releasedImages_.push_back(*name);
    } else {
        deleteImageWithName(name);
    }
}

void MoodDescription::replaceImageFile(const std::optional<std::string>& name, const char* nameKey,
                                       const char* checksumKey) {
    // The old name must be read before it is overwritten. Its file is released last, once the new
    // name and checksum are in place, and setting the same name again releases nothing.
    auto old = moodStringValue(valueForKey(nameKey));
    setValueForKey(nameKey, moodValueOfString(name));
    setValueForKey(checksumKey, checksumOfName(name));
    if (old != name) releaseImage(old, nameKey);
}

void MoodDescription::setPhoto(const graphics::Image& image) {
    // A null image gives no name, which clears the photo, sets its checksum to "" and releases the
    // old file.
    replaceImageFile(newNameForImage(image), "photoName", "photoChecksum");
}
void MoodDescription::setThumb(const graphics::Image& image) {
    replaceImageFile(newNameForImage(image), "thumbName", "thumbChecksum");
}
void MoodDescription::setPhotoFile(const std::optional<std::string>& name) {
    // Takes a name whose file is already in the store, so nothing is written; only the name, the
    // checksum and the old file are dealt with.
    replaceImageFile(name, "photoName", "photoChecksum");
}
void MoodDescription::setThumbFile(const std::optional<std::string>& name) {
    replaceImageFile(name, "thumbName", "thumbChecksum");
}

void MoodDescription::updateChecksum() {
    // A description without a name keeps its checksum as it is, where checksumOfName would have
    // given "".
    if (auto name = photoName(); name && !name->empty()) setPhotoChecksum(checksumOfName(name));
    if (auto name = thumbName(); name && !name->empty()) setThumbChecksum(checksumOfName(name));
}

void MoodDescription::awakeFromInsert() {
    data::ManagedObject::awakeFromInsert();
    moodAssignUniqueIdentifier(*this);
}

void MoodDescription::prepareForDeletion() {
    data::ManagedObject::prepareForDeletion();
    // Files with saved names only join the queue here, so they are still there if the deletion is
    // never saved; others are deleted right away.
    releaseImage(photoName(), "photoName");
    releaseImage(thumbName(), "thumbName");
}

void MoodDescription::didSave() {
    data::ManagedObject::didSave();
    // The queue is emptied before any file is removed, so each save handles only what was released
    // since the last one. A moved-from vector has no promised content, hence the clear.
    auto released = std::move(releasedImages_);
    releasedImages_.clear();
    if (released.empty()) return;
    // A name given back before the save (a cancelled edit) is named again and stays.
    std::optional<std::string> photo, thumb;
    // A deleted description no longer names anything, so both stay empty and all its released
    // files go.
    if (!isDeleted()) {
        photo = photoName();
        thumb = thumbName();
    }
    // Going from a.jpg to b.jpg and back before saving leaves a.jpg in the queue, but it equals
    // the current photo and is kept. A name queued twice does no harm, as the second removal finds
    // no file.
    for (const auto& name : released)
        if (name != photo && name != thumb) deleteImageWithName(name);
}
