/*
 * Edits the captions and colours of the mood levels in a scrolling list, with a colour panel that
 * slides down over it. levels_ holds the data as loaded and rows_ shows it; edits live in the rows
 * until updateLevel copies them back, and saveChange writes levels_ to disk. The wheel changes one
 * of three swatch colours, kept in the app delegate, and gradient spreads the three over all rows.
 * isEdit_ records that rows may differ from levels_, which decides whether done commits them and
 * announces a change. Levels have to be loaded before the rows are built, and the rows built
 * before a gradient can colour them.
 */
#include "app/recording/MoodCaptureEditViewController.h"

#include <algorithm>

#include "app/core/MoodAppDelegate.h"
#include "app/core/support/MobileUsable.h"
#include "app/recording/MoodLevelsFile.h"
#include "app/recording/MoodWatchHelper.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Event.h"
#include "platform/ui/NavigationController.h"

namespace {

constexpr const char* kLogCategory = "MoodCaptureEdit";
constexpr double kPanelAnimation = 0.4;
// Widens the handle's touch area on each side, in panAction.
constexpr double kHandleSlack = 35;

// Stored parts run from 0 to 255, so 51 becomes 0.2; updateLevel multiplies back. A part that is
// not a number counts as 0, and the colour is always opaque.
graphics::Color colorOfLevel(const foundation::Value& level) {
    const foundation::Value& parts = level["color1"];
    return graphics::Color(parts[0].doubleOr(0) / 255, parts[1].doubleOr(0) / 255, parts[2].doubleOr(0) / 255, 1);
}

std::shared_ptr<MoodAppDelegate> appDelegate() { return MoodAppDelegate::sharedDelegate(); }

}  // namespace

MoodCaptureEditViewController::MoodCaptureEditViewController(const std::string& nibName,
                                                             std::shared_ptr<foundation::Bundle> bundle)
    : MoodPortraitOnlyViewController(interfaceFileName(nibName), std::move(bundle)) {}

void MoodCaptureEditViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodPortraitOnlyViewController::bindInterface(bindings);
    bindings.outlet("scrollView", scrollView_);
    bindings.outlet("colorView", colorView_);
    bindings.outlet("swipeImageView", swipeImageView_);
    bindings.outlet("colorCircle", colorCircle_);
    bindings.outlet("colorButton1", colorButton1_);
    bindings.outlet("colorButton2", colorButton2_);
    bindings.outlet("colorButton3", colorButton3_);
    bindings.outlet("brightnessView", brightnessView_);
    bindings.outlet("brightnessSlider", brightnessSlider_);
    bindings.outlet("shadowView", shadowView_);
    bindings.action("done", [this](ui::Control&) { done(); });
    bindings.action("reset", [this](ui::Control&) { reset(); });
    bindings.action("selectColor", [this](ui::Control& sender) { selectColor(sender); });
    bindings.action("bringhtnessChange", [this](ui::Control& sender, const ui::Event* event) { bringhtnessChange(sender, event); });
    bindings.action("bringhtnessEndChange", [this](ui::Control&) { bringhtnessEndChange(); });
}

double MoodCaptureEditViewController::rowWidth() {
    static const double widths[] = {408, 370, 394, 355, 300, 394, 355, 300};
    const int deviceClass = MoodDeviceClass();
    // The range check guards the table; a class outside 0 to 7 gets the narrowest width.
    return deviceClass >= 0 && deviceClass < 8 ? widths[deviceClass] : 300;
}

// Used for the rows' height and spacing as well as for the scroll offsets in
// moodCaptureStartEditView, which would miss the edited row if the two differed.
double MoodCaptureEditViewController::rowHeight() {
    switch (MoodDeviceClass()) {
    case 0: case 1: case 2: case 3: case 4: return 66.5;
    case 5: return 64;
    case 6: return 57;
    default: return MoodIsFourInchScreen() ? 48 : 44;
    }
}

// The panel's y when open; colorViewMin is its y when closed.
double MoodCaptureEditViewController::colorViewMax() const {
    const int deviceClass = MoodDeviceClass();
    return deviceClass >= 0 && deviceClass <= 4 ? 89 : 64;
}

double MoodCaptureEditViewController::colorViewMin() const {
    // Puts the closed panel's bottom edge where its top is when open: with a maximum of 64 and a
    // height of 300 the minimum is -236. The handle below the panel thus stays in view at y = 64.
    return colorViewMax() - (colorView_ ? colorView_->height() : 0);
}

