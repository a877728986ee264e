/*
 * Lets the user pick a period on date wheels and exports the diary as a PDF report or a CSV table,
 * or hands its photos to a Dropbox export. A PDF or CSV export is a numbered run: run_ holds the
 * current number, delayed steps carry the number they were started with and give up when the two
 * differ, and pending_ holds the queued step. The PDF path is doExportToPDF, buildPDF, finishPDF,
 * placeReport; the CSV path is doExportToCSV, writeCSV. Both close in endWith, which takes the
 * overlay away before it shares the file or shows the failure.
 */
#include "app/backup/MoodExportViewController.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/backup/MoodOverlayCancelButton.h"
#include "app/backup/MoodPhotoExport.h"
#include "app/backup/export/MoodCSVExport.h"
#include "app/backup/export/MoodExportPeriod.h"
#include "app/backup/export/MoodPDFExport.h"
#include "app/backup/export/MoodPDFExportCache.h"
#include "app/core/MoodAppDelegate.h"
#include "app/core/controls/CVPickerOverlayView.h"
#include "app/core/controls/MoodSettingsCell.h"
#include "app/core/support/MobileUsable.h"
#include "app/core/support/MobileUsableDevice.h"
#include "app/core/support/MoodDateHelpers.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/StringsTable.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/DropboxClient.h"
#include "platform/services/Reachability.h"
#include "platform/services/ShareTargets.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/NavigationController.h"

namespace {

constexpr const char* kLogCategory = "MoodExportViewController";
// The overlay is drawn before the work that blocks the main queue begins, and gone before the sheet comes.
constexpr double kOverlayDelay = 0.2;
constexpr double kPanelAnimation = 0.4;
// How often a run that is done looks again whether the finger on its Cancel has lifted.
constexpr double kHeldCancelLook = 0.05;
constexpr double kPickerWidth = 320;
constexpr int64_t kPhotoDestinationDropbox = 0;
constexpr int64_t kPhotoDestinationCancel = 5;

struct RowLook {
    const char* identifier;
    int32_t position;
    double height;
};

// Indexed by row number, side by side with items_ from viewDidLoad: six looks for six titles, in
// the same order. A row added to one must be added to the other, since numberOfRowsInSection
// counts items_ while the cell and height methods read this table without a bounds check.
constexpr RowLook kRows[] = {
    {"exportFrom", 0, 44}, {"exportTo", 2, 48},  {"exportSpacer", 4, 33},
    {"exportPDF", 0, 44},  {"exportCSV", 1, 44}, {"exportPhotos", 2, 48},
};

std::string tr(const char* key) { return foundation::localizedString(key); }

std::string documentsFile(const std::string& name) {
    auto delegate = MoodAppDelegate::sharedDelegate();
    const std::string folder = delegate ? delegate->applicationDocumentsDirectory() : foundation::documentsDirectoryPath();
    return foundation::joinPath(folder, name);
}

// Looks only at what follows the last dot, so "mood_a.b.csv" is still a csv. The comparison is
// case-sensitive, and an unknown or absent extension falls back to plain bytes.
std::string mimeType(const std::string& path) {
    const auto dot = path.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    if (extension == "pdf") return "application/pdf";
    if (extension == "csv") return "text/csv; charset=utf-8";
    return "application/octet-stream";
}

}  // namespace

MoodExportViewController::MoodExportViewController(const std::string& nibName, std::shared_ptr<foundation::Bundle> bundle)
    : MoodViewController(nibName, std::move(bundle)) {
    // The return to the foreground ends any export, running or not (nothing shows when none runs).
    backgroundEndedObserver_ = foundation::NotificationCenter::defaultCenter()->addObserver(
        kMoodBackgroundEndedNotification, [this](const foundation::Notification&) { cancelClick(); });
}

MoodExportViewController::~MoodExportViewController() {
    // Going away ends the run: its pending steps and the builder's later steps are dropped.
    pending_.cancel();
    // The builder is a shared object that may outlive the screen, so it is told to stop here and
    // not merely released.
    if (moodPDF_) moodPDF_->abandon();
    // A report written but not yet put in its place goes with the run.
    if (url_) foundation::removeItem(builtReportPath());
    if (run_ != 0) ui::Application::shared().setIdleTimerDisabled(false);
}

