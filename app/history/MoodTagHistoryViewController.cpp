/*
 * Shows the history narrowed to one tag or to one date, with a shared base for both. The base
 * builds the period predicate, places the title, picks sizes per device and handles leaving; each
 * subclass supplies its own record filter, title, title view update and layout choice. A refresh
 * runs the general history's work first and then updates the title views. The tag screen looks its
 * tag up again before each main-queue refresh and leaves when it is gone, while the date screen
 * leaves if it has no records once it has appeared. Leaving waits in popPending_ until the screen
 * is on top and in a window.
 */
#include "app/history/MoodTagHistoryViewController.h"

#include <algorithm>
#include <cmath>

#include "app/core/MoodAppDelegate.h"
#include "app/core/MoodTabBarShell.h"
#include "app/core/controls/MoodLocalizedLabel.h"
#include "app/core/model/MoodTag.h"
#include "app/core/support/MobileUsable.h"
#include "app/core/support/MoodDateHelpers.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "app/core/support/MoodSettingsUtils.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/String.h"
#include "platform/graphics/Path.h"
#include "platform/graphics/TextLayout.h"
#include "platform/ui/Animation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"

namespace {

constexpr double kTitleFontSize = 20;
constexpr double kSlideDuration = 0.3;
constexpr double kTitleColourDuration = 0.2;
// Extra shadow height above and below the content during the slide, so the shadow's ends lie
// outside the content's edges.
constexpr double kShadowGrowth = 100;

bool onMainQueue() { return foundation::isMainThread(); }

}  // namespace

// ---- shared by both ----

void MoodNarrowHistoryViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodHistoryViewController::bindInterface(bindings);
    bindings.outlet("contentView", contentView_);
    bindings.outlet("contentSnapshotImageView", contentSnapshotImageView_);
    bindings.outlet("backButton", backButton_);
    bindings.outlet("titleLabel", titleLabel_);
    bindings.outlet("topBarBackgroundView", topBarBackgroundView_);
    bindings.outlet("historyScrollSeparator", historyScrollSeparator_);
    bindings.outlet("shadowImageView", shadowImageView_);
    bindings.action("dismiss", [this](ui::Control&) { dismiss(); });
    bindings.action("backgroundClicked", [this](ui::Control&) { backgroundClicked(); });
}

void MoodNarrowHistoryViewController::invalidate() {
    MoodHistoryViewController::invalidate();
    // Off the main queue the base has handed itself over and comes back here.
    if (onMainQueue()) updateTagViews();
}

// Builds the date condition, joins `extra` to it with AND, and returns null if there is neither.
// The fallback counts only when both filter dates are unset. A single date selects its whole day,
// and reversed dates are put in order: 9 May and 3 May give everything from the start of 3 May up
// to, but not including, the start of 10 May.
data::PredicatePtr MoodNarrowHistoryViewController::periodPredicate(const std::optional<foundation::Date>& fallback,
                                                                    const std::string& extra,
                                                                    const std::vector<data::PredicateArgument>& extraArguments) {
    // Renewed on each call, so a period ending today moves on when midnight passes. This writes to
    // the filter itself, so building a predicate can change dateTo_.
    if (isFilteredOnToday_) dateTo_ = lastSecondOfDay(foundation::Date::now());
    std::optional<foundation::Date> lower, upper;
    if (dateFrom_ && dateTo_) {
        lower = std::min(*dateFrom_, *dateTo_);
        upper = std::max(*dateFrom_, *dateTo_);
    } else if (dateFrom_ || dateTo_ || fallback) {
        // One date serves as both ends, chosen in the order start, end, fallback.
        lower = upper = dateFrom_ ? *dateFrom_ : dateTo_ ? *dateTo_ : *fallback;
    }
    std::vector<data::PredicateArgument> arguments;
    std::string format;
    if (lower) {
        // Whole days whatever their length: from the first day's start to the start of the day after the last.
        format = "(date >= %@ AND date < %@)";
        arguments = {foundation::Value(onlyDate(*lower)), foundation::Value(startOfNextDay(*upper))};
    }
    if (!extra.empty()) {
        // `extra` is joined without brackets, so a condition containing OR has to bring its own;
        // otherwise AND would bind part of it to the dates first.
        format = format.empty() ? extra : format + " AND " + extra;
        // Appended after the two dates because arguments fill the placeholders from left to right.
        // Without `extra` its arguments are ignored.
        arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    }
    if (format.empty()) return nullptr;
    return data::Predicate::parse(format, arguments);
}

