/*
 * Runs the screen on which one mood entry is written or changed. currentState_ collects the edits
 * and initialState_ holds what Cancel puts back, so viewDidLoad can fill the note, date and title
 * only if currentState_ was set before the view loads. Done, a picked photo and the move to the
 * background all save through saveChanges, which applies currentState_ to recordInEdit_. Done and
 * a confirmed Cancel both leave through rotateToPortraitWithCompletion, and the delegate is told
 * once the screen is upright. Layout goes through updateOrientationTo, which depends on the device
 * class, the orientation, the list of completions and whether the view has appeared.
 */
#include "app/recording/MoodRecordEditViewController.h"

#include <algorithm>

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/support/KeyboardInfo.h"
#include "app/core/support/MobileUsable.h"
#include "app/core/support/MobileUsableDevice.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "app/core/support/MoodUserDefaultsOperator.h"
#include "app/recording/LocationHelper.h"
#include "app/recording/MoodRecordState.h"
#include "app/recording/MoodTagTableViewCell.h"
#include "app/recording/MoodWatchHelper.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Window.h"

namespace {
constexpr const char* kLogCategory = "MoodRecordEditViewController";
using O = ui::InterfaceOrientation;

// Name and slot pairs, bound in turn.
void bindOutlets(ui::InterfaceBindings&) {}
// Takes one name and slot off the front and calls itself with the rest until the empty overload
// above ends the chain. Arguments must come in pairs, as a leftover name matches neither overload
// and does not compile.
template <class T, class... Rest>
void bindOutlets(ui::InterfaceBindings& bindings, const char* name, std::shared_ptr<T>& slot, Rest&... rest) {
    bindings.outlet(name, slot);
    bindOutlets(bindings, rest...);
}

bool landscape(O o) { return !MoodOrientationIsNotLandscape(static_cast<int64_t>(o)); }

// The navigation bar's width on the notched classes, upright and turned.
double navBarWidth(int deviceClass, bool turned) {
    // The device class is used as the index without a check, and each table has five entries.
    // updateOrientationTo therefore calls this only for classes below 5. Class 3, for example,
    // gives 375 upright and 712 turned.
    static constexpr double kUpright[] = {426, 390, 414, 375, 320};
    static constexpr double kTurned[] = {826, 744, 796, 712, 683};
    return turned ? kTurned[deviceClass] : kUpright[deviceClass];
}
}  // namespace

// Registers for the move to the background, so edits reach the record even if the application
// never comes back to the front. The handler can run before the view is loaded, which is why
// saveChanges checks isViewLoaded before touching the note's focus.
MoodRecordEditViewController::MoodRecordEditViewController(const std::string& nibName,
                                                           std::shared_ptr<foundation::Bundle> bundle)
    : MoodViewController(nibName, std::move(bundle)) {
    // The owner is not yet held by a shared_ptr here, so the handler finds it through a raw pointer that the
    // observer (a member) never outlives.
    backgroundObserver_ = foundation::NotificationCenter::defaultCenter()->addObserver(
        ui::kApplicationDidEnterBackgroundNotification, [this](const foundation::Notification&) { saveChanges(); });
}

// The observer is removed before the members are destroyed, so its handler cannot call saveChanges
// on a half-destroyed editor.
MoodRecordEditViewController::~MoodRecordEditViewController() { backgroundObserver_.remove(); }

// The two states may be set in either order. Whichever setter runs second finds both present and
// links their image writes.
void MoodRecordEditViewController::setInitialState(std::shared_ptr<MoodRecordState> state) {
    initialState_ = std::move(state);
    if (initialState_ && currentState_) MoodRecordState::shareImageWrites(*initialState_, *currentState_);
}

void MoodRecordEditViewController::setCurrentState(std::shared_ptr<MoodRecordState> state) {
    currentState_ = std::move(state);
    if (initialState_ && currentState_) MoodRecordState::shareImageWrites(*initialState_, *currentState_);
}

