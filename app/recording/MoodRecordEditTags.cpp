// The record editor's note and tags: the completion list, its rows, the tag panel with its unit buttons,
// and renaming and deleting a tag.
#include <algorithm>

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodTag.h"
#include "app/recording/MoodEmotionsFile.h"
#include "app/recording/MoodRecordEditViewController.h"
#include "app/recording/MoodRecordState.h"
#include "app/recording/MoodTagCompletion.h"
#include "app/recording/MoodTagEditing.h"
#include "app/recording/MoodTagTableViewCell.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Animation.h"

namespace {

using Completion = MoodTagCompletionList;

// Compares object identity, not names: a different tag object with the same spelling stays in the
// result. The input list is left untouched, so callers can pass completionOptions_ and assign the
// result back to it.
std::vector<std::shared_ptr<MoodTag>> without(const std::vector<std::shared_ptr<MoodTag>>& tags,
                                              const std::shared_ptr<MoodTag>& tag) {
    std::vector<std::shared_ptr<MoodTag>> kept;
    for (const auto& t : tags)
        if (t != tag) kept.push_back(t);
    return kept;
}

}  // namespace

// Unit buttons ------------------------------------------------------------------------------------------------

MoodRecordEditViewController::UnitList MoodRecordEditViewController::unitListFor(const std::string& language,
                                                                                const std::string& locale) {
    // French gets its own list only when the locale identifier is exactly "fr_CA"; with another
    // locale it shares the default list. An empty language, passed when the system names no
    // preferred one, also ends at the default.
    if (language == "fr") return locale == "fr_CA" ? UnitList::FrenchCanadian : UnitList::Default;
    if (language == "ru") return UnitList::Russian;
    return UnitList::Default;
}

// The lists are function statics, so the returned reference stays valid after the call. A title's
// position matters: it decides the button's place in the grid and its accessibility identifier.
const std::vector<std::string>& MoodRecordEditViewController::unitTitles(UnitList list) {
    // "ml" stands twice in the first two lists.
    static const std::vector<std::string> kDefault = {"in", "ft", "yd", "ml", "mm", "cm", "m",  "km",
                                                      "gal", "ml", "l", "lb", "mg", "g",  "kg", "h"};
    static const std::vector<std::string> kFrenchCanadian = {"po", "pi", "yd", "ml", "mm", "cm", "m",  "km",
                                                             "gal", "ml", "l", "lb", "mg", "g",  "kg", "h"};
    static const std::vector<std::string> kRussian = {"\u0441",  "\u043c\u043d", "\u0447",       "\u043c\u043b",
                                                      "\u043b",  "\u0441\u043c", "\u043c",       "\u043a\u043c",
                                                      "\u0433",  "\u043c\u0433", "\u043a\u0433", "\u0442",
                                                      "\u0435\u0434"};
    switch (list) {
        case UnitList::FrenchCanadian: return kFrenchCanadian;
        case UnitList::Russian: return kRussian;
        case UnitList::Default: break;
    }
    return kDefault;
}

// Eight buttons to a row, 39 points apart and 38 wide, which leaves a gap of one point. Button 10
// is in column 2 of the second row: x = 4 + 39 * 2 = 82, y = 103. There are two rows and no third,
// so a list must not exceed 16 titles, or button 16 would land on button 8.
graphics::Rect MoodRecordEditViewController::unitButtonFrame(std::size_t i) {
    return {4 + 39.0 * static_cast<double>(i % 8), i < 8 ? 80.0 : 103.0, 38, 22};
}

