/*
 * Lays out rows in sections inside a scroll view and holds cells for the rows in view. readCounts
 * asks the data source for the counts, computeGeometry turns them and the delegate's heights into
 * positions, and tile makes or recycles cells to match the visible bounds. Scrolling repeats the
 * tiling and the pinning of headers, not the geometry. Selection, highlight and delete
 * confirmation are kept as index paths, so applyBatch translates or drops them when rows change,
 * and falls back to reloadData when the changes do not add up.
 */
#include "platform/ui/TableView.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/foundation/Log.h"
#include "platform/graphics/Path.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Button.h"
#include "platform/ui/ViewClassRegistry.h"

namespace ui {

using graphics::Point;
using graphics::Rect;
using graphics::Size;

namespace {

constexpr const char* kLogCategory = "ui.table";
// Room at the right edge of a cell for its mark: layoutSubviews takes it from the content, draw
// centres the mark in it.
constexpr double kAccessoryWidth = 30;
const graphics::Color kDeleteRed(1, 0.23, 0.19, 1);

bool contains(const std::vector<IndexPath>& paths, const IndexPath& path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

}  // namespace

// ---- TableViewCell ----

TableViewCell::TableViewCell() : TableViewCell(std::string()) {}

TableViewCell::TableViewCell(const Rect& frame) : TableViewCell(std::string()) { setFrame(frame); }

namespace {
// Used when no background is given, so that selectionBackground_ is set from construction on and
// the methods below can use it without a check.
std::shared_ptr<View> plainSelectionBackground(const Rect& bounds) {
    auto view = std::make_shared<View>(bounds);
    view->setBackgroundColor(graphics::Color(0.85, 0.85, 0.85, 1));
    return view;
}
}  // namespace

TableViewCell::TableViewCell(std::string reuseIdentifier)
    : View(Rect(0, 0, 320, TableView::kDefaultRowHeight)), reuseIdentifier_(std::move(reuseIdentifier)) {
    setBackgroundColor(graphics::Color(1, 1, 1, 1));
    contentView_ = std::make_shared<View>(bounds());
    contentView_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    addSubview(contentView_);
    // Null asks for the plain grey view. It goes in at index 0 and so lies beneath the content
    // view just added.
    setSelectedBackgroundView(nullptr);
}

void TableViewCell::setSelectedBackgroundView(std::shared_ptr<View> view) {
    if (selectionBackground_) selectionBackground_->removeFromSuperview();
    selectionBackground_ = view ? std::move(view) : plainSelectionBackground(bounds());
    selectionBackground_->setFrame(bounds());
    selectionBackground_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    selectionBackground_->setUserInteractionEnabled(false);
    // Takes over the present state, so a background exchanged on a selected cell shows at once.
    selectionBackground_->setHidden(!(selected_ || highlighted_) || selectionStyle_ == TableViewCellSelectionStyle::None);
    insertSubview(selectionBackground_, 0);
}

void TableViewCell::layoutSubviews() {
    const Rect b = bounds();
    selectionBackground_->setFrame(b);
    const double accessory = accessoryType_ == TableViewCellAccessoryType::None ? 0 : kAccessoryWidth;
    // The delete control takes room at the left and the accessory at the right; the content gets
    // the rest. A cell 320 wide with an accessory and no editing leaves 290. The lower limit of 0
    // keeps a very narrow cell from getting a negative width.
    const double control = editing_ && editingStyle_ != TableViewCellEditingStyle::None ? kEditingControlWidth : 0;
    contentView_->setFrame(
        Rect(b.origin.x + control, b.origin.y, std::max(0.0, b.width() - accessory - control), b.height()));
}

void TableViewCell::setSelected(bool selected, bool animated) {
    (void)animated;
    selected_ = selected;
    // Selection and highlight share one background: it shows while either holds, unless the style
    // is None.
    selectionBackground_->setHidden(!(selected_ || highlighted_) || selectionStyle_ == TableViewCellSelectionStyle::None);
}

void TableViewCell::setHighlighted(bool highlighted, bool animated) {
    (void)animated;
    highlighted_ = highlighted;
    // Passes the selection unchanged, just to have the background's visibility worked out again
    // from both flags.
    setSelected(selected_, false);
}

void TableViewCell::setEditing(bool editing, bool animated) {
    (void)animated;
    // makeCell sets this on each cell it places; a cell already in the right state is spared a new
    // layout.
    if (editing == editing_) return;
    editing_ = editing;
    setNeedsLayout();
    setNeedsDisplay();
}

void TableViewCell::setEditingStyle(TableViewCellEditingStyle style) {
    if (style == editingStyle_) return;
    editingStyle_ = style;
    setNeedsLayout();
    setNeedsDisplay();
}

void TableViewCell::setAccessoryType(TableViewCellAccessoryType type) {
    if (type == accessoryType_) return;
    accessoryType_ = type;
    // The content's width depends on the accessory, and the mark itself is painted by draw, so
    // both are needed.
    setNeedsLayout();
    setNeedsDisplay();
}

// Clears what the table changed while the cell was in use. The alpha matters for a cell that was
// removed with animation: it was faded to 0 before it went back to the pool.
void TableViewCell::prepareForReuse() {
    selected_ = highlighted_ = false;
    selectionBackground_->setHidden(true);
    setAlpha(1);
}

void TableViewCell::draw(graphics::Canvas& canvas, const Rect& rect) {
    View::draw(canvas, rect);
    if (editing_ && editingStyle_ == TableViewCellEditingStyle::Delete) {
        // The delete control: a red disc with a white bar, in the room the content moved out of.
        const Point centre(kEditingControlWidth / 2, bounds().midY());
        graphics::Path disc;
        disc.addEllipse(Rect(centre.x - 10, centre.y - 10, 20, 20));
        canvas.setFillColor(kDeleteRed);
        canvas.fillPath(disc);
        canvas.setFillColor(graphics::Color::white());
        canvas.fillRect(Rect(centre.x - 6, centre.y - 1.5, 12, 3));
    }
    if (accessoryType_ == TableViewCellAccessoryType::None) return;
    const Rect b = bounds();
    // The centre of the accessory's room: x is 305 in a cell 320 wide. The points of both marks
    // are offsets from here.
    const double x = b.maxX() - kAccessoryWidth / 2, y = b.midY();
    graphics::Path mark;
    if (accessoryType_ == TableViewCellAccessoryType::Checkmark) {
        mark.moveTo({x - 6, y});
        mark.lineTo({x - 2, y + 4});
        mark.lineTo({x + 6, y - 5});
        canvas.setStrokeColor(tintColor());
    } else {
        // Other accessory types get a chevron, in a fixed grey rather than the tint.
        mark.moveTo({x - 3, y - 6});
        mark.lineTo({x + 3, y});
        mark.lineTo({x - 3, y + 6});
        canvas.setStrokeColor(graphics::Color(0.7, 0.7, 0.75, 1));
    }
    canvas.setLineWidth(2);
    canvas.strokePath(mark);
}

// ---- delegate defaults ----

double TableViewDelegate::heightForRowAtIndexPath(TableView&, const IndexPath&) { return -1; }
double TableViewDelegate::heightForHeaderInSection(TableView&, std::size_t) { return -1; }
double TableViewDelegate::heightForFooterInSection(TableView&, std::size_t) { return -1; }
// Without a view, and with no height from the delegate either, the header takes no room.
std::shared_ptr<View> TableViewDelegate::viewForHeaderInSection(TableView&, std::size_t) { return nullptr; }
std::shared_ptr<View> TableViewDelegate::viewForFooterInSection(TableView&, std::size_t) { return nullptr; }
void TableViewDelegate::willDisplayCell(TableView&, TableViewCell&, const IndexPath&) {}
bool TableViewDelegate::shouldHighlightRowAtIndexPath(TableView&, const IndexPath&) { return true; }
// The answer may be another path, which is then selected instead, or none, which refuses the
// selection.
std::optional<IndexPath> TableViewDelegate::willSelectRowAtIndexPath(TableView&, const IndexPath& indexPath) {
    return indexPath;
}
void TableViewDelegate::didSelectRowAtIndexPath(TableView&, const IndexPath&) {}
std::optional<IndexPath> TableViewDelegate::willDeselectRowAtIndexPath(TableView&, const IndexPath& indexPath) {
    return indexPath;
}
void TableViewDelegate::didDeselectRowAtIndexPath(TableView&, const IndexPath&) {}
TableViewCellEditingStyle TableViewDelegate::editingStyleForRowAtIndexPath(TableView&, const IndexPath&) {
    // Rows count as deletable here unless a delegate says otherwise; canDeleteRow still asks the
    // data source.
    return TableViewCellEditingStyle::Delete;
}

// ---- TableView ----

double TableView::Section::bottom() const {
    // With top 100, a header of 20, two rows of 44 and a footer of 10, the last row starts at 164,
    // the rows end at 208 and the section at 218. Without rows the footer follows the header
    // directly.
    const double rowsEnd = rowTops.empty() ? top + header : rowTops.back() + rowHeights.back();
    return rowsEnd + footer;
}

TableView::TableView() : TableView(Rect{}) {}

TableView::TableView(const Rect& frame, TableViewStyle style) : ScrollView(frame), style_(style) {
    setAlwaysBounceVertical(true);
    setBackgroundColor(graphics::Color(1, 1, 1, 1));
    setUpEditing();
}

void TableView::setStyle(TableViewStyle style) {
    style_ = style;
    // Row positions do not depend on the style, so setting the header frames again is enough.
    pinHeaders();
}

void TableView::setDataSource(std::weak_ptr<TableViewDataSource> dataSource) {
    geometryStale_ = true;
    dataSource_ = std::move(dataSource);
    // Makes the next layoutSubviews run a full reloadData, so setting several things in a row
    // costs one load.
    loaded_ = false;
    setNeedsLayout();
}

void TableView::setTableDelegate(std::weak_ptr<TableViewDelegate> delegate) {
    tableDelegate_ = delegate;
    // The same object also receives the scroll view's callbacks. An expired pointer locks to null
    // and leaves the scroll view without a delegate.
    setDelegate(std::weak_ptr<ScrollViewDelegate>(delegate.lock()));
    // Heights and header views may differ with the new delegate, so positions are worked out again
    // at once. Before the first load this is left to reloadData.
    if (loaded_) {
        computeGeometry();
        placeCells();
        tile();
    }
}

// The height of rows for which the delegate gives none. The next layout recomputes the positions,
// once for however many setters ran before it.
void TableView::setRowHeight(double height) {
    rowHeight_ = height;
    geometryStale_ = true;
    setNeedsLayout();
}

void TableView::setSectionHeaderHeight(double height) {
    headerHeight_ = height;
    geometryStale_ = true;
    setNeedsLayout();
}

void TableView::setSectionFooterHeight(double height) {
    footerHeight_ = height;
    geometryStale_ = true;
    setNeedsLayout();
}

void TableView::setTableHeaderView(std::shared_ptr<View> view) {
    // geometryKey holds just the height of this view, so another view of equal height would go
    // unnoticed and never be placed without this mark.
    geometryStale_ = true;
    if (tableHeader_) tableHeader_->removeFromSuperview();
    tableHeader_ = std::move(view);
    if (tableHeader_) addSubview(tableHeader_);
    setNeedsLayout();
}

void TableView::setTableFooterView(std::shared_ptr<View> view) {
    geometryStale_ = true;
    if (tableFooter_) tableFooter_->removeFromSuperview();
    tableFooter_ = std::move(view);
    if (tableFooter_) addSubview(tableFooter_);
    setNeedsLayout();
}

void TableView::reloadData() {
    // Done while visible_ still holds the confirming cell, whose flag has to be cleared.
    hideDeleteConfirmation();
    // Set before the work below, because tile and tileHeaders return at once while the table is
    // not loaded.
    loaded_ = true;
    // The cells go to the pool first, so that the data source can dequeue them again when tile
    // asks for the new ones.
    for (auto& [path, cell] : visible_) recycle(cell);
    visible_.clear();
    // After a reload the same path may mean another row, so the selection is not kept.
    selected_.clear();
    highlighted_.reset();
    readCounts();
    computeGeometry();
    tile();
}

std::size_t TableView::numberOfRowsInSection(std::size_t section) const {
    return section < rowCounts_.size() ? rowCounts_[section] : 0;
}

// Keeps the counts until the next load or batch; geometry and queries work from this copy, not
// from the source. Without a source the table has no sections.
void TableView::readCounts() {
    rowCounts_.clear();
    auto source = dataSource();
    if (!source) return;
    const std::size_t count = source->numberOfSections(*this);
    for (std::size_t s = 0; s < count; ++s) rowCounts_.push_back(source->numberOfRowsInSection(*this, s));
}

// The measures the geometry depends on that can change without a setter of this class: the width
// and the heights of the table's own header and footer. layoutSubviews compares them with the last
// computation.
TableView::GeometryKey TableView::geometryKey() const {
    return {bounds().width(), tableHeader_ ? tableHeader_->height() : 0, tableFooter_ ? tableFooter_->height() : 0};
}

void TableView::computeGeometry() {
    geometryKey_ = geometryKey();
    // Cleared before the delegate is asked, so that a height setter called from one of its
    // callbacks marks the geometry stale again.
    geometryStale_ = false;
    auto delegate = tableDelegate();
    for (auto& [section, view] : headers_) view->removeFromSuperview();
    for (auto& [section, view] : footers_) view->removeFromSuperview();
    headers_.clear();
    footers_.clear();
    lazyWithoutView_.clear();
    sections_.assign(rowCounts_.size(), Section{});
    double y = tableHeader_ ? tableHeader_->height() : 0;
    // A header or footer has the table's height only when there is a view for it, unless the delegate says.
    auto supplementary = [&](double asked, std::shared_ptr<View> view, double standard) {
        return asked >= 0 ? asked : (view ? standard : 0.0);
    };
    for (std::size_t s = 0; s < sections_.size(); ++s) {
        Section& section = sections_[s];
        section.top = y;
        const double askedHeader = delegate ? delegate->heightForHeaderInSection(*this, s) : -1;
        if (askedHeader >= 0) {
            // With a height from the delegate the view is not needed yet; tileHeaders asks for it
            // when the section comes into view. A height of 0 is never lazy, so no view is asked
            // for.
            section.header = askedHeader;
            section.lazyHeader = askedHeader > 0;
        } else {
            // Here the height depends on whether there is a view, so it has to be fetched now.
            auto header = delegate ? delegate->viewForHeaderInSection(*this, s) : nullptr;
            section.header = supplementary(askedHeader, header, headerHeight_);
            if (header) headers_[s] = header;
        }
        y += section.header;
        section.rowTops.reserve(rowCounts_[s]);
        section.rowHeights.reserve(rowCounts_[s]);
        for (std::size_t r = 0; r < rowCounts_[s]; ++r) {
            double h = delegate ? delegate->heightForRowAtIndexPath(*this, {s, r}) : -1;
            if (h < 0) h = rowHeight_;
            // y does not decrease as long as heights are not negative, which keeps rowTops sorted
            // for the binary searches in tile and indexPathForRowAtPoint.
            section.rowTops.push_back(y);
            section.rowHeights.push_back(h);
            y += h;
        }
        // Footers are not lazy: the view is fetched here even when the delegate gives a height.
        auto footer = delegate ? delegate->viewForFooterInSection(*this, s) : nullptr;
        section.footer = supplementary(delegate ? delegate->heightForFooterInSection(*this, s) : -1, footer, footerHeight_);
        if (footer) footers_[s] = footer;
        y += section.footer;
    }
    if (tableFooter_) y += tableFooter_->height();
    setContentSize({bounds().width(), y});
    placeSupplementaryViews();
}

void TableView::placeSupplementaryViews() {
    const double width = bounds().width();
    if (tableHeader_) tableHeader_->setFrame(Rect(0, 0, width, tableHeader_->height()));
    if (tableFooter_) {
        // The footer follows the last section, or the table's header when there are no sections.
        const double top = sections_.empty() ? (tableHeader_ ? tableHeader_->height() : 0) : sections_.back().bottom();
        tableFooter_->setFrame(Rect(0, top, width, tableFooter_->height()));
    }
    for (auto& [s, view] : footers_) {
        view->setFrame(rectForFooterInSection(s));
        addSubview(view);
    }
    // Headers last, so a pinned one lies over the rows and footers that pass under it.
    for (auto& [s, view] : headers_) addSubview(view);
    // Adds the lazy headers in view before pinHeaders, which sets the final frame of each header.
    tileHeaders();
    pinHeaders();
}

// Keeps views for lazy headers just while they show. A lazy section in view is either in headers_
// or, when the delegate had no view for it, in lazyWithoutView_; out of view it is in neither.
void TableView::tileHeaders() {
    if (!loaded_) return;
    const Rect visible = bounds();
    auto delegate = tableDelegate();
    for (std::size_t s = 0; s < sections_.size(); ++s) {
        const Section& section = sections_[s];
        if (!section.lazyHeader) continue;
        // A plain table pins the header within its section, so it shows while any of the section does.
        const double end = style_ == TableViewStyle::Plain ? section.bottom() : section.top + section.header;
        const bool shown = section.top < visible.maxY() && end > visible.minY();
        auto found = headers_.find(s);
        if (!shown) {
            if (found != headers_.end()) {
                found->second->removeFromSuperview();
                headers_.erase(found);
            }
            // Forgotten when the section leaves, so the delegate is asked again when it comes
            // back.
            lazyWithoutView_.erase(s);
            continue;
        }
        // Without the second check the delegate would be asked at each scroll step for a view it
        // does not have.
        if (found != headers_.end() || lazyWithoutView_.count(s)) continue;
        auto header = delegate ? delegate->viewForHeaderInSection(*this, s) : nullptr;
        if (!header) {
            lazyWithoutView_.insert(s);
            continue;
        }
        // The unpinned place; both callers run pinHeaders right after this method.
        header->setFrame(rectForHeaderInSection(s));
        headers_[s] = header;
        addSubview(header);
    }
}

void TableView::pinHeaders() {
    // The inset moves the pinning line below the part of the view it covers.
    const double top = bounds().minY() + contentInset().top;
    for (auto& [s, view] : headers_) {
        Rect frame = rectForHeaderInSection(s);
        if (style_ == TableViewStyle::Plain) {
            // Down to the top of the view, but never below its section's end: the next header pushes it up.
            const double last = sections_[s].bottom() - frame.height();
            // For a section from 100 to 500 with a header of 20: at a top of 300 the header lies
            // at 300, at 490 it stops at 480, and at 50 it stays in its own place at 100.
            frame.origin.y = std::max(frame.minY(), std::min(top, last));
        }
        view->setFrame(frame);
    }
}

// applyBatch runs this inside an animation to slide the kept cells to their new rows; the delete
// button is fitted to its cell as well.
void TableView::placeCells() {
    for (auto& [path, cell] : visible_) cell->setFrame(rectForRowAtIndexPath(path));
    placeDeleteButton();
}

void TableView::layoutSubviews() {
    ScrollView::layoutSubviews();
    // The first layout loads the table. reloadData computes and tiles by itself, so nothing is
    // left to do here.
    if (!loaded_) {
        reloadData();
        return;
    }
    // A pass for any other reason (cells added, a frame moved) places what is there: a long table's heights are
    // not all asked again.
    if (geometryStale_ || geometryKey() != geometryKey_) computeGeometry();
    placeCells();
    tile();
}

// Chooses rows and headers for the new offset from positions already known, so scrolling does not
// ask for the heights again.
void TableView::contentOffsetDidChange() {
    if (!loaded_) return;
    tile();
    tileHeaders();
    pinHeaders();
}

void TableView::tile() {
    // A callback from makeCell may scroll or lay out the table and arrive here again while
    // visible_ is being changed; the flag turns that call away.
    if (tiling_ || !loaded_) return;
    tiling_ = true;
    const Rect visible = bounds();
    std::vector<IndexPath> wanted;
    for (std::size_t s = 0; s < sections_.size(); ++s) {
        const Section& section = sections_[s];
        if (section.rowTops.empty() || section.bottom() <= visible.minY() || section.top >= visible.maxY()) continue;
        // The first row whose bottom lies below the top of the visible area.
        auto first = std::upper_bound(section.rowTops.begin(), section.rowTops.end(), visible.minY());
        // The row before the first one that starts below the top edge may still reach into view.
        // With tops 0, 44, 88 and the edge at 50, the search finds 88 and r becomes 1, the row
        // from 44 to 88. When the table is pulled down past its start, r is 0.
        std::size_t r = first == section.rowTops.begin() ? 0 : std::size_t(first - section.rowTops.begin()) - 1;
        for (; r < section.rowTops.size() && section.rowTops[r] < visible.maxY(); ++r)
            if (section.rowTops[r] + section.rowHeights[r] > visible.minY()) wanted.push_back({s, r});
    }
    // Rows that left are recycled before new ones are made, so their cells can be reused in this
    // same pass. The binary search works because wanted was filled in ascending order of section
    // and row.
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (std::binary_search(wanted.begin(), wanted.end(), it->first)) {
            ++it;
            continue;
        }
        recycle(it->second);
        it = visible_.erase(it);
    }
    for (const auto& path : wanted) {
        if (visible_.count(path)) continue;
        // A row without a cell is not recorded, so the data source is asked for it again at the
        // next tiling.
        if (auto cell = makeCell(path)) visible_[path] = cell;
    }
    tiling_ = false;
}

std::shared_ptr<TableViewCell> TableView::makeCell(const IndexPath& path) {
    auto source = dataSource();
    if (!source) return nullptr;
    auto cell = source->cellForRowAtIndexPath(*this, path);
    if (!cell) {
        foundation::logError(kLogCategory, "The data source gave no cell for a row; it stays empty");
        return nullptr;
    }
    cell->setFrame(rectForRowAtIndexPath(path));
    // A pooled cell comes from another row, so selection, editing style and editing state are set
    // from the table's records rather than trusted to the cell.
    cell->setSelected(isSelected(path), false);
    auto delegate = tableDelegate();
    cell->setEditingStyle(delegate ? delegate->editingStyleForRowAtIndexPath(*this, path) : TableViewCellEditingStyle::Delete);
    cell->setEditing(editing_, false);
    // Below headers and the table's own header and footer views.
    insertSubview(cell, 0);
    // Fetched again because the calls above may have replaced the delegate. It comes last, so that
    // the delegate sees the cell complete and can still change it.
    if ((delegate = tableDelegate())) delegate->willDisplayCell(*this, *cell, path);
    return cell;
}

void TableView::recycle(const std::shared_ptr<TableViewCell>& cell) {
    // The table has a single delete button, placed inside the confirming cell; it must be out
    // before the cell serves another row.
    if (cell->showingDeleteConfirmation()) hideDeleteConfirmation();
    cell->removeFromSuperview();
    // A cell without an identifier could not be asked for again, so the table lets go of it.
    if (!cell->reuseIdentifier().empty()) pool_[cell->reuseIdentifier()].push_back(cell);
}

// A null nib removes the registration; cells already in the pool under that identifier can still
// be dequeued.
void TableView::registerNib(std::shared_ptr<const InterfaceNib> nib, const std::string& identifier) {
    if (nib)
        nibs_[identifier] = std::move(nib);
    else
        nibs_.erase(identifier);
}

// Takes a cell from the pool, else builds one from the registered nib. Null tells the data source
// to create one itself.
std::shared_ptr<TableViewCell> TableView::dequeueReusableCellWithIdentifier(const std::string& identifier) {
    auto found = pool_.find(identifier);
    if (found == pool_.end() || found->second.empty()) {
        auto nib = nibs_.find(identifier);
        if (nib == nibs_.end()) return nullptr;
        foundation::Error error;
        auto objects = nib->second->instantiateOwnedByObjects(&error);
        if (!objects) {
            foundation::logError(kLogCategory, error.description);
            return nullptr;
        }
        // Searched from the back, so the last cell is used when the nib holds several.
        for (auto it = objects->rbegin(); it != objects->rend(); ++it) {
            if (auto cell = std::dynamic_pointer_cast<TableViewCell>(*it)) {
                // Without an identifier recycle would drop the cell and the nib would be read
                // again for each new row.
                if (cell->reuseIdentifier().empty()) cell->setReuseIdentifier(identifier);
                return cell;
            }
        }
        foundation::logError(kLogCategory, "The interface file " + nib->second->name() + " holds no table cell");
        return nullptr;
    }
    auto cell = found->second.back();
    found->second.pop_back();
    // Cleans up after the former row. A cell fresh from a nib has had none and is returned as it
    // was built.
    cell->prepareForReuse();
    return cell;
}

// Looks among the shown cells alone: null can also mean that the row exists but is scrolled out of
// view.
std::shared_ptr<TableViewCell> TableView::cellForRowAtIndexPath(const IndexPath& indexPath) const {
    auto found = visible_.find(indexPath);
    return found == visible_.end() ? nullptr : found->second;
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell& cell) const {
    // Compares by identity. A cell in the pool or still fading out belongs to no row and is not
    // found.
    for (const auto& [path, shown] : visible_)
        if (shown.get() == &cell) return path;
    return std::nullopt;
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() const {
    std::vector<std::shared_ptr<TableViewCell>> cells;
    // visible_ is a map keyed by index path, so the cells come in row order.
    for (const auto& [path, cell] : visible_) cells.push_back(cell);
    return cells;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
    std::vector<IndexPath> paths;
    for (const auto& [path, cell] : visible_) paths.push_back(path);
    return paths;
}

// Counts the cells the table holds on to: shown, fading out after a removal, and waiting in the
// pool.
std::size_t TableView::cellCount() const {
    std::size_t count = visible_.size() + leaving_.size();
    for (const auto& [identifier, cells] : pool_) count += cells.size();
    return count;
}

// The null rectangle doubles as the test for a row that does not exist; selection, scrolling and
// deletion rely on it. Before the first load there are no sections, so no path passes.
Rect TableView::rectForRowAtIndexPath(const IndexPath& indexPath) const {
    if (indexPath.section >= sections_.size() || indexPath.row >= sections_[indexPath.section].rowTops.size())
        return Rect::null();
    const Section& section = sections_[indexPath.section];
    return Rect(0, section.rowTops[indexPath.row], bounds().width(), section.rowHeights[indexPath.row]);
}

// The header's place in the content, without regard to pinning; pinHeaders starts from it.
Rect TableView::rectForHeaderInSection(std::size_t s) const {
    if (s >= sections_.size()) return Rect::null();
    return Rect(0, sections_[s].top, bounds().width(), sections_[s].header);
}

Rect TableView::rectForFooterInSection(std::size_t s) const {
    if (s >= sections_.size()) return Rect::null();
    const Section& section = sections_[s];
    return Rect(0, section.bottom() - section.footer, bounds().width(), section.footer);
}

Rect TableView::rectForSection(std::size_t s) const {
    if (s >= sections_.size()) return Rect::null();
    return Rect(0, sections_[s].top, bounds().width(), sections_[s].bottom() - sections_[s].top);
}

// Finds the row under a point in content coordinates. Headers, footers and the space beyond the
// last section give nothing.
std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point point) const {
    if (!point.isFinite() || point.x < 0 || point.x >= bounds().width()) return std::nullopt;
    for (std::size_t s = 0; s < sections_.size(); ++s) {
        const Section& section = sections_[s];
        if (section.rowTops.empty() || point.y < section.rowTops.front() || point.y >= section.bottom()) continue;
        auto after = std::upper_bound(section.rowTops.begin(), section.rowTops.end(), point.y);
        // The point is not above the first row, so the search cannot return the first element and
        // the subtraction cannot go below 0.
        const std::size_t r = std::size_t(after - section.rowTops.begin()) - 1;
        // Fails in the footer: with rows at 120 and 164 of 44 each and a footer of 10, a point at
        // 210 picks the second row, which ends at 208.
        if (point.y < section.rowTops[r] + section.rowHeights[r]) return IndexPath{s, r};
        return std::nullopt;
    }
    return std::nullopt;
}

void TableView::scrollToRowAtIndexPath(const IndexPath& indexPath, TableViewScrollPosition position, bool animated) {
    // Positions exist after the first load, so a scroll requested right after setup forces it.
    if (!loaded_) layoutIfNeeded();
    const Rect row = rectForRowAtIndexPath(indexPath);
    if (row.isNull()) {
        foundation::logWarning(kLogCategory, "Scroll to a row that does not exist ignored");
        return;
    }
    const double height = bounds().height();
    double y = contentOffset().y;
    switch (position) {
        case TableViewScrollPosition::None: scrollRectToVisible(row, animated); return;
        case TableViewScrollPosition::Top: y = row.minY(); break;
        // A row of 44 at 1000 in a view 400 high gives 822 here, 1000 for Top and 644 for Bottom.
        case TableViewScrollPosition::Middle: y = row.midY() - height / 2; break;
        case TableViewScrollPosition::Bottom: y = row.maxY() - height; break;
    }
    // Rows near either end cannot reach the wanted place without scrolling past the content, so
    // the offset stops at the limit.
    y = std::clamp(y, minimumContentOffset().y, maximumContentOffset().y);
    setContentOffset({contentOffset().x, y}, animated);
}

// ---- selection ----

bool TableView::isSelected(const IndexPath& indexPath) const { return contains(selected_, indexPath); }

std::optional<IndexPath> TableView::indexPathForSelectedRow() const {
    if (selected_.empty()) return std::nullopt;
    // The topmost selected row, not the one selected first or last.
    return *std::min_element(selected_.begin(), selected_.end());
}

// Updates the list, without duplicates, and the cell if it is shown; a row out of view gets its
// look from makeCell later. It does not tell the delegate, which is left to selectFromTouch.
void TableView::setCellSelected(const IndexPath& indexPath, bool selected, bool animated) {
    if (selected && !isSelected(indexPath)) selected_.push_back(indexPath);
    if (!selected) selected_.erase(std::remove(selected_.begin(), selected_.end(), indexPath), selected_.end());
    if (auto cell = cellForRowAtIndexPath(indexPath)) cell->setSelected(selected, animated);
}

void TableView::selectRowAtIndexPath(const IndexPath& indexPath, bool animated, TableViewScrollPosition position) {
    if (!loaded_) layoutIfNeeded();
    if (rectForRowAtIndexPath(indexPath).isNull()) return;
    // Walks a copy, because setCellSelected erases from selected_ during the loop.
    if (!allowsMultipleSelection_)
        for (const auto& other : std::vector<IndexPath>(selected_))
            if (other != indexPath) setCellSelected(other, false, animated);
    setCellSelected(indexPath, true, animated);
    if (position != TableViewScrollPosition::None) scrollToRowAtIndexPath(indexPath, position, animated);
}

void TableView::deselectRowAtIndexPath(const IndexPath& indexPath, bool animated) {
    setCellSelected(indexPath, false, animated);
}

// Selection by the user: unlike selectRowAtIndexPath it asks the delegate before each change and
// informs it afterwards.
void TableView::selectFromTouch(const IndexPath& touched) {
    auto delegate = tableDelegate();
    auto deselect = [&](const IndexPath& path) {
        // The delegate may name another row to deselect, or none to keep the selection.
        auto target = delegate ? delegate->willDeselectRowAtIndexPath(*this, path) : path;
        if (!target) return;
        setCellSelected(*target, false, false);
        if (delegate) delegate->didDeselectRowAtIndexPath(*this, *target);
    };
    // With multiple selection, a tap on a selected row takes it out again.
    if (allowsMultipleSelection_ && isSelected(touched)) {
        deselect(touched);
        return;
    }
    auto target = delegate ? delegate->willSelectRowAtIndexPath(*this, touched) : touched;
    // The delegate may have redirected the selection, so the row it named is checked for existence
    // too.
    if (!target || rectForRowAtIndexPath(*target).isNull()) return;
    if (!allowsMultipleSelection_)
        for (const auto& other : std::vector<IndexPath>(selected_))
            if (other != *target) deselect(other);
    setCellSelected(*target, true, false);
    // Fetched again, since the delegate callbacks above may have replaced it.
    if ((delegate = tableDelegate())) delegate->didSelectRowAtIndexPath(*this, *target);
}

std::optional<IndexPath> TableView::rowAtTouch(const TouchSet& touches) const {
    if (touches.empty()) return std::nullopt;
    return indexPathForRowAtPoint(touches.front()->locationInView(this));
}

std::shared_ptr<View> TableView::hitTest(Point point, const Event* event) {
    auto hit = ScrollView::hitTest(point, event);
    // The button keeps its own touches, or Delete could not be pressed. Touches answered with the
    // table itself arrive in touchesBegan, which hides the button.
    if (!hit || !confirming_ || hit->isDescendantOf(deleteButton_.get())) return hit;
    // While Delete shows, a touch anywhere else on the table only puts it away.
    return sharedAs<View>();
}

void TableView::touchesBegan(const TouchSet& touches, const Event&) {
    highlighted_.reset();
    if (confirming_) {
        hideDeleteConfirmation();
        return;
    }
    auto path = rowAtTouch(touches);
    // Editing lets touches through even when selection is off, because the delete control needs
    // them.
    if (!path || (!allowsSelection_ && !editing_)) return;
    auto delegate = tableDelegate();
    if (!editing_ && delegate && !delegate->shouldHighlightRowAtIndexPath(*this, *path)) return;
    // Remembers the row where the touch began, also while editing, when no highlight is drawn;
    // touchesEnded acts on no other row.
    highlighted_ = path;
    if (auto cell = cellForRowAtIndexPath(*path); cell && !editing_) cell->setHighlighted(true, false);
}

// The highlight stays while the finger moves; whether the touch still counts is decided when it
// ends.
void TableView::touchesMoved(const TouchSet&, const Event&) {}

void TableView::touchesEnded(const TouchSet& touches, const Event& event) {
    // Copied first, because touchesCancelled clears highlighted_ along with the cell's highlight.
    auto path = highlighted_;
    touchesCancelled(touches, event);
    if (!path || rowAtTouch(touches) != path) return;
    if (editing_) {
        // The rows matched above, so there is at least one touch and front() is valid.
        const bool onControl = touches.front()->locationInView(this).x < TableViewCell::kEditingControlWidth;
        // A tap on the control of a row that cannot be deleted does nothing; it does not fall
        // through to selection.
        if (onControl && canDeleteRow(*path)) {
            showDeleteConfirmation(*path);
        } else if (!onControl && allowsSelectionDuringEditing_) {
            selectFromTouch(*path);
        }
        return;
    }
    selectFromTouch(*path);
}

void TableView::touchesCancelled(const TouchSet&, const Event&) {
    if (!highlighted_) return;
    if (auto cell = cellForRowAtIndexPath(*highlighted_)) cell->setHighlighted(false, false);
    highlighted_.reset();
}

// ---- editing ----

namespace {

// Remembers where a swipe starts, and lets it begin only on a row that can be deleted.
struct SwipeGate : GestureRecognizerDelegate {
    std::function<void(const Touch&)> touched;
    std::function<bool()> canBegin;
    // Lets each touch through and merely notes it; shouldBegin decides later, from the place noted
    // here.
    bool shouldReceiveTouch(GestureRecognizer&, const Touch& touch) override {
        touched(touch);
        return true;
    }
    bool shouldBegin(GestureRecognizer&) override { return canBegin(); }
};

}  // namespace

void TableView::setUpEditing() {
    // One button serves the whole table; showDeleteConfirmation moves it into the cell concerned.
    deleteButton_ = std::make_shared<Button>();
    deleteButton_->setTitle("Delete");
    deleteButton_->setBackgroundColor(kDeleteRed);
    deleteButton_->addAction(ControlEventTouchUpInside, [this](Control&) {
        if (!confirming_) return;
        // Copied, because hiding the confirmation resets confirming_ before the row is deleted.
        const IndexPath path = *confirming_;
        hideDeleteConfirmation();
        commitDelete(path);
    });
    swipe_ = std::make_shared<SwipeGestureRecognizer>([this](GestureRecognizer&) {
        // Goes by where the finger came down, not where it is now, as it may have drifted onto
        // another row.
        if (auto path = indexPathForRowAtPoint(swipeStart_)) showDeleteConfirmation(*path);
    });
    swipe_->setDirection(SwipeDirectionLeft);
    auto gate = std::make_shared<SwipeGate>();
    gate->touched = [this](const Touch& touch) { swipeStart_ = touch.locationInView(this); };
    gate->canBegin = [this] { return swipeDeletes(); };
    swipeGate_ = gate;
    swipe_->setDelegate(gate);
    addGestureRecognizer(swipe_);
}

bool TableView::panShouldBegin(PanGestureRecognizer& pan) {
    // A drag to the left over a row that can be deleted is the swipe's, unless the content moves sideways.
    const Point t = pan.translationInView(this);
    // A translation of (-12, 5) is left to the swipe, one of (-5, 12) scrolls.
    if (t.x < 0 && std::fabs(t.x) > std::fabs(t.y) && !canScrollHorizontally() && swipeDeletes()) return false;
    return ScrollView::panShouldBegin(pan);
}

// Asked by both the swipe and the pan, so that on a given row one gives way exactly where the
// other may begin.
bool TableView::swipeDeletes() {
    auto source = dataSource();
    auto path = indexPathForRowAtPoint(swipeStart_);
    return !editing_ && path && source && source->commitsEditing(*this) && canDeleteRow(*path);
}

// The row must exist, the data source must allow editing it, and the delegate's style must be
// Delete; having no delegate counts as Delete.
bool TableView::canDeleteRow(const IndexPath& indexPath) {
    auto source = dataSource();
    if (!source || rectForRowAtIndexPath(indexPath).isNull() || !source->canEditRowAtIndexPath(*this, indexPath))
        return false;
    auto delegate = tableDelegate();
    return !delegate || delegate->editingStyleForRowAtIndexPath(*this, indexPath) == TableViewCellEditingStyle::Delete;
}

void TableView::showDeleteConfirmation(const IndexPath& indexPath) {
    // At most one row asks for confirmation at a time.
    hideDeleteConfirmation();
    auto cell = cellForRowAtIndexPath(indexPath);
    if (!cell || !canDeleteRow(indexPath)) return;
    confirming_ = indexPath;
    cell->showingDeleteConfirmation_ = true;
    cell->addSubview(deleteButton_);
    placeDeleteButton();
}

void TableView::placeDeleteButton() {
    auto cell = confirming_ ? cellForRowAtIndexPath(*confirming_) : nullptr;
    if (!cell) return;
    const Rect b = cell->bounds();
    // A cell narrower than the button's standard width is covered completely, not overrun.
    const double width = std::min(TableViewCell::kDeleteConfirmationWidth, b.width());
    deleteButton_->setFrame(Rect(b.maxX() - width, b.minY(), width, b.height()));
}

void TableView::hideDeleteConfirmation() {
    // Makes the call harmless when nothing is being confirmed, so other methods can call it freely
    // before they change rows.
    if (!confirming_) return;
    // The cell is looked up through confirming_, so this has to come before the reset.
    if (auto cell = cellForRowAtIndexPath(*confirming_)) cell->showingDeleteConfirmation_ = false;
    confirming_.reset();
    deleteButton_->removeFromSuperview();
}

void TableView::setEditing(bool editing, bool animated) {
    hideDeleteConfirmation();
    editing_ = editing;
    // Reaches the shown cells; others get the state from makeCell when they come into view.
    for (auto& [path, cell] : visible_) cell->setEditing(editing, animated);
}

// Asks the data source to delete and removes nothing itself: the row goes when the source reports
// the change through a batch or a reload.
void TableView::commitDelete(const IndexPath& indexPath) {
    auto source = dataSource();
    if (!source || rectForRowAtIndexPath(indexPath).isNull() || !source->canEditRowAtIndexPath(*this, indexPath)) return;
    source->commitEditingStyle(*this, TableViewCellEditingStyle::Delete, indexPath);
}

// ---- batch changes ----

void TableView::beginUpdates() {
    // Calls may nest; the outermost one starts an empty batch and the inner ones add to it.
    if (updateDepth_++ == 0) batch_ = Batch{};
}

void TableView::endUpdates() {
    // An end without a begin is ignored, so the depth cannot wrap below 0.
    if (updateDepth_ == 0) return;
    if (--updateDepth_ > 0) return;
    Batch batch = std::move(*batch_);
    // Closed before it is applied, so that a callback during applyBatch can start a batch of its
    // own.
    batch_.reset();
    applyBatch(std::move(batch));
}

namespace {

template <class T>
void append(std::vector<T>& to, const std::vector<T>& items) {
    to.insert(to.end(), items.begin(), items.end());
}

}  // namespace

// Wrapped in its own begin and end, a lone call applies at once, while one inside an open batch
// just adds to it. Inserted paths count in the table as it is after the batch. The last animation
// given holds for the whole batch.
void TableView::insertRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation animation) {
    beginUpdates();
    append(batch_->insertedRows, paths);
    batch_->animation = animation;
    endUpdates();
}

