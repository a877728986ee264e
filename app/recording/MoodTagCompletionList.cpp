/*
 * Drives tag completion in a text view: candidates are fetched from a child context, a picked name
 * is spliced into the note, and typing is steered around a unit placed after a ":". The unit
 * depends on call order. Before a change, shouldChangeText records its range and text; after it,
 * insertUnitAfterTypedColon uses up that record and may set the pending unit, which later
 * shouldChangeText calls move along or end. Tags belong to a context with its own queue, so their
 * properties are read through withTag.
 */
#include "app/recording/MoodTagCompletionList.h"

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodTag.h"
#include "app/recording/MoodEmotionsFile.h"
#include "app/recording/MoodTagCompletion.h"
#include "app/recording/MoodTagTableViewCell.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Regex.h"
#include "platform/ui/Animation.h"

// A null tag skips the block, so a caller gives its result a default first, as tagName does with
// "". The block has finished when this returns, which is why callers may capture locals by
// reference.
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
    // Nothing is stored in child_ here, so the next call tries again once a main context exists.
    if (!main) return nullptr;
    auto child = data::Context::make(childType_);
    // With the main context as parent, one fetch in the child covers the stored tags and the
    // suggestions inserted below.
    child->setParentContext(main);
    // The stored tags are looked up on the main queue, before the child's queue takes the insertions.
    std::vector<std::string> suggestions;
    for (auto& name : MoodEmotionsFile::suggestedTagNames())
        if (!delegate->tagNamed(name)) suggestions.push_back(std::move(name));
    child->performAndWait([&] {
        for (const auto& name : suggestions) {
            auto tag = child->insert<MoodTag>(kMoodTagEntityName);
            tag->setTagName(name);
            // completionOptions sorts by falling frequency, so suggestions come after the tags
            // that have been used.
            tag->setFrequency(0);
        }
    });
    // The suggestions are settled at this point; they are compared with the stored tags again only
    // after dropChildContext.
    child_ = child;
    return child_;
}

// The tags returned belong to the child context, so the caller must read them through withTag or
// tagName, also after this call.
std::vector<std::shared_ptr<MoodTag>> MoodTagCompletionList::optionsForString(const std::string& prefix,
                                                                              std::size_t limit) {
    auto context = childContext();
    std::vector<std::shared_ptr<MoodTag>> options;
    if (!context) return options;
    context->performAndWait([&] { options = MoodTagCompletion::completionOptions(context, prefix, limit); });
    return options;
}

// None and an empty list differ: none means no token ends at the cursor, empty means a token does
// but no tag is offered for it. A lone "#" gives an empty prefix and so lists tags of any name, up
// to the limit.
std::optional<std::vector<std::shared_ptr<MoodTag>>> MoodTagCompletionList::optionsAtCursor(ui::TextView& textView) {
    const auto range = MoodTagCompletion::rangeOfIncompleteTag(textView.text(), textView.selectedRange());
    if (!range) return std::nullopt;
    return optionsForString(foundation::substringUTF16(textView.text(), *range), MoodTagCompletion::kCompletionLimit);
}

void MoodTagCompletionList::noteChange(foundation::Range range, const std::string& replacement) {
    // Typing over a selection is a replacement and does not count as a deletion.
    isDeleted_ = range.length > 0 && replacement.empty();
    changedRange_ = range;
    changedText_ = replacement;
}

namespace {
bool isValueCharacter(char16_t c) { return (c >= u'0' && c <= u'9') || c == u'.' || c == u','; }

// A character a unit may be made of (the tag characters).
bool beginsWithTagCharacter(std::u16string_view text) {
    // The same character class as in the token patterns, anchored so that only the first character
    // decides.
    static const foundation::Regex pattern = *foundation::Regex::create(R"(^[\w\-'\_])");
    return pattern.firstMatch(text).has_value();
}
}  // namespace

// Checks the remembered place against the text view itself. A moved cursor, a selection or a text
// set by code makes the answer false, and the next shouldChangeText then drops the pending unit.
bool MoodTagCompletionList::hasPendingUnit(const ui::TextView& textView) const {
    if (!pending_) return false;
    const std::size_t unitLength = foundation::utf16Length(pending_->unit);
    return textView.selectedRange() == foundation::Range{pending_->location, 0} &&
           foundation::substringUTF16(textView.text(), {pending_->location, unitLength}) == pending_->unit;
}