// Appends a full set of buttons to the panel and to unitButtons_ on each call without removing
// earlier ones, so it has to run once per panel.
void MoodRecordEditViewController::addUnitButtons() {
    if (!tagEditView_) return;
    const auto languages = foundation::Locale::preferredLanguages();
    const UnitList list = unitListFor(languages.empty() ? std::string() : languages.front(),
                                      foundation::Locale::current().identifier());
    const auto& titles = unitTitles(list);
    const graphics::Image background = ui::imageNamed("unitButton");
    for (std::size_t i = 0; i < titles.size(); ++i) {
        auto button = std::make_shared<ui::Button>(unitButtonFrame(i));
        button->titleLabel()->setFont(graphics::Font::named("Helvetica Neue", 13));
        button->setTitleEdgeInsets({-1, 0, 0, 0});
        button->setTitleColor(graphics::Color::black());
        button->setTitleShadowColor(graphics::Color::gray(0.5));
        button->setBackgroundImage(background);
        button->setTitle(titles[i]);
        button->setAccessibilityIdentifier("tagUnitButton" + std::to_string(i));
        // The handler is attached to buttons made here, which is what makes the downcast of the
        // sender valid.
        button->addAction(ui::ControlEventTouchDown, [this](ui::Control& sender) { tagButtonClicked(static_cast<ui::Button&>(sender)); });
        tagEditView_->addSubview(button);
        unitButtons_.push_back(button);
    }
}

void MoodRecordEditViewController::tagButtonClicked(ui::Button& button) {
    // Replaces the whole unit instead of adding to it. Nothing is stored yet: updateMoodTag reads
    // the field when the person confirms.
    if (tagUnitField_) tagUnitField_->setText(button.currentTitle());
}

void MoodRecordEditViewController::prepareTagViews() {
    if (tagTable_) {
        tagTable_->setDataSource(sharedAs<MoodRecordEditViewController>());
        tagTable_->setTableDelegate(sharedAs<MoodRecordEditViewController>());
    }
    if (tagEditView_) tagEditView_->setAccessibilityIdentifier("tagEditView");
    if (tagNameField_) tagNameField_->setAccessibilityIdentifier("tagNameField");
    if (tagUnitField_) tagUnitField_->setAccessibilityIdentifier("tagUnitField");
    addUnitButtons();
}

// Completion --------------------------------------------------------------------------------------------------

bool MoodRecordEditViewController::shouldChangeTextInRange(ui::TextView& textView, foundation::Range range,
                                                           const std::string& replacement) {
    return completion_.shouldChangeText(textView, range, replacement);
}

// Gives no value when there is no unfinished token at the selection. The date code relies on this
// to decide whether typing a tag should close the wheel panel.
std::optional<foundation::Range> MoodRecordEditViewController::rangeOfIncompleteTagInTextView(ui::TextView& textView) const {
    return MoodTagCompletion::rangeOfIncompleteTag(textView.text(), textView.selectedRange());
}

void MoodRecordEditViewController::checkTagCompletion() {
    if (!moodTextView_) return;
    // No result and an empty result are treated alike here: both hand an empty list to
    // setCompletionOptions.
    setCompletionOptions(completion_.optionsAtCursor(*moodTextView_).value_or(std::vector<std::shared_ptr<MoodTag>>{}));
}

std::vector<std::shared_ptr<MoodTag>> MoodRecordEditViewController::completionOptionsForString(const std::string& prefix,
                                                                                               std::size_t limit) {
    return completion_.optionsForString(prefix, limit);
}

std::shared_ptr<data::Context> MoodRecordEditViewController::createChildManagedObjectContext() {
    return completion_.childContext();
}

void MoodRecordEditViewController::setCompletionOptions(std::vector<std::shared_ptr<MoodTag>> options) {
    // The first callback tells whether the list is on screen: its container rests at y equal to
    // the screen height while closed. The second lays the views out again for the current
    // orientation.
    const bool slid = Completion::replaceOptions(
        completionOptions_, std::move(options), tagTable_.get(), isViewLoaded(),
        [this] { return tagTableContainer_ && tagTableContainer_->y() != screenHeight(); },
        [this] { updateOrientationTo(currentInterfaceOrientation(), true); });
    // Focus goes back to the note after a slide, with two exceptions: becomeTextView_, which the
    // date code sets before it clears the list so the keyboard stays away from the wheel, and an
    // open tag panel, whose own field must keep the keyboard.
    if (slid && !becomeTextView_ && moodTextView_ && !isTagEditing_) moodTextView_->becomeFirstResponder();
}

