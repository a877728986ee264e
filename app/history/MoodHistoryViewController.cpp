/*
 * Runs the history screen of mood records: a bar list with a detail area for the selected entry,
 * or a calendar, with filters by date and tag. Records come out of the managed context through
 * fetchRecords into moodRecords_, kept in date order, and the list view, gallery and detail area
 * work from that one vector. Save notifications collect changed records on the side, and
 * applySavedChanges merges them later so that a full read can often be skipped. dataUpToDate_
 * tells whether the vector can be shown as it is; when it is false, viewWillAppear or
 * selectMoodRecord reads again. The selection is an index into the vector, where -1 means none and
 * -2 asks for a lookup by the stored identifier.
 */
#include "app/history/MoodHistoryViewController.h"

#include <algorithm>
#include <unordered_set>

#include "app/core/MoodAppDelegate.h"
#include "app/core/MoodTabBarShell.h"
#include "app/core/controls/MoodLocalizedLabel.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodTag.h"
#include "app/core/support/MobileUsable.h"
#include "app/core/support/MoodColorHelpers.h"
#include "app/core/support/MoodDateHelpers.h"
#include "app/history/MoodTagHistoryViewController.h"
#include "app/recording/MoodCaptureViewController.h"
#include "platform/data/Context.h"
#include "platform/data/FetchRequest.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/String.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/TextLayout.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"

namespace {

constexpr const char* kLogCategory = "MoodHistoryViewController";
// Space between the end of the measured date text and the edited mark; showDetail adds it when it
// places the mark.
constexpr double kEditedMarkGap = 6;
// Indent of the note's short lines, the ones that leave room for the photo.
constexpr double kNoteIndent = 116;
// How many lines at the top of the note are shortened when a photo is shown; without a photo the
// count is 0 and the note uses the full width.
constexpr int kNoteShortLines = 4;
constexpr double kGridShift = 25;
// A phone none of the nine tests knows (the tablet).
constexpr double kFallbackWidthPerLevel = 38;
// After the editor has come up: the read runs while the person writes, not as the editor slides in.
constexpr double kReadAheadDelay = 0.6;

}  // namespace

// Observers are registered here and not in viewDidLoad, so saves, deletions and model changes are
// noted even while the view is not loaded. invalidate and the outlet checks rely on that: a
// handler can run when no outlet exists yet.
MoodHistoryViewController::MoodHistoryViewController(const std::string& nibName, std::shared_ptr<foundation::Bundle> bundle)
    : MoodViewController(nibName, std::move(bundle)) {
    appDelegate_ = MoodAppDelegate::sharedDelegate();
    selectedMoodRecordIndex_ = -1;
    auto center = foundation::NotificationCenter::defaultCenter();
    // The tokens are members: they go with the screen, so `this` is never reached after it.
    observers_.push_back(center->addObserver(kMVNImageSavedNotification, [this](const foundation::Notification& n) { updateImage(n); }));
    // All three events can make the cached formatter's output wrong: another locale, another time
    // zone, or a return to the app on a later day, when a relative word such as "today" no longer
    // fits.
    for (const char* name : {foundation::kCurrentLocaleDidChangeNotification, foundation::kSystemTimeZoneDidChangeNotification,
                             ui::kApplicationDidBecomeActiveNotification}) {
        observers_.push_back(center->addObserver(name, [this](const foundation::Notification&) { removeDateFormatter(); }));
    }
    observers_.push_back(center->addObserver(kMoodModelHasChangedNotification, [this](const foundation::Notification&) { invalidate(); }));
    observers_.push_back(center->addObserver(data::kContextDidSaveNotification, [this](const foundation::Notification& n) { noteSave(n); }));
    // Registered with this screen as the notification's object, so a delete request addressed to
    // one history screen is not carried out by the others that are alive.
    observers_.push_back(center->addObserver(kMoodDeleteRecordNotification, static_cast<const void*>(this),
                                             [this](const foundation::Notification& n) { deleteCurrentRecord(n); }));
    observers_.push_back(center->addObserver(kMoodBackupWasLoadedNotification, [this](const foundation::Notification&) { filterReset(); }));
}

// Drops a read still waiting from readListAhead. Its block holds only a weak pointer, so
// cancelling just spares the queue a pointless wake-up.
MoodHistoryViewController::~MoodHistoryViewController() { readAhead_.cancel(); }

// The delegate is held weakly and looked up again once the cached pointer has expired. The result
// can still be null, which is why callers test it.
std::shared_ptr<MoodAppDelegate> MoodHistoryViewController::appDelegate() {
    auto delegate = appDelegate_.lock();
    if (!delegate) {
        delegate = MoodAppDelegate::sharedDelegate();
        appDelegate_ = delegate;
    }
    return delegate;
}

