/*
 * Checks the delegate's services around the store: size texts, the range of entry dates, the
 * activity overlay and the font adjustment. The size table calls a static function and needs no
 * delegate, so it is a plain test; the rest take a delegate and a data root from the fixture.
 * Entry dates are read through the delegate after records have been inserted and saved, and the
 * overlay is driven by a hand-moved clock.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "platform/foundation/FileManager.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "tests/support/AppDelegateFixture.h"

namespace {

using foundation::Date;

class MoodAppDelegateServicesTest : public AppDelegateFixture {
protected:
    // The overlay test ends with the overlay up and the font test with the last profile selected.
    // Both are process-wide state, so they are reset here before the fixture takes the delegate
    // down.
    void TearDown() override {
        ui::resetAnimations();
        ui::Screen::resetMain();
        AppDelegateFixture::TearDown();
    }

    // Leaves the record unsaved in the main context; the caller saves once it has inserted all it
    // needs.
    void insertRecord(Date date) {
        auto record = delegate->managedObjectContext()->insert<MoodRecord>(kMoodRecordEntityName);
        record->setMoodLevel(5);
        record->setDate(date);
    }
};

TEST(MoodAppDelegateSizeTextTest, RangesAndUnits) {
    const double infinity = std::numeric_limits<double>::infinity();
    // A range includes its upper end: 8 is still "1 - 8" while 9 moves to "8 - 16", and 1024 stays
    // in Bytes while 1025 moves to Kb. Above 8 the ends are powers of two, so 100 lies in 64 -
    // 128; below that there is one range, so 1500 bytes, about 1.46 Kb, reads "1 - 8 Kb".
    const struct {
        double bytes;
        const char* text;
    } cases[] = {
        {0, "1 - 8 Bytes"},          {5, "1 - 8 Bytes"},           {8, "1 - 8 Bytes"},
        {9, "8 - 16 Bytes"},         {100, "64 - 128 Bytes"},      {1024, "512 - 1024 Bytes"},
        {1025, "1 - 8 Kb"},          {1500, "1 - 8 Kb"},           {8 * 1024, "1 - 8 Kb"},
        {9 * 1024, "8 - 16 Kb"},     {3 * 1048576.0, "1 - 8 Mb"}, {std::pow(1024.0, 4) * 200, "128 - 256 Tb"},
        {std::pow(1024.0, 5) * 2, "1 - 8 "},  // past the last unit
        {infinity, "1 - 8 Bytes"},
    };
    for (const auto& c : cases) EXPECT_EQ(MoodAppDelegate::transformedValue(c.bytes), c.text) << c.bytes;
}

TEST_F(MoodAppDelegateServicesTest, FileSizeTextReadsTheFileAndTakesAMissingOneAsEmpty) {
    auto path = foundation::joinPath(root.path(), "hundred.bin");
    ASSERT_TRUE(foundation::writeFileAtomically(path, std::string(100, 'a')));
    EXPECT_EQ(MoodAppDelegate::getSize(path), "64 - 128 Bytes");
    // Same text as for 0 bytes, so a missing file is no error to the caller.
    EXPECT_EQ(MoodAppDelegate::getSize(foundation::joinPath(root.path(), "missing.bin")), "1 - 8 Bytes");
}

TEST_F(MoodAppDelegateServicesTest, EntryDatesOfAnEmptyStoreCallNothing) {
    bool called = false;
    delegate->requestDates([&](Date, Date) { called = true; });
    EXPECT_FALSE(called);
    EXPECT_EQ(delegate->getFirstDate(), std::nullopt);
}

TEST_F(MoodAppDelegateServicesTest, EntryDatesAreTheEarliestAndLatestRecord) {
    const Date first = Date::fromReferenceInterval(1000), middle = Date::fromReferenceInterval(5000),
               last = Date::fromReferenceInterval(9000);
    insertRecord(middle);
    delegate->saveContext();
    EXPECT_EQ(delegate->getFirstDate(), middle);

    // Inserted latest first, so insertion order cannot pass for date order.
    insertRecord(last);
    insertRecord(first);
    delegate->saveContext();
    std::optional<std::pair<Date, Date>> dates;
    int calls = 0;
    delegate->requestDates([&](Date earliest, Date latest) {
        dates = {earliest, latest};
        ++calls;
    });
    // Checked with no run loop turn in between: the callback has run by the time requestDates
    // returns.
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(dates);
    EXPECT_EQ(dates->first, first);
    EXPECT_EQ(dates->second, last);
    EXPECT_EQ(delegate->getFirstDate(), first);
}

TEST_F(MoodAppDelegateServicesTest, ActivityOverlayCoversTheKeyWindowAndStaysAtLeastItsMinimumTime) {
    testsupport::ManualTime time;
    auto window = std::make_shared<ui::Window>(ui::Screen::main().bounds());
    auto rootView = std::make_shared<ui::View>(window->bounds());
    window->setRootView(rootView);
    window->makeKeyAndVisible();

    delegate->startActivityIndicator();
    auto hud = delegate->progressHud();
    EXPECT_EQ(hud->superview(), rootView);
    EXPECT_EQ(hud->frame(), rootView->bounds());
    EXPECT_TRUE(hud->isShowing());
    EXPECT_EQ(hud->mode(), ui::ProgressOverlayMode::Indeterminate);
    EXPECT_EQ(hud->labelText(), "Setting up reminders...");

    // Work that ends at once still leaves the overlay up for 1.5 s.
    time.advance(0.2);
    delegate->stopActivityIndicator();
    time.advance(1.2);
    // 0.2 + 1.2 = 1.4 s since the start, just short of the minimum.
    EXPECT_TRUE(hud->isShowing());
    EXPECT_EQ(hud->superview(), rootView);
    // Now 1.6 s have passed, and the fade's own duration on top lets the hiding finish and the
    // overlay leave its superview.
    time.advance(0.2 + ui::ProgressOverlay::kFadeDuration);
    EXPECT_FALSE(hud->isShowing());
    EXPECT_EQ(hud->superview(), nullptr) << "removed once hidden";

    // The same overlay serves the next activity.
    delegate->startActivityIndicator();
    EXPECT_EQ(delegate->progressHud(), hud);
    EXPECT_EQ(hud->superview(), rootView);
}

TEST_F(MoodAppDelegateServicesTest, FontsGrowOnlyOnTheOlderLargePhones) {
    const graphics::Font font = graphics::Font::systemFont(15);
    // The modifier alone does not decide the size: iphone12pro and iphone8 both give 2, yet only
    // the latter goes from 15 to 17.
    const struct {
        const char* profile;
        double modifier;
        double pointSize;
    } cases[] = {
        {"iphone12pro", 2, 15},  // notched: modifier 2, font unchanged
        {"iphonex", 2, 15},
        {"iphone8", 2, 17},
        {"iphone8plus", 2, 17},
        {"iphonese", 0, 15},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(ui::Screen::main().selectProfile(c.profile)) << c.profile;
        EXPECT_EQ(MoodAppDelegate::adjustedFontSizeModifier(), c.modifier) << c.profile;
        auto adjusted = MoodAppDelegate::adjustedFont(font);
        EXPECT_EQ(adjusted.pointSize, c.pointSize) << c.profile;
        // Where the size stays, the whole font must be equal, not just its point size.
        if (c.pointSize == font.pointSize) {
            EXPECT_EQ(adjusted, font) << c.profile;
        }
    }
}

}  // namespace