void MoodRecordEditViewController::refreshTagsList() {
    // A snapshot of the names in the note, which cellForRowAtIndexPath uses to tint rows. It goes
    // stale when the note changes, until the next call.
    usedTagsArray_ = MoodTagCompletion::usedTagNames(moodTextView_ ? moodTextView_->text() : std::string());
}

void MoodRecordEditViewController::insertUnitAfterTypedColon(ui::TextView& textView) {
    // When a unit was inserted, the note's text changed from code, so the new text is copied to
    // currentState_ and the line heights are worked out again. Otherwise there is nothing to bring
    // up to date.
    if (!completion_.insertUnitAfterTypedColon(textView)) return;
    if (currentState_) currentState_->setComment(textView.text());
    updateLinesHeight();
}

// Rows --------------------------------------------------------------------------------------------------------

std::size_t MoodRecordEditViewController::numberOfSections(ui::TableView&) { return 1; }

std::size_t MoodRecordEditViewController::numberOfRowsInSection(ui::TableView&, std::size_t) {
    return completionOptions_.size();
}

std::shared_ptr<ui::TableViewCell> MoodRecordEditViewController::cellForRowAtIndexPath(ui::TableView& tableView,
                                                                                       const ui::IndexPath& indexPath) {
    // A row past the end of the options gets a cell without a tag instead of an access out of
    // range.
    if (indexPath.row >= completionOptions_.size()) return Completion::cellForTag(tableView, nullptr, indexPath.row);
    const auto& tag = completionOptions_[indexPath.row];
    auto cell = Completion::cellForTag(tableView, tag, indexPath.row);
    cell->setDelegate(sharedAs<MoodRecordEditViewController>());
    cell->setHideButtons(false);
    const std::string name = Completion::tagName(tag);
    // Case and accents are ignored, so a note containing "cafe" also marks the suggestion "Café"
    // as used.
    const bool used = std::any_of(usedTagsArray_.begin(), usedTagsArray_.end(), [&](const std::string& u) {
        return foundation::stringEquals(u, name, foundation::CompareOptions::CaseAndDiacriticInsensitive);
    });
    if (auto back = cell->backView()) back->setBackgroundColor(used ? graphics::Color::gray(0.42) : graphics::Color::darkGray());
    return cell;
}

void MoodRecordEditViewController::didSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath& indexPath) {
    Completion::postTagEditStart();
    // The bounds test comes before the element is read, and the note counts as edited only if
    // insertChoice reports that it put something in.
    if (indexPath.row < completionOptions_.size() && moodTextView_ &&
        Completion::insertChoice(*moodTextView_, completionOptions_[indexPath.row])) {
        if (currentState_) currentState_->setComment(moodTextView_->text());
        updateLinesHeight();
        markEdited();
    }
    // The list is closed even when nothing was inserted. This must follow insertChoice, which
    // takes its tag from completionOptions_.
    setCompletionOptions({});
    if (moodTextView_) moodTextView_->becomeFirstResponder();
}

// The tag panel -----------------------------------------------------------------------------------------------

void MoodRecordEditViewController::tagEdit(const std::shared_ptr<MoodTag>& tag) {
    if (!tag) return;
    // Both are set before the fields and focus change: editingTag_ is what tagEditDone will save,
    // and isTagEditing_ stops setCompletionOptions from pulling the focus back to the note while
    // the panel is open.
    editingTag_ = tag;
    isTagEditing_ = true;
    // A suggestion can belong to the completion's child context instead of the main one, so its
    // properties are read inside withTag, as they are when a tag is renamed or deleted.
    Completion::withTag(tag, [&] {
        if (tagNameField_) tagNameField_->setText(tag->tagName().value_or(""));
        if (tagUnitField_) tagUnitField_->setText(tag->tagUnit().value_or(""));
    });
    if (tagEditBackgroundView_) {
        // Made transparent before it is unhidden, so it fades in without a flash. The backdrop is
        // brought forward first and the panel second, which leaves the panel on top.
        tagEditBackgroundView_->setAlpha(0);
        tagEditBackgroundView_->setHidden(false);
        view()->bringSubviewToFront(tagEditBackgroundView_.get());
    }
    if (tagEditView_) view()->bringSubviewToFront(tagEditView_.get());
    ui::animate(Completion::kSlideDuration, [this] {
        // The last argument is the closed flag: false brings the panel in, and closeTagPanel
        // passes true to send it away.
        layoutTagEditFrameForOrientation(currentInterfaceOrientation(), false);
        if (tagEditBackgroundView_) tagEditBackgroundView_->setAlpha(1);
    });
    if (tagNameField_) tagNameField_->becomeFirstResponder();
}