// The strings must match the names used in the interface files. The panel outlets are connected by
// separate files, so they stay null until loadPanels has run, and code that can run earlier has to
// test them.
void MoodHistoryViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    bindings.outlet("tableContainerView", tableContainerView_);
    bindings.outlet("calendarContainerView", calendarContainerView_);
    bindings.outlet("topView", topView_);
    bindings.outlet("tableButton", tableButton_);
    bindings.outlet("calendarButton", calendarButton_);
    bindings.outlet("filterButton", filterButton_);
    bindings.outlet("actionButton", actionButton_);
    bindings.outlet("monthButton", monthButton_);
    bindings.outlet("historyView", historyView_);
    bindings.outlet("scrollView", scrollView_);
    bindings.outlet("historyScrollGridSeparator", historyScrollGridSeparator_);
    bindings.outlet("calendarView", calendarView_);
    bindings.outlet("taggedTextView", taggedTextView_);
    bindings.outlet("dateLabel", dateLabel_);
    bindings.outlet("editedLabel", editedLabel_);
    bindings.outlet("photoView", photoView_);
    bindings.outlet("photoOverlay", photoOverlay_);
    bindings.outlet("photoButton", photoButton_);
    bindings.action("tableButtonClicked", [this](ui::Control&) { tableButtonClicked(); });
    bindings.action("calendarButtonClicked", [this](ui::Control&) { calendarButtonClicked(); });
    bindings.action("filterButtonClicked", [this](ui::Control&) { filterButtonClicked(); });
    bindings.action("chooseAction", [this](ui::Control&) { chooseAction(); });
    bindings.action("photoTouchUpInside", [this](ui::Control&) { photoTouchUpInside(); });
    bindings.action("monthButtonClicked", [this](ui::Control&) { monthButtonClicked(); });
    // The panels' files.
    bindings.outlet("filterContainer", filterContainer_);
    bindings.outlet("datePickerContainer", datePickerContainer_);
    bindings.outlet("datePicker", datePicker_);
    bindings.outlet("pickerOverlayView", pickerOverlayView_);
    bindings.outlet("backgroundView", backgroundView_);
    bindings.outlet("fromLabel", fromLabel_);
    bindings.outlet("toLabel", toLabel_);
    bindings.outlet("dateFromLabel", dateFromLabel_);
    bindings.outlet("dateToLabel", dateToLabel_);
    bindings.outlet("fromImageView", fromImageView_);
    bindings.outlet("toImageView", toImageView_);
    bindings.outlet("dateFromControl", dateFromControl_);
    bindings.outlet("dateToControl", dateToControl_);
    bindings.outlet("doneButton", doneButton_);
    bindings.outlet("clearButton", clearButton_);
    bindings.outlet("filterTagsContainer", filterTagsContainer_);
    bindings.outlet("tagsTableView", tagsTableView_);
    bindings.outlet("doneTagsButton", doneTagsButton_);
    bindings.outlet("clearTagsButton", clearTagsButton_);
    bindings.outlet("monthContainer", monthContainer_);
    bindings.outlet("monthSubContainer", monthSubContainer_);
    bindings.outlet("doneMonthButton", doneMonthButton_);
    bindings.outlet("monthOverlayView", monthOverlayView_);
    bindings.action("startDateSelected", [this](ui::Control&) { startDateSelected(); });
    bindings.action("endDateSelected", [this](ui::Control&) { endDateSelected(); });
    bindings.action("timePickerValueChanged", [this](ui::Control&) { timePickerValueChanged(); });
    bindings.action("filterDoneClicked", [this](ui::Control&) { filterDoneClicked(); });
    bindings.action("filterResetClicked", [this](ui::Control&) { filterResetClicked(); });
    bindings.action("backgroundClick", [this](ui::Control&) { backgroundClick(); });
    bindings.action("filterTagsDoneClicked", [this](ui::Control&) { filterTagsDoneClicked(); });
    bindings.action("filterClearResetClicked", [this](ui::Control&) { filterClearResetClicked(); });
    bindings.action("doneMonthButtonClicked", [this](ui::Control&) { doneMonthButtonClicked(); });
}

// ---- records and selection ----

std::shared_ptr<MoodRecord> MoodHistoryViewController::selectedMoodRecord() const {
    if (selectedMoodRecordIndex_ < 0 || std::size_t(selectedMoodRecordIndex_) >= moodRecords_.size()) return nullptr;
    return moodRecords_[std::size_t(selectedMoodRecordIndex_)];
}

// Swaps the list and redraws the bars only. Selection, detail and dataUpToDate_ are left to the
// caller.
void MoodHistoryViewController::setMoodRecords(std::vector<std::shared_ptr<MoodRecord>> records) {
    moodRecords_ = std::move(records);
    if (historyView_) historyView_->reloadMoodRecords(false);
}

// Builds the restriction for a read, where null means no restriction. It is more than a getter: in
// calendar mode it hands the tags to the calendar and reloads it, and with the "Today" filter it
// moves dateTo_. Callers that compare dates must therefore call it first.
data::PredicatePtr MoodHistoryViewController::recordsFilterPredicate() {
    const int64_t mode = selectedHistoryViewType();
    if (mode == 1) {
        // The calendar does its own narrowing by tags, so the record list behind it is read whole.
        if (calendarView_) {
            calendarView_->setTags(selectedTags_);
            calendarView_->reload();
        }
        return nullptr;
    }
    if (mode != 0) return nullptr;
    const auto now = foundation::Date::now();
    // Keeps the end of the range on the current day when the screen stays open past midnight;
    // dateFrom_ is not moved.
    if (isFilteredOnToday_) dateTo_ = lastSecondOfDay(now);
    if (!dateFrom_ && !dateTo_) return nullptr;
    foundation::Date lower, upper;
    // The two dates may be picked in either order. From 5 March to 3 March gives lower = 3 March
    // and upper = 5 March, so the range runs from the start of 3 March up to, but not including,
    // the start of 6 March. A single date serves as both ends and selects that one day.
    if (dateFrom_ && dateTo_) {
        lower = std::min(*dateFrom_, *dateTo_);
        upper = std::max(*dateFrom_, *dateTo_);
    } else {
        lower = upper = dateFrom_ ? *dateFrom_ : *dateTo_;
    }
    // Whole days whatever their length: from the first day's start to the start of the day after the last.
    return data::Predicate::parse("date >= %@ AND date < %@",
                                  {foundation::Value(onlyDate(lower)), foundation::Value(startOfNextDay(upper))});
}

