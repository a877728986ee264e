/*
 * Shows the reminder sounds as a list of rows, plays a sound when its row is tapped and writes the
 * choice straight into the current reminder. Loading the view fills the names, builds one row for
 * each in the same order, then checks the row of the reminder's present sound. Names and rows
 * therefore share one index, which the check marks, clicks and selected index all rely on. A tap
 * goes from the row's button through a weak reference to the controller, which moves the check,
 * changes the player and stores the name.
 */
#include "app/reminders/MoodReminderSoundViewController.h"

#include "app/core/support/MobileUsable.h"
#include "app/core/support/MoodColors.h"
#include "app/core/support/MoodSettingsUtils.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewClassRegistry.h"

namespace {

constexpr const char* kLogCategory = "Reminders";
constexpr const char* kCellFile = "MoodSoundCellTableViewCell";
constexpr const char* kSoundsFolder = "sounds";
// The default sound, the eight that older reminders name, the six newer ones.
constexpr double kFirstRowY = 84;
constexpr double kSecondRowY = 150;
// Each row after the second starts this far above the bottom edge of the one before it.
constexpr double kOverlap = 2;
// Index 0 is the default sound and 1 to 8 are the older ones, so the extra gap comes before index
// 9.
constexpr size_t kLastOlderSound = 8;
constexpr double kBlockGap = 20;

const ui::ViewClassRegistration registration([](ui::ViewClassRegistry& r) {
    r.registerClass<MoodSoundCellTableViewCell>("MoodSoundCellTableViewCell", "TableViewCell");
});

// Puts a plain new object in place of a part the interface file did not supply, so later code can
// use the row's parts without null checks.
template <class T>
void present(std::shared_ptr<T>& part, const char* name) {
    if (part) return;
    foundation::logError(kLogCategory, std::string("the sound row's file has no ") + name);
    part = std::make_shared<T>();
}

// Cuts at the last dot, so "Default.mp3" gives "Default"; a name without a dot comes back whole.
std::string withoutExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

// ---- a row ----

MoodSoundCellTableViewCell::MoodSoundCellTableViewCell(const graphics::Rect& frame) : ui::TableViewCell(frame) {
    setBackgroundColor(graphics::Color::clear());
}

void MoodSoundCellTableViewCell::bindInterface(ui::InterfaceBindings& bindings) {
    bindings.outlet("button", button_);
    bindings.outlet("label", label_);
    bindings.outlet("checkboxImageView", checkboxImageView_);
}

// Also called directly for a row built in code, where no outlet was bound: all three parts are
// then created here. A part without a parent view is added to the content view.
void MoodSoundCellTableViewCell::awakeFromInterface() {
    present(button_, "button");
    present(label_, "label");
    present(checkboxImageView_, "checkboxImageView");
    for (const auto& part : std::initializer_list<std::shared_ptr<ui::View>>{button_, label_, checkboxImageView_})
        if (!part->superview()) contentView()->addSubview(part);
}

void MoodSoundCellTableViewCell::layoutSubviews() {
    ui::TableViewCell::layoutSubviews();
    // The button covers the whole row, so a touch anywhere on it counts. It is empty until the
    // outlets are bound or awakeFromInterface has run.
    if (button_) button_->setFrame(bounds());
}

// ---- the picker ----

MoodReminderSoundViewController::~MoodReminderSoundViewController() {
    // Keeps a sound from playing on after the picker is gone.
    if (player_) player_->stop();
}

// Gives a path only for listed sounds other than the default one, so an unknown stored name is not
// looked up in the bundle.
std::optional<std::string> MoodReminderSoundViewController::soundPath(const std::string& filename) {
    if (filename == kMoodDefaultReminderSound || MoodReminderUtil::indexOfSoundFilename(filename) < 0)
        return std::nullopt;
    const auto dot = filename.rfind('.');
    const std::string name = filename.substr(0, dot);
    const std::string type = dot == std::string::npos ? "" : filename.substr(dot + 1);
    return foundation::Bundle::main()->pathForResource(name, type, kSoundsFolder);
}

void MoodReminderSoundViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    bindings.outlet("scrollView", scrollView_);
    bindings.action("backClick", [this](ui::Control&) { backClick(); });
}