// Queued steps and callbacks hold the screen through this weak pointer: they do not keep it alive,
// and they do nothing once it has gone.
std::weak_ptr<MoodExportViewController> MoodExportViewController::weakSelf() {
    return sharedAs<MoodExportViewController>();
}

void MoodExportViewController::bindInterface(ui::InterfaceBindings& bindings) {
    // These outlets serve two interface files: the screen's own and the date panel's, which
    // loadDatePicker loads later with this object as owner. The picker outlets can therefore still
    // be empty when the view has loaded.
    MoodViewController::bindInterface(bindings);
    bindings.outlet("tableView", tableView_);
    bindings.outlet("timePicker", timePicker_);
    bindings.outlet("pickerOverlayView", pickerOverlayView_);
    bindings.outlet("pickerContrainer", pickerContrainer_);
    bindings.action("back", [this](ui::Control&) { back(); });
    bindings.action("timePickerValueChanged", [this](ui::Control&) { timePickerValueChanged(); });
}

void MoodExportViewController::viewDidLoad() {
    MoodViewController::viewDidLoad();
    items_ = {tr("From"), tr("To"), "", tr("Export to PDF"), tr("Export to CSV"), tr("Export photos")};
    dateEnum_ = kDateNone;
    // The period runs from the day of the first entry to the last second of today, so both end
    // days count in full. With no first entry dateFrom_ stays empty, and writeCSV then ends with
    // neither a file nor an alert.
    if (!dateFrom_) {
        auto delegate = MoodAppDelegate::sharedDelegate();
        if (auto first = delegate ? delegate->getFirstDate() : std::nullopt) dateFrom_ = onlyDate(*first);
    }
    if (!dateTo_) dateTo_ = lastSecondOfDay(foundation::processClock().now());
    if (!tableView_) return;
    tableView_->setBackgroundPatternImage(ui::imageNamed("moodTexturePaper"));
    MoodSettingsCell::registerCellFiles(*tableView_);
    tableView_->setDataSource(sharedAs<MoodExportViewController>());
    tableView_->setTableDelegate(sharedAs<MoodExportViewController>());
    tableView_->reloadData();
}

void MoodExportViewController::viewWillAppear(bool animated) {
    MoodViewController::viewWillAppear(animated);
    // Once per screen: a second panel over the first would answer the same wheel twice.
    loadDatePicker();
}

void MoodExportViewController::viewDidAppear(bool animated) {
    MoodViewController::viewDidAppear(animated);
    if (timePicker_) timePicker_->setMaximumDate(dateTo_);
}

void MoodExportViewController::back() {
    // Ended before the pop, so that a queued step cannot bring up the share sheet on a screen that
    // is sliding away.
    endRun();
    if (auto navigation = navigationController()) navigation->popViewController(true);
}

// ---- dates ----

foundation::DateFormatter& MoodExportViewController::dateFormatter() {
    // Built on first use and kept, because the date rows ask for it at each change of the wheels.
    // Relative formatting lets a near day read as a word such as "today".
    if (!dateFormatter_) {
        dateFormatter_ = std::make_unique<foundation::DateFormatter>();
        dateFormatter_->setDateStyle(foundation::DateFormatterStyle::Long);
        dateFormatter_->setTimeStyle(foundation::DateFormatterStyle::None);
        dateFormatter_->setDoesRelativeDateFormatting(true);
    }
    return *dateFormatter_;
}

std::string MoodExportViewController::describe(const std::optional<foundation::Date>& date) {
    return date ? dateFormatter().stringFromDate(*date) : std::string();
}

void MoodExportViewController::reloadDateRows() {
    if (!tableView_) return;
    tableView_->reloadRowsAtIndexPaths({{0, kFromRow}, {0, kToRow}}, ui::TableViewRowAnimation::None);
}

// ---- table ----

std::size_t MoodExportViewController::numberOfRowsInSection(ui::TableView&, std::size_t) { return items_.size(); }