// Deleted paths count in the table as it was before the batch, whatever else the batch inserts.
void TableView::deleteRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation animation) {
    beginUpdates();
    append(batch_->deletedRows, paths);
    batch_->animation = animation;
    endUpdates();
}

void TableView::reloadRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation animation) {
    beginUpdates();
    // These paths also count in the table before the batch; applyBatch translates them to the new
    // rows.
    append(batch_->reloadedRows, paths);
    batch_->animation = animation;
    endUpdates();
}

void TableView::insertSections(const std::vector<std::size_t>& sections, TableViewRowAnimation animation) {
    beginUpdates();
    append(batch_->insertedSections, sections);
    batch_->animation = animation;
    endUpdates();
}

void TableView::reloadSections(const std::vector<std::size_t>& sections, TableViewRowAnimation animation) {
    // A section deleted and inserted at one index in one batch: its rows may change in number.
    beginUpdates();
    append(batch_->deletedSections, sections);
    append(batch_->insertedSections, sections);
    batch_->animation = animation;
    endUpdates();
}

void TableView::deleteSections(const std::vector<std::size_t>& sections, TableViewRowAnimation animation) {
    beginUpdates();
    append(batch_->deletedSections, sections);
    batch_->animation = animation;
    endUpdates();
}

// Maps each old row that stays to its new path, checks the sums against the data source, then
// carries cells and selection over by that map. The source must already hold the changed data when
// this runs, since its counts are read here.
void TableView::applyBatch(Batch batch) {
    if (!loaded_) {
        reloadData();
        return;
    }
    hideDeleteConfirmation();
    // Kept before readCounts overwrites them; both sides are needed for the comparison.
    const std::vector<std::size_t> oldCounts = rowCounts_;
    readCounts();
    // Sets drop duplicates, so a row or section named twice counts once in the sums.
    const std::set<std::size_t> deletedSections(batch.deletedSections.begin(), batch.deletedSections.end());
    const std::set<std::size_t> insertedSections(batch.insertedSections.begin(), batch.insertedSections.end());
    const std::set<IndexPath> deletedRows(batch.deletedRows.begin(), batch.deletedRows.end());
    const std::set<IndexPath> insertedRows(batch.insertedRows.begin(), batch.insertedRows.end());

    // Old sections that stay, in order, take the new indices that are not inserted.
    std::map<std::size_t, std::size_t> sectionMap;
    // Three sections with one deleted and two inserted must now be four: 4 + 1 == 3 + 2. Written
    // as sums, the unsigned numbers cannot go below 0.
    bool consistent = rowCounts_.size() + deletedSections.size() == oldCounts.size() + insertedSections.size();
    for (std::size_t s : deletedSections) consistent = consistent && s < oldCounts.size();
    for (std::size_t s : insertedSections) consistent = consistent && s < rowCounts_.size();
    for (const auto& p : deletedRows) consistent = consistent && p.section < oldCounts.size() && p.row < oldCounts[p.section];
    for (const auto& p : batch.reloadedRows)
        consistent = consistent && p.section < oldCounts.size() && p.row < oldCounts[p.section];
    for (const auto& p : insertedRows)
        consistent = consistent && p.section < rowCounts_.size() && p.row < rowCounts_[p.section];
    std::map<IndexPath, IndexPath> rowMap;
    // The maps are built just when the indices are in range, as the loops below use them directly.
    if (consistent) {
        std::size_t next = 0;
        for (std::size_t old = 0; old < oldCounts.size(); ++old) {
            if (deletedSections.count(old)) continue;
            while (insertedSections.count(next)) ++next;
            // Of three sections with 0 deleted and a new one at 1, old 1 becomes 0 and old 2
            // becomes 2.
            sectionMap[old] = next++;
        }
        for (const auto& [old, now] : sectionMap) {
            std::size_t kept = 0, inserted = 0;
            for (std::size_t r = 0; r < oldCounts[old]; ++r) kept += deletedRows.count({old, r}) ? 0 : 1;
            for (const auto& p : insertedRows) inserted += p.section == now ? 1 : 0;
            // Checked for each section that stays; a new section may have whatever number of rows
            // the source reports.
            if (kept + inserted != rowCounts_[now]) {
                consistent = false;
                break;
            }
            std::size_t row = 0;
            for (std::size_t r = 0; r < oldCounts[old]; ++r) {
                if (deletedRows.count({old, r})) continue;
                while (insertedRows.count({now, row})) ++row;
                // Of four rows with 1 deleted and a new one at 0, old 0 becomes 1, while 2 and 3
                // keep their numbers.
                rowMap[{old, r}] = {now, row++};
            }
        }
    }
    if (!consistent) {
        foundation::logError(kLogCategory,
                             "The rows changed do not match the data source's new counts; the table reloads instead");
        // Loses the selection and the animation, but shows what the data source now holds.
        reloadData();
        return;
    }

    const bool animated = batch.animation != TableViewRowAnimation::None;
    const std::set<IndexPath> reloaded(batch.reloadedRows.begin(), batch.reloadedRows.end());
    std::map<IndexPath, std::shared_ptr<TableViewCell>> moved;
    std::vector<std::shared_ptr<TableViewCell>> gone;
    for (auto& [old, cell] : visible_) {
        auto found = rowMap.find(old);
        // A reloaded row gives up its cell as a deleted one does, so that tile asks the data
        // source for a new one.
        if (found == rowMap.end() || reloaded.count(old))
            gone.push_back(cell);
        else
            moved[found->second] = cell;
    }
    // The cells now have their new paths but still their old frames, from which placeCells can
    // move them.
    visible_ = std::move(moved);
    std::vector<IndexPath> selection;
    for (const auto& path : selected_)
        if (auto found = rowMap.find(path); found != rowMap.end() && !reloaded.count(path)) selection.push_back(found->second);
    // The selection follows its rows; deleted and reloaded rows lose theirs.
    selected_ = std::move(selection);
    highlighted_.reset();

    computeGeometry();
    // The rows whose cells should fade in, by their new paths: inserted, reloaded, or part of an
    // inserted section.
    std::set<IndexPath> fresh(insertedRows.begin(), insertedRows.end());
    for (const auto& path : reloaded) fresh.insert(rowMap[path]);
    for (std::size_t s : insertedSections)
        for (std::size_t r = 0; r < rowCounts_[s]; ++r) fresh.insert({s, r});

    if (!animated) {
        for (auto& cell : gone) recycle(cell);
        placeCells();
        tile();
    } else {
        // Weak, so that a running animation does not keep the table alive. If the table is gone
        // when it ends, the cell is simply released.
        std::weak_ptr<TableView> weak = sharedAs<TableView>();
        for (auto& cell : gone) {
            // Not in the pool until the fade is over, or tile below could hand out a cell that is
            // still vanishing.
            leaving_.push_back(cell);
            animate(kRowAnimationDuration, [&] { cell->setAlpha(0); }, [weak, cell](bool) {
                auto self = weak.lock();
                if (!self) return;
                auto& leaving = self->leaving_;
                auto it = std::find(leaving.begin(), leaving.end(), cell);
                if (it == leaving.end()) return;
                leaving.erase(it);
                self->recycle(cell);
            });
        }
        // Before tile, so that just the kept cells slide; new ones are created directly in their
        // final place.
        animate(kRowAnimationDuration, [&] { placeCells(); });
        std::set<IndexPath> before;
        for (const auto& [path, cell] : visible_) before.insert(path);
        tile();
        for (const auto& [path, cell] : visible_) {
            // Rows that come into view merely because others moved up are shown at once, without a
            // fade.
            if (before.count(path) || !fresh.count(path)) continue;
            cell->setAlpha(0);
            animate(kRowAnimationDuration, [&] { cell->setAlpha(1); });
        }
    }
    // A shorter table may leave the offset beyond its end: without insets, content shrunk to 600
    // in a view of 400 brings an offset of 600 back to 200. During a drag the offset is left
    // alone.
    if (!isDragging()) {
        const Point offset = contentOffset();
        const double limit = std::max(minimumContentOffset().y, std::min(offset.y, maximumContentOffset().y));
        if (limit != offset.y) setContentOffset({offset.x, limit}, animated);
    }
}

}  // namespace ui

