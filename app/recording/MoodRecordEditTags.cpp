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

constexpr double kSlideDuration = 0.4;

// Runs `block` where the tag may be read: inside its context's perform (the private child's, or the main one).
template <class Block>
void withTag(const std::shared_ptr<MoodTag>& tag, Block&& block) {
    if (!tag) return;
    if (data::Context* context = tag->managedObjectContext()) context->performAndWait(block);
    else block();
}

std::string tagNameOf(const std::shared_ptr<MoodTag>& tag) {
    std::string name;
    withTag(tag, [&] { name = tag->tagName().value_or(""); });
    return name;
}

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
    if (language == "fr") return locale == "fr_CA" ? UnitList::FrenchCanadian : UnitList::Default;
    if (language == "ru") return UnitList::Russian;
    return UnitList::Default;
}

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

graphics::Rect MoodRecordEditViewController::unitButtonFrame(std::size_t i) {
    return {4 + 39.0 * static_cast<double>(i % 8), i < 8 ? 80.0 : 103.0, 38, 22};
}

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
        button->addAction(ui::ControlEventTouchDown, [this](ui::Control& sender) { tagButtonClicked(static_cast<ui::Button&>(sender)); });
        tagEditView_->addSubview(button);
        unitButtons_.push_back(button);
    }
}