void MoodTagCompletionList::typeOver(ui::TextView& textView, foundation::Range range, const std::string& replacement) {
    // Both calls below act on the selection, so the range has to be selected first; deleteBackward
    // then removes all of it.
    textView.setSelectedRange(range);
    if (replacement.empty()) textView.deleteBackward();
    else textView.insertText(replacement);
}

bool MoodTagCompletionList::shouldChangeText(ui::TextView& textView, foundation::Range range,
                                             const std::string& replacement) {
    // Must come first: the branches below rely on the cursor standing at pending_->location with
    // the unit right after it.
    if (!hasPendingUnit(textView)) pending_.reset();
    if (!pending_) {
        noteChange(range, replacement);
        return true;
    }
    // A copy, because pending_ is cleared below before the edit that still needs its unit and
    // positions.
    const PendingUnit pending = *pending_;
    const foundation::Range unit{pending.location, foundation::utf16Length(pending.unit)};
    if (range == foundation::Range{pending.location, 0}) {
        const std::u16string typed = foundation::toUTF16(replacement);
        // The value takes one "." or ","; another one ends the sentence, after the unit.
        bool separated = foundation::toUTF16(foundation::substringUTF16(
                             textView.text(), {pending.valueStart, pending.location - pending.valueStart}))
                             .find_first_of(u".,") != std::u16string::npos;
        // Counts the leading characters that still belong to the value. In "#sleep:7h" with the
        // cursor at 8, "," is accepted and then "5", giving "#sleep:7,5h"; a further "." stops the
        // count at 0.
        std::size_t value = 0;
        for (; value < typed.size() && isValueCharacter(typed[value]); ++value) {
            const bool separator = typed[value] == u'.' || typed[value] == u',';
            if (separator && separated) break;
            separated = separated || separator;
        }
        if (value == typed.size()) {  // more of the value, before the unit
            // Moved ahead of the change, to where the cursor will stand once the text view has
            // made it. An empty replacement at the cursor also arrives here and moves nothing.
            pending_->location += value;
            noteChange(range, replacement);
            return true;
        }
        // Cleared before typeOver, so that its edit is handled as an ordinary change. In
        // "#sleep:7h", typing "m" gives "#sleep:7m", typing a space gives "#sleep:7h " and pasting
        // "5 x" gives "#sleep:75h x".
        pending_.reset();
        const std::u16string_view rest = std::u16string_view(typed).substr(value);
        // A letter begins the person's own unit; a space or a mark ends the token after the offered one.
        const std::string edit = beginsWithTagCharacter(rest)
                                     ? replacement
                                     : foundation::toUTF8(std::u16string_view(typed).substr(0, value)) + pending.unit +
                                           foundation::toUTF8(rest);
        typeOver(textView, unit, edit);
        return false;
    }
    // A deletion that ends at the cursor. In "#sleep:75h" removing {8, 1} leaves the unit waiting
    // at 8. In "#sleep:h" the value starts at 7, so removing the ":" at 6 is widened to {6, 2} and
    // leaves "#sleep"; a longer deletion reaching back over the ":" is widened the same way.
    if (replacement.empty() && range.length > 0 && range.end() == pending.location) {
        if (range.location >= pending.valueStart) {  // a digit of the value goes; the unit still waits
            pending_->location = range.location;
            noteChange(range, replacement);
            return true;
        }
        // The ":" goes, and the unit it brought with it.
        pending_.reset();
        typeOver(textView, {range.location, range.length + unit.length}, "");
        return false;
    }
    // A change anywhere else ends the waiting, and the unit stays in the note as ordinary text.
    pending_.reset();
    noteChange(range, replacement);
    return true;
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
    // Each recorded change is used once: with the text emptied, a second call without a new change
    // finds no typed ":" and inserts nothing.
    changedText_.clear();
    if (!name || isDeleted_) return false;
    auto delegate = MoodAppDelegate::sharedDelegate();
    auto tag = delegate ? delegate->tagNamed(*name) : nullptr;
    const std::string unit = tag ? tag->tagUnit().value_or("") : std::string();
    if (unit.empty()) return false;
    // Taken before the insertion, which moves the cursor behind the unit.
    const foundation::Range selection = textView.selectedRange();
    editWithoutDelegate(textView, [&] { textView.insertText(unit); });
    // The value is still empty, so it starts where the cursor stands. After "#sleep:" with the
    // unit "h", both positions are 7 and the note reads "#sleep:h".
    pending_ = PendingUnit{selection.location, selection.location, unit};
    textView.setSelectedRange(selection);
    return true;
}