// Centres the text by its measured width, shifted 12 points left, but keeps the label 3 points
// clear of the back button. With a view 375 wide and text 101 wide, x is 125 and the label 240
// wide, ending 10 points before the right edge. A back button at 5 that is 130 wide pushes x to
// 138 and leaves 227. Call it again after the title or the back button's width changes.
void MoodNarrowHistoryViewController::layoutTitle() {
    if (!isViewLoaded() || !titleLabel_) return;
    const double w = view()->width();
    const double t = graphics::measureText(graphics::AttributedString(titleText(), {.font = graphics::Font::boldSystemFont(kTitleFontSize)})).width;
    double x = double(std::lround(float((w - t) * 0.5 - 12)));
    if (backButton_) x = std::max(x, backButton_->x() + backButton_->width() + 3);
    auto frame = titleLabel_->frame();
    frame.origin.x = x;
    // Clamped, since a wide back button on a narrow view could otherwise give a negative width.
    frame.size.width = std::max(0.0, w - 10 - x);
    titleLabel_->setFrame(frame);
    if (filterButton_) filterButton_->setX(w - filterButton_->width());
}

void MoodNarrowHistoryViewController::layoutControls() {
    const Layout layout = layoutForDevice();
    // Set first, because the list's position and the separator below are derived from this height.
    // With the scroll view at y 64 and a height of 180, the list starts at 244 and a separator 1
    // point high sits at 243.
    if (scrollView_) scrollView_->setHeight(layout.scrollHeight);
    if (historyView_) {
        historyView_->setHeight(layout.historyHeight);
        if (scrollView_) historyView_->setY(scrollView_->y() + scrollView_->height());
    }
    if (historyScrollSeparator_ && scrollView_) historyScrollSeparator_->setY(scrollView_->y() + layout.scrollHeight - historyScrollSeparator_->height());
    if (historyView_) historyView_->prepareAllWithFillerWidthPerLevel(layout.widthPerLevel, layout.gridShift);
}

// The first matching device wins, so the order of the tests matters if two of them can hold at
// once. `tag` makes a difference just in the three groups from the X to the 12 models; elsewhere
// both screens get the same numbers.
MoodNarrowHistoryViewController::Layout MoodNarrowHistoryViewController::deviceLayout(bool tag) {
    // Bar width per level, grid shift, detail height, bar list height; the tablet takes the 667-point row.
    if (MobileUsable::isIphone4OrLesser()) return {20, 25, 150, 225};
    if (MobileUsable::isIphone5()) return {25, 25, 180, 190};
    if (MobileUsable::isPhone6()) return {34, 25, 180, 190};
    if (MobileUsable::isPhone6Plus()) return {40, 25, 180, 188};
    if (MobileUsable::isPhoneX() || MobileUsable::isPhoneX_Zoomed()) return tag ? Layout{33, 25, 165, 165} : Layout{33, 25, 210, 100};
    if (MobileUsable::isPhone11() || MobileUsable::isPhone12ProMax()) return tag ? Layout{33, 25, 165, 165} : Layout{40, 25, 180, 188};
    if (MobileUsable::isPhone12Pro()) return tag ? Layout{33, 25, 160, 160} : Layout{40, 25, 180, 188};
    return {34, 25, 180, 190};
}

void MoodNarrowHistoryViewController::dismiss() {
    if (auto navigation = navigationController()) navigation->popViewController(true);
}

std::string MoodNarrowHistoryViewController::titleForMoodGallery() { return foundation::localizedString("Tag"); }

void MoodNarrowHistoryViewController::filterButtonClicked() {
    // The month picker is put away before the period filter's button is handled, so it does not
    // stay open beside it.
    setMonthPickerViewVisible(false, true);
    filterPeriodButtonClicked();
}

// Remembers the image name as well as setting the picture. The click handlers call it after the
// base class, so this screen's picture is the one that remains.
void MoodNarrowHistoryViewController::setOwnFilterImage(bool filtered) {
    if (!filterButton_) return;
    filterImageName_ = filtered ? "FilterBlack" : "filterEmpty";
    filterButton_->setImage(MoodSettingsUtils::invertColor(ui::imageNamed(filterImageName_), graphics::Color(1, 1, 1, 1)),
                            ui::ControlStateNormal);
}

void MoodNarrowHistoryViewController::filterDoneClicked() {
    MoodHistoryViewController::filterDoneClicked();
    // Read after the base has handled the click, so the picture reflects the filter state that the
    // base leaves behind.
    setOwnFilterImage(isFiltered_);
}

