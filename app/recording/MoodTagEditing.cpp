/*
 * Renames, merges and deletes tags by editing the text of the notes that mention them, then saving
 * through a callback. renameTag and deleteTag walk the tag's records in rewriteNotes, which passes
 * each note to renamedNote or noteWithoutTag; both rest on one token scan, rewritten. Meanwhile a
 * RenameUndo gathers the old notes, links and names, from which a refused save is reversed. The
 * order matters: an object is registered with the undo before it is altered, the tag is renamed or
 * deleted after its notes have been read, and the save comes last.
 */
#include "app/recording/MoodTagEditing.h"

#include <algorithm>

#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodStoreQueries.h"
#include "app/core/model/MoodTag.h"
#include "app/recording/MoodRecordState.h"
#include "platform/data/FetchRequest.h"
#include "platform/data/Predicate.h"
#include "platform/foundation/Regex.h"

namespace MoodTagEditing {
namespace {

// Case and accents are ignored, so "#cafe" in a note counts as the tag "Café".
constexpr foundation::CompareOptions kFolded = foundation::CompareOptions::CaseAndDiacriticInsensitive;

const foundation::Regex& tagCharacters() {
    static const foundation::Regex regex = *foundation::Regex::create(R"([\w\-'\_]+)");
    return regex;
}

// The whole text is one run of tag characters.
bool allTagCharacters(std::string_view text) {
    // firstMatch finds the first run anywhere in the text, so it is the range comparison that
    // rejects mixed input: "a b" matches {0, 1} while the text is 3 long. Both sides count UTF-16
    // units.
    const std::u16string text16 = foundation::toUTF16(text);
    auto match = tagCharacters().firstMatch(text16);
    return match && match->range() == foundation::Range{0, text16.size()};
}

// 0x2028 is the Unicode line separator and 0xA0 the no-break space.
bool isWhiteSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == 0x2028 || c == 0xA0; }

// The tokens of the note naming `name` under [cd], each with the range the edit touches, last first.
template <class RangeOf>
std::string rewritten(std::string_view note, std::string_view name, RangeOf rangeOf, std::u16string_view replacement) {
    std::u16string text = foundation::toUTF16(note);
    const auto tokens = MoodRecordState::findTagRangesInText(text);
    const std::u16string folded = foundation::foldedForComparison(foundation::toUTF16(name), kFolded);
    // The ranges were all measured before the first edit. Working from the end keeps the remaining
    // ones valid, because a replacement of another length shifts only the text after it.
    for (auto token = tokens.rbegin(); token != tokens.rend(); ++token) {
        const std::u16string_view tokenName = std::u16string_view(text).substr(token->name.location, token->name.length);
        if (foundation::foldedForComparison(tokenName, kFolded) != folded) continue;
        const foundation::Range range = rangeOf(text, *token);
        text.replace(range.location, range.length, replacement);
    }
    return foundation::toUTF8(text);
}

}  // namespace

bool isValidTagName(std::string_view name) { return !name.empty() && allTagCharacters(name); }

// "mg2" passes and "2mg" does not.
bool isValidTagUnit(std::string_view unit) {
    return unit.empty() || (!(unit.front() >= '0' && unit.front() <= '9') && allTagCharacters(unit));
}

// Just the name range is replaced, so a value and unit written in the note stay as typed:
// "#run:5km" renamed to "jog" reads "#jog:5km".
std::string renamedNote(std::string_view note, std::string_view oldName, std::string_view newName) {
    const std::u16string replacement = foundation::toUTF16(newName);
    return rewritten(note, oldName, [](const std::u16string&, const MoodTagTokenRange& t) { return t.name; }, replacement);
}

std::string noteWithoutTag(std::string_view note, std::string_view name) {
    auto rangeOf = [](const std::u16string& text, const MoodTagTokenRange& t) {
        foundation::Range range = t.token;
        const bool startsWord = range.location == 0 || isWhiteSpace(text[range.location - 1]);
        // Taking one space along avoids a double gap: "went #run today" becomes "went today". A
        // valued token leaves its space, and so does one glued to other text, as in "(#run today".
        // The text already holds the edits made further right, so "#run #run x" goes to "#run x"
        // and then to "x".
        if (!t.valued && startsWord && range.end() < text.size() && text[range.end()] == u' ') ++range.length;
        return range;
    };
    return rewritten(note, name, rangeOf, u"");
}

