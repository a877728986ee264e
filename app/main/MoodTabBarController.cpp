/*
 * Runs the main tabbed screen, in which a page controller shows one of four child screens. The tab
 * buttons ask buttonGroup for leave, which may bring up the passcode prompt, and report a change
 * to buttonGroupSelectionChanged. Every switch ends in setCurrentController, which turns the page
 * and brings the buttons into line. History and Summary are enabled only while the diary holds an
 * entry, which is checked again on model and sync notifications. Shells must be created through
 * make, since doInit builds the children that viewDidLoad relies on.
 */
#include "app/main/MoodTabBarController.h"

#include <algorithm>

#include "app/core/support/MobileUsable.h"
#include "app/core/support/MobileUsableDevice.h"
#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodModel.h"
#include "app/core/MoodTutorialViewController.h"
#include "app/history/MoodHistoryViewController.h"
#include "app/history/MoodMapViewController.h"
#include "app/lock/MoodPassInputViewController.h"
#include "app/recording/MoodCaptureViewController.h"
#include "app/recording/MoodWatchHelper.h"
#include "app/settings/MoodHelpViewController.h"
#include "app/settings/MoodSettingsViewController.h"
#include "app/statistics/MoodSummaryViewController.h"
#include "app/sync/MoodSyncManager.h"
#include "platform/data/FetchRequest.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/TrackingAuthorization.h"
#include "platform/ui/Application.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Window.h"

namespace {


// The Summary screen leaves room for the bar on the phones with a home button.
double summaryBarAllowance(int family) {
    // The result is taken off the height of the Summary view; 0 tells setCurrentController to
    // leave its frame alone.
    if (family == 6) return 60;
    if (family == 5) return 80;
    return 0;
}

bool diaryHoldsAnEntry() {
    auto delegate = MoodAppDelegate::sharedDelegate();
    auto context = delegate ? delegate->managedObjectContext() : nullptr;
    if (!context) return false;
    data::FetchRequest request(kMoodRecordEntityName);
    // Only the existence of an entry matters, so one row is enough however long the diary is.
    request.fetchLimit = 1;
    foundation::Error error;
    // A failed fetch counts as an empty diary.
    return !context->executeFetchRequest(request, &error).empty();
}

}  // namespace

std::shared_ptr<MoodTabBarController> MoodTabBarController::make(const std::string& nibName,
                                                                 std::shared_ptr<foundation::Bundle> bundle) {
    auto shell = std::make_shared<MoodTabBarController>(nibName, std::move(bundle));
    // Set-up waits until a shared_ptr owns the shell, because sharedAs, which the methods use to
    // make weak references, cannot work inside a constructor.
    shell->doInit();
    return shell;
}

MoodTabBarController::MoodTabBarController(const std::string& nibName, std::shared_ptr<foundation::Bundle> bundle)
    : MoodViewController(nibName, std::move(bundle)) {}

MoodTabBarController::~MoodTabBarController() {
    observers_.clear();
    // A pending passcode request holds its own reference to the button group, so the group can
    // outlive the shell and must not keep a pointer to it.
    buttonGroupController_->setDelegate(nullptr);
}

void MoodTabBarController::doInit() {
    captureController_ = std::make_shared<MoodCaptureViewController>("MoodCaptureViewController");
    historyController_ = std::make_shared<MoodHistoryViewController>("MoodHistoryViewController");
    summaryController_ = std::make_shared<MoodSummaryViewController>("MoodSummaryViewController");
    mapController_ = std::make_shared<MoodMapViewController>("MoodMapViewController");
    captureController_->setTitle(foundation::localizedString("Capture"));
    historyController_->setTitle(foundation::localizedString("History"));
    summaryController_->setTitle(foundation::localizedString("Summary"));
    mapController_->setTitle(foundation::localizedString("Map"));

    pageController_ = std::make_shared<ui::PageViewController>(
        ui::PageTransitionStyle::PageCurl, ui::PageNavigationOrientation::Horizontal, ui::PageSpineLocation::Min);
    addChildViewController(pageController_);
    pageController_->didMoveToParentViewController(this);

    // The position in this list is the tab index: 0 Capture, 1 History, 2 Summary, 3 Map. showTab,
    // buttonGroup and the selected button all use it, so the order must match both the Tab values
    // and the buttons.
    controllers_ = {captureController_, historyController_, summaryController_, mapController_};
    // Chosen before the view exists; viewDidLoad later puts this screen on the page controller.
    currentController_ = captureController_;

    auto center = foundation::NotificationCenter::defaultCenter();
    // The observers go with the shell, so `this` never outlives them.
    observers_.push_back(center->addObserver(kMoodModelHasChangedNotification,
                                             [this](const foundation::Notification&) { checkSummaryAvailability(); }));
    // Sync notifications only refresh the buttons, whereas a model change can also send the user
    // back to Capture.
    for (const char* name : {kTVSSyncActivityDidEndNotification, kTVSSyncActivityDidDataMergingEndNotification}) {
        observers_.push_back(
            center->addObserver(name, [this](const foundation::Notification&) { checkSummaryAvailabilityForSync(); }));
    }
    checkSummaryAvailability();
}

