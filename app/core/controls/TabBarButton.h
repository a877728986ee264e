#pragma once
#include "platform/graphics/Geometry.h"
#include "platform/ui/Button.h"

// The bottom bar's button: its image stands centred above its title, the pair centred vertically. Made in
// interface files; once the file's values are set, the title is translated, centred and sized for the phone.
class TabBarButton : public ui::Button {
public:
    using ui::Button::Button;

    // What an interface file's button gets once its values are set.
    void awakeFromInterface();

    // Title font size and gap between image and title: larger on the 667- and 736-point phones.
    static double pointSizeForFont();
    static double verticalDistanceBetweenImageAndTitle();

    // The current image's size.
    graphics::Size sizeForImage() const;
    // The button's width less 4, by the font size plus 2.
    graphics::Size sizeForTitle() const;
    graphics::Rect contentRectForBounds(const graphics::Rect& bounds) const { return bounds; }
    // A block of zero width, image height + gap + title height tall, centred in the frame.
    graphics::Rect imageWithinTitleFrameWithVerticalDistanceBetween(double gap, const graphics::Rect& frame) const;
    graphics::Rect imageRectForContentRect(const graphics::Rect& contentRect) const;
    graphics::Rect titleRectForContentRect(const graphics::Rect& contentRect) const;

    void layoutSubviews() override;

protected:
    void stateDidChange() override;
};
