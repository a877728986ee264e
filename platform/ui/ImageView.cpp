#include "platform/ui/ImageView.h"

namespace ui {

ImageView::ImageView() : ImageView(graphics::Rect()) {}

ImageView::ImageView(const graphics::Rect& frame) : View(frame) {
    setOpaque(false);
    setUserInteractionEnabled(false);
}

ImageView::ImageView(graphics::Image image) : ImageView(graphics::Rect({0, 0}, image.size())) {
    setImage(std::move(image));
}

void ImageView::setImage(graphics::Image image) {
    image_ = std::move(image);
    update();
}

void ImageView::setHighlightedImage(graphics::Image image) {
    highlightedImage_ = std::move(image);
    update();
}

void ImageView::setHighlighted(bool highlighted) {
    highlighted_ = highlighted;
    update();
}

const graphics::Image& ImageView::displayedImage() const {
    return highlighted_ && !highlightedImage_.isNull() ? highlightedImage_ : image_;
}

void ImageView::update() { layer()->setContents(displayedImage()); }

graphics::Size ImageView::sizeThatFits(graphics::Size) const {
    return image_.isNull() ? graphics::Size{0, 0} : image_.size();
}

}  // namespace ui