// Gives null for any other tag, including the -1 that stands for no chosen swatch.
std::shared_ptr<ui::Button> MoodCaptureEditViewController::colorButton(int tag) const {
    return tag == 0 ? colorButton1_ : tag == 1 ? colorButton2_ : tag == 2 ? colorButton3_ : nullptr;
}

void MoodCaptureEditViewController::viewDidLoad() {
    MoodPortraitOnlyViewController::viewDidLoad();
    // Off until the set-up is done, so that a selection the wheel reports meanwhile does not
    // switch the gradient on.
    initialized_ = false;
    const graphics::Image paper = ui::imageNamed("moodTexturePaper");
    scrollView_->setBackgroundPatternImage(paper);
    loadLevels();
    setFields();

    auto delegate = appDelegate();
    if (delegate) {
        // With the gradient on, the rows are recoloured from the saved colours, which also sets
        // isEdit_. With it off, the rows keep the colours of their levels and the three gradient
        // colours return to their defaults.
        if (delegate->gradientColorEnabled()) {
            gradient({delegate->fromColor(), delegate->middleColor(), delegate->toColor()});
        } else {
            delegate->setFromColor(MoodAppDelegate::defaultFromColor());
            delegate->setMiddleColor(MoodAppDelegate::defaultMiddleColor());
            delegate->setToColor(MoodAppDelegate::defaultToColor());
        }
        // Follows the branch above, so the swatches show either the saved colours or the defaults
        // just set.
        colorButton1_->setBackgroundColor(delegate->fromColor());
        colorButton2_->setBackgroundColor(delegate->middleColor());
        colorButton3_->setBackgroundColor(delegate->toColor());
    }

    shadowView_->setUserInteractionEnabled(true);
    colorCircle_->setUserInteractionEnabled(true);
    colorCircle_->setDelegate(this);
    view()->setClipsToBounds(true);
    swipeImageView_->setHidden(false);
    panGestureRecognizer_ = std::make_shared<ui::PanGestureRecognizer>();
    panGestureRecognizer_->addTarget([this](ui::GestureRecognizer& recognizer) {
        panAction(static_cast<ui::PanGestureRecognizer&>(recognizer));
    });
    view()->addGestureRecognizer(panGestureRecognizer_);

    currentColor_ = -1;
    // Comes after the swatches have their colours, because the wheel takes its start colour from
    // the chosen button.
    simulateColorButtonSelectedEvent(colorButton2_);

    initialized_ = true;
    const double width = MobileUsable::mainScreenBoundsPortrait().size.width;
    // The panel starts closed, with the handle directly under it.
    colorView_->setFrame(graphics::Rect(0, colorViewMin(), width, colorView_->height()));
    swipeImageView_->setFrame(graphics::Rect(0, colorView_->y() + colorView_->height(), width, swipeImageView_->height()));
    swipeImageView_->setImage(ui::imageNamed("handle"));
    colorView_->setBackgroundPatternImage(paper);
    swipeImageView_->setBackgroundPatternImage(paper);
}

void MoodCaptureEditViewController::viewDidAppear(bool animated) {
    MoodPortraitOnlyViewController::viewDidAppear(animated);
    auto defaults = foundation::UserDefaults::standard();
    if (defaults->boolForKey(kFirstOpenKey)) return;
    // Only the first visit opens the panel by itself; the stored flag keeps it closed on later
    // ones.
    showPanel(true, true);
    defaults->setBool(kFirstOpenKey, true);
    defaults->synchronize();
}

void MoodCaptureEditViewController::loadLevels() { levels_ = moodLevelsArrayInUse(); }

// Appends to rows_, so a rebuild has to call removeFields first, or rowWithIndex would go on
// finding the old rows.
void MoodCaptureEditViewController::setFields() {
    const double w = rowWidth(), h = rowHeight();
    for (std::size_t i = 0; i < levels_.size(); ++i) {
        // With a height of 64, row 3 lies at y = 10 + 3 * 64 = 202.
        auto row = MoodCaptureEditView::make(graphics::Rect(10, 10 + double(i) * h, w, h));
        row->setLevelIndex(long(i));
        row->setLevelColor(colorOfLevel(levels_[i]));
        row->setLevelText(levels_[i]["text"].asString() ? *levels_[i]["text"].asString() : std::string());
        row->setDelegate(this);
        scrollView_->addSubview(row);
        rows_.push_back(row);
    }
    // The rows plus a margin of 10 above and below: ten rows of 64 give 660.
    const double content = levels_.empty() ? 20 : 10 + double(levels_.size()) * h + 10;
    scrollView_->setContentSize({MobileUsable::mainScreenBoundsPortrait().size.width, content});
}

