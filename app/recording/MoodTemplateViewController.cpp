/*
 * Runs the editing screen of the note template: it loads the stored text into the text view, lays
 * the tag completion list out around the keyboard and writes the text back when the user leaves.
 * Each edit goes through the text view's delegate calls to completion_, whose options come back
 * through setCompletionOptions() and feed the table. The place of the list follows from two pieces
 * of state, whether completionOptions_ is empty and the last known keyboardHeight_, and
 * updateOrientationTo() turns both into frames. viewDidLoad() has to run first, since it registers
 * the keyboard observers and connects the delegates.
 */
#include "app/recording/MoodTemplateViewController.h"

#include "app/core/model/MoodTag.h"
#include "app/core/support/MoodUserDefaultsOperator.h"
#include "app/recording/MoodTagCompletion.h"
#include "app/recording/MoodTagTableViewCell.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/Application.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"

namespace {
using Completion = MoodTagCompletionList;
}  // namespace

MoodTemplateViewController::MoodTemplateViewController(const std::string& nibName,
                                                       std::shared_ptr<foundation::Bundle> bundle)
    : MoodViewController(nibName, std::move(bundle)) {}

MoodTemplateViewController::~MoodTemplateViewController() {
    // The notification centre outlives this controller, so its registrations are taken back here
    // and no dead blocks pile up in it.
    for (auto& observer : keyboardObservers_) observer.remove();
}

void MoodTemplateViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    // The names must match those in the interface file. An outlet may stay null, which is why the
    // methods below test the views before they use them.
    bindings.outlet("textView", textView_);
    bindings.outlet("tagTableContainer", tagTableContainer_);
    bindings.outlet("tagTable", tagTable_);
    // Decoration of the file only.
    bindings.outlet("aboveKeyboardView", aboveKeyboardView_);
    bindings.outlet("tagTableBackImageView", tagTableBackImageView_);
    bindings.action("backButtonClicked", [this](ui::Control&) { backButtonClicked(); });
}

void MoodTemplateViewController::viewDidLoad() {
    MoodViewController::viewDidLoad();
    auto center = foundation::NotificationCenter::defaultCenter();
    // The observer blocks and the toolbar item hold the controller weakly. A strong reference in
    // an observer would keep the controller alive, and the destructor that removes the observers
    // would never run.
    std::weak_ptr<MoodTemplateViewController> weakSelf = sharedAs<MoodTemplateViewController>();
    for (const char* name : {ui::kKeyboardWillHideNotification, ui::kKeyboardWillShowNotification})
        keyboardObservers_.push_back(center->addObserver(name, [weakSelf](const foundation::Notification& n) {
            if (auto self = weakSelf.lock()) self->keyboardWillHideOrShow(n);
        }));
    // The "did" notifications lead to the same layout as the "will" ones, so the list is placed
    // once more when the keyboard has come to rest.
    for (const char* name : {ui::kKeyboardDidHideNotification, ui::kKeyboardDidShowNotification})
        keyboardObservers_.push_back(center->addObserver(name, [weakSelf](const foundation::Notification& n) {
            if (auto self = weakSelf.lock()) self->keyBoardDidHideOrShow(n);
        }));
    if (tagTable_) {
        tagTable_->setDataSource(sharedAs<MoodTemplateViewController>());
        tagTable_->setTableDelegate(sharedAs<MoodTemplateViewController>());
    }
    if (textView_) {
        textView_->setDelegate(sharedAs<MoodTemplateViewController>());
        // Without a stored template the editor starts with an empty text.
        textView_->setText(MoodUserDefaultsOperator::sharedOperator()->templateText().value_or(""));
        textView_->setPlaceholder(foundation::localizedString("Enter your template for moods"));
        const double width = view()->bounds().width();
        toolbar_ = std::make_shared<ui::Toolbar>(graphics::Rect{0, 0, width, kToolbarHeight});
        toolbar_->setTintColor(graphics::Color::white());
        toolbar_->setBarTintColor(graphics::Color::fromRGB255(206, 81, 35));
        auto returnItem = std::make_shared<ui::BarButtonItem>(foundation::localizedString("Return"),
                                                              [weakSelf](ui::BarButtonItem&) {
                                                                  if (auto self = weakSelf.lock()) self->returnButtonClicked();
                                                              });
        // The flexible space takes up the free width and so pushes the Return item to the right
        // edge of the bar.
        toolbar_->setItems({std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::FlexibleSpace), returnItem});
        toolbar_->setAccessibilityIdentifier("templateToolbar");
        // The item's view may be missing or of another type; the cast then gives null and the
        // styling is left out, while the item itself stays in the bar.
        if (auto button = std::dynamic_pointer_cast<ui::Button>(returnItem->view())) {
            // The bar's white tint on its one button.
            button->setTitleColor(graphics::Color::white());
            button->setTitleColor(graphics::Color(1, 1, 1, 0.3), ui::ControlStateHighlighted);
            button->setAccessibilityIdentifier("templateReturn");
        }
        textView_->setInputAccessoryView(toolbar_);
    }
    view()->setBackgroundPatternImage(ui::imageNamed("moodTexturePaper"));
    // No options exist yet, so this first layout puts the list's container just below the screen's
    // lower edge.
    updateOrientationTo(currentInterfaceOrientation());
}

