#include "platform/graphics/CairoCanvas.h"

#include <cairo.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Log.h"
#include "platform/graphics/Transform3D.h"

namespace graphics {

namespace {

cairo_operator_t cairoOperator(BlendMode mode) {
    switch (mode) {
    case BlendMode::Normal: return CAIRO_OPERATOR_OVER;
    case BlendMode::Multiply: return CAIRO_OPERATOR_MULTIPLY;
    case BlendMode::Screen: return CAIRO_OPERATOR_SCREEN;
    case BlendMode::Overlay: return CAIRO_OPERATOR_OVERLAY;
    case BlendMode::Darken: return CAIRO_OPERATOR_DARKEN;
    case BlendMode::Lighten: return CAIRO_OPERATOR_LIGHTEN;
    case BlendMode::ColorDodge: return CAIRO_OPERATOR_COLOR_DODGE;
    case BlendMode::ColorBurn: return CAIRO_OPERATOR_COLOR_BURN;
    case BlendMode::SoftLight: return CAIRO_OPERATOR_SOFT_LIGHT;
    case BlendMode::HardLight: return CAIRO_OPERATOR_HARD_LIGHT;
    case BlendMode::Difference: return CAIRO_OPERATOR_DIFFERENCE;
    case BlendMode::Exclusion: return CAIRO_OPERATOR_EXCLUSION;
    case BlendMode::Clear: return CAIRO_OPERATOR_CLEAR;
    case BlendMode::Copy: return CAIRO_OPERATOR_SOURCE;
    case BlendMode::SourceIn: return CAIRO_OPERATOR_IN;
    case BlendMode::SourceOut: return CAIRO_OPERATOR_OUT;
    case BlendMode::SourceAtop: return CAIRO_OPERATOR_ATOP;
    case BlendMode::DestinationOver: return CAIRO_OPERATOR_DEST_OVER;
    case BlendMode::DestinationIn: return CAIRO_OPERATOR_DEST_IN;
    case BlendMode::DestinationOut: return CAIRO_OPERATOR_DEST_OUT;
    case BlendMode::DestinationAtop: return CAIRO_OPERATOR_DEST_ATOP;
    case BlendMode::Xor: return CAIRO_OPERATOR_XOR;
    case BlendMode::PlusLighter: return CAIRO_OPERATOR_ADD;
    }
    return CAIRO_OPERATOR_OVER;
}

// A shadow mask beyond this many pixels a side is not drawn (cairo cannot make larger surfaces).
constexpr double kMaxShadowSide = 32767;

void toCairo(const AffineTransform& t, cairo_matrix_t& m) { cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty); }

void appendPath(cairo_t* cr, const Path& path) {
    cairo_new_path(cr);
    for (const Path::Element& e : path.elements()) {
        switch (e.type) {
        case Path::ElementType::MoveTo: cairo_move_to(cr, e.points[0].x, e.points[0].y); break;
        case Path::ElementType::LineTo: cairo_line_to(cr, e.points[0].x, e.points[0].y); break;
        case Path::ElementType::CurveTo:
            cairo_curve_to(cr, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x,
                           e.points[2].y);
            break;
        case Path::ElementType::Close: cairo_close_path(cr); break;
        }
    }
}

void setSource(cairo_t* cr, const Color& color, double alpha) {
    cairo_set_source_rgba(cr, color.red(), color.green(), color.blue(), color.alpha() * alpha);
}

// The image's pixels as a cairo surface; valid while `image` lives. Cairo only reads source surfaces.
cairo_surface_t* wrap(const Image& image) {
    return cairo_image_surface_create_for_data(const_cast<unsigned char*>(image.data()), CAIRO_FORMAT_ARGB32,
                                               image.pixelWidth(), image.pixelHeight(), image.stride());
}

// One pass of a box blur of radius r over `count` samples `step` bytes apart.
void boxBlurLine(unsigned char* data, int count, int step, int r, std::vector<unsigned char>& scratch) {
    scratch.resize(count);
    for (int i = 0; i < count; ++i) scratch[i] = data[i * step];
    const int width = 2 * r + 1;
    int sum = 0;
    for (int i = 0; i <= std::min(r, count - 1); ++i) sum += scratch[i];
    for (int i = 0; i < count; ++i) {
        data[i * step] = static_cast<unsigned char>((sum + width / 2) / width);
        int in = i + r + 1, out = i - r;
        if (in < count) sum += scratch[in];
        if (out >= 0) sum -= scratch[out];
    }
}

// Approximates a gaussian of this sigma with three box blurs, on an A8 surface.
void blurAlpha(cairo_surface_t* surface, double sigma) {
    if (sigma <= 0) return;
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const int r = std::max(1, int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    std::vector<unsigned char> scratch;
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < h; ++y) boxBlurLine(data + std::size_t(y) * stride, w, 1, r, scratch);
        for (int x = 0; x < w; ++x) boxBlurLine(data + x, h, stride, r, scratch);
    }
    cairo_surface_mark_dirty(surface);
}