void MoodCaptureEditViewController::removeFields() {
    for (auto& row : rows_) row->removeFromSuperview();
    rows_.clear();
}

// Callers rely on null past either end, for instance when stepping back from row 0.
std::shared_ptr<MoodCaptureEditView> MoodCaptureEditViewController::rowWithIndex(long index) const {
    for (const auto& row : rows_)
        if (row->levelIndex() == index) return row;
    return nullptr;
}

void MoodCaptureEditViewController::gradient(const std::vector<graphics::Color>& colors) {
    // Set even when the call comes from viewDidLoad, so Done then commits the rows and posts the
    // change without any edit by the user.
    isEdit_ = true;
    // Not put on screen here: the view serves to read colours from the drawn gradient.
    gradientView_ = std::make_shared<ui::View>(graphics::Rect(0, 0, kGradientWidth, kGradientHeight));
    gradientLayer_ = std::make_shared<ui::GradientLayer>();
    gradientLayer_->setFrame(graphics::Rect(0, 0, kGradientWidth, kGradientHeight));
    gradientLayer_->setColors(colors);
    gradientView_->layer()->addSublayer(gradientLayer_);
    for (long i = 0; i < 10; ++i) {
        // Samples the middle of the strip at evenly spaced heights: row 0 at y = 0, row 9 at nine
        // steps. Only the row's colour changes; levels_ follows when updateLevel runs.
        const graphics::Color color = gradientView_->colorOfPoint({kGradientWidth / 2, kGradientStep * double(i)});
        if (auto row = rowWithIndex(i)) row->setLevelColor(color);
    }
}

void MoodCaptureEditViewController::simulateColorButtonSelectedEvent(const std::shared_ptr<ui::Button>& button) {
    if (!button) return;
    for (int tag = 0; tag < 3; ++tag) {
        auto other = colorButton(tag);
        // The chosen swatch is marked by the white container behind it; those of the other two
        // turn clear.
        if (auto container = other ? other->superview() : nullptr)
            container->setBackgroundColor(other == button ? graphics::Color::white() : graphics::Color::clear());
    }
    // The button's tag becomes the index that colorPickerDidChangeSelection uses to pick the
    // colour to change.
    currentColor_ = button->tag();
    colorCircle_->setSelectedColor(button->backgroundColor().value_or(graphics::Color::white()));
}

void MoodCaptureEditViewController::selectColor(ui::Control& sender) {
    simulateColorButtonSelectedEvent(colorButton(sender.tag()));
    auto delegate = appDelegate();
    if (!delegate) return;
    // Tapping a swatch is enough to turn the gradient on and recolour every row, even before a new
    // colour is picked.
    delegate->setGradientColorEnabled(true);
    gradient({delegate->fromColor(), delegate->middleColor(), delegate->toColor()});
}

void MoodCaptureEditViewController::colorPickerDidChangeSelection(TintoraView& wheel) {
    auto delegate = appDelegate();
    if (initialized_ && delegate) delegate->setGradientColorEnabled(true);
    if (brightnessSlider_ && brightnessView_) {
        // Full brightness is at the top: with the view at y = 20, a height of 200 and brightness
        // 0.25, the slider's centre goes to 20 + 0.75 * 200 = 170.
        brightnessSlider_->setCenter(
            {brightnessSlider_->center().x, brightnessView_->y() + (1 - wheel.brightness()) * brightnessView_->height()});
    }
    cColor_ = wheel.selectionColor();
    // With no swatch chosen, the new colour is kept in cColor_ only.
    if (auto swatch = colorButton(int(currentColor_))) {
        swatch->setBackgroundColor(cColor_);
        if (delegate) {
            if (currentColor_ == 0) delegate->setFromColor(cColor_);
            if (currentColor_ == 1) delegate->setMiddleColor(cColor_);
            if (currentColor_ == 2) delegate->setToColor(cColor_);
        }
    }
    // Runs after the new colour has reached the delegate, since the gradient is built from the
    // delegate's three colours.
    if (delegate && delegate->gradientColorEnabled())
        gradient({delegate->fromColor(), delegate->middleColor(), delegate->toColor()});
}

