/*
 * Offers the actions for a mood entry in a share sheet and opens the editor for it.
 * chooseActionForRecord collects the text, the photo and the activities that chooseAction allows,
 * then presents the sheet. Edit comes back through EditFinisher to moodEditActivityFinished, which
 * checks the record again before showing the editor. Delete removes nothing here: after the
 * question and a short delay it posts a notification carrying the record's identifier.
 */
#include <memory>

#include "app/core/MoodAppDelegate.h"
#include "app/core/MoodViewController.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "app/history/MoodActivities.h"
#include "app/history/MoodHistoryViewController.h"
#include "app/recording/MoodRecordEditViewController.h"
#include "app/recording/MoodRecordState.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/String.h"
#include "platform/services/ShareTargets.h"
#include "platform/ui/ActivityViewController.h"

namespace {

constexpr const char* kLogCategory = "MoodAppDelegate";
// Keeps the delete notification out of the question's own callback; it goes out from the main
// queue this much later.
constexpr double kDeletePostDelay = 0.4;

// The delegate's side of Edit: the activity holds it and it asks the shared delegate.
class EditFinisher : public MoodEditActivityDelegate {
public:
    void moodEditActivityFinished(const std::shared_ptr<MoodRecord>& record) override {
        // The shared delegate is looked up when editing is asked for, so the finisher holds no
        // reference to it; without a delegate the call does nothing.
        if (auto delegate = MoodAppDelegate::sharedDelegate()) delegate->moodEditActivityFinished(record);
    }
};

}  // namespace

