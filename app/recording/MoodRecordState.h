#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/recording/LocationHelper.h"
#include "app/recording/MoodPreTag.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/graphics/Image.h"

class LocationHelper;
class MoodRecord;

// The editing snapshot of one record: level, note, images and the edited flag. The record editor holds two,
// the state at opening and the state on screen; applying one writes it into the record and saves.
//
// Images are written only where needed: a snapshot writes an image only when it was set or removed since it
// was taken or last applied. The snapshots of one editor share what their applies wrote: a snapshot of a
// record gives back the image the record had when it was taken only where the description still names what
// those applies last wrote (from the image in memory, or, when its file was missing then, by restoring the
// remembered name and checksum). So an untouched photo keeps its file, name and checksum, also one whose file
// sync has not delivered yet, and a photo another context wrote meanwhile is never reverted.
class MoodRecordState {
public:
    // A snapshot of the record, or the empty snapshot for null.
    explicit MoodRecordState(const std::shared_ptr<MoodRecord>& record);
    static std::shared_ptr<MoodRecordState> initWithStateOfRecord(const std::shared_ptr<MoodRecord>& record) {
        return std::make_shared<MoodRecordState>(record);
    }

    // One entry per hashtag token of the note, in order of appearance; duplicates are kept.
    static std::vector<MoodPreTag> findTagsInText(std::string_view text);
    // The same tokens as findTagsInText, as ranges of the note.
    static std::vector<MoodTagTokenRange> findTagRangesInText(std::u16string_view text);

    // Writes the snapshot into the record (a record of the main context) and saves through the delegate; the
    // empty snapshot deletes the record. Counts for the backup reminder unless wasEdited. False (error set,
    // the person told by the delegate) when the entry did not reach the store: the images written for it are
    // removed again and the description names what it named before, so the snapshot can be applied again.
    bool applyToRecord(const std::shared_ptr<MoodRecord>& record, foundation::Error* error = nullptr);
    // The tag step of applyToRecord: the record's tags become the ones the note names, each found by its
    // folded name or made, and a valued token gives a tag without a unit its unit. Nothing is saved.
    static void applyTagsOfNote(MoodRecord& record, std::string_view note);
    // Drops both images; only on a snapshot of a record.
    void removePhotoAndThumb();
    // From here on both snapshots know what the other's applies wrote (the editor's initial and current ones).
    static void shareImageWrites(MoodRecordState& first, MoodRecordState& second);

    bool existing() const { return existing_; }
    bool wasEdited() const { return wasEdited_; }
    void setWasEdited(bool edited) { wasEdited_ = edited; }
    int64_t moodLevel() const { return moodLevel_; }
    void setMoodLevel(int64_t level) { moodLevel_ = level; }
    const std::optional<std::string>& comment() const { return comment_; }
    void setComment(std::optional<std::string> comment) { comment_ = std::move(comment); }
    const graphics::Image& photo() const { return photo_.image; }
    void setPhoto(graphics::Image photo);
    const graphics::Image& thumb() const { return thumb_.image; }
    void setThumb(graphics::Image thumb);
    const std::optional<foundation::Date>& date() const { return date_; }
    void setDate(std::optional<foundation::Date> date) { date_ = date; }

private:
    // One image of the snapshot and what the description named when it was taken (or last applied).
    struct ImageState {
        graphics::Image image;
        bool changed = false;
        std::optional<std::string> name;
        std::optional<std::string> checksum;
    };
    // The name an apply of these snapshots last left in the description, per image; none before any wrote.
    struct ImageWrites {
        std::optional<std::optional<std::string>> photo, thumb;
    };
    struct ImageChange;
    bool prepareImage(class MoodDescription& description, ImageChange& change, foundation::Error* error);
    static void applyImage(class MoodDescription& description, const ImageChange& change);

    bool existing_ = false;
    bool wasEdited_ = false;
    int64_t moodLevel_ = 0;
    std::optional<std::string> comment_;
    ImageState photo_;
    ImageState thumb_;
    std::shared_ptr<ImageWrites> writes_ = std::make_shared<ImageWrites>();
    std::optional<foundation::Date> date_;
    std::shared_ptr<LocationHelper> locationHelper_;
    // Updates run for the snapshot's life.
    LocationHelper::UpdatesHold locationHold_;
};
