/*
 * Holds images as shared 32-bit premultiplied pixels with a scale and an orientation beside them.
 * Copying an Image shares the pixel block, so withOrientation and withScale are cheap and leave
 * the stored rows untouched, while upright and cropped write new buffers. Images made from raw
 * pixels go through the fromPixels overload that takes a PixelBuffer, which checks dimensions and
 * stride. The functions at the end draw through a BitmapContext instead. Failure is reported as an
 * empty Image, on which the accessors return zero or null.
 */
#include "platform/graphics/Image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/graphics/BitmapContext.h"

namespace graphics {

bool orientationSwapsAxes(ImageOrientation orientation) {
    return orientation == ImageOrientation::LeftMirrored || orientation == ImageOrientation::Right ||
           orientation == ImageOrientation::RightMirrored || orientation == ImageOrientation::Left;
}

// Maps stored pixel space, w by h, to the upright picture; w and h are the stored sizes, before
// any swap. For Right, x' = h - y and y' = x, so with h = 3 the stored corner (0, 3) lands on (0,
// 0). upright holds the same mapping in inverse form, so the two have to change together.
AffineTransform orientationTransform(ImageOrientation orientation, double w, double h) {
    switch (orientation) {
    case ImageOrientation::Up:
        return {};
    case ImageOrientation::UpMirrored:
        return {-1, 0, 0, 1, w, 0};
    case ImageOrientation::Down:
        return {-1, 0, 0, -1, w, h};
    case ImageOrientation::DownMirrored:
        return {1, 0, 0, -1, 0, h};
    case ImageOrientation::LeftMirrored:
        return {0, 1, 1, 0, 0, 0};
    case ImageOrientation::Right:
        return {0, 1, -1, 0, h, 0};
    case ImageOrientation::RightMirrored:
        return {0, -1, -1, 0, h, w};
    case ImageOrientation::Left:
        return {0, -1, 1, 0, 0, w};
    }
    return {};
}

Image Image::fromPixels(int pixelWidth, int pixelHeight, int stride, const std::vector<std::uint8_t>& pixels,
                        double scale, ImageOrientation orientation) {
    // The caller keeps its vector, so the bytes are copied once here; the other overload takes the
    // buffer over by move.
    PixelBuffer buffer(pixels.size());
    if (!pixels.empty()) std::memcpy(buffer.data(), pixels.data(), pixels.size());
    return fromPixels(pixelWidth, pixelHeight, stride, std::move(buffer), scale, orientation);
}

Image Image::fromPixels(int pixelWidth, int pixelHeight, int stride, PixelBuffer pixels, double scale,
                        ImageOrientation orientation) {
    // A stride may exceed four bytes per pixel, for padded rows, but not fall short. The buffer
    // has to cover the full stride of the last row too.
    if (pixelWidth <= 0 || pixelHeight <= 0 || stride < 4 * pixelWidth ||
        pixels.size() < std::size_t(stride) * std::size_t(pixelHeight))
        return {};
    auto p = std::make_shared<Pixels>();
    p->width = pixelWidth;
    p->height = pixelHeight;
    p->stride = stride;
    p->bytes = std::move(pixels);
    Image image;
    image.pixels_ = std::move(p);
    image.scale_ = std::isfinite(scale) && scale > 0 ? scale : 1;
    int o = int(orientation);
    image.orientation_ = o >= 1 && o <= 8 ? orientation : ImageOrientation::Up;
    return image;
}

Image Image::filled(int pixelWidth, int pixelHeight, const Color& color, double scale) {
    if (pixelWidth <= 0 || pixelHeight <= 0) return {};
    auto pm = color.premultiplied();
    auto byte = [](double v) { return std::uint32_t(std::lround(v * 255)); };
    // A pixel is a native-endian word with alpha in the top byte, then red, green and blue: opaque
    // red is 0xFFFF0000. unpackPixel takes it apart in the same layout.
    std::uint32_t value = byte(pm.alpha) << 24 | byte(pm.red) << 16 | byte(pm.green) << 8 | byte(pm.blue);
    PixelBuffer bytes(std::size_t(pixelWidth) * pixelHeight * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 4) std::memcpy(bytes.data() + i, &value, 4);
    return fromPixels(pixelWidth, pixelHeight, pixelWidth * 4, std::move(bytes), scale);
}

int Image::pixelWidth() const { return pixels_ ? pixels_->width : 0; }
int Image::pixelHeight() const { return pixels_ ? pixels_->height : 0; }
int Image::stride() const { return pixels_ ? pixels_->stride : 0; }
const std::uint8_t* Image::data() const { return pixels_ ? pixels_->bytes.data() : nullptr; }

Size Image::size() const {
    if (!pixels_) return {};
    double w = pixels_->width / scale_, h = pixels_->height / scale_;
    // The size is in points and as displayed: 300 by 200 stored pixels at scale 2, turned Right,
    // give 100 by 150.
    return orientationSwapsAxes(orientation_) ? Size{h, w} : Size{w, h};
}

// Coordinates count stored pixels, before the orientation is applied. Outside the image the result
// is 0, the same as a fully transparent pixel.
std::uint32_t Image::pixel(int x, int y) const {
    if (!pixels_ || x < 0 || y < 0 || x >= pixels_->width || y >= pixels_->height) return 0;
    std::uint32_t value;
    // Copying the bytes avoids an aligned access through a cast pointer, which a byte buffer does
    // not promise.
    std::memcpy(&value, pixels_->bytes.data() + std::size_t(y) * pixels_->stride + std::size_t(x) * 4, 4);
    return value;
}

Color::Premultiplied unpackPixel(std::uint32_t v) {
    return {double((v >> 16) & 255) / 255, double((v >> 8) & 255) / 255, double(v & 255) / 255,
            double(v >> 24) / 255};
}

Color::Premultiplied Image::premultipliedColorAt(int x, int y) const { return unpackPixel(pixel(x, y)); }

Image Image::withOrientation(ImageOrientation orientation) const {
    Image copy = *this;
    int o = int(orientation);
    copy.orientation_ = o >= 1 && o <= 8 ? orientation : ImageOrientation::Up;
    return copy;
}

Image Image::withJPEGSource(std::vector<std::uint8_t> bytes) const {
    static std::atomic<std::uint64_t> nextId{1};
    Image copy = *this;
    // An image without pixels, or a source without bytes, gives a plain copy and uses up no id.
    if (!pixels_ || bytes.empty()) return copy;
    auto source = std::make_shared<EncodedSource>();
    source->bytes = std::move(bytes);
    // Each attached source gets a new id, even for equal bytes. Relaxed order is enough, because
    // the counter has to be unique but orders no other memory.
    source->id = nextId.fetch_add(1, std::memory_order_relaxed);
    copy.jpegSource_ = std::move(source);
    return copy;
}

Image Image::withScale(double scale) const {
    Image copy = *this;
    if (std::isfinite(scale) && scale > 0) copy.scale_ = scale;
    return copy;
}

bool Image::isOpaque() const {
    if (!pixels_) return false;
    // A negative value means not scanned yet. The answer sits in the shared pixel block, so one
    // scan serves all copies of the image. Two threads may both scan, but they store the same
    // result, which is why relaxed access suffices.
    signed char known = pixels_->opaque.load(std::memory_order_relaxed);
    if (known < 0) {
        known = pixelsAreOpaque(pixels_->bytes.data(), std::size_t(pixels_->stride), 0, 0, pixels_->width,
                                pixels_->height);
        pixels_->opaque.store(known, std::memory_order_relaxed);
    }
    return known == 1;
}

// The range is half-open, x0 to x1 and y0 to y1, in pixels; an empty range counts as opaque.
bool pixelsAreOpaque(const std::uint8_t* data, std::size_t stride, int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* row = data + std::size_t(y) * stride;
        for (int x = x0; x < x1; ++x) {
            std::uint32_t v;
            std::memcpy(&v, row + std::size_t(x) * 4, 4);
            // With alpha in the top byte, a word below 0xff000000 has alpha under 255, whatever
            // its colour, so one comparison decides.
            if (v < 0xff000000u) return false;
        }
    }
    return true;
}

