#pragma once
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/ManagedObject.h"
#include "platform/foundation/Date.h"
#include "platform/graphics/Image.h"

class MoodRecord;

// The folder of the photos and thumbnails, in the Library directory.
inline constexpr const char* kMoodImageStoreDirectoryName = "imageStore";
inline constexpr double kMoodImageJPEGQuality = 0.99;
// The folder inside the image store where images that no description names wait before they go, and how
// long they wait there (seconds).
inline constexpr const char* kMoodUnreferencedImagesDirectoryName = "unreferenced";
inline constexpr double kMoodUnreferencedImageLifetime = 30 * 24 * 3600.0;

// The note, media and place of one record. Its photo and thumbnail are JPEG files in the image store that
// the description names, with the MD5 of each file beside the name.
class MoodDescription : public data::ManagedObject {
public:
    // The image store. These touch only files and may run on any thread. "URL"s here are file-system paths.
    // The folder, created (without intermediate folders) at every call.
    static std::string imagesURL();
    // The path of a stored image; nullopt for no name, and for a name that is not one the store makes
    // ("%08x%08x%08x.jpg"), which is refused and logged since names also arrive from backups and other devices.
    // Every reader resolves names here: a file found only among the unreferenced images is moved back first,
    // so a description that names it again (a restore, a merge) has it.
    static std::optional<std::string> imageURLForName(const std::optional<std::string>& name);
    // The decoded image; a null image for no name, a refused name, a missing file or one that is no image.
    static graphics::Image imageForName(const std::optional<std::string>& name);
    // Removes the file, in the store and among the unreferenced images; nothing for no name or a refused one,
    // and nothing through a link (the store folder or the entry), errors ignored.
    static void deleteImageWithName(const std::optional<std::string>& name);
    // Writes the image as a JPEG under a new random name and answers the name; nullopt for a null image and,
    // logged, when the JPEG cannot be made or written, so that no name is stored for a file that is not there.
    static std::optional<std::string> newNameForImage(const graphics::Image& image, foundation::Error* error = nullptr);
    // True for a single file name of the store's own form: 24 lower-case hexadecimal digits and ".jpg".
    static bool isImageStoreName(std::string_view name);

    // The clean-up of the image store. Only regular files of the store's own name form count; links and
    // anything else are never moved or removed, and nothing happens when the store folder itself is a link.
    struct ImageStoreListing {
        std::vector<std::string> stored;        // in the store folder
        std::vector<std::string> unreferenced;  // in its unreferenced folder
    };
    // The names of the store's form in both (any kind of entry); nullopt when the store folder cannot be
    // opened as a folder of its own (a link stands there).
    static std::optional<ImageStoreListing> listImageStore();
    struct ImageStoreSweep {
        std::vector<std::string> keptAside, broughtBack, removed;
    };
    // Stored files that `named` does not hold and that were not modified after `keepModifiedAfter` move to
    // the unreferenced folder, dated `now`; unreferenced files that `named` holds come back, and the others
    // are removed once they have waited kMoodUnreferencedImageLifetime. Touches only files: any thread.
    static ImageStoreSweep sweepImageStore(const std::set<std::string>& named, foundation::Date keepModifiedAfter,
                                           foundation::Date now);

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
    // Write the new image (none for a null one), store its name and checksum; the file named before goes at
    // once when no saved row names it, else when the change is saved (a failed save keeps it).
    void setPhoto(const graphics::Image& image);
    void setThumb(const graphics::Image& image);
    // Recomputes the checksum of each non-empty name from its file; an empty name keeps its checksum.
    void updateChecksum();

    // Names an image file already written (by newNameForImage) as the photo or thumbnail, with its checksum;
    // the file named before goes as described for setPhoto.
    void setPhotoFile(const std::optional<std::string>& name);
    void setThumbFile(const std::optional<std::string>& name);

    void awakeFromInsert() override;
    // The files go with the description: when the delete is saved (at once for one never saved).
    void prepareForDeletion() override;
    void didSave() override;

private:
    void replaceImageFile(const std::optional<std::string>& name, const char* nameKey, const char* checksumKey);
    // A file the description stops naming: removed now when no saved row can name it, else once the change
    // is saved, so that a failed save leaves the store's names with their files.
    void releaseImage(const std::optional<std::string>& name, const char* nameKey);
    std::vector<std::string> releasedImages_;
};