// The tile repeated `across` x `down` times (each at least 1, the picture at most kMaxRepeatedSide pixels a
// side), or the tile itself when once is all. The last few pictures are kept: a layer's pattern is drawn
// again each frame.
constexpr int kMaxRepeatedSide = 2048;
constexpr std::size_t kRepeatedTilesKept = 4;

Image repeatedTile(const Image& tile, int across, int down) {
    const int w = tile.pixelWidth(), h = tile.pixelHeight();
    if (w <= 0 || h <= 0) return tile;
    across = std::clamp(across, 1, std::max(1, kMaxRepeatedSide / w));
    down = std::clamp(down, 1, std::max(1, kMaxRepeatedSide / h));
    if (across == 1 && down == 1) return tile;
    struct Kept {
        Image tile, picture;
        int across, down;
    };
    static std::mutex mutex;
    static std::vector<Kept> kept;  // the most recently used first
    std::lock_guard lock(mutex);
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (it->tile.sharesPixelsWith(tile) && it->across >= across && it->down >= down) {
            std::rotate(kept.begin(), it, it + 1);
            return kept.front().picture;
        }
    }
    const int width = w * across, height = h * down;
    const std::size_t row = std::size_t(w) * 4;
    PixelBuffer pixels(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = pixels.data() + std::size_t(y) * width * 4;
        const std::uint8_t* in = tile.data() + std::size_t(y % h) * tile.stride();
        for (int x = 0; x < across; ++x) std::memcpy(out + x * row, in, row);
    }
    Image picture = Image::fromPixels(width, height, width * 4, std::move(pixels), tile.scale());
    kept.insert(kept.begin(), Kept{tile, picture, across, down});
    if (kept.size() > kRepeatedTilesKept) kept.pop_back();
    return picture;
}

// Whether `v` is within a rounding error of a whole device pixel.
bool onPixelEdge(double v) { return std::fabs(v - std::round(v)) < 1e-6; }

// The same picture, or another of the same pixels (a screen made again makes its patterns again).
bool samePixels(const Image& a, const Image& b) {
    if (a.sharesPixelsWith(b)) return true;
    if (a.pixelWidth() != b.pixelWidth() || a.pixelHeight() != b.pixelHeight() || a.scale() != b.scale() ||
        a.orientation() != b.orientation() || a.isNull() || b.isNull())
        return false;
    const std::size_t row = std::size_t(a.pixelWidth()) * 4;
    for (int y = 0; y < a.pixelHeight(); ++y)
        if (std::memcmp(a.data() + std::size_t(y) * a.stride(), b.data() + std::size_t(y) * b.stride(), row) != 0) return false;
    return true;
}

// A repeated image under a scale or a turn samples and filters every pixel it covers, which a layer's
// pattern then does again each frame. Such a fill, asked for a second time with the same image, the same
// transforms and the same region, is drawn from the pixels it made then: they were made by the very same
// sampling in the same device coordinates, so they are the same. A fill drawn once is not kept.
class TiledFills {
public:
    // What makes the pixels: cairo samples a transformed pattern relative to the extents of the operation,
    // so the region is part of it.
    struct Key {
        Image image;
        AffineTransform pixelsToUser, ctm;
        Rect region;  // whole device pixels
        bool operator==(const Key& other) const {
            return pixelsToUser == other.pixelsToUser && ctm == other.ctm && region == other.region &&
                   samePixels(image, other.image);
        }
    };

