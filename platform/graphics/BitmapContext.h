#pragma once
#include <memory>

#include "platform/graphics/CairoCanvas.h"
#include "platform/graphics/Image.h"

typedef struct _cairo_surface cairo_surface_t;

namespace graphics {

// An offscreen bitmap of a size in points at a scale (pixels = points x scale, rounded up), drawn with
// a Canvas in points. A non-opaque bitmap starts transparent, an opaque one black. A context of an
// empty, non-finite or too large size is not valid: its canvas draws nowhere and its image is null.
class BitmapContext {
public:
    explicit BitmapContext(Size size, double scale = 1, bool opaque = false);
    // The same, drawing into `pixels` (cleared first) when they are as many as the bitmap needs, as a
    // screen draws each frame into its backing store; otherwise into pixels of its own.
    BitmapContext(Size size, double scale, bool opaque, PixelBuffer pixels);
    ~BitmapContext();
    BitmapContext(const BitmapContext&) = delete;
    BitmapContext& operator=(const BitmapContext&) = delete;

    bool isValid() const { return valid_; }
    Canvas& canvas() { return *canvas_; }
    Size size() const { return size_; }
    double scale() const { return scale_; }
    bool isOpaque() const { return opaque_; }
    int pixelWidth() const;
    int pixelHeight() const;

    // A copy of the pixels as they are now, at the context's scale; null when not valid.
    Image image() const;
    // The pixels themselves, without a copy; the context is not valid afterwards.
    Image takeImage();
    // One pixel as stored: premultiplied (a half-transparent red reads red 0.5); clear outside.
    Color::Premultiplied pixelColor(int x, int y) const;

    static constexpr int kMaxPixelSide = 32767;

private:
    Size size_;
    double scale_;
    bool opaque_;
    bool valid_ = false;
    PixelBuffer pixels_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    std::unique_ptr<CairoCanvas> canvas_;
};

}  // namespace graphics
