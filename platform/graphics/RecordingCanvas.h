#pragma once
#include <string>
#include <vector>

#include <memory>

#include "platform/graphics/Canvas.h"
#include "platform/graphics/PageDocument.h"

namespace graphics {

// One drawing operation as a RecordingCanvas saw it: its raw arguments in user space, the same geometry
// in device space (after the CTM) and the state it was drawn with.
struct RecordedOperation {
    enum class Kind {
        FillPath,
        StrokePath,
        ClearRect,
        Clip,
        DrawImage,
        DrawTiledImage,
        DrawImageInQuad,
        LinearGradient,
        Text,
        BeginLayer,
        EndLayer,
    };
    Kind kind = Kind::FillPath;
    Path path;        // raw path (rectangles and ellipses as their paths; the image's or gradient's area)
    Path devicePath;  // the path after the CTM
    Rect rect;        // raw rectangle: image, tile or text bounds; the path's bounding box otherwise
    Rect deviceBounds;  // bounding box in device space (strokes without their width)
    FillRule fillRule = FillRule::Winding;
    GraphicsState state;  // the state when drawn (ctm, colours, line width, shadow, blend mode...)
    Image image;
    Rect area;  // tiled images: the area covered
    std::array<Point, 4> quad{};        // images in a quad: the corners, raw (top-left, top-right, bottom-right,
    std::array<Point, 4> deviceQuad{};  // bottom-left) and after the CTM
    Gradient gradient;
    Point start, end;  // gradients, raw
    unsigned gradientOptions = 0;
    TextDrawing text;

    // The colour the operation paints with: the stroke colour for strokes, the fill colour otherwise.
    Color color() const;
};

const char* kindName(RecordedOperation::Kind kind);

// A canvas that draws nothing and keeps a log of every drawing operation, for tests that check
// geometry without pixels. Clips are logged too and narrow clipBoundingBox() by their bounds.
class RecordingCanvas : public Canvas {
public:
    // `bounds` is the device area (the clip at the start); `base` the starting transform.
    explicit RecordingCanvas(Size bounds = {1e6, 1e6}, const AffineTransform& base = {});

    const std::vector<RecordedOperation>& operations() const { return operations_; }
    // The operations of one kind, in order.
    std::vector<RecordedOperation> operations(RecordedOperation::Kind kind) const;
    void clearOperations() { operations_.clear(); }
    // One line per operation (kind and device bounds), for failure messages.
    std::string describe() const;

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
    RecordedOperation& record(RecordedOperation::Kind kind, const Path& path);

    std::vector<RecordedOperation> operations_;
    Rect deviceClip_;
    std::vector<Rect> clipStack_;
};

// Pages of recording canvases: what a document's drawing code did on each page, for tests of placement.
class RecordingDocument : public PageDocument {
public:
    Canvas& beginPage(Size size) override;
    void endPage() override {}
    int pageCount() const override { return int(pages_.size()); }
    const RecordingCanvas& page(int index) const { return *pages_.at(std::size_t(index)); }
    Size pageSize(int index) const { return sizes_.at(std::size_t(index)); }

private:
    std::vector<std::unique_ptr<RecordingCanvas>> pages_;
    std::vector<Size> sizes_;
};

}  // namespace graphics