// Ties the names in the interface file to members and methods. The outlets are smart pointers that
// may stay empty, so the rest of the class tests them before use.
void MoodRecordEditViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    bindOutlets(bindings, "statusBarView", statusBarView_, "topBarBackgroundView", topBarBackgroundView_,
                "navBarContainer", navBarContainer_, "titleLabel", titleLabel_, "dateButton", dateButton_, "dateClip",
                dateClip_, "cancelButton", cancelButton_, "doneButton", doneButton_);
    bindOutlets(bindings, "backgroundView", backgroundView_, "topBackgroundView", topBackgroundView_, "moodTextView",
                moodTextView_, "aboveKeyboardView", aboveKeyboardView_);
    bindOutlets(bindings, "photoContainer", photoContainer_, "photoRotatedView", photoRotatedView_, "faceImage",
                faceImage_, "photoOverlayView", photoOverlayView_, "locationContainer", locationContainer_,
                "locationRotatedView", locationRotatedView_, "mapView", mapView_);
    bindOutlets(bindings, "tagTableContainer", tagTableContainer_, "tagTable", tagTable_, "tagTableBackImageView",
                tagTableBackImageView_, "tagEditView", tagEditView_, "tagNameField", tagNameField_, "tagUnitField",
                tagUnitField_);
    // Decoration of the photo card, bound for the interface file's sake only.
    bindOutlets(bindings, "clipImage", decoration_[0], "photoBackView", decoration_[1], "topPhotoFrame", decoration_[2],
                "bottomPhotoFrame", decoration_[3], "topPhotoBorder", decoration_[4], "bottomPhotoBorder",
                decoration_[5], "leftPhotoBorder", decoration_[6], "rightPhotoBorder", decoration_[7]);
    bindings.action("done", [this](ui::Control&) { done(); });
    bindings.action("cancel", [this](ui::Control&) { cancel(); });
    bindings.action("dateButtonClick", [this](ui::Control&) { dateButtonClick(); });
    bindings.action("actionButtonClicked", [this](ui::Control&) { actionButtonClicked(); });
    bindings.action("locationButtonClicked", [this](ui::Control&) { locationButtonClicked(); });
    // The date panel's file ("MoodRecordEditDateTimePickerView") has the editor as its owner too.
    bindings.outlet("timePickerContainer", timePickerContainer_);
    bindings.outlet("timePicker", timePicker_);
    bindings.outlet("pickerOverlayView", pickerOverlayView_);
    bindings.outlet("cancelPickerButton", cancelPickerButton_);
    bindings.outlet("donePickerButton", donePickerButton_);
    bindings.action("timePickerCancel", [this](ui::Control&) { timePickerCancel(); });
    bindings.action("timePickerDone", [this](ui::Control&) { timePickerDone(); });
    bindings.action("tagEditDone", [this](ui::Control&) { tagEditDone(); });
    bindings.action("tagEditCancel", [this](ui::Control&) { tagEditCancel(); });
}

