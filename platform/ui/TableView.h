#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/InterfaceFile.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/SwipeGestureRecognizer.h"

namespace ui {

class Button;
class TableView;

// A row of a table: section and row within it. Ordered by section, then row.
struct IndexPath {
    std::size_t section = 0;
    std::size_t row = 0;
    auto operator<=>(const IndexPath&) const = default;
};

enum class TableViewCellAccessoryType { None, DisclosureIndicator, DetailDisclosureButton, Checkmark };
enum class TableViewCellSelectionStyle { None, Blue, Gray, Default };
enum class TableViewCellEditingStyle { None, Delete, Insert };
enum class TableViewRowAnimation { Fade, Right, Left, Top, Bottom, None, Middle, Automatic };
enum class TableViewScrollPosition { None, Top, Middle, Bottom };
// Plain tables keep the header of the section at the top pinned there while its rows scroll under it;
// grouped ones scroll headers with their rows.
enum class TableViewStyle { Plain, Grouped };

// One row's view. Its content goes into contentView; a reused cell gets prepareForReuse() before the data
// source fills it again.
class TableViewCell : public View {
public:
    // In editing mode the delete control takes this much of the row's left side; the content moves over.
    static constexpr double kEditingControlWidth = 38;
    static constexpr double kDeleteConfirmationWidth = 82;

    TableViewCell();
    explicit TableViewCell(std::string reuseIdentifier);
    explicit TableViewCell(const graphics::Rect& frame);

    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    void setReuseIdentifier(std::string identifier) { reuseIdentifier_ = std::move(identifier); }
    const std::shared_ptr<View>& contentView() const { return contentView_; }

    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated);
    void setSelected(bool selected) { setSelected(selected, false); }
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted, bool animated);
    void setHighlighted(bool highlighted) { setHighlighted(highlighted, false); }
    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated);
    // The control the row shows in editing mode; the table sets it from its delegate.
    TableViewCellEditingStyle editingStyle() const { return editingStyle_; }
    void setEditingStyle(TableViewCellEditingStyle style);
    // The Delete button that confirms a delete; the table shows and hides it.
    bool showingDeleteConfirmation() const { return showingDeleteConfirmation_; }

    TableViewCellAccessoryType accessoryType() const { return accessoryType_; }
    void setAccessoryType(TableViewCellAccessoryType type);
    TableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(TableViewCellSelectionStyle style) { selectionStyle_ = style; }
    // What shows behind the content while the row is selected or highlighted: the plain grey unless set;
    // null brings the grey back.
    const std::shared_ptr<View>& selectedBackgroundView() const { return selectionBackground_; }
    void setSelectedBackgroundView(std::shared_ptr<View> view);

    // Called before the cell is handed out again; resets selection, highlight and alpha.
    virtual void prepareForReuse();

    void layoutSubviews() override;
    void draw(graphics::Canvas& canvas, const graphics::Rect& rect) override;

private:
    std::string reuseIdentifier_;
    std::shared_ptr<View> contentView_;
    TableViewCellAccessoryType accessoryType_ = TableViewCellAccessoryType::None;
    TableViewCellSelectionStyle selectionStyle_ = TableViewCellSelectionStyle::Default;
    bool selected_ = false;
    bool highlighted_ = false;
    bool editing_ = false;
    bool showingDeleteConfirmation_ = false;
    TableViewCellEditingStyle editingStyle_ = TableViewCellEditingStyle::Delete;
    std::shared_ptr<View> selectionBackground_;

    friend class TableView;
};