namespace ui {
namespace {
// Names match exactly, in lower case; another name gives no style.
std::optional<TableViewStyle> styleFromValue(const foundation::Value& value) {
    auto name = stringFromValue(value);
    if (name == "plain") return TableViewStyle::Plain;
    if (name == "grouped") return TableViewStyle::Grouped;
    return std::nullopt;
}

const ViewClassRegistration registration([](ViewClassRegistry& r) {
    r.registerClass<TableView>("TableView", "ScrollView");
    // The method pointer is captured by value, since the registered setter is used after this
    // helper is gone.
    auto number = [&r](std::string name, void (TableView::*set)(double)) {
        r.registerProperty("TableView", std::move(name), makeSetter<TableView, double>(numberFromValue, [set](TableView& v, double d) {
                               (v.*set)(d);
                           }));
    };
    number("rowHeight", &TableView::setRowHeight);
    number("sectionHeaderHeight", &TableView::setSectionHeaderHeight);
    number("sectionFooterHeight", &TableView::setSectionFooterHeight);
    r.registerProperty("TableView", "style", makeSetter<TableView, TableViewStyle>(styleFromValue, [](TableView& v, auto style) {
                           v.setStyle(style);
                       }));
    r.registerProperty("TableView", "allowsSelection", makeSetter<TableView, bool>(boolFromValue, [](TableView& v, bool b) {
                           v.setAllowsSelection(b);
                       }));
    r.registerProperty("TableView", "allowsMultipleSelection",
                       makeSetter<TableView, bool>(boolFromValue, [](TableView& v, bool b) { v.setAllowsMultipleSelection(b); }));
    r.registerClass<TableViewCell>("TableViewCell");
    r.registerProperty("TableViewCell", "reuseIdentifier",
                       makeSetter<TableViewCell, std::string>(stringFromValue, [](TableViewCell& c, std::string id) {
                           c.setReuseIdentifier(std::move(id));
                       }));
});
}  // namespace
}  // namespace ui