std::shared_ptr<ui::TableViewCell> MoodExportViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                  const ui::IndexPath& indexPath) {
    const auto& look = kRows[indexPath.row];
    auto cell = MoodSettingsCell::dequeue(table);
    if (!cell) return nullptr;
    // Cells are reused, so each property is set on every pass, even to an empty value. Without the
    // empty description below, an export row could show the date left by an earlier use of its
    // cell.
    cell->setDisplayMode(0);
    cell->setNeedChevron(false);
    cell->setNeedSwitch(false);
    cell->setButtonImage(graphics::Image());
    cell->label()->setText(items_[indexPath.row]);
    cell->setSelectedBackgroundView(std::make_shared<ui::View>());
    cell->setPosition(look.position);
    cell->setAccessibilityIdentifier(look.identifier);
    cell->label()->setAccessibilityIdentifier(std::string(look.identifier) + "Title");
    if (indexPath.row == kFromRow) cell->setDescription(describe(dateFrom_));
    else if (indexPath.row == kToRow) cell->setDescription(describe(dateTo_));
    else cell->setDescription("");
    const bool spacer = indexPath.row == kSpacerRow;
    cell->setUserInteractionEnabled(!spacer);
    // The gap between the two groups shows the table's paper.
    cell->setBackgroundColor(spacer ? graphics::Color::clear() : graphics::Color(1, 1, 1, 1));
    return cell;
}

double MoodExportViewController::heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath& indexPath) {
    return kRows[indexPath.row].height;
}

void MoodExportViewController::didSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& indexPath) {
    selectedIndex_ = indexPath;
    table.deselectRowAtIndexPath(indexPath, true);
    auto weak = weakSelf();
    switch (indexPath.row) {
    case kFromRow:
        showDate(kDateFrom);
        break;
    case kToRow:
        showDate(kDateTo);
        break;
    case kPDFRow:
    case kCSVRow: {
        setPickerViewVisible(false, true);
        ui::Application::shared().setIdleTimerDisabled(true);
        const bool pdf = indexPath.row == kPDFRow;
        // The export starts in a later turn of the main queue, once this tap has been dealt with.
        // If the screen has gone by then, nothing starts.
        foundation::Queue::main()->async([weak, pdf] {
            auto self = weak.lock();
            if (!self) return;
            if (pdf) self->doExportToPDF();
            else self->doExportToCSV();
        });
        break;
    }
    case kPhotosRow:
        foundation::Queue::main()->async([weak] {
            if (auto self = weak.lock()) self->doExportPhotos();
        });
        break;
    default:
        break;
    }
}

// ---- picker panel ----

void MoodExportViewController::loadDatePicker() {
    // The container doubles as the mark that the panel exists. viewWillAppear, showDate and
    // adjustDatePicker all call this method, and only the first call builds anything.
    if (pickerContrainer_) return;
    foundation::Error error;
    if (!ui::InterfaceLoader::load("MoodExportDateView", this, &error) || !pickerContrainer_ || !timePicker_) {
        foundation::logError(kLogCategory, "no date panel: " + error.localizedDescription());
        // A panel of code, so the dates can still be picked.
        pickerContrainer_ = std::make_shared<ui::View>(graphics::Rect{0, 0, 320, 216});
        timePicker_ = std::make_shared<ui::DatePicker>(graphics::Rect{0, 0, 320, 216});
        timePicker_->setDatePickerMode(ui::DatePickerMode::Date);
        timePicker_->setAccessibilityIdentifier("exportDatePicker");
        auto weak = weakSelf();
        // The interface file reaches timePickerValueChanged through the action bound in
        // bindInterface. A panel made in code has no such link, so the picker is wired by hand.
        timePicker_->addAction(ui::ControlEventValueChanged, [weak](ui::Control&) {
            if (auto self = weak.lock()) self->timePickerValueChanged();
        });
        pickerContrainer_->addSubview(timePicker_);
    }
    timePicker_->setPreferredDatePickerStyle(ui::DatePickerStyle::Wheels);
    // The skin's wheels are opaque pictures: the wheels' text lies above them, on no background of its own.
    timePicker_->setBackgroundColor(std::nullopt);
    // The panel of code brings no skin, so the cast may give null; the wheels then stand on the
    // container's own colour.
    if (auto skin = std::dynamic_pointer_cast<CVPickerOverlayView>(pickerOverlayView_)) {
        skin->setHostPickerView(timePicker_);
        skin->setBackgroundColor(graphics::Color::clear());
    }
    // Kept hidden until adjustDatePicker has given it a frame below the screen's edge; shown
    // earlier, it would lie wherever its first frame put it.
    pickerContrainer_->setHidden(true);
    view()->addSubview(pickerContrainer_);
}