// Missing data leaves a gap instead of failing: without a date and note, an entry captioned "Good"
// gives "[] Feeling good." and two line breaks in the untranslated format.
std::string MoodAppDelegate::shareTextForRecord(const std::shared_ptr<MoodRecord>& record) {
    auto description = record ? record->moodDescription() : nullptr;
    // When there is a description, level and date come from the record it points back to; the
    // argument itself serves only when there is none.
    auto owner = description ? description->moodRecord() : record;
    const std::string note = description ? description->comment().value_or("") : "";
    auto levels = MoodLevelsPresentation::defaultMoodLevels();
    auto presentation = owner ? levels->presentationForMoodLevel(owner->moodLevel()) : nullptr;
    // Lowercased because the caption stands in the middle of the sentence.
    const std::string caption = foundation::lowercased(presentation ? presentation->text().value_or("") : "");
    foundation::DateFormatter formatter;
    formatter.setDateStyle(foundation::DateFormatterStyle::Short);
    formatter.setTimeStyle(foundation::DateFormatterStyle::Short);
    const auto date = owner ? owner->date() : std::nullopt;
    const std::string dateText = date ? formatter.stringFromDate(*date) : "";
    // Values go in as arguments of the translated format, never into the format itself.
    const std::string format = foundation::localizedString("[%@] Feeling %@.\n\n%@");
    std::string out;
    const std::string* values[] = {&dateText, &caption, &note};
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // Placeholders are filled strictly in order: date, caption, note. A translation must
        // therefore keep that order and use plain %@. In "[%@]" the match at index 1 appends the
        // date, the extra step skips the "@", and copying resumes at "]". A fourth placeholder
        // would be copied as it stands.
        if (format.compare(i, 2, "%@") == 0 && next < 3) {
            out += *values[next++];
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

// A chooseAction of 1 offers Edit and Delete, 2 offers Edit alone, and other values leave just the
// sharing choices. The asker becomes the object of the delete notification.
void MoodAppDelegate::chooseActionForRecord(const std::shared_ptr<MoodRecord>& record, int64_t chooseAction, int64_t moodAction,
                                            const std::shared_ptr<ui::ViewController>& asker) {
    (void)moodAction;
    if (!record || !navigationController()) return;
    auto description = record->moodDescription();
    graphics::Image photo = description ? description->photo() : graphics::Image{};
    std::vector<ui::ActivityItem> items{shareTextForRecord(record)};
    if (!photo.isNull()) items.emplace_back(photo);
    items.emplace_back(std::make_shared<MoodActivity>());

    std::vector<std::shared_ptr<ui::Activity>> own;
    if (chooseAction == 1 || chooseAction == 2) {
        auto edit = std::make_shared<MoodEditActivity>();
        edit->setRecord(record);
        edit->setDelegate(std::make_shared<EditFinisher>());
        own.push_back(edit);
    }
    if (chooseAction == 1) {
        auto remove = std::make_shared<MoodDeleteActivity>();
        // Copied now, so that the delete block neither keeps the record alive nor reads it later,
        // when it may have changed.
        const auto identifier = record->uniqueIdentifier();
        std::weak_ptr<ui::ViewController> weakAsker = asker;
        std::weak_ptr<MoodAppDelegate> weakSelf = weakDelegate();
        remove->setBlock([weakSelf, weakAsker, identifier] {
            auto self = weakSelf.lock();
            auto navigation = self ? self->navigationController() : nullptr;
            // The question belongs on whatever screen is visible when Delete is chosen, which need
            // not be the asker. If that is not a MoodViewController, nothing is asked.
            auto screen = navigation ? std::dynamic_pointer_cast<MoodViewController>(navigation->visibleViewController()) : nullptr;
            if (!screen) return;
            MoodHistoryViewController::showDeleteQuestion(*screen, [weakAsker, identifier] {
                if (!identifier) return;
                foundation::Queue::main()->after(kDeletePostDelay, [weakAsker, identifier] {
                    // Locked after the delay, so an asker that has gone in the meantime means no
                    // notification. The lock also keeps its address valid while observers compare
                    // it with the notification's object.
                    auto target = weakAsker.lock();
                    if (!target) return;
                    foundation::NotificationCenter::defaultCenter()->post(kMoodDeleteRecordNotification, static_cast<const void*>(target.get()),
                                                                          {{kMoodDeleteRecordUniqueIdentifierKey, *identifier}});
                });
            });
        });
        own.push_back(remove);
    }
    auto sheet = std::make_shared<ui::ActivityViewController>(std::move(items), std::move(own));
    sheet->setSystemActivities(services::systemShareActivities());
    std::vector<ui::ActivityType> excluded{ui::ActivityTypeAssignToContact, ui::ActivityTypeCopyToPasteboard, ui::ActivityTypeMessage,
                                           ui::ActivityTypePostToWeibo, ui::ActivityTypePrint};
    // Without a photo there is no image to save.
    if (photo.isNull()) excluded.emplace_back(ui::ActivityTypeSaveToCameraRoll);
    sheet->setExcludedActivityTypes(std::move(excluded));
    navigationController()->presentViewController(sheet, true);
}

void MoodAppDelegate::moodEditActivityFinished(const std::shared_ptr<MoodRecord>& record) {
    // A merge may have deleted the entry during the delay.
    if (!record || record->isDeleted() || !record->managedObjectContext()) {
        foundation::logInfo(kLogCategory, "the entry to edit is gone; no editor");
        return;
    }
    auto navigation = navigationController();
    if (!navigation) return;
    auto editor = std::make_shared<MoodRecordEditViewController>("MoodRecordEditViewController");
    editor->setRecordInEdit(record);
    // The two states are taken by separate calls, so they start out with the same values from the
    // record.
    editor->setInitialState(MoodRecordState::initWithStateOfRecord(record));
    editor->setCurrentState(MoodRecordState::initWithStateOfRecord(record));
    // The editor gets a weak reference and does not keep the app delegate alive; if the delegate
    // is gone or the cast fails, the reference is empty.
    editor->setDelegate(std::weak_ptr<CVModalViewControllerDelegate>(std::dynamic_pointer_cast<CVModalViewControllerDelegate>(weakDelegate().lock())));
    editor->setEditing(true);
    navigation->presentViewController(editor, true);
}