// Prepares everything that does not depend on being on screen: looks, note text, date, title and
// the tag editor. The editor is kept upright for now, and viewDidAppear gives back the device's
// real orientation.
void MoodRecordEditViewController::viewDidLoad() {
    MoodViewController::viewDidLoad();
    // While this is false, updateOrientationTo gives the top card a fixed width instead of one
    // taken from the screen. viewWillAppear turns it on.
    wasViewWillAppear_ = false;
    if (dateButton_) dateButton_->titleLabel()->setFont(graphics::Font::named("HelveticaNeue", 14));
    if (tagTableBackImageView_) {
        tagTableBackImageView_->setImage({});
        tagTableBackImageView_->setBackgroundColor(graphics::Color::gray(0.5));
        tagTableBackImageView_->setY(tagTableBackImageView_->y() + 8);
    }
    auto paper = ui::imageNamed("moodTexturePaper");
    for (const auto& card : {backgroundView_, topBackgroundView_}) {
        if (!card) continue;
        card->layer()->setBackgroundPattern(paper);
        card->layer()->setCornerRadius(4);
    }
    for (const auto& card : {photoRotatedView_, locationRotatedView_}) {
        if (!card) continue;
        // Tilts the card by 0.1 radian, a little under 6 degrees. The mask set below trims one
        // point from each edge of the tilted card.
        card->setTransform(graphics::AffineTransform::rotation(-0.1));
        auto mask = std::make_shared<ui::Layer>();
        mask->setFrame(card->bounds().insetBy(1, 1));
        mask->setBackgroundColor(graphics::Color::black());
        card->layer()->setMask(mask);
    }
    // 6: the lines behind the note.
    linesView_ = std::make_shared<ui::View>(graphics::Rect{-5, -13, 1024, 1024});
    linesView_->setBackgroundPatternImage(ui::imageNamed("moodNoteLines"));
    linesView_->setUserInteractionEnabled(false);
    linesView_->setAutoresizingMask(ui::AutoresizingFlexibleHeight);
    linesView_->setTag(kLinesViewTag);
    if (moodTextView_) {
        // Index 0 puts the lines behind the note's other subviews. Clipping is turned off next
        // because the lines start at (-5, -13), outside the text view's bounds.
        moodTextView_->insertSubview(linesView_, 0);
        moodTextView_->setClipsToBounds(false);
        moodTextView_->setDelegate(sharedAs<MoodRecordEditViewController>());
        moodTextView_->setKeyboardType(ui::KeyboardType::Twitter);
    }
    // 7
    if (currentState_) setMoodPhotoThumb(currentState_->thumb());
    // 8
    if (MoodDeviceClass() <= 2 && MoodOrientationIsNotLandscape(static_cast<int64_t>(currentInterfaceOrientation())) &&
        navBarContainer_)
        navBarContainer_->setWidth(ui::Screen::main().bounds().size.width);
    // 9: the one-shot template goes whether used or not; a note of "" is a note.
    auto texts = MoodUserDefaultsOperator::sharedOperator();
    // The reminder's template goes before the general one, and an empty string counts as having
    // none. With an empty reminder template and a general one of "Today:", the note starts as
    // "Today:".
    std::string templateText = texts->reminderTemplateText().value_or("");
    if (templateText.empty()) templateText = texts->templateText().value_or("");
    texts->setReminderTemplateText(std::string());
    if (currentState_) {
        // A template is used only if the state has no comment at all. A comment the user has
        // emptied stays empty.
        std::string shown = currentState_->comment() ? *currentState_->comment() : templateText;
        // The text shown is written back to the state, so Done without any typing still saves the
        // template.
        currentState_->setComment(shown);
        if (moodTextView_) moodTextView_->setText(shown);
        // 10
        if (!currentState_->date()) currentState_->setDate(foundation::Date::now());
        // The line above has just filled in a missing date, so the value can be read here without
        // a test.
        timePicker()->setDate(*currentState_->date());
    }
    // 11
    updateLinesHeight();
    if (moodTextView_) moodTextView_->becomeFirstResponder();
    // 12
    if (currentState_) {
        auto presentation = MoodLevelsPresentation::defaultMoodLevels()->presentationForMoodLevel(currentState_->moodLevel());
        if (presentation) {
            if (topBarBackgroundView_) topBarBackgroundView_->setBackgroundColor(presentation->baseColor());
            if (titleLabel_) titleLabel_->setText(presentation->text().value_or(""));
        }
        if (currentState_->date()) setDateValue(*currentState_->date());
    }
    // Starts with no tag completions. updateOrientationTo reads an empty list as leave to give the
    // note its full height and keep the tag table below the screen.
    setCompletionOptions({});
    // 13
    tagEditBackgroundView_ = std::make_shared<ui::View>(view()->bounds());
    // This view dims the editor while a tag is edited. It is added before tagEditView_, which must
    // lie above it to stay readable and take touches.
    tagEditBackgroundView_->setBackgroundColor(graphics::Color::gray(0.6, 0.5));
    tagEditBackgroundView_->setHidden(true);
    view()->addSubview(tagEditBackgroundView_);
    if (tagEditView_) {
        tagEditView_->setAutoresizingMask(ui::AutoresizingNone);
        view()->addSubview(tagEditView_);
        view()->bringSubviewToFront(tagEditView_.get());
    }
    prepareTagViews();
    // 14
    view()->setClipsToBounds(!shouldKeepStatusBarBackground_);
    // If the device is turned, its orientation is remembered and set to portrait, so that the
    // editor opens upright. viewDidAppear restores the remembered value once landscape is allowed.
    auto& device = ui::Device::current();
    if (device.orientation() != O::Portrait) {
        needRotateInterfaceToOrientation_ = device.orientation();
        device.setOrientation(O::Portrait);
    }
    if (moodTextView_) {
        // The attributes are read, changed in the line spacing alone and set again, so the font
        // and the other typing attributes survive.
        auto attributes = moodTextView_->typingAttributes();
        graphics::ParagraphStyle paragraph = attributes.paragraphStyle.value_or(graphics::ParagraphStyle{});
        paragraph.lineSpacing = 1;
        attributes.paragraphStyle = paragraph;
        moodTextView_->setTypingAttributes(attributes);
    }
    if (dateButton_) dateButton_->titleLabel()->setFont(MoodAppDelegate::adjustedFont(dateButton_->titleLabel()->font()));
}

// Does the work that must be repeated on each appearance, including the return from the photo or
// place picker.
void MoodRecordEditViewController::viewWillAppear(bool animated) {
    MoodViewController::viewWillAppear(animated);
    auto weakSelf = std::weak_ptr<MoodRecordEditViewController>(sharedAs<MoodRecordEditViewController>());
    // The block is kept by an object shared by the whole application, so it holds the editor
    // weakly. viewWillDisappear clears it again.
    KeyboardInfo::sharedKeyboardInfo().setKeyboardHeightChangedBlock([weakSelf](double) {
        if (auto self = weakSelf.lock())
            self->adaptateTextViewHeightToKeyboardHeightForIOS8AtOrientationIfCan(MobileUsable::currentInterfaceOrientation());
    });
    if (moodTextView_ && !isUnlocked_) moodTextView_->becomeFirstResponder();
    createChildManagedObjectContext();
    if (currentInterfaceOrientation() == O::Portrait) isRotated_ = true;
    if (tagEditView_) {
        auto frame = tagEditView_->frame();
        // Parks the tag editor just past the right edge. When turned, the screen's height serves
        // as the width. The layout call below then works out the final place, still off screen.
        frame.origin = {landscape(currentInterfaceOrientation()) ? screenHeight() : screenWidth(), 60};
        frame.size = {320, 132};
        tagEditView_->setFrame(frame);
    }
    layoutTagEditFrameForOrientation(currentInterfaceOrientation(), true);
    setUtilityViewsHidden(false);
    wasViewWillAppear_ = true;
    auto delegate = MoodAppDelegate::sharedDelegate();
    // A place is looked up automatically only while editing_ is off and the setting allows it. The
    // record is handed over before the request, so that a fix finds the entry it belongs to.
    if (LocationHelper::isEnabled() && !editing_ && delegate && delegate->isMapAutomaticSelectLocation()) {
        LocationHelper::sharedInstance()->setRecord(recordInEdit_);
        LocationHelper::sharedInstance()->requestLocation();
    }
}

