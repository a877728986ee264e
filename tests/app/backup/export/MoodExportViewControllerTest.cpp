#include "app/backup/MoodExportViewController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "app/backup/export/MoodPDFExport.h"
#include "app/backup/export/MoodPDFExportCache.h"
#include "app/core/support/MoodDateHelpers.h"
#include "app/settings/MoodSettingsViewController.h"
#include "platform/data/Context.h"
#include "platform/foundation/Calendar.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/TextView.h"
#include "tests/app/backup/BackupTestSupport.h"
#include "tests/app/backup/export/ExportFixture.h"
#include "tests/support/HeadlessDiaryTest.h"
#include "tests/support/ScopedCalendarSettings.h"
#include "tests/support/ScopedDocumentsFolder.h"

using exporttest::quoted;
using exporttest::run;

namespace {

foundation::Date berlin(int y, int m, int d, int h = 0, int mi = 0) {
    foundation::DateComponents c;
    c.year = y;
    c.month = m;
    c.day = d;
    c.hour = h;
    c.minute = mi;
    return foundation::Calendar::current().date(c).value();
}

std::string longNote(int words) {
    std::string note;
    for (int i = 0; i < words; ++i) {
        if (i) note += (i % 23 == 0) ? "\n" : " ";
        note += "word" + std::to_string(i);
    }
    return note;
}

class ExportScreenTest : public HeadlessDiaryTest {
protected:
    void SetUp() override {
        HeadlessDiaryTest::SetUp();
        settings = std::make_unique<testsupport::ScopedCalendarSettings>("Europe/Berlin", "en_US");
        documents = std::make_unique<testsupport::ScopedDocumentsFolder>();
    }
    void TearDown() override {
        HeadlessDiaryTest::TearDown();
        documents.reset();
        settings.reset();
    }

    void start(const std::string& profile = "iphone12pro") { launch(berlin(2024, 11, 20, 12, 0), profile); }

    std::shared_ptr<ui::NavigationController> hubStack() {
        return std::dynamic_pointer_cast<ui::NavigationController>(delegate->navigationController()->presentedViewController());
    }
    std::shared_ptr<MoodExportViewController> openExportScreen() {
        driver->tap("settingsButton");
        driver->advance(1);
        auto stack = hubStack();
        if (!stack) return nullptr;
        auto hub = std::dynamic_pointer_cast<MoodSettingsViewController>(stack->viewControllers().front());
        hub->settingsTable()->scrollToRowAtIndexPath({0, 9}, ui::TableViewScrollPosition::Middle, false);
        hub->settingsTable()->layoutIfNeeded();
        driver->tap(kExportRow);
        driver->advance(1);
        return std::dynamic_pointer_cast<MoodExportViewController>(stack->topViewController());
    }
    void shoot(const std::string& name) {
        const char* folder = std::getenv("MOODDIARY_SCREENSHOTS");
        driver->writeScreenshot(std::string(folder ? folder : "/tmp") + "/export-" + name + ".png");
    }
    // What shows over the screen (it is presented by the stack the screen is in).
    std::shared_ptr<ui::ViewController> presented(MoodExportViewController& screen) {
        if (auto shown = screen.presentedViewController()) return shown;
        auto stack = screen.navigationController();
        return stack ? stack->presentedViewController() : nullptr;
    }
    std::shared_ptr<ui::ActivityViewController> shareSheet(MoodExportViewController& screen) {
        return std::dynamic_pointer_cast<ui::ActivityViewController>(presented(screen));
    }
    std::shared_ptr<ui::AlertController> alert(MoodExportViewController& screen) {
        return std::dynamic_pointer_cast<ui::AlertController>(presented(screen));
    }
    std::string overlayText() {
        auto overlay = std::dynamic_pointer_cast<ui::ProgressOverlay>(driver->findIfAny("exportOverlay"));
        return overlay && overlay->superview() ? overlay->labelText() : std::string();
    }
    // The sheet's Save to Files, then Save in the chooser at the documents folder: the copy's path.
    std::string saveToFiles() {
        const auto before = foundation::contentsOfDirectory(documents->path()).value_or(std::vector<std::string>{});
        driver->tap("Save to Files");
        driver->advance(1);
        driver->tap("fileChooserSave");
        driver->advance(1);
        for (const auto& name : foundation::contentsOfDirectory(documents->path()).value_or(std::vector<std::string>{}))
            if (std::find(before.begin(), before.end(), name) == before.end()) return foundation::joinPath(documents->path(), name);
        return {};
    }
    std::string appDocument(const std::string& name) { return foundation::joinPath(delegate->applicationDocumentsDirectory(), name); }
    // What the app's Documents folder holds, names only.
    std::vector<std::string> appDocuments() {
        auto names = foundation::contentsOfDirectory(delegate->applicationDocumentsDirectory()).value_or(std::vector<std::string>{});
        std::sort(names.begin(), names.end());
        return names;
    }
    bool cachedReport() { return foundation::UserDefaults::standard()->boolForKey(kMoodCreatedPDFKey); }