void MoodRecordEditViewController::tagButtonClicked(ui::Button& button) {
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

bool MoodRecordEditViewController::shouldChangeTextInRange(ui::TextView&, foundation::Range range,
                                                           const std::string& replacement) {
    isDeleted_ = range.length > 0 && replacement.empty();
    changedRange_ = range;
    changedText_ = replacement;
    return true;
}

std::optional<foundation::Range> MoodRecordEditViewController::rangeOfIncompleteTagInTextView(ui::TextView& textView) const {
    return MoodTagCompletion::rangeOfIncompleteTag(textView.text(), textView.selectedRange());
}

void MoodRecordEditViewController::checkTagCompletion() {
    if (!moodTextView_) return;
    auto range = rangeOfIncompleteTagInTextView(*moodTextView_);
    if (!range) {
        setCompletionOptions({});
        return;
    }
    setCompletionOptions(completionOptionsForString(foundation::substringUTF16(moodTextView_->text(), *range),
                                                    MoodTagCompletion::kCompletionLimit));
}

std::vector<std::shared_ptr<MoodTag>> MoodRecordEditViewController::completionOptionsForString(const std::string& prefix,
                                                                                               std::size_t limit) {
    newmoc_ = createChildManagedObjectContext();
    std::vector<std::shared_ptr<MoodTag>> options;
    if (!newmoc_) return options;
    newmoc_->performAndWait([&] { options = MoodTagCompletion::completionOptions(newmoc_, prefix, limit); });
    return options;
}

std::shared_ptr<data::Context> MoodRecordEditViewController::createChildManagedObjectContext() {
    if (childMoc_) return childMoc_;
    auto delegate = MoodAppDelegate::sharedDelegate();
    auto main = delegate ? delegate->managedObjectContext() : nullptr;
    if (!main) return nullptr;
    // A child confined to the main thread: the store layer serves a child's fetch on its parent's queue, so a private child
    // of the main context, waited for on the main thread, would never get its answer.
    auto child = data::Context::make(data::Context::ConcurrencyType::Confinement);
    child->setParentContext(main);
    // The stored tags are looked up on the main queue, before the child's queue takes the insertions.
    std::vector<std::string> suggestions;
    for (auto& name : MoodEmotionsFile::suggestedTagNames())
        if (!delegate->tagNamed(name)) suggestions.push_back(std::move(name));
    child->performAndWait([&] {
        for (const auto& name : suggestions) {
            auto tag = child->insert<MoodTag>(kMoodTagEntityName);
            tag->setTagName(name);
            tag->setFrequency(0);
        }
    });
    childMoc_ = child;
    return childMoc_;
}

void MoodRecordEditViewController::postTagEditStart() {
    foundation::NotificationCenter::defaultCenter()->post(MoodTagCompletion::kMoodTagEditStartNotification, nullptr,
                                                          {{"object", int64_t{-1}}});
}

void MoodRecordEditViewController::setCompletionOptions(std::vector<std::shared_ptr<MoodTag>> options) {
    const std::size_t before = completionOptions_.size();
    if (before == 0 && options.empty()) return;
    completionOptions_ = std::move(options);
    if (tagTable_) tagTable_->reloadData();
    if (completionOptions_.empty()) postTagEditStart();
    if ((before == 0) == completionOptions_.empty()) return;  // neither opens nor closes
    if (!isViewLoaded()) return;
    const bool onScreen = tagTableContainer_ && tagTableContainer_->y() != screenHeight();
    if (onScreen && !completionOptions_.empty()) {
        updateOrientationTo(currentInterfaceOrientation(), true);
    } else {
        ui::animate(kSlideDuration, [this] { updateOrientationTo(currentInterfaceOrientation(), true); });
    }
    if (!becomeTextView_ && moodTextView_ && !isTagEditing_) moodTextView_->becomeFirstResponder();
}

void MoodRecordEditViewController::refreshTagsList() {
    usedTagsArray_ = MoodTagCompletion::usedTagNames(moodTextView_ ? moodTextView_->text() : std::string());
}

void MoodRecordEditViewController::insertUnitAfterTypedColon(ui::TextView& textView) {
    if (isDeleted_) return;
    const auto name = MoodTagCompletion::tagNameBeforeTypedColon(textView.text(), textView.selectedRange(),
                                                                 changedRange_, changedText_);
    changedText_.clear();
    if (!name) return;
    auto delegate = MoodAppDelegate::sharedDelegate();
    auto tag = delegate ? delegate->tagNamed(*name) : nullptr;
    const std::string unit = tag ? tag->tagUnit().value_or("") : std::string();
    if (unit.empty()) return;
    const foundation::Range selection = textView.selectedRange();
    // Inserted as code does, so no change handling runs for it.
    auto self = textView.textDelegate();
    textView.setDelegate({});
    textView.insertText(unit);
    textView.setDelegate(self);
    textView.setSelectedRange(selection);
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
    auto cell = std::dynamic_pointer_cast<MoodTagTableViewCell>(
        tableView.dequeueReusableCellWithIdentifier(MoodTagTableViewCell::reuseIdentifier()));
    if (!cell) cell = MoodTagTableViewCell::loadFromInterface();
    if (!cell) cell = std::make_shared<MoodTagTableViewCell>();
    if (indexPath.row >= completionOptions_.size()) return cell;
    const auto& tag = completionOptions_[indexPath.row];
    std::string name;
    withTag(tag, [&] {
        cell->setMoodTag(tag);
        name = tag->tagName().value_or("");
    });
    cell->setIndex(static_cast<int64_t>(indexPath.row));
    // The fields only show the tag; a touch on them selects the row.
    for (const auto& field : {cell->nameTextField(), cell->unitTextField()})
        if (field) field->setUserInteractionEnabled(false);
    cell->setDelegate(sharedAs<MoodRecordEditViewController>());
    cell->setHideButtons(false);
    const bool used = std::any_of(usedTagsArray_.begin(), usedTagsArray_.end(), [&](const std::string& u) {
        return foundation::stringEquals(u, name, foundation::CompareOptions::CaseAndDiacriticInsensitive);
    });
    if (auto back = cell->backView()) back->setBackgroundColor(used ? graphics::Color::gray(0.42) : graphics::Color::darkGray());
    cell->setAccessibilityIdentifier("tagRow-" + name);
    if (auto edit = cell->editButton()) edit->setAccessibilityIdentifier("tagEdit-" + name);
    if (auto remove = cell->deleteButton()) remove->setAccessibilityIdentifier("tagDelete-" + name);
    return cell;
}

void MoodRecordEditViewController::didSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath& indexPath) {
    postTagEditStart();
    if (indexPath.row < completionOptions_.size() && moodTextView_) {
        const std::string name = tagNameOf(completionOptions_[indexPath.row]);
        if (auto splice = MoodTagCompletion::completionSplice(moodTextView_->text(), moodTextView_->selectedRange(), name)) {
            auto self = moodTextView_->textDelegate();
            moodTextView_->setDelegate({});
            moodTextView_->setSelectedRange(splice->range);
            moodTextView_->insertText(splice->replacement);
            moodTextView_->setSelectedRange({splice->cursor, 0});
            moodTextView_->setDelegate(self);
            if (currentState_) currentState_->setComment(moodTextView_->text());
            updateLinesHeight();
            markEdited();
        }
    }
    setCompletionOptions({});
    if (moodTextView_) moodTextView_->becomeFirstResponder();
}

// The tag panel -----------------------------------------------------------------------------------------------

void MoodRecordEditViewController::tagEdit(const std::shared_ptr<MoodTag>& tag) {
    if (!tag) return;
    editingTag_ = tag;
    isTagEditing_ = true;
    withTag(tag, [&] {
        if (tagNameField_) tagNameField_->setText(tag->tagName().value_or(""));
        if (tagUnitField_) tagUnitField_->setText(tag->tagUnit().value_or(""));
    });
    if (tagEditBackgroundView_) {
        tagEditBackgroundView_->setAlpha(0);
        tagEditBackgroundView_->setHidden(false);
        view()->bringSubviewToFront(tagEditBackgroundView_.get());
    }
    if (tagEditView_) view()->bringSubviewToFront(tagEditView_.get());
    ui::animate(kSlideDuration, [this] {
        layoutTagEditFrameForOrientation(currentInterfaceOrientation(), false);
        if (tagEditBackgroundView_) tagEditBackgroundView_->setAlpha(1);
    });
    if (tagNameField_) tagNameField_->becomeFirstResponder();
}