// Rows, sections and cells. numberOfRowsInSection and cellForRowAtIndexPath are required.
class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual std::size_t numberOfSections(TableView& tableView) {
        (void)tableView;
        return 1;
    }
    virtual std::size_t numberOfRowsInSection(TableView& tableView, std::size_t section) = 0;
    virtual std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& tableView, const IndexPath& indexPath) = 0;
    virtual bool canEditRowAtIndexPath(TableView& tableView, const IndexPath& indexPath) {
        (void)tableView;
        (void)indexPath;
        return true;
    }
    // Whether the data source commits edits at all (override it with commitEditingStyle): only then does a
    // swipe offer Delete, so lists that never delete do not.
    virtual bool commitsEditing(TableView& tableView) {
        (void)tableView;
        return false;
    }
    // The user confirmed a delete (or insert); the data source changes its data, then deletes the rows.
    virtual void commitEditingStyle(TableView& tableView, TableViewCellEditingStyle style, const IndexPath& indexPath) {
        (void)tableView;
        (void)style;
        (void)indexPath;
    }
};

// Heights, header and footer views, selection and editing. Heights below zero mean "the table's default".
class TableViewDelegate : public ScrollViewDelegate {
public:
    virtual double heightForRowAtIndexPath(TableView& tableView, const IndexPath& indexPath);
    virtual double heightForHeaderInSection(TableView& tableView, std::size_t section);
    virtual double heightForFooterInSection(TableView& tableView, std::size_t section);
    virtual std::shared_ptr<View> viewForHeaderInSection(TableView& tableView, std::size_t section);
    virtual std::shared_ptr<View> viewForFooterInSection(TableView& tableView, std::size_t section);
    virtual void willDisplayCell(TableView& tableView, TableViewCell& cell, const IndexPath& indexPath);
    virtual bool shouldHighlightRowAtIndexPath(TableView& tableView, const IndexPath& indexPath);
    // The row to select instead, or none to select nothing.
    virtual std::optional<IndexPath> willSelectRowAtIndexPath(TableView& tableView, const IndexPath& indexPath);
    virtual void didSelectRowAtIndexPath(TableView& tableView, const IndexPath& indexPath);
    virtual std::optional<IndexPath> willDeselectRowAtIndexPath(TableView& tableView, const IndexPath& indexPath);
    virtual void didDeselectRowAtIndexPath(TableView& tableView, const IndexPath& indexPath);
    virtual TableViewCellEditingStyle editingStyleForRowAtIndexPath(TableView& tableView, const IndexPath& indexPath);
};

// A vertical list of sections of rows, a scroll view. Only the rows that show have cells: a cell scrolled out
// goes to a pool per reuse identifier, from which dequeueReusableCellWithIdentifier hands it out again.
// Batch changes (insert, delete, reload, inside begin/endUpdates or alone) check the data source's new counts
// against the changes; a mismatch is logged and the table reloads instead of showing rows out of step.
class TableView : public ScrollView {
public:
    static constexpr double kDefaultRowHeight = 44;
    static constexpr double kDefaultSectionHeaderHeight = 22;
    static constexpr double kRowAnimationDuration = 0.3;

    TableView();
    explicit TableView(const graphics::Rect& frame, TableViewStyle style = TableViewStyle::Plain);

    TableViewStyle style() const { return style_; }
    // Interface files set it while building the table.
    void setStyle(TableViewStyle style);