void MoodNarrowHistoryViewController::filterResetClicked() {
    MoodHistoryViewController::filterResetClicked();
    setOwnFilterImage(false);
}

void MoodNarrowHistoryViewController::adjustDatePicker() {
    MoodHistoryViewController::adjustDatePicker();
    // Out of view below the screen until it opens.
    if (filterContainer_) filterContainer_->setHidden(false);
}

void MoodNarrowHistoryViewController::viewDidLoad() {
    MoodHistoryViewController::viewDidLoad();
    if (contentView_) {
        contentView_->setBackgroundPatternImage(ui::imageNamed("moodTexturePaper"));
        contentView_->layer()->setShadowColor(graphics::Color(0, 0, 0, 1));
        contentView_->layer()->setShadowRadius(6);
        // The shadow is prepared but invisible. taggedTextViewDidSelectTag() raises the opacity
        // for its slide and returns it to 0 afterwards.
        contentView_->layer()->setShadowOpacity(0);
    }
    if (titleLabel_) {
        MoodWhiteLabel::setupLabel(*titleLabel_);
        // Alignment and font come after the general label setup, so that they override whatever it
        // chose.
        titleLabel_->setTextAlignment(graphics::TextAlignment::Left);
        titleLabel_->setFont(graphics::Font::named("HelveticaNeue", 23));
    }
    updateTagViews();
    if (shadowImageView_) shadowImageView_->setHidden(true);
}

void MoodNarrowHistoryViewController::viewWillAppear(bool animated) {
    MoodHistoryViewController::viewWillAppear(animated);
    // These screens have no calendar: whatever mode the History keeps, they show their list.
    if (tableContainerView_) tableContainerView_->setHidden(false);
    if (monthButton_) monthButton_->setHidden(true);
}

void MoodNarrowHistoryViewController::viewDidAppear(bool animated) {
    MoodHistoryViewController::viewDidAppear(animated);
    // Shaking deletes nothing here.
    resignFirstResponder();
    // Carries out a departure that was requested while the screen could not be popped.
    if (popPending_) popWhenPossible();
}

// Pops now if this screen is on top and its view is in a window; otherwise it leaves a note for
// viewDidAppear(). The top check matters because a pop removes whatever is on top, which would be
// another screen if one covers this one.
void MoodNarrowHistoryViewController::popWhenPossible() {
    auto navigation = navigationController();
    if (navigation && navigation->topViewController().get() == this && isViewLoaded() && view()->window()) {
        // Cleared before the pop, so the same request is not carried out twice.
        popPending_ = false;
        navigation->popViewController(true);
        return;
    }
    popPending_ = true;
}

// ---- the tag history ----

MoodTagHistoryViewController::MoodTagHistoryViewController(const std::string& nibName, std::shared_ptr<foundation::Bundle> bundle)
    : MoodNarrowHistoryViewController(nibName, std::move(bundle)) {
    // A restored store may reuse the row keys of the old one: after a restore only the name finds the tag.
    observers_.push_back(foundation::NotificationCenter::defaultCenter()->addObserver(
        kMoodBackupWasLoadedNotification, [this](const foundation::Notification&) { tagID_ = data::ObjectID(); }));
}

// Keeps the name and the object ID beside the pointer, so that resolveTag() can find the tag again
// once the object is no longer valid. A null tag empties both, and on the main queue the refresh
// then clears the records and leaves. Setting the tag already shown does nothing, not even a
// refresh.
void MoodTagHistoryViewController::setMoodTag(std::shared_ptr<MoodTag> tag) {
    if (tag == moodTag_) return;
    moodTag_ = std::move(tag);
    tagName_ = moodTag_ ? moodTag_->tagName() : std::nullopt;
    tagID_ = moodTag_ ? moodTag_->objectID() : data::ObjectID();
    // The selected index refers to the old tag's records, so it is dropped before the refresh
    // replaces them.
    setSelectedMoodRecordIndex(-1);
    invalidate();
}

std::shared_ptr<MoodTag> MoodTagHistoryViewController::tagOfKeptID() {
    // A temporary ID belongs to an object not yet saved and cannot find it in the store later, so
    // the lookup by name takes over.
    if (!tagID_ || tagID_.isTemporaryID()) return nullptr;
    auto delegate = appDelegate();
    auto context = delegate ? delegate->managedObjectContext() : nullptr;
    if (!context) return nullptr;
    foundation::Error error;
    auto tag = std::dynamic_pointer_cast<MoodTag>(context->existingObjectWithID(tagID_, &error));
    // A deleted object can remain in the context until the next save, so finding it does not prove
    // that the tag still exists.
    if (!tag || tag->isDeleted()) return nullptr;
    return tag;
}

