#include "platform/graphics/BitmapContext.h"

#include <cairo.h>

#include <cmath>
#include <cstring>

namespace graphics {

namespace {
int pixelsFor(double points, double scale) { return int(std::ceil(points * scale - 1e-9)); }
}  // namespace

BitmapContext::BitmapContext(Size size, double scale, bool opaque) : size_(size), scale_(scale), opaque_(opaque) {
    valid_ = size.isFinite() && std::isfinite(scale) && scale > 0 && size.width > 0 && size.height > 0 &&
             size.width * scale <= kMaxPixelSide && size.height * scale <= kMaxPixelSide;
    const int w = valid_ ? pixelsFor(size.width, scale) : 0, h = valid_ ? pixelsFor(size.height, scale) : 0;
    valid_ = valid_ && w > 0 && h > 0;
    surface_ = cairo_image_surface_create(opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, valid_ ? w : 0,
                                          valid_ ? h : 0);
    valid_ = valid_ && cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS;
    cr_ = cairo_create(surface_);
    if (opaque && valid_) {
        cairo_set_source_rgb(cr_, 0, 0, 0);
        cairo_paint(cr_);
    }
    canvas_ = std::make_unique<CairoCanvas>(
        cr_, valid_ ? AffineTransform::scale(scale, scale) : AffineTransform::scale(0, 0));
}

BitmapContext::~BitmapContext() {
    canvas_.reset();
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

int BitmapContext::pixelWidth() const { return valid_ ? cairo_image_surface_get_width(surface_) : 0; }
int BitmapContext::pixelHeight() const { return valid_ ? cairo_image_surface_get_height(surface_) : 0; }

Image BitmapContext::image() const {
    if (!valid_) return {};
    cairo_surface_flush(surface_);
    const int w = pixelWidth(), h = pixelHeight(), stride = cairo_image_surface_get_stride(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    PixelBuffer bytes(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) std::memcpy(bytes.data() + std::size_t(y) * w * 4, data + std::size_t(y) * stride, std::size_t(w) * 4);
    if (opaque_) {
        // The unused byte of an RGB24 pixel is undefined; the image is ARGB32 and opaque.
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            std::uint32_t v;
            std::memcpy(&v, bytes.data() + i, 4);
            v |= 0xff000000u;
            std::memcpy(bytes.data() + i, &v, 4);
        }
    }
    return Image::fromPixels(w, h, w * 4, std::move(bytes), scale_);
}

Color::Premultiplied BitmapContext::pixelColor(int x, int y) const {
    if (!valid_ || x < 0 || y < 0 || x >= pixelWidth() || y >= pixelHeight()) return {0, 0, 0, 0};
    cairo_surface_flush(surface_);
    std::uint32_t v;
    std::memcpy(&v, cairo_image_surface_get_data(surface_) + std::size_t(y) * cairo_image_surface_get_stride(surface_) + std::size_t(x) * 4, 4);
    if (opaque_) v |= 0xff000000u;
    return unpackPixel(v);
}

}  // namespace graphics
