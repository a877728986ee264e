/*
 * Shows the delegate's records as upright bars by turning a table a quarter turn, so that its rows
 * become columns. The records stay one flat list; regroup splits it by local day into sections,
 * and the index methods translate between list positions and table paths. The selection is kept as
 * an index and an identifier, and is mirrored by the table's selected row and by a pin on a track
 * that scrolls with the rows. A control along the bars' base moves the selection under a dragging
 * finger and scrolls near its ends. Call prepareAllWithFillerWidthPerLevel first, on a view owned
 * by a shared pointer, then reloadMoodRecords whenever the records change.
 */
#include "app/history/MoodHistoryView.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

#include "app/core/model/MoodRecord.h"
#include "app/core/support/MobileUsable.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "app/history/MoodHistoryTableCell.h"
#include "platform/foundation/Calendar.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/String.h"
#include "platform/foundation/TimeZone.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/ViewClassRegistry.h"

namespace {

constexpr const char* kLogCategory = "MoodHistoryView";
// Points by which the track reaches past the first and last row.
constexpr double kTrackOverhang = 5;
constexpr double kPinShift = 2;
// Taken off the finger's position to get the pin's top edge, so the pin is centred on the finger.
constexpr double kPinHalf = 9;
constexpr double kPinDuration = 0.2;
constexpr double kFingerPinDuration = 0.1;
// Seconds per autoscroll step. The speed is in points per step, so a speed of 20 moves the table
// 200 points a second.
constexpr double kAutoscrollStep = 0.1;

// A static list, so that moodRecords can return a reference even without a delegate.
const std::vector<std::shared_ptr<MoodRecord>>& noRecords() {
    static const std::vector<std::shared_ptr<MoodRecord>> empty;
    return empty;
}

}  // namespace

bool MoodHistoryView::identifiersMatch(const std::optional<std::string>& identifier, const std::string& wanted) {
    // A record without an identifier matches nothing, not even an empty text.
    if (!identifier) return false;
    // Identifiers are ASCII as made: two ASCII texts are equal without case and diacritics exactly when they
    // are equal letter for letter without case, which needs no folding.
    const auto ascii = [](const std::string& text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    if (ascii(*identifier) && ascii(wanted)) {
        // The sizes are compared first, which keeps std::equal from reading past the end of the
        // wanted text.
        return identifier->size() == wanted.size() &&
               std::equal(identifier->begin(), identifier->end(), wanted.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
               });
    }
    // Beyond ASCII, the platform's comparison folds case and accents.
    return foundation::compareStrings(*identifier, wanted, foundation::CompareOptions::CaseAndDiacriticInsensitive) == 0;
}

MoodHistoryView::MoodHistoryView() : MoodHistoryView(graphics::Rect{}) {}

MoodHistoryView::MoodHistoryView(const graphics::Rect& frame) : ui::View(frame) {}

MoodHistoryView::~MoodHistoryView() = default;

void MoodHistoryView::bindInterface(ui::InterfaceBindings& bindings) {
    bindings.outlet("contentView", contentView_);
    bindings.outlet("tableView", tableView_);
    bindings.outlet("gridLinesView", gridLinesView_);
    bindings.outlet("sliderTrack", sliderTrack_);
    bindings.outlet("sliderPin", sliderPin_);
    bindings.outlet("trackControl", trackControl_);
    bindings.outlet("sectionHeaderLabel", sectionHeaderLabel_);
    // Start and drag need the touch's position and so take the event; stop does without it.
    bindings.action("handleContinuousSelectionStart",
                    ui::Control::Action([this](ui::Control& sender, const ui::Event* event) { handleContinuousSelectionStart(sender, event); }));
    bindings.action("handleContinuousSelectionDrag",
                    ui::Control::Action([this](ui::Control& sender, const ui::Event* event) { handleContinuousSelectionDrag(sender, event); }));
    bindings.action("handleContinuousSelectionStop", ui::Control::SimpleAction([this](ui::Control&) { handleContinuousSelectionStop(); }));
}