namespace {

// The records' descriptions in one read per store rather than one fault each.
void prefetchDescriptions(const std::shared_ptr<MoodTag>& tag) {
    data::Context* context = tag->managedObjectContext();
    // A tag with a temporary ID has no stored row for the fetch to find.
    if (!context || tag->objectID().isTemporaryID()) return;
    data::FetchRequest request(kMoodTagEntityName);
    request.predicate = data::Predicate::parse("SELF == %@", {data::PredicateArgument(tag->objectID())});
    request.relationshipKeyPathsForPrefetching = {"moodRecords.moodDescription"};
    foundation::Error error;
    // Result and error are both ignored, since this only saves reads: rewriteNotes gets each
    // description through its record whether or not the fetch worked.
    context->executeFetchRequest(request, &error);
}

// Each note rewritten, with what it said before.
using RewrittenNotes = std::vector<std::pair<std::shared_ptr<MoodDescription>, std::string>>;

// `reading` sees each record before its note changes.
RewrittenNotes rewriteNotes(const std::shared_ptr<MoodTag>& tag,
                            const std::function<std::string(const std::string&)>& change,
                            const std::function<void(const std::shared_ptr<MoodRecord>&)>& reading = nullptr) {
    prefetchDescriptions(tag);
    RewrittenNotes rewritten;
    for (const auto& record : tag->moodRecords()) {
        // Runs even for a record without a description or with a note that stays the same, because
        // merging and deleting change the record's tag links as well.
        if (reading) reading(record);
        auto description = record->moodDescription();
        if (!description) continue;
        const auto note = description->comment();
        if (!note) continue;
        std::string changed = change(*note);
        // A note without a matching token is neither set nor listed, so it is not marked as
        // changed for nothing.
        if (changed == *note) continue;
        rewritten.emplace_back(description, *note);
        description->setComment(changed);
    }
    return rewritten;
}

// What a rename changed in its context, to be put back when its save fails: a refused save keeps its changes,
// and the next save of the context would store them (notes under the new name, the merged tag gone).
class RenameUndo {
public:
    // Before anything changes: which objects carry changes of their own already.
    void touching(const std::shared_ptr<data::ManagedObject>& object) {
        // Call this before the object's first change here; afterwards hasChanges would be true and
        // the object would be missed. Objects with earlier unsaved edits are left out on purpose,
        // so that putBack does not refresh them. Null is accepted, as a record may lack a
        // description.
        if (object && !object->hasChanges()) clean_.push_back(object);
    }
    RewrittenNotes notes;
    std::vector<std::pair<std::shared_ptr<MoodRecord>, bool>> moved;  // each moved record, and whether it had the target
    std::shared_ptr<MoodTag> deleted;                                  // the merged-away tag
    std::shared_ptr<MoodTag> target;
    // An inserted target is deleted by the undo. An undeleted one was pending deletion before the
    // lookup, so it gets its old values back and is then marked deleted again.
    bool targetInserted = false, targetUndeleted = false;
    std::optional<std::string> targetName, targetUnit;

    void putBack(data::Context& context) {
        if (deleted) {
            // The tag has to be live again before records are linked to it.
            context.undeleteObject(deleted);
            for (const auto& [record, hadTarget] : moved) {
                // The link to the target goes only where the merge created it. After merging "run"
                // into "jog", a record that had just "run" returns to "run", while one that had
                // both keeps both.
                if (!hadTarget) record->removeMoodTagsObject(target);
                record->addMoodTagsObject(deleted);
            }
        }
        // A new target has no earlier name or unit to restore. deleteTag sets no target, so
        // neither branch runs for it.
        if (targetInserted) {
            context.deleteObject(target);
        } else if (target) {
            target->setTagName(targetName);
            target->setTagUnit(targetUnit);
            if (targetUndeleted) context.deleteObject(target);
        }
        for (const auto& [description, note] : notes) description->setComment(note);
        // What had no change before has none now: the values above equal the saved ones, and no later save
        // should record them as changed.
        for (const auto& object : clean_)
            if (object->hasChanges()) context.refreshObject(object, false);
    }

private:
    std::vector<std::shared_ptr<data::ManagedObject>> clean_;
};

}  // namespace