// Shared ending for Cancel and a successful Done. It writes nothing to the tag, so text typed but
// not yet saved is simply dropped.
void MoodRecordEditViewController::closeTagPanel() {
    editingTag_.reset();
    if (tagUnitField_) tagUnitField_->setText("");
    isTagEditing_ = false;
    // The end of the animation can come after the editor is gone, so the completion holds it
    // weakly.
    auto weakSelf = std::weak_ptr<MoodRecordEditViewController>(sharedAs<MoodRecordEditViewController>());
    ui::animate(
        Completion::kSlideDuration, 0, 0,
        [this] {
            layoutTagEditFrameForOrientation(currentInterfaceOrientation(), true);
            if (tagEditBackgroundView_) tagEditBackgroundView_->setAlpha(0);
        },
        [weakSelf](bool) {
            auto self = weakSelf.lock();
            if (!self || !self->tagEditBackgroundView_) return;
            // Hidden only once the fade has run, since hiding it earlier would cut the animation
            // short. The opacity then returns to 1, its normal value while hidden.
            self->tagEditBackgroundView_->setHidden(true);
            self->tagEditBackgroundView_->setAlpha(1);
        });
    if (moodTextView_) moodTextView_->becomeFirstResponder();
}

void MoodRecordEditViewController::tagEditCancel() { closeTagPanel(); }

void MoodRecordEditViewController::tagEditDone() {
    // closeTagPanel clears editingTag_, so a second Done after a successful one does nothing.
    if (!editingTag_) return;
    const std::string newName = tagNameField_ ? tagNameField_->text() : std::string();
    if (!updateMoodTag(Completion::tagName(editingTag_), newName, editingTag_)) return;  // refused: the panel stays
    closeTagPanel();
}

// Checks the typed name and unit, renames the stored tag and refreshes the suggestions. True means
// the change was saved and the panel may close; on false the tag and the list are as before.
bool MoodRecordEditViewController::updateMoodTag(const std::string& oldName, const std::string& newName,
                                                 const std::shared_ptr<MoodTag>& tag) {
    const std::string unit = tagUnitField_ ? tagUnitField_->text() : std::string();
    auto delegate = MoodAppDelegate::sharedDelegate();
    auto main = delegate ? delegate->managedObjectContext() : nullptr;
    if (!main) return false;
    // The first failed check wins: if the name and the unit are both wrong, the alert speaks of
    // the name.
    const char* refusal = nullptr;
    if (!MoodTagEditing::isValidTagName(newName))
        refusal = "A tag name is made of letters, digits, \"-\", \"'\" and \"_\" only.";
    else if (!MoodTagEditing::isValidTagUnit(unit))
        refusal = "A unit is made of letters, digits, \"-\", \"'\" and \"_\" and does not begin with a digit.";
    if (refusal) {
        lastTagAlert_ = showAlert(foundation::localizedString("Attention!"), foundation::localizedString(refusal),
                                  foundation::localizedString("OK"));
        return false;
    }
    // The edited tag by its object ID: a suggestion has none in the main context.
    std::optional<data::ObjectID> id;
    Completion::withTag(tag, [&] { id = tag->objectID(); });
    // Stays null for a suggestion with a temporary ID, and also when the main context finds no tag
    // under the ID; renameTag is given the null in those cases.
    std::shared_ptr<MoodTag> stored;
    if (id && !id->isTemporaryID()) {
        foundation::Error error;
        stored = std::dynamic_pointer_cast<MoodTag>(main->existingObjectWithID(*id, &error));
    }
    std::shared_ptr<MoodTag> survivor;
    // renameTag saves through this callback, and its answer decides whether the rename stands. A
    // failure is reported here, where the error is at hand, and false is passed back.
    const auto result = MoodTagEditing::renameTag(main, stored, newName, unit, [delegate] {
        foundation::Error error;
        if (delegate->saveContext(&error)) return true;
        delegate->reportSaveFailure(error);
        return false;
    }, &survivor);
    // Not saved: the rename was put back and the person told; the panel stays as typed.
    if (result != MoodTagEditing::RenameResult::Renamed) return false;
    (void)oldName;  // the tag is found by its object ID: another tag may share the spelling
    // The edited object leaves the list and the tag that remains after the rename takes its place
    // at the end; the two need not be the same object.
    auto options = without(completionOptions_, tag);
    if (survivor) options.push_back(survivor);
    completionOptions_ = std::move(options);
    if (tagTable_) tagTable_->reloadData();
    // The old suggestions came from the child context, so it is dropped before the list is asked
    // for again. In the other order checkTagCompletion would still read from the old context.
    completion_.dropChildContext();
    checkTagCompletion();
    // Asked for explicitly: isTagEditing_ is still true here, which keeps setCompletionOptions
    // from returning the focus.
    if (moodTextView_) moodTextView_->becomeFirstResponder();
    return true;
}

