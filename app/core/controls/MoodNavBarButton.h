#pragma once
#include <memory>
#include <string>

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"

// The top-bar buttons. Make them with MoodNavBarButton::make<T>(frame), which runs doInit; from an interface
// file doInit runs once the file's values are set.
class MoodNavBarButton : public ui::Button {
public:
    using ui::Button::Button;

    template <class T>
    static std::shared_ptr<T> make(const graphics::Rect& frame) {
        auto button = std::make_shared<T>(frame);
        button->doInit();
        return button;
    }

    // Light 15-point title, black when the tag is 2 and white otherwise (60 % alpha highlighted), the title
    // translated, the width fitted to it unless in back-button mode, then the label at 18 points.
    virtual void doInit();
    // Sets the title; a button anchored to exactly one side fits its width to it (the right edge stays
    // when the left margin is the flexible one).
    void resizeWithTitle(const std::string& title);
    // The label's face at 18 points, never shrinking.
    static void setDefaultFontForLabel(ui::Label& label);

    bool backButtonModeEnabled() const { return backButtonModeEnabled_; }
    void setBackButtonModeEnabled(bool enabled) { backButtonModeEnabled_ = enabled; }

protected:
    void setTitleColors(graphics::Color color);

private:
    bool backButtonModeEnabled_ = false;
};

class MoodNavBarBackButton : public MoodNavBarButton {
public:
    using MoodNavBarButton::MoodNavBarButton;
    void doInit() override;
};

class MoodNavBarLeatherButton : public MoodNavBarButton {
public:
    using MoodNavBarButton::MoodNavBarButton;
    void doInit() override;
};

// The back button with an arrow image: keeps its frame, title left-aligned beside the arrow.
class MoodBarBackButton : public MoodNavBarLeatherButton {
public:
    using MoodNavBarLeatherButton::MoodNavBarLeatherButton;
    void doInit() override;
    void layoutSubviews() override;
};
