#pragma once
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"

// Labels and buttons whose texts from an interface file are keys of the "Tarvi" table: the file's text is
// shown translated (a key without a translation shows as itself). Made in code they take texts as given.
class MoodLocalizedLabel : public ui::Label {
public:
    using ui::Label::Label;
};

class MoodLocalizedButton : public ui::Button {
public:
    using ui::Button::Button;

    // Never show the highlighted state.
    bool disableHighlighted() const { return disableHighlighted_; }
    void setDisableHighlighted(bool disable) { disableHighlighted_ = disable; }
    // Do not show the highlighted state while selected.
    bool disableHighlighteSelected() const { return disableHighlighteSelected_; }
    void setDisableHighlighteSelected(bool disable) { disableHighlighteSelected_ = disable; }

    void setHighlighted(bool highlighted) override;

private:
    bool disableHighlighted_ = false;
    bool disableHighlighteSelected_ = false;
};

// The white caption style of labels on the coloured screens.
class MoodWhiteLabel : public ui::Label {
public:
    explicit MoodWhiteLabel(const graphics::Rect& frame = {});
    // Clear background, white text, not opaque, centred, no clipping.
    static void setupLabel(ui::Label& label);
};