PixelBuffer Image::releasePixels(Image image) {
    // The image comes by value, so a caller has to move its own in. A copy left with the caller
    // raises the count to 2, and an empty buffer comes back instead of bytes still in use
    // elsewhere.
    if (!image.pixels_ || image.pixels_.use_count() != 1) return {};
    // The only holder: made as a mutable object, it may give its bytes up.
    return std::move(const_cast<Pixels&>(*image.pixels_).bytes);
}

Image Image::upright() const {
    if (!pixels_ || orientation_ == ImageOrientation::Up) return *this;
    const int W = pixels_->width, H = pixels_->height;
    const bool swap = orientationSwapsAxes(orientation_);
    // A quarter turn swaps the sides, so the target is H wide and W high.
    const int dw = swap ? H : W, dh = swap ? W : H;
    PixelBuffer out(std::size_t(dw) * dh * 4);
    const std::uint8_t* src = pixels_->bytes.data();
    const std::size_t stride = pixels_->stride;
    for (int dy = 0; dy < dh; ++dy) {
        std::uint8_t* row = out.data() + std::size_t(dy) * dw * 4;
        for (int dx = 0; dx < dw; ++dx) {
            // Each target pixel looks up its source, so no target is left unwritten. For Right
            // with H = 3, target (0, 0) reads stored pixel (0, 2), the bottom left one.
            int sx = dx, sy = dy;
            switch (orientation_) {
            case ImageOrientation::Up: break;
            case ImageOrientation::UpMirrored: sx = W - 1 - dx; break;
            case ImageOrientation::Down: sx = W - 1 - dx; sy = H - 1 - dy; break;
            case ImageOrientation::DownMirrored: sy = H - 1 - dy; break;
            case ImageOrientation::LeftMirrored: sx = dy; sy = dx; break;
            case ImageOrientation::Right: sx = dy; sy = H - 1 - dx; break;
            case ImageOrientation::RightMirrored: sx = W - 1 - dy; sy = H - 1 - dx; break;
            case ImageOrientation::Left: sx = W - 1 - dy; sy = dx; break;
            }
            std::memcpy(row + std::size_t(dx) * 4, src + std::size_t(sy) * stride + std::size_t(sx) * 4, 4);
        }
    }
    return fromPixels(dw, dh, dw * 4, std::move(out), scale_);
}