double MoodExportViewController::screenWidth() const {
    // The shorter side is the portrait width whichever way the bounds are reported: 844 by 390 and
    // 390 by 844 both give 390.
    const auto bounds = MobileUsableDevice::mainScreenBounds().size;
    return std::min(bounds.width, bounds.height);
}

namespace {
bool notched() {
    return MobileUsableDevice::isPhoneX() || MobileUsableDevice::isPhoneX_Zoomed() || MobileUsableDevice::isPhone11() ||
           MobileUsableDevice::isPhone12Pro() || MobileUsableDevice::isPhone12ProMax();
}
bool shortPanel() { return MoodDeviceClass() == 7 && !MoodIsFourInchScreen(); }
}  // namespace

double MoodExportViewController::containerHeight() const {
    // The container is 34 points taller than the wheels here, 250 against the 216 of pickerHeight.
    // The wheels sit at its top, so the extra strip is left at the foot of the panel. In the other
    // cases the two heights agree and must be changed together.
    if (notched()) return 250;
    return shortPanel() ? 160 : 216;
}

double MoodExportViewController::pickerHeight() const {
    if (notched()) return 216;
    return shortPanel() ? 160 : 216;
}

void MoodExportViewController::adjustDatePicker() {
    // Puts the panel just below the bottom edge and unhides it, ready for setPickerViewVisible to
    // slide it in. The wheels keep their width of 320 and are centred: with W at 390, x is 35.
    // When the panel is already up, it drops back below the edge and slides in again.
    loadDatePicker();
    const double W = screenWidth();
    const double x = (W - kPickerWidth) / 2;
    pickerContrainer_->setFrame({0, MobileUsableDevice::mainScreenBounds().size.height, W, containerHeight()});
    pickerContrainer_->setBackgroundColor(graphics::Color(213 / 255.0, 81 / 255.0, 23 / 255.0, 1));
    if (pickerOverlayView_) pickerOverlayView_->setFrame({x, 0, kPickerWidth, containerHeight()});
    timePicker_->setFrame({x, 0, kPickerWidth, pickerHeight()});
    pickerContrainer_->setHidden(false);
}

void MoodExportViewController::setPickerViewVisible(bool visible, bool animated) {
    if (!pickerContrainer_) return;
    pickerShown_ = visible;
    auto weak = weakSelf();
    auto place = [weak, visible] {
        auto self = weak.lock();
        if (!self || !self->pickerContrainer_) return;
        // Only y changes: with H at 844 and a panel 250 high, shown means 594 and put away means
        // 844, exactly off the screen. The height comes from the frame adjustDatePicker set, so
        // that method has to run before the panel is shown.
        auto frame = self->pickerContrainer_->frame();
        const double H = MobileUsableDevice::mainScreenBounds().size.height;
        frame.origin.y = visible ? H - frame.size.height : H;
        self->pickerContrainer_->setFrame(frame);
    };
    if (animated) ui::animate(kPanelAnimation, place);
    else place();
}

void MoodExportViewController::showDate(int32_t which) {
    loadDatePicker();
    const auto& date = which == kDateFrom ? dateFrom_ : dateTo_;
    timePicker_->setDate(date.value_or(foundation::processClock().now()));
    // Tells timePickerValueChanged which end of the period the wheels are editing; while it is
    // kDateNone a change of the wheels moves neither date.
    dateEnum_ = which;
    adjustDatePicker();
    setPickerViewVisible(true, true);
}

