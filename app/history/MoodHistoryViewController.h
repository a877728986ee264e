#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/MoodViewController.h"
#include "app/history/MoodCalendarView.h"
#include "app/history/MoodGalleryViewController.h"
#include "app/history/MoodHistoryView.h"
#include "app/recording/MoodTaggedTextView.h"
#include "app/sync/MoodSyncManager.h"
#include "platform/data/Predicate.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Queue.h"
#include "platform/ui/Button.h"
#include "platform/ui/DatePicker.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"

class MoodAppDelegate;
class MoodRecord;
class MoodTag;
class MoodLocalizedButton;
class CVPickerOverlayView;

// Settings key of the mode: 0 list, 1 calendar.
inline constexpr const char* kMoodHistorySelectedDefaultIndexKey = "kMoodHistorySelectedDefaultIndex";
// Posted by the share sheet's Delete: object the asking screen, the entry's identifier under this key.
inline constexpr const char* kMoodDeleteRecordNotification = "MoodDeleteRecordNotification";
inline constexpr const char* kMoodDeleteRecordUniqueIdentifierKey = "uniqueIdentifier";
inline constexpr const char* kMoodBackupWasLoadedNotification = "MoodBackupWasLoadedNotification";

// The History tab: the entries as a bar list with the selected one's detail below it, or as a calendar;
// the period, tag and month panels narrow what it shows. The tab bar makes it once and keeps it.
class MoodHistoryViewController : public MoodViewController,
                                  public MoodHistoryViewDelegate,
                                  public MoodGalleryDelegate,
                                  public MoodCalendarViewDelegate,
                                  public MoodTaggedTextViewDelegate,
                                  public ui::TableViewDataSource,
                                  public ui::TableViewDelegate {
public:
    explicit MoodHistoryViewController(const std::string& nibName = "MoodHistoryViewController",
                                       std::shared_ptr<foundation::Bundle> bundle = nullptr);
    ~MoodHistoryViewController() override;

    // ---- records and selection ----
    void setSelectedMoodRecordUniqueIdentifier(std::optional<std::string> identifier) {
        selectedMoodRecordUniqueIdentifier_ = std::move(identifier);
    }
    const std::optional<std::string>& selectedMoodRecordUniqueIdentifier() const { return selectedMoodRecordUniqueIdentifier_; }
    // -1 selects nothing; -2 refetches and selects the entry of selectedMoodRecordUniqueIdentifier.
    void setSelectedMoodRecordIndex(int64_t index);
    int64_t selectedMoodRecordIndex() const { return selectedMoodRecordIndex_; }
    std::shared_ptr<MoodRecord> selectedMoodRecord() const;
    const std::vector<std::shared_ptr<MoodRecord>>& moodRecords() const { return moodRecords_; }
    // Replaces the list; the bar list reloads with it.
    void setMoodRecords(std::vector<std::shared_ptr<MoodRecord>> records);
    virtual data::PredicatePtr recordsFilterPredicate();
    void reloadMoodRecords(bool force);
    // Whether the list takes the main context's saves on in place instead of reading every entry again at a
    // model change (the History's own list, which may be long; the narrow histories read their short ones).
    virtual bool keepsListBySaves() const { return true; }
    bool isDataUpToDate() const { return dataUpToDate_; }
    // How many fetches the screen has made (the cost of what it is asked).
    int fetchCount() const { return fetchCount_; }

    // ---- delete ----
    // Deletes the entry with this identifier when it is in the list; nothing otherwise.
    void deleteRecordWithUniqueIdentifier(const std::string& identifier);
    void deleteCurrentRecord(const foundation::Notification& notification);
    // The shake's question about the selected entry; "Yes" deletes it (nothing when none was selected).
    std::shared_ptr<ui::AlertController> showDeleteAlert();
    // The delete question over a screen; `yes` runs on "Yes".
    static std::shared_ptr<ui::AlertController> showDeleteQuestion(MoodViewController& screen, std::function<void()> yes);

    // ---- model and sync ----
    // The list is read soon, on the main queue, when it would have to be read at the next appearance: the
    // capture screen asks while its editor is up, so that Done, which shows this screen, finds it read (and
    // kept by the saves since).
    void readListAhead();
    virtual void invalidate();
    void didSyncEnd();
    void didSyncDataMergingEnd() { didSyncEnd(); }
    void removeDateFormatter();
    void updateImage(const foundation::Notification& notification);
    foundation::DateFormatter& dateFormatter();

    // ---- modes ----
    int64_t selectedHistoryViewType() const;
    void setSelectedHistoryViewType(int64_t type);
    void tableButtonClicked();
    void calendarButtonClicked();
    void modeButtonClicked(int64_t mode, ui::Button* sender);
    virtual void layoutControls();
    static double fillerWidthPerLevelForDevice();

    // ---- detail ----
    void setPhotoImage(const graphics::Image& image, const std::optional<std::string>& imageName);
    // The seam of the note view: sets the note and how many first lines leave the thumbnail's room.
    void setNoteText(const std::string& text, int shortLinesCount);
    int noteShortLinesCount() const { return noteShortLinesCount_; }
    // The name of the filter button's picture: "filterEmpty" or "FilterBlack".
    const std::string& filterImageName() const { return filterImageName_; }
    // A tag of the note was tapped.
    virtual void taggedTextViewDidSelectTag(const std::string& tagName);
    void taggedTextView(MoodTaggedTextView&, const std::string& tag) override { taggedTextViewDidSelectTag(tag); }
    virtual void chooseAction();
    // The share sheet's own actions for this screen (1: Edit and Delete).
    virtual int64_t shareActionChoice() const { return 1; }
    void photoTouchUpInside();
    void updateActionButton();

    // ---- bar list, gallery, calendar ----
    const std::vector<std::shared_ptr<MoodRecord>>& moodHistoryForView(MoodHistoryView& view) override;
    void moodHistoryViewDidChangeSelection(MoodHistoryView& view) override;
    std::string titleForMoodGallery() override;
    void selectMoodRecord(const std::shared_ptr<MoodRecord>& record) override;
    void didCalendarViewPressed(int year, int month, int day, bool exist) override;
    void didCalendarViewCurrentMonthIndexChanged(int monthIndex) override;

    // ---- filters (MoodHistoryViewController+Filters.cpp) ----
    virtual void filterButtonClicked();
    void filterPeriodButtonClicked();
    void startDateSelected();
    void endDateSelected();
    void timePickerValueChanged();
    virtual void filterDoneClicked();
    virtual void filterResetClicked();
    void backgroundClick();
    void setDefaultsDates();
    void clearFilter();
    static bool isSameDay(foundation::Date one, foundation::Date otherDay);
    void filterTagsButtonClicked();
    void filterTagsDoneClicked();
    void filterClearResetClicked();
    void monthButtonClicked();
    void doneMonthButtonClicked();
    void onDatePicked();
    void updateMonthButton();
    void setPickerViewVisible(bool visible, bool animated);
    void setTagsPickerViewVisible(bool visible, bool animated);
    void setMonthPickerViewVisible(bool visible, bool animated);
    virtual void adjustDatePicker();
    void adjustTagsPicker();
    void adjustMonthPicker();
    void updateFilterButton(bool empty);
    void filterReset();
    static double containerHeight();
    static double pickerHeight();
    static double monthPickerX();
    const std::vector<std::shared_ptr<MoodTag>>& tags();

    // Filter state.
    const std::optional<foundation::Date>& dateFrom() const { return dateFrom_; }
    const std::optional<foundation::Date>& dateTo() const { return dateTo_; }
    void setDateFrom(std::optional<foundation::Date> date) { dateFrom_ = date; }
    void setDateTo(std::optional<foundation::Date> date) { dateTo_ = date; }
    bool isFiltered() const { return isFiltered_; }
    bool isFilteredOnToday() const { return isFilteredOnToday_; }
    const std::vector<std::shared_ptr<MoodTag>>& selectedTags() const { return selectedTags_; }
    int32_t dateEnum() const { return dateEnum_; }

    // Tag table.
    std::size_t numberOfRowsInSection(ui::TableView& tableView, std::size_t section) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    double heightForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    void didSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

    // ---- life cycle ----
    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    bool canBecomeFirstResponder() const override { return true; }
    void motionEnded(ui::MotionType motion, const ui::Event& event) override;
    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }

    // Outlets.
    const std::shared_ptr<MoodHistoryView>& historyView() const { return historyView_; }
    const std::shared_ptr<MoodCalendarView>& calendarView() const { return calendarView_; }
    const std::shared_ptr<MoodTaggedTextView>& taggedTextView() const { return taggedTextView_; }
    const std::shared_ptr<ui::Label>& dateLabel() const { return dateLabel_; }
    const std::shared_ptr<ui::Label>& editedLabel() const { return editedLabel_; }
    const std::shared_ptr<ui::ImageView>& photoView() const { return photoView_; }
    const std::shared_ptr<ui::ImageView>& photoOverlay() const { return photoOverlay_; }
    const std::shared_ptr<ui::Button>& photoButton() const { return photoButton_; }
    const std::shared_ptr<ui::Button>& filterButton() const { return filterButton_; }
    const std::shared_ptr<ui::Button>& actionButton() const { return actionButton_; }
    const std::shared_ptr<ui::Button>& monthButton() const { return monthButton_; }
    const std::shared_ptr<ui::Button>& tableButton() const { return tableButton_; }
    const std::shared_ptr<ui::Button>& calendarButton() const { return calendarButton_; }
    const std::shared_ptr<ui::View>& tableContainerView() const { return tableContainerView_; }
    const std::shared_ptr<ui::View>& calendarContainerView() const { return calendarContainerView_; }
    const std::shared_ptr<ui::View>& filterContainer() const { return filterContainer_; }
    const std::shared_ptr<ui::View>& backgroundView() const { return backgroundView_; }
    const std::shared_ptr<ui::DatePicker>& datePicker() const { return datePicker_; }
    const std::shared_ptr<ui::Label>& dateFromLabel() const { return dateFromLabel_; }
    const std::shared_ptr<ui::Label>& dateToLabel() const { return dateToLabel_; }
    const std::shared_ptr<ui::Button>& clearButton() const { return clearButton_; }
    const std::shared_ptr<ui::View>& filterTagsContainer() const { return filterTagsContainer_; }
    const std::shared_ptr<ui::TableView>& tagsTableView() const { return tagsTableView_; }
    const std::shared_ptr<ui::Button>& clearTagsButton() const { return clearTagsButton_; }
    const std::shared_ptr<ui::View>& monthContainer() const { return monthContainer_; }
    const std::shared_ptr<ui::DatePicker>& monthPicker() const { return monthPicker_; }
    const std::shared_ptr<ui::View>& monthFillerView() const { return monthFillerView_; }

