/*
 * Turns a tap on one of ten level rows into a stored entry with its editor open, and keeps enough
 * in the user defaults to reopen that editor after a relaunch. selectMenu inserts the record,
 * remembers its URI and identifier, saves and presents the editor; checkForRecordBeingCreated
 * later reads the two keys back and either presents the same entry, drops the keys or leaves them.
 * The editor reports back through viewControllerDone or viewControllerDidCancel, and both end by
 * clearing the keys. The rows are rebuilt on each appearance and whenever the model changes.
 */
#include "app/recording/MoodCaptureViewController.h"

#include "app/core/MoodAppDelegate.h"
#include "app/core/MoodTabBarShell.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "app/recording/MoodMenu.h"
#include "app/recording/MoodMenuItemView.h"
#include "app/recording/MoodRecordEditViewController.h"
#include "app/recording/MoodRecordState.h"
#include "platform/data/Model.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/RatingPrompt.h"
#include "platform/ui/Screen.h"

namespace {
constexpr const char* kLogCategory = "MoodCaptureViewController";
}  // namespace

MoodCaptureViewController::MoodCaptureViewController(const std::string& nibName,
                                                     std::shared_ptr<foundation::Bundle> bundle)
    : MoodViewController(nibName, std::move(bundle)) {}

void MoodCaptureViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    bindings.outlet("menu", menu_);
    bindings.outlet("topView", topView_);
    bindings.action("selectMenu", [this](ui::Control&) { selectMenu(); });
}

void MoodCaptureViewController::viewDidLoad() {
    MoodViewController::viewDidLoad();
    auto paper = ui::imageNamed("moodTexturePaper");
    view()->setBackgroundPatternImage(paper);
    if (topView_) topView_->setBackgroundPatternImage(paper);
    // The observer's closure holds the controller weakly, so the subscription does not keep it
    // alive, and a notification that comes after its end does nothing.
    auto weakSelf = std::weak_ptr<MoodCaptureViewController>(sharedAs<MoodCaptureViewController>());
    modelObserver_ = foundation::NotificationCenter::defaultCenter()->addObserver(
        kMoodModelHasChangedNotification, [weakSelf](const foundation::Notification&) {
            if (auto self = weakSelf.lock()) self->updateColors();
        });
}

void MoodCaptureViewController::viewWillAppear(bool animated) {
    MoodViewController::viewWillAppear(animated);
    updateColors();
}

void MoodCaptureViewController::viewDidAppear(bool animated) {
    MoodViewController::viewDidAppear(animated);
    // -1 stands for no row; selectMenu rejects it in its range check, so clearing the selection
    // cannot create an entry.
    if (menu_) menu_->setSelectedView(-1, true);
}

void MoodCaptureViewController::updateColors() {
    if (!menu_) return;
    menu_->setViews({});
    const double h = MoodMenuRowHeight();
    auto frame = menu_->frame();
    // The height is exactly ten rows, so the last one, starting at 9 * h, ends on the lower edge.
    // A screen 320 wide gives rows 300 wide.
    frame.size = {ui::Screen::main().bounds().size.width - 20, 10 * h};
    menu_->setFrame(frame);
    if (!foundation::isMainThread()) return;
    auto levels = MoodLevelsPresentation::defaultMoodLevels();
    std::vector<std::shared_ptr<MoodMenuItemView>> rows;
    for (int i = 0; i < 10; ++i) {
        // The highest level is on top: i = 0 gives level 10 and i = 9 gives level 1. selectMenu
        // uses the same formula to turn a row back into a level, so the two must change together.
        const int level = 10 - i;
        auto presentation = levels->presentationForMoodLevel(level);
        // A level without a presentation still gets a row, grey and without a caption, because
        // skipping it would shift the rows below and break the link between index and level.
        auto row = std::make_shared<MoodCaptureLevelView>(graphics::Rect{0, h * i, frame.size.width, h},
                                                          presentation ? presentation->baseColor() : graphics::Color::gray(0.5),
                                                          presentation ? presentation->text().value_or("") : "");
        row->setAccessibilityIdentifier("moodLevel" + std::to_string(level));
        rows.push_back(row);
    }
    menu_->setViews(std::move(rows));
}