void MoodReminderSoundViewController::viewDidLoad() {
    MoodViewController::viewDidLoad();
    view()->setBackgroundPatternImage(ui::imageNamed("moodTexturePaper"));
    if (!scrollView_) {
        foundation::logError(kLogCategory, "the sound picker's file has no scrollView");
        scrollView_ = std::make_shared<ui::ScrollView>(view()->bounds());
        view()->addSubview(scrollView_);
    }
    // setCheck writes to the reminder without testing it, so there must be one before the first
    // check below.
    if (!currentReminder_) currentReminder_ = std::make_shared<MoodReminder>();
    names_ = MoodReminderUtil::reminderSoundFilenames();
    const double width = MobileUsable::mainScreenBoundsPortrait().size.width;
    double y = kFirstRowY;
    for (size_t i = 0; i < names_.size(); ++i) {
        auto row = createCellForIndex(i);
        // The height stays as the row was created; only its position and width are set.
        row->setFrame({0, y, width, row->height()});
        scrollView_->addSubview(row);
        if (i > 0) {
            row->button()->setBackgroundImage(
                MoodSettingsUtils::imageColor7({0, 0, width, row->height()}, MoodColors::background7()),
                ui::ControlStateHighlighted);
        }
        // The first row stands apart at 84 and the second starts at 150. After that, a row 46 high
        // at 150 would put the next one at 150 + 46 - 2 = 194.
        y = i == 0 ? kSecondRowY : y + row->height() - kOverlap;
        if (i == kLastOlderSound) y += kBlockGap;
    }
    // After the loop y is where a further row would start. With a single name that is 150, and 150
    // + 66 gives the same 216 as the fixed value.
    scrollView_->setContentSize({320, names_.size() <= 1 ? 216 : y + 66});
    const int index = MoodReminderUtil::indexOfSoundFilename(currentReminder_->soundFilename());
    // A missing or unknown sound checks the first row. Since setCheck also stores the name, the
    // reminder then holds the first sound's name without any tap; nothing is played.
    setCheck(index < 0 ? 0 : index, false);
}

// Call this with rising indexes from 0, after names_ is filled: the row is appended to rows_, and
// its place there must match its name's.
std::shared_ptr<MoodSoundCellTableViewCell> MoodReminderSoundViewController::createCellForIndex(size_t index) {
    std::shared_ptr<MoodSoundCellTableViewCell> row;
    // The interface file is loaded once and kept, then instantiated anew for each row.
    if (!cellNib_) cellNib_ = ui::InterfaceNib::nibWithName(kCellFile);
    auto objects = cellNib_ ? cellNib_->instantiateOwnedByObjects() : std::nullopt;
    if (objects && !objects->empty()) row = std::dynamic_pointer_cast<MoodSoundCellTableViewCell>(objects->front());
    if (!row) {
        row = std::make_shared<MoodSoundCellTableViewCell>();
        row->awakeFromInterface();
    }
    row->label()->setText(foundation::localizedString(withoutExtension(names_[index])));
    row->label()->setAccessibilityIdentifier("soundRow" + std::to_string(index));
    row->button()->setAccessibilityIdentifier("soundButton" + std::to_string(index));
    // The controller owns the rows and their buttons own these handlers, so a strong reference
    // here would keep the controller alive through its own rows.
    std::weak_ptr<MoodReminderSoundViewController> weakSelf = sharedAs<MoodReminderSoundViewController>();
    auto forward = [weakSelf](void (MoodReminderSoundViewController::*method)(ui::Control&)) {
        return [weakSelf, method](ui::Control& control, const ui::Event*) {
            if (auto self = weakSelf.lock()) ((*self).*method)(control);
        };
    };
    row->button()->addAction(ui::ControlEventTouchDown | ui::ControlEventTouchDragInside,
                             forward(&MoodReminderSoundViewController::buttonTouchDown));
    // Lifting the finger inside the button is included, so the label turns black again after a
    // real click too, not only when the touch is abandoned.
    row->button()->addAction(ui::ControlEventTouchDragOutside | ui::ControlEventTouchUpOutside |
                                 ui::ControlEventTouchCancel | ui::ControlEventTouchUpInside,
                             forward(&MoodReminderSoundViewController::buttonTouchUpOutside));
    row->button()->addAction(ui::ControlEventTouchUpInside, forward(&MoodReminderSoundViewController::buttonClick));
    rows_.push_back(row);
    return row;
}