void MoodHistoryView::prepareAllWithFillerWidthPerLevel(double fillerWidthPerLevel, double gridLinesViewPosShift) {
    fillerWidthPerLevel_ = fillerWidthPerLevel;
    gridLinesViewPosShift_ = gridLinesViewPosShift;
    // The views are built once. A later call stores the two measures above and returns.
    if (prepared_) return;
    prepared_ = true;
    foundation::Error error;
    if (!ui::InterfaceLoader::load("MoodHistoryView", this, &error) || !contentView_ || !tableView_) {
        foundation::logError(kLogCategory, "the bar list cannot be built: " + error.description);
        // When loading fails, plain views take the places of the content and the table, so the
        // code below and the data source still have something to work on.
        contentView_ = contentView_ ? contentView_ : std::make_shared<ui::View>();
        if (!tableView_) {
            tableView_ = std::make_shared<ui::TableView>();
            contentView_->addSubview(tableView_);
        }
    }
    // -1 stands for no selection; indexPathForIndex gives no path for it.
    selectedRecordIndex_ = -1;
    selectedRecordUniqueIdentifier_.reset();
    tableView_->setBackgroundColor(std::nullopt);
    tableView_->setOpaque(false);
    // shared_from_this needs an existing shared owner, which is why this set-up cannot happen in
    // the constructor. The table gets weak pointers, so view and table don't keep each other
    // alive.
    auto self = std::static_pointer_cast<MoodHistoryView>(shared_from_this());
    tableView_->setDataSource(std::weak_ptr<ui::TableViewDataSource>(self));
    tableView_->setTableDelegate(std::weak_ptr<ui::TableViewDelegate>(self));
    tableView_->setShowsVerticalScrollIndicator(false);
    if (!sliderTrack_) sliderTrack_ = std::make_shared<ui::ImageView>();
    if (!sliderPin_) sliderPin_ = std::make_shared<ui::ImageView>();
    // Track and pin are children of the table itself and therefore scroll with the rows; their
    // frames are in table coordinates.
    tableView_->addSubview(sliderTrack_);
    tableView_->addSubview(sliderPin_);
    // Both stay hidden until placePin and placeTrack find rows to set them against.
    sliderPin_->setHidden(true);
    sliderTrack_->setHidden(true);
    if (gridLinesView_) {
        // The pattern tile is one level wide and repeats, giving a line per level. A width of zero
        // would make an empty tile, so 1 is used instead.
        const double w = fillerWidthPerLevel_ > 0 ? fillerWidthPerLevel_ : 1;
        gridLinesView_->setBackgroundPatternImage(MobileUsable::coloredRectImageWithFrame(
            {0, 0, w, 1}, graphics::Color::clear(), 1, MobileUsable::colorFromRGBWithRed(223, 217, 206, 1), w, 0));
        gridLinesView_->setOpaque(false);
    }
    // The observers hold the view weakly, so a notification that arrives after its end does
    // nothing.
    std::weak_ptr<MoodHistoryView> weakSelf = self;
    auto plainReload = [weakSelf](const foundation::Notification&) {
        if (auto view = weakSelf.lock()) view->reloadMoodRecords(false);
    };
    auto center = foundation::NotificationCenter::defaultCenter();
    // Day groups depend on the time zone and headings on the locale. Coming back to the foreground
    // counts too, since a heading such as "Today" may be out of date by then.
    observers_.push_back(center->addObserver(foundation::kCurrentLocaleDidChangeNotification, nullptr, plainReload));
    observers_.push_back(center->addObserver(foundation::kSystemTimeZoneDidChangeNotification, nullptr, plainReload));
    observers_.push_back(center->addObserver(ui::kApplicationDidBecomeActiveNotification, nullptr, plainReload));
    addSubview(contentView_);
    contentView_->setTransform(graphics::AffineTransform::rotation(-std::numbers::pi / 2));
    setNeedsLayout();
}

void MoodHistoryView::layoutSubviews() {
    if (!contentView_) return;
    const auto b = bounds();
    // Turned by -90 degrees: the content's x axis runs up the screen, its y axis to the right.
    contentView_->setBounds({0, 0, b.height(), b.width()});
    // A turned view is placed by bounds and centre, because its frame no longer describes its own
    // size. A view 320 wide and 480 high gets content of 480 by 320, which covers it exactly once
    // turned.
    contentView_->setCenter({b.midX(), b.midY()});
    const graphics::Rect inside{0, 0, b.height(), b.width()};
    if (tableView_) tableView_->setFrame(inside);
    if (gridLinesView_) {
        // The width is held at zero when the shift is larger than the view.
        gridLinesView_->setFrame({gridLinesViewPosShift_, 0, std::max(0.0, inside.width() - gridLinesViewPosShift_), inside.height()});
    }
    // The control covers the strip below the bars' base, x 0 to 26 in the content, which is the
    // bottom edge on screen.
    if (trackControl_) trackControl_->setFrame({0, 0, MoodHistoryTableCell::kBarBase, inside.height()});
    // Row rectangles have changed with the table's frame, so track and pin are measured again.
    placeTrack();
    placePin();
}

