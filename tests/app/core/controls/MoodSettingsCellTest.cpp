/*
 * Checks the rows of a settings table: that each kind of cell is built from its own interface file
 * with its parts in place, and that a row's switch reports to a delegate. The fixture registers
 * the cell files with a table, gives it a data source that mixes the kinds, and lays out the
 * window so that the cells exist. The tests then fetch cells by row and look at their parts or tap
 * the switch through the window.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/core/controls/MoodSettingsCell.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "tests/support/ManualTime.h"

namespace {

using graphics::Rect;

// One row of each kind, as the location settings mix them; switch changes noted by index.
struct Rows : ui::TableViewDataSource, MoodSettingsCellSwitchDelegate {
    // Two ordinary rows, 0 and 3, allow a check that cells do not share parts. Row 3 also gives an
    // index that is not zero, so a forgotten index would show.
    std::vector<std::string> kinds{"row", "none", "header", "row"};
    std::vector<std::pair<int64_t, bool>> changes;
    std::size_t numberOfRowsInSection(ui::TableView&, std::size_t) override { return kinds.size(); }
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override {
        const std::string& kind = kinds[path.row];
        if (kind == "none") return MoodSettingsNoneCell::dequeue(table);
        if (kind == "header") return MoodSettingsHeaderCell::dequeue(table);
        auto cell = MoodSettingsCell::dequeue(table);
        // Returning null here makes the assertions on the fetched cell fail instead of crashing on
        // the settings below.
        if (!cell) return nullptr;
        cell->setIndex(int64_t(path.row));
        cell->setNeedSwitch(true);
        cell->setDefaultRightSwitchState(false);
        // The cell reports straight back to this object, so it can list the changes without any
        // help from the table.
        cell->setSwitchDelegate(this);
        cell->setPosition(3);
        return cell;
    }
    void rightSwitchValueChanged(int64_t index, bool value) override { changes.emplace_back(index, value); }
};

class MoodSettingsCellTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::Application::resetShared();
        window = std::make_shared<ui::Window>(Rect(0, 0, 320, 480));
        table = std::make_shared<ui::TableView>(Rect(0, 0, 320, 480));
        window->addSubview(table);
        // The files are registered before the data is loaded, because the data source asks the
        // table for cells by kind. The layout at the end brings the rows into being, so the tests
        // can fetch them.
        MoodSettingsCell::registerCellFiles(*table);
        table->setDataSource(rows);
        table->reloadData();
        window->layoutIfNeeded();
    }
    void TearDown() override {
        ui::resetAnimations();
        ui::Application::resetShared();
    }
    template <class T>
    std::shared_ptr<T> cellAt(std::size_t row) const {
        // Gives null both when the row has no cell and when its cell is of another kind, so a
        // check for null also proves the type.
        return std::dynamic_pointer_cast<T>(table->cellForRowAtIndexPath({0, row}));
    }

    testsupport::ManualTime time;
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<ui::TableView> table;
    std::shared_ptr<Rows> rows = std::make_shared<Rows>();
};

// Each kind of row comes from its own file with its parts in the content view, in the order they are drawn.
TEST_F(MoodSettingsCellTest, RowsComeFromTheirFilesWithTheirPartsInTheContentView) {
    auto row = cellAt<MoodSettingsCell>(0);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->reuseIdentifier(), kStandardCellId);
    const std::vector<std::shared_ptr<ui::View>> parts{row->backgroundImage(), row->img(), row->label(),
                                                       row->descLabel(), row->arrowImage(), row->rightSwitch(),
                                                       row->activityIndicator()};
    // Compares pointers, so each outlet must be the very view in the content view, with no extra
    // subview between them.
    EXPECT_EQ(row->contentView()->subviews(), parts);
    EXPECT_EQ(row->label()->frame(), Rect(44, 10, 220, 24));
    EXPECT_EQ(row->activityIndicator()->frame().size, (graphics::Size{20, 20}));
    EXPECT_TRUE(row->activityIndicator()->isHidden());
    // Laid out, the indicator stands inside the row, right of its title.
    row->layoutIfNeeded();
    const Rect spin = row->activityIndicator()->frame();
    // The title ends at 44 + 220 = 264 and 10 points stay free on the right. In a row 320 wide,
    // the 20 point indicator may therefore start anywhere from 264 to 290.
    EXPECT_GE(spin.origin.x, row->label()->frame().origin.x + row->label()->frame().size.width);
    EXPECT_LE(spin.origin.x + spin.size.width, row->bounds().size.width - 10);
    EXPECT_GE(spin.origin.y, 0);
    EXPECT_LE(spin.origin.y + spin.size.height, row->bounds().size.height);
    auto other = cellAt<MoodSettingsCell>(3);
    ASSERT_TRUE(other);
    EXPECT_NE(other->label(), row->label()) << "each row has parts of its own";

    auto none = cellAt<MoodSettingsNoneCell>(1);
    ASSERT_TRUE(none && none->label());
    EXPECT_EQ(none->reuseIdentifier(), kStandardNoneCellId);
    EXPECT_EQ(none->label()->superview(), none->contentView());
    EXPECT_EQ(none->label()->textColor(), MoodSettingsNoneCell::colorText());
    auto header = cellAt<MoodSettingsHeaderCell>(2);
    ASSERT_TRUE(header && header->header());
    EXPECT_EQ(header->reuseIdentifier(), kStandardHeaderCellId);
    EXPECT_EQ(header->header()->superview(), header->contentView());

    // A cell can also be made without a table, and it carries the same identifier and parts.
    auto fresh = MoodSettingsCell::make();
    ASSERT_TRUE(fresh && fresh->rightSwitch());
    EXPECT_EQ(fresh->reuseIdentifier(), kStandardCellId);
}

// The file wires the switch to its row: a finger's toggle reaches the delegate once with the row's index; a
// state set from code does not.
TEST_F(MoodSettingsCellTest, TheSwitchOfEachRowReportsItsOwnIndexOnlyForTheUsersChange) {
    auto row = cellAt<MoodSettingsCell>(3);
    ASSERT_TRUE(row);
    // Turning the switch on from code must stay silent. It also sets the starting state, so the
    // tap that follows turns it off and the expected entry is {3, false}.
    row->setDefaultRightSwitchState(true);
    EXPECT_TRUE(rows->changes.empty());
    const auto control = row->rightSwitch();
    // The centre of the switch is converted to window coordinates, as the tap is delivered by the
    // window.
    window->tap(control->convertPointTo(control->bounds().center(), nullptr));
    time.advance(1);
    EXPECT_EQ(rows->changes, (std::vector<std::pair<int64_t, bool>>{{3, false}}));
}

}  // namespace