void MoodExportViewController::timePickerValueChanged() {
    if (!timePicker_) return;
    // Keeps From no later than To by moving the end being edited, never the other one. With To on
    // the 10th, a From of the 12th becomes the 10th; with From on the 5th, a To of the 3rd becomes
    // the last second of the 5th. The result is written back to the wheels, so they show the date
    // that counts and not the one that was refused.
    const auto picked = onlyDate(timePicker_->date());
    if (dateEnum_ == kDateFrom) {
        dateFrom_ = picked;
        // A From after To stands for To's day alone.
        if (dateTo_ && *dateFrom_ > *dateTo_) dateFrom_ = onlyDate(*dateTo_);
        timePicker_->setDate(*dateFrom_);
    } else if (dateEnum_ == kDateTo) {
        auto day = picked;
        if (dateFrom_ && day < *dateFrom_) day = *dateFrom_;
        // The day's own last second, whatever the day's length.
        dateTo_ = lastSecondOfDay(day);
        timePicker_->setDate(*dateTo_);
    }
    reloadDateRows();
}

// ---- exports ----

bool MoodExportViewController::endRun() {
    // Stops whatever is under way and tells whether a run was. Setting run_ to 0 is what turns
    // away steps that can no longer be unqueued, such as a builder's late callback, because run
    // numbers start at 1.
    const bool running = run_ != 0;
    pending_.cancel();
    if (moodPDF_) {
        moodPDF_->cancel();
        moodPDF_->abandon();
    }
    // True only from doExportToPDF until the report's outcome is settled. A cancel in the closing
    // delay after that, or during a CSV run, leaves the stored report's key alone.
    if (buildingPDF_) {
        // A cancelled report produced nothing.
        foundation::UserDefaults::standard()->removeObjectForKey(kMoodCreatedPDFKey);
        foundation::UserDefaults::standard()->synchronize();
        // url_ is set only in buildPDF, so a run cancelled during the overlay delay may have none,
        // and builtReportPath reads it without a check.
        if (url_ && foundation::fileExists(builtReportPath())) foundation::removeItem(builtReportPath());
    }
    buildingPDF_ = false;
    run_ = 0;
    return running;
}

void MoodExportViewController::doExportToPDF() {
    endRun();
    isCanceled_ = false;
    // lastRun_ only grows, so a number is not used twice. If run 3 is cancelled and run 4 begins,
    // a step left from run 3 compares 3 with 4 and returns; a plain running flag would let it act
    // on the new run.
    run_ = ++lastRun_;
    buildingPDF_ = true;
    startCreateAnimationActivityIndicator();
    auto weak = weakSelf();
    const auto run = run_;
    pending_ = foundation::Queue::main()->after(kOverlayDelay, [weak, run] {
        if (auto self = weak.lock()) self->buildPDF(run);
    });
}

void MoodExportViewController::buildPDF(std::uint64_t run) {
    if (run != run_) return;
    pending_ = {};
    moodPDF_ = std::make_shared<MoodPDFExport>();
    url_ = documentsFile("mood.pdf");
    const auto period = MoodExportPeriod::make(dateFrom_, dateTo_);
    if (!period) {
        // The empty error is a signal: finishPDF sees no domain and ends the run without an alert.
        // The failed read of the tags below passes a domain, and so its text is shown.
        finishPDF(run, std::nullopt, {}, MoodPDFExportCache::generation());
        return;
    }
    if (MoodPDFExportCache::isValid(*url_, *dateFrom_, *dateTo_)) {
        foundation::logInfo(kLogCategory, "the stored report is shared again");
        // Cleared before endWith, so that a cancel during the closing delay does not throw away
        // the key of a report that is still good.
        buildingPDF_ = false;
        endWith(run, url_, std::nullopt);
        return;
    }
    // The tag figures are read in a context of the builder's kind, never the main one, and passed as copies.
    auto context = MoodPDFExport::moc();
    auto positive = MoodPDFExport::tagArray(false, context.get(), dateFrom_, dateTo_);
    auto negative = positive ? MoodPDFExport::tagArray(true, context.get(), dateFrom_, dateTo_) : std::nullopt;
    if (!positive || !negative) {
        finishPDF(run, std::nullopt, foundation::Error("MoodPDFExportDomain", 1, tr("The entries could not be read.")),
                  MoodPDFExportCache::generation());
        return;
    }
    ++reportsBuilt_;
    if (builderObserver_) builderObserver_(*moodPDF_);
    // Carried through to placeReport, which compares it with the value at that moment. If it was 7
    // here and is 8 there, the report is shared but not recorded for reuse.
    const auto generation = MoodPDFExportCache::generation();
    auto weak = weakSelf();
    moodPDF_->start(std::move(*positive), std::move(*negative), dateFrom_, dateTo_,
                    [weak, run, generation](std::optional<std::vector<std::uint8_t>> bytes, const foundation::Error& error) {
                        if (auto self = weak.lock()) self->finishPDF(run, std::move(bytes), error, generation);
                    });
}