// Reads the list from the store and resets the bookkeeping that applySavedChanges depends on: the
// pending changes, the context they must come from and the query they must match. Without a
// context it returns an empty list.
std::vector<std::shared_ptr<MoodRecord>> MoodHistoryViewController::fetchRecords() {
    ++fetchCount_;
    // What was saved before this read is in it; a save of another context from now on asks for the next.
    listNeedsRead_ = false;
    savedRecords_.clear();
    deletedRecordIDs_.clear();
    auto delegate = appDelegate();
    auto context = delegate ? delegate->managedObjectContext() : nullptr;
    // Remembered as a bare address to compare with the sender of later save notifications;
    // noteSave does not use it to reach the context.
    listContext_ = context.get();
    if (!context) return {};
    data::FetchRequest request(kMoodRecordEntityName);
    request.predicate = recordsFilterPredicate();
    // Must follow recordsFilterPredicate, which may just have moved dateTo_. Recorded earlier, the
    // query would differ from the next one and force a needless read.
    listQuery_ = {selectedHistoryViewType(), dateFrom_, dateTo_};
    // Oldest first, so the last index is the newest record. The default selection and the backward
    // search for a new entry build on this order.
    request.sortDescriptors = {{"date", true}};
    foundation::Error error;
    auto objects = context->executeFetchRequest(request, &error);
    return moodObjectsOfClass<MoodRecord>(objects);
}

// Collects what a save changed without touching the visible list. Only saves of the list's own
// context on the main thread are kept in detail; for another context or thread it just raises the
// flag, so the two vectors are filled on the main thread alone and hold objects of one context.
void MoodHistoryViewController::noteSave(const foundation::Notification& notification) {
    if (notification.object != listContext_.load() || !foundation::isMainThread()) {
        listNeedsRead_ = true;
        return;
    }
    // Many changes at once (an import): one read costs less than placing each.
    constexpr std::size_t kMostKept = 1000;
    // Inserted and updated records go into the same vector, because applySavedChanges removes a
    // record before placing it and so needs no distinction. Other entities are dropped by the
    // cast.
    for (const char* key : {data::kInsertedObjectsKey, data::kUpdatedObjectsKey}) {
        if (const auto* objects = notification.userInfoValue<std::vector<data::ObjectPtr>>(key)) {
            for (const auto& object : *objects)
                if (auto record = std::dynamic_pointer_cast<MoodRecord>(object)) savedRecords_.push_back(std::move(record));
        }
    }
    // Deletions arrive as identifiers rather than objects, so the entity name does the sorting out
    // here.
    if (const auto* ids = notification.userInfoValue<std::vector<data::ObjectID>>(data::kDeletedObjectIDsKey)) {
        for (const auto& id : *ids)
            if (id.entity() && id.entity()->name() == kMoodRecordEntityName) deletedRecordIDs_.push_back(id);
    }
    // Both vectors count together: 900 saved and 101 deleted make 1001 and switch to a full read,
    // while exactly 1000 are still merged. Clearing them also lets go of the records they hold.
    if (savedRecords_.size() + deletedRecordIDs_.size() > kMostKept) {
        listNeedsRead_ = true;
        savedRecords_.clear();
        deletedRecordIDs_.clear();
    }
}

// Brings moodRecords_ up to date from the collected saves and returns true, or returns false with
// the list unchanged, in which case the caller has to read or mark the list stale. It does not
// redraw; callers follow with a reload of the list view.
bool MoodHistoryViewController::applySavedChanges() {
    if (listNeedsRead_ || !dataUpToDate_ || !keepsListBySaves()) return false;
    // The same predicate a read would use, with what it does on the way (the calendar's reload, "Today" moved
    // to the current day); a different query than the list was read with needs a read.
    const auto predicate = recordsFilterPredicate();
    // With the "Today" filter this differs as soon as the day has changed, since dateTo_ then lies
    // a day later. Within one day the end stays the same second and the saves can be merged.
    if (ListQuery{selectedHistoryViewType(), dateFrom_, dateTo_} != listQuery_) return false;
    if (!deletedRecordIDs_.empty()) {
        // A hash set lets one pass over the list remove all deleted records, instead of searching
        // the list once per identifier.
        std::unordered_set<data::ObjectID, data::ObjectIDHash> gone(deletedRecordIDs_.begin(), deletedRecordIDs_.end());
        std::erase_if(moodRecords_, [&](const auto& record) { return !record || gone.count(record->objectID()); });
    }
    const auto* context = listContext_.load();
    // In the read's order: by date (none first), then by the store's key.
    auto earlier = [](const std::shared_ptr<MoodRecord>& a, const std::shared_ptr<MoodRecord>& b) {
        const auto da = a->date(), db = b->date();
        if (da != db) return !da || (db && *da < *db);
        return a->objectID().primaryKey() < b->objectID().primaryKey();
    };
    // Each record is taken out and then placed anew. An edit that moved the date thus lands in its
    // new position, and a record saved twice since the last read, and so listed twice here, still
    // ends up in the list once.
    for (const auto& record : savedRecords_) {
        auto shown = std::find(moodRecords_.begin(), moodRecords_.end(), record);
        if (shown != moodRecords_.end()) moodRecords_.erase(shown);
        // A record can have been deleted, or have left the context, after the save that listed it;
        // it then stays out.
        if (record->isDeleted() || record->managedObjectContext() != context) continue;
        // An edit can move a record out of the filtered dates. It was already removed above, so
        // skipping the insertion is enough.
        if (predicate && !predicate->evaluate(record)) continue;
        // The binary search only works while the list is sorted by this same ordering, so anything
        // else that changes moodRecords_ must keep it.
        moodRecords_.insert(std::upper_bound(moodRecords_.begin(), moodRecords_.end(), record, earlier), record);
    }
    savedRecords_.clear();
    deletedRecordIDs_.clear();
    return true;
}

// Reads unconditionally, even when pending saves would do; force is passed on and affects only how
// the list view reloads and scrolls.
void MoodHistoryViewController::reloadMoodRecords(bool force) {
    moodRecords_ = fetchRecords();
    showReloadedRecords(force);
}