void MoodRecordEditViewController::tagDelete(const std::shared_ptr<MoodTag>& tag) {
    if (!tag) return;
    std::string text = foundation::localizedString("Are you sure, you want delete tag %@?");
    const std::string name = Completion::tagName(tag);
    // Filled in by hand, first placeholder only. A translation without "%@" is shown as it stands.
    if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, name);
    auto weakSelf = std::weak_ptr<MoodRecordEditViewController>(sharedAs<MoodRecordEditViewController>());
    lastTagAlert_ = showAlert(foundation::localizedString("Delete"), text, foundation::localizedString("Delete"),
                              foundation::localizedString("Cancel"), [weakSelf, tag](int64_t result) {
                                  // The answer arrives later. The editor is held weakly and may
                                  // have gone by then, while the tag is held strongly so that it
                                  // still exists when the person confirms.
                                  auto self = weakSelf.lock();
                                  if (self && result == kMoodAlertResultDone) self->removeMoodTag(tag);
                              });
}

// A suggestion can come from the store, from the names in MoodEmotionsFile or from both, so both
// places are handled. A tag with a temporary ID skips the store and goes straight to the name.
void MoodRecordEditViewController::removeMoodTag(const std::shared_ptr<MoodTag>& tag) {
    auto delegate = MoodAppDelegate::sharedDelegate();
    auto main = delegate ? delegate->managedObjectContext() : nullptr;
    if (!main || !tag) return;
    std::optional<data::ObjectID> id;
    std::string name;
    // The name is copied before the delete because it is needed afterwards, when the tag object
    // may no longer give it.
    Completion::withTag(tag, [&] {
        id = tag->objectID();
        name = tag->tagName().value_or("");
    });
    if (id && !id->isTemporaryID()) {
        foundation::Error error;
        auto stored = std::dynamic_pointer_cast<MoodTag>(main->existingObjectWithID(*id, &error));
        const bool saved = MoodTagEditing::deleteTag(main, stored, [delegate] {
            foundation::Error saveError;
            if (delegate->saveContext(&saveError)) return true;
            delegate->reportSaveFailure(saveError);
            return false;
        });
        // Not saved: the delete was put back and the person told; the tag stays offered.
        if (!saved) return;
    }
    if (MoodEmotionsFile::removeName(name)) {
        // The rows were objects of the dropped context: they are read again from the new one.
        completion_.dropChildContext();
        checkTagCompletion();
    } else {
        // The name was not in the file, so taking this one object out of the list is enough. Going
        // through setCompletionOptions lets the list slide away if that was the last row.
        setCompletionOptions(without(completionOptions_, tag));
    }
    if (tagTable_) tagTable_->reloadData();
}