// Completes what needs a window: the final layout, the focus and the change from upright only to
// free rotation.
void MoodRecordEditViewController::viewDidAppear(bool animated) {
    MoodViewController::viewDidAppear(animated);
    updateOrientationTo(currentInterfaceOrientation(), false);
    // Focus asked for before the view was in a window does not take.
    if (moodTextView_ && !isUnlocked_ && !moodTextView_->isFirstResponder()) moodTextView_->becomeFirstResponder();
    view()->setClipsToBounds(true);
    shouldKeepStatusBarBackground_ = true;
    // Must be set before the rotation attempt below, because
    // shouldAutorotateToInterfaceOrientation refuses everything but portrait while it is false.
    allowsLandscape_ = true;
    ui::ViewController::attemptRotationToDeviceOrientation();
    // Gives back the orientation that viewDidLoad put aside. Resetting it to Unknown makes this
    // happen once, so a later appearance does not turn the device again.
    if (needRotateInterfaceToOrientation_ != O::Unknown) {
        ui::Device::current().setOrientation(needRotateInterfaceToOrientation_);
        needRotateInterfaceToOrientation_ = O::Unknown;
        ui::ViewController::attemptRotationToDeviceOrientation();
    }
    if (auto delegate = MoodAppDelegate::sharedDelegate()) delegate->displayRecentBackupMissedAlertIfNeeded();
    // Drawn on each appearance, so a place chosen in the picker shows as soon as the editor is
    // back.
    showPlaceOnSmallMap();
}

// The counterpart of viewWillAppear: the keyboard block is released, and the tag table is hidden
// so that it does not show while the editor leaves.
void MoodRecordEditViewController::viewWillDisappear(bool animated) {
    MoodViewController::viewWillDisappear(animated);
    KeyboardInfo::sharedKeyboardInfo().setKeyboardHeightChangedBlock({});
    view()->setClipsToBounds(!shouldKeepStatusBarBackground_);
    setUtilityViewsHidden(true);
}

void MoodRecordEditViewController::viewDidDisappear(bool animated) {
    MoodViewController::viewDidDisappear(animated);
    // The reminder path slows the window down to show the editor leave.
    if (auto window = ui::Application::shared().keyWindow()) window->layer()->setSpeed(1);
}

// A record can be written only if it is set, not deleted and belongs to the main context. The test
// is repeated at each save, because the entry may be deleted elsewhere while the editor is open.
bool MoodRecordEditViewController::recordIsUsable() const {
    auto delegate = MoodAppDelegate::sharedDelegate();
    return recordInEdit_ && !recordInEdit_->isDeleted() && delegate &&
           recordInEdit_->managedObjectContext() == delegate->managedObjectContext().get();
}

// False means that applying the state to the record failed, and done() then keeps the editor open.
// True means that the editor may close, which includes the cases where there is nothing to save:
// no current state, or an entry that is gone.
bool MoodRecordEditViewController::saveChanges() {
    if (timePickerContainer_) setPickerViewVisible(false, currentInterfaceOrientation(), false);
    // The focus returns to the note only when it is in a window, as a save from the background may
    // find the view not loaded or covered. done() takes the focus away again after a successful
    // save.
    if (moodTextView_ && isViewLoaded() && moodTextView_->window()) moodTextView_->becomeFirstResponder();
    if (!currentState_) return true;
    if (!recordIsUsable()) {
        foundation::logWarning(kLogCategory, "the entry is gone or not of the main context; nothing saved");
        return true;
    }
    if (!currentState_->applyToRecord(recordInEdit_)) return false;
    MoodWatchHelper::sharedHelper()->saveData();
    return true;
}

// Saves first and leaves only on success. The tag table and the status bar flag are changed before
// the save, so a failure has to put both back.
void MoodRecordEditViewController::done() {
    setUtilityViewsHidden(true);
    shouldKeepStatusBarBackground_ = false;
    if (!saveChanges()) {
        // Not saved: the entry stays on screen as it is, for Done again or Cancel.
        shouldKeepStatusBarBackground_ = true;
        setUtilityViewsHidden(false);
        return;
    }
    stopObserving();
    if (moodTextView_) moodTextView_->resignFirstResponder();
    auto weakSelf = std::weak_ptr<MoodRecordEditViewController>(sharedAs<MoodRecordEditViewController>());
    // The delegate is told after the turn to portrait, so the screen below is shown upright. When
    // the screen is upright already, this happens at once.
    rotateToPortraitWithCompletion([weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        if (auto delegate = self->delegate()) delegate->viewControllerDone(self);
    });
}