void MoodExportViewController::finishPDF(std::uint64_t run, std::optional<std::vector<std::uint8_t>> bytes,
                                         const foundation::Error& error, std::uint64_t generation) {
    // The builder may answer after its run was cancelled or replaced. Such an answer must not
    // touch the flags, the key or the overlay of the run that is current now.
    if (run != run_) return;
    auto defaults = foundation::UserDefaults::standard();
    if (!bytes) {
        buildingPDF_ = false;
        defaults->removeObjectForKey(kMoodCreatedPDFKey);
        defaults->synchronize();
        if (!error.domain.empty()) foundation::logError(kLogCategory, "no report: " + error.localizedDescription());
        endWith(run, std::nullopt, error.domain.empty() ? std::nullopt : std::optional(error.description));
        return;
    }
    // Written beside the report first and put in its place a turn later: a Cancel tapped while the last pages
    // or this write kept the main queue busy is read in between, and leaves the earlier report as it was.
    foundation::Error writeError;
    // The folder is made first, because the atomic write needs a place to put its file.
    foundation::createDirectory(foundation::deletingLastPathComponent(*url_), true);
    const std::string built = builtReportPath();
    if (!foundation::writeFileAtomically(built, *bytes, &writeError)) {
        reportNotWritten(run, writeError);
        return;
    }
    auto weak = weakSelf();
    // The step goes into pending_, so a Cancel handled before it runs makes endRun drop it and
    // remove the built file.
    pending_ = foundation::Queue::main()->after(0, [weak, run, generation] {
        if (auto self = weak.lock()) self->placeReport(run, generation);
    });
}

void MoodExportViewController::placeReport(std::uint64_t run, std::uint64_t generation) {
    const std::string built = builtReportPath();
    if (run != run_) {
        foundation::removeItem(built);
        return;
    }
    // A finger on Cancel keeps the earlier report in place until it lifts: lifted on Cancel, the run ends.
    if (waitWhileCancelHeld(run, [this, run, generation] { placeReport(run, generation); })) return;
    pending_ = {};
    // From here the report counts as finished: a cancel during the closing delay stops the sharing
    // but no longer removes the key.
    buildingPDF_ = false;
    // Both paths are in one folder, so the rename swaps the new report in as a single step and a
    // reader sees either the old file or the new one, not a half-written mix.
    if (std::rename(built.c_str(), url_->c_str()) != 0) {
        // Saved at once, since removing the built file may itself change errno.
        const int code = errno;
        foundation::removeItem(built);
        reportNotWritten(run, foundation::Error(foundation::kPOSIXErrorDomain, code, std::strerror(code)));
        return;
    }
    // A save while it was built may have changed what it shows: shared, but built again next time.
    if (generation == MoodPDFExportCache::generation()) MoodPDFExportCache::store(*dateFrom_, *dateTo_);
    endWith(run, url_, std::nullopt);
}

bool MoodExportViewController::waitWhileCancelHeld(std::uint64_t run, std::function<void()> retry) {
    // Returns true when the caller must stop, because the same step has been queued again for
    // later; false means carry on now. With no Cancel button, as in a CSV run, the answer is false
    // straight away. A finger that slides off and lifts elsewhere ends the tracking, and the next
    // look lets the step through.
    if (!cancelButton_ || !cancelButton_->isTracking()) return false;
    auto weak = weakSelf();
    // The retry replaces the step in pending_, so endRun can still cancel it, and the number is
    // compared again before it runs.
    pending_ = foundation::Queue::main()->after(kHeldCancelLook, [weak, run, retry = std::move(retry)] {
        auto self = weak.lock();
        if (self && run == self->run_) retry();
    });
    return true;
}

