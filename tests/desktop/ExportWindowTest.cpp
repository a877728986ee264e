#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/backup/MoodExportViewController.h"
#include "app/core/MoodAppDelegate.h"
#include "app/settings/MoodSettingsViewController.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/shell/HeadlessDriver.h"
#include "platform/ui/Animation.h"
#include "tests/desktop/DesktopSession.h"
#include "tests/desktop/HeadlessLayout.h"
#include "tests/support/DiaryBuilder.h"
#include "tests/support/TempDataRoot.h"

namespace {

using desktoptest::DesktopSession;
using graphics::Point;

// Where a person finds each thing on the way, read headless on the window's profile over a small diary.
struct Places {
    Point gear, exportRow, from, yearWheel, pdf, saveToFiles, chooserSave, cancel;
};

void fill(MoodAppDelegate& delegate, int years) {
    testsupport::DiaryOptions options;
    options.years = years;
    options.lastDay = foundation::Date::now();
    options.minPerDay = 1;
    options.maxPerDay = 2;
    options.photoEvery = 10;
    testsupport::insertDiary(*delegate.managedObjectContext(), testsupport::diaryEntries(options));
    delegate.saveContext();
}

Places locate() {
    Places at;
    testsupport::TempDataRoot scratch;
    desktoptest::seeTutorial();
    desktoptest::launchHeadless(scratch.path(), [&](shell::HeadlessDriver& driver, MoodAppDelegate& delegate) {
        fill(delegate, 1);
        const auto point = [&](const std::string& name) { return driver.pointOf(*driver.find(name)); };
        const auto tap = [&](Point p, double seconds = 1) {
            driver.tap(p);
            driver.advance(seconds);
            ui::finishAllAnimations();
            driver.runUntilIdle();
        };
        tap(at.gear = point("settingsButton"));
        tap(at.exportRow = point(kExportRow));
        tap(at.from = point("exportFrom"));
        // The year wheel: the right third of the wheels (month, day, year).
        const auto picker = driver.find("exportDatePicker");
        const auto frame = picker->convertRectTo(picker->bounds(), nullptr);
        at.yearWheel = {frame.minX() + frame.width() * 5 / 6, frame.midY()};
        at.pdf = point("exportPDF");
        driver.tap(at.pdf);
        driver.advance(0.1);
        at.cancel = point("exportCancel");
        driver.advance(5);
        at.saveToFiles = point("Save to Files");
        tap(at.saveToFiles);
        at.chooserSave = point("fileChooserSave");
    });
    return at;
}

// The export road in the window over ten years of entries: Settings, Export, the From wheel turned a year
// on, Export to PDF, Save to Files and the chooser's Save (the copy read by pdfinfo); then the whole ten
// years and Cancel while "Create..." shows: no share sheet comes, and no file is left half written.
TEST(ExportWindowTest, PdfSavedToFilesAndACancelWhileItIsBuilt) {
    const Places at = locate();
    testsupport::TempDataRoot home;
    desktoptest::seeTutorial();
    std::string appDocuments;
    desktoptest::launchHeadless(home.path(), [&](shell::HeadlessDriver&, MoodAppDelegate& delegate) {
        fill(delegate, 10);
        appDocuments = delegate.applicationDocumentsDirectory();
    });
    const std::string user = foundation::joinPath(home.path(), "user");
    const std::string userDocuments = foundation::joinPath(user, "Documents");
    ASSERT_TRUE(foundation::createDirectory(userDocuments, true));

    DesktopSession session(home.path());
    session.setExtraEnvironment({"HOME=" + user, "XDG_CONFIG_HOME=" + foundation::joinPath(user, ".config")});
    session.start();
    auto tapKeep = [&](Point p, double seconds, const std::string& name) {
        return desktoptest::tapAndKeep(session, p, seconds, "export-window-" + name + ".png");
    };
    const std::string report = foundation::joinPath(appDocuments, "mood.pdf");
    auto waitForReport = [&](double seconds) {
        for (double waited = 0; waited < seconds && !foundation::fileExists(report); waited += 0.25) desktoptest::pause(0.25);
        return foundation::fileExists(report);
    };

    tapKeep(at.gear, 1.5, "hub");
    tapKeep(at.exportRow, 1.5, "screen");
    tapKeep(at.from, 1.5, "panel");
    session.dragAndHold(at.yearWheel.x, at.yearWheel.y, at.yearWheel.x, at.yearWheel.y - 45, 0.6, 0.5);
    desktoptest::pause(1.5);
    desktoptest::keep(session.shot(), "export-window-from-turned.png");
    tapKeep(at.pdf, 0.5, "creating");
    ASSERT_TRUE(waitForReport(60)) << "no report was written";
    desktoptest::pause(2);
    desktoptest::keep(session.shot(), "export-window-sheet.png");
    tapKeep(at.saveToFiles, 1.5, "chooser");
    const graphics::Image saved = tapKeep(at.chooserSave, 2, "saved");
    const std::string copy = foundation::joinPath(userDocuments, "mood.pdf");
    ASSERT_TRUE(foundation::fileExists(copy));
    const std::string info = session.run("pdfinfo " + desktoptest::quoted(copy));
    EXPECT_NE(info.find("Page size:       612 x 792 pts"), std::string::npos) << info;
    const auto pagesAt = info.find("Pages:");
    ASSERT_NE(pagesAt, std::string::npos) << info;
    EXPECT_GT(std::stoi(info.substr(pagesAt + 6)), 100) << info;
    const auto first = foundation::contentsOfFile(report);

    // The whole ten years, cancelled while it is built.
    tapKeep(at.from, 1.5, "panel-again");
    session.dragAndHold(at.yearWheel.x, at.yearWheel.y, at.yearWheel.x, at.yearWheel.y + 45, 0.6, 0.5);
    desktoptest::pause(1.5);
    // Cancel tapped right after Export to PDF, as a quick person would, while the ten years are built. Both
    // taps go in one run of xdotool: a screenshot between them takes a second or more on a loaded machine,
    // which on a quiet one outlasts the build, and then the tap comes after the sheet is on its way.
    session.tapThenTap(at.pdf.x, at.pdf.y, 0.2, at.cancel.x, at.cancel.y);
    desktoptest::pause(0.7);
    const graphics::Image cancelled = session.shot();
    desktoptest::keep(cancelled, "export-window-cancelled.png");
    desktoptest::pause(8);
    const graphics::Image later = session.shot();
    desktoptest::keep(later, "export-window-after-cancel.png");
    // Where the sheet would rise, the screen stays as it was once the saved copy's sheet had gone.
    auto lowerHalf = [](const graphics::Image& image) {
        return image.cropped(0, image.pixelHeight() * 3 / 4, image.pixelWidth(), image.pixelHeight() / 4);
    };
    EXPECT_EQ(desktoptest::differingPixels(lowerHalf(later), lowerHalf(saved)), 0) << "a share sheet came";
    EXPECT_EQ(desktoptest::differingPixels(cancelled, later), 0) << "something came after the cancel";
    EXPECT_EQ(foundation::contentsOfFile(report), first);
    EXPECT_EQ(foundation::contentsOfDirectory(appDocuments).value_or(std::vector<std::string>{}),
              std::vector<std::string>{"mood.pdf"});
    EXPECT_EQ(foundation::contentsOfDirectory(userDocuments).value_or(std::vector<std::string>{}),
              std::vector<std::string>{"mood.pdf"});
    EXPECT_EQ(session.stop(SIGTERM), 0);
    foundation::UserDefaults::resetStandard();
    EXPECT_FALSE(foundation::UserDefaults::standard()->boolForKey("CreatedPDF"));
    foundation::UserDefaults::resetStandard();
}

}  // namespace
