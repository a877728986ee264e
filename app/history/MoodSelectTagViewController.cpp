/*
 * Shows the tags in a searchable table and collects ticks until the screen is left. Loading the
 * view connects the table and search bar to this object and fetches the full list; each change of
 * the search text fetches again and reloads the table. The fetched rows and the chosen tags are
 * kept in separate vectors, so a tag stays chosen while a search hides its row. Going back pops
 * the screen, and losing its parent then triggers a single report to the delegate.
 */
#include "app/history/MoodSelectTagViewController.h"

#include <algorithm>

#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodTag.h"
#include "app/core/support/MoodColors.h"
#include "platform/data/FetchRequest.h"
#include "platform/data/Predicate.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Button.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewClassRegistry.h"

namespace {

// Stands in as the interface file's owner while a row is being loaded. make() then moves the label
// it caught into the cell.
struct CellOutlets : ui::InterfaceOwner {
    std::shared_ptr<ui::Label> textLabel;
    void bindInterface(ui::InterfaceBindings& bindings) override { bindings.outlet("textLabel", textLabel); }
};

// Runs during static initialization of this source file, so the class is registered before make()
// asks for an interface file.
const ui::ViewClassRegistration registration([](ui::ViewClassRegistry& r) {
    r.registerClass<MoodSelectTagCell>("MoodSelectTagCell", "TableViewCell");
});

}  // namespace

// ---- MoodSelectTagCell ----

MoodSelectTagCell::MoodSelectTagCell(const graphics::Rect& frame) : ui::TableViewCell(frame) {
    setReuseIdentifier(kReuseIdentifier);
}

std::shared_ptr<MoodSelectTagCell> MoodSelectTagCell::make() {
    // Loaded on the first call and shared by all later rows. A null result is kept as well, so a
    // failed load is not tried again and rows are then built by hand.
    static std::shared_ptr<const ui::InterfaceNib> nib = ui::InterfaceNib::nibWithName("MoodSelectTagCell");
    CellOutlets outlets;
    std::shared_ptr<MoodSelectTagCell> cell;
    if (nib)
        if (auto objects = nib->instantiate(&outlets); objects && !objects->empty())
            cell = std::dynamic_pointer_cast<MoodSelectTagCell>(objects->front());
    // Reached when there is no nib, when it yields no objects, or when its first object is of
    // another class. The label is replaced too, so it belongs to the cell that is returned.
    if (!cell) {
        cell = std::make_shared<MoodSelectTagCell>();
        outlets.textLabel = std::make_shared<ui::Label>(graphics::Rect(15, 0, 260, 44));
        cell->contentView()->addSubview(outlets.textLabel);
    }
    cell->textLabel_ = outlets.textLabel;
    // Set for both ways of building the row, since cellForRowAtIndexPath() looks for reusable rows
    // under this identifier.
    cell->setReuseIdentifier(kReuseIdentifier);
    cell->awakeFromNib();
    return cell;
}

void MoodSelectTagCell::awakeFromNib() {
    backgroundImageView_ = std::make_shared<ui::ImageView>(bounds());
    backgroundImageView_->setImage(ui::imageNamed("moodAlarmCell7"));
    backgroundImageView_->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
    // Index 0 puts the picture behind the row's other subviews, so it does not cover the label.
    insertSubview(backgroundImageView_, 0);
}

// ---- MoodSelectTagViewController ----

void MoodSelectTagViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    bindings.outlet("tableView", tableView_);
    bindings.outlet("searchBar", searchBar_);
}

void MoodSelectTagViewController::viewDidLoad() {
    MoodViewController::viewDidLoad();
    // Must precede the fill at the end of this method, which leaves the list empty without a
    // delegate.
    appDelegate_ = MoodAppDelegate::sharedDelegate();
    auto self = sharedAs<MoodSelectTagViewController>();
    tableView_->setDataSource(self);
    tableView_->setTableDelegate(self);
    tableView_->setBackgroundPatternImage(ui::imageNamed("moodTexturePaper"));
    setTitle(foundation::localizedString("Select tags"));
    if (auto navigation = navigationController()) {
        navigation->setNavigationBarHidden(false, false);
        navigation->navigationBar()->setBackgroundColor(MoodColors::background7());
        auto back = std::make_shared<ui::Button>(graphics::Rect(0, 0, 60, 30));
        back->setTitle(foundation::localizedString("Back"));
        back->setTitleColor(graphics::Color::white());
        back->setAccessibilityIdentifier("selectTagBack");
        // The button's action holds a weak pointer, because a strong one would let the button keep
        // the screen alive.
        std::weak_ptr<MoodSelectTagViewController> weak = self;
        back->addAction(ui::ControlEventTouchUpInside, [weak](ui::Control&) {
            if (auto screen = weak.lock()) screen->back();
        });
        navigation->setBarItems(self, back, nullptr);
    }
    searchBar_->setDelegate(self);
    // No text means no predicate, so the first list holds all tags.
    fillTagArrayWithString(std::nullopt);
}

