#pragma once
#include <string_view>

#include "platform/graphics/Image.h"
#include "platform/ui/View.h"

namespace ui {

// Shows an image as its layer's contents, placed by the content mode; the highlighted image replaces it
// while highlighted. `contentStretch` (unit coordinates) is the part that stretches when the image is
// scaled, the edges around it keeping their size.
class ImageView : public View {
public:
    ImageView();
    explicit ImageView(const graphics::Rect& frame);
    explicit ImageView(graphics::Image image);

    const graphics::Image& image() const { return image_; }
    void setImage(graphics::Image image);
    const graphics::Image& highlightedImage() const { return highlightedImage_; }
    void setHighlightedImage(graphics::Image image);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);
    graphics::Rect contentStretch() const { return layer()->contentsCenter(); }
    void setContentStretch(const graphics::Rect& stretch) { layer()->setContentsCenter(stretch); }

    // The image shown now.
    const graphics::Image& displayedImage() const;
    // The image's size in points (0 x 0 without one).
    graphics::Size sizeThatFits(graphics::Size size) const override;

private:
    void update();

    graphics::Image image_;
    graphics::Image highlightedImage_;
    bool highlighted_ = false;
};

// A bundled image from resources/images: "<name>@2x.png" at scale 2, else "<name>.png" at scale 1. Loaded
// once and kept; null (logged) when the name is missing, is not one plain file name, or does not decode. A
// ".png" ending is dropped, so "x.png" is "x".
graphics::Image imageNamed(std::string_view name);

}  // namespace ui