Image Image::cropped(int x, int y, int width, int height) const {
    if (!pixels_) return {};
    int x0 = std::clamp(x, 0, pixels_->width), y0 = std::clamp(y, 0, pixels_->height);
    // The far edge counts from the requested x, not the clamped one: x = -5 with width 20 keeps
    // columns 0 to 14. The lower bound x0 keeps a rectangle beyond the right edge empty instead of
    // negative.
    int x1 = std::clamp(x + std::max(width, 0), x0, pixels_->width);
    int y1 = std::clamp(y + std::max(height, 0), y0, pixels_->height);
    if (x1 <= x0 || y1 <= y0) return {};
    const int w = x1 - x0, h = y1 - y0;
    PixelBuffer out(std::size_t(w) * h * 4);
    // Rows are copied one by one because the source stride may include padding, while the result
    // is packed.
    for (int row = 0; row < h; ++row)
        std::memcpy(out.data() + std::size_t(row) * w * 4,
                    pixels_->bytes.data() + std::size_t(y0 + row) * pixels_->stride + std::size_t(x0) * 4,
                    std::size_t(w) * 4);
    return fromPixels(w, h, w * 4, std::move(out), scale_);
}

Image scaledToFill(const Image& image, Size size) {
    if (image.isNull()) return {};
    BitmapContext context(size, 1, false);
    if (!context.isValid()) return {};
    const bool swap = orientationSwapsAxes(image.orientation());
    const double dw = swap ? image.pixelHeight() : image.pixelWidth();
    const double dh = swap ? image.pixelWidth() : image.pixelHeight();
    // The larger ratio covers the target on both axes, and the excess is cut evenly. A 400 by 200
    // image for 100 by 100 takes s = 0.5, is drawn 200 by 100 and starts at x = -50.
    const double s = std::max(size.width / dw, size.height / dh);
    const double w = dw * s, h = dh * s;
    context.canvas().drawImage(image, Rect((size.width - w) / 2, (size.height - h) / 2, w, h));
    return context.image();
}

Image tinted(const Image& image, const Color& color) {
    if (image.isNull()) return {};
    BitmapContext context(image.size(), image.scale(), false);
    if (!context.isValid()) return {};
    Canvas& canvas = context.canvas();
    const Rect all(Point{}, image.size());
    canvas.drawImage(image, all);
    // The image has to be drawn first: source-atop paints the colour only where there is already
    // coverage and keeps the existing alpha, so transparent parts stay transparent.
    canvas.setBlendMode(BlendMode::SourceAtop);
    canvas.setFillColor(color);
    canvas.fillRect(all);
    return context.image();
}

// The size is in points and the scale sets the pixel density, whereas Image::filled counts pixels
// and writes them without a canvas.
Image filledImage(Size size, const Color& color, double scale) {
    BitmapContext context(size, scale, false);
    if (!context.isValid()) return {};
    context.canvas().setFillColor(color);
    context.canvas().fillRect(Rect(Point{}, size));
    return context.image();
}

}  // namespace graphics
