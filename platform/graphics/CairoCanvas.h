#pragma once
#include "platform/graphics/Canvas.h"

namespace graphics {

// A canvas that draws on a cairo context. Shadows are drawn per primitive through a blurred mask of
// the primitive's own coverage, at the device's resolution.
class CairoCanvas : public Canvas {
public:
    // Draws on `cr` (referenced for the canvas's life). `base` maps the canvas's user space to cr's
    // device space, e.g. a scale by 2 for a bitmap of scale 2.
    CairoCanvas(cairo_t* cr, const AffineTransform& base);
    ~CairoCanvas() override;

    cairo_t* cairo() override { return cr_; }

protected:
    void onSave() override;
    void onRestore() override;
    void onBeginLayer() override;
    void onEndLayer() override;
    void onFillPath(const Path& path, FillRule rule) override;
    void onStrokePath(const Path& path) override;
    void onClearRect(const Rect& rect) override;
    void onClip(const Path& path, FillRule rule) override;
    Rect onClipBoundingBox() const override;
    void onDrawImage(const Image& image, const Rect& rect) override;
    void onDrawTiledImage(const Image& image, const Rect& tile, const Rect& area, const Rect& only) override;
    void onDrawImageInQuad(const Image& image, const std::array<Point, 4>& quad) override;
    void onDrawLinearGradient(const Gradient& gradient, Point start, Point end, unsigned options) override;
    void onDrawText(const TextDrawing& text, const std::function<void(cairo_t*)>& paint) override;

private:
    // Draws on `cr` whose device space is this canvas's device space moved by `deviceOffset`.
    using Primitive = std::function<void(cairo_t* cr, const AffineTransform& deviceOffset)>;
    // Draws `primitive` (which sets its own source and matrix) with the state's blend mode, alpha and
    // shadow. `userBounds` holds what it may cover (null: the whole clip). A primitive that `foldsAlpha`
    // applies the state's alpha itself; others are drawn in a group for it.
    void composite(const Rect& userBounds, bool foldsAlpha, const Primitive& primitive);
    void drawShadow(const Rect& deviceBounds, double shadowAlpha, const Primitive& primitive);
    // Fills `area` with the image's pixels placed by `pixelsToUser`, once or repeated.
    void fillWithImage(const Image& image, const AffineTransform& pixelsToUser, bool repeat, const Rect& area,
                       const char* what);
    // Fills `area` with the tile repeated, from the pixels this fill made when drawn the same way before;
    // false when it has to be drawn afresh. `picture` is the tile or a picture of it repeated, to draw from;
    // `only`, when not null, the device pixels to copy of it.
    bool drawKeptFill(const Image& tile, const AffineTransform& pixelsToUser, const Rect& area,
                      const std::function<Image()>& picture, const Rect& only);
    void setMatrix(cairo_t* cr, const AffineTransform& deviceOffset) const;
    void applyStroke(cairo_t* cr) const;
    Rect deviceClip() const;
    void checkStatus(const char* what);

    cairo_t* cr_;
    double shadowScale_;
    bool statusLogged_ = false;
};

}  // namespace graphics
