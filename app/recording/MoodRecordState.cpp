#include "app/recording/MoodRecordState.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodStoreQueries.h"
#include "app/core/model/MoodTag.h"
#include "app/recording/LocationHelper.h"
#include "platform/data/FetchRequest.h"
#include "platform/foundation/Regex.h"
#include "platform/foundation/String.h"

namespace {

// These two patterns decide which tags a record gets; every other tag pattern is a variant of them.
// The valued alternative comes first so that a valued token is taken whole.
constexpr std::string_view kScanPattern = R"(#[\w\-'\_]+:[0-9]+(\.|,)?[0-9]*[\w\-'\_]*|#[\w\-'\_]+)";
constexpr std::string_view kSplitPattern = R"(([\w\-'\_]+):([0-9]+[\.|,]?[0-9]*)([\w\-'\_]*))";

}  // namespace

std::vector<MoodPreTag> MoodRecordState::findTagsInText(std::string_view text) {
    std::vector<MoodPreTag> tags;
    if (text.empty()) return tags;
    // Compiled once per process; both are constants known to compile.
    static const foundation::Regex scan = *foundation::Regex::create(kScanPattern);
    static const foundation::Regex split = *foundation::Regex::create(kSplitPattern);

    const std::u16string note = foundation::toUTF16(text);
    const std::u16string_view all(note);
    auto piece = [](std::u16string_view in, const std::optional<foundation::Range>& range) {
        return foundation::toUTF8(in.substr(range->location, range->length));
    };
    scan.enumerateMatches(all, [&](foundation::RegexMatchRanges match) {
        std::u16string_view token = all.substr(match[0]->location + 1, match[0]->length - 1);  // without "#"
        MoodPreTag tag;
        bool valued = false;
        split.enumerateMatches(token, [&](foundation::RegexMatchRanges parts) {
            tag.tagName = piece(token, parts[1]);
            tag.tagValue = piece(token, parts[2]);
            tag.tagUnit = piece(token, parts[3]);  // possibly empty
            valued = true;
            return false;  // the first match only
        });
        if (!valued) tag.tagName = foundation::toUTF8(token);
        tags.push_back(std::move(tag));
        return true;
    });
    return tags;
}

std::vector<MoodTagTokenRange> MoodRecordState::findTagRangesInText(std::u16string_view text) {
    std::vector<MoodTagTokenRange> tokens;
    if (text.empty()) return tokens;
    static const foundation::Regex scan = *foundation::Regex::create(kScanPattern);
    static const foundation::Regex split = *foundation::Regex::create(kSplitPattern);
    scan.enumerateMatches(text, [&](foundation::RegexMatchRanges match) {
        MoodTagTokenRange token{*match[0], {match[0]->location + 1, match[0]->length - 1}, false};
        split.enumerateMatches(text.substr(token.name.location, token.name.length), [&](foundation::RegexMatchRanges parts) {
            token.name = {token.name.location + parts[1]->location, parts[1]->length};
            token.valued = true;
            return false;
        });
        tokens.push_back(token);
        return true;
    });
    return tokens;
}

// The snapshot ------------------------------------------------------------------------------------------------

MoodRecordState::MoodRecordState(const std::shared_ptr<MoodRecord>& record) {
    if (!record) return;
    existing_ = true;
    moodLevel_ = record->moodLevel();
    date_ = record->date();
    if (auto description = record->moodDescription()) {
        comment_ = description->comment();
        wasEdited_ = description->wasEdited();
        thumb_ = {description->thumb(), false, description->thumbName(), description->thumbChecksum()};
        photo_ = {description->photo(), false, description->photoName(), description->photoChecksum()};
    }
    locationHelper_ = LocationHelper::sharedInstance();
    locationHold_ = locationHelper_->startUpdatingLocation();
}

void MoodRecordState::setPhoto(graphics::Image photo) {
    photo_.image = std::move(photo);
    photo_.changed = true;
}