    // The fill's pixels (a surface of device coordinates, referenced for the caller), or null when it has
    // not been asked for before; `make` draws the fill onto such a surface.
    cairo_surface_t* find(const Key& key, const std::function<void(cairo_t*)>& make) {
        std::lock_guard lock(mutex_);
        auto it = std::find(kept_.begin(), kept_.end(), key);
        if (it == kept_.end()) {
            kept_.insert(kept_.begin(), Kept{key, nullptr});
            trim();
            return nullptr;
        }
        std::rotate(kept_.begin(), it, it + 1);
        Kept& kept = kept_.front();
        if (!kept.pixels) {
            const Rect& region = key.region;
            kept.pixels = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(region.maxX()), int(region.maxY()));
            cairo_t* cr = cairo_create(kept.pixels);
            cairo_rectangle(cr, region.minX(), region.minY(), region.width(), region.height());
            cairo_clip(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            make(cr);
            cairo_destroy(cr);
            if (cairo_surface_status(kept.pixels) != CAIRO_STATUS_SUCCESS) {
                cairo_surface_destroy(kept.pixels);
                kept.pixels = nullptr;
            } else if (isOpaque(kept.pixels, region)) {
                kept.pixels = opaqueView(kept.pixels);
            }
            trim();
        }
        return kept.pixels ? cairo_surface_reference(kept.pixels) : nullptr;
    }

    static TiledFills& shared() {
        static TiledFills instance;
        return instance;
    }

private:
    struct Kept {
        Key key;
        cairo_surface_t* pixels = nullptr;
        bool operator==(const Key& other) const { return key == other; }
    };
    static bool isOpaque(cairo_surface_t* pixels, const Rect& region) {
        cairo_surface_flush(pixels);
        return pixelsAreOpaque(cairo_image_surface_get_data(pixels), std::size_t(cairo_image_surface_get_stride(pixels)),
                               int(region.minX()), int(region.minY()), int(region.maxX()), int(region.maxY()));
    }

    // The same pixels seen as opaque, so that drawing them over others is a copy: a paper pattern is.
    // The view holds the pixels' surface.
    static cairo_surface_t* opaqueView(cairo_surface_t* pixels) {
        static cairo_user_data_key_t holds;
        cairo_surface_t* view = cairo_image_surface_create_for_data(
            cairo_image_surface_get_data(pixels), CAIRO_FORMAT_RGB24, cairo_image_surface_get_width(pixels),
            cairo_image_surface_get_height(pixels), cairo_image_surface_get_stride(pixels));
        if (cairo_surface_status(view) != CAIRO_STATUS_SUCCESS ||
            cairo_surface_set_user_data(view, &holds, pixels, [](void* p) { cairo_surface_destroy(static_cast<cairo_surface_t*>(p)); }) !=
                CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(view);
            return pixels;
        }
        return view;
    }

    // A screen shows a few patterned layers; each kept fill is at most a screen's pixels.
    static constexpr std::size_t kKept = 6;
    static constexpr std::size_t kKeptBytes = std::size_t(64) << 20;

    // The least recently used go first, beyond the count or the bytes; the newest always stays.
    void trim() {
        std::size_t bytes = 0, keep = 0;
        for (; keep < kept_.size() && keep < kKept; ++keep) {
            if (cairo_surface_t* pixels = kept_[keep].pixels)
                bytes += std::size_t(cairo_image_surface_get_stride(pixels)) * std::size_t(cairo_image_surface_get_height(pixels));
            if (keep > 0 && bytes > kKeptBytes) break;
        }
        for (std::size_t i = keep; i < kept_.size(); ++i)
            if (kept_[i].pixels) cairo_surface_destroy(kept_[i].pixels);
        kept_.resize(std::min(kept_.size(), std::max<std::size_t>(keep, 1)));
    }

    std::mutex mutex_;
    std::vector<Kept> kept_;  // the most recently used first
};

// Fills `area` of cr's user space with the image's pixels placed by `pixelsToUser`, once or repeated.
// A JPEG-sourced image drawn into a PDF: the file goes into the document as it is (cairo embeds the
// attached JPEG when it draws the surface unchanged), under an id that lets a page repeat it for nothing.
bool attachJPEG(cairo_t* cr, cairo_surface_t* surface, const Image& image) {
    const auto& source = image.jpegSource();
    if (!source || cairo_surface_get_type(cairo_get_target(cr)) != CAIRO_SURFACE_TYPE_PDF) return false;
    auto* held = new std::shared_ptr<const Image::EncodedSource>(source);
    auto release = [](void* data) { delete static_cast<std::shared_ptr<const Image::EncodedSource>*>(data); };
    if (cairo_surface_set_mime_data(surface, CAIRO_MIME_TYPE_JPEG, source->bytes.data(), source->bytes.size(),
                                    release, held) != CAIRO_STATUS_SUCCESS) {
        delete held;
        return false;
    }
    const std::string id = "mooddiary-jpeg-" + std::to_string(source->id);
    auto* idCopy = new std::string(id);
    if (cairo_surface_set_mime_data(surface, CAIRO_MIME_TYPE_UNIQUE_ID,
                                    reinterpret_cast<const unsigned char*>(idCopy->data()), idCopy->size(),
                                    [](void* data) { delete static_cast<std::string*>(data); },
                                    idCopy) != CAIRO_STATUS_SUCCESS)
        delete idCopy;
    return true;
}

