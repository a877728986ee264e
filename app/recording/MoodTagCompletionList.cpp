#include "app/recording/MoodTagCompletionList.h"

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodTag.h"
#include "app/recording/MoodEmotionsFile.h"
#include "app/recording/MoodTagCompletion.h"
#include "app/recording/MoodTagTableViewCell.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Animation.h"

void MoodTagCompletionList::withTag(const std::shared_ptr<MoodTag>& tag, const std::function<void()>& block) {
    if (!tag) return;
    if (data::Context* context = tag->managedObjectContext()) context->performAndWait(block);
    else block();
}

std::string MoodTagCompletionList::tagName(const std::shared_ptr<MoodTag>& tag) {
    std::string name;
    withTag(tag, [&] { name = tag->tagName().value_or(""); });
    return name;
}

std::shared_ptr<data::Context> MoodTagCompletionList::childContext() {
    if (child_) return child_;
    auto delegate = MoodAppDelegate::sharedDelegate();
    auto main = delegate ? delegate->managedObjectContext() : nullptr;
    if (!main) return nullptr;
    auto child = data::Context::make(data::Context::ConcurrencyType::PrivateQueue);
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
    child_ = child;
    return child_;
}

std::vector<std::shared_ptr<MoodTag>> MoodTagCompletionList::optionsForString(const std::string& prefix,
                                                                              std::size_t limit) {
    auto context = childContext();
    std::vector<std::shared_ptr<MoodTag>> options;
    if (!context) return options;
    context->performAndWait([&] { options = MoodTagCompletion::completionOptions(context, prefix, limit); });
    return options;
}

std::optional<std::vector<std::shared_ptr<MoodTag>>> MoodTagCompletionList::optionsAtCursor(ui::TextView& textView) {
    const auto range = MoodTagCompletion::rangeOfIncompleteTag(textView.text(), textView.selectedRange());
    if (!range) return std::nullopt;
    return optionsForString(foundation::substringUTF16(textView.text(), *range), MoodTagCompletion::kCompletionLimit);
}

void MoodTagCompletionList::noteChange(foundation::Range range, const std::string& replacement) {
    isDeleted_ = range.length > 0 && replacement.empty();
    changedRange_ = range;
    changedText_ = replacement;
}

namespace {
// Inserts or replaces as code does, so no change handling runs for it.
template <class Edit>
void editWithoutDelegate(ui::TextView& textView, Edit&& edit) {
    auto delegate = textView.textDelegate();
    textView.setDelegate({});
    edit();
    textView.setDelegate(delegate);
}
}  // namespace

bool MoodTagCompletionList::insertUnitAfterTypedColon(ui::TextView& textView) {
    const auto name = MoodTagCompletion::tagNameBeforeTypedColon(textView.text(), textView.selectedRange(),
                                                                 changedRange_, changedText_);
    changedText_.clear();
    if (!name || isDeleted_) return false;
    auto delegate = MoodAppDelegate::sharedDelegate();
    auto tag = delegate ? delegate->tagNamed(*name) : nullptr;
    const std::string unit = tag ? tag->tagUnit().value_or("") : std::string();
    if (unit.empty()) return false;
    const foundation::Range selection = textView.selectedRange();
    editWithoutDelegate(textView, [&] { textView.insertText(unit); });
    textView.setSelectedRange(selection);
    return true;
}

bool MoodTagCompletionList::insertChoice(ui::TextView& textView, const std::shared_ptr<MoodTag>& tag) {
    const auto splice = MoodTagCompletion::completionSplice(textView.text(), textView.selectedRange(), tagName(tag));
    if (!splice) return false;
    editWithoutDelegate(textView, [&] {
        textView.setSelectedRange(splice->range);
        textView.insertText(splice->replacement);
        textView.setSelectedRange({splice->cursor, 0});
    });
    return true;
}

std::shared_ptr<MoodTagTableViewCell> MoodTagCompletionList::cellForTag(ui::TableView& tableView,
                                                                        const std::shared_ptr<MoodTag>& tag,
                                                                        std::size_t row) {
    auto cell = std::dynamic_pointer_cast<MoodTagTableViewCell>(
        tableView.dequeueReusableCellWithIdentifier(MoodTagTableViewCell::reuseIdentifier()));
    if (!cell) cell = MoodTagTableViewCell::loadFromInterface();
    if (!cell) cell = std::make_shared<MoodTagTableViewCell>();
    std::string name;
    withTag(tag, [&] {
        cell->setMoodTag(tag);
        name = tag->tagName().value_or("");
    });
    cell->setIndex(static_cast<int64_t>(row));
    // The fields only show the tag; a touch on them selects the row.
    for (const auto& field : {cell->nameTextField(), cell->unitTextField()})
        if (field) field->setUserInteractionEnabled(false);
    cell->setAccessibilityIdentifier("tagRow-" + name);
    if (auto edit = cell->editButton()) edit->setAccessibilityIdentifier("tagEdit-" + name);
    if (auto remove = cell->deleteButton()) remove->setAccessibilityIdentifier("tagDelete-" + name);
    return cell;
}

bool MoodTagCompletionList::replaceOptions(std::vector<std::shared_ptr<MoodTag>>& current,
                                           std::vector<std::shared_ptr<MoodTag>> options, ui::TableView* table,
                                           bool viewLoaded, const std::function<bool()>& containerOnScreen,
                                           const std::function<void()>& layout) {
    const std::size_t before = current.size();
    if (before == 0 && options.empty()) return false;
    current = std::move(options);
    if (table) table->reloadData();
    if (current.empty()) postTagEditStart();
    if (!viewLoaded || (before == 0) == current.empty()) return false;  // neither opens nor closes
    if (containerOnScreen() && !current.empty()) layout();
    else ui::animate(kSlideDuration, layout);
    return true;
}

void MoodTagCompletionList::postTagEditStart() {
    foundation::NotificationCenter::defaultCenter()->post(MoodTagCompletion::kMoodTagEditStartNotification, nullptr,
                                                          {{"object", int64_t{-1}}});
}