void MoodRecordState::setThumb(graphics::Image thumb) {
    thumb_.image = std::move(thumb);
    thumb_.changed = true;
}

void MoodRecordState::removePhotoAndThumb() {
    if (!existing_) return;
    setPhoto({});
    setThumb({});
}

void MoodRecordState::shareImageWrites(MoodRecordState& first, MoodRecordState& second) { second.writes_ = first.writes_; }

// What an apply writes into one image slot of the description, and what the slot held before.
struct MoodRecordState::ImageChange {
    ImageState* state = nullptr;
    bool photo = false;
    bool apply = false;
    std::optional<std::string> name;      // the name the slot gets
    std::optional<std::string> checksum;  // set after the name when given (a name whose file is missing)
    bool written = false;                 // `name` is a file this apply wrote
    std::optional<std::string> oldName, oldChecksum;
};

// Decides the change of one slot and writes its new file; false (error set) when the file cannot be written.
bool MoodRecordState::prepareImage(MoodDescription& description, ImageChange& change, foundation::Error* error) {
    ImageState& state = *change.state;
    change.oldName = change.photo ? description.photoName() : description.thumbName();
    change.oldChecksum = change.photo ? description.photoChecksum() : description.thumbChecksum();
    const auto& applied = change.photo ? writes_->photo : writes_->thumb;
    // An apply of this editor replaced the image since this snapshot was taken: give the one of that time
    // back. A name nobody here wrote came from elsewhere and stays.
    const bool restore = !state.changed && applied && *applied == change.oldName && change.oldName != state.name;
    if (!state.changed && !restore) return true;
    change.apply = true;
    // Set or removed here, or given back: from memory, or by its name when its file was missing then.
    if (state.image.isNull()) {
        if (restore) {
            change.name = state.name;
            change.checksum = state.checksum;
        }
        return true;
    }
    foundation::Error written;
    change.name = MoodDescription::newNameForImage(state.image, &written);
    if (!change.name) {
        if (error) *error = written;
        return false;
    }
    change.written = true;
    return true;
}

void MoodRecordState::applyImage(MoodDescription& description, const ImageChange& change) {
    if (!change.apply) return;
    if (change.photo) {
        description.setPhotoFile(change.name);
        if (change.checksum) description.setPhotoChecksum(change.checksum);
    } else {
        description.setThumbFile(change.name);
        if (change.checksum) description.setThumbChecksum(change.checksum);
    }
}

void MoodRecordState::applyTagsOfNote(MoodRecord& record, std::string_view note) {
    data::Context* context = record.managedObjectContext();
    const auto tokens = findTagsInText(note);
    record.setMoodTags({});
    if (tokens.empty()) return;

    // One fetch serves every token: a name matches "tagName like[cd]" of the escaped token exactly when both
    // fold to the same text, and the last match in store order is the one kept.
    auto folded = [](std::string_view name) {
        return foundation::foldedForComparison(foundation::toUTF16(name),
                                               foundation::CompareOptions::CaseAndDiacriticInsensitive);
    };
    std::unordered_map<std::u16string, std::shared_ptr<MoodTag>> tagsByName;
    foundation::Error error;
    for (auto& tag : moodObjectsOfClass<MoodTag>(
             context->executeFetchRequest(data::FetchRequest(kMoodTagEntityName), &error))) {
        if (auto name = tag->tagName()) tagsByName[folded(*name)] = tag;
    }
    for (const MoodPreTag& token : tokens) {
        auto& tag = tagsByName[folded(token.tagName)];
        if (!tag) tag = MoodStoreQueries::tagWithSavedName(*context, token.tagName);
        if (!tag) tag = context->insert<MoodTag>(kMoodTagEntityName);
        tag->setTagName(token.tagName);
        auto unit = tag->tagUnit();
        if (!unit || unit->empty()) tag->setTagUnit(token.tagUnit);
        record.addMoodTagsObject(tag);
    }
}