// Second half of a reload, shared by a full read and by merged saves: redraws the bars, settles on
// a valid selection and scrolls to it.
void MoodHistoryViewController::showReloadedRecords(bool force) {
    if (historyView_) historyView_->reloadMoodRecords(force);
    const int64_t count = int64_t(moodRecords_.size());
    // An existing selection is kept but clamped, and a negative one becomes the newest record.
    // With 5 records, index 7 gives 4, index 2 stays 2 and -1 gives 4; an empty list gives -1. The
    // result is never -2, so the next call cannot start another read.
    const int64_t selection = selectedMoodRecordIndex_ >= 0 ? std::min(selectedMoodRecordIndex_, count - 1) : count - 1;
    setSelectedMoodRecordIndex(selection);
    if (historyView_) {
        // After a forced reload, positions may have shifted, so the scroll follows the record's
        // identifier where the view has one; otherwise it goes by index.
        if (force && historyView_->selectedRecordUniqueIdentifier()) {
            historyView_->scrollToRecordToUniqueIdentifier(*historyView_->selectedRecordUniqueIdentifier(), false, true);
        } else {
            historyView_->scrollToRecordToIndex(historyView_->selectedRecordIndex(), false, true);
        }
    }
    dataUpToDate_ = true;
}

// Central place for selection changes: it keeps the index here and in the list view equal and
// fills or clears the detail area. The value -2 is a request and not a position: bring the list up
// to date, find the record named by selectedMoodRecordUniqueIdentifier_ and select it.
void MoodHistoryViewController::setSelectedMoodRecordIndex(int64_t index) {
    selectedMoodRecordIndex_ = index;
    if (historyView_ && historyView_->selectedRecordIndex() != index) historyView_->setSelectedRecordIndex(index);
    if (index == -2) {
        // The list as a read would give it: the saves taken on where that is known to suffice.
        if (applySavedChanges()) {
            if (historyView_) historyView_->reloadMoodRecords(false);
        } else {
            setMoodRecords(fetchRecords());
        }
        // Has to be set before selectMoodRecord runs below, which would otherwise read the list a
        // second time.
        dataUpToDate_ = true;
        // Copied and cleared before the search, so one request is served once. If nothing matches,
        // the index remains -2 with no identifier left and the detail is emptied.
        const auto wanted = selectedMoodRecordUniqueIdentifier_;
        selectedMoodRecordUniqueIdentifier_.reset();
        std::shared_ptr<MoodRecord> found;
        int64_t foundIndex = -1;
        // Newest first: the entry asked for is most often the one just recorded (identifiers are unique).
        if (wanted) {
            // The unsigned counter is tested before it is lowered: with 3 records i takes 2, 1, 0,
            // and with none the body never runs.
            for (std::size_t i = moodRecords_.size(); i-- > 0;) {
                if (moodRecords_[i] && MoodHistoryView::identifiersMatch(moodRecords_[i]->uniqueIdentifier(), *wanted)) {
                    found = moodRecords_[i];
                    foundIndex = int64_t(i);
                    break;
                }
            }
        }
        if (found) {
            // Calls itself with a real index, which replaces the -2 and shows the detail;
            // selectMoodRecord then scrolls the list to the bar.
            setSelectedMoodRecordIndex(foundIndex);
            selectMoodRecord(found);
        } else {
            clearDetail();
        }
        return;
    }
    if (auto record = selectedMoodRecord()) showDetail(record);
    else clearDetail();
}

// Shows the note and makes its view tall enough for the text. shortLinesCount is the number of
// leading lines kept narrow beside the photo, 0 for none.
void MoodHistoryViewController::setNoteText(const std::string& text, int shortLinesCount) {
    noteShortLinesCount_ = shortLinesCount;
    if (!taggedTextView_) return;
    taggedTextView_->setShortLinesCount(shortLinesCount);
    taggedTextView_->setTaggedText(text);
    // The view draws into its bounds: as high as its lines (one line's room below the last for descents).
    taggedTextView_->layoutIfNeeded();
    auto scroll = taggedTextView_->scrollView();
    if (!scroll) return;
    // The content height is measured from the top of the scroll view, so the text view's own
    // offset is taken off: a content height of 300 with the text starting at 40 needs a height of
    // 260.
    const double needed = scroll->contentSize().height - taggedTextView_->y();
    // An unchanged height needs no second layout pass.
    if (needed == taggedTextView_->height()) return;
    taggedTextView_->setHeight(needed);
    taggedTextView_->setNeedsLayout();
    taggedTextView_->layoutIfNeeded();
}

// Built on first use and kept until removeDateFormatter drops it, so the next caller gets one made
// under the current locale and time zone.
foundation::DateFormatter& MoodHistoryViewController::dateFormatter() {
    if (!dateFormatter_) {
        dateFormatter_.emplace();
        dateFormatter_->setDateStyle(foundation::DateFormatterStyle::Short);
        dateFormatter_->setTimeStyle(foundation::DateFormatterStyle::Short);
        dateFormatter_->setDoesRelativeDateFormatting(true);
    }
    return *dateFormatter_;
}

// Fills photo, note, date and edited mark from one record. A record without a description still
// shows its date, with an empty note and no photo.
void MoodHistoryViewController::showDetail(const std::shared_ptr<MoodRecord>& record) {
    auto description = record->moodDescription();
    graphics::Image thumb = description ? description->thumb() : graphics::Image{};
    setPhotoImage(thumb, description ? description->thumbName() : std::nullopt);
    // The note wraps around the photo only if the thumbnail really exists; a named image that has
    // not been saved yet leaves the full width, and updateImage lays the note out again once it
    // arrives.
    setNoteText(description ? description->comment().value_or("") : "", thumb.isNull() ? 0 : kNoteShortLines);
    auto& formatter = dateFormatter();
    formatter.setDateStyle(foundation::DateFormatterStyle::Short);
    formatter.setTimeStyle(foundation::DateFormatterStyle::Short);
    formatter.setDoesRelativeDateFormatting(true);
    const auto date = record->date();
    const std::string text = date ? formatter.stringFromDate(*date) : "";
    if (dateLabel_) dateLabel_->setText(text);
    bool edited = false;
    if (description) {
        auto delegate = appDelegate();
        auto context = delegate ? delegate->managedObjectContext() : nullptr;
        // Saved values again, keeping what the open editor or the location helper changed in memory.
        if (context && description->managedObjectContext() == context.get()) {
            context->performAndWait([&] { context->refreshObject(description, true); });
        }
        // Read after the refresh, so that the mark reflects the saved state.
        edited = description->wasEdited();
    }
    if (editedLabel_) {
        editedLabel_->setHidden(!edited);
        if (dateLabel_) {
            // The mark follows the text and not the label's frame, which may be wider. A label at
            // x = 10 with text 80 wide puts the mark at 10 + 80 + 6 = 96.
            const double width = graphics::measureText(graphics::AttributedString(text, {.font = dateLabel_->font()})).width;
            editedLabel_->setX(dateLabel_->x() + width + kEditedMarkGap);
        }
    }
}