void MoodSelectTagViewController::viewWillAppear(bool animated) {
    MoodViewController::viewWillAppear(animated);
    // Redraws ticks from selectedTags_ but does not fetch, so the rows remain those of the last
    // fill.
    tableView_->reloadData();
}

void MoodSelectTagViewController::viewWillDisappear(bool animated) {
    if (auto navigation = navigationController()) navigation->setNavigationBarHidden(true, animated);
    MoodViewController::viewWillDisappear(animated);
}

void MoodSelectTagViewController::back() {
    if (auto navigation = navigationController()) navigation->popViewController(true);
}

// The navigation controller reports the move after taking the screen off its stack, with no parent.
void MoodSelectTagViewController::didMoveToParentViewController(ui::ViewController* parent) {
    MoodViewController::didMoveToParentViewController(parent);
    // A non-null parent means the screen is being added, not left. The flag is set before the
    // delegate is called, so a second move cannot report again.
    if (parent || reported_) return;
    reported_ = true;
    if (auto delegate = delegate_.lock()) delegate->selectionCompleatedWithSet(selectedTags_);
}

void MoodSelectTagViewController::fillTagArrayWithString(const std::optional<std::string>& text) {
    // Cleared first, so the early returns below leave an empty list instead of rows from the
    // previous search.
    tagArray_.clear();
    if (!appDelegate_) return;
    data::FetchRequest request(kMoodTagEntityName);
    if (text && !text->empty()) {
        foundation::Error error;
        // [cd] ignores case and accents, so "cafe" finds "Café au lait". The text is passed as an
        // argument, so quotes or percent signs in it are matched literally.
        request.predicate = data::Predicate::parse("tagName CONTAINS[cd] %@", {*text}, &error);
        if (!request.predicate) {
            foundation::logError("MoodSelectTagViewController", error.localizedDescription());
            return;
        }
    }
    request.sortDescriptors = {{"tagName", true}};
    foundation::Error error;
    tagArray_ = moodObjectsOfClass<MoodTag>(appDelegate_->managedObjectContext()->executeFetchRequest(request, &error));
}

void MoodSelectTagViewController::searchBarTextDidChange(ui::SearchBar&, const std::string& text) {
    fillTagArrayWithString(text);
    tableView_->reloadData();
}

bool MoodSelectTagViewController::isSelected(const std::shared_ptr<MoodTag>& tag) const {
    // Compares object pointers, not names, so a fetched tag shows as chosen when it is the very
    // object held in selectedTags_.
    return std::find(selectedTags_.begin(), selectedTags_.end(), tag) != selectedTags_.end();
}

std::size_t MoodSelectTagViewController::numberOfRowsInSection(ui::TableView&, std::size_t) { return tagArray_.size(); }

std::shared_ptr<ui::TableViewCell> MoodSelectTagViewController::cellForRowAtIndexPath(ui::TableView& table,
                                                                                     const ui::IndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<MoodSelectTagCell>(table.dequeueReusableCellWithIdentifier(MoodSelectTagCell::kReuseIdentifier));
    if (!cell) cell = MoodSelectTagCell::make();
    const auto& tag = tagArray_[indexPath.row];
    cell->textLabel()->setText(tag->tagName().value_or(""));
    // Both states are written because a reused row still carries the tick of the tag it showed
    // before.
    cell->setAccessoryType(isSelected(tag) ? ui::TableViewCellAccessoryType::Checkmark : ui::TableViewCellAccessoryType::None);
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    cell->setAccessibilityIdentifier("tag:" + tag->tagName().value_or(""));
    return cell;
}

void MoodSelectTagViewController::didSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& indexPath) {
    searchBar_->resignFirstResponder();
    const auto& tag = tagArray_[indexPath.row];
    auto cell = table.cellForRowAtIndexPath(indexPath);
    // The visible row decides what the tap means. When the table has no cell for the path, the
    // chosen list decides instead.
    const bool ticked = cell ? cell->accessoryType() == ui::TableViewCellAccessoryType::Checkmark : isSelected(tag);
    if (ticked) {
        if (cell) cell->setAccessoryType(ui::TableViewCellAccessoryType::None);
        std::erase(selectedTags_, tag);
    } else {
        if (cell) cell->setAccessoryType(ui::TableViewCellAccessoryType::Checkmark);
        // The row's tick and the list are separate records, so this check keeps a tag from being
        // added twice if they disagree.
        if (!isSelected(tag)) selectedTags_.push_back(tag);
    }
}