// The list is asked for afresh at each call and not kept here. The group starts are positions in
// it, so a changed list needs a regroup before paths are used again.
const std::vector<std::shared_ptr<MoodRecord>>& MoodHistoryView::moodRecords() {
    auto source = delegate();
    return source ? source->moodHistoryForView(*this) : noRecords();
}

// Stores the list position at which each section begins. Five records dated Monday, Monday,
// Tuesday, Wednesday, Wednesday give 0, 2, 3; a section ends where the next begins, the last at
// the list's end.
void MoodHistoryView::regroup() {
    moodRecordGroups_.clear();
    const auto& records = moodRecords();
    const foundation::Calendar calendar = foundation::Calendar::current();
    const foundation::TimeZone& zone = calendar.timeZone();
    // An entry's local day, counted on the wall clock: every calendar's days begin at midnight, so two
    // entries share a day exactly when their local dates do (and entries without a date share none).
    std::optional<std::pair<bool, long long>> previous;
    // The zone's offset holds from where it was read to its next transition: in a list in date order it is
    // read again only past one.
    int offset = 0;
    std::optional<foundation::Date> offsetFrom, offsetUntil;
    // Read afresh each time (an entry's date may have changed in place), by the attribute's index.
    MoodRecord::DateReader dateOf;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto date = records[i] ? dateOf(*records[i]) : std::nullopt;
        // The flag keeps a missing date apart from day 0. Neighbouring records without a date
        // compare equal and share a section.
        std::pair<bool, long long> day{false, 0};
        if (date) {
            // The known offset covers dates from offsetFrom up to, but not including, offsetUntil;
            // a date outside that span has it read again.
            if (!offsetFrom || *date < *offsetFrom || (offsetUntil && !(*date < *offsetUntil))) {
                offset = zone.secondsFromGMT(*date);
                offsetFrom = date;
                offsetUntil = zone.nextTransitionAfter(*date);
                // Rules that cannot say: read at every entry.
                if (!offsetUntil) offsetUntil = date;
            }
            // With an offset of 3600, second 84600 becomes 88200 and falls on day 1, though it is
            // still day 0 in GMT. Floor, unlike truncation, puts the second before the reference
            // date on day -1 and not on day 0.
            day = {true, (long long)std::floor((date->timeIntervalSinceReferenceDate() + offset) / 86400)};
        }
        // Each record is compared with its predecessor alone, so a day forms one section just when
        // its records are adjacent. The first record always opens a section, so a filled list of
        // starts begins with 0 and ascends.
        if (!previous || *previous != day) moodRecordGroups_.push_back(int64_t(i));
        previous = day;
    }
}

// With starts 0, 2, 3, section 2 row 1 is record 4. The row is not checked against the section's
// length; moodRecordAtIndexPath checks the result against the list.
int64_t MoodHistoryView::moodRecordIndexAtIndexPath(const ui::IndexPath& indexPath) const {
    if (indexPath.section >= moodRecordGroups_.size()) return -1;
    return moodRecordGroups_[indexPath.section] + int64_t(indexPath.row);
}

std::shared_ptr<MoodRecord> MoodHistoryView::moodRecordAtIndexPath(const ui::IndexPath& indexPath) {
    const auto& records = moodRecords();
    const int64_t index = moodRecordIndexAtIndexPath(indexPath);
    if (index < 0 || std::size_t(index) >= records.size()) return nullptr;
    return records[std::size_t(index)];
}

// The reverse of moodRecordIndexAtIndexPath, with no path for an index outside the list.
std::optional<ui::IndexPath> MoodHistoryView::indexPathForIndex(int64_t index) const {
    if (index < 0 || moodRecordGroups_.empty()) return std::nullopt;
    auto source = delegate();
    const std::size_t count = source ? source->moodHistoryForView(const_cast<MoodHistoryView&>(*this)).size() : 0;
    if (std::size_t(index) >= count) return std::nullopt;
    // Finds the first start beyond the index; the section is the one before it. With starts 0, 2,
    // 3, index 2 finds the 3 and gives section 1 row 0. The first start is 0, so stepping back by
    // one cannot underflow.
    auto it = std::upper_bound(moodRecordGroups_.begin(), moodRecordGroups_.end(), index);
    const std::size_t section = std::size_t(it - moodRecordGroups_.begin()) - 1;
    return ui::IndexPath{section, std::size_t(index - moodRecordGroups_[section])};
}

// Scans from the front and returns the first match, so its cost grows with the list.
std::optional<int64_t> MoodHistoryView::indexAtMoodRecordByUniqueIdentifier(const std::string& identifier) {
    const auto& records = moodRecords();
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i] && identifiersMatch(records[i]->uniqueIdentifier(), identifier)) return int64_t(i);
    }
    return std::nullopt;
}