void MoodRecordEditViewController::closeTagPanel() {
    editingTag_.reset();
    if (tagUnitField_) tagUnitField_->setText("");
    isTagEditing_ = false;
    auto weakSelf = std::weak_ptr<MoodRecordEditViewController>(sharedAs<MoodRecordEditViewController>());
    ui::animate(
        kSlideDuration, 0, 0,
        [this] {
            layoutTagEditFrameForOrientation(currentInterfaceOrientation(), true);
            if (tagEditBackgroundView_) tagEditBackgroundView_->setAlpha(0);
        },
        [weakSelf](bool) {
            auto self = weakSelf.lock();
            if (!self || !self->tagEditBackgroundView_) return;
            self->tagEditBackgroundView_->setHidden(true);
            self->tagEditBackgroundView_->setAlpha(1);
        });
    if (moodTextView_) moodTextView_->becomeFirstResponder();
}

void MoodRecordEditViewController::tagEditCancel() { closeTagPanel(); }

void MoodRecordEditViewController::tagEditDone() {
    if (!editingTag_) return;
    const std::string newName = tagNameField_ ? tagNameField_->text() : std::string();
    if (!updateMoodTag(tagNameOf(editingTag_), newName, editingTag_)) return;  // refused: the panel stays
    closeTagPanel();
}

bool MoodRecordEditViewController::updateMoodTag(const std::string& oldName, const std::string& newName,
                                                 const std::shared_ptr<MoodTag>& tag) {
    const std::string unit = tagUnitField_ ? tagUnitField_->text() : std::string();
    auto delegate = MoodAppDelegate::sharedDelegate();
    auto main = delegate ? delegate->managedObjectContext() : nullptr;
    if (!main) return false;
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
    withTag(tag, [&] { id = tag->objectID(); });
    std::shared_ptr<MoodTag> stored;
    if (id && !id->isTemporaryID()) {
        foundation::Error error;
        stored = std::dynamic_pointer_cast<MoodTag>(main->existingObjectWithID(*id, &error));
    }
    std::shared_ptr<MoodTag> survivor;
    MoodTagEditing::renameTag(main, stored, newName, unit, [delegate] { delegate->saveContext(); }, &survivor);
    (void)oldName;  // the tag is found by its object ID: another tag may share the spelling
    auto options = without(completionOptions_, tag);
    if (survivor) options.push_back(survivor);
    completionOptions_ = std::move(options);
    if (tagTable_) tagTable_->reloadData();
    childMoc_.reset();
    checkTagCompletion();
    if (moodTextView_) moodTextView_->becomeFirstResponder();
    return true;
}

void MoodRecordEditViewController::tagDelete(const std::shared_ptr<MoodTag>& tag) {
    if (!tag) return;
    std::string text = foundation::localizedString("Are you sure, you want delete tag %@?");
    const std::string name = tagNameOf(tag);
    if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, name);
    auto weakSelf = std::weak_ptr<MoodRecordEditViewController>(sharedAs<MoodRecordEditViewController>());
    lastTagAlert_ = showAlert(foundation::localizedString("Delete"), text, foundation::localizedString("Delete"),
                              foundation::localizedString("Cancel"), [weakSelf, tag](int64_t result) {
                                  auto self = weakSelf.lock();
                                  if (self && result == kMoodAlertResultDone) self->removeMoodTag(tag);
                              });
}

void MoodRecordEditViewController::removeMoodTag(const std::shared_ptr<MoodTag>& tag) {
    auto delegate = MoodAppDelegate::sharedDelegate();
    auto main = delegate ? delegate->managedObjectContext() : nullptr;
    if (!main || !tag) return;
    std::optional<data::ObjectID> id;
    std::string name;
    withTag(tag, [&] {
        id = tag->objectID();
        name = tag->tagName().value_or("");
    });
    if (id && !id->isTemporaryID()) {
        foundation::Error error;
        auto stored = std::dynamic_pointer_cast<MoodTag>(main->existingObjectWithID(*id, &error));
        MoodTagEditing::deleteTag(main, stored, [delegate] { delegate->saveContext(); });
    }
    if (MoodEmotionsFile::removeName(name)) childMoc_.reset();
    setCompletionOptions(without(completionOptions_, tag));
    if (tagTable_) tagTable_->reloadData();
}