// Goes through the same setters as showDetail, so the remembered image name is cleared too and a
// late image notification cannot bring a photo back into an empty detail.
void MoodHistoryViewController::clearDetail() {
    setNoteText("", 0);
    if (dateLabel_) dateLabel_->setText("");
    setPhotoImage({}, std::nullopt);
    if (editedLabel_) editedLabel_->setHidden(true);
}

void MoodHistoryViewController::setPhotoImage(const graphics::Image& image, const std::optional<std::string>& imageName) {
    // Kept even when the image itself is null: the name is what lets updateImage recognise the
    // file when it is saved later.
    selectedImageName_ = imageName;
    const bool none = image.isNull();
    if (photoView_) {
        photoView_->setImage(image);
        photoView_->setHidden(none);
    }
    if (photoOverlay_) photoOverlay_->setHidden(none);
    if (photoButton_) photoButton_->setEnabled(!none);
}

// Called when an image has been saved; the notification's object is its name. Anything but the
// photo of the record on display is ignored.
void MoodHistoryViewController::updateImage(const foundation::Notification& notification) {
    const auto* name = notification.objectAs<std::string>();
    if (!name || !selectedImageName_ || *name != *selectedImageName_) return;
    auto image = MoodDescription::imageForName(*name);
    if (image.isNull()) return;
    setPhotoImage(image, *name);
    // The photo now takes up room beside the text, so the note is set again with its short lines.
    if (auto record = selectedMoodRecord()) {
        auto description = record->moodDescription();
        setNoteText(description ? description->comment().value_or("") : "", kNoteShortLines);
    }
}

// ---- the bar list, gallery and calendar ----

const std::vector<std::shared_ptr<MoodRecord>>& MoodHistoryViewController::moodHistoryForView(MoodHistoryView&) { return moodRecords_; }

void MoodHistoryViewController::moodHistoryViewDidChangeSelection(MoodHistoryView& view) {
    setSelectedMoodRecordIndex(view.selectedRecordIndex());
}

std::string MoodHistoryViewController::titleForMoodGallery() { return foundation::localizedString("History"); }

// Selects by object identity, not by identifier, after making sure the list is current. A record
// that is not in the list, for example because a filter excludes it, leaves the selection as it
// was.
void MoodHistoryViewController::selectMoodRecord(const std::shared_ptr<MoodRecord>& record) {
    if (!dataUpToDate_) reloadMoodRecords(false);
    auto it = std::find(moodRecords_.begin(), moodRecords_.end(), record);
    if (it == moodRecords_.end()) return;
    const int64_t index = int64_t(it - moodRecords_.begin());
    // Skipped when the index is unchanged, which spares filling the detail again; the list view is
    // still told and scrolled below.
    if (index != selectedMoodRecordIndex_) setSelectedMoodRecordIndex(index);
    if (historyView_) {
        historyView_->setSelectedRecordIndex(index);
        historyView_->scrollToRecordToIndex(index, false, true);
    }
}

// Opens the history of a tag tapped in the note. A name that matches no stored tag does nothing.
void MoodHistoryViewController::taggedTextViewDidSelectTag(const std::string& tagName) {
    auto delegate = appDelegate();
    if (!delegate) return;
    auto tag = delegate->tagNamed(tagName);
    if (!tag) return;
    auto screen = std::make_shared<MoodTagHistoryViewController>("MoodTagHistoryViewController");
    screen->setMoodTag(tag);
    if (auto navigation = delegate->navigationController()) navigation->pushViewController(screen, true);
}

// Only days flagged as existing open the date screen; taps on others are ignored.
void MoodHistoryViewController::didCalendarViewPressed(int year, int month, int day, bool exist) {
    if (!exist) return;
    auto delegate = appDelegate();
    auto navigation = delegate ? delegate->navigationController() : nullptr;
    if (!navigation) return;
    auto screen = std::make_shared<MoodDateHistoryViewController>("MoodDateHistoryViewController");
    screen->setDate(dateByYear(year, month, day));
    navigation->pushViewController(screen, true);
}

void MoodHistoryViewController::didCalendarViewCurrentMonthIndexChanged(int) { updateMonthButton(); }

// Opens the gallery on the photos of the current list, so an active filter applies there too.
void MoodHistoryViewController::photoTouchUpInside() {
    auto selected = selectedMoodRecord();
    if (!selected) return;
    std::vector<std::shared_ptr<MoodRecord>> withPhotos;
    int64_t start = -1;
    for (const auto& record : moodRecords_) {
        auto description = record ? record->moodDescription() : nullptr;
        if (!description || description->photoName().value_or("").empty()) continue;
        // The start position counts within the records that have photos, not within moodRecords_.
        // If only the second and third records have one and the third is selected, start is 1. If
        // the selected record has none, start stays -1 and no gallery opens.
        if (record == selected) start = int64_t(withPhotos.size());
        withPhotos.push_back(record);
    }
    if (start < 0) return;
    auto delegate = appDelegate();
    auto navigation = delegate ? delegate->navigationController() : nullptr;
    if (!navigation) return;
    auto gallery = std::make_shared<MoodGalleryViewController>("MoodGalleryViewController");
    gallery->setMoodRecords(std::move(withPhotos));
    gallery->setCurrentRecord(start);
    // Handed over weakly, so the gallery does not keep this screen alive.
    gallery->setDelegate(std::weak_ptr<MoodGalleryDelegate>(sharedAs<MoodHistoryViewController>()));
    navigation->pushViewController(gallery, true);
}

