#include "app/statistics/CarouselPhotoView.h"

#include <cmath>

#include "app/core/model/MoodDescription.h"
#include "app/sync/MoodSyncManager.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/ActivityIndicator.h"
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

// Until the shared asynchronous loader serves the strip, the file is read on the spot.
void readImageFile(const std::string& name, graphics::Size, const CarouselPhotoView::ImageCompletion& completion) {
    graphics::Image image;
    if (const auto path = MoodDescription::imageURLForName(name)) image = graphics::loadImageFile(*path);
    completion(image);
}

CarouselPhotoView::ImageRequest& imageRequest() {
    static CarouselPhotoView::ImageRequest request = readImageFile;
    return request;
}

}  // namespace

void CarouselPhotoView::setImageRequest(ImageRequest request) {
    imageRequest() = request ? std::move(request) : ImageRequest(readImageFile);
}

void CarouselPhotoView::requestImage(const std::string& name, graphics::Size pixelSize, ImageCompletion completion) {
    imageRequest()(name, pixelSize, std::move(completion));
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

void CarouselPhotoView::showImageNamed(std::optional<std::string> name) {
    imageName_ = std::move(name);
    setImage({});
    reloadImage();
}

void CarouselPhotoView::reloadImage() {
    if (!imageName_ || imageName_->empty()) return;
    const graphics::Rect area = imageView_ ? imageView_->bounds() : bounds();
    const double scale = ui::Screen::main().scale();
    const graphics::Size pixels{std::ceil(area.width() * scale), std::ceil(area.height() * scale)};
    std::weak_ptr<CarouselPhotoView> weak = sharedAs<CarouselPhotoView>();
    const std::string asked = *imageName_;
    requestImage(asked, pixels, [weak, asked](graphics::Image image) {
        auto self = weak.lock();
        // A reused item that shows another photo by now ignores the late answer.
        if (!self || self->imageName_ != asked || image.isNull()) return;
        self->setImage(std::move(image));
    });
}

void CarouselPhotoView::updateImage(const foundation::Notification& notification) {
    const auto* name = notification.objectAs<std::string>();
    if (!name || !imageName_ || *name != *imageName_) return;
    reloadImage();
}
