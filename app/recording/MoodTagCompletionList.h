#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/data/Context.h"
#include "platform/foundation/String.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextView.h"

class MoodTag;
class MoodTagTableViewCell;

// The completion list of a note editor (the record editor and the template editor), the part both screens
// share: the child context with the suggestions, the rows for the token at the cursor, the unit after a
// typed ":", a chosen row going into the note, the rows' cells and the list sliding in and out.
class MoodTagCompletionList {
public:
    static constexpr double kSlideDuration = 0.4;

    // The child's kind: a private queue unless a screen wants it on the main queue (the reminder editor).
    explicit MoodTagCompletionList(data::Context::ConcurrencyType childType = data::Context::ConcurrencyType::PrivateQueue)
        : childType_(childType) {}

    // The child of the main context holding the suggestions of "emotions.plist" that no stored tag names,
    // made on first use and kept until dropped. Its work runs on its queue, the main thread waiting (inline
    // for a main-queue child).
    std::shared_ptr<data::Context> childContext();
    const std::shared_ptr<data::Context>& existingChildContext() const { return child_; }
    void dropChildContext() { child_.reset(); }

    // Tags beginning with the prefix, read in the child context; empty without a main context.
    std::vector<std::shared_ptr<MoodTag>> optionsForString(const std::string& prefix, std::size_t limit);
    // The rows for the token that ends at the text view's cursor; none when no token ends there.
    std::optional<std::vector<std::shared_ptr<MoodTag>>> optionsAtCursor(ui::TextView& textView);

    // The text view's question before a change: notes the change (for the unit after a typed ":") and
    // answers whether the text view may make it as asked. While a unit inserted after ":" is pending, the
    // value's digits and its one "." or "," go in before it; the first other character ends the pending
    // state: a tag character replaces the unit, anything else goes in after it. Deleting the ":" takes the
    // unit along.
    // Those changes are made here, through the text view's own typing, and the asked one is refused.
    bool shouldChangeText(ui::TextView& textView, foundation::Range range, const std::string& replacement);
    // The last change removed characters without inserting any.
    bool isDeleted() const { return isDeleted_; }
    // After a change: inserts the stored tag's unit when that change typed the ":" ending "#name:", the
    // cursor staying before the unit, which is then pending. No change handling runs for it. True when
    // something was inserted.
    bool insertUnitAfterTypedColon(ui::TextView& textView);
    // The unit inserted after ":" still waits for the value to be typed before it.
    bool hasPendingUnit(const ui::TextView& textView) const;
    // Puts the chosen tag's name into the token at the cursor, with no change handling. True when the text
    // changed.
    static bool insertChoice(ui::TextView& textView, const std::shared_ptr<MoodTag>& tag);

    // A row for the tag: reused or made from "MoodTagTableViewCell", showing the tag, its fields passing
    // touches to the row, and named for scripts ("tagRow-", "tagEdit-", "tagDelete-" and the name).
    static std::shared_ptr<MoodTagTableViewCell> cellForTag(ui::TableView& tableView, const std::shared_ptr<MoodTag>& tag,
                                                            std::size_t row);
    // The row of `options` at `row` where tags are only picked, neither edited nor deleted.
    static std::shared_ptr<MoodTagTableViewCell> pickOnlyCell(ui::TableView& tableView,
                                                             const std::vector<std::shared_ptr<MoodTag>>& options,
                                                             std::size_t row);
    // A row picked in a list of `options` shown under `textView`: its name goes in, the list
    // closes (through `closeList`) and the text view keeps the keys.
    static void pickOption(ui::TextView* textView, const std::vector<std::shared_ptr<MoodTag>>& options,
                           std::size_t row, const std::function<void()>& closeList);

    // Stores the rows and reloads the table (nothing when both the old and the new list are empty); an
    // emptied list posts "MoodTagEditStartNotification". When the list opens or closes on a loaded screen,
    // `layout` runs: at once when the container is already on screen and rows remain, otherwise sliding.
    // True when the list opened or closed.
    static bool replaceOptions(std::vector<std::shared_ptr<MoodTag>>& current, std::vector<std::shared_ptr<MoodTag>> options,
                               ui::TableView* table, bool viewLoaded, const std::function<bool()>& containerOnScreen,
                               const std::function<void()>& layout);
    // "MoodTagEditStartNotification" with -1.
    static void postTagEditStart();

    // The tag's name, read where the tag may be read (its context's perform).
    static std::string tagName(const std::shared_ptr<MoodTag>& tag);
    // Runs `block` inside the tag's context's perform (or directly for a tag of no context).
    static void withTag(const std::shared_ptr<MoodTag>& tag, const std::function<void()>& block);

private:
    void noteChange(foundation::Range range, const std::string& replacement);
    // Replaces a range as a person typing would, with the change handling of the text view's delegate.
    static void typeOver(ui::TextView& textView, foundation::Range range, const std::string& replacement);

    // The unit after the cursor while the value is typed: where the value begins (after the ":"), where the
    // cursor and so the unit stand, and the unit.
    struct PendingUnit {
        std::size_t valueStart = 0;
        std::size_t location = 0;
        std::string unit;
    };
    std::optional<PendingUnit> pending_;
    data::Context::ConcurrencyType childType_;
    std::shared_ptr<data::Context> child_;
    bool isDeleted_ = false;
    foundation::Range changedRange_;
    std::string changedText_;
};