    void setDataSource(std::weak_ptr<TableViewDataSource> dataSource);
    std::shared_ptr<TableViewDataSource> dataSource() const { return dataSource_.lock(); }
    // Also the scroll view's delegate.
    void setTableDelegate(std::weak_ptr<TableViewDelegate> delegate);
    std::shared_ptr<TableViewDelegate> tableDelegate() const { return tableDelegate_.lock(); }

    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double height);
    double sectionHeaderHeight() const { return headerHeight_; }
    void setSectionHeaderHeight(double height);
    double sectionFooterHeight() const { return footerHeight_; }
    void setSectionFooterHeight(double height);
    // Views above the first section and below the last; their heights are their frames'.
    const std::shared_ptr<View>& tableHeaderView() const { return tableHeader_; }
    void setTableHeaderView(std::shared_ptr<View> view);
    const std::shared_ptr<View>& tableFooterView() const { return tableFooter_; }
    void setTableFooterView(std::shared_ptr<View> view);

    // Asks the data source for everything again; selection is cleared.
    void reloadData();
    std::size_t numberOfSections() const { return rowCounts_.size(); }
    std::size_t numberOfRowsInSection(std::size_t section) const;

    // A cell from the pool of that identifier; when the pool is empty, a new one from the interface file
    // registered for the identifier (its last top-level cell, given the identifier when it has none; a cell that
    // is an InterfaceOwner gets the outlets and actions of its own parts), else null.
    std::shared_ptr<TableViewCell> dequeueReusableCellWithIdentifier(const std::string& identifier);
    // The file that makes new cells for the identifier; null forgets it.
    void registerNib(std::shared_ptr<const InterfaceNib> nib, const std::string& identifier);
    // The cell showing a row, or null when the row is not on screen.
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(const IndexPath& indexPath) const;
    std::optional<IndexPath> indexPathForCell(const TableViewCell& cell) const;
    std::vector<std::shared_ptr<TableViewCell>> visibleCells() const;
    std::vector<IndexPath> indexPathsForVisibleRows() const;
    // How many cells the table has made (shown and pooled): the cost of scrolling.
    std::size_t cellCount() const;

    // Geometry in content coordinates.
    graphics::Rect rectForRowAtIndexPath(const IndexPath& indexPath) const;
    graphics::Rect rectForHeaderInSection(std::size_t section) const;
    graphics::Rect rectForFooterInSection(std::size_t section) const;
    graphics::Rect rectForSection(std::size_t section) const;
    // The row under a point of the content, or none (headers, footers, empty space).
    std::optional<IndexPath> indexPathForRowAtPoint(graphics::Point point) const;
    void scrollToRowAtIndexPath(const IndexPath& indexPath, TableViewScrollPosition position, bool animated);

    // Selection. Selecting from code tells the delegate nothing.
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool allows) { allowsSelection_ = allows; }
    // While editing, a tap away from a row's delete control selects the row (off by default).
    void setAllowsSelectionDuringEditing(bool allows) { allowsSelectionDuringEditing_ = allows; }
    bool allowsSelectionDuringEditing() const { return allowsSelectionDuringEditing_; }
    bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
    void setAllowsMultipleSelection(bool allows) { allowsMultipleSelection_ = allows; }
    std::optional<IndexPath> indexPathForSelectedRow() const;
    const std::vector<IndexPath>& indexPathsForSelectedRows() const { return selected_; }
    void selectRowAtIndexPath(const IndexPath& indexPath, bool animated, TableViewScrollPosition position);
    void deselectRowAtIndexPath(const IndexPath& indexPath, bool animated);

    // Editing. A row that can be deleted (the data source allows editing it, the delegate gives it the Delete
    // style) shows a Delete button on its right side: in editing mode after a tap on its delete control, or
    // after a swipe to the left outside editing mode. A tap on Delete commits the delete through the data
    // source; any other touch on the table only puts the button away.
    bool isEditing() const { return editing_; }
    void setEditing(bool editing, bool animated);
    void setEditing(bool editing) { setEditing(editing, false); }
    std::optional<IndexPath> deleteConfirmationRow() const { return confirming_; }
    void showDeleteConfirmation(const IndexPath& indexPath);
    void hideDeleteConfirmation();
    // What the Delete button does: asks the data source to commit the delete.
    void commitDelete(const IndexPath& indexPath);

    // Batch changes. Inside begin/endUpdates, deletions use the old index paths and insertions the new ones;
    // they apply at endUpdates together. Alone, each call is a batch of its own.
    void beginUpdates();
    void endUpdates();
    void insertRowsAtIndexPaths(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation animation);
    void deleteRowsAtIndexPaths(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation animation);
    void reloadRowsAtIndexPaths(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation animation);
    void insertSections(const std::vector<std::size_t>& sections, TableViewRowAnimation animation);
    // Every row of the sections asked for again (their counts may change); selection in them is cleared.
    void reloadSections(const std::vector<std::size_t>& sections, TableViewRowAnimation animation);
    void deleteSections(const std::vector<std::size_t>& sections, TableViewRowAnimation animation);

    void layoutSubviews() override;
    std::shared_ptr<View> hitTest(graphics::Point point, const Event* event) override;
    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;

