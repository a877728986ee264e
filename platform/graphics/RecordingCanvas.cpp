/*
 * Turns canvas calls into a list of operations instead of pixels. Most hooks go through record,
 * which stores the path in user and device space with the current state, and then add their own
 * arguments to the entry it returns. The clip is tracked beside the log as one device-space
 * rectangle, saved and brought back through clipStack_. RecordingDocument collects one such canvas
 * for each page.
 */
#include "platform/graphics/RecordingCanvas.h"

#include <sstream>

namespace graphics {

// Text carries its own colour in the TextDrawing; kinds other than strokes and text answer the
// fill colour, images included.
Color RecordedOperation::color() const {
    return kind == Kind::StrokePath ? state.strokeColor : kind == Kind::Text ? text.color : state.fillColor;
}

// There is no default case, so a compiler's switch warning can point to a kind left out; a value
// outside the enum gives "?".
const char* kindName(RecordedOperation::Kind kind) {
    switch (kind) {
    case RecordedOperation::Kind::FillPath: return "fillPath";
    case RecordedOperation::Kind::StrokePath: return "strokePath";
    case RecordedOperation::Kind::ClearRect: return "clearRect";
    case RecordedOperation::Kind::Clip: return "clip";
    case RecordedOperation::Kind::DrawImage: return "drawImage";
    case RecordedOperation::Kind::DrawTiledImage: return "drawTiledImage";
    case RecordedOperation::Kind::DrawImageInQuad: return "drawImageInQuad";
    case RecordedOperation::Kind::LinearGradient: return "linearGradient";
    case RecordedOperation::Kind::Text: return "text";
    case RecordedOperation::Kind::BeginLayer: return "beginLayer";
    case RecordedOperation::Kind::EndLayer: return "endLayer";
    }
    return "?";
}

// The bounds are taken as device space as they stand: `base` does not transform them.
RecordingCanvas::RecordingCanvas(Size bounds, const AffineTransform& base)
    : Canvas(base), deviceClip_(Point{}, bounds) {}

std::vector<RecordedOperation> RecordingCanvas::operations(RecordedOperation::Kind kind) const {
    std::vector<RecordedOperation> result;
    for (const RecordedOperation& op : operations_)
        if (op.kind == kind) result.push_back(op);
    return result;
}

// A filled 10 by 20 rectangle at the device origin gives "fillPath (0, 0, 10, 20)". Numbers have
// the stream's default six digits, so 1000000 appears as 1e+06.
std::string RecordingCanvas::describe() const {
    std::ostringstream out;
    for (const RecordedOperation& op : operations_) {
        const Rect& b = op.deviceBounds;
        out << kindName(op.kind) << " (" << b.minX() << ", " << b.minY() << ", " << b.width() << ", " << b.height()
            << ")";
        if (op.kind == RecordedOperation::Kind::Text) out << " \"" << op.text.text << "\"";
        out << "\n";
    }
    return out.str();
}

// The reference points into operations_ and holds only until the next record or clearOperations,
// so callers fill in their fields at once. rect starts as the path's bounding box, which image and
// text hooks overwrite.
RecordedOperation& RecordingCanvas::record(RecordedOperation::Kind kind, const Path& path) {
    RecordedOperation op;
    op.kind = kind;
    op.state = state();
    op.path = path;
    op.devicePath = path.transformed(state().ctm);
    op.rect = path.boundingBox();
    op.deviceBounds = op.devicePath.boundingBox();
    operations_.push_back(std::move(op));
    return operations_.back();
}

void RecordingCanvas::onSave() { clipStack_.push_back(deviceClip_); }

// Needs a matching onSave: the stack must not be empty here.
void RecordingCanvas::onRestore() {
    deviceClip_ = clipStack_.back();
    clipStack_.pop_back();
}

// Layers share clipStack_ with plain saves, so the two must be nested properly. The entry has an
// empty path.
void RecordingCanvas::onBeginLayer() {
    clipStack_.push_back(deviceClip_);
    record(RecordedOperation::Kind::BeginLayer, {});
}

// The outer clip is back before the entry is logged.
void RecordingCanvas::onEndLayer() {
    deviceClip_ = clipStack_.back();
    clipStack_.pop_back();
    record(RecordedOperation::Kind::EndLayer, {});
}

void RecordingCanvas::onFillPath(const Path& path, FillRule rule) {
    record(RecordedOperation::Kind::FillPath, path).fillRule = rule;
}

void RecordingCanvas::onStrokePath(const Path& path) { record(RecordedOperation::Kind::StrokePath, path); }

void RecordingCanvas::onClearRect(const Rect& rect) { record(RecordedOperation::Kind::ClearRect, Path::rect(rect)); }

void RecordingCanvas::onClip(const Path& path, FillRule rule) {
    RecordedOperation& op = record(RecordedOperation::Kind::Clip, path);
    op.fillRule = rule;
    // Only the bounds narrow the clip: a circle of radius 10 around (50, 50) leaves the square
    // from (40, 40) to (60, 60).
    deviceClip_ = deviceClip_.intersection(op.deviceBounds);
}

// The clip is kept in device space and mapped back through the inverse CTM: under a scale of 2, a
// device clip 100 wide is 50 wide in user space.
Rect RecordingCanvas::onClipBoundingBox() const {
    if (deviceClip_.isEmpty()) return Rect::null();
    return state().ctm.inverted().apply(deviceClip_);
}

void RecordingCanvas::onDrawImage(const Image& image, const Rect& rect) {
    RecordedOperation& op = record(RecordedOperation::Kind::DrawImage, Path::rect(rect));
    op.image = image;
    op.rect = rect;
}

// The path and its bounds come from the whole area, while rect holds the single tile; the last
// rectangle is not logged.
void RecordingCanvas::onDrawTiledImage(const Image& image, const Rect& tile, const Rect& area, const Rect&) {
    RecordedOperation& op = record(RecordedOperation::Kind::DrawTiledImage, Path::rect(area));
    op.image = image;
    op.rect = tile;
    op.area = area;
}

void RecordingCanvas::onDrawImageInQuad(const Image& image, const std::array<Point, 4>& quad) {
    Path outline;
    outline.moveTo(quad[0]);
    for (int i = 1; i < 4; ++i) outline.lineTo(quad[std::size_t(i)]);
    outline.close();
    RecordedOperation& op = record(RecordedOperation::Kind::DrawImageInQuad, outline);
    op.image = image;
    op.quad = quad;
    // The corners are mapped one by one, since the device bounds alone would lose a rotation or
    // skew.
    for (std::size_t i = 0; i < 4; ++i) op.deviceQuad[i] = state().ctm.apply(quad[i]);
}

void RecordingCanvas::onDrawLinearGradient(const Gradient& gradient, Point start, Point end, unsigned options) {
    // A gradient has no shape of its own, so the current clip stands as its area.
    Rect clip = onClipBoundingBox();
    RecordedOperation& op = record(RecordedOperation::Kind::LinearGradient, Path::rect(clip));
    op.gradient = gradient;
    op.start = start;
    op.end = end;
    op.gradientOptions = options;
}

// The paint callback is not run; the log relies on the TextDrawing alone.
void RecordingCanvas::onDrawText(const TextDrawing& text, const std::function<void(cairo_t*)>&) {
    RecordedOperation& op = record(RecordedOperation::Kind::Text, Path::rect(text.bounds));
    op.text = text;
    op.rect = text.bounds;
}

}  // namespace graphics

namespace graphics {

Canvas& RecordingDocument::beginPage(Size size) {
    // Each canvas is held by pointer, so references handed out for earlier pages survive the
    // vector's growth. sizes_ grows in step, and one index serves both.
    pages_.push_back(std::make_unique<RecordingCanvas>(size));
    sizes_.push_back(size);
    return *pages_.back();
}

}  // namespace graphics
