#pragma once
#include <pango/pangocairo.h>

namespace benchsupport {

// Pango set up by hand the way the text layer sets itself up (72 dpi, no hinting, unrounded glyph
// positions), so that the bare baselines of the benchmarks measure the library and nothing of ours.
struct BarePango {
    PangoFontMap* map = pango_cairo_font_map_new();
    PangoContext* context = nullptr;
    PangoFontDescription* font = pango_font_description_from_string("Helvetica Neue");

    explicit BarePango(double fontSize) {
        pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map), 72);
        context = pango_font_map_create_context(map);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        pango_cairo_context_set_font_options(context, options);
        cairo_font_options_destroy(options);
        pango_context_set_round_glyph_positions(context, FALSE);
        pango_font_description_set_absolute_size(font, fontSize * PANGO_SCALE);
    }
    ~BarePango() {
        pango_font_description_free(font);
        g_object_unref(context);
        g_object_unref(map);
    }
    BarePango(const BarePango&) = delete;
    BarePango& operator=(const BarePango&) = delete;
};

}  // namespace benchsupport