bool MoodRecordState::applyToRecord(const std::shared_ptr<MoodRecord>& record, foundation::Error* error) {
    auto fail = [&](foundation::Error reason) {
        if (error) *error = std::move(reason);
        return false;
    };
    auto delegate = MoodAppDelegate::sharedDelegate();
    if (!record || !record->managedObjectContext() || !delegate)
        return fail(foundation::Error("MoodRecordState", 1, "The entry is no longer in the diary"));
    data::Context* context = record->managedObjectContext();
    auto description = record->moodDescription();
    // Images are written before anything changes, and removed again when the save fails, so the store and
    // the image files hold the whole entry or what they held before.
    ImageChange changes[2];
    changes[0].state = &thumb_;
    changes[1].state = &photo_;
    changes[1].photo = true;
    auto removeWritten = [&] {
        for (const auto& change : changes)
            if (change.written) MoodDescription::deleteImageWithName(change.name);
    };
    if (existing_ && description) {
        for (auto& change : changes) {
            foundation::Error written;
            if (!prepareImage(*description, change, &written)) {
                removeWritten();
                // Told as a failed save: nothing of the entry reached the diary.
                delegate->reportSaveFailure(written);
                return fail(written);
            }
        }
    }
    // The tags as they are before the note is applied: tags the context had changed already keep what they had,
    // the others go back to what the store holds when the save fails.
    const auto tagsBefore = record->moodTags();
    std::vector<std::tuple<std::shared_ptr<MoodTag>, std::optional<std::string>, std::optional<std::string>>> changedBefore;
    for (auto& tag : moodObjectsOfClass<MoodTag>(context->updatedObjects()))
        changedBefore.emplace_back(tag, tag->tagName(), tag->tagUnit());
    if (existing_) {
        record->setMoodLevel(moodLevel_);
        if (description) {
            description->setWasEdited(wasEdited_);
            description->setComment(comment_);
            for (const auto& change : changes) applyImage(*description, change);
        }
        applyTagsOfNote(*record, comment_.value_or(std::string()));
    } else {
        context->deleteObject(record);
        if (description) context->deleteObject(description);
    }
    foundation::Error saveError;
    if (!delegate->saveContext(&saveError)) {
        if (existing_ && description) {
            // The slots name what they named before; the snapshot keeps its images for the next apply.
            for (const auto& change : changes) {
                if (!change.apply) continue;
                if (change.photo) {
                    description->setPhotoName(change.oldName);
                    description->setPhotoChecksum(change.oldChecksum);
                } else {
                    description->setThumbName(change.oldName);
                    description->setThumbChecksum(change.oldChecksum);
                }
            }
            // No later save may store what this apply did to tags without the entry: tags it made go, tags it
            // respelled or gave a unit get back what they had.
            const auto applied = record->moodTags();
            record->setMoodTags(tagsBefore);
            for (const auto& tag : applied) {
                const bool wasChanged = std::any_of(changedBefore.begin(), changedBefore.end(),
                                                    [&](const auto& entry) { return std::get<0>(entry) == tag; });
                if (tag->isInserted()) context->deleteObject(tag);
                else if (!wasChanged) context->refreshObject(tag, false);
            }
            for (auto& [tag, name, unit] : changedBefore) {
                tag->setTagName(name);
                tag->setTagUnit(unit);
            }
        }
        removeWritten();
        delegate->reportSaveFailure(saveError);
        return fail(saveError);
    }
    for (const auto& change : changes) {
        if (!change.apply) continue;
        change.state->changed = false;
        change.state->name = change.photo ? description->photoName() : description->thumbName();
        change.state->checksum = change.photo ? description->photoChecksum() : description->thumbChecksum();
        (change.photo ? writes_->photo : writes_->thumb) = change.state->name;
    }
    if (!wasEdited_) delegate->setDropboxCounter(1);
    return true;
}