// Other pixels drawn into a PDF are named by what they hold, so that a picture drawn on every page (a band,
// an icon) goes into the document once instead of being compressed again for each page.
void nameByContent(cairo_t* cr, cairo_surface_t* surface, const Image& image) {
    if (cairo_surface_get_type(cairo_get_target(cr)) != CAIRO_SURFACE_TYPE_PDF) return;
    const std::size_t bytes = std::size_t(image.stride()) * std::size_t(image.pixelHeight());
    const std::size_t digest =
        std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(image.data()), bytes));
    auto* id = new std::string("mooddiary-pixels-" + std::to_string(image.pixelWidth()) + "x" +
                               std::to_string(image.pixelHeight()) + "-" + std::to_string(digest));
    if (cairo_surface_set_mime_data(surface, CAIRO_MIME_TYPE_UNIQUE_ID, reinterpret_cast<const unsigned char*>(id->data()),
                                    id->size(), [](void* data) { delete static_cast<std::string*>(data); },
                                    id) != CAIRO_STATUS_SUCCESS)
        delete id;
}

void paintImage(cairo_t* cr, const Image& image, const AffineTransform& pixelsToUser, bool repeat, const Rect& area) {
    cairo_matrix_t m;
    toCairo(pixelsToUser.inverted(), m);
    cairo_surface_t* surface = wrap(image);
    const bool embedded = attachJPEG(cr, surface, image);
    if (!embedded) nameByContent(cr, surface, image);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(surface);
    cairo_pattern_set_matrix(pattern, &m);
    // Padding keeps the edges of a single image from fading into transparency under filtering. A PDF
    // would pad by making new pixels around the picture at every drawing (an embedded file, or a band
    // drawn on each page, then goes in again each time), and its reader draws the edges itself.
    const bool pdf = cairo_surface_get_type(cairo_get_target(cr)) == CAIRO_SURFACE_TYPE_PDF;
    cairo_pattern_set_extend(pattern, repeat ? CAIRO_EXTEND_REPEAT : embedded || pdf ? CAIRO_EXTEND_NONE : CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
    cairo_rectangle(cr, area.minX(), area.minY(), area.width(), area.height());
    cairo_set_source(cr, pattern);
    cairo_fill(cr);
    cairo_pattern_destroy(pattern);
    cairo_surface_destroy(surface);
}

}  // namespace

CairoCanvas::CairoCanvas(cairo_t* cr, const AffineTransform& base)
    : Canvas(base), cr_(cairo_reference(cr)), shadowScale_(std::sqrt(std::fabs(base.determinant()))) {}

CairoCanvas::~CairoCanvas() { cairo_destroy(cr_); }

void CairoCanvas::checkStatus(const char* what) {
    cairo_status_t status = cairo_status(cr_);
    if (status != CAIRO_STATUS_SUCCESS && !statusLogged_) {
        statusLogged_ = true;
        foundation::logError("graphics", std::string("cairo failed after ") + what + ": " +
                                             cairo_status_to_string(status));
    }
}

void CairoCanvas::setMatrix(cairo_t* cr, const AffineTransform& deviceOffset) const {
    cairo_matrix_t m;
    toCairo(state().ctm.concatenating(deviceOffset), m);
    cairo_set_matrix(cr, &m);
}

void CairoCanvas::applyStroke(cairo_t* cr) const {
    const GraphicsState& s = state();
    cairo_set_line_width(cr, s.lineWidth);
    cairo_set_line_join(cr, s.lineJoin == LineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                            : s.lineJoin == LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                            : CAIRO_LINE_JOIN_MITER);
    cairo_set_line_cap(cr, s.lineCap == LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                           : s.lineCap == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                          : CAIRO_LINE_CAP_BUTT);
    cairo_set_miter_limit(cr, s.miterLimit);
    cairo_set_dash(cr, s.dashLengths.data(), int(s.dashLengths.size()), s.dashPhase);
}