// Does all its checks before inserting anything, so a tap that is turned down leaves no objects
// behind in the context.
void MoodCaptureViewController::selectMenu() {
    if (!menu_) return;
    const int64_t index = menu_->selectedView();
    // Keeps the level set below within 1 to 10.
    if (index < 0 || index > 9) return;
    auto delegate = MoodAppDelegate::sharedDelegate();
    if (!delegate) return;
    // A second tap while the editor is on its way would make an entry nobody sees.
    if (auto root = delegate->navigationController(); root && root->presentedViewController()) return;
    auto context = delegate->managedObjectContext();
    if (!context) return;
    auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
    auto description = context->insert<MoodDescription>(kMoodDescriptionEntityName);
    if (!record || !description) return;
    record->setMoodDescription(description);
    // Row 3, the fourth from the top, becomes level 7.
    record->setMoodLevel(10 - index);
    record->setDate(foundation::Date::now());
    // The entry is remembered before its first save, under the ID that save keeps: a program ended at any
    // moment after the record reached the store reopens its editor. Keys naming a record never stored are
    // dropped by the next launch that reads the store.
    foundation::Error error;
    // The URI is stored as text and must still name the record after a relaunch, so the permanent
    // ID is needed before the URI is taken. If it cannot be had, the keys are written after the
    // save instead, at the end of this method.
    const bool permanent = context->obtainPermanentIDs({record, description}, &error);
    if (permanent) rememberRecordInCreation(record);
    else foundation::logWarning(kLogCategory, "no permanent ID before the save: " + error.localizedDescription());
    delegate->saveContext();
    presentEditControllerWithRecord(record, true);
    if (!permanent) rememberRecordInCreation(record);
}

void MoodCaptureViewController::rememberRecordInCreation(const std::shared_ptr<MoodRecord>& record) {
    auto defaults = foundation::UserDefaults::standard();
    defaults->setObject(kMoodRecordInCreationKey, foundation::Value(record->objectID().URIRepresentation()));
    defaults->setObject(kMoodRecordInCreationUniqueIdentifierKey, foundation::Value(record->uniqueIdentifier().value_or("")));
    // Written out at once, as the keys have to outlast a program that ends right after this call.
    defaults->synchronize();
}

// Serves new and reopened entries alike. Without a delegate or navigation controller it returns
// quietly and leaves the keys as they are.
void MoodCaptureViewController::presentEditControllerWithRecord(const std::shared_ptr<MoodRecord>& record, bool animated) {
    auto delegate = MoodAppDelegate::sharedDelegate();
    if (!delegate || !delegate->navigationController()) return;
    auto editor = std::make_shared<MoodRecordEditViewController>("MoodRecordEditViewController");
    editor->setRecordInEdit(record);
    // The initial state comes from no record and the current one from the entry, even when the
    // entry is reopened after a relaunch.
    editor->setInitialState(MoodRecordState::initWithStateOfRecord(nullptr));
    editor->setCurrentState(MoodRecordState::initWithStateOfRecord(record));
    // This is the way back: through it the editor's closing reaches the two callbacks below, which
    // clear the keys.
    editor->setDelegate(std::dynamic_pointer_cast<CVModalViewControllerDelegate>(sharedAs<MoodCaptureViewController>()));
    delegate->navigationController()->presentViewController(editor, animated);
    // Done shows the History: it reads its list while the editor is up rather than when Done is tapped.
    if (auto tabBar = delegate->tabBarShell()) tabBar->readHistoryListAhead();
}

