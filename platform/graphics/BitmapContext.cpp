/*
 * Gives a CairoCanvas a zeroed pixel buffer to draw into and hands the result out as an Image,
 * either copied or moved. The constructor settles validity in stages and, on failure, still builds
 * an empty surface and a canvas of zero scale, so canvas() has something to return. The cairo
 * surface borrows the memory of pixels_, so it must be released before that buffer goes, and
 * flushed before the pixels are read.
 */
#include "platform/graphics/BitmapContext.h"

#include <cairo.h>

#include <cmath>
#include <cstring>

namespace graphics {

namespace {
// The small subtraction absorbs rounding errors: 100 points at scale 1.1 multiply to slightly over
// 110 and would otherwise round up to 111.
int pixelsFor(double points, double scale) { return int(std::ceil(points * scale - 1e-9)); }
}  // namespace

BitmapContext::BitmapContext(Size size, double scale, bool opaque) : BitmapContext(size, scale, opaque, PixelBuffer()) {}

BitmapContext::BitmapContext(Size size, double scale, bool opaque, PixelBuffer pixels)
    : size_(size), scale_(scale), opaque_(opaque) {
    // The limits are checked before the conversion to int, which is undefined for values that do
    // not fit.
    valid_ = size.isFinite() && std::isfinite(scale) && scale > 0 && size.width > 0 && size.height > 0 &&
             size.width * scale <= kMaxPixelSide && size.height * scale <= kMaxPixelSide;
    const int w = valid_ ? pixelsFor(size.width, scale) : 0, h = valid_ ? pixelsFor(size.height, scale) : 0;
    // A side below the rounding tolerance passes the first check but comes out as 0 pixels.
    valid_ = valid_ && w > 0 && h > 0;
    // Pixels of our own, so that the finished picture can be handed over without a copy. Zeroed memory is
    // transparent, and black for an opaque bitmap.
    const cairo_format_t format = opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32;
    const std::size_t bytes = std::size_t(w) * std::size_t(h) * 4;
    if (valid_ && pixels.data() && pixels.size() == bytes) {
        pixels_ = std::move(pixels);
        std::memset(pixels_.data(), 0, bytes);
    } else if (valid_) {
        pixels_ = PixelBuffer::zeroed(bytes);
    }
    // The buffer is packed at four bytes a pixel, so it serves only if cairo wants that same
    // stride.
    valid_ = valid_ && pixels_.data() && cairo_format_stride_for_width(format, w) == w * 4;
    surface_ = valid_ ? cairo_image_surface_create_for_data(pixels_.data(), format, w, h, w * 4)
                      : cairo_image_surface_create(format, 0, 0);
    valid_ = valid_ && cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS;
    cr_ = cairo_create(surface_);
    canvas_ = std::make_unique<CairoCanvas>(
        cr_, valid_ ? AffineTransform::scale(scale, scale) : AffineTransform::scale(0, 0));
}

BitmapContext::~BitmapContext() {
    // The canvas holds its own reference to cr_, and cr_ one to the surface. All three go before
    // the member pixels_ is freed.
    canvas_.reset();
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

int BitmapContext::pixelWidth() const { return valid_ ? cairo_image_surface_get_width(surface_) : 0; }
int BitmapContext::pixelHeight() const { return valid_ ? cairo_image_surface_get_height(surface_) : 0; }

namespace {
// The unused byte of an RGB24 pixel is undefined; the image is ARGB32 and opaque.
void makeOpaque(PixelBuffer& bytes) {
    // Two pixels at a time: a screen's frame is millions of them.
    constexpr std::uint64_t kAlphas = 0xff000000ff000000u;
    const std::size_t pairs = bytes.size() / 8;
    std::uint8_t* data = bytes.data();
    for (std::size_t i = 0; i < pairs; ++i) {
        std::uint64_t v;
        std::memcpy(&v, data + i * 8, 8);
        v |= kAlphas;
        std::memcpy(data + i * 8, &v, 8);
    }
    // An odd pixel count leaves one over: 12 bytes make one pair, then the pixel at byte 8.
    for (std::size_t i = pairs * 8; i + 4 <= bytes.size(); i += 4) {
        std::uint32_t v;
        std::memcpy(&v, data + i, 4);
        v |= 0xff000000u;
        std::memcpy(data + i, &v, 4);
    }
}
}  // namespace

Image BitmapContext::image() const {
    if (!valid_) return {};
    cairo_surface_flush(surface_);
    const int w = pixelWidth(), h = pixelHeight();
    PixelBuffer bytes(pixels_.size());
    std::memcpy(bytes.data(), pixels_.data(), pixels_.size());
    if (opaque_) makeOpaque(bytes);
    return Image::fromPixels(w, h, w * 4, std::move(bytes), scale_);
}

Image BitmapContext::takeImage() {
    if (!valid_) return {};
    cairo_surface_flush(surface_);
    // Read while valid_ is still true, as both answer 0 afterwards.
    const int w = pixelWidth(), h = pixelHeight();
    // From now on the canvas draws nowhere, as an invalid context's does.
    canvas_.reset();
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 0, 0);
    cr_ = cairo_create(surface_);
    // This is a new object, so a reference obtained from canvas() earlier no longer holds.
    canvas_ = std::make_unique<CairoCanvas>(cr_, AffineTransform::scale(0, 0));
    valid_ = false;
    if (opaque_) makeOpaque(pixels_);
    return Image::fromPixels(w, h, w * 4, std::move(pixels_), scale_);
}

Color::Premultiplied BitmapContext::pixelColor(int x, int y) const {
    if (!valid_ || x < 0 || y < 0 || x >= pixelWidth() || y >= pixelHeight()) return {0, 0, 0, 0};
    cairo_surface_flush(surface_);
    std::uint32_t v;
    // The row offset is computed in size_t because at the largest size it passes the range of int.
    std::memcpy(&v, cairo_image_surface_get_data(surface_) + std::size_t(y) * cairo_image_surface_get_stride(surface_) + std::size_t(x) * 4, 4);
    if (opaque_) v |= 0xff000000u;
    return unpackPixel(v);
}

}  // namespace graphics
