/*
 * Projects map rings and place names into a rectangle of points and paints them onto a Cairo
 * context, each layer over the one before. One scale, taken from the visible width, places
 * everything and also picks the detail of the rings. Place names are added only when the view is
 * narrow enough, and the attribution goes on last. All text passes through a single Pango layout,
 * so a string must be measured and shown before the next one is set.
 */
#pragma once
// A map frame drawn straight with Cairo and Pango the way services::MapView draws it: sea, land, coastlines,
// borders, the names nearest the centre (at most 40, none overlapping, below 1.5 degrees of longitude) and
// the attribution. The bare side of the map benchmarks.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "bench/BarePango.h"
#include "platform/services/GeoData.h"
#include "platform/services/MapView.h"

namespace benchsupport {

// Owns one reference to its layout, which is why it cannot be copied: two owners would release it
// twice. Drawing rewrites that layout, so one object must not draw on two threads at once.
class BareMapFrame {
public:
    BareMapFrame() : layout_(pango_layout_new(pango_.context)) { pango_layout_set_font_description(layout_, pango_.font); }
    ~BareMapFrame() { g_object_unref(layout_); }
    BareMapFrame(const BareMapFrame&) = delete;
    BareMapFrame& operator=(const BareMapFrame&) = delete;

    // `visible` fills the rectangle of `width` x `height` points at the context's origin.
    void draw(cairo_t* cr, const services::MapRect& visible, double width, double height) {
        const double scale = width / visible.size.width;
        // Zoom counts the doublings from a world 256 points wide. A world drawn 512 points wide
        // has zoom 1 and uses level 0; at 2,048 points zoom is 3 and level 1 begins.
        const double zoom = std::log2(services::kMapWorldSize * scale / 256);
        const std::size_t level = zoom < 3 ? 0 : zoom < 5 ? 1 : 2;
        // Only adds a layer's rings to the current path. The fill or stroke that follows paints
        // them in one go and clears the path, so the next layer starts empty.
        auto path = [&](services::geodata::WorldLayer layer, bool close) {
            world_->forEachRing(level, layer, visible, [&](auto points) {
                bool first = true;
                for (const auto& p : points) {
                    const double x = (p.x - visible.minX()) * scale, y = (p.y - visible.minY()) * scale;
                    first ? cairo_move_to(cr, x, y) : cairo_line_to(cr, x, y);
                    first = false;
                }
                if (close) cairo_close_path(cr);
            });
        };
        cairo_save(cr);
        cairo_rectangle(cr, 0, 0, width, height);
        cairo_clip(cr);
        cairo_set_source_rgb(cr, 170 / 255.0, 211 / 255.0, 223 / 255.0);
        cairo_paint(cr);
        // With this rule a ring lying inside another is left unfilled, whichever way its points
        // run.
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        path(services::geodata::kLandFill, true);
        cairo_set_source_rgb(cr, 242 / 255.0, 239 / 255.0, 233 / 255.0);
        cairo_fill(cr);
        // Left open, since closing would stroke a false line from the last point back to the
        // first.
        path(services::geodata::kCoastline, false);
        cairo_set_line_width(cr, 0.8);
        cairo_set_source_rgb(cr, 110 / 255.0, 150 / 255.0, 170 / 255.0);
        cairo_stroke(cr);
        path(services::geodata::kBorder, false);
        cairo_set_line_width(cr, 1.5);
        cairo_set_source_rgb(cr, 160 / 255.0, 90 / 255.0, 160 / 255.0);
        cairo_stroke(cr);
        if (visible.size.width / services::kMapWorldSize * 360 < 1.5) names(cr, visible, scale, width, height);
        pango_layout_set_text(layout_, services::MapView::kAttribution, -1);
        cairo_move_to(cr, width - 150, height - 14);
        pango_cairo_show_layout(cr, layout_);
        cairo_restore(cr);
    }

private:
    // Places names greedily, nearest to the centre first, so a central name wins over one further
    // out that it would collide with.
    void names(cairo_t* cr, const services::MapRect& visible, double scale, double width, double height) {
        struct Candidate {
            std::uint32_t place;
            double x, y, distance;
        };
        std::vector<Candidate> candidates;
        const auto nw = services::coordinateForMapPoint(visible.origin);
        const auto se = services::coordinateForMapPoint({visible.maxX(), visible.maxY()});
        // The bounds go in as south, west, north, east, hence the mix of the two corners.
        gazetteer_->forEachPlaceIn(se.latitude, nw.longitude, nw.latitude, se.longitude, [&](std::uint32_t place) {
            const auto point = services::mapPointForCoordinate(gazetteer_->coordinate(place));
            const double x = (point.x - visible.minX()) * scale, y = (point.y - visible.minY()) * scale;
            if (x >= 0 && y >= 0 && x <= width && y <= height)
                candidates.push_back({place, x, y, std::hypot(x - width / 2, y - height / 2)});
        });
        std::sort(candidates.begin(), candidates.end(),
                  [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
        std::vector<std::array<double, 4>> placed;
        for (const Candidate& c : candidates) {
            // Counts names drawn, not tried, so a name skipped for overlap does not use up a
            // place.
            if (placed.size() >= 40) break;
            const std::string_view name = gazetteer_->name(c.place);
            pango_layout_set_text(layout_, name.data(), int(name.size()));
            int w = 0, h = 0;
            pango_layout_get_size(layout_, &w, &h);
            const double bw = w / double(PANGO_SCALE), bh = h / double(PANGO_SCALE);
            // Left, top, right and bottom of the text, with 2 points to spare at the sides and 1
            // above and below. A place at (100, 50) with text 30 by 12 gives 102, 43, 136, 57.
            const std::array<double, 4> box{c.x + 2, c.y - bh / 2 - 1, c.x + 6 + bw, c.y + bh / 2 + 1};
            if (std::any_of(placed.begin(), placed.end(), [&](const auto& r) {
                    // The comparisons are strict, so boxes that merely touch may both stay.
                    return box[0] < r[2] && r[0] < box[2] && box[1] < r[3] && r[1] < box[3];
                }))
                continue;
            placed.push_back(box);
            cairo_set_source_rgb(cr, 50 / 255.0, 50 / 255.0, 60 / 255.0);
            cairo_arc(cr, c.x, c.y, 2, 0, 2 * M_PI);
            cairo_fill(cr);
            cairo_move_to(cr, c.x + 4, c.y - bh / 2);
            pango_cairo_show_layout(cr, layout_);
        }
    }

    std::shared_ptr<const services::WorldMap> world_ = services::WorldMap::shared();
    std::shared_ptr<const services::Gazetteer> gazetteer_ = services::Gazetteer::shared();
    BarePango pango_{11};
    // Declared after pango_, whose context it is created from. The destructor's body releases it
    // before pango_ goes.
    PangoLayout* layout_;
};

}  // namespace benchsupport