std::string MoodHistoryView::dateFormat(foundation::Date date) {
    // The formatters are kept between headings and dropped by reloadMoodRecords, so a new locale
    // or time zone takes effect there.
    if (!dateFormatter_) {
        dateFormatter_.emplace();
        dateFormatter_->setTimeStyle(foundation::DateFormatterStyle::None);
        dateFormatter_->setDateStyle(foundation::DateFormatterStyle::Long);
        // Days near the present are named relatively: in English a heading can read "Tue,
        // Yesterday".
        dateFormatter_->setDoesRelativeDateFormatting(true);
        weekdayFormatter_.emplace();
        weekdayFormatter_->setDateFormat("EE");
    }
    return foundation::capitalized(weekdayFormatter_->stringFromDate(date)) + ", " +
           foundation::capitalized(dateFormatter_->stringFromDate(date));
}

void MoodHistoryView::reloadMoodRecords(bool force) {
    dateFormatter_.reset();
    weekdayFormatter_.reset();
    levels_ = MoodLevelsPresentation::defaultMoodLevels();
    // Regrouping comes before reloadData, because the table's questions about sections and rows
    // are answered from the groups.
    regroup();
    // Between beginUpdate and endUpdate the table animates its own deletions, so a plain reload
    // leaves it alone; a forced one does not.
    if (tableView_ && (!makingUpdates_ || force)) tableView_->reloadData();
    placeTrack();
    const auto count = moodRecords().size();
    if (force) {
        // The identifier is preferred because it still finds the record after others were added or
        // removed before it; the index is used when there is none.
        if (selectedRecordUniqueIdentifier_) {
            setSelectedRecordWithUniqueIdentifier(*selectedRecordUniqueIdentifier_, true);
        } else {
            setSelectedRecordWithIndex(selectedRecordIndex_, true);
        }
    } else {
        // The unsigned comparison covers the edge cases. With five records, index 7 becomes 4, and
        // -1, being huge when unsigned, also becomes 4, the last record. With no records the limit
        // itself is huge, so -1 stays -1.
        const uint64_t last = uint64_t(int64_t(count) - 1);
        setSelectedRecordWithIndex(int64_t(std::min(uint64_t(selectedRecordIndex_), last)), false);
    }
}

void MoodHistoryView::placeTrack() {
    if (!sliderTrack_ || !tableView_) return;
    const auto count = moodRecords().size();
    auto first = indexPathForIndex(0);
    auto last = indexPathForIndex(int64_t(count) - 1);
    // During a change the table may still have its old sections while the groups are new. Row
    // rectangles can't be matched then, so the track is hidden.
    if (count == 0 || !first || !last || tableView_->numberOfSections() != moodRecordGroups_.size()) {
        sliderTrack_->setHidden(true);
        return;
    }
    // With the first row starting at 30 and the last ending at 430, the track runs from 25 to 435.
    const double top = tableView_->rectForRowAtIndexPath(*first).minY() - kTrackOverhang;
    const double bottom = tableView_->rectForRowAtIndexPath(*last).maxY() + kTrackOverhang;
    sliderTrack_->setFrame({0, top, kTrackThickness, bottom - top});
    sliderTrack_->setHidden(false);
}

std::shared_ptr<MoodHistoryTableCell> MoodHistoryView::visibleCell(int64_t index) const {
    auto path = indexPathForIndex(index);
    if (!path || !tableView_) return nullptr;
    return std::dynamic_pointer_cast<MoodHistoryTableCell>(tableView_->cellForRowAtIndexPath(*path));
}

// Selects without telling the delegate; callers acting for the user do that themselves. The index
// is stored as given, even when it has no row.
void MoodHistoryView::setSelectedRecordWithIndex(int64_t index, bool animated) {
    selectedRecordIndex_ = index;
    // Inside the delete bracket the table still has the old rows: the caller selects after closing it.
    if (!tableView_ || makingUpdates_) return;
    auto path = indexPathForIndex(index);
    auto current = tableView_->indexPathForSelectedRow();
    // Both steps are skipped when the row is already selected, so selecting it again doesn't
    // repeat the change.
    if (current && (!path || *current != *path)) tableView_->deselectRowAtIndexPath(*current, animated);
    if (path && (!current || *current != *path)) {
        tableView_->selectRowAtIndexPath(*path, animated, ui::TableViewScrollPosition::None);
        fixCellsOrder();
    }
    if (path) {
        // The identifier is read from the row's cell and cleared if the table has no cell for it
        // at the moment.
        if (auto cell = visibleCell(index)) selectedRecordUniqueIdentifier_ = cell->uniqueIdentifier();
        else selectedRecordUniqueIdentifier_.reset();
    }
    // During a drag selectRecordByPoint keeps the pin under the finger; moving it to the row here
    // would pull it away.
    if (!isContinuousSelection_) repositionSliderAnimated(animated);
}