void MoodTemplateViewController::viewDidAppear(bool animated) {
    MoodViewController::viewDidAppear(animated);
    // Focus brings up the keyboard, whose notifications then deliver the height the table layout
    // needs. The observers from viewDidLoad() are in place by now.
    if (textView_) textView_->becomeFirstResponder();
}

void MoodTemplateViewController::backButtonClicked() {
    // The text is stored before the pop, while the text view is certain to be there. An emptied
    // editor stores an empty text.
    if (textView_) MoodUserDefaultsOperator::sharedOperator()->setTemplateText(textView_->text());
    if (auto navigation = navigationController()) navigation->popViewController(true);
}

void MoodTemplateViewController::returnButtonClicked() {
    if (textView_) textView_->setText(textView_->text() + "\n");
}

// Keyboard and layout -----------------------------------------------------------------------------------------

void MoodTemplateViewController::keyboardWillHideOrShow(const foundation::Notification& notification) {
    // The end frame keeps the keyboard's height also when it hides.
    if (const auto* frame = notification.userInfoValue<graphics::Rect>(ui::kKeyboardFrameEndUserInfoKey))
        if (frame->isFinite()) keyboardHeight_ = frame->height();
    // The layout runs even when the notification carried no usable frame; it then works with the
    // height known before.
    updateOrientationTo(currentInterfaceOrientation());
}

void MoodTemplateViewController::keyBoardDidHideOrShow(const foundation::Notification& notification) {
    keyboardWillHideOrShow(notification);
}

double MoodTemplateViewController::screenHeight() const { return ui::Screen::main().bounds().size.height; }

ui::InterfaceOrientation MoodTemplateViewController::currentInterfaceOrientation() const {
    return ui::Application::shared().statusBarOrientation();
}

void MoodTemplateViewController::updateOrientationTo(ui::InterfaceOrientation) {
    // Keyboard notifications and new options can call this at any time, so without a loaded view
    // or a container there is nothing to place.
    if (!isViewLoaded() || !tagTableContainer_) return;
    // An empty list is hidden by position, not by a flag: y equals the screen height, which is
    // just out of sight. setCompletionOptions() tests for this very value, so both places must
    // change together.
    tagTableContainer_->setY(completionOptions_.empty() ? screenHeight() : completionY());
    if (tagTable_) {
        tagTable_->setY(kTableY);
        // The table gets what the keyboard and the space above the list leave over. With a screen
        // height of 667 and a keyboard of 260 that is 667 - 260 - 106 = 301.
        tagTable_->setHeight(screenHeight() - keyboardHeight_ - completionY());
    }
}

// Completion --------------------------------------------------------------------------------------------------

bool MoodTemplateViewController::shouldChangeTextInRange(ui::TextView& textView, foundation::Range range,
                                                         const std::string& replacement) {
    return completion_.shouldChangeText(textView, range, replacement);
}

void MoodTemplateViewController::textViewDidChange(ui::TextView& textView) {
    // The options are worked out from the text as the user typed it, before the next call may add
    // a unit to it.
    checkTagCompletion();
    completion_.insertUnitAfterTypedColon(textView);
}

std::optional<foundation::Range> MoodTemplateViewController::rangeOfIncompleteTagInTextView(ui::TextView& textView) const {
    return MoodTagCompletion::rangeOfIncompleteTag(textView.text(), textView.selectedRange());
}

void MoodTemplateViewController::checkTagCompletion() {
    if (!textView_) return;
    // No incomplete tag at the cursor gives no value, which is turned into an empty list and so
    // takes the same path as a search without matches.
    setCompletionOptions(completion_.optionsAtCursor(*textView_).value_or(std::vector<std::shared_ptr<MoodTag>>{}));
}

std::vector<std::shared_ptr<MoodTag>> MoodTemplateViewController::completionOptionsForString(const std::string& prefix,
                                                                                             std::size_t limit) {
    return completion_.optionsForString(prefix, limit);
}

std::shared_ptr<data::Context> MoodTemplateViewController::createChildManagedObjectContext() {
    return completion_.childContext();
}

// Central place for changing completionOptions_: the shared list code receives the vector to
// replace, the table, a test whether the container is on the screen now, and the layout call.
// Changing the vector elsewhere would leave the table with rows that no longer match it.
void MoodTemplateViewController::setCompletionOptions(std::vector<std::shared_ptr<MoodTag>> options) {
    Completion::replaceOptions(
        completionOptions_, std::move(options), tagTable_.get(), isViewLoaded(),
        [this] { return tagTableContainer_ && tagTableContainer_->y() != screenHeight(); },
        [this] { updateOrientationTo(currentInterfaceOrientation()); });
}

std::size_t MoodTemplateViewController::numberOfSections(ui::TableView&) { return 1; }

std::size_t MoodTemplateViewController::numberOfRowsInSection(ui::TableView&, std::size_t) {
    // Rows map one to one to completionOptions_, so row i of the table is option i in the two
    // methods below.
    return completionOptions_.size();
}

std::shared_ptr<ui::TableViewCell> MoodTemplateViewController::cellForRowAtIndexPath(ui::TableView& tableView,
                                                                                     const ui::IndexPath& indexPath) {
    return Completion::pickOnlyCell(tableView, completionOptions_, indexPath.row);
}

void MoodTemplateViewController::didSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath& indexPath) {
    // The callback empties the options by way of setCompletionOptions(), so that table and layout
    // follow the change as they do after typing.
    Completion::pickOption(textView_.get(), completionOptions_, indexPath.row, [this] { setCompletionOptions({}); });
}