void MoodHistoryViewController::chooseAction() {
    auto record = selectedMoodRecord();
    // An empty filtered list has nothing to share.
    if (!record) return;
    if (auto delegate = appDelegate()) {
        delegate->chooseActionForRecord(record, shareActionChoice(), moodRecords_.empty() ? 1 : 2, sharedAs<MoodHistoryViewController>());
    }
}

void MoodHistoryViewController::updateActionButton() {
    if (!actionButton_) return;
    // The running type decides: the tag and date history screens get the coloured tint, the plain
    // history white.
    const bool narrowed = dynamic_cast<MoodTagHistoryViewController*>(static_cast<ui::ViewController*>(this)) ||
                          dynamic_cast<MoodDateHistoryViewController*>(static_cast<ui::ViewController*>(this));
    actionButton_->setTintColor(narrowed ? colorFromHex(0xCE5123) : graphics::Color(1, 1, 1, 1));
}

// ---- delete ----

void MoodHistoryViewController::deleteCurrentRecord(const foundation::Notification& notification) {
    const auto* identifier = notification.userInfoValue<std::string>(kMoodDeleteRecordUniqueIdentifierKey);
    if (identifier) deleteRecordWithUniqueIdentifier(*identifier);
}

// Removes one entry from list, view and store together. The order matters: the view's update
// bracket opens, the row and the vector element go, then the objects are deleted and saved, and
// only afterwards is the bracket closed and a neighbour selected.
void MoodHistoryViewController::deleteRecordWithUniqueIdentifier(const std::string& identifier) {
    int64_t i = -1;
    for (std::size_t k = 0; k < moodRecords_.size(); ++k) {
        if (moodRecords_[k] && MoodHistoryView::identifiersMatch(moodRecords_[k]->uniqueIdentifier(), identifier)) {
            i = int64_t(k);
            break;
        }
    }
    if (i < 0) {
        foundation::logInfo(kLogCategory, "the entry to delete is not in this list; nothing deleted");
        return;
    }
    // This copy keeps the record alive after its place in the vector is erased; its description
    // and context are still needed below.
    auto record = moodRecords_[std::size_t(i)];
    auto delegate = appDelegate();
    if (historyView_) {
        historyView_->deselectRecordWithIndex(i, false);
        historyView_->scrollToRecordToIndex(i, false, false);
        historyView_->beginUpdate();
        historyView_->deleteRecordAtIndex(i);
    }
    // The list loses the row inside the bracket, so the table's counts match whatever the save's refetch finds.
    moodRecords_.erase(moodRecords_.begin() + i);
    if (historyView_) historyView_->reloadMoodRecords(false);
    // A record that no longer belongs to a context has nothing left to delete in the store, so
    // only its row goes. The description is deleted explicitly along with the record.
    if (auto* context = record->managedObjectContext()) {
        if (auto description = record->moodDescription()) context->deleteObject(description);
        context->deleteObject(record);
        if (delegate) delegate->saveContext();
    }
    if (historyView_) historyView_->endUpdate();
    // Chooses what moves into the gap. Deleting index 1 of 5 leaves last = 3 and next = 1, the
    // following record; deleting index 4 gives next = 3. When the only record goes, -1 becomes the
    // largest unsigned value, next is 0, and selectedMoodRecord finds nothing there, so the detail
    // is cleared.
    const uint64_t last = uint64_t(int64_t(moodRecords_.size()) - 1);
    const int64_t next = int64_t(std::min(uint64_t(i), last));
    setSelectedMoodRecordIndex(next);
    if (historyView_) {
        historyView_->scrollToRecordToIndex(next, true, false);
        historyView_->setSelectedRecordWithIndex(next, true);
    }
    // With no entries left in this list, the app moves on to the recording tab.
    if (auto tabBar = moodRecords_.empty() && delegate ? delegate->tabBarShell() : nullptr)
        tabBar->showTab(MoodTabBarShell::CaptureTab, true);
}

// Asks the question on whichever screen is passed in, so other screens can use the same wording.
// The callback runs only for the confirming answer, and an empty one is tolerated.
std::shared_ptr<ui::AlertController> MoodHistoryViewController::showDeleteQuestion(MoodViewController& screen,
                                                                                   std::function<void()> yes) {
    return screen.showAlert(foundation::localizedString("Wait a moment!"),
                            foundation::localizedString("Deleting your genuine mood records may compromise statistics and cannot be "
                                                        "undone. You will only benifit from being honest to yourself about both "
                                                        "pleasant & unpleasant memories. Do you really want to delete selected record?"),
                            foundation::localizedString("Yes"), foundation::localizedString("No"), [yes = std::move(yes)](int64_t result) {
                                if (result == kMoodAlertResultDone && yes) yes();
                            });
}

std::shared_ptr<ui::AlertController> MoodHistoryViewController::showDeleteAlert() {
    auto record = selectedMoodRecord();
    // The identifier is taken when the question is put, not when it is answered. The selection or
    // the list may change while the alert is up, and the entry asked about is still the one
    // deleted.
    std::optional<std::string> identifier = record ? record->uniqueIdentifier() : std::nullopt;
    std::weak_ptr<MoodHistoryViewController> weakSelf = sharedAs<MoodHistoryViewController>();
    return showDeleteQuestion(*this, [weakSelf, identifier] {
        auto self = weakSelf.lock();
        if (self && identifier) self->deleteRecordWithUniqueIdentifier(*identifier);
    });
}