void MoodTabBarController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    bindings.outlet("contentView", contentView_);
    bindings.collection("tabButtons", tabButtons_);
    bindings.outlet("historyButton", historyButton_);
    bindings.outlet("summaryButton", summaryButton_);
    bindings.outlet("barBorderImageView", barBorderImageView_);
    bindings.action("showSettings", [this](ui::Control&) { showSettings(); });
    bindings.action("showTutorial", [this](ui::Control&) { showTutorial(); });
}

void MoodTabBarController::viewDidLoad() {
    MoodViewController::viewDidLoad();
    // The buttons must be in place before the group is awakened by hand. The delegate comes last,
    // so nothing selected while awakening is reported to the shell.
    buttonGroupController_->setButtons(tabButtons_);
    buttonGroupController_->awakeFromNib();
    buttonGroupController_->setDelegate(this);

    MoodWatchHelper::sharedHelper()->saveData();
    checkTutorial();

    if (contentView_) {
        auto pages = pageController_->view();
        // Bounds rather than frame, since the pages are placed in the content view's own
        // coordinates; the mask makes them follow its later size changes.
        pages->setFrame(contentView_->bounds());
        pages->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
        contentView_->addSubview(pages);
    }
    setCurrentController(currentController_, false);
    // The first availability check ran in doInit, before the buttons were bound, so its result is
    // applied to them here.
    updateTabButtons();

    if (barBorderImageView_) barBorderImageView_->setImage(ui::imageNamed("moodTabBarBorder7"));
    const int family = MoodDeviceClass();
    if (family >= 0 && family <= 4) view()->setBackgroundPatternImage(ui::imageNamed("moodTexturePaper"));
    if (family == 4) buttonGroupController_->setChangeWidth(true);

    requestTrackingPermission();
}

long MoodTabBarController::indexOf(const std::shared_ptr<ui::ViewController>& controller) const {
    auto found = std::find(controllers_.begin(), controllers_.end(), controller);
    // -1 means the controller is not one of the tabs, which also covers null.
    return found == controllers_.end() ? -1 : long(found - controllers_.begin());
}

void MoodTabBarController::showTab(Tab tab, bool animated) {
    // The cast to an unsigned type lets one comparison reject both ends of the range, as a
    // negative value becomes a huge one.
    if (std::size_t(tab) < controllers_.size()) setCurrentController(controllers_[std::size_t(tab)], animated);
}

void MoodTabBarController::selectRecordInHistory(const std::optional<std::string>& uniqueIdentifier) {
    if (!historyController_) return;
    // This only stores the selection; bringing the History screen to the front takes a separate
    // showTab call.
    historyController_->setSelectedMoodRecordUniqueIdentifier(uniqueIdentifier);
    historyController_->setSelectedMoodRecordIndex(-2);
}

void MoodTabBarController::readHistoryListAhead() {
    if (historyController_) historyController_->readListAhead();
}