void MoodCaptureEditViewController::colorPickerTouchesBegan() {
    // While a finger is on the wheel, its movement must not drag the panel too;
    // colorPickerTouchesEnded puts the recogniser back.
    view()->removeGestureRecognizer(panGestureRecognizer_.get());
}

void MoodCaptureEditViewController::colorPickerTouchesEnded() { view()->addGestureRecognizer(panGestureRecognizer_); }

void MoodCaptureEditViewController::bringhtnessChange(ui::Control&, const ui::Event* event) {
    // Comes before the early return, so the panel holds still even when there is no touch to read;
    // bringhtnessEndChange restores the recogniser.
    view()->removeGestureRecognizer(panGestureRecognizer_.get());
    if (!event || event->allTouches().empty() || brightnessView_->height() <= 0) return;
    const double y = event->allTouches().front()->locationInView(brightnessView_.get()).y;
    // The reverse of the slider's placing: a touch at y = 50 in a height of 200 gives 0.75.
    // Touches beyond either end are held at 1 or 0, and the height test above prevents a division
    // by zero.
    colorCircle_->setBrightness(std::clamp(1 - y / brightnessView_->height(), 0.0, 1.0));
}

void MoodCaptureEditViewController::bringhtnessEndChange() { view()->addGestureRecognizer(panGestureRecognizer_); }

void MoodCaptureEditViewController::showPanel(bool open, bool animated) {
    // The handle's place is worked out from the panel's, so the panel moves first.
    auto move = [this, open] {
        colorView_->setY(open ? colorViewMax() : colorViewMin());
        swipeImageView_->setY(colorView_->y() + colorView_->height());
    };
    if (animated)
        ui::animate(kPanelAnimation, move);
    else
        move();
    swipeImageView_->setImage(ui::imageNamed("handle"));
    // The list stands still while the panel covers it.
    scrollView_->setScrollEnabled(!open);
}

void MoodCaptureEditViewController::panAction(ui::PanGestureRecognizer& recognizer) {
    const graphics::Point touch = recognizer.locationInView(view().get());
    switch (recognizer.state()) {
    case ui::GestureState::Began: {
        // The finger went down where the drag started, before the recogniser saw it move.
        const graphics::Point moved = recognizer.translationInView(view().get());
        // A negative inset enlarges the handle's frame.
        const graphics::Rect grip = swipeImageView_->frame().insetBy(-kHandleSlack, -kHandleSlack);
        // A touch now at y = 120 that has moved by 12 began at 108, and that point decides whether
        // the handle was gripped. Drags begun elsewhere are ignored until the next one.
        dragging_ = grip.contains({touch.x - moved.x, touch.y - moved.y});
        dragStart_ = dragging_ ? colorView_->frame().origin : graphics::Point{};
        lastTouch_ = touch;
        break;
    }
    case ui::GestureState::Changed:
        if (!dragging_) break;
        // Each step is measured from the last touch, not from the start, so a panel held at its
        // limit follows as soon as the finger turns round.
        colorView_->setY(std::clamp(colorView_->y() + (touch.y - lastTouch_.y), colorViewMin(), colorViewMax()));
        swipeImageView_->setY(colorView_->y() + colorView_->height());
        lastTouch_ = touch;
        break;
    case ui::GestureState::Ended:
    case ui::GestureState::Cancelled:
    case ui::GestureState::Failed:
        if (!dragging_) break;
        dragging_ = false;
        // Lets the panel snap to the nearer end, also when the gesture is cancelled. With a
        // minimum of -236 and a height of 300 the border is -86: released at -80 it opens, at -100
        // it closes.
        showPanel(colorView_->y() >= colorViewMin() + colorView_->height() / 2, true);
        break;
    default:
        break;
    }
}

void MoodCaptureEditViewController::scrollTo(double y) { scrollView_->setContentOffset({0, y}, true); }

void MoodCaptureEditViewController::moodCaptureStartEditView(MoodCaptureEditView& row) {
    const long index = row.levelIndex();
    const double h = rowHeight();
    // Leaves four rows above the edited one on a four-inch screen and two elsewhere, clear of the
    // keyboard. Index 6 scrolls to 2 * 48 = 96 with rows of 48, or to 4 * 64 = 256 with rows of
    // 64; the topmost rows scroll to 0.
    if (MoodIsFourInchScreen())
        scrollTo(index > 4 ? h * double(index - 4) : 0);
    else
        scrollTo(index > 2 ? h * double(index - 2) : 0);
    // Moving straight to another row sends no end of editing, so the row being left is committed
    // here, before currentEdit_ is overwritten.
    if (currentEdit_ != -1)
        if (auto previous = rowWithIndex(currentEdit_)) updateLevel(*previous);
    currentEdit_ = index;
    isEdit_ = true;
}