// An unknown identifier leaves the selection untouched. Unlike selection by index, this one tells
// the delegate, even for an unchanged index and before the table's own selection is altered.
void MoodHistoryView::setSelectedRecordWithUniqueIdentifier(const std::string& identifier, bool animated) {
    auto index = indexAtMoodRecordByUniqueIdentifier(identifier);
    if (!index) return;
    selectedRecordIndex_ = *index;
    if (auto listener = delegate()) listener->moodHistoryViewDidChangeSelection(*this);
    if (!tableView_ || makingUpdates_) return;
    auto path = indexPathForIndex(*index);
    auto current = tableView_->indexPathForSelectedRow();
    if (current && (!path || *current != *path)) tableView_->deselectRowAtIndexPath(*current, animated);
    if (path && (!current || *current != *path)) {
        tableView_->selectRowAtIndexPath(*path, animated, ui::TableViewScrollPosition::None);
        fixCellsOrder();
    }
    if (!isContinuousSelection_) repositionSliderAnimated(animated);
}

void MoodHistoryView::deselectRecordWithIndex(int64_t index, bool animated) {
    if (auto path = indexPathForIndex(index); path && tableView_) tableView_->deselectRowAtIndexPath(*path, animated);
    // The stored selection is cleared whichever index was passed.
    selectedRecordIndex_ = -1;
    selectedRecordUniqueIdentifier_.reset();
}

void MoodHistoryView::scrollToRecordToIndex(int64_t index, bool animated, bool toMiddle) {
    if (makingUpdates_ || !tableView_) return;
    auto path = indexPathForIndex(index);
    if (!path) return;
    // Pending layout is finished first, so the scroll is worked out from current row positions.
    tableView_->layoutIfNeeded();
    tableView_->scrollToRowAtIndexPath(*path, toMiddle ? ui::TableViewScrollPosition::Middle : ui::TableViewScrollPosition::None,
                                       animated);
}

void MoodHistoryView::scrollToRecordToUniqueIdentifier(const std::string& identifier, bool animated, bool toMiddle) {
    if (makingUpdates_ || !tableView_) return;
    auto index = indexAtMoodRecordByUniqueIdentifier(identifier);
    if (!index) return;
    auto path = indexPathForIndex(*index);
    if (!path) return;
    tableView_->layoutIfNeeded();
    // Without toMiddle the row goes to the top here, whereas scrolling by index asks for no
    // particular position.
    tableView_->scrollToRowAtIndexPath(*path, toMiddle ? ui::TableViewScrollPosition::Middle : ui::TableViewScrollPosition::Top,
                                       animated);
}

void MoodHistoryView::beginUpdate() {
    // Until endUpdate clears it, this flag keeps selection, scrolling and plain reloads from
    // acting on the table's rows.
    makingUpdates_ = true;
    if (tableView_) tableView_->beginUpdates();
}

// Call this inside the bracket while both the list and the groups still hold the record, since its
// path and its day's length come from them. Remove the record and regroup before endUpdate, when
// the table takes up the new counts.
void MoodHistoryView::deleteRecordAtIndex(int64_t index) {
    auto path = indexPathForIndex(index);
    if (!path || !tableView_) return;
    const int64_t start = moodRecordGroups_[path->section];
    const int64_t end = path->section + 1 < moodRecordGroups_.size() ? moodRecordGroups_[path->section + 1]
                                                                      : int64_t(moodRecords().size());
    // A day losing its sole record goes as a whole section. With starts 0, 2, 3 and five records,
    // index 2 spans 2 to 3 and removes section 1; index 4 spans 3 to 5 and removes one row.
    if (end - start == 1) {
        tableView_->deleteSections({path->section}, ui::TableViewRowAnimation::Fade);
    } else {
        tableView_->deleteRowsAtIndexPaths({*path}, ui::TableViewRowAnimation::Fade);
    }
}

void MoodHistoryView::endUpdate() {
    if (tableView_) tableView_->endUpdates();
    // Cleared after the table has closed its updates, so calls it makes meanwhile still find the
    // bracket open. The track is then fitted to the remaining rows.
    makingUpdates_ = false;
    placeTrack();
}

