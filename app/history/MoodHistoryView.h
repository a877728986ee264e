/*
 * Shows mood records as a row of bars and keeps track of which one is selected. The view owns no
 * record list: it borrows the array from a delegate held weakly and passes selection changes back
 * through the same delegate. It is declared as data source and delegate for table views, so rows,
 * headers and taps come in through the table overrides, while drags along the track come in
 * through the three continuous selection handlers. A selection is kept both as a position in the
 * array and as a record identifier, and it can be set by either.
 */
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"

// Forward declarations are enough here because these types appear only in references and
// shared_ptr members, which accept an incomplete type. MoodHistoryView must be named early because
// the delegate's methods take it before the class is defined.
class MoodRecord;
class MoodHistoryView;
class MoodHistoryTableCell;
class MoodLevelsPresentation;

// The data source and listener of a bar list.
class MoodHistoryViewDelegate {
public:
    virtual ~MoodHistoryViewDelegate() = default;
    // The records shown, oldest first; the array must stay the one shown until the next reload.
    virtual const std::vector<std::shared_ptr<MoodRecord>>& moodHistoryForView(MoodHistoryView& view) = 0;
    // Only the view is passed, so an implementer reads the new selection from
    // selectedRecordIndex() or selectedRecordUniqueIdentifier().
    virtual void moodHistoryViewDidChangeSelection(MoodHistoryView& view) = 0;
};