void MoodExportViewController::reportNotWritten(std::uint64_t run, const foundation::Error& error) {
    buildingPDF_ = false;
    // The file on disk may be the report of another period: it is neither shared nor kept as stored.
    auto defaults = foundation::UserDefaults::standard();
    defaults->removeObjectForKey(kMoodCreatedPDFKey);
    defaults->synchronize();
    foundation::logError(kLogCategory, "report not written: " + error.localizedDescription());
    endWith(run, std::nullopt, error.description);
}

std::string MoodExportViewController::builtReportPath() const {
    // Reads url_ unchecked, so it must be set first. The file lies next to the report because a
    // rename cannot cross from one volume to another.
    return foundation::joinPath(foundation::deletingLastPathComponent(*url_), ".mood.pdf.built");
}

void MoodExportViewController::doExportToCSV() {
    // Also clears buildingPDF_, so ending the CSV run later does not touch what belongs to the PDF
    // report.
    endRun();
    isCanceled_ = false;
    run_ = ++lastRun_;
    startCreateAnimationActivityIndicator();
    // One write, too short to stop half way.
    removeCancelButton();
    auto weak = weakSelf();
    const auto run = run_;
    pending_ = foundation::Queue::main()->after(kOverlayDelay, [weak, run] {
        if (auto self = weak.lock()) self->writeCSV(run);
    });
}

void MoodExportViewController::writeCSV(std::uint64_t run) {
    if (run != run_) return;
    pending_ = {};
    if (!dateFrom_) {
        endWith(run, std::nullopt, std::nullopt);
        return;
    }
    foundation::DateFormatter formatter;
    formatter.setDateStyle(foundation::DateFormatterStyle::Medium);
    formatter.setTimeStyle(foundation::DateFormatterStyle::None);
    std::string today = formatter.stringFromDate(foundation::processClock().now());
    // A slash in the formatted date would be read as a folder in the path: "a/b/c" must become
    // "a.b.c" to give the single file "mood_a.b.c.csv".
    std::replace(today.begin(), today.end(), '/', '.');
    url_ = documentsFile("mood_" + today + ".csv");
    foundation::createDirectory(foundation::deletingLastPathComponent(*url_), true);
    foundation::Error error;
    if (!MoodCSVExport::createCSV(*url_, dateFrom_, dateTo_, &error)) {
        foundation::logError(kLogCategory, "no table: " + error.localizedDescription());
        endWith(run, std::nullopt, error.description);
        return;
    }
    endWith(run, url_, std::nullopt);
}

void MoodExportViewController::endWith(std::uint64_t run, const std::optional<std::string>& file,
                                       const std::optional<std::string>& failure) {
    // The retry may capture a bare this, since waitWhileCancelHeld calls it only while holding the
    // screen through a locked weak pointer.
    if (waitWhileCancelHeld(run, [this, run, file, failure] { endWith(run, file, failure); })) return;
    hideCreateActivityIndicator();
    auto weak = weakSelf();
    // run_ keeps its number through this delay, so leaving the screen, starting another export or
    // coming back from the background still prevents the sheet or the alert. A file takes
    // precedence over a failure; with neither, the run ends quietly.
    pending_ = foundation::Queue::main()->after(kOverlayDelay, [weak, run, file, failure] {
        auto self = weak.lock();
        if (!self || run != self->run_) return;
        // Cleared before the sheet goes up, so the run is already over while the user is sharing
        // its file.
        self->run_ = 0;
        self->pending_ = {};
        if (file) self->share(file);
        else if (failure) self->showAlert(tr("Export failed"), *failure, tr("OK"));
    });
}