std::size_t MoodHistoryView::numberOfSections(ui::TableView&) { return moodRecordGroups_.size(); }

std::size_t MoodHistoryView::numberOfRowsInSection(ui::TableView&, std::size_t section) {
    if (section >= moodRecordGroups_.size()) return 0;
    const int64_t start = moodRecordGroups_[section];
    const int64_t end = section + 1 < moodRecordGroups_.size() ? moodRecordGroups_[section + 1] : int64_t(moodRecords().size());
    // Starts 0, 2, 3 with five records give 2, 1 and 2 rows. If the list has shrunk below a start,
    // the count is held at zero.
    return std::size_t(std::max<int64_t>(0, end - start));
}

std::shared_ptr<ui::TableViewCell> MoodHistoryView::cellForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) {
    ui::Transaction::begin();
    ui::Transaction::setDisableActions(true);
    // A cell about to be added may land above the selected one or the pin, so the stacking is put
    // right afterwards.
    scheduleFixCellsOrder();
    auto cell = std::dynamic_pointer_cast<MoodHistoryTableCell>(tableView.dequeueReusableCellWithIdentifier(MoodHistoryTableCell::cellIdentifier()));
    if (!cell) {
        // The interface file is parsed once and kept, and further cells are made from the result.
        if (!cellNib_) cellNib_ = ui::InterfaceNib::nibWithName("MoodHistoryTableCell");
        if (cellNib_) cell = MoodHistoryTableCell::fromNib(*cellNib_);
        if (!cell) {
            // Without an interface file the cell still draws its bar, only without the number.
            cell = std::make_shared<MoodHistoryTableCell>();
            cell->awakeFromNib();
        }
        cell->setFillerWidthPerLevel(fillerWidthPerLevel_);
    }
    auto record = moodRecordAtIndexPath(indexPath);
    cell->setUniqueIdentifier(record ? record->uniqueIdentifier() : std::nullopt);
    if (!levels_) levels_ = MoodLevelsPresentation::defaultMoodLevels();
    cell->setMoodLevel(record ? record->moodLevel() : 0, levels_.get());
    // A reused cell still has its last record's raised or plain form, so the form is set from the
    // stored index each time.
    cell->setVisuallySelected(moodRecordIndexAtIndexPath(indexPath) == selectedRecordIndex_, false);
    ui::Transaction::commit();
    return cell;
}

std::shared_ptr<ui::View> MoodHistoryView::viewForHeaderInSection(ui::TableView&, std::size_t section) {
    if (section >= moodRecordGroups_.size()) return nullptr;
    if (!sectionHeaderNib_) sectionHeaderNib_ = ui::InterfaceNib::nibWithName("MoodHistoryTableSectionHeader");
    if (!sectionHeaderNib_) return nullptr;
    // Instantiating with this view as owner fills sectionHeaderLabel_ through bindInterface; it is
    // a temporary slot for the header being built.
    auto objects = sectionHeaderNib_->instantiate(this);
    if (!objects || objects->empty()) return nullptr;
    auto header = objects->front();
    const auto& records = moodRecords();
    const auto start = std::size_t(moodRecordGroups_[section]);
    // A section takes its heading from its first record; without a date there, the label keeps the
    // text it was loaded with.
    if (sectionHeaderLabel_ && start < records.size() && records[start]) {
        if (auto date = records[start]->date()) sectionHeaderLabel_->setText(dateFormat(*date));
    }
    // Released so that the next header cannot write into this one's label; the header view keeps
    // its label itself.
    sectionHeaderLabel_.reset();
    return header;
}

void MoodHistoryView::didSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) {
    fixCellsOrder();
    const int64_t index = moodRecordIndexAtIndexPath(indexPath);
    // setSelectedRecordWithIndex stores the index before it touches the table, so a call arriving
    // for that same row ends here and the delegate isn't told twice.
    if (index == selectedRecordIndex_) return;
    setSelectedRecordWithIndex(index, true);
    if (auto listener = delegate()) listener->moodHistoryViewDidChangeSelection(*this);
    if (auto cell = std::dynamic_pointer_cast<MoodHistoryTableCell>(tableView.cellForRowAtIndexPath(indexPath))) {
        // The cell may already be raised by now. Setting it plain without animation first gives
        // the morph its proper starting outline.
        cell->setVisuallySelected(false, false);
        cell->setVisuallySelected(true, true);
    }
}

void MoodHistoryView::didDeselectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) {
    if (auto cell = std::dynamic_pointer_cast<MoodHistoryTableCell>(tableView.cellForRowAtIndexPath(indexPath))) {
        // The mirror of selection: raised at once, then animated down to plain.
        cell->setVisuallySelected(true, false);
        cell->setVisuallySelected(false, true);
    }
}

