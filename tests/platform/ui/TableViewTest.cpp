/*
 * Checks a table view from its geometry to its cells, mostly through touches injected into a
 * window. One object serves as data source and delegate: it names the rows, copies each name onto
 * the cell as its accessibility label and logs selections and deletions, so tests can compare what
 * shows with what the data holds. Time moves only when a test advances the manual clock, which
 * lets fades and drags be checked partway. Data must change before the table is told of it, since
 * the table compares its row counts with the source. Later tests build cells from interface files
 * and check a cell by itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Animation.h"
#include "platform/ui/Button.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/Application.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewClassRegistry.h"
#include "platform/ui/Window.h"
#include "tests/support/ManualTime.h"
#include "tests/support/TempDataRoot.h"

namespace {

using graphics::Point;
using graphics::Rect;
using ui::IndexPath;
using ui::TableView;
using ui::TableViewCell;
using ui::TouchPhase;

// Sections of named rows; each cell carries its row's name as accessibility label.
struct Rows : ui::TableViewDataSource, ui::TableViewDelegate {
    std::vector<std::vector<std::string>> sections;
    std::vector<std::string> log;
    // Counts the cells made because the pool had none to give; the scrolling test uses it to prove
    // that cells are reused.
    int cellsMade = 0;
    bool highlight = true;
    // Three states: outer empty lets the tapped row be selected, a path inside sends the selection
    // there, and an empty inner optional refuses it.
    std::optional<std::optional<IndexPath>> redirect;
    double headerHeight = -1;
    std::vector<std::string> locked;  // rows the data source does not let the user edit

    std::size_t numberOfSections(TableView&) override { return sections.size(); }
    std::size_t numberOfRowsInSection(TableView&, std::size_t s) override { return sections[s].size(); }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, const IndexPath& p) override {
        // The pool is asked first and a cell is made only when it is empty. A reused cell still
        // carries the name of its former row, so the label is set on both paths.
        auto cell = table.dequeueReusableCellWithIdentifier("row");
        if (!cell) {
            cell = std::make_shared<TableViewCell>("row");
            ++cellsMade;
        }
        cell->setAccessibilityLabel(sections[p.section][p.row]);
        return cell;
    }
    // The answer for the whole table, while locked speaks for single rows. When false, no row is
    // offered Delete, locked or not.
    bool commits = true;
    bool commitsEditing(TableView&) override { return commits; }
    bool canEditRowAtIndexPath(TableView&, const IndexPath& p) override {
        // Locks go by name and not by position, so a lock stays with its row when rows above it
        // are deleted.
        return std::find(locked.begin(), locked.end(), sections[p.section][p.row]) == locked.end();
    }
    // The order matters: the name is logged while the row still exists, then the data loses the
    // row, and only then is the table told. With 30 rows the source already answers 29 when the
    // table takes one row away, so the counts agree.
    void commitEditingStyle(TableView& table, ui::TableViewCellEditingStyle, const IndexPath& p) override {
        log.push_back("commit delete " + sections[p.section][p.row]);
        sections[p.section].erase(sections[p.section].begin() + long(p.row));
        table.deleteRowsAtIndexPaths({p}, ui::TableViewRowAnimation::Fade);
    }
    double heightForHeaderInSection(TableView&, std::size_t) override { return headerHeight; }
    std::map<std::size_t, std::shared_ptr<ui::View>> headers;  // views for section headers, when given
    // Counts every request, including those answered with no view.
    int headerRequests = 0;
    std::shared_ptr<ui::View> viewForHeaderInSection(TableView&, std::size_t s) override {
        ++headerRequests;
        auto found = headers.find(s);
        return found == headers.end() ? nullptr : found->second;
    }
    bool shouldHighlightRowAtIndexPath(TableView&, const IndexPath&) override { return highlight; }
    std::optional<IndexPath> willSelectRowAtIndexPath(TableView&, const IndexPath& p) override {
        return redirect ? *redirect : p;
    }
    void didSelectRowAtIndexPath(TableView& table, const IndexPath& p) override {
        // Reads the name from the cell and not from the data, which proves that the selected path
        // and the cell agree. The row must be on screen, because a row out of sight has no cell.
        log.push_back("select " + table.cellForRowAtIndexPath(p)->accessibilityLabel());
    }
    void didDeselectRowAtIndexPath(TableView&, const IndexPath& p) override {
        // Logs the row number, which needs no cell, so a row that has been scrolled away can be
        // deselected too.
        log.push_back("deselect " + std::to_string(p.row));
    }
};

// names("a", 2) gives a0 and a1; a count of zero gives an empty list.
std::vector<std::string> names(const std::string& prefix, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

class TableViewTest : public ::testing::Test {
protected:
    // The shared application and the animations are reset before any view exists, so each test
    // starts from the same state. The 30 rows of 44 points make 1320 points of content in a table
    // of 440, so rows 0 to 9 show at first and the largest scroll offset is 880.
    void SetUp() override {
        ui::Application::resetShared();
        ui::resetAnimations();
        window = std::make_shared<ui::Window>(Rect(0, 0, 320, 480));
        table = std::make_shared<TableView>(Rect(0, 0, 320, 440));
        rows->sections = {names("r", 30)};
        table->setDataSource(rows);
        table->setTableDelegate(rows);
        window->addSubview(table);
        window->layoutIfNeeded();
    }
    // Runs before the fixture's members are destroyed, so the window and table are still alive
    // while the shared state is reset.
    void TearDown() override {
        ui::resetAnimations();
        ui::Application::resetShared();
    }

    // The rows the table shows, as the names on their cells, in row order.
    std::vector<std::string> shown() const {
        std::vector<std::string> out;
        for (const auto& cell : table->visibleCells()) out.push_back(cell->accessibilityLabel());
        return out;
    }
    // The names the data holds for the rows the table shows.
    std::vector<std::string> expected() const {
        // Takes the visible paths from the table and the names from the data. Equality with
        // shown() proves that each cell carries the right name, but not that the right range of
        // rows shows; tests check the range separately.
        std::vector<std::string> out;
        for (const auto& p : table->indexPathsForVisibleRows()) out.push_back(rows->sections[p.section][p.row]);
        return out;
    }
    void touch(TouchPhase phase, Point p) { window->injectTouch(phase, p); }

    // Declared first, so the manual clock exists before the window and table and is destroyed
    // after them.
    testsupport::ManualTime time;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<TableView> table;
    std::shared_ptr<Rows> rows = std::make_shared<Rows>();
};

// Section 0 has its header at 0 to 20 and rows at 20 to 120. The empty section 1 still takes a
// header at 120 to 140. Section 2 has its header at 140 to 160 and rows at 160 to 310, so the
// whole content fits in the table's 440 points.
TEST_F(TableViewTest, GeometryOfSectionsHeadersAndRows) {
    rows->sections = {names("a", 2), {}, names("b", 3)};
    rows->headerHeight = 20;
    table->setRowHeight(50);
    table->reloadData();
    EXPECT_EQ(table->contentSize().height, 3 * 20 + 5 * 50);
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 1}), Rect(0, 70, 320, 50));
    EXPECT_EQ(table->rectForRowAtIndexPath({2, 0}), Rect(0, 160, 320, 50));
    EXPECT_TRUE(table->rectForRowAtIndexPath({1, 0}).isNull());
    EXPECT_EQ(table->rectForHeaderInSection(2), Rect(0, 140, 320, 20));
    // A row owns its top edge but not its bottom edge: y 20 is already row 0, while 310, where the
    // last row ends, is no row at all. A point left of the table finds nothing even at the height
    // of a row.
    struct Case {
        Point point;
        std::optional<IndexPath> row;
    } cases[] = {
        {{10, 5}, std::nullopt},       // header of section 0
        {{10, 20}, IndexPath{0, 0}},    // first row's top edge
        {{10, 119.5}, IndexPath{0, 1}},
        {{10, 130}, std::nullopt},      // header of the empty section
        {{10, 309}, IndexPath{2, 2}},
        {{10, 310}, std::nullopt},      // past the end
        {{-1, 30}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(table->indexPathForRowAtPoint(c.point), c.row) << c.point.y;
    // Only rows that show have cells; the empty section has none.
    EXPECT_EQ(shown(), (std::vector<std::string>{"a0", "a1", "b0", "b1", "b2"}));
}

TEST_F(TableViewTest, ScrollingReusesCellsAndKeepsThemOnTheRightRows) {
    // 440 / 44 gives 10 full rows, plus one because a table stopped between rows shows a part of
    // one at each end: 11 cells.
    const int fit = int(std::ceil(440 / TableView::kDefaultRowHeight)) + 1;
    EXPECT_LE(rows->cellsMade, fit);
    // Steps of 17 do not divide the row height, so row edges cross the table's edges at many
    // different offsets. The last step is 867, where the table shows 867 to 1307 and row 29, which
    // starts at 1276, is in view.
    for (double y = 0; y <= table->maximumContentOffset().y; y += 17) {
        table->setContentOffset({0, y});
        ASSERT_EQ(shown(), expected()) << y;
    }
    // One more cell than fit is allowed over the whole scroll; without reuse the count would grow
    // to 30.
    EXPECT_LE(rows->cellsMade, fit + 1);
    EXPECT_EQ(table->indexPathsForVisibleRows().back(), (IndexPath{0, 29}));
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 0}), nullptr);
}

TEST_F(TableViewTest, TappingSelectsWithTheDelegatesSay) {
    // y 98 lies in row 2, which covers 88 to 132; the later tap at 186 lies in row 4. The log
    // shows that the old row is deselected before the new one is reported.
    window->tap({100, 44 * 2 + 10});
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 2}));
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 2})->isSelected());
    window->tap({100, 44 * 4 + 10});
    EXPECT_EQ(rows->log, (std::vector<std::string>{"select r2", "deselect 2", "select r4"}));
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 2})->isSelected());

    // Will-select may send the selection elsewhere, or nowhere.
    rows->log.clear();
    // Row 7 is among the ten rows on screen, which the delegate needs because it reads the name
    // from the selected cell.
    rows->redirect = std::optional<IndexPath>(IndexPath{0, 7});
    window->tap({100, 10});
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 7}));
    // The outer optional now holds an empty one, which means a refusal. The tap leaves row 7
    // selected and adds nothing to the log.
    rows->redirect = std::optional<IndexPath>();
    window->tap({100, 10});
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 7}));
    EXPECT_EQ(rows->log, (std::vector<std::string>{"deselect 4", "select r7"}));

    // No highlight: the touch does nothing; a drag highlights and then lets go without selecting.
    rows->redirect.reset();
    rows->highlight = false;
    touch(TouchPhase::Began, {100, 10});
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 0})->isHighlighted());
    touch(TouchPhase::Ended, {100, 10});
    rows->highlight = true;
    touch(TouchPhase::Began, {100, 10});
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 0})->isHighlighted());
    // Five moves of 8 points carry the finger from y 10 to 50. The touch becomes a drag, so row 0
    // loses its highlight and the selection stays on row 7.
    for (int i = 1; i <= 5; ++i) {
        time.advance(1.0 / 60);
        touch(TouchPhase::Moved, {100, 10.0 + 8 * i});
    }
    touch(TouchPhase::Ended, {100, 50});
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 7}));
    for (const auto& cell : table->visibleCells()) EXPECT_FALSE(cell->isHighlighted());
}

// From r0, r1, r2, r3, r4 and so on, the batch takes out r2 and r3 and puts "new" in front, giving
// new, r0, r1, r4, r5, r6. Deleted paths count rows as they were before the batch, inserted paths
// as they are after it.
TEST_F(TableViewTest, ABatchDeleteWithFadeKeepsRowsAndDataInStep) {
    table->selectRowAtIndexPath({0, 6}, false, ui::TableViewScrollPosition::None);
    // Held from before the update, because once the row is deleted no index path leads to this
    // cell any more.
    auto fading = table->cellForRowAtIndexPath({0, 2});
    // Until endUpdates the data may be ahead of the table. By then the counts must agree: 30 - 2 +
    // 1 = 29.
    table->beginUpdates();
    rows->sections[0].erase(rows->sections[0].begin() + 2, rows->sections[0].begin() + 4);
    table->deleteRowsAtIndexPaths({{0, 2}, {0, 3}}, ui::TableViewRowAnimation::Fade);
    rows->sections[0].insert(rows->sections[0].begin(), "new");
    table->insertRowsAtIndexPaths({{0, 0}}, ui::TableViewRowAnimation::Fade);
    table->endUpdates();

    EXPECT_EQ(shown(), expected());
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 3})->accessibilityLabel(), "r4");
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 5}));  // r6 moved up by two and down by one
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 5})->isSelected());
    EXPECT_EQ(table->numberOfRowsInSection(0), 29u);
    // The deleted rows fade out in place and then leave; the new one fades in.
    EXPECT_EQ(fading->superview(), table);
    EXPECT_FALSE(table->indexPathForCell(*fading));
    // Halfway through, the opacity must lie strictly between its ends. The second advance brings
    // the total to one and a half durations, past the end of the fade, when the cell has left the
    // table.
    time.advance(TableView::kRowAnimationDuration / 2);
    EXPECT_GT(std::get<double>(fading->layer()->presentedValue(ui::LayerProperty::Opacity)), 0.0);
    EXPECT_LT(std::get<double>(fading->layer()->presentedValue(ui::LayerProperty::Opacity)), 1.0);
    time.advance(TableView::kRowAnimationDuration);
    EXPECT_EQ(fading->superview(), nullptr);
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 0})->alpha(), 1.0);
    EXPECT_EQ(shown(), expected());
    // Once the animation is over, the cell's frame must equal the computed geometry, with no
    // offset left from the movement.
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 3}), table->cellForRowAtIndexPath({0, 3})->frame());
}

// The data lost one row but the table is told of two: 30 - 2 = 28, while the source answers 29.
// The table then gives up the change and reloads, so the data wins.
TEST_F(TableViewTest, ChangesThatDoNotMatchTheDataReloadInsteadOfShowingWrongRows) {
    rows->sections[0].erase(rows->sections[0].begin());
    table->deleteRowsAtIndexPaths({{0, 3}, {0, 4}}, ui::TableViewRowAnimation::Fade);  // one too many
    EXPECT_EQ(table->numberOfRowsInSection(0), 29u);
    EXPECT_EQ(shown(), expected());
    EXPECT_EQ(shown().front(), "r1");
    table->deleteRowsAtIndexPaths({{0, 99}}, ui::TableViewRowAnimation::None);  // no such row
    EXPECT_EQ(shown(), expected());
}

// The middle of row r's Delete button, in the window (the table starts at the window's top).
Point deleteButtonOfRow(int r) { return {320 - TableViewCell::kDeleteConfirmationWidth / 2, 44.0 * r + 22}; }

TEST_F(TableViewTest, EditingModeAsksForConfirmationBeforeDeleting) {
    rows->locked = {"r3"};
    window->tap({100, 10});
    // This entry stays the only one until the commit, which proves that no tap made in editing
    // mode selects a row.
    EXPECT_EQ(rows->log, (std::vector<std::string>{"select r0"}));
    table->setEditing(true);
    // The layout pass moves the content view aside for the delete control; its frame is read just
    // below.
    window->layoutIfNeeded();
    auto cell = table->cellForRowAtIndexPath({0, 1});
    EXPECT_TRUE(cell->isEditing());
    EXPECT_EQ(cell->contentView()->frame().minX(), TableViewCell::kEditingControlWidth);

    // A tap on the row's body neither deletes nor selects; one on its delete control shows Delete.
    window->tap({200, 44 + 10});
    EXPECT_FALSE(table->deleteConfirmationRow());
    window->tap({10, 44 + 10});
    EXPECT_EQ(table->deleteConfirmationRow(), (IndexPath{0, 1}));
    EXPECT_TRUE(cell->showingDeleteConfirmation());
    EXPECT_EQ(rows->sections[0].size(), 30u);

    // A tap elsewhere, even on another row's control, only puts Delete away.
    window->tap({10, 44 * 4 + 10});
    EXPECT_FALSE(table->deleteConfirmationRow());
    EXPECT_FALSE(cell->showingDeleteConfirmation());
    // Taps the place where row 1's Delete button was. Since it has been put away, the tap neither
    // deletes nor selects.
    window->tap(deleteButtonOfRow(1));
    EXPECT_EQ(rows->log, (std::vector<std::string>{"select r0"}));

    // A row the data source keeps shows no Delete.
    window->tap({10, 44 * 3 + 10});
    EXPECT_FALSE(table->deleteConfirmationRow());

    // The full path: the control shows Delete, the button calls commitEditingStyle, and that
    // changes the data and then the table. The second ends the fade before the rows are compared.
    window->tap({10, 44 + 10});
    window->tap(deleteButtonOfRow(1));
    EXPECT_EQ(rows->log.back(), "commit delete r1");
    EXPECT_FALSE(table->deleteConfirmationRow());
    time.advance(1);
    EXPECT_EQ(shown(), expected());
    EXPECT_EQ(shown()[1], "r2");
}

TEST_F(TableViewTest, SwipingLeftOnARowOffersDeleteWhenTheDataSourceAllowsIt) {
    rows->locked = {"r5"};
    // Draws a straight drag from x 250 in six equal moves a sixtieth of a second apart. With dx =
    // -120 each move is 20 points and the finger lifts at x 130.
    auto swipe = [&](double y, double dx, double dy) {
        touch(TouchPhase::Began, {250, y});
        for (int i = 1; i <= 6; ++i) {
            time.advance(1.0 / 60);
            touch(TouchPhase::Moved, {250 + dx * i / 6, y + dy * i / 6});
        }
        touch(TouchPhase::Ended, {250 + dx, y + dy});
    };
    swipe(44 * 2 + 20, -120, 0);
    EXPECT_EQ(table->deleteConfirmationRow(), (IndexPath{0, 2}));
    EXPECT_EQ(table->contentOffset(), Point(0, 0));
    EXPECT_FALSE(table->indexPathForSelectedRow());

    window->tap({100, 44 * 7 + 10});  // puts it away without selecting
    EXPECT_FALSE(table->deleteConfirmationRow());
    EXPECT_FALSE(table->indexPathForSelectedRow());

    swipe(44 * 5 + 20, -120, 0);  // kept by the data source
    EXPECT_FALSE(table->deleteConfirmationRow());
    rows->commits = false;  // a list that never deletes
    // Row 2 was offered Delete above, so the refusal can only come from the table-wide answer.
    swipe(44 * 2 + 20, -120, 0);
    EXPECT_FALSE(table->deleteConfirmationRow());
    rows->commits = true;
    swipe(44 * 2 + 20, 120, 0);  // to the right
    EXPECT_FALSE(table->deleteConfirmationRow());
    swipe(44 * 6, 0, -120);  // upwards: the table scrolls
    EXPECT_FALSE(table->deleteConfirmationRow());
    EXPECT_GT(table->contentOffset().y, 0);
    // Lets any movement left from the upward drag run out before the offset is set back to zero,
    // where deleteButtonOfRow gives the right point.
    time.advance(5);
    table->setContentOffset({0, 0});

    swipe(44 * 2 + 20, -120, 0);
    window->tap(deleteButtonOfRow(2));
    // The log covers the whole test, so it also proves that no earlier swipe or tap selected a
    // row.
    EXPECT_EQ(rows->log, (std::vector<std::string>{"commit delete r2"}));
    // In editing mode a swipe does nothing: the delete control is the way there.
    table->setEditing(true);
    swipe(44 * 2 + 20, -120, 0);
    EXPECT_FALSE(table->deleteConfirmationRow());
}

TEST_F(TableViewTest, APlainTablePinsTheCurrentSectionsHeaderUntilTheNextPushesItUp) {
    // Section 0: header 0..20, rows 20..460; section 1: header 460..480, rows 480..920.
    rows->sections = {names("a", 10), names("b", 10)};
    rows->headerHeight = 20;
    for (std::size_t s : {0u, 1u}) rows->headers[s] = std::make_shared<ui::View>();
    table->reloadData();
    table->layoutIfNeeded();
    // Layout at offset 0 shows 0 to 440 and has asked for the first header. Section 1 starts at
    // 460, so its header has not been needed yet, and counting starts here.
    rows->headerRequests = 0;
    // References into a std::map stay valid while entries are neither erased nor replaced, so both
    // names hold for the whole test.
    auto& first = rows->headers[0];
    auto& second = rows->headers[1];
    // A header whose height the delegate gives is in the table only while its section shows (-1: not there).
    struct Case {
        double offset, first, second;
    } cases[] = {
        {-30, 0, -1},     // pulled down: where it belongs; the second section is below the screen
        {100, 100, 460},  // pinned at the top
        {430, 430, 460},
        {450, 440, 460},  // pushed up by its section's end
        {500, -1, 500},   // the next one is pinned now, the first section has left
    };
    // A negative y stands for a header that must not be in the table, which works because no
    // expected position is negative.
    auto expectAt = [&](const std::shared_ptr<ui::View>& header, double y, double offset) {
        if (y < 0) {
            EXPECT_FALSE(header->superview()) << offset;
            return;
        }
        EXPECT_EQ(header->superview(), table) << offset;
        EXPECT_EQ(header->frame(), Rect(0, y, 320, 20)) << offset;
    };
    for (const auto& c : cases) {
        table->setContentOffset({0, c.offset});
        expectAt(first, c.first, c.offset);
        expectAt(second, c.second, c.offset);
    }
    EXPECT_EQ(rows->headerRequests, 1) << "only the second header, once, when its section came on screen";
    // The pinned header lies over the rows that pass under it.
    table->setContentOffset({0, 100});
    const auto& views = table->subviews();
    // Finds a view's place among the subviews. Later subviews are drawn over earlier ones, so the
    // header must come after the cell.
    auto at = [&](const ui::View* v) { return std::find_if(views.begin(), views.end(), [&](auto& p) { return p.get() == v; }); };
    EXPECT_GT(at(first.get()), at(table->cellForRowAtIndexPath({0, 3}).get()));
    // The computed rectangle stays at the header's resting place; only the view's frame follows
    // the scrolling.
    EXPECT_EQ(table->rectForHeaderInSection(0), Rect(0, 0, 320, 20));

    // A grouped table does not pin: the header returns to its resting place at once, without a
    // scroll, and stays there at offset 200.
    table->setStyle(ui::TableViewStyle::Grouped);
    EXPECT_EQ(first->frame(), Rect(0, 0, 320, 20));
    table->setContentOffset({0, 200});
    EXPECT_EQ(first->frame(), Rect(0, 0, 320, 20));
}

// Row 10 covers 440 to 484. Middle puts its centre, 462, at half the table's height: 462 - 220 =
// 242. Row 29 at the top would need 1276 but stops at 880, and row 0 at the bottom would need -396
// but stops at 0.
TEST_F(TableViewTest, ScrollToRowPutsItWhereAskedWithinTheLimits) {
    struct Case {
        std::size_t row;
        ui::TableViewScrollPosition position;
        double offset;
    } cases[] = {
        {10, ui::TableViewScrollPosition::Top, 440},
        {10, ui::TableViewScrollPosition::Middle, 440 + 22 - 220},
        {10, ui::TableViewScrollPosition::Bottom, 484 - 440},
        {29, ui::TableViewScrollPosition::Top, 30 * 44 - 440},  // cannot go past the end
        {0, ui::TableViewScrollPosition::Bottom, 0},
    };
    for (const auto& c : cases) {
        table->scrollToRowAtIndexPath({0, c.row}, c.position, false);
        EXPECT_DOUBLE_EQ(table->contentOffset().y, c.offset) << c.row;
        // Without animation the cells follow at once, with no layout pass in between.
        EXPECT_NE(table->cellForRowAtIndexPath({0, c.row}), nullptr);
    }
}

TEST_F(TableViewTest, ATableTurnedOnItsSideScrollsAndSelectsHorizontally) {
    // A holder turned by -90 degrees: the table's rows run from left to right on the screen.
    table->removeFromSuperview();
    auto holder = std::make_shared<ui::View>(Rect(0, 0, 320, 100));
    window->addSubview(holder);
    auto content = std::make_shared<ui::View>(Rect(0, 0, 100, 320));
    // The 100 by 320 content is centred in the 320 by 100 holder, so after the turn it covers the
    // holder exactly. A point's x on the screen then equals its y in the table: x 142 is y 142, in
    // row 3.
    content->setCenter({160, 50});
    content->setTransform(graphics::AffineTransform::rotation(-M_PI / 2));
    holder->addSubview(content);
    auto sideways = std::make_shared<TableView>(Rect(0, 0, 100, 320));
    sideways->setDataSource(rows);
    sideways->setTableDelegate(rows);
    content->addSubview(sideways);
    window->layoutIfNeeded();

    // The row at the left end of the screen: the first.
    window->tap({10, 50});
    EXPECT_EQ(sideways->indexPathForSelectedRow(), (IndexPath{0, 0}));
    window->tap({44 * 3 + 10, 50});
    EXPECT_EQ(sideways->indexPathForSelectedRow(), (IndexPath{0, 3}));
    // A drag to the left moves on through the list.
    touch(TouchPhase::Began, {300, 50});
    for (int i = 1; i <= 10; ++i) {
        time.advance(1.0 / 60);
        touch(TouchPhase::Moved, {300.0 - 20 * i, 50});
    }
    // The finger rests for 0.2 seconds and reports the same place again, so it lifts without
    // speed. The table does not coast, and the offset is exactly the 200 points dragged.
    time.advance(0.2);
    touch(TouchPhase::Moved, {100, 50});
    touch(TouchPhase::Ended, {100, 50});
    EXPECT_DOUBLE_EQ(sideways->contentOffset().y, 200);
    // Screen x 10 plus the offset of 200 is y 210 in the table, inside row 4 at 176 to 220. A null
    // view stands for window coordinates.
    EXPECT_EQ(sideways->indexPathForRowAtPoint(sideways->convertPointFrom({10, 50}, nullptr)), (IndexPath{0, 4}));
}

}  // namespace

namespace {

TEST(TableViewClassTest, InterfaceFilesMakeTablesByNameWithTheirProperties) {
    auto& registry = ui::ViewClassRegistry::shared();
    auto view = registry.make("TableView", Rect(0, 0, 100, 200));
    auto table = std::dynamic_pointer_cast<TableView>(view);
    ASSERT_TRUE(table);
    ASSERT_TRUE(registry.findProperty("TableView", "rowHeight"));
    EXPECT_TRUE(registry.findProperty("TableView", "rowHeight")->setter(*table, foundation::Value(60.0)));
    EXPECT_TRUE(registry.findProperty("TableView", "pagingEnabled")->setter(*table, foundation::Value(true)));
    // A setter answers false for a value it cannot use and leaves the property alone: the height
    // is still 60 and the style still grouped at the end.
    EXPECT_FALSE(registry.findProperty("TableView", "rowHeight")->setter(*table, foundation::Value("tall")));
    EXPECT_TRUE(registry.findProperty("TableView", "style")->setter(*table, foundation::Value("grouped")));
    EXPECT_FALSE(registry.findProperty("TableView", "style")->setter(*table, foundation::Value("wavy")));
    EXPECT_EQ(table->style(), ui::TableViewStyle::Grouped);
    EXPECT_EQ(table->rowHeight(), 60);
    EXPECT_TRUE(table->isPagingEnabled());
    EXPECT_TRUE(registry.isKindOf("TableView", "ScrollView"));
}

}  // namespace

namespace {

TEST_F(TableViewTest, ReloadingASectionAsksForItsRowsAgainAndLeavesTheOthers) {
    rows->sections = {names("a", 2), names("b", 3)};
    table->reloadData();
    window->layoutIfNeeded();
    // Kept to compare identity later: the same cell object must still serve this row after the
    // other section reloads.
    const auto keptCell = table->cellForRowAtIndexPath({0, 1});
    table->setAllowsMultipleSelection(true);
    table->selectRowAtIndexPath({0, 0}, false, ui::TableViewScrollPosition::None);
    table->selectRowAtIndexPath({1, 0}, false, ui::TableViewScrollPosition::None);
    rows->sections[1] = {"c0", "c1", "c2", "c3"};
    // The count stays at two, so the table has no reason to distrust section 0. Only the names
    // differ, and they would show if its rows were asked for.
    rows->sections[0] = {"stale0", "stale1"};  // not asked for: the shown rows keep their cells
    table->reloadSections({1}, ui::TableViewRowAnimation::None);
    EXPECT_EQ(table->numberOfRowsInSection(1), 4u);
    EXPECT_EQ(shown(), (std::vector<std::string>{"a0", "a1", "c0", "c1", "c2", "c3"}));
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 1}), keptCell);
    // Reloading drops the selection in section 1 and keeps the one in section 0.
    EXPECT_EQ(table->indexPathsForSelectedRows(), (std::vector<IndexPath>{{0, 0}}));
    // A section count that differs is refused and the table reloads whole.
    rows->sections.push_back(names("d", 1));
    table->reloadSections({0}, ui::TableViewRowAnimation::None);
    EXPECT_EQ(shown(), (std::vector<std::string>{"stale0", "stale1", "c0", "c1", "c2", "c3", "d0"}));
}

// Never makes a cell itself: it returns what the table gives, even null, so any cell that shows
// came from the pool or the registered file.
struct NibRows : ui::TableViewDataSource {
    std::vector<std::string> names;
    std::size_t numberOfRowsInSection(TableView&, std::size_t) override { return names.size(); }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, const IndexPath& p) override {
        auto cell = table.dequeueReusableCellWithIdentifier("Filed");
        if (cell) cell->setAccessibilityLabel(names[p.row]);
        return cell;
    }
};

TEST(TableViewNibTest, ARegisteredFileMakesTheCellsThePoolCannotGive) {
    testsupport::ManualTime time;
    testsupport::TempDataRoot root;
    std::filesystem::create_directories(root.path() + "/bundle/interfaces");
    // The plain view comes first on purpose of the check: the cell has to be found among the
    // file's objects, not taken from the front. The temporary stream closes at the end of the
    // statement, so the file is complete before it is loaded.
    std::ofstream(root.path() + "/bundle/interfaces/FiledCell.json") << R"({"objects": [
        {"class": "View", "frame": [0, 0, 10, 10]},
        {"class": "TableViewCell", "frame": [0, 0, 320, 30], "subviews": [
            {"class": "Label", "frame": [4, 4, 100, 20], "properties": {"text": "inside"}}]}]})";
    std::ofstream(root.path() + "/bundle/interfaces/NoCell.json") << R"({"objects": [{"class": "View"}]})";
    foundation::Bundle bundle{root.path() + "/bundle"};
    auto window = std::make_shared<ui::Window>(Rect(0, 0, 320, 480));
    auto table = std::make_shared<TableView>(Rect(0, 0, 320, 100));
    auto source = std::make_shared<NibRows>();
    source->names = names("n", 8);
    table->setDataSource(source);
    table->setRowHeight(30);
    window->addSubview(table);
    // With an empty pool and no file registered for the identifier, there is nothing to give.
    EXPECT_FALSE(table->dequeueReusableCellWithIdentifier("Filed"));
    table->registerNib(ui::InterfaceNib::nibWithName("FiledCell", nullptr, &bundle), "Filed");
    table->reloadData();
    window->layoutIfNeeded();
    const auto cells = table->visibleCells();
    ASSERT_EQ(cells.size(), 4u);  // 100 points of 30-point rows
    EXPECT_EQ(cells[0]->reuseIdentifier(), "Filed");
    EXPECT_EQ(cells[0]->height(), 30);
    // The cell can hold views of its own beside the file's label, so the label is looked for by
    // type and text.
    const auto filed = std::find_if(cells[0]->subviews().begin(), cells[0]->subviews().end(), [](const auto& view) {
        auto label = std::dynamic_pointer_cast<ui::Label>(view);
        return label && label->text() == "inside";
    });
    EXPECT_NE(filed, cells[0]->subviews().end());
    EXPECT_NE(cells[0], cells[1]);
    const std::size_t made = table->cellCount();
    // At offset 120 the table shows rows 4 to 7, none of which showed before. All four cells must
    // change rows, and an unchanged count proves that none was made.
    table->setContentOffset({0, 120});
    window->layoutIfNeeded();
    EXPECT_EQ(table->cellCount(), made);  // rows scrolled out are reused, not made again
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 4})->accessibilityLabel(), "n4");
    // A file without a cell gives none; forgetting the file leaves only the pool.
    table->registerNib(ui::InterfaceNib::nibWithName("NoCell", nullptr, &bundle), "Empty");
    EXPECT_FALSE(table->dequeueReusableCellWithIdentifier("Empty"));
    table->registerNib(nullptr, "Filed");
    table->reloadData();
    window->layoutIfNeeded();
    // The four cells already made are enough for the four visible rows, so the reload works
    // without the file.
    EXPECT_EQ(table->cellCount(), made);
}

// A cell whose file names its own parts, as the settings rows are made.
class OwnedCell : public TableViewCell, public ui::InterfaceOwner {
public:
    using TableViewCell::TableViewCell;
    // Ties the names in the file to this cell's fields. The action captures this cell, so a press
    // counts on the cell that holds the button; it may run only while the cell is alive.
    void bindInterface(ui::InterfaceBindings& bindings) override {
        bindings.outlet("title", title);
        bindings.outlet("flip", flip);
        bindings.action("flipped", [this](ui::Control&) { ++flips; });
    }
    // Records what the title says at this moment, which shows whether the outlets were set before
    // the call.
    void awakeFromInterface() override { awoken = title ? title->text() : "no title yet"; }
    std::shared_ptr<ui::Label> title;
    std::shared_ptr<ui::Button> flip;
    std::string awoken;
    int flips = 0;
};

TEST(TableViewNibTest, ACellThatOwnsItsFileGetsItsOwnPartsAndActions) {
    testsupport::ManualTime time;
    testsupport::TempDataRoot root;
    // The class must be registered before the file is loaded, because the file asks for it by this
    // name. Naming the base class makes it known as a kind of table cell.
    ui::ViewClassRegistry::shared().registerClass<OwnedCell>("TestOwnedCell", "TableViewCell");
    std::filesystem::create_directories(root.path() + "/bundle/interfaces");
    std::ofstream(root.path() + "/bundle/interfaces/OwnedCell.json") << R"({"objects": [
        {"class": "TestOwnedCell", "frame": [0, 0, 320, 30], "subviews": [
            {"class": "Label", "frame": [4, 4, 100, 20], "outlet": "title", "properties": {"text": "inside"}},
            {"class": "Button", "frame": [200, 0, 60, 30], "outlet": "flip",
             "actions": {"touchUpInside": "flipped"}}]}]})";
    std::ofstream(root.path() + "/bundle/interfaces/StrayOutlet.json") << R"({"objects": [
        {"class": "TestOwnedCell", "subviews": [{"class": "Label", "outlet": "subtitle"}]}]})";
    foundation::Bundle bundle{root.path() + "/bundle"};
    auto window = std::make_shared<ui::Window>(Rect(0, 0, 320, 480));
    auto table = std::make_shared<TableView>(Rect(0, 0, 320, 100));
    auto source = std::make_shared<NibRows>();
    source->names = names("n", 3);
    table->setDataSource(source);
    table->setRowHeight(30);
    window->addSubview(table);
    table->registerNib(ui::InterfaceNib::nibWithName("OwnedCell", nullptr, &bundle), "Filed");
    table->reloadData();
    window->layoutIfNeeded();

    std::vector<std::shared_ptr<OwnedCell>> cells;
    // Three rows of 30 points fit in the table's 100, so all three have cells. A cell of another
    // class becomes null in the cast and stops the test at the first check below.
    for (std::size_t row = 0; row < 3; ++row)
        cells.push_back(std::dynamic_pointer_cast<OwnedCell>(table->cellForRowAtIndexPath({0, row})));
    for (const auto& cell : cells) {
        ASSERT_TRUE(cell);
        ASSERT_TRUE(cell->title && cell->flip);
        EXPECT_TRUE(cell->title->isDescendantOf(cell.get())) << "each cell holds its own parts";
        EXPECT_EQ(cell->awoken, "inside") << "awoken once the outlets are in place";
    }
    // The file is built afresh for each cell; shared parts would make the cells show and do the
    // same.
    EXPECT_NE(cells[0]->title, cells[1]->title);
    // The second row's button reaches its own cell only.
    window->tap(cells[1]->flip->convertPointTo(cells[1]->flip->bounds().center(), nullptr));
    EXPECT_EQ(cells[1]->flips, 1);
    EXPECT_EQ(cells[0]->flips + cells[2]->flips, 0);

    // An outlet the cell does not have fails the file: no cell rather than one with a part missing.
    table->registerNib(ui::InterfaceNib::nibWithName("StrayOutlet", nullptr, &bundle), "Stray");
    EXPECT_FALSE(table->dequeueReusableCellWithIdentifier("Stray"));
}

}  // namespace

namespace {

// A row's own selected background shows in place of the grey while it is selected or highlighted, behind
// the content; clearing it brings the grey back.
TEST(TableViewCellTest, AnOwnSelectedBackgroundReplacesTheGrey) {
    ui::TableViewCell cell(graphics::Rect(0, 0, 320, 44));
    // Holding the grey view keeps it alive after it is replaced, so its missing superview can
    // still be checked.
    const auto grey = cell.selectedBackgroundView();
    ASSERT_TRUE(grey);
    auto own = std::make_shared<ui::View>(graphics::Rect(0, 0, 10, 10));
    cell.setSelectedBackgroundView(own);
    EXPECT_EQ(cell.selectedBackgroundView(), own);
    EXPECT_FALSE(grey->superview()) << "the grey is gone";
    EXPECT_EQ(cell.subviews().front(), own) << "behind the content";
    // The view came in at 10 by 10 and is stretched to the cell's full size.
    EXPECT_EQ(own->frame(), cell.bounds());
    EXPECT_TRUE(own->isHidden());
    cell.setHighlighted(true);
    EXPECT_FALSE(own->isHidden());
    cell.setHighlighted(false);
    cell.setSelected(true);
    EXPECT_FALSE(own->isHidden());
    cell.setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    // The cell was already selected; selecting it again under the new style must hide the
    // background.
    cell.setSelected(true);
    EXPECT_TRUE(own->isHidden());
    cell.setSelectedBackgroundView(nullptr);
    ASSERT_TRUE(cell.selectedBackgroundView());
    // Null does not leave the cell without a background: a default view takes the place of the
    // custom one.
    EXPECT_NE(cell.selectedBackgroundView(), own);
    EXPECT_FALSE(own->superview());
}

}  // namespace