// Shaking the device offers to delete the selected entry. Shakes reach this method because
// viewDidAppear makes the screen first responder.
void MoodHistoryViewController::motionEnded(ui::MotionType motion, const ui::Event& event) {
    if (motion == ui::MotionType::Shake) showDeleteAlert();
    MoodViewController::motionEnded(motion, event);
}

// ---- model and sync ----

void MoodHistoryViewController::invalidate() {
    // On the main thread the change is taken at once (a touch handler runs outside any queue block).
    if (!foundation::isMainThread()) {
        // A weak pointer, so a screen closed before the block runs is neither kept alive nor
        // called.
        std::weak_ptr<MoodHistoryViewController> weakSelf = sharedAs<MoodHistoryViewController>();
        foundation::Queue::main()->async([weakSelf] {
            if (auto self = weakSelf.lock()) self->invalidate();
        });
        return;
    }
    if (historyView_) historyView_->setSelectedRecordWithIndex(-1, false);
    // Dates left over from a filter that is no longer active are dropped first. They are part of
    // the query, so the check below then sees the change and a full read follows.
    if (!isFiltered_ && (dateFrom_ || dateTo_)) {
        dateFrom_.reset();
        dateTo_.reset();
    }
    // Three ways, cheapest first: merge the noted saves, read again if the view is loaded, or else
    // only mark the list stale and free the records until the screen is needed.
    if (applySavedChanges()) {
        showReloadedRecords(false);
    } else if (isViewLoaded()) {
        reloadMoodRecords(false);
    } else {
        dataUpToDate_ = false;
        moodRecords_.clear();
    }
}

// Schedules a read for a little later so that the list is ready before the screen is shown. It
// does nothing when the list is current or when the screen does not keep its list by saves.
void MoodHistoryViewController::readListAhead() {
    if (dataUpToDate_ || !keepsListBySaves()) return;
    std::weak_ptr<MoodHistoryViewController> weakSelf = sharedAs<MoodHistoryViewController>();
    readAhead_ = foundation::Queue::main()->after(kReadAheadDelay, [weakSelf] {
        auto self = weakSelf.lock();
        // Checked again because another path may have read the list during the delay.
        if (self && !self->dataUpToDate_) self->reloadMoodRecords(false);
    });
}

// A finished sync may have changed records through other contexts, so the list is read in full,
// and the date picker's limits are fetched anew.
void MoodHistoryViewController::didSyncEnd() {
    reloadMoodRecords(true);
    auto delegate = appDelegate();
    if (!delegate) return;
    delegate->requestDates([this](foundation::Date earliest, foundation::Date latest) {
        if (!datePicker_) return;
        // Limits cover whole days: the start of the earliest day up to the last second of the
        // latest, and at least to the end of today, even if the newest record is older.
        datePicker_->setMinimumDate(onlyDate(earliest));
        datePicker_->setMaximumDate(lastSecondOfDay(std::max(latest, foundation::Date::now())));
    });
}

void MoodHistoryViewController::removeDateFormatter() {
    dateFormatter_.reset();
    // Selecting the same index again rewrites the date text with a fresh formatter. Negative
    // values are left out: -1 has no text to renew and -2 would start a lookup.
    if (selectedMoodRecordIndex_ >= 0) setSelectedMoodRecordIndex(selectedMoodRecordIndex_);
}

// ---- modes ----

int64_t MoodHistoryViewController::selectedHistoryViewType() const {
    // The mode is kept in the user defaults and not in a member, so it outlasts the screen: 0 is
    // the bar list, 1 the calendar.
    return foundation::UserDefaults::standard()->integerForKey(kMoodHistorySelectedDefaultIndexKey);
}

void MoodHistoryViewController::setSelectedHistoryViewType(int64_t type) {
    auto defaults = foundation::UserDefaults::standard();
    defaults->setInteger(kMoodHistorySelectedDefaultIndexKey, type);
    defaults->synchronize();
}

void MoodHistoryViewController::tableButtonClicked() { modeButtonClicked(0, tableButton_.get()); }
void MoodHistoryViewController::calendarButtonClicked() { modeButtonClicked(1, calendarButton_.get()); }

// Switches between list and calendar. Open pickers are closed and the tag filter is dropped first,
// then the buttons, the stored mode and the containers are changed to match.
void MoodHistoryViewController::modeButtonClicked(int64_t mode, ui::Button* sender) {
    if (sender && sender->isSelected()) sender->setHighlighted(false);
    if (actionButton_) actionButton_->setHidden(mode != 0);
    setTagsPickerViewVisible(false, true);
    setPickerViewVisible(false, true);
    setMonthPickerViewVisible(false, true);
    selectedTags_.clear();
    // The calendar keeps its own copy of the filter: it goes too, or the calendar stays narrowed.
    if (calendarView_ && !calendarView_->tagIDs().empty()) {
        calendarView_->setTags({});
        calendarView_->reload();
    }
    updateFilterButton(true);
    auto other = mode == 0 ? calendarButton_ : tableButton_;
    auto pressed = mode == 0 ? tableButton_ : calendarButton_;
    if (other) other->setSelected(false);
    if (pressed) pressed->setSelected(true);
    setSelectedHistoryViewType(mode);
    if (tableContainerView_) tableContainerView_->setHidden(mode != 0);
    if (calendarContainerView_) calendarContainerView_->setHidden(mode == 0);
    if (monthButton_) monthButton_->setHidden(mode == 0);
    if (mode == 1 && calendarView_) {
        // Entering the calendar starts at the present month instead of the one last looked at; the
        // month button is updated after the index is set.
        const int month = monthFrom1970(foundation::Date::now());
        calendarView_->scrollToMonthIndex(month, false);
        calendarView_->setCurrentMonthIndex(month);
        updateMonthButton();
    }
}