Rect CairoCanvas::deviceClip() const {
    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    double x0, y0, x1, y1;
    cairo_clip_extents(cr_, &x0, &y0, &x1, &y1);
    cairo_restore(cr_);
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

void CairoCanvas::composite(const Rect& userBounds, bool foldsAlpha, const Primitive& primitive) {
    const GraphicsState& s = state();
    const cairo_operator_t op = cairoOperator(s.blendMode);
    const cairo_antialias_t antialias = s.antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE;
    cairo_save(cr_);
    cairo_set_antialias(cr_, antialias);
    if (s.shadow.isVisible()) {
        Rect device = userBounds.isNull() ? deviceClip() : s.ctm.apply(userBounds);
        drawShadow(device, foldsAlpha ? 1 : s.alpha, primitive);
    }
    if (s.alpha < 1 && !foldsAlpha) {
        cairo_push_group(cr_);
        primitive(cr_, AffineTransform{});
        cairo_identity_matrix(cr_);
        cairo_pop_group_to_source(cr_);
        cairo_set_operator(cr_, op);
        cairo_paint_with_alpha(cr_, s.alpha);
    } else {
        cairo_set_operator(cr_, op);
        primitive(cr_, AffineTransform{});
    }
    cairo_restore(cr_);
}

void CairoCanvas::drawShadow(const Rect& deviceBounds, double shadowAlpha, const Primitive& primitive) {
    const Shadow& shadow = state().shadow;
    const double dx = shadow.offset.width * shadowScale_, dy = shadow.offset.height * shadowScale_;
    const double blur = shadow.blur * shadowScale_;
    const double margin = std::ceil(1.5 * blur) + 2;
    // Only the part of the primitive whose shadow lands inside the clip is needed.
    Rect area = deviceBounds.insetBy(-margin, -margin).intersection(deviceClip().offsetBy(-dx, -dy)).integral();
    if (area.isEmpty() || area.width() > kMaxShadowSide || area.height() > kMaxShadowSide) return;

    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, int(area.width()), int(area.height()));
    cairo_t* mcr = cairo_create(mask);
    cairo_set_antialias(mcr, cairo_get_antialias(cr_));
    primitive(mcr, AffineTransform::translation(-area.minX(), -area.minY()));
    cairo_destroy(mcr);
    blurAlpha(mask, blur / 2);

    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    cairo_set_operator(cr_, cairoOperator(state().blendMode));
    setSource(cr_, shadow.color, shadowAlpha);
    cairo_mask_surface(cr_, mask, area.minX() + dx, area.minY() + dy);
    cairo_restore(cr_);
    cairo_surface_destroy(mask);
}

void CairoCanvas::onSave() { cairo_save(cr_); }
void CairoCanvas::onRestore() { cairo_restore(cr_); }
// Cairo expresses a popped group in the user space of its push, and every primitive sets its own matrix,
// so the group is pushed under the identity: its pattern then lines up with device space whatever the
// transform and clip were.
void CairoCanvas::onBeginLayer() {
    cairo_identity_matrix(cr_);
    cairo_push_group(cr_);
}

void CairoCanvas::onEndLayer() {
    cairo_pattern_t* group = cairo_pop_group(cr_);
    composite(Rect::null(), false, [group](cairo_t* cr, const AffineTransform& offset) {
        cairo_matrix_t m;
        toCairo(offset, m);
        cairo_set_matrix(cr, &m);
        cairo_set_source(cr, group);
        cairo_paint(cr);
    });
    cairo_pattern_destroy(group);
    checkStatus("endTransparencyLayer");
}

void CairoCanvas::onFillPath(const Path& path, FillRule rule) {
    Color color = state().fillColor;
    double alpha = state().alpha;
    cairo_fill_rule_t fill = rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING;
    composite(path.boundingBox(), true, [&](cairo_t* cr, const AffineTransform& offset) {
        setMatrix(cr, offset);
        appendPath(cr, path);
        cairo_set_fill_rule(cr, fill);
        setSource(cr, color, alpha);
        cairo_fill(cr);
    });
    checkStatus("fill");
}

