#include "app/statistics/CarouselPhotoView.h"

#include <cmath>

#include "app/core/model/MoodDescription.h"
#include "app/sync/MoodSyncManager.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/ImageLoader.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewClassRegistry.h"

namespace {

const ui::ViewClassRegistration registration([](ui::ViewClassRegistry& r) {
    r.registerClass<CarouselPhotoView>("CarouselPhotoView");
});

struct PhotoOutlets : ui::InterfaceOwner {
    std::shared_ptr<ui::View> imageContainerView;
    std::shared_ptr<ui::ImageView> imageView;
    std::shared_ptr<ui::ImageView> overlayView;
    std::shared_ptr<ui::ActivityIndicator> indicatorView;
    void bindInterface(ui::InterfaceBindings& bindings) override {
        bindings.outlet("imageContainerView", imageContainerView);
        bindings.outlet("imageView", imageView);
        bindings.outlet("overlayView", overlayView);
        bindings.outlet("indicatorView", indicatorView);
    }
};

// Empty: the shared image loader, which decodes at the asked size off the main queue.
CarouselPhotoView::ImageRequest& imageRequest() {
    static CarouselPhotoView::ImageRequest request;
    return request;
}

}  // namespace

void CarouselPhotoView::setImageRequest(ImageRequest request) {
    imageRequest() = std::move(request);
}

CarouselPhotoView::CarouselPhotoView(const graphics::Rect& frame) : ui::View(frame) {}

std::shared_ptr<CarouselPhotoView> CarouselPhotoView::fromNib(const ui::InterfaceNib& nib) {
    PhotoOutlets outlets;
    auto objects = nib.instantiate(&outlets);
    if (!objects || objects->empty()) return nullptr;
    auto item = std::dynamic_pointer_cast<CarouselPhotoView>(objects->back());
    if (!item) return nullptr;
    item->imageContainerView_ = outlets.imageContainerView;
    item->imageView_ = outlets.imageView;
    item->overlayView_ = outlets.overlayView;
    item->indicatorView_ = outlets.indicatorView;
    item->awakeFromNib();
    return item;
}

void CarouselPhotoView::awakeFromNib() {
    if (imageView_) imageView_->setContentMode(ui::ContentMode::ScaleAspectFill);
    if (imageContainerView_) {
        const graphics::Rect b = imageContainerView_->bounds();
        auto mask = std::make_shared<ui::Layer>();
        mask->setFrame({b.minX() + 1, b.minY() + 1, b.width() - 2, b.height() - 2});
        mask->setBackgroundColor(graphics::Color::black());
        imageContainerView_->layer()->setMask(mask);
    }
    // The handler finds the item through a weak reference: a reused item keeps this one registration.
    std::weak_ptr<CarouselPhotoView> weak = sharedAs<CarouselPhotoView>();
    imageSaved_ = foundation::NotificationCenter::defaultCenter()->addObserver(
        kMVNImageSavedNotification, [weak](const foundation::Notification& notification) {
            if (auto self = weak.lock()) self->updateImage(notification);
        });
}

void CarouselPhotoView::setImage(graphics::Image image) {
    image_ = std::move(image);
    if (imageView_) imageView_->setImage(image_);
    if (!indicatorView_) return;
    if (image_.isNull())
        indicatorView_->startAnimating();
    else
        indicatorView_->stopAnimating();
}

void CarouselPhotoView::showEmpty() {
    image_ = graphics::Image();
    if (imageView_) imageView_->setImage(image_);
    if (indicatorView_) indicatorView_->stopAnimating();
}

void CarouselPhotoView::showImageNamed(std::optional<std::string> name) {
    prepareForImageNamed(std::move(name));
    loadImage();
}

void CarouselPhotoView::prepareForImageNamed(std::optional<std::string> name) {
    // What this item asked for before is no longer wanted.
    if (imageView_) ui::ImageLoader::shared()->cancel(*imageView_);
    imageName_ = std::move(name);
    setImage({});
}

void CarouselPhotoView::loadImage() {
    if (!imageName_ || imageName_->empty()) {
        showEmpty();
        return;
    }
    // Waiting again (a file written anew, or an item shown empty before).
    if (image_.isNull() && indicatorView_) indicatorView_->startAnimating();
    const graphics::Rect area = imageView_ ? imageView_->bounds() : bounds();
    const double scale = ui::Screen::main().scale();
    const graphics::Size pixels{std::ceil(area.width() * scale), std::ceil(area.height() * scale)};
    std::weak_ptr<CarouselPhotoView> weak = sharedAs<CarouselPhotoView>();
    const std::string asked = *imageName_;
    ImageCompletion done = [weak, asked](graphics::Image image) {
        auto self = weak.lock();
        // A reused item that shows another photo by now ignores the late answer.
        if (!self || self->imageName_ != asked) return;
        // No file, or none that decodes: the empty picture rather than a spinner that never ends. A file
        // written later ("MVNImageSaved") is asked for again.
        if (image.isNull()) self->showEmpty();
        else self->setImage(std::move(image));
    };
    if (const auto& request = imageRequest()) {
        request(asked, pixels, std::move(done));
        return;
    }
    // A name not of the image store's own form has no file.
    const auto path = MoodDescription::imageURLForName(asked);
    if (!path || !imageView_) {
        showEmpty();
        return;
    }
    ui::ImageLoader::shared()->loadImage(imageView_, *path, pixels, scale,
                                         [done](const graphics::Image& image) { done(image); });
}

void CarouselPhotoView::updateImage(const foundation::Notification& notification) {
    const auto* name = notification.objectAs<std::string>();
    if (!name || !imageName_ || *name != *imageName_) return;
    loadImage();
}
