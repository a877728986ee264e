/*
 * Flings a table of a thousand rows from top to bottom and checks that cells are reused instead of
 * made for every row. The data source counts the cells it has to create, while the test compares
 * the label and frame of the visible cells with their rows after every fling.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"

namespace {

using ui::IndexPath;
using ui::TableView;
using ui::TableViewCell;

// A thousand rows; every cell names its row.
struct Thousand : ui::TableViewDataSource {
    int cellsMade = 0;
    std::size_t numberOfRowsInSection(TableView&, std::size_t) override { return 1000; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, const IndexPath& p) override {
        auto cell = table.dequeueReusableCellWithIdentifier("row");
        // An empty result means that no cell is free for reuse, and only then is one made and
        // counted.
        if (!cell) {
            cell = std::make_shared<TableViewCell>("row");
            ++cellsMade;
        }
        // Set on reused cells too, since they still carry the label of the row they showed before.
        cell->setAccessibilityLabel("row " + std::to_string(p.row));
        return cell;
    }
};

TEST(TableScrollingTest, AThousandRowsFlungFromTopToBottomMakeOnlyTheCellsThatFitAndAFewMore) {
    shell::HeadlessDriver driver;
    auto data = std::make_shared<Thousand>();
    auto table = std::make_shared<TableView>(ui::Screen::main().bounds());
    table->setDataSource(data);
    driver.show(table);
    driver.screenshot();

    const double height = ui::Screen::main().bounds().height();
    // One more than the rows that fill the height, because a scrolled table can show part of a row
    // at both edges. With a height of 844 and rows of 44 that is 20 + 1 = 21.
    const int fit = int(std::ceil(height / TableView::kDefaultRowHeight)) + 1;
    int flings = 0;
    // The limit of 500 ends the loop if the table stops short of its end.
    while (table->contentOffset().y < table->maximumContentOffset().y && flings < 500) {
        driver.drag(graphics::Point{200, height - 100}, graphics::Point{200, 100}, 0.1, 6);
        driver.advance(0.5);
        driver.screenshot();
        ++flings;
        // Every shown cell sits on its row and names it.
        for (const auto& p : table->indexPathsForVisibleRows()) {
            auto cell = table->cellForRowAtIndexPath(p);
            ASSERT_EQ(cell->accessibilityLabel(), "row " + std::to_string(p.row));
            ASSERT_EQ(cell->frame(), table->rectForRowAtIndexPath(p));
        }
    }
    // Gives the last fling time to settle, as the offset is then compared with the maximum
    // exactly.
    driver.advance(5);
    EXPECT_DOUBLE_EQ(table->contentOffset().y, table->maximumContentOffset().y);
    EXPECT_EQ(table->indexPathsForVisibleRows().back(), (IndexPath{0, 999}));
    EXPECT_LE(data->cellsMade, fit + 3);
    EXPECT_LE(table->cellCount(), std::size_t(fit + 3));
    // Makes sure the way down took more than a few drags, so that reuse was really put to work.
    EXPECT_GT(flings, 5);
}

}  // namespace
