/*
 * Builds one editable level row from its interface file and reports what the user does in it to a
 * delegate. After make has loaded and set up the row, its owner gives it an index, a colour and a
 * text; setLevelText also connects the field's editing events to the row. The toolbar arrows and
 * the segments both end in previous and next, which pass on just the index and leave moving the
 * focus to the delegate. Edits stay in the row until the owner reads them back.
 */
#include "app/recording/MoodCaptureEditView.h"

#include <cstdio>

#include "app/core/MoodAppDelegate.h"
#include "app/core/support/MobileUsable.h"
#include "app/core/support/MoodColors.h"
#include "platform/foundation/Log.h"
#include "platform/graphics/Image.h"
#include "platform/ui/ImageView.h"

MoodCaptureEditView::MoodCaptureEditView(const graphics::Rect& frame) : ui::View(frame) {}

std::shared_ptr<MoodCaptureEditView> MoodCaptureEditView::make(const graphics::Rect& frame) {
    auto row = std::make_shared<MoodCaptureEditView>(frame);
    foundation::Error error;
    auto objects = ui::InterfaceLoader::load("MoodCaptureEditView", row.get(), &error);
    // A failed load still returns a row, though without outlets; that is why the setters and setUp
    // test theirs for null.
    if (!objects || objects->empty()) {
        foundation::logError("MoodCaptureEditView", error.localizedDescription());
        return row;
    }
    auto root = objects->front();
    // The row itself carries the position, so the loaded root starts at its origin and takes only
    // the size.
    root->setFrame(graphics::Rect({0, 0}, frame.size));
    row->addSubview(root);
    // Needs the outlets bound by the load, and a shared owner for sharedAs, so it cannot run in
    // the constructor.
    row->setUp();
    return row;
}

void MoodCaptureEditView::bindInterface(ui::InterfaceBindings& bindings) {
    bindings.outlet("contentView", contentView_);
    bindings.outlet("textField", textField_);
    bindings.outlet("indexLabel", indexLabel_);
    bindings.outlet("segmentController", segmentController_);
    bindings.action("segmentChanged", [this](ui::Control&) { segmentChanged(); });
}

void MoodCaptureEditView::setUp() {
    if (!textField_) return;
    double offset = 0;
    if (MobileUsable::isIphone5()) offset = 2;
    else if (MobileUsable::isPhone6()) offset = 7;
    else if (MobileUsable::isPhone6Plus()) offset = 10;
    const bool notched = MobileUsable::isPhoneX() || MobileUsable::isPhoneX_Zoomed() || MobileUsable::isPhone11() ||
                         MobileUsable::isPhone12Pro() || MobileUsable::isPhone12ProMax();
    if (notched) offset = 12;
    graphics::Font font = graphics::Font::named("HelveticaNeue", 14);
    // The remaining phones keep the plain 14-point font.
    if (MobileUsable::isPhone6() || MobileUsable::isPhone6Plus() || notched) font = MoodAppDelegate::adjustedFont(font);
    textField_->setFont(font);
    // Gives y = 12, 17, 20 or 22 for offsets 2, 7, 10 and 12, and 10 for a phone that matches none
    // of the checks.
    textField_->setY(10 + offset);
    textField_->layer()->setCornerRadius(2);

    toolbar_ = std::make_shared<ui::Toolbar>();
    toolbar_->setBarTintColor(MoodColors::background7());
    // The row holds the toolbar, whose items hold these handlers; a strong pointer would close a
    // cycle and keep the row alive.
    std::weak_ptr<MoodCaptureEditView> weak = sharedAs<MoodCaptureEditView>();
    auto step = [weak](void (MoodCaptureEditView::*what)()) {
        return [weak, what](ui::BarButtonItem&) {
            if (auto self = weak.lock()) ((*self).*what)();
        };
    };
    const graphics::Color white = graphics::Color::white();
    auto arrow = [&](const char* name) { return graphics::tinted(ui::imageNamed(name), white); };
    toolbar_->setItems({std::make_shared<ui::BarButtonItem>(arrow("moodLeatherNavBarBack7"), step(&MoodCaptureEditView::previous)),
                        std::make_shared<ui::BarButtonItem>(arrow("moodLeatherNavBarNext7"), step(&MoodCaptureEditView::next)),
                        std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::FlexibleSpace),
                        std::make_shared<ui::BarButtonItem>(ui::BarButtonSystemItem::Done, step(&MoodCaptureEditView::toolbarDone))});
    // Items without a button as their view, such as a flexible space, are passed over by the cast.
    for (const auto& item : toolbar_->items()) {
        if (auto button = std::dynamic_pointer_cast<ui::Button>(item->view())) {
            button->setTitleColor(white);
            button->setTitleColor(white.withAlpha(0.3), ui::ControlStateHighlighted);
        }
    }
    // The bar sits on the keyboard, so it is as wide as the portrait screen and not as the row.
    const double width = MobileUsable::mainScreenBoundsPortrait().size.width;
    toolbar_->setFrame(graphics::Rect({0, 0}, toolbar_->sizeThatFits({width, ui::Toolbar::kHeight})));
    textField_->setInputAccessoryView(toolbar_);
}