RenameResult renameTag(const std::shared_ptr<data::Context>& context, const std::shared_ptr<MoodTag>& tag,
                       const std::string& newName, const std::string& newUnit, const std::function<bool()>& save,
                       std::shared_ptr<MoodTag>* survivor) {
    if (!isValidTagName(newName)) return RenameResult::BadName;
    if (!isValidTagUnit(newUnit)) return RenameResult::BadUnit;
    RenameUndo undo;
    std::shared_ptr<MoodTag> target = MoodStoreQueries::tagNamed(context, newName);
    if (!target) {
        // Noted before the fallback lookup, so that a tag which was pending deletion until then
        // can still be recognised afterwards.
        const auto deletedBefore = context->deletedObjects();
        target = MoodStoreQueries::tagWithSavedName(*context, newName);
        undo.targetUndeleted = target && std::find(deletedBefore.begin(), deletedBefore.end(), target) != deletedBefore.end();
    }
    if (tag) {
        undo.touching(tag);
        // Copied now, since the name is overwritten further down and the note rewriting has to
        // search for the old one.
        const std::string oldName = tag->tagName().value_or("");
        undo.notes = rewriteNotes(
            tag, [&](const std::string& note) { return renamedNote(note, oldName, newName); },
            [&](const std::shared_ptr<MoodRecord>& record) {
                undo.touching(record);
                undo.touching(record->moodDescription());
            });
        // When the lookup finds the tag itself, as it can when "run" becomes "Run", there is
        // nothing to merge and the tag is renamed in place.
        if (target && target != tag) {
            undo.touching(target);
            undo.deleted = tag;
            for (const auto& record : tag->moodRecords()) {
                // Read before the target is added; afterwards it would be found on every record
                // and the undo could not tell which links are new.
                const auto had = record->moodTags();
                undo.moved.emplace_back(record, std::find(had.begin(), had.end(), target) != had.end());
                record->removeMoodTagsObject(tag);
                record->addMoodTagsObject(target);
            }
            // The delete waits until the links have moved, because the loop above walks the tag's
            // own records.
            context->deleteObject(tag);
        } else {
            target = tag;
        }
    } else if (target) {
        // With no tag to rename, no notes change; the existing tag of that name just takes the
        // typed name and unit.
        undo.touching(target);
    }
    if (!target) {
        target = context->insert<MoodTag>(kMoodTagEntityName);
        undo.targetInserted = true;
    }
    undo.target = target;
    // The old values must be taken before the two setters below overwrite them.
    undo.targetName = target->tagName();
    undo.targetUnit = target->tagUnit();
    target->setTagName(newName);
    target->setTagUnit(newUnit);
    // Without a callback this counts as success and the undo is dropped, leaving the changes
    // pending.
    if (save && !save()) {
        undo.putBack(*context);
        if (survivor) *survivor = nullptr;
        return RenameResult::NotSaved;
    }
    if (survivor) *survivor = target;
    return RenameResult::Renamed;
}

bool deleteTag(const std::shared_ptr<data::Context>& context, const std::shared_ptr<MoodTag>& tag,
               const std::function<bool()>& save) {
    if (!tag) return save ? save() : true;
    // Asked before deleteObject, after which it would be true in any case. A tag that was already
    // deleted stays so when the save is refused.
    const bool wasDeleted = tag->isDeleted();
    RenameUndo undo;
    undo.touching(tag);
    std::vector<std::shared_ptr<MoodRecord>> linked;
    const std::string name = tag->tagName().value_or("");
    undo.notes = rewriteNotes(
        tag, [&](const std::string& note) { return noteWithoutTag(note, name); },
        [&](const std::shared_ptr<MoodRecord>& record) {
            undo.touching(record);
            undo.touching(record->moodDescription());
            // The links are collected while the tag still has them, to be added again after an
            // undelete.
            linked.push_back(record);
        });
    context->deleteObject(tag);
    if (!save || save()) return true;
    // Refused: the next save of the context would store the delete.
    if (!wasDeleted) {
        context->undeleteObject(tag);
        for (const auto& record : linked) record->addMoodTagsObject(tag);
    }
    // Comes after the relinking because it ends by refreshing the objects that started without
    // changes; links added later would mark them as changed again.
    undo.putBack(*context);
    return false;
}

}  // namespace MoodTagEditing
