#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/backup/MoodDropboxLink.h"
#include "app/core/MoodViewController.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Queue.h"
#include "platform/ui/Button.h"
#include "platform/ui/DatePicker.h"
#include "platform/ui/ProgressOverlay.h"
#include "platform/ui/TableView.h"

class MoodPDFExport;
class MoodPhotoExport;

// The export screen: a period picked on the wheels, then the PDF report or the CSV table of it handed to
// the share sheet as a file (or its photos sent to Dropbox). The screen owns the progress
// overlay with its Cancel button. An export runs as a numbered run: Cancel, the return from the background
// or the screen going away ends the run at once, and whatever of it is still pending is dropped.
class MoodExportViewController : public MoodViewController,
                                 public ui::TableViewDataSource,
                                 public ui::TableViewDelegate {
public:
    enum Row : std::size_t { kFromRow = 0, kToRow = 1, kSpacerRow = 2, kPDFRow = 3, kCSVRow = 4, kPhotosRow = 5 };
    // Which date the picker edits.
    enum DateEnum : int32_t { kDateNone = 0, kDateFrom = 1, kDateTo = 2 };

    explicit MoodExportViewController(const std::string& nibName = "MoodExportViewController",
                                      std::shared_ptr<foundation::Bundle> bundle = nullptr);
    ~MoodExportViewController() override;

    void bindInterface(ui::InterfaceBindings& bindings) override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }
    bool shouldAutorotate() const override { return false; }
    unsigned supportedInterfaceOrientations() const override { return ui::InterfaceOrientationMaskPortrait; }
    // Interface-file action of the Back button.
    void back();

    const std::vector<std::string>& items() const { return items_; }
    const std::optional<foundation::Date>& dateFrom() const { return dateFrom_; }
    const std::optional<foundation::Date>& dateTo() const { return dateTo_; }
    int32_t dateEnum() const { return dateEnum_; }
    const std::shared_ptr<ui::TableView>& tableView() const { return tableView_; }
    const std::shared_ptr<ui::DatePicker>& timePicker() const { return timePicker_; }
    const std::shared_ptr<ui::View>& pickerContrainer() const { return pickerContrainer_; }
    const std::shared_ptr<ui::View>& pickerOverlayView() const { return pickerOverlayView_; }
    const std::shared_ptr<ui::ProgressOverlay>& hud() const { return hud_; }
    const std::shared_ptr<ui::Button>& cancelButton() const { return cancelButton_; }
    const std::shared_ptr<MoodPDFExport>& moodPDF() const { return moodPDF_; }
    const std::optional<std::string>& url() const { return url_; }
    bool isCanceled() const { return isCanceled_; }
    bool isPickerShown() const { return pickerShown_; }
    // Reports built (not taken from the stored "mood.pdf") by this screen.
    std::size_t reportsBuilt() const { return reportsBuilt_; }
    // The photo export to Dropbox now or last run from this screen.
    const std::shared_ptr<MoodPhotoExport>& photoExport() const { return photoExport_; }
    // Told of each builder as it is made, before its first step (tests watch its records there).
    void setBuilderObserver(std::function<void(MoodPDFExport&)> observer) { builderObserver_ = std::move(observer); }

    void doExportToPDF();
    void doExportToCSV();
    void doExportPhotos();

    void loadDatePicker();
    void adjustDatePicker();
    void setPickerViewVisible(bool visible, bool animated);
    double screenWidth() const;
    double containerHeight() const;
    double pickerHeight() const;
    void timePickerValueChanged();

    // The share sheet with the file as its only item (none without a path).
    void share(const std::optional<std::string>& path);
    void showAlert(const std::optional<std::string>& title, const std::string& message, const std::string& ok);
    void noInternetConnectionAlert();

    void startCreateAnimationActivityIndicator();
    void hideCreateActivityIndicator();
    void addCancelButton(ui::ProgressOverlay& overlay);
    void removeCancelButton();
    void cancelClick();

    std::size_t numberOfRowsInSection(ui::TableView& tableView, std::size_t section) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    double heightForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    void didSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

private:
    std::weak_ptr<MoodExportViewController> weakSelf();
    foundation::DateFormatter& dateFormatter();
    std::string describe(const std::optional<foundation::Date>& date);
    void showDate(int32_t which);
    void reloadDateRows();
    std::shared_ptr<ui::ProgressOverlay> overlay();
    // Ends whatever export runs now; true when one was running.
    bool endRun();
    void buildPDF(std::uint64_t run);
    std::string builtReportPath() const;
    // Puts the written report in the place of "mood.pdf" and shares it.
    void placeReport(std::uint64_t run, std::uint64_t generation);
    void reportNotWritten(std::uint64_t run, const foundation::Error& error);
    // While a finger is down on Cancel, `retry` is run again a little later instead (the run's end waits
    // for the lift, which may cancel it); true when it waits.
    bool waitWhileCancelHeld(std::uint64_t run, std::function<void()> retry);
    void finishPDF(std::uint64_t run, std::optional<std::vector<std::uint8_t>> bytes, const foundation::Error& error,
                   std::uint64_t generation);
    void writeCSV(std::uint64_t run);
    // Hides the overlay, then shares the file (or shows the failure) once it is gone.
    void endWith(std::uint64_t run, const std::optional<std::string>& share, const std::optional<std::string>& failure);

    std::shared_ptr<ui::TableView> tableView_;
    std::vector<std::string> items_;
    std::optional<foundation::Date> dateFrom_, dateTo_;
    int32_t dateEnum_ = kDateNone;
    std::unique_ptr<foundation::DateFormatter> dateFormatter_;
    std::shared_ptr<ui::DatePicker> timePicker_;
    std::shared_ptr<ui::View> pickerOverlayView_;
    std::shared_ptr<ui::View> pickerContrainer_;
    bool pickerShown_ = false;
    std::optional<ui::IndexPath> selectedIndex_;
    std::shared_ptr<ui::ProgressOverlay> hud_;
    std::shared_ptr<ui::Button> cancelButton_;
    std::shared_ptr<MoodPDFExport> moodPDF_;
    std::optional<std::string> url_;
    bool isCanceled_ = false;
    // The run now going (0: none); every delayed step carries the number it was started for.
    std::uint64_t run_ = 0;
    std::uint64_t lastRun_ = 0;
    bool buildingPDF_ = false;
    foundation::DelayedBlock pending_;
    std::size_t reportsBuilt_ = 0;
    std::function<void(MoodPDFExport&)> builderObserver_;
    foundation::NotificationObserver backgroundEndedObserver_;
    MoodDropboxLink dropboxLink_;
    std::shared_ptr<MoodPhotoExport> photoExport_;
};