void MoodCaptureEditView::setLevelIndex(long index) {
    levelIndex_ = index;
    char text[24];
    // Levels count down the list: index 0 shows 10 and index 9 shows 1. The accessibility
    // identifier uses the same number, so index 3 is "levelCaption7".
    std::snprintf(text, sizeof(text), "%ld", 10 - index);
    if (indexLabel_) indexLabel_->setText(text);
    if (textField_) textField_->setAccessibilityIdentifier("levelCaption" + std::to_string(10 - index));
}

void MoodCaptureEditView::setLevelColor(const graphics::Color& color) {
    levelColor_ = color;
    if (contentView_) contentView_->setBackgroundColor(color);
}

std::string MoodCaptureEditView::levelText() const { return textField_ ? textField_->text() : std::string(); }

void MoodCaptureEditView::setLevelText(const std::string& text) {
    if (!textField_) return;
    textField_->setText(text);
    // Until this has run, the field does not report its editing to the row.
    textField_->setDelegate(std::static_pointer_cast<ui::TextFieldDelegate>(sharedAs<MoodCaptureEditView>()));
}

void MoodCaptureEditView::textFieldDidBeginEditing(ui::TextField&) {
    if (delegate_) delegate_->moodCaptureStartEditView(*this);
    // The first row has no previous and the last no next: index 0 gives {false, true}, index 9
    // {true, false}. Only segmentChanged looks at this; the toolbar arrows always ask the
    // delegate.
    segmentEnabled_ = {levelIndex_ != 0, levelIndex_ != 9};
}

bool MoodCaptureEditView::textFieldShouldReturn(ui::TextField& field) {
    field.resignFirstResponder();
    if (delegate_) delegate_->moodCaptureEndEditView(*this);
    return true;
}

void MoodCaptureEditView::previous() {
    if (delegate_) delegate_->prevButtonClicked(levelIndex_);
}

void MoodCaptureEditView::next() {
    if (delegate_) delegate_->nextButtonClicked(levelIndex_);
}

void MoodCaptureEditView::toolbarDone() {
    // Unlike Return, this does not call moodCaptureEndEditView, so the delegate is not told here
    // that the row's edit has ended.
    if (textField_) textField_->resignFirstResponder();
    if (delegate_) delegate_->regisnButtonClicked();
}

void MoodCaptureEditView::segmentChanged() {
    const long segment = segmentController_ ? segmentController_->selectedSegmentIndex() : ui::SegmentedControl::kNoSegment;
    if (segment == 0 && segmentEnabled_[0]) previous();
    if (segment == 1 && segmentEnabled_[1]) next();
    // The segments act as push buttons: with the selection cleared, the same one can be chosen
    // again.
    if (segmentController_) segmentController_->setSelectedSegmentIndex(ui::SegmentedControl::kNoSegment);
}