void MoodTabBarController::setCurrentController(const std::shared_ptr<ui::ViewController>& controller, bool animated) {
    if (!controller) return;
    auto previous = currentController_;
    // Set before the page turns, so preferredStatusBarStyle already answers for the new screen
    // during the transition.
    currentController_ = controller;
    const long newIndex = indexOf(controller);
    const long oldIndex = indexOf(previous);

    auto window = ui::Application::shared().keyWindow();
    // Touches stay off for the length of the turn, so that a second tap cannot start another one
    // halfway. The completion below turns them on again.
    if (window) window->setUserInteractionEnabled(false);

    if (controller == summaryController_) {
        const double allowance = summaryBarAllowance(MoodDeviceClass());
        if (allowance > 0) {
            // Worked out at each visit from the current bounds: with family 5 and a height of 667,
            // the Summary view gets 587.
            const auto size = view()->bounds().size;
            summaryController_->view()->setFrame({0, 0, size.width, size.height - allowance});
        }
    }

    // The page turns the way the tabs lie: from History (1) to Map (3) goes forward, from Map to
    // Capture (0) goes back. Choosing the current tab again counts as backward.
    const auto direction = newIndex <= oldIndex ? ui::PageNavigationDirection::Reverse
                                                : ui::PageNavigationDirection::Forward;
    // Each turn takes a new number. If turn 8 begins before turn 7 has ended, the completion of 7
    // sees 8 and leaves touches off, and the completion of 8 restores them.
    const unsigned generation = ++transitionGeneration_;
    std::weak_ptr<ui::Window> weakWindow = window;
    auto weakSelf = std::weak_ptr<MoodTabBarController>(sharedAs<MoodTabBarController>());
    pageController_->setViewControllers({controller}, direction, animated, [weakSelf, weakWindow, generation](bool) {
        auto self = weakSelf.lock();
        // A later turn that has begun keeps the window closed to touches until it ends.
        if (self && self->transitionGeneration_ != generation) return;
        // Reached even when the shell is gone, since the window may live on and would otherwise
        // stay deaf to touches.
        if (auto shown = weakWindow.lock()) shown->setUserInteractionEnabled(true);
    });
    // Switches made from code have to move the selected button too, not just those that began with
    // a tap.
    buttonGroupController_->setSelectedButtonIndex(newIndex);
}

void MoodTabBarController::updateTabButtons() {
    // The null checks matter because doInit gets here before the interface is bound; the flag then
    // waits for viewDidLoad.
    if (historyButton_) historyButton_->setEnabled(isSummaryAvailable_);
    if (summaryButton_) summaryButton_->setEnabled(isSummaryAvailable_);
}

void MoodTabBarController::checkSummaryAvailabilityForSync() {
    // The old value is kept so that checkSummaryAvailability can tell a diary that has just become
    // empty from one that was empty already.
    isSummaryAvailableBefore_ = isSummaryAvailable_;
    isSummaryAvailable_ = diaryHoldsAnEntry();
    updateTabButtons();
}

void MoodTabBarController::checkSummaryAvailability() {
    if (!foundation::isMainThread()) return;
    checkSummaryAvailabilityForSync();
    // Only the change from filled to empty moves the user, for instance when the last entry is
    // deleted while Summary is open. A diary that stays empty leaves the current screen alone.
    if (isSummaryAvailableBefore_ && !isSummaryAvailable_) setCurrentController(captureController_, true);
}

// Tells the group whether it may select the tab at once. Capture needs no passcode. For the others
// the answer is yes only if access is granted without a prompt; otherwise the group is told no,
// and a later grant completes the switch from the callback.
bool MoodTabBarController::buttonGroup(ButtonGroupController& group, long index) {
    (void)group;
    if (index == CaptureTab) return true;
    // Shared rather than local, because the callback may run after this method has returned.
    auto allowedNow = std::make_shared<bool>(false);
    auto weakSelf = std::weak_ptr<MoodTabBarController>(sharedAs<MoodTabBarController>());
    auto sharedGroup = buttonGroupController_;
    MoodPassInputViewController::requestPassCodeFromViewController(
        sharedAs<MoodTabBarController>(), true,
        [allowedNow, weakSelf, sharedGroup, index](bool granted, bool withoutPrompt) {
            if (!granted) return;
            if (withoutPrompt) {
                *allowedNow = true;
                return;
            }
            auto self = weakSelf.lock();
            if (!self || index < 0 || index >= long(self->controllers_.size())) return;
            // The group was refused when the tap came in, so after a successful prompt both the
            // button and the page have to be set here.
            sharedGroup->setSelectedButtonIndex(index);
            self->setCurrentController(self->controllers_[std::size_t(index)], false);
        },
        nullptr);
    // Read as soon as the request returns, so it is true only if the callback has already run and
    // granted access without a prompt.
    return *allowedNow;
}