protected:
    void contentOffsetDidChange() override;
    bool panShouldBegin(PanGestureRecognizer& pan) override;

private:
    struct Section {
        double top = 0;  // header's top
        double header = 0;
        double footer = 0;
        // The delegate gave the header's height, so its view is asked for only while the section shows.
        bool lazyHeader = false;
        std::vector<double> rowTops;  // within the content
        std::vector<double> rowHeights;
        double bottom() const;
    };
    struct Batch {
        std::vector<IndexPath> deletedRows, insertedRows, reloadedRows;
        std::vector<std::size_t> deletedSections, insertedSections;
        TableViewRowAnimation animation = TableViewRowAnimation::Automatic;
    };

    void setUpTable();
    void readCounts();
    void computeGeometry();
    void tile();
    void recycle(const std::shared_ptr<TableViewCell>& cell);
    std::shared_ptr<TableViewCell> makeCell(const IndexPath& indexPath);
    void placeSupplementaryViews();
    void pinHeaders();
    void tileHeaders();
    void placeCells();
    bool isSelected(const IndexPath& indexPath) const;
    void setCellSelected(const IndexPath& indexPath, bool selected, bool animated);
    void selectFromTouch(const IndexPath& indexPath);
    void applyBatch(Batch batch);
    std::optional<IndexPath> rowAtTouch(const TouchSet& touches) const;
    void setUpEditing();
    bool canDeleteRow(const IndexPath& indexPath);
    bool swipeDeletes();
    void placeDeleteButton();

    TableViewStyle style_ = TableViewStyle::Plain;
    std::weak_ptr<TableViewDataSource> dataSource_;
    std::weak_ptr<TableViewDelegate> tableDelegate_;
    double rowHeight_ = kDefaultRowHeight;
    double headerHeight_ = kDefaultSectionHeaderHeight;
    double footerHeight_ = kDefaultSectionHeaderHeight;
    std::shared_ptr<View> tableHeader_;
    std::shared_ptr<View> tableFooter_;
    std::vector<std::size_t> rowCounts_;
    std::vector<Section> sections_;
    std::map<IndexPath, std::shared_ptr<TableViewCell>> visible_;
    std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> pool_;
    std::map<std::string, std::shared_ptr<const InterfaceNib>> nibs_;
    std::vector<std::shared_ptr<TableViewCell>> leaving_;  // fading out after a delete
    std::map<std::size_t, std::shared_ptr<View>> headers_, footers_;
    std::set<std::size_t> lazyWithoutView_;  // lazy headers the delegate gave no view for
    std::vector<IndexPath> selected_;
    std::optional<IndexPath> highlighted_;
    std::optional<IndexPath> confirming_;
    std::shared_ptr<Button> deleteButton_;
    std::shared_ptr<SwipeGestureRecognizer> swipe_;
    std::shared_ptr<GestureRecognizerDelegate> swipeGate_;
    graphics::Point swipeStart_;
    std::optional<Batch> batch_;
    int updateDepth_ = 0;
    bool loaded_ = false;
    // What the geometry was computed for (width, table header and footer heights); a layout pass asks the
    // heights again only when that or a setter changed.
    struct GeometryKey {
        double width = -1, header = -1, footer = -1;
        bool operator==(const GeometryKey&) const = default;
    };
    GeometryKey geometryKey() const;
    GeometryKey geometryKey_;
    bool geometryStale_ = true;
    bool allowsSelection_ = true;
    bool allowsSelectionDuringEditing_ = false;
    bool allowsMultipleSelection_ = false;
    bool editing_ = false;
    bool tiling_ = false;
};

}  // namespace ui