protected:
    std::shared_ptr<MoodAppDelegate> appDelegate();
    std::vector<std::shared_ptr<MoodRecord>> fetchRecords();
    // After the list changed: the bar list, the selection (the same index, else the newest) and its scroll.
    void showReloadedRecords(bool force);
    // A context's save, on the thread that saved: the list's own context's saves are kept for the next model
    // change, any other's leaves only a read to know what the list holds.
    void noteSave(const foundation::Notification& notification);
    // Takes on the kept saves of the list's context; false when the list must be read again instead.
    bool applySavedChanges();
    void showDetail(const std::shared_ptr<MoodRecord>& record);
    void clearDetail();
    void loadPanels();
    void slidePanel(const std::shared_ptr<ui::View>& panel, bool visible, bool animated);
    void formatterForPeriod();

    std::vector<std::shared_ptr<MoodRecord>> moodRecords_;
    int64_t selectedMoodRecordIndex_ = -1;
    std::optional<std::string> selectedMoodRecordUniqueIdentifier_;
    bool dataUpToDate_ = false;
    std::weak_ptr<MoodAppDelegate> appDelegate_;
    std::optional<std::string> selectedImageName_;
    std::optional<foundation::DateFormatter> dateFormatter_;
    int fetchCount_ = 0;
    // What the list was read with, and the saves since.
    struct ListQuery {
        int64_t mode = -1;
        std::optional<foundation::Date> from, to;
        bool operator==(const ListQuery&) const = default;
    };
    ListQuery listQuery_;
    std::atomic<const void*> listContext_{nullptr};
    std::atomic<bool> listNeedsRead_{false};
    std::vector<std::shared_ptr<MoodRecord>> savedRecords_;
    std::vector<data::ObjectID> deletedRecordIDs_;
    int noteShortLinesCount_ = 0;
    std::string filterImageName_ = "filterEmpty";

    // Filter state.
    std::optional<foundation::Date> dateFrom_, dateTo_;
    bool isFiltered_ = false;
    bool isFilteredOnToday_ = false;
    std::vector<std::shared_ptr<MoodTag>> selectedTags_;
    std::optional<std::vector<std::shared_ptr<MoodTag>>> tags_;
    int32_t dateEnum_ = 0;
    bool monthPickerBuilt_ = false;

    std::vector<foundation::NotificationObserver> observers_;
    foundation::DelayedBlock readAhead_;
    foundation::NotificationObserver syncEndObserver_, syncMergeObserver_;

    std::shared_ptr<ui::View> tableContainerView_, calendarContainerView_, topView_;
    std::shared_ptr<ui::Button> tableButton_, calendarButton_, filterButton_, actionButton_, monthButton_;
    std::shared_ptr<MoodHistoryView> historyView_;
    std::shared_ptr<ui::View> scrollView_;
    std::shared_ptr<ui::ImageView> historyScrollGridSeparator_;
    std::shared_ptr<MoodCalendarView> calendarView_;
    std::shared_ptr<MoodTaggedTextView> taggedTextView_;
    std::shared_ptr<ui::Label> dateLabel_, editedLabel_;
    std::shared_ptr<ui::ImageView> photoView_, photoOverlay_;
    std::shared_ptr<ui::Button> photoButton_;

    // Period panel.
    std::shared_ptr<ui::View> filterContainer_, datePickerContainer_, pickerOverlayView_, backgroundView_;
    std::shared_ptr<ui::DatePicker> datePicker_;
    std::shared_ptr<ui::Label> fromLabel_, toLabel_, dateFromLabel_, dateToLabel_;
    std::shared_ptr<ui::ImageView> fromImageView_, toImageView_;
    std::shared_ptr<ui::Control> dateFromControl_, dateToControl_;
    std::shared_ptr<ui::Button> doneButton_, clearButton_;
    // Tag panel.
    std::shared_ptr<ui::View> filterTagsContainer_;
    std::shared_ptr<ui::TableView> tagsTableView_;
    std::shared_ptr<ui::Button> doneTagsButton_, clearTagsButton_;
    // Month panel.
    std::shared_ptr<ui::View> monthContainer_, monthSubContainer_, monthOverlayView_, monthFillerView_;
    std::shared_ptr<ui::Button> doneMonthButton_;
    std::shared_ptr<ui::DatePicker> monthPicker_;

private:
    // Binds one panel file's outlets and actions.
    struct PanelOwner;
};
