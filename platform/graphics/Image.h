#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"

namespace graphics {

// The eight EXIF orientations, by their EXIF numbers: how the stored pixels must be turned to be shown.
enum class ImageOrientation : int {
    Up = 1,             // as stored
    UpMirrored = 2,     // mirrored left to right
    Down = 3,           // turned 180 degrees
    DownMirrored = 4,   // mirrored top to bottom
    LeftMirrored = 5,   // transposed (mirrored along the main diagonal)
    Right = 6,          // to be turned 90 degrees clockwise
    RightMirrored = 7,  // transversed
    Left = 8,           // to be turned 90 degrees counter-clockwise
};

// A stored pixel (0xAARRGGBB, premultiplied) as components in 0..1.
Color::Premultiplied unpackPixel(std::uint32_t argb);

// True for the orientations that swap width and height when shown.
bool orientationSwapsAxes(ImageOrientation orientation);
// Maps stored pixel coordinates to shown pixel coordinates, for a stored image of width x height pixels.
AffineTransform orientationTransform(ImageOrientation orientation, double width, double height);

// Pixel memory that is not cleared when taken, for producers that write every byte (decoders, copies).
class PixelBuffer {
public:
    PixelBuffer() = default;
    explicit PixelBuffer(std::size_t size) : bytes_(static_cast<std::uint8_t*>(std::malloc(size ? size : 1))), size_(size) {
        if (!bytes_) throw std::bad_alloc();
    }
    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }

    // Zeroed memory (pages the system clears as they are first touched), or an empty buffer when there is
    // not that much.
    static PixelBuffer zeroed(std::size_t size) {
        PixelBuffer buffer;
        buffer.bytes_.reset(static_cast<std::uint8_t*>(std::calloc(size ? size : 1, 1)));
        buffer.size_ = buffer.bytes_ ? size : 0;
        return buffer;
    }

private:
    struct Free {
        void operator()(std::uint8_t* bytes) const { std::free(bytes); }
    };
    std::unique_ptr<std::uint8_t[], Free> bytes_;
    std::size_t size_ = 0;
};

// An immutable bitmap: premultiplied ARGB32 in native byte order (cairo's image format), with a scale
// (points = pixels / scale) and an orientation. Copies share the pixels; a default Image is null.
class Image {
public:
    Image() = default;

    // A bitmap of these pixels, laid out with `stride` bytes per row (at least 4 * width); null when the
    // pixels are too few for the size.
    static Image fromPixels(int pixelWidth, int pixelHeight, int stride, PixelBuffer pixels, double scale = 1,
                            ImageOrientation orientation = ImageOrientation::Up);
    static Image fromPixels(int pixelWidth, int pixelHeight, int stride, const std::vector<std::uint8_t>& pixels,
                            double scale = 1, ImageOrientation orientation = ImageOrientation::Up);
    // A bitmap of this size in pixels, every pixel of the colour.
    static Image filled(int pixelWidth, int pixelHeight, const Color& color, double scale = 1);

    bool isNull() const { return !pixels_; }
    explicit operator bool() const { return !isNull(); }

    // The stored bitmap, before orientation.
    int pixelWidth() const;
    int pixelHeight() const;
    int stride() const;
    const std::uint8_t* data() const;
    double scale() const { return scale_; }
    ImageOrientation orientation() const { return orientation_; }

    // The size as shown, in points: the stored size turned by the orientation, divided by the scale.
    Size size() const;

    // The stored pixel, 0xAARRGGBB premultiplied; 0 outside the bitmap.
    std::uint32_t pixel(int x, int y) const;
    // The stored pixel as premultiplied components (a half-transparent red reads red 0.5).
    Color::Premultiplied premultipliedColorAt(int x, int y) const;

    Image withOrientation(ImageOrientation orientation) const;
    Image withScale(double scale) const;
    // The pixels turned as shown, with orientation Up (the same image when it already is).
    Image upright() const;
    // The stored pixels of this rectangle (clamped to the bitmap), same scale, orientation Up.
    Image cropped(int x, int y, int width, int height) const;

    // Every pixel fully opaque (looked at once per bitmap); false for a null image.
    bool isOpaque() const;

    // Same pixels (not only the same values).
    bool sharesPixelsWith(const Image& other) const { return pixels_ == other.pixels_; }

    // The encoded file these stored pixels were decoded from, kept so that a document can embed it as it
    // is instead of encoding the pixels again. Only a JPEG decoded whole carries one; copies share it,
    // anything that makes new pixels (upright, cropped, drawing) drops it.
    struct EncodedSource {
        std::vector<std::uint8_t> bytes;
        std::uint64_t id = 0;  // unique in the process, so a document embeds one file once
    };
    const std::shared_ptr<const EncodedSource>& jpegSource() const { return jpegSource_; }
    // The same pixels marked as decoded from this JPEG (the caller vouches that they are its decode).
    Image withJPEGSource(std::vector<std::uint8_t> bytes) const;

    // The pixels of an image that nothing else holds, to be drawn over again; empty when they are shared.
    static PixelBuffer releasePixels(Image image);

private:
    struct Pixels {
        int width = 0, height = 0, stride = 0;
        PixelBuffer bytes;
        mutable std::atomic<signed char> opaque{-1};  // not yet known
    };
    std::shared_ptr<const Pixels> pixels_;
    std::shared_ptr<const EncodedSource> jpegSource_;
    double scale_ = 1;
    ImageOrientation orientation_ = ImageOrientation::Up;
};

// Whether every pixel of the rectangle x0..x1, y0..y1 (end excluded) of premultiplied ARGB32 rows is fully
// opaque.
bool pixelsAreOpaque(const std::uint8_t* data, std::size_t stride, int x0, int y0, int x1, int y1);

// The image drawn to cover a bitmap of size.width x size.height pixels at scale 1, upright and centred,
// scaled uniformly by the larger of the two ratios, so what overflows is cut off evenly on both sides.
Image scaledToFill(const Image& image, Size size);
// The image with every pixel taking the colour and keeping its own coverage (source-atop), at the
// image's scale; null for a null or empty image.
Image tinted(const Image& image, const Color& color);
// A plain image of the size in points filled with the colour; null for an empty size.
Image filledImage(Size size, const Color& color, double scale);

}  // namespace graphics
