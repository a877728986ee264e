/*
 * Registers label and button classes under the names interface files use, and implements their
 * extra behaviour. The button filters requests to be highlighted through two flags, and the white
 * label applies one fixed style both when constructed and when awakened from a file.
 */
#include "app/core/controls/MoodLocalizedLabel.h"

#include "platform/ui/ViewClassRegistry.h"

namespace {

const ui::ViewClassRegistration registration([](ui::ViewClassRegistry& r) {
    // Label texts and button titles are translated by the loader; these classes add only their own state.
    r.registerClass<MoodLocalizedLabel>("MoodLocalizedLabel", "Label");
    r.registerClass<MoodLocalizedButton>("MoodLocalizedButton", "Button");
    r.registerProperty("MoodLocalizedButton", "disableHighlighted",
                       ui::makeSetter<MoodLocalizedButton, bool>(ui::boolFromValue, [](MoodLocalizedButton& b, bool v) {
                           b.setDisableHighlighted(v);
                       }));
    r.registerProperty("MoodLocalizedButton", "disableHighlighteSelected",
                       ui::makeSetter<MoodLocalizedButton, bool>(ui::boolFromValue, [](MoodLocalizedButton& b, bool v) {
                           b.setDisableHighlighteSelected(v);
                       }));
    r.registerClass<MoodWhiteLabel>("MoodWhiteLabel", "Label");
    // The style wins over what the file sets, as after decoding.
    r.registerAwake("MoodWhiteLabel", [](ui::View& view) { MoodWhiteLabel::setupLabel(static_cast<ui::Label&>(view)); });
});

}  // namespace

void MoodLocalizedButton::setHighlighted(bool highlighted) {
    // A request to remove the highlight passes through unchanged. With disableHighlighteSelected_
    // set, a selected button stays plain while an unselected one still lights up. The flags are
    // read at this call, so changing one later does not alter a highlight already shown.
    ui::Button::setHighlighted(highlighted && !disableHighlighted_ && !(disableHighlighteSelected_ && isSelected()));
}

MoodWhiteLabel::MoodWhiteLabel(const graphics::Rect& frame) : ui::Label(frame) { setupLabel(*this); }

// Static and taking the base label type, so it can style a label of another class too.
void MoodWhiteLabel::setupLabel(ui::Label& label) {
    label.setBackgroundColor(graphics::Color::clear());
    label.setTextColor(graphics::Color::white());
    label.setOpaque(false);
    label.setTextAlignment(graphics::TextAlignment::Center);
    label.setClipsToBounds(false);
}