// The list mode's bars: a table turned by -90 degrees inside a content view, so its rows run from left to
// right and each cell's bar rises from the bottom. One section per calendar day. Coordinates of the table
// and cells: x along the bars, y along the list.
class MoodHistoryView : public ui::View,
                        public ui::TableViewDataSource,
                        public ui::TableViewDelegate,
                        public ui::InterfaceOwner {
public:
    // In the turned table this height is the width one record takes on screen. A day with 5
    // records therefore takes 22 for its header plus 5 * 22 for its rows, 132 in all.
    static constexpr double kRowHeight = 22;
    static constexpr double kHeaderHeight = 22;
    static constexpr double kTrackThickness = 18;
    static constexpr double kAutoscrollZone = 0.2;
    static constexpr double kAutoscrollMaxSpeed = 50;

    MoodHistoryView();
    explicit MoodHistoryView(const graphics::Rect& frame);
    ~MoodHistoryView() override;

    // Once, before anything else.
    void prepareAllWithFillerWidthPerLevel(double fillerWidthPerLevel, double gridLinesViewPosShift);
    void reloadMoodRecords(bool force);

    // Gives null once the delegate has been destroyed, so test the result. The returned pointer
    // keeps the delegate alive for as long as the caller holds it.
    std::shared_ptr<MoodHistoryViewDelegate> delegate() const { return delegate_.lock(); }
    // Taking a weak pointer lets a controller own this view and be its delegate without the two
    // keeping each other alive.
    void setDelegate(std::weak_ptr<MoodHistoryViewDelegate> delegate) { delegate_ = std::move(delegate); }

    // An index of -1 stands for no record, the same value selectedRecordIndex_ starts with.
    void setSelectedRecordWithIndex(int64_t index, bool animated);
    void setSelectedRecordIndex(int64_t index) { setSelectedRecordWithIndex(index, false); }
    void setSelectedRecordWithUniqueIdentifier(const std::string& identifier, bool animated);
    void deselectRecordWithIndex(int64_t index, bool animated);
    void scrollToRecordToIndex(int64_t index, bool animated, bool toMiddle);
    void scrollToRecordToUniqueIdentifier(const std::string& identifier, bool animated, bool toMiddle);
    void beginUpdate();
    void deleteRecordAtIndex(int64_t index);
    void endUpdate();

    int64_t selectedRecordIndex() const { return selectedRecordIndex_; }
    const std::optional<std::string>& selectedRecordUniqueIdentifier() const { return selectedRecordUniqueIdentifier_; }
    double fillerWidthPerLevel() const { return fillerWidthPerLevel_; }
    double gridLinesViewPosShift() const { return gridLinesViewPosShift_; }
    const std::vector<int64_t>& moodRecordGroups() const { return moodRecordGroups_; }
    bool isContinuousSelection() const { return isContinuousSelection_; }
    bool isAutoscrolling() const { return isAutoscrolling_; }
    bool makingUpdates() const { return makingUpdates_; }
    double autoscrollSpeed() const { return autoscrollSpeed_; }

    const std::shared_ptr<ui::View>& contentView() const { return contentView_; }
    const std::shared_ptr<ui::TableView>& tableView() const { return tableView_; }
    const std::shared_ptr<ui::View>& gridLinesView() const { return gridLinesView_; }
    const std::shared_ptr<ui::ImageView>& sliderTrack() const { return sliderTrack_; }
    const std::shared_ptr<ui::ImageView>& sliderPin() const { return sliderPin_; }
    const std::shared_ptr<ui::Control>& trackControl() const { return trackControl_; }

    // Track events (wired in the interface file).
    void handleContinuousSelectionStart(ui::Control& sender, const ui::Event* event);
    void handleContinuousSelectionDrag(ui::Control& sender, const ui::Event* event);
    void handleContinuousSelectionStop();

    // Row and record lookups.
    int64_t moodRecordIndexAtIndexPath(const ui::IndexPath& indexPath) const;
    std::shared_ptr<MoodRecord> moodRecordAtIndexPath(const ui::IndexPath& indexPath);
    // The result can be empty, so test it before use, above all when the index was stored before a
    // reload.
    std::optional<ui::IndexPath> indexPathForIndex(int64_t index) const;
    // An index is only a position and can point to another record once the array changes. Looking
    // the identifier up again finds the record's present place.
    std::optional<int64_t> indexAtMoodRecordByUniqueIdentifier(const std::string& identifier);
    // Identifiers compared as "uniqueIdentifier == [cd]%@" does: without regard to case and diacritics.
    static bool identifiersMatch(const std::optional<std::string>& identifier, const std::string& wanted);
    // "<weekday>, <relative long date>", both capitalised.
    std::string dateFormat(foundation::Date date);

    void bindInterface(ui::InterfaceBindings& bindings) override;
    void layoutSubviews() override;

    // Table.
    std::size_t numberOfSections(ui::TableView& tableView) override;
    std::size_t numberOfRowsInSection(ui::TableView& tableView, std::size_t section) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    bool canEditRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override { return false; }
    double heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override { return kRowHeight; }
    double heightForHeaderInSection(ui::TableView&, std::size_t) override { return kHeaderHeight; }
    std::shared_ptr<ui::View> viewForHeaderInSection(ui::TableView& tableView, std::size_t section) override;
    void didSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    void didDeselectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    // With canEditRowAtIndexPath() answering false as well, the table offers no editing of its
    // own, and removal goes through deleteRecordAtIndex().
    ui::TableViewCellEditingStyle editingStyleForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override {
        return ui::TableViewCellEditingStyle::None;
    }

private:
    // Returns a reference, not a copy, so do not keep it past a change of the array behind it.
    const std::vector<std::shared_ptr<MoodRecord>>& moodRecords();
    void regroup();
    void selectRecordByPoint(graphics::Point point);
    void handleContinuousSelection(ui::Control& sender, const ui::Event* event);
    void startAutoscroll();
    void stopAutoscroll();
    void doAutoscroll();
    void repositionSliderAnimated(bool animated);
    void placePin();
    void fixCellsOrder();
    void scheduleFixCellsOrder();
    void placeTrack();
    std::shared_ptr<MoodHistoryTableCell> visibleCell(int64_t index) const;

    std::weak_ptr<MoodHistoryViewDelegate> delegate_;
    // These view pointers start as null and the getters return them unchanged, so code that may
    // run before the interface is bound has to test them.
    std::shared_ptr<ui::View> contentView_;
    std::shared_ptr<ui::TableView> tableView_;
    std::shared_ptr<ui::View> gridLinesView_;
    std::shared_ptr<ui::ImageView> sliderTrack_;
    std::shared_ptr<ui::ImageView> sliderPin_;
    std::shared_ptr<ui::Control> trackControl_;
    std::shared_ptr<ui::Label> sectionHeaderLabel_;
    // Zero until the preparing call supplies the real width.
    double fillerWidthPerLevel_ = 0;
    double gridLinesViewPosShift_ = 0;
    std::vector<int64_t> moodRecordGroups_;
    // -1 means that nothing is selected; real positions start at 0.
    int64_t selectedRecordIndex_ = -1;
    std::optional<std::string> selectedRecordUniqueIdentifier_;
    bool isContinuousSelection_ = false;
    bool isAutoscrolling_ = false;
    bool autoscrollStepRunning_ = false;
    bool makingUpdates_ = false;
    bool fixOrderPending_ = false;
    bool prepared_ = false;
    double autoscrollSpeed_ = 0;
    graphics::Point autoscrollPoint_;
    // Both formatters start empty, so building the view does not build them; check that one has a
    // value before using it.
    std::optional<foundation::DateFormatter> dateFormatter_;
    std::optional<foundation::DateFormatter> weekdayFormatter_;
    std::shared_ptr<const ui::InterfaceNib> cellNib_;
    std::shared_ptr<const ui::InterfaceNib> sectionHeaderNib_;
    std::shared_ptr<MoodLevelsPresentation> levels_;
    std::vector<foundation::NotificationObserver> observers_;
};