void MoodTabBarController::buttonGroupSelectionChanged(ButtonGroupController& group) {
    const long index = group.selectedButtonIndex();
    // Also covers a group with nothing selected, if its index is negative.
    if (index < 0 || index >= long(controllers_.size())) return;
    setCurrentController(controllers_[std::size_t(index)], true);
}

void MoodTabBarController::presentInModalStack(const std::shared_ptr<ui::ViewController>& root) {
    auto stack = std::make_shared<MoodPortraitOnlyNavigationController>(root);
    stack->setNavigationBarHidden(true, false);
    presentViewController(stack, true);
}

void MoodTabBarController::showSettings() {
    // The completion fills the slot; the after-dismiss block presents what it holds once the prompt is gone.
    auto slot = std::make_shared<std::shared_ptr<MoodSettingsViewController>>();
    auto weakSelf = std::weak_ptr<MoodTabBarController>(sharedAs<MoodTabBarController>());
    MoodPassInputViewController::requestPassCodeFromViewController(
        sharedAs<MoodTabBarController>(), true,
        [weakSelf, slot](bool granted, bool withoutPrompt) {
            // The prompt may outlast the shell, hence the weak reference. After a refusal the slot
            // stays empty and the second block presents nothing.
            auto self = weakSelf.lock();
            if (!granted || !self) return;
            *slot = std::make_shared<MoodSettingsViewController>("MoodSettingsViewController");
            (*slot)->setDelegate(self);
            // With no prompt on screen there is no dismissal to wait for, so the settings are
            // presented straight away.
            if (withoutPrompt) self->presentInModalStack(*slot);
        },
        [weakSelf, slot] {
            auto self = weakSelf.lock();
            if (self && *slot) self->presentInModalStack(*slot);
        });
}

void MoodTabBarController::showTutorial() {
    auto help = std::make_shared<MoodHelpViewController>("MoodHelpViewController");
    help->setDelegate(sharedAs<MoodTabBarController>());
    presentInModalStack(help);
}

void MoodTabBarController::viewControllerDone(const std::shared_ptr<ui::ViewController>& controller) {
    (void)controller;
    // Settings, help and the tutorial all name the shell as their delegate, so this one dismissal
    // serves whichever of them is on show.
    dismissViewController(true);
}

ui::StatusBarStyle MoodTabBarController::preferredStatusBarStyle() const {
    return currentController_ ? currentController_->preferredStatusBarStyle() : MoodViewController::preferredStatusBarStyle();
}

void MoodTabBarController::checkTutorial() {
    auto defaults = foundation::UserDefaults::standard();
    const bool completed = defaults->boolForKey(kMoodTutorialCompletedKey);
    // Both flags must be set to skip the tour. With only the first set, the sync page is shown;
    // without the first, the whole tour runs, whatever the second says.
    if (completed && defaults->boolForKey(kMoodTutorialSyncCompletedKey)) return;
    auto tutorial = std::make_shared<MoodTutorialViewController>();
    tutorial->setDelegate(sharedAs<MoodTabBarController>());
    // Once the tour has been seen, only its last page (sync) is still to be shown.
    tutorial->setShowSyncPage(completed);
    presentViewController(tutorial, false);
}

void MoodTabBarController::requestTrackingPermission() {
    using services::TrackingAuthorization;
    using services::TrackingAuthorizationStatus;
    // Systems before 14.0 have no permission prompt, so tracking is configured directly, unless
    // that has already been done.
    if (!MoodSystemVersionAtLeast(14.0)) {
        auto delegate = MoodAppDelegate::sharedDelegate();
        if (delegate && !delegate->trackingConfigured()) delegate->configureTracking();
        return;
    }
    // Any other status is start-up's business: it configures analytics itself when tracking was allowed.
    if (TrackingAuthorization::trackingAuthorizationStatus() != TrackingAuthorizationStatus::NotDetermined) return;
    TrackingAuthorization::requestTrackingAuthorization([](TrackingAuthorizationStatus status) {
        if (status != TrackingAuthorizationStatus::Authorized) return;
        // The answer may arrive on another thread, so configuration is passed to the main queue,
        // and the delegate is looked up only once it runs there.
        foundation::Queue::main()->async([] {
            if (auto delegate = MoodAppDelegate::sharedDelegate()) delegate->configureTracking();
        });
    });
}