void MoodHistoryView::scheduleFixCellsOrder() {
    // A reload asks for many cells in a row; the flag merges their requests into one pass on the
    // main queue, after the current work is done.
    if (fixOrderPending_) return;
    fixOrderPending_ = true;
    std::weak_ptr<MoodHistoryView> weakSelf = std::static_pointer_cast<MoodHistoryView>(shared_from_this());
    foundation::Queue::main()->async([weakSelf] {
        if (auto self = weakSelf.lock()) {
            self->fixOrderPending_ = false;
            self->fixCellsOrder();
        }
    });
}

// A raised bar reaches beyond its plain outline on both sides, so neighbouring cells are sent
// behind it to keep its edges visible.
void MoodHistoryView::fixCellsOrder() {
    if (!tableView_) return;
    if (sliderPin_) tableView_->bringSubviewToFront(sliderPin_.get());
    if (auto path = indexPathForIndex(selectedRecordIndex_)) {
        if (path->row > 0)
            if (auto before = tableView_->cellForRowAtIndexPath({path->section, path->row - 1})) tableView_->sendSubviewToBack(before.get());
        if (auto after = tableView_->cellForRowAtIndexPath({path->section, path->row + 1})) tableView_->sendSubviewToBack(after.get());
    }
    // Sent back last, so the track ends up beneath the cells just sent back.
    if (sliderTrack_) tableView_->sendSubviewToBack(sliderTrack_.get());
}

void MoodHistoryView::placePin() {
    if (!sliderPin_ || !tableView_) return;
    auto selected = tableView_->indexPathForSelectedRow();
    // The selected path is checked against the table's present counts before its rectangle is
    // asked for, since rows may have gone.
    if (selected && selected->section < tableView_->numberOfSections() &&
        selected->row < tableView_->numberOfRowsInSection(selected->section)) {
        const auto row = tableView_->rectForRowAtIndexPath(*selected);
        // A row starting at 100 puts the pin's top at 102.
        sliderPin_->setFrame({0, row.minY() + kPinShift, kTrackThickness, kTrackThickness});
        sliderPin_->setHidden(false);
    } else {
        sliderPin_->setHidden(true);
    }
}

void MoodHistoryView::repositionSliderAnimated(bool animated) {
    if (!sliderPin_) return;
    // A hidden pin is placed directly; animating it would make it slide in from an old position.
    if (sliderPin_->isHidden() || !animated) {
        placePin();
        return;
    }
    std::weak_ptr<MoodHistoryView> weakSelf = std::static_pointer_cast<MoodHistoryView>(shared_from_this());
    ui::animate(kPinDuration, 0, ui::AnimationOptionAllowUserInteraction | ui::AnimationOptionBeginFromCurrentState,
                [weakSelf] {
                    if (auto self = weakSelf.lock()) self->placePin();
                },
                {});
}

void MoodHistoryView::handleContinuousSelectionStart(ui::Control& sender, const ui::Event* event) {
    // Set before the first selection, which would otherwise send the pin to the row instead of the
    // finger.
    isContinuousSelection_ = true;
    handleContinuousSelection(sender, event);
}

void MoodHistoryView::handleContinuousSelectionDrag(ui::Control& sender, const ui::Event* event) {
    handleContinuousSelection(sender, event);
}

void MoodHistoryView::handleContinuousSelectionStop() {
    stopAutoscroll();
    // Cleared first, then the pin glides from the finger to the selected row.
    isContinuousSelection_ = false;
    repositionSliderAnimated(true);
}

void MoodHistoryView::handleContinuousSelection(ui::Control& sender, const ui::Event* event) {
    if (!event || !tableView_ || !contentView_) return;
    auto touches = event->touchesForView(&sender);
    // If no touch is listed for the control itself, the event's first touch is used.
    if (touches.empty()) touches = event->allTouches();
    if (touches.empty()) return;
    const auto& touch = touches.front();
    // Kept in the content's coordinates, which stay still while the table scrolls, so doAutoscroll
    // can find the row under a resting finger.
    autoscrollPoint_ = touch->locationInView(contentView_.get());
    selectRecordByPoint(tableView_->convertPointFrom(autoscrollPoint_, contentView_.get()));
    const double length = sender.bounds().height();
    // The finger's place along the control, 0 at one end and 1 at the other. A control without
    // length counts as the middle, where nothing scrolls.
    const double r = length > 0 ? touch->locationInView(&sender).y / length : 0.5;
    if (r < kAutoscrollZone) {
        // The speed rises with the square of the depth into the zone: halfway in gives a quarter
        // of the maximum, the very end all of it. Negative values scroll towards the first record.
        autoscrollSpeed_ = -kAutoscrollMaxSpeed * std::pow(1 - r / kAutoscrollZone, 2);
        startAutoscroll();
    } else if (r > 1 - kAutoscrollZone) {
        autoscrollSpeed_ = kAutoscrollMaxSpeed * std::pow(1 - (1 - r) / kAutoscrollZone, 2);
        startAutoscroll();
    } else {
        stopAutoscroll();
    }
}

