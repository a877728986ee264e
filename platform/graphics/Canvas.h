#pragma once
#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Gradient.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/Path.h"

typedef struct _cairo cairo_t;

namespace graphics {

enum class LineJoin { Miter, Round, Bevel };
enum class LineCap { Butt, Round, Square };

enum class BlendMode {
    Normal,
    Multiply,
    Screen,
    Overlay,
    Darken,
    Lighten,
    ColorDodge,
    ColorBurn,
    SoftLight,
    HardLight,
    Difference,
    Exclusion,
    Clear,
    Copy,
    SourceIn,
    SourceOut,
    SourceAtop,
    DestinationOver,
    DestinationIn,
    DestinationOut,
    DestinationAtop,
    Xor,
    PlusLighter,
};

// A shadow under everything drawn while it is set: offset and blur in the canvas's base units (points,
// y downwards, not affected by the current transform).
struct Shadow {
    Size offset;
    double blur = 0;
    Color color;
    bool isVisible() const { return color.alpha() > 0; }
    bool operator==(const Shadow&) const = default;
};

struct GraphicsState {
    AffineTransform ctm;  // user space to device space, the canvas's base transform included
    Color fillColor = Color::black();
    Color strokeColor = Color::black();
    double lineWidth = 1;
    LineJoin lineJoin = LineJoin::Miter;
    LineCap lineCap = LineCap::Butt;
    double miterLimit = 10;
    std::vector<double> dashLengths;  // empty: solid
    double dashPhase = 0;
    double alpha = 1;  // applied to everything drawn
    BlendMode blendMode = BlendMode::Normal;
    bool antialias = true;
    Shadow shadow;
    // The transform became singular (a scale by 0): nothing is drawn until the state is restored.
    bool degenerate = false;
};

// What the text layer draws: the run's text and where it lies in user space, for recording and shadows.
struct TextDrawing {
    std::string text;
    Rect bounds;    // the laid-out box the text takes, user space
    Point origin;   // where the layout was placed (its top left), user space
    Color color;    // the plain colour of the text
    std::string font;  // a description of the font, for readers of recordings
};

// Extend a linear gradient's end colours before its start point and after its end point.
enum GradientDrawingOptions : unsigned { GradientDrawsBeforeStart = 1, GradientDrawsAfterEnd = 2 };

// A 2D drawing surface with a state stack. The state and its checks live here; a backend draws (Cairo
// in CairoCanvas, a log of operations in RecordingCanvas). Geometry that holds a value that is not a
// finite number is refused before it reaches the backend (logged once per canvas at debug level), and
// the drawing carries on; so are a restore without save and an empty or all-zero dash.
class Canvas {
public:
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    virtual ~Canvas();

    // State stack. restore() undoes every change since the matching save(), the clip included.
    void save();
    void restore();
    int saveDepth() const { return int(stack_.size()); }
    const GraphicsState& state() const { return state_; }

    void translate(double dx, double dy);
    void scale(double sx, double sy);
    void rotate(double angle);
    void concat(const AffineTransform& transform);
    AffineTransform ctm() const { return state_.ctm; }
    // The transform the canvas started with (the bitmap's scale, the page's own flip...).
    AffineTransform baseTransform() const { return base_; }

    void setFillColor(const Color& color) { state_.fillColor = color; }
    void setStrokeColor(const Color& color) { state_.strokeColor = color; }
    Color fillColor() const { return state_.fillColor; }
    Color strokeColor() const { return state_.strokeColor; }
    void setLineWidth(double width);
    void setLineJoin(LineJoin join) { state_.lineJoin = join; }
    void setLineCap(LineCap cap) { state_.lineCap = cap; }
    void setMiterLimit(double limit);
    // Lengths alternate on and off; an empty list draws solid lines.
    void setLineDash(std::vector<double> lengths, double phase = 0);
    void setAlpha(double alpha);
    void setBlendMode(BlendMode mode) { state_.blendMode = mode; }
    void setShouldAntialias(bool antialias) { state_.antialias = antialias; }
    void setShadow(Size offset, double blur, const Color& color);
    void clearShadow() { state_.shadow = Shadow{}; }