void CairoCanvas::onStrokePath(const Path& path) {
    Color color = state().strokeColor;
    double alpha = state().alpha;
    Rect bounds = Rect::null();
    if (state().shadow.isVisible()) {
        setMatrix(cr_, {});
        applyStroke(cr_);
        appendPath(cr_, path);
        double x0, y0, x1, y1;
        cairo_stroke_extents(cr_, &x0, &y0, &x1, &y1);
        cairo_new_path(cr_);
        bounds = Rect(x0, y0, x1 - x0, y1 - y0);
    }
    composite(bounds, true, [&](cairo_t* cr, const AffineTransform& offset) {
        setMatrix(cr, offset);
        applyStroke(cr);
        appendPath(cr, path);
        setSource(cr, color, alpha);
        cairo_stroke(cr);
    });
    checkStatus("stroke");
}

void CairoCanvas::onClearRect(const Rect& rect) {
    cairo_save(cr_);
    setMatrix(cr_, {});
    cairo_set_antialias(cr_, state().antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
    cairo_rectangle(cr_, rect.minX(), rect.minY(), rect.width(), rect.height());
    cairo_fill(cr_);
    cairo_restore(cr_);
    checkStatus("clearRect");
}

void CairoCanvas::onClip(const Path& path, FillRule rule) {
    setMatrix(cr_, {});
    appendPath(cr_, path);
    cairo_set_fill_rule(cr_, rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_set_antialias(cr_, state().antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
    cairo_clip(cr_);
    checkStatus("clip");
}

Rect CairoCanvas::onClipBoundingBox() const {
    Rect device = deviceClip();
    if (device.isEmpty()) return Rect::null();
    return state().ctm.inverted().apply(device);
}

void CairoCanvas::fillWithImage(const Image& image, const AffineTransform& pixelsToUser, bool repeat,
                                const Rect& area, const char* what) {
    if (!pixelsToUser.isInvertible()) return;
    composite(area, false, [&](cairo_t* cr, const AffineTransform& offset) {
        setMatrix(cr, offset);
        paintImage(cr, image, pixelsToUser, repeat, area);
    });
    checkStatus(what);
}

bool CairoCanvas::drawKeptFill(const Image& tile, const AffineTransform& pixelsToUser, const Rect& area,
                               const std::function<Image()>& picture, const Rect& only) {
    const GraphicsState& s = state();
    // Only a plain fill straight onto a bitmap, of a region of whole device pixels, and only when its
    // samples fall between pixels: an unscaled, unturned one is a copy already.
    if (s.shadow.isVisible() || s.alpha < 1 || !pixelsToUser.isInvertible()) return false;
    const AffineTransform toDevice = pixelsToUser.concatenating(s.ctm);
    if (std::fabs(toDevice.a) == 1 && std::fabs(toDevice.d) == 1 && toDevice.b == 0 && toDevice.c == 0) return false;
    // The area must stay a rectangle of the device.
    if (!s.ctm.keepsRectangles()) return false;
    cairo_surface_t* target = cairo_get_group_target(cr_);
    double ox = 0, oy = 0, sx = 1, sy = 1;
    cairo_surface_get_device_offset(target, &ox, &oy);
    cairo_surface_get_device_scale(target, &sx, &sy);
    if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE || ox != 0 || oy != 0 || sx != 1 || sy != 1)
        return false;
    const Rect device = s.ctm.apply(area);
    if (!onPixelEdge(device.minX()) || !onPixelEdge(device.minY()) || !onPixelEdge(device.maxX()) ||
        !onPixelEdge(device.maxY()))
        return false;
    const Rect region = device.integral().intersection(deviceClip().integral());
    if (region.isEmpty() || region.maxX() > cairo_image_surface_get_width(target) ||
        region.maxY() > cairo_image_surface_get_height(target))
        return false;
    cairo_surface_t* kept = TiledFills::shared().find({tile, pixelsToUser, s.ctm, region}, [&](cairo_t* cr) {
        setMatrix(cr, {});
        paintImage(cr, picture(), pixelsToUser, true, area);
    });
    if (!kept) return false;
    // The kept pixels are the whole fill's, so copying only some of them changes none.
    const Rect pixels = only.isNull() ? device.integral() : device.integral().intersection(only.integral());
    if (pixels.isNull() || pixels.isEmpty()) {
        cairo_surface_destroy(kept);
        return true;
    }
    composite(area, false, [&](cairo_t* cr, const AffineTransform&) {
        cairo_identity_matrix(cr);
        cairo_rectangle(cr, pixels.minX(), pixels.minY(), pixels.width(), pixels.height());
        cairo_set_source_surface(cr, kept, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_fill(cr);
    });
    cairo_surface_destroy(kept);
    checkStatus("drawTiledImage");
    return true;
}

void CairoCanvas::onDrawImage(const Image& image, const Rect& rect) {
    const bool swap = orientationSwapsAxes(image.orientation());
    const double w = image.pixelWidth(), h = image.pixelHeight();
    const double dw = swap ? h : w, dh = swap ? w : h;
    // Stored pixels to shown pixels to the rectangle.
    AffineTransform toUser = orientationTransform(image.orientation(), w, h)
                                 .concatenating(AffineTransform::scale(rect.width() / dw, rect.height() / dh))
                                 .concatenating(AffineTransform::translation(rect.minX(), rect.minY()));
    fillWithImage(image, toUser, false, rect, "drawImage");
}

void CairoCanvas::onDrawImageInQuad(const Image& original, const std::array<Point, 4>& quad) {
    const Image image = original.upright();
    const AffineTransform& ctm = state().ctm;
    std::array<Point, 4> device;
    for (std::size_t i = 0; i < 4; ++i) device[i] = ctm.apply(quad[i]);
    const auto toDevice =
        ProjectiveTransform::rectToQuad(Rect(0, 0, image.pixelWidth(), image.pixelHeight()), device);
    if (!toDevice) return;
    Rect box = Rect::spanning(device[0], device[2]).unionWith(Rect::spanning(device[1], device[3]));
    const Rect area = box.integral().intersection(deviceClip().integral());
    if (area.isEmpty() || area.width() > kMaxShadowSide || area.height() > kMaxShadowSide) return;
    const int width = int(area.width()), height = int(area.height());

    // pixman samples the source at the map from destination pixels back to source pixels, in 16.16 fixed
    // point. A homography keeps its meaning when scaled: with w near 1 pixman's projective path is exact
    // enough, and a modest factor (it fails for large w) keeps the small perspective terms more precise.
    ProjectiveTransform back = ProjectiveTransform::fromAffine(AffineTransform::translation(area.minX(), area.minY()))
                                   .concatenating(toDevice->inverted());
    if (!back.isFinite() || !(back.m[2][2] > 0)) return;
    double largest = 0;
    for (const auto& row : back.m)
        for (double v : row) largest = std::max(largest, std::fabs(v / back.m[2][2]));
    const double factor = std::clamp(8192 / largest, 1.0, 64.0) / back.m[2][2];
    pixman_transform_t transform;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) transform.matrix[i][j] = pixman_double_to_fixed(back.m[std::size_t(i)][std::size_t(j)] * factor);

    pixman_image_t* source =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, image.pixelWidth(), image.pixelHeight(),
                                 reinterpret_cast<uint32_t*>(const_cast<std::uint8_t*>(image.data())), image.stride());
    pixman_image_t* target = pixman_image_create_bits(PIXMAN_a8r8g8b8, width, height, nullptr, 0);
    if (!source || !target) {
        if (source) pixman_image_unref(source);
        if (target) pixman_image_unref(target);
        return;
    }
    pixman_image_set_transform(source, &transform);
    pixman_image_set_filter(source, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    pixman_image_set_repeat(source, PIXMAN_REPEAT_NONE);
    pixman_image_composite32(PIXMAN_OP_SRC, source, nullptr, target, 0, 0, 0, 0, 0, 0, width, height);
    cairo_surface_t* warped = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(pixman_image_get_data(target)), CAIRO_FORMAT_ARGB32, width, height,
        pixman_image_get_stride(target));
    composite(ctm.inverted().apply(area), false, [&](cairo_t* cr, const AffineTransform& offset) {
        cairo_matrix_t m;
        toCairo(offset, m);
        cairo_set_matrix(cr, &m);
        cairo_set_source_surface(cr, warped, area.minX(), area.minY());
        // Only the quad: pixman's projective sampling can stray just outside the image's edges.
        cairo_move_to(cr, device[0].x, device[0].y);
        for (std::size_t i = 1; i < 4; ++i) cairo_line_to(cr, device[i].x, device[i].y);
        cairo_close_path(cr);
        cairo_fill(cr);
    });
    cairo_surface_destroy(warped);
    pixman_image_unref(target);
    pixman_image_unref(source);
    checkStatus("drawImageInQuad");
}

void CairoCanvas::onDrawTiledImage(const Image& original, const Rect& tile, const Rect& area, const Rect& only) {
    const Image image = original.upright();
    const AffineTransform toUser =
        AffineTransform::scale(tile.width() / image.pixelWidth(), tile.height() / image.pixelHeight())
            .concatenating(AffineTransform::translation(tile.minX(), tile.minY()));
    // pixman wraps each sample of a turned or skewed repeating pattern into the tile by stepping one tile
    // at a time, so there a small tile costs every pixel its distance from the tile's origin in tiles (a
    // 2-pixel grid tile across a turned list: hundreds of steps a sample). Such a tile is drawn from a
    // picture of itself repeated as far as the samples reach; the pattern and its pixels stay the same.
    auto picture = [&] {
        const AffineTransform toDevice = toUser.concatenating(state().ctm);
        if ((toDevice.b != 0 || toDevice.c != 0) && toDevice.isInvertible()) {
            const Rect reach = toDevice.inverted().apply(state().ctm.apply(area).intersection(deviceClip()));
            if (!reach.isNull() && reach.isFinite()) {
                // Two pixels more for the bilinear neighbours.
                const double farX = std::max(std::fabs(reach.minX()), std::fabs(reach.maxX())) + 2;
                const double farY = std::max(std::fabs(reach.minY()), std::fabs(reach.maxY())) + 2;
                const auto times = [](double distance, int side) { return int(std::min(std::ceil(distance / side), 1e6)); };
                return repeatedTile(image, times(farX, image.pixelWidth()), times(farY, image.pixelHeight()));
            }
        }
        return image;
    };
    if (!drawKeptFill(image, toUser, area, picture, only)) fillWithImage(picture(), toUser, true, area, "drawTiledImage");
}

void CairoCanvas::onDrawLinearGradient(const Gradient& gradient, Point start, Point end, unsigned options) {
    cairo_pattern_t* pattern = cairo_pattern_create_linear(start.x, start.y, end.x, end.y);
    for (const GradientStop& stop : gradient.stops())
        cairo_pattern_add_color_stop_rgba(pattern, stop.location, stop.color.red(), stop.color.green(),
                                          stop.color.blue(), stop.color.alpha());
    const bool before = options & GradientDrawsBeforeStart, after = options & GradientDrawsAfterEnd;
    cairo_pattern_set_extend(pattern, before || after ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
    // One extended side only: pad, then cut the other side off along the perpendicular at its end.
    const bool halfPlane = before != after;
    const double vx = end.x - start.x, vy = end.y - start.y;
    const double length = std::hypot(vx, vy);
    composite(Rect::null(), false, [&](cairo_t* cr, const AffineTransform& offset) {
        setMatrix(cr, offset);
        cairo_set_source(cr, pattern);
        if (halfPlane) {
            const double ux = vx / length, uy = vy / length, big = 1e5;
            Point edge = before ? end : start;
            double sign = before ? -1 : 1;  // which way the kept side lies
            cairo_move_to(cr, edge.x - uy * big, edge.y + ux * big);
            cairo_line_to(cr, edge.x + uy * big, edge.y - ux * big);
            cairo_line_to(cr, edge.x + uy * big + sign * ux * big, edge.y - ux * big + sign * uy * big);
            cairo_line_to(cr, edge.x - uy * big + sign * ux * big, edge.y + ux * big + sign * uy * big);
            cairo_close_path(cr);
            cairo_fill(cr);
        } else {
            cairo_paint(cr);
        }
    });
    cairo_pattern_destroy(pattern);
    checkStatus("drawLinearGradient");
}

void CairoCanvas::onDrawText(const TextDrawing& text, const std::function<void(cairo_t*)>& paint) {
    if (!paint) return;
    composite(text.bounds.isEmpty() ? Rect::null() : text.bounds, false,
              [&](cairo_t* cr, const AffineTransform& offset) {
                  cairo_save(cr);
                  setMatrix(cr, offset);
                  setSource(cr, text.color, 1);
                  paint(cr);
                  cairo_restore(cr);
              });
    checkStatus("drawText");
}

}  // namespace graphics