    // The diary of the main road: the bytes the two files must carry.
    void fillDiary() {
        backuptest::addEntry(*delegate, berlin(2024, 3, 31, 10, 0), 3, "=1+1 spring forward, #-foo", std::nullopt, 3u);
        backuptest::addEntry(*delegate, berlin(2024, 4, 1, 0, 30), 5, "@x after the short night #walk");
        backuptest::addEntry(*delegate, berlin(2024, 10, 27, 23, 30), 8,
                             "comma, \"quote\"\nLF\rCR back\\slash \xF0\x9F\x98\x80 #walk", std::nullopt, 5u);
        backuptest::addEntry(*delegate, berlin(2024, 11, 2, 9, 0), 6, longNote(1500), std::nullopt, 7u);
        delegate->saveContext();
    }
    // An entry through Capture, as a person records it.
    void recordThroughCapture(int level, const std::string& note) {
        driver->tap("moodLevel" + std::to_string(level));
        driver->advance(1);
        driver->type(note);
        driver->tap("editorDone");
        driver->advance(1);
        ui::finishAllAnimations();
        driver->runUntilIdle();
    }
    // A vertical drag on the day wheel (the middle third of the picker) by `rows` rows (negative: earlier).
    void turnDayWheel(int rows) {
        const auto picker = driver->find("exportDatePicker");
        const auto centre = driver->pointOf(*picker);
        const graphics::Point from{centre.x, centre.y};
        driver->drag(from, {from.x, from.y - rows * 36.0}, 0.6, 20);
        driver->advance(1.5);
    }