bool MoodTagCompletionList::insertChoice(ui::TextView& textView, const std::shared_ptr<MoodTag>& tag) {
    const auto splice = MoodTagCompletion::completionSplice(textView.text(), textView.selectedRange(), tagName(tag));
    if (!splice) return false;
    editWithoutDelegate(textView, [&] {
        // An empty range only places the cursor for an insertion; a longer one is the typed part,
        // which the insertion replaces.
        textView.setSelectedRange(splice->range);
        textView.insertText(splice->replacement);
        textView.setSelectedRange({splice->cursor, 0});
    });
    return true;
}

std::shared_ptr<MoodTagTableViewCell> MoodTagCompletionList::pickOnlyCell(
    ui::TableView& tableView, const std::vector<std::shared_ptr<MoodTag>>& options, std::size_t row) {
    auto cell = cellForTag(tableView, row < options.size() ? options[row] : nullptr, row);
    cell->setHideButtons(true);
    // A reused cell may still carry a delegate from its earlier use.
    cell->setDelegate({});
    return cell;
}

void MoodTagCompletionList::pickOption(ui::TextView* textView, const std::vector<std::shared_ptr<MoodTag>>& options,
                                       std::size_t row, const std::function<void()>& closeList) {
    postTagEditStart();
    // Copied: closing the list clears the caller's options.
    const auto tag = row < options.size() ? options[row] : nullptr;
    // A row past the end, or no text view, inserts nothing, yet the list still closes.
    if (tag && textView) insertChoice(*textView, tag);
    closeList();
    if (textView) textView->becomeFirstResponder();
}

std::shared_ptr<MoodTagTableViewCell> MoodTagCompletionList::cellForTag(ui::TableView& tableView,
                                                                        const std::shared_ptr<MoodTag>& tag,
                                                                        std::size_t row) {
    auto cell = std::dynamic_pointer_cast<MoodTagTableViewCell>(
        tableView.dequeueReusableCellWithIdentifier(MoodTagTableViewCell::reuseIdentifier()));
    // A cell that cannot be dequeued is loaded from the interface, and failing that built bare.
    // The fields and buttons are checked for null below for that reason.
    if (!cell) cell = MoodTagTableViewCell::loadFromInterface();
    if (!cell) cell = std::make_shared<MoodTagTableViewCell>();
    std::string name;
    // The cell is given the tag inside the perform too, so whatever it reads from the tag at that
    // moment is read on the right queue.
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
    // Remembered before the rows are replaced, since opening and closing are told from the old and
    // new counts.
    const std::size_t before = current.size();
    if (before == 0 && options.empty()) return false;
    // The new rows are in place before reloadData, so a table that reads its rows from this list
    // shows the new ones.
    current = std::move(options);
    if (table) table->reloadData();
    if (current.empty()) postTagEditStart();
    // Going from 0 rows to 3 opens the list and from 3 to 0 closes it; from 3 to 2 it stays open,
    // so no layout runs.
    if (!viewLoaded || (before == 0) == current.empty()) return false;  // neither opens nor closes
    if (containerOnScreen() && !current.empty()) layout();
    else ui::animate(kSlideDuration, layout);
    return true;
}

void MoodTagCompletionList::postTagEditStart() {
    foundation::NotificationCenter::defaultCenter()->post(MoodTagCompletion::kMoodTagEditStartNotification, nullptr,
                                                          {{"object", int64_t{-1}}});
}