// Refreshes the pointer, name and ID together. If "work" is renamed "job", the ID still finds the
// tag and the kept name becomes "job"; should a restore then clear the ID, the search goes by
// "job". When nothing is found, the name and ID stay as they were, so a later call can still
// succeed.
bool MoodTagHistoryViewController::resolveTag() {
    // The object first, so a rename keeps the screen on its tag; the name only once the object is gone.
    std::shared_ptr<MoodTag> found = tagOfKeptID();
    if (!found) {
        auto delegate = appDelegate();
        found = delegate && tagName_ ? delegate->tagNamed(*tagName_) : nullptr;
    }
    if (!found) {
        // With the pointer cleared, the record filter matches nothing and updateTagViews() returns
        // early.
        moodTag_.reset();
        return false;
    }
    moodTag_ = found;
    tagName_ = found->tagName();
    // A temporary ID changes on saving, so it is not kept. The name serves until a later call sees
    // the permanent one.
    if (!found->objectID().isTemporaryID()) tagID_ = found->objectID();
    return true;
}

void MoodTagHistoryViewController::invalidate() {
    if (!onMainQueue()) {
        // Goes straight to the general history and skips the tag lookup, so the managed object
        // context is left alone on this queue.
        MoodHistoryViewController::invalidate();
        return;
    }
    if (!resolveTag()) {
        // The tag is gone (deleted, or its store replaced): show nothing of it, and leave.
        moodRecords_.clear();
        // The list is reloaded after the records are cleared, so no rows of the lost tag stay
        // visible while the screen waits to leave.
        if (historyView_) historyView_->reloadMoodRecords(false);
        popWhenPossible();
        return;
    }
    MoodNarrowHistoryViewController::invalidate();
}

data::PredicatePtr MoodTagHistoryViewController::recordsFilterPredicate() {
    // No tag of the name: nothing matches.
    if (!moodTag_) return data::Predicate::parse("FALSEPREDICATE");
    // No fallback date is given, so without a period filter the whole history of the tag is shown.
    // ANY makes an entry match if at least one of its tags is this one.
    return periodPredicate(std::nullopt, "ANY moodTags == %@", {data::ObjectPtr(moodTag_)});
}

std::string MoodTagHistoryViewController::titleText() { return moodTag_ ? moodTag_->tagName().value_or("") : ""; }

void MoodTagHistoryViewController::updateTagViews() {
    if (!isViewLoaded() || !moodTag_) return;
    const double average = moodTag_->averageMoodLevel();
    if (topBarBackgroundView_) {
        auto levels = MoodLevelsPresentation::defaultMoodLevels();
        auto bar = topBarBackgroundView_;
        // The block captures the bar, levels and average by value, so it does not depend on this
        // screen. Without levels the bar keeps its colour.
        ui::animate(kTitleColourDuration, [bar, levels, average] {
            if (levels) bar->setBackgroundColor(levels->interpolatedColorForMoodLevel(average));
        });
    }
    if (titleLabel_) {
        auto title = moodTag_->attributedStringWithFontFize(kTitleFontSize);
        graphics::ParagraphStyle paragraph;
        paragraph.alignment = titleLabel_->textAlignment();
        paragraph.lineBreakMode = titleLabel_->lineBreakMode();
        // An attributed string brings its own paragraph style, so the label's alignment and line
        // breaking are copied into it; otherwise they could be lost.
        title.setParagraphStyle(paragraph, title.wholeRange());
        titleLabel_->setAttributedText(title);
    }
    layoutTitle();
}