// Chooses the bar width per mood level by phone size; the first test that matches wins. A zoomed
// phone gets a narrower value than the same phone unzoomed: 25 instead of 33.
double MoodHistoryViewController::fillerWidthPerLevelForDevice() {
    if (MobileUsable::isIphone4OrLesser()) return 20;
    if (MobileUsable::isIphone5()) return 25;
    if (MobileUsable::isPhone6()) return 33;
    if (MobileUsable::isPhone6Plus()) return 38;
    if (MobileUsable::isPhoneX()) return 33;
    if (MobileUsable::isPhoneX_Zoomed()) return 25;
    if (MobileUsable::isPhone11()) return 38;
    if (MobileUsable::isPhone12Pro()) return 38;
    if (MobileUsable::isPhone12ProMax()) return 38;
    return kFallbackWidthPerLevel;
}

void MoodHistoryViewController::layoutControls() {
    if (historyView_) historyView_->prepareAllWithFillerWidthPerLevel(fillerWidthPerLevelForDevice(), kGridShift);
}

// ---- life cycle ----

void MoodHistoryViewController::viewDidLoad() {
    MoodViewController::viewDidLoad();
    for (const auto& button : {tableButton_, calendarButton_}) {
        if (auto localized = std::dynamic_pointer_cast<MoodLocalizedButton>(button)) localized->setDisableHighlighteSelected(true);
    }
    auto paper = ui::imageNamed("moodTexturePaper");
    for (const auto& area : {calendarContainerView_, tableContainerView_, topView_}) {
        if (area) area->setBackgroundPatternImage(paper);
    }
    if (taggedTextView_) {
        taggedTextView_->setMaxLinesCount(100);
        // Used only for as many lines as setNoteText asks for, so a note without a photo is not
        // indented.
        taggedTextView_->setShortLinesIndent(kNoteIndent);
        taggedTextView_->setTextColor(MobileUsable::colorFromRGBWithRed(91, 79, 59, 1));
        taggedTextView_->setDelegate(std::weak_ptr<MoodTaggedTextViewDelegate>(sharedAs<MoodHistoryViewController>()));
        // setNoteText sizes the note from this scroll view's content; without it the height would
        // never be adjusted.
        taggedTextView_->setScrollView(std::dynamic_pointer_cast<ui::ScrollView>(scrollView_));
    }
    // The list view gets its records from this delegate through moodHistoryForView, so it is
    // connected before the first selection below.
    if (historyView_) historyView_->setDelegate(std::weak_ptr<MoodHistoryViewDelegate>(sharedAs<MoodHistoryViewController>()));
    layoutControls();
    // Connects the panel outlets, the date picker among them, so it has to come before the picker
    // is styled at the end.
    loadPanels();
    // A pending -2 is left for viewWillAppear, as serving it here would already read the list.
    if (selectedMoodRecordIndex_ != -2) setSelectedMoodRecordIndex(selectedMoodRecordIndex_);
    isFilteredOnToday_ = false;
    const int64_t mode = selectedHistoryViewType();
    if (tableButton_) tableButton_->setSelected(mode == 0);
    if (calendarButton_) calendarButton_->setSelected(mode == 1);
    if (datePicker_) datePicker_->setPreferredDatePickerStyle(ui::DatePickerStyle::Wheels);
}

void MoodHistoryViewController::viewWillAppear(bool animated) {
    MoodViewController::viewWillAppear(animated);
    // A -2 is served once, where it is asked: one whose entry was not found stays -2 without an identifier
    // and costs no fetch here.
    if (selectedMoodRecordIndex_ == -2 && selectedMoodRecordUniqueIdentifier_) {
        setSelectedMoodRecordIndex(-2);
    } else if (!dataUpToDate_) {
        // Covers a list marked stale by invalidate while the view was not loaded, as well as the
        // first appearance without a read ahead.
        reloadMoodRecords(false);
    }
    updateFilterButton(!isFiltered_);
    updateActionButton();
    if (historyView_) {
        historyView_->reloadMoodRecords(false);
        // A plain reload raises the newest bar when nothing is selected; the detail shows none, so neither
        // does the list.
        if (selectedMoodRecordIndex_ < 0) historyView_->setSelectedRecordWithIndex(-1, false);
        // The bars need their final frames before the scroll position is worked out.
        historyView_->layoutIfNeeded();
        historyView_->scrollToRecordToIndex(historyView_->selectedRecordIndex(), false, true);
    }
    if (calendarView_) {
        calendarView_->setDelegate(std::weak_ptr<MoodCalendarViewDelegate>(sharedAs<MoodHistoryViewController>()));
        calendarView_->reload();
    }
    // The stored mode may have been changed by another history screen since this one was last
    // visible, so the containers and buttons are set from it each time.
    const bool calendar = selectedHistoryViewType() == 1;
    if (tableContainerView_) tableContainerView_->setHidden(calendar);
    if (calendarContainerView_) calendarContainerView_->setHidden(!calendar);
    if (actionButton_) actionButton_->setHidden(calendar);
    if (monthButton_) monthButton_->setHidden(!calendar);
    if (calendar) updateMonthButton();
}

void MoodHistoryViewController::viewDidAppear(bool animated) {
    MoodViewController::viewDidAppear(animated);
    adjustDatePicker();
    // Needed for motionEnded to receive shakes; given up again in viewDidDisappear so that a
    // hidden screen does not answer them.
    becomeFirstResponder();
    auto center = foundation::NotificationCenter::defaultCenter();
    // Replaced, never added twice; they stay after the screen goes.
    syncEndObserver_ = center->addObserver(kTVSSyncActivityDidEndNotification, [this](const foundation::Notification&) { didSyncEnd(); });
    syncMergeObserver_ = center->addObserver(kTVSSyncActivityDidDataMergingEndNotification,
                                             [this](const foundation::Notification&) { didSyncDataMergingEnd(); });
}

void MoodHistoryViewController::viewDidDisappear(bool animated) {
    MoodViewController::viewDidDisappear(animated);
    resignFirstResponder();
}