void MoodReminderSoundViewController::viewWillAppear(bool animated) {
    MoodViewController::viewWillAppear(animated);
    selectIndex(selectedIndex_);
}

void MoodReminderSoundViewController::viewDidAppear(bool animated) {
    MoodViewController::viewDidAppear(animated);
    view()->setClipsToBounds(false);
}

void MoodReminderSoundViewController::viewWillDisappear(bool animated) {
    MoodViewController::viewWillDisappear(animated);
    view()->setClipsToBounds(true);
}

// Shows one check mark and hides the others; an index outside the rows hides them all.
void MoodReminderSoundViewController::selectIndex(int64_t index) {
    for (size_t i = 0; i < rows_.size(); ++i) rows_[i]->checkboxImageView()->setHidden(static_cast<int64_t>(i) != index);
}

// Makes the row at index the choice, with an index out of range treated as 0. With play false the
// player for the sound is prepared but not started.
void MoodReminderSoundViewController::setCheck(int64_t index, bool play) {
    if (index < 0 || static_cast<size_t>(index) >= names_.size()) index = 0;
    selectIndex(index);
    // This matters for the first row, which makes no player: choosing it silences the sound still
    // playing. The other rows stop the old player below in any case.
    if (player_ && player_->isPlaying() && play) player_->stop();
    if (index != 0) {
        // A missing or unreadable file gives no player: the pick is still stored, silently.
        const auto path = soundPath(names_[static_cast<size_t>(index)]);
        if (player_) player_->stop();
        player_ = path ? services::AudioPlayer::make(*path) : nullptr;
        if (player_) {
            // The delegate is set before playing starts, so the end of the sound is reported to
            // audioPlayerDidFinishPlaying.
            player_->setDelegate(sharedAs<MoodReminderSoundViewController>());
            if (play) player_->play();
        }
    }
    currentReminder_->setSoundFilename(names_[static_cast<size_t>(index)]);
    selectedIndex_ = index;
}

// Finds the row by the address of its button; the callers do nothing when there is no match.
std::shared_ptr<MoodSoundCellTableViewCell> MoodReminderSoundViewController::rowOf(const ui::Control& button) const {
    for (const auto& row : rows_)
        if (row->button().get() == &button) return row;
    return nullptr;
}

void MoodReminderSoundViewController::buttonTouchDown(ui::Control& button) {
    // The label stays white while the touch is on the button; buttonTouchUpOutside sets it back to
    // black.
    if (auto row = rowOf(button)) row->label()->setTextColor(graphics::Color::white());
}

void MoodReminderSoundViewController::buttonTouchUpOutside(ui::Control& button) {
    if (auto row = rowOf(button)) row->label()->setTextColor(graphics::Color::black());
}

void MoodReminderSoundViewController::buttonClick(ui::Control& button) {
    // A button that belongs to no row counts as the first one.
    int64_t index = 0;
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i]->button().get() == &button) index = static_cast<int64_t>(i);
    setCheck(index, true);
}

void MoodReminderSoundViewController::backClick() {
    if (auto navigation = navigationController()) navigation->popViewController(true);
}

void MoodReminderSoundViewController::audioPlayerDidFinishPlaying(services::AudioPlayer&, bool) {
    // The check is worked out again from the name stored in the reminder, with the same fallback
    // to the first row as at loading.
    const int index = MoodReminderUtil::indexOfSoundFilename(currentReminder_->soundFilename());
    selectIndex(index < 0 ? 0 : index);
}