// Asks first, and changes nothing unless the answer is Yes. The steps after that depend on their
// order: the edits are dropped, the old values written back, the record released and the screen
// turned.
std::shared_ptr<ui::AlertController> MoodRecordEditViewController::cancel() {
    auto weakSelf = std::weak_ptr<MoodRecordEditViewController>(sharedAs<MoodRecordEditViewController>());
    return showAlert(foundation::localizedString("Attention!"),
                     foundation::localizedString("Your current editing progress will be lost. Are you sure?"),
                     foundation::localizedString("Yes"), foundation::localizedString("Cancel"),
                     [weakSelf](int64_t result) {
                         auto self = weakSelf.lock();
                         if (!self || result != kMoodAlertResultDone) return;
                         self->setUtilityViewsHidden(true);
                         self->shouldKeepStatusBarBackground_ = false;
                         // Dropped before anything else is written, so that a move to the
                         // background during the closing animation finds no state in saveChanges
                         // and cannot bring the edits back.
                         self->currentState_.reset();
                         self->stopObserving();
                         if (!self->recordIsUsable()) {
                             foundation::logWarning(kLogCategory, "the entry is gone; nothing given back");
                         } else if (self->initialState_) {
                             // An entry that did not exist before the editor opened is also taken
                             // from the location helper, so a fix arriving late has no record to
                             // go to.
                             if (!self->initialState_->existing()) LocationHelper::sharedInstance()->setRecord(nullptr);
                             // Needed even if Done was never pressed, since a picked photo or a
                             // move to the background may already have saved edits to the record.
                             self->initialState_->applyToRecord(self->recordInEdit_);
                         }
                         self->recordInEdit_.reset();
                         if (self->moodTextView_) self->moodTextView_->resignFirstResponder();
                         self->rotateToPortraitWithCompletion([weakSelf] {
                             auto me = weakSelf.lock();
                             if (!me) return;
                             if (auto delegate = me->delegate()) delegate->viewControllerDidCancel(me);
                         });
                     });
}

// The mark is only for entries that existed before the editor opened. Writing a new entry for the
// first time does not count as an edit.
void MoodRecordEditViewController::markEdited() {
    if (initialState_ && initialState_->existing() && currentState_) currentState_->setWasEdited(true);
}

void MoodRecordEditViewController::textViewDidChange(ui::TextView& textView) {
    checkTagCompletion();
    cancelDatePickingForCompletionList();
    // The state follows the note on each change, so saveChanges works from currentState_ and never
    // has to read the text view.
    if (currentState_) currentState_->setComment(textView.text());
    updateLinesHeight();
    markEdited();
    insertUnitAfterTypedColon(textView);
}

// Also lays the screen out again, which works out anew the areas that the note's text flows
// around. Before the view is loaded only the image is set.
void MoodRecordEditViewController::setMoodPhotoThumb(const graphics::Image& thumb) {
    if (faceImage_) faceImage_->setImage(thumb);
    if (isViewLoaded()) updateOrientationTo(currentInterfaceOrientation(), false);
}

// Built on first use and then kept, so each change of the date reuses one formatter. With relative
// formatting, near days appear as words such as "Today" where the language has them.
foundation::DateFormatter& MoodRecordEditViewController::dateFormatter() {
    if (!dateFormatter_) {
        dateFormatter_.emplace();
        dateFormatter_->setDateStyle(foundation::DateFormatterStyle::Medium);
        dateFormatter_->setTimeStyle(foundation::DateFormatterStyle::Short);
        dateFormatter_->setDoesRelativeDateFormatting(true);
    }
    return *dateFormatter_;
}

void MoodRecordEditViewController::setDateValue(const foundation::Date& date) {
    if (dateButton_) dateButton_->setTitle(dateFormatter().stringFromDate(date), ui::ControlStateNormal);
}

void MoodRecordEditViewController::setUtilityViewsHidden(bool hidden) {
    if (tagTableContainer_) tagTableContainer_->setHidden(hidden);
    if (tagTable_) tagTable_->setHidden(hidden);
}

// Layout ------------------------------------------------------------------------------------------------------

double MoodRecordEditViewController::screenWidth() const {
    const auto size = ui::Screen::main().bounds().size;
    return size.width;
}

double MoodRecordEditViewController::screenHeight() const {
    const auto size = ui::Screen::main().bounds().size;
    return size.height;
}

ui::InterfaceOrientation MoodRecordEditViewController::currentInterfaceOrientation() const {
    return ui::Application::shared().statusBarOrientation();
}