void MoodExportViewController::doExportPhotos() {
    std::vector<std::shared_ptr<MoodActionItem>> items = {
        MoodActionItem::actionItem(tr("Dropbox..."), kPhotoDestinationDropbox),
        MoodActionItem::actionItem(tr("Cancel"), kPhotoDestinationCancel),
    };
    auto weak = weakSelf();
    showActionSheet(std::nullopt, std::nullopt, items, [weak](int64_t result) {
        auto self = weak.lock();
        if (!self || result != kPhotoDestinationDropbox) return;
        // Asked before the link is checked, because signing in needs the network as well. The
        // photo export takes no number from run_, and endRun does not stop it.
        if (!services::Reachability::isInternetReachable()) {
            self->noInternetConnectionAlert();
            return;
        }
        if (!services::DropboxClient::shared().isLinked()) {
            // The user chooses the export again once the account is linked.
            self->dropboxLink_.start(self, [](bool) {});
            return;
        }
        // A run still going gives way to the new one.
        self->photoExport_ = MoodPhotoExport::start(self);
    });
}

// ---- sharing and alerts ----

void MoodExportViewController::share(const std::optional<std::string>& path) {
    std::vector<ui::ActivityItem> items;
    if (path) items.emplace_back(ui::ActivityFile{*path, mimeType(*path)});
    auto sheet = std::make_shared<ui::ActivityViewController>(std::move(items), std::vector<std::shared_ptr<ui::Activity>>{});
    sheet->setSystemActivities(services::systemShareActivities(sharedAs<MoodExportViewController>()));
    presentViewController(sheet, true);
}

void MoodExportViewController::showAlert(const std::optional<std::string>& title, const std::string& message,
                                         const std::string& ok) {
    MoodViewController::showAlert(title.value_or(""), message, ok);
}

void MoodExportViewController::noInternetConnectionAlert() {
    showAlert(std::nullopt, tr("No Internet connection"), tr("OK"));
}

// ---- overlay ----

std::shared_ptr<ui::ProgressOverlay> MoodExportViewController::overlay() {
    if (!hud_) {
        hud_ = std::make_shared<ui::ProgressOverlay>(view()->bounds());
        hud_->setDimsBackground(true);
        // hud_ is let go right after hide is called, while the overlay may still be fading, so it
        // has to take itself out of the view when it is done.
        hud_->setRemovesFromSuperviewOnHide(true);
        hud_->setAccessibilityIdentifier("exportOverlay");
    }
    return hud_;
}

void MoodExportViewController::startCreateAnimationActivityIndicator() {
    auto hud = overlay();
    hud->setMode(ui::ProgressOverlayMode::Indeterminate);
    hud->setLabelText(tr("Create..."));
    view()->addSubview(hud);
    addCancelButton(*hud);
    hud->show(true);
}

void MoodExportViewController::hideCreateActivityIndicator() {
    if (auto delegate = MoodAppDelegate::sharedDelegate()) delegate->setIsDropboxOperationStarted(false);
    removeCancelButton();
    if (hud_) hud_->hide(true);
    // Dropped and not kept, so the next run gets a new overlay sized to the view's bounds at that
    // time.
    hud_.reset();
    ui::Application::shared().setIdleTimerDisabled(false);
}

void MoodExportViewController::addCancelButton(ui::ProgressOverlay& hud) {
    // A second button over the first would leave one behind that cancelButton_ no longer points
    // to, so it could not be removed and waitWhileCancelHeld would not watch it.
    removeCancelButton();
    cancelButton_ = addOverlayCancelButton(hud, view()->bounds(), tr("Cancel"), "exportCancel", [weak = weakSelf()] {
        if (auto self = weak.lock()) self->cancelClick();
    });
}

void MoodExportViewController::removeCancelButton() {
    if (cancelButton_) cancelButton_->removeFromSuperview();
    cancelButton_.reset();
}

void MoodExportViewController::cancelClick() {
    isCanceled_ = true;
    if (auto delegate = MoodAppDelegate::sharedDelegate()) {
        delegate->setBackupOrrestoreStarted(false);
        delegate->setIsDropboxOperationStarted(false);
    }
    // The overlay may be missing, because the return to the foreground calls this method even when
    // no export is running. The new label is seen only while the overlay fades out.
    if (hud_) hud_->setLabelText(tr("Cancelling..."));
    removeCancelButton();
    if (hud_) hud_->hide(true);
    hud_.reset();
    endRun();
    ui::Application::shared().setIdleTimerDisabled(false);
}
