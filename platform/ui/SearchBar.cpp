/*
 * Builds a bar out of a text field, a Cancel button and an icon view, and turns what happens in
 * them into calls on the bar's delegate. Questions from the field arrive through FieldDelegate,
 * while text changes, editing start and end, and the Cancel tap arrive as control actions. The
 * setters for the icon and the Cancel button first change the state that layoutSubviews reads,
 * then force a layout. Colours and fonts come from one process-wide appearance, copied into the
 * subviews at creation and on entering a window.
 */
#include "platform/ui/SearchBar.h"

#include "platform/ui/ViewClassRegistry.h"

namespace ui {

using graphics::Rect;

// Keeps a plain reference to the bar, so it must not be called once the bar is gone. The bar's
// delegate is looked up at each call, so one set later is still found.
class SearchBar::FieldDelegate : public TextFieldDelegate {
public:
    explicit FieldDelegate(SearchBar& bar) : bar_(bar) {}
    bool textFieldShouldBeginEditing(TextField&) override {
        auto d = bar_.delegate();
        return !d || d->searchBarShouldBeginEditing(bar_);
    }
    bool textFieldShouldReturn(TextField&) override {
        if (auto d = bar_.delegate()) d->searchBarSearchButtonClicked(bar_);
        return true;
    }

private:
    SearchBar& bar_;
};

SearchBar::SearchBar() : SearchBar(Rect(0, 0, 320, kDefaultHeight)) {}

SearchBar::SearchBar(const Rect& frame)
    : View(frame), field_(std::make_shared<TextField>()), cancel_(std::make_shared<Button>()),
      searchIcon_(std::make_shared<ImageView>()), fieldDelegate_(std::make_shared<FieldDelegate>(*this)) {
    setBackgroundColor(graphics::Color(0.79, 0.79, 0.81, 1));
    field_->setBackgroundColor(graphics::Color(1, 1, 1, 1));
    field_->layer()->setCornerRadius(8);
    field_->setClearButtonMode(TextFieldViewMode::WhileEditing);
    field_->setDelegate(fieldDelegate_);
    // The weak delegate is locked for each event, which keeps it alive for the length of the call.
    // Without a delegate the event is dropped.
    field_->addAction(ControlEventEditingChanged, [this](Control&) {
        if (auto d = delegate()) d->searchBarTextDidChange(*this, field_->text());
    });
    field_->addAction(ControlEventEditingDidBegin, [this](Control&) {
        if (auto d = delegate()) d->searchBarTextDidBeginEditing(*this);
    });
    field_->addAction(ControlEventEditingDidEnd, [this](Control&) {
        if (auto d = delegate()) d->searchBarTextDidEndEditing(*this);
    });
    cancel_->setTitle("Cancel");
    cancel_->setHidden(true);
    cancel_->addAction(ControlEventTouchUpInside, [this](Control&) {
        if (auto d = delegate()) d->searchBarCancelButtonClicked(*this);
    });
    searchIcon_->setHidden(true);
    searchIcon_->setUserInteractionEnabled(false);
    addSubview(searchIcon_);
    addSubview(field_);
    addSubview(cancel_);
    applyAppearance();
    layoutSubviews();
}

SearchBarAppearance& SearchBar::appearance() {
    static SearchBarAppearance shared;
    return shared;
}

// An unset option leaves the subview's present value alone, so clearing an option later does not
// bring back an earlier font or colour.
void SearchBar::applyAppearance() {
    const SearchBarAppearance& a = appearance();
    if (a.textFont) field_->setFont(*a.textFont);
    if (a.textColor) field_->setTextColor(*a.textColor);
    if (a.barButtonColor) cancel_->setTitleColor(*a.barButtonColor, ControlStateNormal);
}

void SearchBar::didMoveToWindow() {
    View::didMoveToWindow();
    if (window()) applyAppearance();
}

void SearchBar::setSearchIcon(graphics::Image image) {
    searchIcon_->setImage(image);
    // Must come before the layout, which gives a hidden icon no room.
    searchIcon_->setHidden(image.isNull());
    setNeedsLayout();
    layoutIfNeeded();
}

SearchBar::~SearchBar() = default;


void SearchBar::setShowsCancelButton(bool shows) {
    showsCancel_ = shows;
    cancel_->setHidden(!shows);
    setNeedsLayout();
    layoutIfNeeded();
}

// At 320 by 56 with no icon or Cancel button, the field is 36 high at y 10 and 304 wide from x 8.
// An icon 20 wide takes 26, so the field starts at 34 and is 278 wide. The Cancel button takes 70
// from the field's width, which never falls below zero.
void SearchBar::layoutSubviews() {
    const Rect b = bounds();
    const double cancel = showsCancel_ ? kCancelWidth : 0;
    const double height = std::min(36.0, b.height() - 8);
    const double icon = searchIcon_->isHidden() ? 0 : searchIcon_->image().size().width + 6;
    if (icon > 0) {
        const graphics::Size size = searchIcon_->image().size();
        searchIcon_->setFrame(Rect(8, (b.height() - size.height) / 2, size.width, size.height));
    }
    field_->setFrame(Rect(8 + icon, (b.height() - height) / 2, std::max(0.0, b.width() - 16 - cancel - icon), height));
    cancel_->setFrame(Rect(b.width() - cancel, 0, cancel, b.height()));
}

namespace {
const ViewClassRegistration registration([](ViewClassRegistry& r) {
    r.registerClass<SearchBar>("SearchBar");
    r.registerProperty("SearchBar", "placeholder",
                       makeSetter<SearchBar, std::string>(stringFromValue, [](SearchBar& s, std::string t) {
                           s.setPlaceholder(std::move(t));
                       }), true);
    r.registerProperty("SearchBar", "showsCancelButton",
                       makeSetter<SearchBar, bool>(boolFromValue, [](SearchBar& s, bool b) { s.setShowsCancelButton(b); }));
});
}  // namespace

}  // namespace ui
