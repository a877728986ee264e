#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/data/ManagedObject.h"
#include "platform/graphics/Image.h"

class MoodRecord;

// The folder of the photos and thumbnails, in the Library directory.
inline constexpr const char* kMoodImageStoreDirectoryName = "imageStore";
inline constexpr double kMoodImageJPEGQuality = 0.99;

// The note, media and place of one record. Its photo and thumbnail are JPEG files in the image store that
// the description names, with the MD5 of each file beside the name.
class MoodDescription : public data::ManagedObject {
public:
    // The image store. These touch only files and may run on any thread. "URL"s here are file-system paths.
    // The folder, created (without intermediate folders) at every call.
    static std::string imagesURL();
    // The path of a stored image; nullopt for no name, and for a name that is not one the store makes
    // ("%08x%08x%08x.jpg"), which is refused and logged since names also arrive from backups and other devices.
    static std::optional<std::string> imageURLForName(const std::optional<std::string>& name);
    // The decoded image; a null image for no name, a refused name, a missing file or one that is no image.
    static graphics::Image imageForName(const std::optional<std::string>& name);
    // Removes the file; nothing for no name or a refused one, errors ignored.
    static void deleteImageWithName(const std::optional<std::string>& name);
    // Writes the image as a JPEG under a new random name and answers the name; nullopt for a null image and,
    // logged, when the JPEG cannot be made or written, so that no name is stored for a file that is not there.
    static std::optional<std::string> newNameForImage(const graphics::Image& image);
    // True for a single file name of the store's own form: 24 lower-case hexadecimal digits and ".jpg".
    static bool isImageStoreName(std::string_view name);

    std::optional<std::string> uniqueIdentifier();
    void setUniqueIdentifier(const std::optional<std::string>& identifier);
    // The note, with its tags in the tag syntax.
    std::optional<std::string> comment();
    void setComment(const std::optional<std::string>& comment);
    std::optional<std::string> photoName();
    void setPhotoName(const std::optional<std::string>& name);
    std::optional<std::string> thumbName();
    void setThumbName(const std::optional<std::string>& name);
    // Lower-case hexadecimal MD5 of the file, "" when there is none.
    std::optional<std::string> photoChecksum();
    void setPhotoChecksum(const std::optional<std::string>& checksum);
    std::optional<std::string> thumbChecksum();
    void setThumbChecksum(const std::optional<std::string>& checksum);
    bool wasEdited();
    void setWasEdited(bool edited);
    // Degrees; -1 in both when the entry has no place.
    double latitude();
    void setLatitude(double latitude);
    double longitude();
    void setLongitude(double longitude);
    // A place is there when neither coordinate is -1.
    bool hasPlace();
    std::shared_ptr<MoodRecord> moodRecord();
    void setMoodRecord(const std::shared_ptr<MoodRecord>& record);

    // The images of the files named; null when there is none.
    graphics::Image photo();
    graphics::Image thumb();
    // Delete the file named now, write the new image (none for a null one), store its name and checksum.
    void setPhoto(const graphics::Image& image);
    void setThumb(const graphics::Image& image);
    // Recomputes the checksum of each non-empty name from its file; an empty name keeps its checksum.
    void updateChecksum();

    void awakeFromInsert() override;
    // The files go with the description.
    void prepareForDeletion() override;

private:
    void replaceImage(const graphics::Image& image, const char* nameKey, const char* checksumKey);
};