void MoodHistoryView::selectRecordByPoint(graphics::Point point) {
    if (!tableView_) return;
    // Only the position along the list counts, so the finger may stray sideways. Over a heading or
    // a gap there is no row and the selection stays.
    if (auto path = tableView_->indexPathForRowAtPoint({0, point.y})) {
        const int64_t index = moodRecordIndexAtIndexPath(*path);
        if (index != selectedRecordIndex_) {
            setSelectedRecordWithIndex(index, true);
            if (auto listener = delegate()) listener->moodHistoryViewDidChangeSelection(*this);
        }
    }
    if (isContinuousSelection_ && sliderPin_) {
        auto pin = sliderPin_;
        // The pin follows the finger and not the row; a short linear animation smooths the jumps
        // between events.
        ui::animate(kFingerPinDuration, 0,
                    ui::AnimationOptionCurveLinear | ui::AnimationOptionAllowUserInteraction | ui::AnimationOptionBeginFromCurrentState,
                    [pin, point] {
                        auto frame = pin->frame();
                        frame.origin.y = point.y - kPinHalf;
                        pin->setFrame(frame);
                    },
                    {});
    }
}

void MoodHistoryView::startAutoscroll() {
    isAutoscrolling_ = true;
    // A running chain of steps picks up the new speed at its next step; starting another would
    // scroll twice as fast.
    if (!autoscrollStepRunning_) doAutoscroll();
}

// A step under way finishes; its completion then sees the flag and ends the chain.
void MoodHistoryView::stopAutoscroll() { isAutoscrolling_ = false; }

void MoodHistoryView::doAutoscroll() {
    if (!tableView_ || !isAutoscrolling_) {
        autoscrollStepRunning_ = false;
        return;
    }
    const double current = tableView_->contentOffset().y;
    // The furthest offset. Content of 1000 in a table 400 high, with no inset, gives 600: from 590
    // at speed 20 the step goes to 600. Content shorter than the table gives a negative limit,
    // which the next line raises to 0.
    const double limit = tableView_->contentSize().height + tableView_->contentInset().bottom - tableView_->bounds().height();
    const double target = std::max(0.0, std::min(current + autoscrollSpeed_, limit));
    // Less than a point left to move means the end is reached, so the chain stops instead of
    // running empty steps.
    if (std::fabs(target - current) < 1) {
        stopAutoscroll();
        autoscrollStepRunning_ = false;
        return;
    }
    autoscrollStepRunning_ = true;
    std::weak_ptr<MoodHistoryView> weakSelf = std::static_pointer_cast<MoodHistoryView>(shared_from_this());
    auto table = tableView_;
    // The override options keep a step at its own length and linear pace even when it begins
    // inside another animation, so successive steps join evenly.
    ui::animate(kAutoscrollStep, 0,
                ui::AnimationOptionCurveLinear | ui::AnimationOptionAllowUserInteraction | ui::AnimationOptionBeginFromCurrentState |
                    ui::AnimationOptionOverrideInheritedDuration | ui::AnimationOptionOverrideInheritedCurve,
                [table, target] { table->setContentOffset({table->contentOffset().x, target}); },
                [weakSelf](bool) {
                    auto self = weakSelf.lock();
                    if (!self) return;
                    // Cleared before the next step, which sets it again if it really starts.
                    self->autoscrollStepRunning_ = false;
                    if (!self->isAutoscrolling_) return;
                    self->doAutoscroll();
                    // A resting finger sends no drag events while the table moves beneath it, so
                    // the stored point is converted again to select the row it now lies over.
                    self->selectRecordByPoint(self->tableView_->convertPointFrom(self->autoscrollPoint_, self->contentView_.get()));
                });
}

namespace {
// Registered during static initialisation, so interface files can name this view.
const ui::ViewClassRegistration registration([](ui::ViewClassRegistry& r) {
    r.registerClass<MoodHistoryView>("MoodHistoryView", "View");
});
}  // namespace