void MoodTagHistoryViewController::taggedTextViewDidSelectTag(const std::string& tagName) {
    auto delegate = appDelegate();
    auto tag = delegate ? delegate->tagNamed(tagName) : nullptr;
    // An unknown name or the tag already shown leaves the screen as it is.
    if (!tag || tag == moodTag_) return;
    // Without a loaded view there is nothing to slide, so the tag is switched directly.
    if (!contentView_ || !isViewLoaded()) {
        setMoodTag(tag);
        return;
    }
    // The new history slides in from the right over a still picture of the old one.
    const auto frame = contentView_->frame();
    if (contentSnapshotImageView_) {
        contentSnapshotImageView_->setFrame(frame);
        // The picture has to be taken before setMoodTag() below, which redraws the content for the
        // new tag.
        contentSnapshotImageView_->setImage(contentView_->snapshot(ui::Screen::main().scale()));
        contentSnapshotImageView_->setHidden(false);
    }
    // Moves the content one full width to the right: a frame at x 0 that is 375 wide starts at
    // 375. The saved frame is where the animation brings it back to.
    contentView_->setX(frame.minX() + frame.width());
    setMoodTag(tag);
    auto layer = contentView_->layer();
    const auto bounds = contentView_->bounds();
    // For bounds starting at 0 with a height of 600, the shadow's rectangle starts at -100 and is
    // 800 high.
    layer->setShadowPath(graphics::Path::rect({bounds.minX(), bounds.minY() - kShadowGrowth, bounds.width(), bounds.height() + 2 * kShadowGrowth}));
    layer->setShadowOpacity(0.6);
    auto content = contentView_;
    auto snapshot = contentSnapshotImageView_;
    // The blocks hold the two views by shared pointer, so both last until the slide ends. The
    // completion then hides the shadow and drops the picture, which is no longer needed.
    ui::animate(kSlideDuration, [content, frame] { content->setFrame(frame); },
                [content, snapshot](bool) {
                    content->layer()->setShadowOpacity(0);
                    if (snapshot) {
                        snapshot->setImage({});
                        snapshot->setHidden(true);
                    }
                });
}

MoodNarrowHistoryViewController::Layout MoodTagHistoryViewController::layoutForDevice() const { return deviceLayout(true); }

void MoodTagHistoryViewController::viewWillAppear(bool animated) {
    // A tag gone while the screen was below another: it leaves once on screen.
    if (!resolveTag()) popPending_ = true;
    MoodNarrowHistoryViewController::viewWillAppear(animated);
    auto delegate = appDelegate();
    auto tabBar = delegate ? delegate->tabBarShell() : nullptr;
    auto tab = tabBar ? tabBar->currentTabController() : nullptr;
    // The button takes the current tab's title and may change width, so this must come before
    // layoutTitle(), which measures from its right edge.
    if (backButton_ && tab) backButton_->resizeWithTitle(tab->title());
    layoutTitle();
    if (actionButton_) actionButton_->setHidden(false);
}

// ---- the date history ----

data::PredicatePtr MoodDateHistoryViewController::recordsFilterPredicate() {
    // The screen's own date is the fallback: it selects that one day until a period filter is set,
    // and the filter then takes its place. With neither there is no predicate, and the next line
    // turns that into one that matches nothing, since a missing filter would otherwise let all
    // records through.
    auto predicate = periodPredicate(date_, "", {});
    return predicate ? predicate : data::Predicate::parse("FALSEPREDICATE");
}

std::string MoodDateHistoryViewController::titleText() {
    if (!date_) return "";
    foundation::DateFormatter formatter;
    formatter.setDateStyle(foundation::DateFormatterStyle::Long);
    formatter.setTimeStyle(foundation::DateFormatterStyle::None);
    // Formats the screen's own date, so the title stays the same when a period filter shows other
    // days.
    return formatter.stringFromDate(*date_);
}

void MoodDateHistoryViewController::updateTagViews() {
    if (!isViewLoaded()) return;
    if (titleLabel_) {
        graphics::TextAttributes attributes;
        // The same bold font and size that layoutTitle() measures with. A different font here
        // would put the title off centre.
        attributes.font = graphics::Font::boldSystemFont(kTitleFontSize);
        attributes.foregroundColor = graphics::Color(1, 1, 1, 1);
        graphics::ParagraphStyle paragraph;
        paragraph.alignment = titleLabel_->textAlignment();
        paragraph.lineBreakMode = titleLabel_->lineBreakMode();
        attributes.paragraphStyle = paragraph;
        titleLabel_->setAttributedText(graphics::AttributedString(titleText(), attributes));
    }
    layoutTitle();
}

MoodNarrowHistoryViewController::Layout MoodDateHistoryViewController::layoutForDevice() const { return deviceLayout(false); }

void MoodDateHistoryViewController::viewWillAppear(bool animated) {
    MoodNarrowHistoryViewController::viewWillAppear(animated);
    if (backButton_) backButton_->resizeWithTitle(foundation::localizedString("Calendar"));
    layoutTitle();
    // Checked after the base class has handled the appearance, so it goes by the records the
    // screen then holds; with none, the action button is hidden.
    if (actionButton_) actionButton_->setHidden(moodRecords_.empty());
}

void MoodDateHistoryViewController::viewDidAppear(bool animated) {
    MoodNarrowHistoryViewController::viewDidAppear(animated);
    // Its last entry deleted or moved to another day: nothing left to show.
    if (moodRecords_.empty()) popWhenPossible();
}