    // Drawing, in user space with the current state.
    void fillPath(const Path& path, FillRule rule = FillRule::Winding);
    void strokePath(const Path& path);
    void fillRect(const Rect& rect);
    void strokeRect(const Rect& rect);
    void fillEllipse(const Rect& rect);
    void strokeEllipse(const Rect& rect);
    void strokeLine(Point from, Point to);
    // Makes the rectangle transparent, whatever the blend mode.
    void clearRect(const Rect& rect);

    // Intersects the clip with the path (the rectangle), in user space.
    void clip(const Path& path, FillRule rule = FillRule::Winding);
    void clipToRect(const Rect& rect);
    // The clip's bounding box in user space.
    Rect clipBoundingBox() const;

    // Draws the image upright in the rectangle, whatever its orientation.
    void drawImage(const Image& image, const Rect& rect);
    // Repeats the image, drawn upright in `tile`, in both directions over `area`.
    // `only`, when not null: the device pixels that need drawing (the rest of the area is painted over later).
    // A canvas may draw just those, each as the whole fill would have it.
    void drawTiledImage(const Image& image, const Rect& tile, const Rect& area, const Rect& only = Rect::null());
    // Draws the image upright through the projective map that takes its top-left, top-right, bottom-right
    // and bottom-left corners to the four points (user space), sampled bilinearly.
    void drawImageInQuad(const Image& image, const std::array<Point, 4>& quad);
    // Paints the clip area with the gradient running from start to end (user space).
    void drawLinearGradient(const Gradient& gradient, Point start, Point end, unsigned options = 0);

    // Draws everything until endTransparencyLayer() as one group, which then takes the shadow, alpha
    // and blend mode as a whole. Layers nest with save/restore.
    void beginTransparencyLayer();
    void endTransparencyLayer();

    // Text comes from the text layer: `paint` draws it on a cairo context set up with this canvas's
    // transform, clip and the text's colour as source, inside its own save/restore. A canvas that
    // does not draw pixels records `text` and does not call `paint`.
    void drawText(const TextDrawing& text, const std::function<void(cairo_t*)>& paint);

    // The cairo context underneath, for measuring; nullptr for a canvas that draws no pixels.
    virtual cairo_t* cairo() { return nullptr; }

    // How many calls were refused (not finite, singular or unbalanced).
    std::size_t refusedCount() const { return refused_; }

protected:
    explicit Canvas(const AffineTransform& base);

    virtual void onSave() = 0;
    virtual void onRestore() = 0;
    virtual void onBeginLayer() = 0;
    virtual void onEndLayer() = 0;
    virtual void onFillPath(const Path& path, FillRule rule) = 0;
    virtual void onStrokePath(const Path& path) = 0;
    virtual void onClearRect(const Rect& rect) = 0;
    virtual void onClip(const Path& path, FillRule rule) = 0;
    virtual Rect onClipBoundingBox() const = 0;
    virtual void onDrawImage(const Image& image, const Rect& rect) = 0;
    virtual void onDrawTiledImage(const Image& image, const Rect& tile, const Rect& area, const Rect& only) = 0;
    virtual void onDrawImageInQuad(const Image& image, const std::array<Point, 4>& quad) = 0;
    virtual void onDrawLinearGradient(const Gradient& gradient, Point start, Point end, unsigned options) = 0;
    virtual void onDrawText(const TextDrawing& text, const std::function<void(cairo_t*)>& paint) = 0;

    // Counts and logs (once) a refused call; answers false for use in checks.
    bool refuse(const char* what);

private:
    enum class Frame { Save, Layer };
    bool drawable(const char* what, bool finite);
    void push(Frame frame);
    bool pop(Frame frame, const char* what);

    AffineTransform base_;
    GraphicsState state_;
    std::vector<std::pair<Frame, GraphicsState>> stack_;
    std::size_t refused_ = 0;
    bool logged_ = false;
};

// Saves the canvas state for the life of the object.
class CanvasStateSaver {
public:
    explicit CanvasStateSaver(Canvas& canvas) : canvas_(canvas) { canvas_.save(); }
    ~CanvasStateSaver() { canvas_.restore(); }
    CanvasStateSaver(const CanvasStateSaver&) = delete;
    CanvasStateSaver& operator=(const CanvasStateSaver&) = delete;

private:
    Canvas& canvas_;
};

}  // namespace graphics
