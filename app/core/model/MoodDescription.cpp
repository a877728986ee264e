#include "app/core/model/MoodDescription.h"

#include <cstdio>

#include "app/core/support/MobileUsable.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/graphics/ImageCodec.h"

namespace {

constexpr const char* kLogCategory = "MoodDescription";

std::string drawImageName() {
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

std::string checksumOfName(const std::optional<std::string>& name) {
    auto path = MoodDescription::imageURLForName(name);
    return path ? MobileUsable::md5HashOfPath(*path) : std::string();
}

}  // namespace

// Image store -------------------------------------------------------------------------------------------------

std::string MoodDescription::imagesURL() {
    std::string path = foundation::joinPath(MobileUsable::applicationLibraryDirectoryPath(), kMoodImageStoreDirectoryName);
    if (!foundation::isDirectory(path)) foundation::createDirectory(path, false);
    return path;
}

bool MoodDescription::isImageStoreName(std::string_view name) {
    constexpr std::string_view extension = ".jpg";
    constexpr size_t digits = 24;
    if (name.size() != digits + extension.size() || !name.ends_with(extension)) return false;
    for (size_t i = 0; i < digits; ++i) {
        char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::optional<std::string> MoodDescription::imageURLForName(const std::optional<std::string>& name) {
    if (!name || name->empty()) return std::nullopt;
    return pathForStoredName(*name);
}

graphics::Image MoodDescription::imageForName(const std::optional<std::string>& name) {
    auto path = imageURLForName(name);
    return path ? graphics::loadImageFile(*path) : graphics::Image();
}

void MoodDescription::deleteImageWithName(const std::optional<std::string>& name) {
    if (auto path = imageURLForName(name)) foundation::removeItem(*path);
}

std::optional<std::string> MoodDescription::newNameForImage(const graphics::Image& image) {
    if (image.isNull()) return std::nullopt;
    const std::string directory = imagesURL();
    std::string name;
    do {
        name = drawImageName();
    } while (foundation::fileExists(foundation::joinPath(directory, name)));

    foundation::Error error;
    auto jpeg = graphics::encodeJPEG(image, kMoodImageJPEGQuality, &error);
    if (jpeg.empty() || !foundation::writeFileAtomically(foundation::joinPath(directory, name), jpeg, &error)) {
        foundation::logError(kLogCategory, "could not store an image: " + error.localizedDescription());
        return std::nullopt;
    }
    return name;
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
double MoodDescription::latitude() { return valueForKey("latitude").doubleOr(-1); }
void MoodDescription::setLatitude(double latitude) { setValueForKey("latitude", latitude); }
double MoodDescription::longitude() { return valueForKey("longitude").doubleOr(-1); }
void MoodDescription::setLongitude(double longitude) { setValueForKey("longitude", longitude); }
bool MoodDescription::hasPlace() { return latitude() != -1 && longitude() != -1; }

std::shared_ptr<MoodRecord> MoodDescription::moodRecord() {
    return std::dynamic_pointer_cast<MoodRecord>(objectForKey("moodRecord"));
}
void MoodDescription::setMoodRecord(const std::shared_ptr<MoodRecord>& record) { setObjectForKey("moodRecord", record); }

// Images --------------------------------------------------------------------------------------------------------

graphics::Image MoodDescription::photo() { return imageForName(photoName()); }
graphics::Image MoodDescription::thumb() { return imageForName(thumbName()); }

void MoodDescription::replaceImage(const graphics::Image& image, const char* nameKey, const char* checksumKey) {
    deleteImageWithName(moodStringValue(valueForKey(nameKey)));
    auto name = newNameForImage(image);
    setValueForKey(nameKey, moodValueOfString(name));
    setValueForKey(checksumKey, checksumOfName(name));
}

void MoodDescription::setPhoto(const graphics::Image& image) { replaceImage(image, "photoName", "photoChecksum"); }
void MoodDescription::setThumb(const graphics::Image& image) { replaceImage(image, "thumbName", "thumbChecksum"); }

void MoodDescription::updateChecksum() {
    if (auto name = photoName(); name && !name->empty()) setPhotoChecksum(checksumOfName(name));
    if (auto name = thumbName(); name && !name->empty()) setThumbChecksum(checksumOfName(name));
}

void MoodDescription::awakeFromInsert() {
    data::ManagedObject::awakeFromInsert();
    moodAssignUniqueIdentifier(*this);
}

void MoodDescription::prepareForDeletion() {
    data::ManagedObject::prepareForDeletion();
    deleteImageWithName(photoName());
    deleteImageWithName(thumbName());
}