    std::unique_ptr<testsupport::ScopedCalendarSettings> settings;
    std::unique_ptr<testsupport::ScopedDocumentsFolder> documents;
};

TEST_F(ExportScreenTest, MainRoadSharesTheReportAndTheTableAndReusesTheStoredReport) {
    start();
    recordThroughCapture(7, "Through capture #walk");
    fillDiary();
    const auto storeHash = backuptest::sha256(run("cat " + quoted(delegate->storeURL())));

    auto screen = openExportScreen();
    ASSERT_TRUE(screen);
    ASSERT_EQ(screen->items().size(), 6u);
    EXPECT_EQ(screen->dateFrom(), berlin(2024, 3, 31));
    EXPECT_EQ(screen->dateTo(), lastSecondOfDay(berlin(2024, 11, 20)));
    shoot("screen");

    // From on the wheels: some days earlier.
    driver->tap("exportFrom");
    driver->advance(1);
    EXPECT_TRUE(screen->isPickerShown());
    EXPECT_EQ(screen->dateEnum(), MoodExportViewController::kDateFrom);
    shoot("panel");
    turnDayWheel(-2);
    ASSERT_LT(*screen->dateFrom(), berlin(2024, 3, 31));
    EXPECT_EQ(*screen->dateFrom(), onlyDate(*screen->dateFrom()));
    // To: a day earlier, then past the latest day, which springs back to today.
    driver->tap("exportTo");
    driver->advance(1);
    EXPECT_EQ(screen->dateEnum(), MoodExportViewController::kDateTo);
    turnDayWheel(-1);
    EXPECT_LT(*screen->dateTo(), berlin(2024, 11, 20));
    EXPECT_EQ(*screen->dateTo(), lastSecondOfDay(*screen->dateTo()));
    turnDayWheel(6);
    EXPECT_EQ(screen->dateTo(), lastSecondOfDay(berlin(2024, 11, 20)));

    // Export to PDF; Cancel during "Create...": nothing shared, nothing written.
    driver->tap("exportPDF");
    driver->advance(0.1);
    EXPECT_FALSE(screen->isPickerShown());
    EXPECT_EQ(overlayText(), "Create...");
    shoot("overlay");
    driver->tap("exportBack");  // under the overlay: not reached
    EXPECT_EQ(hubStack()->topViewController(), screen);
    std::size_t placed = 0;
    screen->setBuilderObserver([&](MoodPDFExport& builder) {
        builder.setRecordObserver([&](std::size_t index) {
            placed = index + 1;
            if (index == 2) driver->tap("exportCancel");
        });
    });
    driver->advance(2);
    EXPECT_EQ(placed, 3u);
    screen->setBuilderObserver({});
    EXPECT_FALSE(presented(*screen));
    EXPECT_EQ(overlayText(), "");
    EXPECT_FALSE(foundation::fileExists(appDocument("mood.pdf")));
    EXPECT_FALSE(cachedReport());

    // Again, to its end: the share sheet, Save to Files.
    driver->tap("exportPDF");
    driver->advance(3);
    auto sheet = shareSheet(*screen);
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->activityItems().size(), 1u);
    EXPECT_EQ(std::get<ui::ActivityFile>(sheet->activityItems()[0]).mimeType, "application/pdf");
    EXPECT_EQ(screen->reportsBuilt(), 2u);  // the cancelled one and this one
    EXPECT_TRUE(cachedReport());
    const auto pdfCopy = saveToFiles();
    ASSERT_FALSE(pdfCopy.empty());
    EXPECT_EQ(foundation::lastPathComponent(pdfCopy), "mood.pdf");
    const auto info = run("pdfinfo " + quoted(pdfCopy));
    EXPECT_NE(info.find("Page size:       612 x 792 pts"), std::string::npos) << info;
    const auto text = run("pdftotext -raw " + quoted(pdfCopy) + " -");
    for (const char* expected : {"March 31, 2024", "November 20, 2024", "Through capture #walk", "@x after the short night",
                                 "back\\slash", "=1+1 spring forward", "word1499", "Mood Trend", "Daily Cycle"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    // The split note whole and once.
    EXPECT_EQ(text.find("word777 "), text.rfind("word777 "));
    const auto images = run("pdfimages -list " + quoted(pdfCopy));
    EXPECT_NE(images.find("jpeg"), std::string::npos) << images;
    const char* shots = std::getenv("MOODDIARY_SCREENSHOTS");
    run("pdftoppm -r 50 -png " + quoted(pdfCopy) + " " + quoted(std::string(shots ? shots : "/tmp") + "/export-report"));

    // Unchanged: the stored report comes again, not built.
    const auto reportBytes = foundation::contentsOfFile(appDocument("mood.pdf"));
    driver->tap("exportPDF");
    driver->advance(2);
    ASSERT_TRUE(shareSheet(*screen));
    EXPECT_EQ(screen->reportsBuilt(), 2u);
    EXPECT_EQ(foundation::contentsOfFile(appDocument("mood.pdf")), reportBytes);
    driver->tap("Cancel");
    driver->advance(1);

    // The CSV likewise.
    driver->tap("exportCSV");
    driver->advance(0.1);
    EXPECT_EQ(overlayText(), "Create...");
    EXPECT_FALSE(driver->findIfAny("exportCancel"));
    driver->advance(1);
    sheet = shareSheet(*screen);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(std::get<ui::ActivityFile>(sheet->activityItems()[0]).mimeType, "text/csv; charset=utf-8");
    const auto csvCopy = saveToFiles();
    ASSERT_FALSE(csvCopy.empty());
    EXPECT_EQ(foundation::lastPathComponent(csvCopy), "mood_Nov 20, 2024.csv");
    const auto bytes = foundation::contentsOfFile(csvCopy);
    ASSERT_TRUE(bytes);
    const std::string csv(bytes->begin(), bytes->end());
    EXPECT_EQ(csv.rfind("\xEF\xBB\xBF\n", 0), 0u);
    const auto cells = run("python3 -c \"import csv,sys; r=list(csv.reader(open(sys.argv[1], encoding='utf-8-sig', newline='')));"
                           " print(len(r)); print([c for row in r for c in row if c.startswith(\\\"'\\\")])\" " + quoted(csvCopy));
    EXPECT_NE(cells.find("7\n"), std::string::npos) << cells;  // empty line, header, five entries
    EXPECT_NE(cells.find("'=1+1 spring forward"), std::string::npos) << cells;
    EXPECT_NE(cells.find("'@x after"), std::string::npos) << cells;
    EXPECT_NE(cells.find("'-foo"), std::string::npos) << cells;

    // Nothing of the diary changed on the way.
    EXPECT_FALSE(delegate->managedObjectContext()->hasChanges());
    EXPECT_EQ(backuptest::sha256(run("cat " + quoted(delegate->storeURL()))), storeHash);
    EXPECT_EQ(appDocuments(), (std::vector<std::string>{"mood.pdf", "mood_Nov 20, 2024.csv"}));
}

// Every way of ending a build: nothing shared, no temporary file, the earlier report kept byte for byte and
// not taken as stored; the next export is whole.
TEST_F(ExportScreenTest, CancelAtAnyMomentSharesNothingAndKeepsTheEarlierReport) {
    start();
    fillDiary();
    auto screen = openExportScreen();
    ASSERT_TRUE(screen);
    driver->tap("exportPDF");
    driver->advance(3);
    ASSERT_TRUE(shareSheet(*screen));
    driver->tap("Cancel");
    driver->advance(1);
    const auto earlier = foundation::contentsOfFile(appDocument("mood.pdf"));
    ASSERT_TRUE(earlier);

    // After the second record of a build, or before the builder exists.
    auto atRecord = [&](std::function<void()> act) {
        screen->setBuilderObserver([act](MoodPDFExport& builder) {
            builder.setRecordObserver([act](std::size_t index) {
                if (index == 1) act();
            });
        });
    };
    // Looks at each turn of the main queue for the written report, and taps Cancel when it is there.
    int watchTurns = 0;
    std::function<void()> watchForReport = [&] {
        if (foundation::fileExists(appDocument(".mood.pdf.built"))) driver->tap("exportCancel");
        else if (++watchTurns < 100000) foundation::Queue::main()->async([&] { watchForReport(); });
    };
    struct Way {
        const char* name;
        std::function<void()> arrange;
        double after;  // seconds after the tap, then `cancel` (when any)
        std::function<void()> cancel;
    };
    const std::vector<Way> ways = {
        {"Cancel within the overlay's delay", [&] { screen->setBuilderObserver({}); }, 0.05, [&] { driver->tap("exportCancel"); }},
        {"Cancel during the build", [&] { atRecord([&] { driver->tap("exportCancel"); }); }, 0, {}},
        // The report written beside the earlier one, not yet in its place: a tap read between those turns.
        {"Cancel once the report is written", [&] { atRecord([&] { watchTurns = 0, watchForReport(); }); }, 0, {}},
        {"the return from the background",
         [&] { atRecord([] { foundation::NotificationCenter::defaultCenter()->post(kMoodBackgroundEndedNotification); }); }, 0, {}},
    };
    int day = 5;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // Another period, so that the stored report does not answer, and a new entry in it: a report written
        // over the earlier one would differ from it (without one, the next days add nothing to the pages).
        driver->tap("exportTo");
        driver->advance(1);
        turnDayWheel(-1);
        backuptest::addEntry(*delegate, berlin(2024, 11, day++, 12, 0), 4, way.name);
        delegate->saveContext();
        way.arrange();
        driver->tap("exportPDF");
        if (way.cancel) {
            driver->advance(way.after);
            way.cancel();
        }
        driver->advance(3);
        EXPECT_FALSE(presented(*screen));
        EXPECT_EQ(overlayText(), "");
        EXPECT_TRUE(screen->isCanceled());
        EXPECT_EQ(foundation::contentsOfFile(appDocument("mood.pdf")), earlier);
        EXPECT_EQ(appDocuments(), (std::vector<std::string>{"mood.pdf"}));
        EXPECT_FALSE(cachedReport());
    }
    screen->setBuilderObserver({});
    // The next one whole.
    driver->tap("exportPDF");
    driver->advance(3);
    ASSERT_TRUE(shareSheet(*screen));
    EXPECT_FALSE(screen->isCanceled());
    EXPECT_TRUE(cachedReport());
    EXPECT_NE(run("pdfinfo " + quoted(appDocument("mood.pdf"))).find("Pages:"), std::string::npos);
    driver->tap("Cancel");
    driver->advance(1);

    // Into the background during a build: the hub goes, the run with it, and no step of it lands later.
    driver->tap("exportTo");
    driver->advance(1);
    turnDayWheel(-1);
    const auto stored = foundation::contentsOfFile(appDocument("mood.pdf"));
    std::weak_ptr<MoodExportViewController> weak = screen;
    atRecord([&] { driver->enterBackground(); });
    screen.reset();
    driver->tap("exportPDF");
    driver->advance(2);
    driver->enterForeground();
    driver->advance(3);
    EXPECT_FALSE(weak.lock());
    EXPECT_EQ(foundation::contentsOfFile(appDocument("mood.pdf")), stored);
    EXPECT_EQ(appDocuments(), (std::vector<std::string>{"mood.pdf"}));

    // The screen gone once the report is written, before it takes the earlier one's place: no hidden file left.
    screen = openExportScreen();
    ASSERT_TRUE(screen);
    weak = screen;
    driver->tap("exportTo");
    driver->advance(1);
    turnDayWheel(-1);
    bool gone = false;
    watchTurns = 0;
    std::function<void()> leaveOnceWritten = [&] {
        if (foundation::fileExists(appDocument(".mood.pdf.built"))) {
            if (auto shown = weak.lock(); shown && shown->navigationController())
                shown->navigationController()->popViewController(false);
            screen.reset();
            gone = !weak.lock();
        } else if (++watchTurns < 100000) {
            foundation::Queue::main()->async([&] { leaveOnceWritten(); });
        }
    };
    atRecord([&] { leaveOnceWritten(); });
    driver->tap("exportPDF");
    driver->advance(3);
    EXPECT_TRUE(gone);
    EXPECT_FALSE(foundation::fileExists(appDocument(".mood.pdf.built")));
    EXPECT_EQ(foundation::contentsOfFile(appDocument("mood.pdf")), stored);
    EXPECT_EQ(appDocuments(), (std::vector<std::string>{"mood.pdf"}));
}

// What cannot be exported says so, or shares nothing; nothing of the diary or the earlier files is lost.
TEST_F(ExportScreenTest, FailuresAlertAndShareNothing) {
    start();
    // An empty diary: no From, nothing shared by either export.
    auto screen = openExportScreen();
    ASSERT_TRUE(screen);
    EXPECT_FALSE(screen->dateFrom());
    for (const char* row : {"exportPDF", "exportCSV"}) {
        SCOPED_TRACE(row);
        driver->tap(row);
        driver->advance(2);
        EXPECT_FALSE(presented(*screen));
        EXPECT_EQ(overlayText(), "");
    }
    EXPECT_EQ(appDocuments(), std::vector<std::string>{});

    // A folder where each file goes: an alert, nothing shared, the folder as it was.
    driver->tap("exportBack");
    driver->advance(1);
    fillDiary();
    foundation::createDirectory(appDocument("mood.pdf") + "/kept", true);
    foundation::createDirectory(appDocument("mood_Nov 20, 2024.csv") + "/kept", true);
    screen = openExportScreen();
    ASSERT_TRUE(screen);
    for (const char* row : {"exportPDF", "exportCSV"}) {
        SCOPED_TRACE(row);
        driver->tap(row);
        driver->advance(3);
        auto shown = alert(*screen);
        ASSERT_TRUE(shown);
        EXPECT_FALSE(shareSheet(*screen));
        driver->tap("OK");
        driver->advance(1);
    }
    EXPECT_TRUE(foundation::isDirectory(appDocument("mood.pdf") + "/kept"));
    EXPECT_TRUE(foundation::isDirectory(appDocument("mood_Nov 20, 2024.csv") + "/kept"));
    EXPECT_FALSE(cachedReport());
}

// The screen, the wheel panel and the overlay on three phones; the panel in its colour at its height.
TEST_F(ExportScreenTest, ScreenPanelAndOverlayOnThreePhones) {
    struct Phone {
        const char* profile;
        double container, picker;
    };
    for (const Phone& phone : {Phone{"iphone12pro", 250, 216}, Phone{"iphone8", 216, 216}, Phone{"iphonese", 216, 216}}) {
        SCOPED_TRACE(phone.profile);
        start(phone.profile);
        if (!delegate->getFirstDate()) fillDiary();
        auto screen = openExportScreen();
        ASSERT_TRUE(screen);
        shoot(std::string(phone.profile) + "-screen");
        driver->tap("exportFrom");
        driver->advance(1);
        const auto panel = screen->pickerContrainer();
        ASSERT_TRUE(panel);
        const double W = screen->view()->bounds().size.width, H = screen->view()->bounds().size.height;
        EXPECT_EQ(panel->frame(), graphics::Rect(0, H - phone.container, W, phone.container));
        EXPECT_EQ(screen->timePicker()->frame(), graphics::Rect((W - 320) / 2, 0, 320, phone.picker));
        EXPECT_EQ(screen->pickerOverlayView()->frame(), graphics::Rect((W - 320) / 2, 0, 320, phone.container));
        shoot(std::string(phone.profile) + "-panel");
        const auto shot = driver->screenshot();
        const double scale = shot.pixelWidth() / W;
        // The panel's own colour shows beside the skin where the phone is wider than it, or below it.
        if (W > 320 || phone.container > phone.picker) {
            const int x = W > 320 ? 4 : int(W / 2), y = int(H - (W > 320 ? phone.container / 2 : 10));
            const auto pixel = shot.premultipliedColorAt(int(x * scale), int(y * scale));
            EXPECT_NEAR(pixel.red * 255, 213, 1);
            EXPECT_NEAR(pixel.green * 255, 81, 1);
            EXPECT_NEAR(pixel.blue * 255, 23, 1);
        }
        driver->tap("exportPDF");
        driver->advance(0.1);
        ui::finishAllAnimations();
        shoot(std::string(phone.profile) + "-overlay");
        const auto cancel = driver->find("exportCancel");
        EXPECT_NEAR(cancel->frame().midY(), H / 2 + 90, 1);
        EXPECT_EQ(cancel->frame().size.width, 100);
        driver->tap("exportCancel");
        driver->advance(1);
        driver->tap("exportBack");
        driver->advance(1);
    }
}

// A finger that came down on Cancel while the report was built and lifts only after its last record: the run's
// end waits for the lift. Lifted on Cancel it ends the run (the earlier report stays); slid off first, the
// report is shared as usual.
TEST_F(ExportScreenTest, ACancelHeldPastTheBuildsEndIsHeardWhenItLifts) {
    start();
    fillDiary();
    auto screen = openExportScreen();
    ASSERT_TRUE(screen);
    driver->tap("exportPDF");
    driver->advance(3);
    ASSERT_TRUE(shareSheet(*screen));
    driver->tap("Cancel");
    driver->advance(1);
    const auto earlier = foundation::contentsOfFile(appDocument("mood.pdf"));
    ASSERT_TRUE(earlier);

    struct Way {
        const char* name;
        graphics::Size slide;  // where the finger goes before it lifts, from Cancel's centre
        bool shared;
    };
    for (const Way way : {Way{"lifted on Cancel", {0, 0}, false}, Way{"slid off Cancel first", {0, 200}, true}}) {
        SCOPED_TRACE(way.name);
        // A new entry each time: the report differs from the earlier one, and the stored one is not reused.
        backuptest::addEntry(*delegate, berlin(2024, 11, way.shared ? 12 : 11, 12, 0), 4, way.name);
        delegate->saveContext();
        // Straight to the window: the driver's own touches would run the rest of the build inside this record.
        auto window = ui::Application::shared().keyWindow();
        graphics::Point cancelAt;
        screen->setBuilderObserver([&](MoodPDFExport& builder) {
            builder.setRecordObserver([&](std::size_t index) {
                if (index != 1) return;
                cancelAt = driver->pointOf(*driver->find("exportCancel"));
                window->injectTouch(ui::TouchPhase::Began, cancelAt);
            });
        });
        driver->tap("exportPDF");
        driver->advance(2);
        // The report is made and written beside the earlier one; nothing more happens while the finger rests.
        EXPECT_FALSE(presented(*screen));
        EXPECT_EQ(overlayText(), "Create...");
        EXPECT_TRUE(foundation::fileExists(appDocument(".mood.pdf.built")));
        EXPECT_EQ(foundation::contentsOfFile(appDocument("mood.pdf")), earlier);
        const graphics::Point liftAt{cancelAt.x + way.slide.width, cancelAt.y + way.slide.height};
        window->injectTouch(ui::TouchPhase::Moved, liftAt);
        window->injectTouch(ui::TouchPhase::Ended, liftAt);
        driver->advance(3);
        screen->setBuilderObserver({});
        EXPECT_EQ(bool(shareSheet(*screen)), way.shared);
        EXPECT_EQ(screen->isCanceled(), !way.shared);
        EXPECT_EQ(cachedReport(), way.shared);
        EXPECT_EQ(appDocuments(), (std::vector<std::string>{"mood.pdf"}));
        EXPECT_EQ(foundation::contentsOfFile(appDocument("mood.pdf")) == earlier, !way.shared);
        if (way.shared) {
            driver->tap("Cancel");
            driver->advance(1);
        }
    }
}

}  // namespace