// Return commits its row; isEdit stays set so that Done still commits every row and posts the change.
void MoodCaptureEditViewController::moodCaptureEndEditView(MoodCaptureEditView& row) {
    scrollTo(0);
    updateLevel(row);
    // Tells the next start of editing that no earlier row is waiting to be committed.
    currentEdit_ = -1;
}

// Commits nothing: currentEdit_ still names the row, whose text is taken over when another row
// starts or when done runs.
void MoodCaptureEditViewController::regisnButtonClicked() { scrollTo(0); }

void MoodCaptureEditViewController::prevButtonClicked(long index) {
    // Focus starts editing in the neighbour, which leads back to moodCaptureStartEditView for the
    // commit and the scrolling. From row 0 there is no neighbour and nothing happens.
    if (auto row = rowWithIndex(index - 1)) row->textField()->becomeFirstResponder();
}

void MoodCaptureEditViewController::nextButtonClicked(long index) {
    if (auto row = rowWithIndex(index + 1)) row->textField()->becomeFirstResponder();
}

void MoodCaptureEditViewController::updateLevel(const MoodCaptureEditView& row) {
    const long index = row.levelIndex();
    // A row without a matching dictionary in levels_ is skipped.
    if (index < 0 || std::size_t(index) >= levels_.size() || !levels_[std::size_t(index)].asDictionary()) return;
    // Works on a copy of the whole dictionary, so keys other than the text and the colour are
    // kept.
    foundation::Dictionary level = *levels_[std::size_t(index)].asDictionary();
    level.set("text", foundation::Value(row.levelText()));
    const graphics::Color& color = row.levelColor();
    level.set("color1", foundation::Value(foundation::Array{foundation::Value(color.red() * 255),
                                                            foundation::Value(color.green() * 255),
                                                            foundation::Value(color.blue() * 255)}));
    levels_[std::size_t(index)] = foundation::Value(std::move(level));
}

void MoodCaptureEditViewController::saveChange() {
    auto delegate = appDelegate();
    const std::string path = delegate ? delegate->applicationNewCaptionURL() : std::string();
    foundation::Error error;
    // An empty path, as when there is no app delegate, counts as a failed write. Failure is only
    // logged, and the watch helper is still called afterwards.
    if (path.empty() || !foundation::writePropertyListToFile(foundation::Value(levels_), path,
                                                             foundation::PropertyListFormat::XML, &error))
        foundation::logError(kLogCategory, "the levels were not written: " + error.localizedDescription());
    MoodWatchHelper::sharedHelper()->saveData();
}

void MoodCaptureEditViewController::done() {
    // Commits every row, not just the one last edited, because a gradient changes the colours of
    // all of them.
    if (isEdit_)
        for (const auto& row : rows_) updateLevel(*row);
    saveChange();
    // Posted after the write, so an observer that reads the file again finds the new levels.
    // Without an edit the levels are still written, but nothing is posted.
    if (isEdit_) foundation::NotificationCenter::defaultCenter()->post(kMoodModelHasChangedNotification);
    if (auto navigation = navigationController()) navigation->popViewController(true);
}

void MoodCaptureEditViewController::reset() {
    showActionSheet(foundation::localizedString("All mood labels and colors will be reset to default values. Continue?"),
                    std::nullopt,
                    {MoodActionItem::actionItem(foundation::localizedString("Reset"), kMoodActionResultDestructive),
                     MoodActionItem::actionItem(foundation::localizedString("Cancel"), kMoodActionResultCancel)},
                    [this](int64_t result) {
                        // Cancel, or any other result, leaves everything as it was.
                        if (result != kMoodActionResultDestructive) return;
                        if (auto delegate = appDelegate()) {
                            // Has to go before loadLevels, which reads again whichever levels are
                            // in use.
                            foundation::removeItem(delegate->applicationNewCaptionURL());
                            // Left on, the gradient would recolour the reset levels the next time
                            // the screen loads.
                            delegate->setGradientColorEnabled(false);
                        }
                        removeFields();
                        loadLevels();
                        setFields();
                        // The reset takes effect at once and does not wait for Done.
                        foundation::NotificationCenter::defaultCenter()->post(kMoodModelHasChangedNotification);
                    });
}