// The one place where the main views get their frames. It can be called at any time and repeated
// freely, because positions are worked out afresh from the orientation, the device class and the
// present state. useEnsure is true when called for a rotation, and then also settles widths that
// are otherwise left alone in landscape.
void MoodRecordEditViewController::updateOrientationTo(O o, bool useEnsure) {
    if (!isViewLoaded()) return;
    const int deviceClass = MoodDeviceClass();
    const bool turned = landscape(o);
    // There are three cases. Classes from 5 up use the measured keyboard height, while lower
    // classes use fixed figures, one set upright (caseB) and one turned.
    const bool caseA = deviceClass >= 5;
    const bool caseB = !caseA && !turned;
    const double V = view()->bounds().size.height;
    const double K = caseA ? KeyboardInfo::sharedKeyboardInfo().keyboardHeight() : (caseB ? 333 : 265);
    const double T = caseA ? (turned ? 56 : 75) : (caseB ? 101 : 56);
    // Q is the height left between the top bar and the keyboard. Class 3 upright in a view 812
    // high gives 812 - 333 - 101 = 378. Turned, in a view 375 high, it is 375 - 265 - 56 + 58 =
    // 112.
    const double Q = V - K - T + (turned ? 58 : 0);
    const double N = turned ? 32 : 44;
    const double S = caseB ? 45 : 20;
    const graphics::Rect bounds = turned ? MobileUsable::mainScreenBoundsLandscape() : MobileUsable::mainScreenBoundsPortrait();

    layoutPickerButtons(o);
    if (aboveKeyboardView_) {
        aboveKeyboardView_->setY(T);
        aboveKeyboardView_->setHeight(Q);
    }
    // The bar is the navigation row plus the strip above it: 44 + 45 = 89 for the lower classes
    // upright, 32 + 20 = 52 for any class turned.
    if (topBarBackgroundView_) topBarBackgroundView_->setHeight(N + S);
    if (navBarContainer_) {
        if (caseA) navBarContainer_->setHeight(N);
        else if (caseB) navBarContainer_->setFrame({0, 44, navBarWidth(deviceClass, false), 44});
        else navBarContainer_->setFrame({50, 20, navBarWidth(deviceClass, true), 32});
    }
    if (photoContainer_) photoContainer_->setY(turned ? 0 : 8);
    if (locationContainer_ && photoContainer_)
        locationContainer_->setY(turned ? photoContainer_->height() - 4 : photoContainer_->height() + 4);
    if (backgroundView_ && caseB) backgroundView_->setY(0);
    if (topBackgroundView_) {
        double width = 298;
        // After the first appearance the card follows the screen with 22 points to spare, so 375
        // gives 353. Before that it is 298, or a fixed landscape width during a rotation.
        if (wasViewWillAppear_) width = bounds.size.width - 22;
        else if (turned && useEnsure) width = MoodIsFourInchScreen() ? 546 : 458;
        topBackgroundView_->setWidth(width);
    }
    if (dateClip_ && dateButton_) {
        if (caseA) {
            dateClip_->setY(turned ? 51 : 70);
            dateButton_->setY(turned ? 51 : 70);
        } else if (caseB) {
            dateClip_->setOrigin({29, 96});
            dateButton_->setOrigin({25, 96});
        } else {
            dateClip_->setOrigin({44, 51});
            dateButton_->setOrigin({40, 51});
        }
    }
    // Unless a tag is being edited, the tag editor is laid out again off screen. Without this a
    // rotation could bring it into view, as the screen's width changes.
    layoutTagEditFrameForOrientation(o, !isTagEditing_);
    if (statusBarView_) {
        if (!turned) statusBarView_->setWidth(screenWidth());
        else if (useEnsure) statusBarView_->setWidth(screenHeight());
    }
    if (moodTextView_) {
        double x = moodTextView_->x();
        if (deviceClass <= 4) x = turned ? 25 : 5;
        std::vector<graphics::Rect> exclusions;
        for (const auto& card : {photoContainer_, locationContainer_}) {
            // The note's text flows around these areas. Each is the card's frame moved 10 to the
            // left and up by half its height, so a card at (250, 8) sized 80 by 100 gives (240,
            // -42) with the same size.
            if (card) exclusions.push_back({card->x() - 10, card->y() - card->height() / 2, card->width(), card->height()});
        }
        moodTextView_->setExclusionRects(std::move(exclusions));
        // With completions showing, the note shrinks to a strip 22 high, and the tag table takes
        // the room below it. Otherwise it gets Q less 45, which is 333 for a Q of 378.
        const double height = completionOptions_.empty() ? Q - 45 : 22;
        // The width leaves six times x free. Upright at x = 5 in a view 375 wide it is 345, and
        // turned at x = 25 in a view 812 wide it is 662.
        moodTextView_->setFrame({x, 40, view()->bounds().size.width - 6 * x, height});
    }
    if (tagTableContainer_) {
        if (!completionOptions_.empty() && tagTable_) {
            refreshTagsList();
            tagTable_->reloadData();
        }
        // The table starts at 62, right under the shortened note (40 + 22). With no completions it
        // is moved down by a full screen height, out of sight.
        tagTableContainer_->setY(completionOptions_.empty() ? screenHeight() : 62);
    }
    if (tagTable_) {
        tagTable_->setY(8);
        tagTable_->setHeight(Q - 52);
    }
    // Comes after the table's own y and height are set, since the container's height is taken from
    // the table's lower edge.
    layoutTagTableWidth();
    // The date panel is left alone while the editor is closing, so the final turn to portrait does
    // not move it.
    if (!isClose_ && !isImagePickerOpen_ && timePickerContainer_) setFramePickerViewVisible(isPickerOpen_, o);
}