void MoodCaptureViewController::checkForRecordBeingCreated() {
    auto defaults = foundation::UserDefaults::standard();
    auto uri = defaults->stringForKey(kMoodRecordInCreationKey);
    if (!uri) return;
    auto identifier = defaults->stringForKey(kMoodRecordInCreationUniqueIdentifierKey);
    auto delegate = MoodAppDelegate::sharedDelegate();
    // Only a store that can be read may say the entry is gone; until one does, the keys wait for a later launch.
    auto keepForLater = [](const std::string& why) {
        foundation::logWarning(kLogCategory, "the entry in creation is not reopened now (" + why + "); its keys stay");
    };
    if (!delegate || !delegate->isStoreAvailable() || !delegate->persistentStoreCoordinator() ||
        !delegate->managedObjectContext())
        return keepForLater("the store is not open");
    std::shared_ptr<MoodRecord> record;
    // A URI that yields no ID leaves the record null and goes on to the mismatch branch, where the
    // store check decides about the keys.
    if (auto id = delegate->persistentStoreCoordinator()->managedObjectIDForURIRepresentation(*uri)) {
        foundation::Error error;
        record = std::dynamic_pointer_cast<MoodRecord>(delegate->managedObjectContext()->existingObjectWithID(*id, &error));
        // Only "object not found" counts as an answer from the store; another error says nothing
        // about the entry, so the keys stay.
        if (!record && !(error.domain == data::kDataErrorDomain && error.code == data::ObjectNotFound))
            return keepForLater("the store could not be read: " + error.localizedDescription());
    }
    // A missing identifier counts as a mismatch, since the URI alone does not prove that this is
    // the same entry. A match skips the store check and opens the editor directly.
    if (!record || record->isDeleted() || !identifier || record->uniqueIdentifier() != *identifier) {
        // A store that reads empty may still fail its check: its word counts only once it has passed.
        if (!delegate->waitForStoreCheck()) return keepForLater("the store failed its check");
        foundation::logWarning(kLogCategory, "the entry in creation is gone or is another one; not reopened");
        removeRecordInCreation();
        return;
    }
    // The keys stay set while the editor is up, so a second interruption leads back here.
    presentEditControllerWithRecord(record, false);
}

void MoodCaptureViewController::viewControllerDone(const std::shared_ptr<ui::ViewController>& controller) {
    services::RatingPrompt::shared().userDidSignificantEvent(true);
    if (menu_) menu_->setSelectedView(-1, false);
    auto delegate = MoodAppDelegate::sharedDelegate();
    auto editor = std::dynamic_pointer_cast<MoodRecordEditViewController>(controller);
    if (auto tabBar = delegate ? delegate->tabBarShell() : nullptr) {
        std::optional<std::string> identifier;
        if (editor && editor->recordInEdit()) identifier = editor->recordInEdit()->uniqueIdentifier();
        // The record is selected in the History even when the tab is not switched; without an
        // editor or record the identifier is empty.
        tabBar->selectRecordInHistory(identifier);
        auto passCode = delegate->passCode();
        // The tab changes only if no pass code is set or it has already been unlocked, and it does
        // so before the editor is dismissed.
        if (!passCode || passCode->empty() || delegate->passCodeUnlocked())
            tabBar->showTab(MoodTabBarShell::HistoryTab, false);
    }
    if (delegate && delegate->navigationController()) delegate->navigationController()->dismissViewController(true);
    // Comes last and does not depend on the delegate: until this point an interrupted program
    // would still reopen the entry.
    removeRecordInCreation();
}

// Closes the editor and forgets the keys; the stored record, the tabs and the rating prompt are
// not touched here.
void MoodCaptureViewController::viewControllerDidCancel(const std::shared_ptr<ui::ViewController>&) {
    auto delegate = MoodAppDelegate::sharedDelegate();
    if (delegate && delegate->navigationController()) delegate->navigationController()->dismissViewController(true);
    removeRecordInCreation();
}

// Needs no instance. Once the URI key is gone, checkForRecordBeingCreated returns at its first
// test.
void MoodCaptureViewController::removeRecordInCreation() {
    auto defaults = foundation::UserDefaults::standard();
    defaults->removeObjectForKey(kMoodRecordInCreationKey);
    defaults->removeObjectForKey(kMoodRecordInCreationUniqueIdentifierKey);
    defaults->synchronize();
}
