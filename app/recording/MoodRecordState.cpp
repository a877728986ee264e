#include "app/recording/MoodRecordState.h"

#include <unordered_map>

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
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

void MoodRecordState::applyImage(MoodDescription& description, ImageState& state, bool photo) {
    auto name = photo ? description.photoName() : description.thumbName();
    auto& written = photo ? writes_->photo : writes_->thumb;
    if (state.changed) {
        photo ? description.setPhoto(state.image) : description.setThumb(state.image);
    } else if (written && *written == name && name != state.name) {
        // An apply of this editor replaced the image since this snapshot was taken: give the one of that time
        // back. A name nobody here wrote came from elsewhere and stays.
        if (!state.image.isNull()) {
            photo ? description.setPhoto(state.image) : description.setThumb(state.image);
        } else {
            MoodDescription::deleteImageWithName(name);
            if (photo) {
                description.setPhotoName(state.name);
                description.setPhotoChecksum(state.checksum);
            } else {
                description.setThumbName(state.name);
                description.setThumbChecksum(state.checksum);
            }
        }
    } else {
        return;
    }
    state.changed = false;
    state.name = photo ? description.photoName() : description.thumbName();
    state.checksum = photo ? description.photoChecksum() : description.thumbChecksum();
    written = state.name;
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
        if (!tag) tag = context->insert<MoodTag>(kMoodTagEntityName);
        tag->setTagName(token.tagName);
        auto unit = tag->tagUnit();
        if (!unit || unit->empty()) tag->setTagUnit(token.tagUnit);
        record.addMoodTagsObject(tag);
    }
}

void MoodRecordState::applyToRecord(const std::shared_ptr<MoodRecord>& record) {
    if (!record || !record->managedObjectContext()) return;
    data::Context* context = record->managedObjectContext();
    auto description = record->moodDescription();
    if (existing_) {
        record->setMoodLevel(moodLevel_);
        if (description) {
            description->setWasEdited(wasEdited_);
            description->setComment(comment_);
            applyImage(*description, thumb_, false);
            applyImage(*description, photo_, true);
        }
        applyTagsOfNote(*record, comment_.value_or(std::string()));
    } else {
        context->deleteObject(record);
        if (description) context->deleteObject(description);
    }
    auto delegate = MoodAppDelegate::sharedDelegate();
    if (!delegate) return;
    if (!wasEdited_) delegate->setDropboxCounter(1);
    delegate->saveContext();
}