void MoodRecordEditViewController::layoutTagTableWidth() {
    if (!tagTableContainer_) return;
    // The rows are as wide as the screen, their delete buttons at its right edge: so is the list, from the
    // screen's left edge, and as high as its table, so that touches reach every row it shows.
    double left = 0;
    // Adds up the x offsets of the views between the container and the editor's view. If they are
    // 10 and 5, left is 15 and the container goes to x = -15, which is the screen's left edge.
    for (auto v = tagTableContainer_->superview(); v && v != view(); v = v->superview()) left += v->x();
    const double width = view()->bounds().width();
    const double height = tagTable_ ? tagTable_->frame().maxY() : tagTableContainer_->height();
    tagTableContainer_->setFrame({-left, tagTableContainer_->y(), width, height});
    for (const std::shared_ptr<ui::View>& inside : {std::static_pointer_cast<ui::View>(tagTable_),
                                                    std::static_pointer_cast<ui::View>(tagTableBackImageView_)})
        if (inside) inside->setFrame({0, inside->y(), width, inside->height()});
}

// Places the tag editor for an orientation. With behindScreen the same layout is moved one screen
// width to the right, so the panel waits out of sight at its proper height.
void MoodRecordEditViewController::layoutTagEditFrameForOrientation(O o, bool behindScreen) {
    if (!tagEditView_) return;
    const bool upright = o == O::Portrait || o == O::PortraitUpsideDown;
    const graphics::Rect bounds = upright ? MobileUsable::mainScreenBoundsPortrait() : MobileUsable::mainScreenBoundsLandscape();
    graphics::Rect frame = tagEditView_->frame();
    if (behindScreen) {
        frame = MobileUsable::layoutFrame(frame, bounds, 4);
        frame.origin.x += bounds.size.width;
    } else {
        frame = MobileUsable::layoutFrame(frame, bounds, 9);
    }
    struct Row {
        bool (*test)();
        double upright, turned;
    };
    static const Row kRows[] = {
        {&MobileUsable::isIphone4OrLesser, 60, 0}, {&MobileUsable::isIphone5, 120, 0},
        {&MobileUsable::isPhone6, 150, 50},        {&MobileUsable::isPhone6Plus, 255, 75},
        {&MobileUsable::isPhoneX, 280, 40},        {&MobileUsable::isPhoneX_Zoomed, 150, 10},
        {&MobileUsable::isPhone11, 288, 75},       {&MobileUsable::isPhone12Pro, 288, 75},
        {&MobileUsable::isPhone12ProMax, 288, 75},
    };
    // The first matching row sets the y, and the search stops there, so the order counts if two
    // tests hold at once. On a device that matches no row, the y from layoutFrame stays.
    for (const Row& row : kRows) {
        if (row.test()) {
            frame.origin.y = upright ? row.upright : row.turned;
            break;
        }
    }
    tagEditView_->setFrame(frame);
    // The dimming view covers the whole screen in the new orientation, whether the tag editor is
    // on screen or not.
    if (tagEditBackgroundView_) tagEditBackgroundView_->setFrame(bounds);
}

// Fits the note between its top edge and the keyboard, and is called when the keyboard's height
// changes.
void MoodRecordEditViewController::adaptateTextViewHeightToKeyboardHeightForIOS8AtOrientationIfCan(O o) {
    if (!moodTextView_) return;
    const bool upright = o == O::Portrait || o == O::PortraitUpsideDown;
    const graphics::Rect bounds = upright ? MobileUsable::mainScreenBoundsPortrait() : MobileUsable::mainScreenBoundsLandscape();
    // A null target means window coordinates, so y can be set against the screen and keyboard
    // heights whatever views the note is nested in.
    const double y = moodTextView_->convertRectTo(moodTextView_->bounds(), nullptr).origin.y;
    const double keyboard = KeyboardInfo::sharedKeyboardInfo().keyboardHeight();
    // Leaves 5 points above the keyboard. With a screen 812 high, y = 141 and a keyboard of 333,
    // the height is 333. With 375, 96 and 265 only 9 would remain, so the minimum of 26 applies
    // and a line of text stays visible.
    moodTextView_->setHeight(std::max(26.0, bounds.size.height - y - keyboard - 5));
}

void MoodRecordEditViewController::updateLinesHeight() {
    if (!linesView_ || !moodTextView_) return;
    // The 512 beyond the text keeps lines in view below a short note and when it is scrolled past
    // its end. textViewDidChange calls this after each change, so the lines grow with the text.
    linesView_->setHeight(moodTextView_->contentSize().height + 512);
    if (MoodIsFourInchScreen()) linesView_->setWidth(screenHeight());
}

// Rotation ----------------------------------------------------------------------------------------------------

bool MoodRecordEditViewController::shouldAutorotateToInterfaceOrientation(O orientation) const {
    // Portrait is the only answer until viewDidAppear allows landscape, and again once
    // rotateToPortraitWithCompletion has begun. In between, just the upside-down position is
    // refused.
    return allowsLandscape_ ? orientation != O::PortraitUpsideDown : orientation == O::Portrait;
}

ui::InterfaceOrientation MoodRecordEditViewController::preferredInterfaceOrientationForPresentation() const {
    return allowsLandscape_ ? MoodViewController::preferredInterfaceOrientationForPresentation() : O::Portrait;
}

// Reached from the system's rotation and also called directly by rotateToPortraitWithCompletion,
// so both get the same layout.
void MoodRecordEditViewController::willAnimateRotationToInterfaceOrientation(O orientation, double duration) {
    MoodViewController::willAnimateRotationToInterfaceOrientation(orientation, duration);
    updateOrientationTo(orientation, true);
    isRotated_ = true;
}

void MoodRecordEditViewController::viewWillTransitionToSize(graphics::Size size, ui::TransitionCoordinator& coordinator) {
    MoodViewController::viewWillTransitionToSize(size, coordinator);
    auto weakSelf = std::weak_ptr<MoodRecordEditViewController>(sharedAs<MoodRecordEditViewController>());
    coordinator.animateAlongsideTransition([weakSelf] {
        if (auto self = weakSelf.lock()) {
            // The orientation is read when the block runs and not when it is handed over, so the
            // layout uses the value that holds during the transition.
            self->updateOrientationTo(self->currentInterfaceOrientation(), true);
            self->isRotated_ = true;
        }
    });
}

void MoodRecordEditViewController::didRotateFromInterfaceOrientation(O from) {
    MoodViewController::didRotateFromInterfaceOrientation(from);
    ui::Application::shared().setStatusBarHidden(false, false);
}

// Turns the screen upright if needed and then runs the completion, at once if it is upright
// already and otherwise after the animation. If the editor is destroyed in the meantime, the
// completion is dropped.
void MoodRecordEditViewController::rotateToPortraitWithCompletion(std::function<void()> completion) {
    auto& application = ui::Application::shared();
    if (application.statusBarOrientation() == O::Portrait) {
        if (completion) completion();
        return;
    }
    const double d = application.statusBarOrientationAnimationDuration();
    // Read before the status bar is turned below, because didRotateFromInterfaceOrientation must
    // be told the old orientation at the end.
    const O p = application.statusBarOrientation();
    // Cleared before the device's orientation is set, so the editor accepts no landscape position
    // while it closes.
    allowsLandscape_ = false;
    view()->setClipsToBounds(true);
    willRotateToInterfaceOrientation(O::Portrait, d);
    application.setStatusBarOrientation(O::Portrait, true);
    if (moodTextView_) moodTextView_->resignFirstResponder();
    ui::Device::current().setOrientation(O::Portrait);
    auto weakSelf = std::weak_ptr<MoodRecordEditViewController>(sharedAs<MoodRecordEditViewController>());
    ui::animate(
        d, 0, ui::AnimationOptionBeginFromCurrentState,
        [&] {
            view()->setTransform(graphics::AffineTransform::identity());
            view()->setFrame({0, 0, screenWidth(), screenHeight()});
            // Must come before the next call, which ends in updateOrientationTo. That method tests
            // isClose_ to decide whether to lay out the date panel.
            isClose_ = true;
            willAnimateRotationToInterfaceOrientation(O::Portrait, d);
        },
        [weakSelf, p, completion](bool) {
            auto self = weakSelf.lock();
            if (!self) return;
            // done() and cancel() have cleared the flag by now, so clipping stays on after either
            // of them.
            self->view()->setClipsToBounds(!self->shouldKeepStatusBarBackground_);
            self->didRotateFromInterfaceOrientation(p);
            self->view()->setFrame({0, 0, self->screenWidth(), self->screenHeight()});
            ui::Application::shared().setStatusBarOrientation(O::Portrait, false);
            if (completion) completion();
        });
}
