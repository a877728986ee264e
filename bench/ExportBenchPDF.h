/*
 * Builds a diary of 20000 entries, exports it as a PDF twice, once through ourReport and once
 * through bareReport, and measures the peak heap use of both. Both read the same store, which
 * pdfStore creates on first use and keeps for the whole run. bareReport reads the rows with SQL,
 * then draws title, record and summary pages through small Pango and cairo helpers into a byte
 * vector. checkReportsEqual puts both results through pdfinfo and pdftotext and stops the run
 * unless page count and text agree. The benchmark loops fill two global peaks, so reportPeaks has
 * figures only after they have run.
 */
#pragma once
// The PDF half of ExportBench: the report through MoodPDFExport against a bare program that draws the same
// pages with SQLite, libjpeg-turbo, Pango and cairo. Included once, by ExportBench.cpp.
#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <jpeglib.h>
#include <pango/pangocairo.h>
#include <sqlite3.h>
#include <unicode/datefmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/backup/export/MoodExportPeriod.h"
#include "app/backup/export/MoodPDFExport.h"
#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/support/MoodLevelsPresentation.h"
#include "app/statistics/MoodDrawChart.h"
#include "bench/BarePango.h"
#include "bench/BenchDiaryStore.h"
#include "bench/HeapTally.h"
#include "bench/RatioReporter.h"
#include "platform/data/PersistentStoreCoordinator.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/ImageCodec.h"

namespace {

constexpr int kPDFEntries = 20000;
// Ten years shared out over the entries: 315576000 s / 20000 = 15778.8 s, so one entry about every
// 4.4 hours.
constexpr double kPDFSpacing = 10 * 365.25 * 86400 / kPDFEntries;
constexpr int kThumbPixels = 264;

// A 264 x 264 picture of its own for each index: bands and a gradient, so that each JPEG has some body.
graphics::Image thumbPicture(int index) {
    // Four bytes a pixel with no padding between rows, 264 * 264 * 4 = 278784 bytes; the stride
    // given to fromPixels below has to match.
    std::vector<std::uint8_t> pixels(static_cast<size_t>(kThumbPixels) * kThumbPixels * 4);
    for (int y = 0; y < kThumbPixels; ++y)
        for (int x = 0; x < kThumbPixels; ++x) {
            std::uint8_t* p = &pixels[(static_cast<size_t>(y) * kThumbPixels + x) * 4];
            // The mask makes each channel wrap round into bands, and the index shifts where they
            // start: for index 3 the top left pixel is 111, 33, 159.
            p[0] = static_cast<std::uint8_t>((x * 3 + index * 37) & 0xff);
            p[1] = static_cast<std::uint8_t>((y * 2 + index * 11) & 0xff);
            p[2] = static_cast<std::uint8_t>(((x + y) / 4 + index * 53) & 0xff);
            p[3] = 255;
        }
    return graphics::Image::fromPixels(kThumbPixels, kThumbPixels, kThumbPixels * 4, pixels);
}

// The members depend on their order: root writes the diary to disk, and only then can store open
// root.path. Destruction runs the other way, so the store goes before the root.
struct PDFStore {
    benchdiary::EntriesRoot root{"export-pdf-bench", kPDFEntries, kPDFSpacing, [](int i, MoodDescription& d) {
                                     // Four entries in five get a note and one in ten a picture,
                                     // 16000 and 2000 of the 20000. An index ending in 3 is not
                                     // divisible by 5, so an entry with a picture has a note too;
                                     // entries ending in 0 or 5 have neither.
                                     if (i % 5 != 0) d.setComment("Walked slowly by the river, day " + std::to_string(i));
                                     if (i % 10 == 3) d.setThumb(thumbPicture(i));
                                 }};
    std::unique_ptr<benchdiary::DiaryStore> store = std::make_unique<benchdiary::DiaryStore>(root.path);
    // Eleven years back from the newest entry, one more than the ten years the entries span, so
    // the start of the range does not cut any off.
    foundation::Date from = foundation::Date::fromReferenceInterval(benchdiary::newestEntry() - 11 * 365.25 * 86400);
    foundation::Date to = foundation::Date::fromReferenceInterval(benchdiary::newestEntry());
    std::string storePath() const { return foundation::joinPath(foundation::libraryDirectoryPath(), kMoodStoreFileName); }
};

// The first call writes the whole diary. It has to come before the timed loops, or that work would
// count in the first iteration's time and memory.
PDFStore& pdfStore() {
    static PDFStore s;
    return s;
}

// A new builder for each report, so nothing it gathers is carried from one iteration to the next;
// only the store is shared. A failed export ends the run instead of giving an empty result that
// would look fast.
std::vector<std::uint8_t> ourReport() {
    MoodPDFExport builder;
    builder.setCoordinator(pdfStore().store->context->persistentStoreCoordinator());
    foundation::Error error;
    auto bytes = builder.pdf({}, {}, pdfStore().from, pdfStore().to, &error);
    if (!bytes) benchdiary::die("no report: " + error.description);
    return *bytes;
}

// ---- the bare program ----

struct BareFonts {
    benchsupport::BarePango pango{12};  // its context; the faces are made below
    // Borrowed from pango, which must stay declared above it so that it is built first.
    PangoContext* context = pango.context;
    std::map<std::string, PangoFontDescription*> faces;

    BareFonts() = default;
    // The destructor frees the descriptions in the map, so a copy would free them twice.
    BareFonts(const BareFonts&) = delete;
    BareFonts& operator=(const BareFonts&) = delete;
    ~BareFonts() {
        for (auto& [name, face] : faces) pango_font_description_free(face);
    }
    // The face the phone's name stands for (the name read once, as any program would hard-code it).
    PangoFontDescription* face(const std::string& name, double size) {
        const std::string key = name + "/" + std::to_string(size);
        // Looking up a new key inserts a null pointer, which is how a first request is recognised.
        // The reference then stores the new face straight into the map.
        auto& face = faces[key];
        if (!face) {
            const auto font = graphics::Font::named(name, size);
            face = pango_font_description_new();
            pango_font_description_set_family(face, font.family.c_str());
            pango_font_description_set_weight(face, static_cast<PangoWeight>(static_cast<int>(font.weight)));
            pango_font_description_set_style(face, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
            // An absolute size is in the units of the page and not in points scaled by a
            // resolution. Pango counts in 1/1024 units, so 12 becomes 12288.
            pango_font_description_set_absolute_size(face, size * PANGO_SCALE);
        }
        return face;
    }
};

struct Box {
    double x, y, w, h;
};

enum class Fit { OneLine, Wrap };

// A layout of the text in the box's width: one truncated line, or wrapped (justified when asked) and cut
// to whole lines inside the height.
PangoLayout* layoutOf(BareFonts& fonts, PangoFontDescription* face, const std::string& text, const Box& box,
                      PangoAlignment alignment, Fit fit, bool justify = false) {
    PangoLayout* layout = pango_layout_new(fonts.context);
    pango_layout_set_font_description(layout, face);
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    pango_layout_set_width(layout, static_cast<int>(box.w * PANGO_SCALE));
    pango_layout_set_alignment(layout, alignment);
    if (fit == Fit::OneLine) {
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        // For an ellipsized layout Pango takes a height of 0 to mean a single line, so long text
        // ends in an ellipsis instead of running onto a second line.
        pango_layout_set_height(layout, 0);
    } else {
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_justify(layout, justify);
    }
    return layout;
}

// Takes over the caller's reference: the layout is released at the end and must not be used after
// the call. The box's corner is the top left of the text; its size was already used when the
// layout was made.
void show(cairo_t* cr, PangoLayout* layout, const Box& box, double r, double g, double b) {
    cairo_save(cr);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_move_to(cr, box.x, box.y);
    // The layout was made from a context that knows nothing of this cairo target, so it is brought
    // into line with the target's transformation and font options before drawing.
    pango_cairo_update_layout(cr, layout);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
}

void text(cairo_t* cr, BareFonts& fonts, PangoFontDescription* face, const std::string& s, const Box& box,
          PangoAlignment alignment, double r = 0, double g = 0, double b = 0) {
    show(cr, layoutOf(fonts, face, s, box, alignment, Fit::OneLine), box, r, g, b);
}

// With no width set the text is neither wrapped nor cut, so this is its natural width. The caption
// loop in bareReport compares it with the room it has.
double oneLineWidth(BareFonts& fonts, PangoFontDescription* face, const std::string& s) {
    PangoLayout* layout = pango_layout_new(fonts.context);
    pango_layout_set_font_description(layout, face);
    pango_layout_set_text(layout, s.c_str(), static_cast<int>(s.size()));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return logical.width / double(PANGO_SCALE);
}

// Lays the text out with the same settings as the notes, so that the height reserved for a note is
// the height it takes when drawn.
double wrappedHeight(BareFonts& fonts, PangoFontDescription* face, const std::string& s, double width) {
    PangoLayout* layout = layoutOf(fonts, face, s, {0, 0, width, 0}, PANGO_ALIGN_LEFT, Fit::Wrap, true);
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return logical.height / double(PANGO_SCALE);
}

cairo_surface_t* bundlePNG(const std::string& name) {
    const std::string path = std::string(std::getenv("MOODDIARY_RESOURCES")) + "/images/" + name + "@2x.png";
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    // cairo reports a missing or broken file through the surface's status and never returns null,
    // so the status is the thing to check. The caller destroys the surface.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) benchdiary::die("no picture " + path);
    return surface;
}

// Stretches the whole surface over the box, whatever its pixel size: a 264 pixel thumbnail in an
// 89 unit box is scaled by about 0.337. It takes image surfaces only, as others have no pixel
// width to ask for.
void drawSurface(cairo_t* cr, cairo_surface_t* surface, const Box& box) {
    const double w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    cairo_save(cr);
    // Move first, then scale; the other way round the box's position would be scaled as well.
    cairo_translate(cr, box.x, box.y);
    cairo_scale(cr, box.w / w, box.h / h);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

void roundedRect(cairo_t* cr, const Box& b, double r) {
    // cairo_save does not cover the path, so a point left by an earlier cairo_move_to may still be
    // current. Without a new sub-path the first arc would be joined to it by a stray line.
    cairo_new_sub_path(cr);
    // The corners run clockwise from the top right, as y grows downwards; cairo_arc draws the
    // straight edges itself by joining each arc to the end of the last.
    cairo_arc(cr, b.x + b.w - r, b.y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, b.x + b.w - r, b.y + b.h - r, r, 0, M_PI / 2);
    cairo_arc(cr, b.x + r, b.y + b.h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, b.x + r, b.y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// The thumbnail file decoded by libjpeg-turbo into a surface that carries the file itself for the PDF.
cairo_surface_t* jpegSurface(const std::string& path, unsigned long id) {
    auto bytes = foundation::contentsOfFile(path);
    // Null for an unreadable or empty file; bareReport then lays the entry out as one without a
    // picture.
    if (!bytes || bytes->empty()) return nullptr;
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes->data(), bytes->size());
    jpeg_read_header(&info, TRUE);
    // A libjpeg-turbo extension that writes blue, green, red and a filler byte, the layout of
    // cairo's RGB24 pixels on a little-endian machine, so rows can be decoded straight into the
    // surface with no conversion.
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(info.output_width), int(info.output_height));
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    while (info.output_scanline < info.output_height) {
        // libjpeg advances output_scanline with each row read, so it serves both as the row number
        // and to end the loop. Rows are placed by cairo's stride.
        JSAMPROW row = data + static_cast<size_t>(info.output_scanline) * stride;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    // The pixels were written behind cairo's back; this tells it to drop anything it has cached
    // for the surface.
    cairo_surface_mark_dirty(surface);
    // The decoder read from these bytes, so they are moved only after it is done. The heap vector
    // then belongs to the surface, whose callback deletes it when the data is no longer needed.
    auto* held = new std::vector<std::uint8_t>(std::move(*bytes));
    // With the JPEG attached, the PDF surface can embed the file as it is and need not compress
    // the decoded pixels again.
    cairo_surface_set_mime_data(surface, CAIRO_MIME_TYPE_JPEG, held->data(), held->size(),
                                [](void* p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, held);
    const std::string unique = "bare-" + std::to_string(id);
    // Allocated with malloc because cairo releases it with free. The length goes along with it, so
    // no terminating zero is needed.
    unsigned char* copy = static_cast<unsigned char*>(malloc(unique.size()));
    std::memcpy(copy, unique.data(), unique.size());
    cairo_surface_set_mime_data(surface, CAIRO_MIME_TYPE_UNIQUE_ID, copy, unique.size(), free, copy);
    return surface;
}

// cairo hands over the PDF in pieces as it produces them. The closure is the vector in bareReport,
// which must stay in place until the surface is finished.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

std::string icuText(icu::DateFormat& format, double referenceSeconds) {
    icu::UnicodeString text;
    // ICU counts milliseconds from 1970 and the store counts seconds from its own reference date,
    // so the offset is added before multiplying: a stored 0 becomes 978307200000.
    format.format((referenceSeconds + 978307200.0) * 1000, text);
    std::string utf8;
    return text.toUTF8String(utf8);
}

// Fonts, statement, formatters and surfaces are made and released within the call, so each
// iteration does the whole job. The order in which text is drawn matters: pdftotext -raw gives it
// back in that order and checkReportsEqual compares it byte for byte.
std::vector<std::uint8_t> bareReport() {
    BareFonts fonts;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(pdfStore().storePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) benchdiary::die("no store");
    sqlite3_stmt* rows = nullptr;
    // The left join keeps records that have no description; their note and thumbnail come back as
    // NULL. The range includes its start and leaves out its end.
    if (sqlite3_prepare_v2(db,
                           "SELECT r.A_date, r.A_moodLevel, d.A_comment, d.A_thumbName FROM T_MoodRecord r "
                           "LEFT JOIN T_MoodDescription d ON d.Z_PK = r.R_moodDescription "
                           "WHERE r.A_date >= ? AND r.A_date < ? ORDER BY r.A_date",
                           -1, &rows, nullptr) != SQLITE_OK)
        benchdiary::die(sqlite3_errmsg(db));
    const auto period = MoodExportPeriod::make(pdfStore().from, pdfStore().to).value();
    sqlite3_bind_double(rows, 1, period.start.timeIntervalSinceReferenceDate());
    sqlite3_bind_double(rows, 2, period.end.timeIntervalSinceReferenceDate());
    struct Entry {
        double date;
        int64_t level;
        std::string note, thumb;
    };
    std::vector<Entry> entries;
    while (sqlite3_step(rows) == SQLITE_ROW) {
        Entry e;
        e.date = sqlite3_column_double(rows, 0);
        e.level = sqlite3_column_int64(rows, 1);
        // A NULL column gives a null pointer and leaves the string empty, which the drawing below
        // reads as no note or no picture. SQLite's text lasts only until the next step, hence the
        // copy.
        if (auto* note = reinterpret_cast<const char*>(sqlite3_column_text(rows, 2))) e.note = note;
        if (auto* thumb = reinterpret_cast<const char*>(sqlite3_column_text(rows, 3))) e.thumb = thumb;
        entries.push_back(std::move(e));
    }
    sqlite3_finalize(rows);
    sqlite3_close(db);

    icu::Locale locale("en_US");
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone("Europe/Berlin"));
    std::unique_ptr<icu::DateFormat> recordFormat(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kLong, icu::DateFormat::kShort, locale));
    std::unique_ptr<icu::DateFormat> periodFormat(icu::DateFormat::createDateInstance(icu::DateFormat::kLong, locale));
    // The zone decides which day and hour a record shows, so both formatters must have it before
    // any text is made.
    recordFormat->setTimeZone(*zone);
    periodFormat->setTimeZone(*zone);
    const auto levels = MoodLevelsPresentation::defaultMoodLevels();

    std::vector<std::uint8_t> out;
    // A US Letter page of 612 x 792 points. The boxes below are in these units, with y growing
    // downwards from the top.
    cairo_surface_t* pdf = cairo_pdf_surface_create_for_stream(appendBytes, &out, 612, 792);
    cairo_t* cr = cairo_create(pdf);
    cairo_surface_t* title = bundlePNG("title7");
    cairo_surface_t* titleRecords = bundlePNG("titleRecords7");
    cairo_surface_t* titleSummary = bundlePNG("titleSummary7");
    cairo_surface_t* icon = bundlePNG("icon7");

    // Title page.
    drawSurface(cr, title, {0, 315, 612, 113});
    drawSurface(cr, icon, {100, 339, 65, 65});
    auto* dateFace = fonts.face("HelveticaNeue-LightItalic", 24);
    // front and back need at least one entry; an empty diary gets a title page without dates. The
    // dash's box runs from 288 to 324 and is centred on 306, half the page width, with a date on
    // either side.
    if (!entries.empty()) {
        text(cr, fonts, dateFace, icuText(*periodFormat, entries.front().date), {38, 500, 250, 40}, PANGO_ALIGN_RIGHT);
        text(cr, fonts, dateFace, "\u2014", {288, 500, 36, 40}, PANGO_ALIGN_CENTER);
        text(cr, fonts, dateFace, icuText(*periodFormat, entries.back().date), {324, 500, 250, 40}, PANGO_ALIGN_LEFT);
    }
    cairo_show_page(cr);

    // Record pages: every note is one line and every entry fits a page, so an entry goes whole here or at the
    // top of the next page.
    auto* recordDate = fonts.face("HelveticaNeue-UltraLightItalic", 14);
    auto* noteFace = fonts.face("Helvetica Neue", 12);
    auto* numberFace = fonts.face("HelveticaNeue-Bold", 32);
    std::map<int64_t, PangoFontDescription*> captionFaces;
    double y = 103;
    bool pageHasContent = false;
    // Draws the header and resets the position but does not end the old page; the caller must call
    // cairo_show_page first. Entries start at 103, 20 below the 83 unit header.
    auto newPage = [&] {
        drawSurface(cr, titleRecords, {0, 0, 612, 83});
        drawSurface(cr, icon, {50, 24, 37, 37});
        y = 103;
        pageHasContent = false;
    };
    newPage();
    // Measured once for all entries, which holds only while each note fits one line of 307 units.
    // Longer notes would need measuring one by one.
    const double lineHeight = wrappedHeight(fonts, noteFace, "Walked", 307);
    unsigned long thumbId = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        cairo_surface_t* thumb = e.thumb.empty() ? nullptr : jpegSurface(MoodDescription::imageURLForName(e.thumb).value_or(""), ++thumbId);
        const double thumbHeight = thumb ? 89 : 0;
        const double height = e.note.empty() ? 0 : lineHeight;
        // The 35 is the date's row above the note. With a line of 14 units, an entry with a note
        // needs 49, one with a picture 89 and a bare one 35.
        const double required = std::max(height + 35, thumbHeight);
        const bool first = i == 0;
        const double free = 742 - y;
        // Every entry but the first also needs 30 units for the gap with its rule. At y = 650
        // there are 92 free and 62 available, so an entry of 35 stays while one with a picture of
        // 89 goes to the next page.
        const double available = first ? free : free - 30;
        if (required < available) {
            if (!first) {
                cairo_set_source_rgb(cr, 2.0 / 3, 2.0 / 3, 2.0 / 3);
                cairo_rectangle(cr, 50, y + 14, 512, 0.25);
                cairo_fill(cr);
                y += 30;
            }
        } else if (pageHasContent) {
            cairo_show_page(cr);
            newPage();
        }
        text(cr, fonts, recordDate, icuText(*recordFormat, e.date), {155, y, 200, 35}, PANGO_ALIGN_LEFT);
        if (thumb) {
            const Box box{50, y + 3, 89, 89};
            // The clip to the rounded corners can be lifted only by the restore; without the pair
            // the rest of the page would be cut to this picture.
            cairo_save(cr);
            roundedRect(cr, box, 4);
            cairo_clip(cr);
            drawSurface(cr, thumb, box);
            cairo_restore(cr);
            // Only this function's reference is given up; cairo keeps what it needs until the page
            // is written.
            cairo_surface_destroy(thumb);
        }
        const auto presentation = levels->presentationForMoodLevel(e.level);
        const auto color = presentation ? presentation->baseColor() : graphics::Color::black();
        const std::string caption = presentation ? presentation->text().value_or("") : "";
        // Places for an entry with neither note nor picture: the level just above the date's line,
        // its caption 35 below.
        Box number{465, y - 10, 107, 35}, captionBox{465, y + 25, 107, 35};
        if (thumb || !e.note.empty()) {
            // Centres the 70 unit block of number and caption on the note, or on the whole entry
            // when the picture is the taller. With a picture, c = y + 5 + (89 - 70) / 2 = y +
            // 14.5; with only a note of 14, c = y + 35 - 28 = y + 7.
            const Box centring = thumbHeight < height ? Box{155, y + 35, 307, height} : Box{155, y + 5, 307, required};
            const double c = centring.y + (centring.h - 70) / 2;
            number = {465, c, 107, 70};
            captionBox = {465, c + 35, 107, 70};
        }
        text(cr, fonts, numberFace, std::to_string(e.level), number, PANGO_ALIGN_CENTER, color.red(), color.green(), color.blue());
        if (!caption.empty()) {
            // The caption depends on the level alone, so its fitting size is searched for once per
            // level and report.
            auto& face = captionFaces[e.level];
            if (!face) {
                // Shrinks from 14 in steps of 0.1 until the caption fits the 107 unit column,
                // stopping near 1. Each size tried stays in the font cache.
                float size = 14;
                while (size > 1.0f && oneLineWidth(fonts, fonts.face("HelveticaNeue-Bold", size), caption) > 107) size -= 0.1f;
                face = fonts.face("HelveticaNeue-Bold", std::max(size, 1.0f));
            }
            text(cr, fonts, face, caption, captionBox, PANGO_ALIGN_CENTER, color.red(), color.green(), color.blue());
        }
        if (!e.note.empty())
            show(cr, layoutOf(fonts, noteFace, e.note, {155, y + 35, 307, height}, PANGO_ALIGN_LEFT, Fit::Wrap, true),
                 {155, y + 35, 307, height}, 0, 0, 0);
        pageHasContent = true;
        y += required;
    }
    // Ends the last record page, which the loop leaves open. Without it the summary would be drawn
    // over that page.
    cairo_show_page(cr);

    // Summary page: the same chart images over the gradient, headings, explanations, the rule, the labels.
    std::vector<MoodChartSample> samples;
    samples.reserve(entries.size());
    for (const Entry& e : entries) samples.push_back({foundation::Date::fromReferenceInterval(e.date), double(e.level)});
    const graphics::Size chartSize{300, 230};
    // The charts come from the program's own drawing code here as well, so their cost is part of
    // the bare figures too.
    const graphics::Image charts[] = {MoodDrawChart::drawAlltimeChartImage(samples, chartSize),
                                      MoodDrawChart::drawWeeklyChartImage(samples, chartSize, true),
                                      MoodDrawChart::drawDailyChartImage(samples, chartSize, true)};
    drawSurface(cr, titleSummary, {0, 0, 612, 83});
    drawSurface(cr, icon, {50, 24, 37, 37});
    const graphics::Color stops[] = {MoodAppDelegate::defaultFromColor(), MoodAppDelegate::defaultMiddleColor(),
                                     MoodAppDelegate::defaultToColor()};
    auto* headingFace = fonts.face("HelveticaNeue-Bold", 16);
    auto* smallFace = fonts.face("Helvetica Neue", 8);
    // Fills a rounded tile with the vertical three-colour gradient, then lays the chart over it. A
    // null chart leaves just the gradient.
    auto tile = [&](const graphics::Image& chart, const Box& box) {
        cairo_save(cr);
        roundedRect(cr, box, 3);
        cairo_clip(cr);
        cairo_pattern_t* gradient = cairo_pattern_create_linear(box.x + box.w / 2, box.y, box.x + box.w / 2, box.y + box.h);
        for (int k = 0; k < 3; ++k)
            cairo_pattern_add_color_stop_rgba(gradient, k / 2.0, stops[k].red(), stops[k].green(), stops[k].blue(), stops[k].alpha());
        cairo_set_source(cr, gradient);
        cairo_paint(cr);
        cairo_pattern_destroy(gradient);
        if (!chart.isNull()) {
            // The surface borrows the chart's pixels without copying them; charts lives until the
            // end of the function, past the page's output. The cast only satisfies cairo's
            // signature, as the surface is used just as a source.
            cairo_surface_t* surface = cairo_image_surface_create_for_data(const_cast<unsigned char*>(chart.data()), CAIRO_FORMAT_ARGB32,
                                                                           chart.pixelWidth(), chart.pixelHeight(), chart.stride());
            drawSurface(cr, surface, box);
            cairo_surface_destroy(surface);
        }
        cairo_restore(cr);
    };
    auto explanation = [&](const char* s, const Box& box) {
        show(cr, layoutOf(fonts, smallFace, s, box, PANGO_ALIGN_LEFT, Fit::Wrap), box, 0, 0, 0);
    };
    text(cr, fonts, headingFace, "Mood Trend", {310, 125, 200, 30}, PANGO_ALIGN_LEFT);
    tile(charts[0], {100, 100, 176, 136});
    explanation("This chart shows how your mood changes on average. Rather than pointing out occasional ups and downs, this "
                "chart will indicate, for example, that you started feeling generally better several days ago compared to "
                "how you were last month.",
                {310, 160, 200, 300});
    text(cr, fonts, headingFace, "Weekly Cycle", {310, 270, 200, 30}, PANGO_ALIGN_LEFT);
    tile(charts[1], {100, 248, 176, 136});
    explanation("This chart shows how you tend to feel each day of your usual week. Should the lightened area around the "
                "chart be narrow \u2014 you tend to feel that particular way this day, should it be wide \u2014 there's no "
                "association of your mood and this day of the week.",
                {310, 305, 200, 300});
    text(cr, fonts, headingFace, "Daily Cycle", {310, 420, 200, 30}, PANGO_ALIGN_LEFT);
    tile(charts[2], {100, 395, 176, 136});
    explanation("This chart shows how you tend to feel during your usual day. Should the lightened area around the chart "
                "be narrow \u2014 you tend to feel that particular way at this time of the day, should it be wide \u2014 "
                "there's no association of your mood and this time of the day.",
                {310, 455, 200, 300});
    // The right-hand heading comes first. Swapping the two would look the same on the page but
    // change the order of the extracted text.
    text(cr, fonts, headingFace, "Top negative", {330, 570, 200, 30}, PANGO_ALIGN_LEFT);
    text(cr, fonts, headingFace, "Top positive", {100, 570, 200, 30}, PANGO_ALIGN_LEFT);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, 100, 550, 412, 0.25);
    cairo_fill(cr);
    if (!entries.empty()) {
        const double label[] = {188 / 255.0, 191 / 255.0, 150 / 255.0};
        // These labels lie inside the first tile, which covers y from 100 to 236, so they have to
        // be drawn after it or the gradient would hide them.
        text(cr, fonts, smallFace, icuText(*periodFormat, entries.front().date), {110, 225, 88, 15}, PANGO_ALIGN_LEFT,
             label[0], label[1], label[2]);
        const std::string end = icuText(*periodFormat, entries.back().date);
        const std::string now = icuText(*periodFormat, foundation::Date::now().timeIntervalSinceReferenceDate());
        // The formatted dates are compared, not the times, so any entry of the current day in the
        // formatter's zone counts as today.
        text(cr, fonts, smallFace, end == now ? "Today" : end, {188, 225, 78, 15}, PANGO_ALIGN_RIGHT, label[0], label[1], label[2]);
    }
    cairo_show_page(cr);
    cairo_destroy(cr);
    for (auto* surface : {title, titleRecords, titleSummary, icon}) cairo_surface_destroy(surface);
    // Finishing writes the remaining objects and the end of the PDF through appendBytes, so it
    // must happen before out is returned.
    cairo_surface_finish(pdf);
    cairo_surface_destroy(pdf);
    return out;
}

// Writes the PDF beside the benchmark's diary and returns its text, with the page count in pages.
// Needs pdfinfo and pdftotext on the path; if they give nothing, the count is 0 and the text
// empty, which checkReportsEqual catches by its minimum of pages.
std::string pdfText(const std::vector<std::uint8_t>& bytes, const std::string& name, int* pages) {
    const std::string path = pdfStore().root.path + "/" + name + ".pdf";
    if (!foundation::writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
        benchdiary::die("cannot write " + path);
    auto read = [](const std::string& command) {
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[65536];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
            pclose(pipe);
        }
        return out;
    };
    const std::string info = read("pdfinfo '" + path + "'");
    const auto at = info.find("Pages:");
    *pages = at == std::string::npos ? 0 : std::atoi(info.c_str() + at + 6);
    // With -raw the text comes in the order it was drawn instead of being rearranged by position;
    // the final dash sends it to standard output.
    return read("pdftotext -raw '" + path + "' -");
}

// Compares page counts and text only; pictures, colours and positions are not looked at.
void checkReportsEqual() {
    int ourPages = 0, barePages = 0;
    const std::string ours = pdfText(ourReport(), "ours", &ourPages);
    const std::string bare = pdfText(bareReport(), "bare", &barePages);
    // Two failed reports would agree with 0 pages each, so a minimum is asked for as well. A bare
    // entry with its gap takes 65 units and a page has 639, so at most 10 fit and 20000 entries
    // need at least 2000 pages.
    if (ourPages != barePages || ourPages < 100) benchdiary::die("the reports have " + std::to_string(ourPages) + " and " +
                                                                 std::to_string(barePages) + " pages");
    if (ours != bare) {
        std::size_t at = 0;
        while (at < ours.size() && at < bare.size() && ours[at] == bare[at]) ++at;
        // If one text is the beginning of the other, at equals the shorter length; substr accepts
        // that and gives an empty excerpt for it.
        benchdiary::die("the reports' text differs at byte " + std::to_string(at) + ": \"" + ours.substr(at, 80) + "\" / \"" +
                        bare.substr(at, 80) + "\"");
    }
    std::printf("report: %d pages, %zu bytes of text, %d entries\n", ourPages, ours.size(), kPDFEntries);
}

// Bytes above the level at the start of an iteration, the largest over all iterations; 0 until the
// matching benchmark has run.
double gOurPeak = 0, gBarePeak = 0;

void BM_PDF(benchmark::State& state) {
    for (auto _ : state) {
        // Taken anew for each iteration, so what was already allocated, such as the open store,
        // does not count towards the report.
        const std::size_t before = benchsupport::startPeak();
        benchmark::DoNotOptimize(ourReport());
        gOurPeak = std::max(gOurPeak, double(benchsupport::gPeakBytes - before));
    }
}

void BM_BarePDF(benchmark::State& state) {
    for (auto _ : state) {
        const std::size_t before = benchsupport::startPeak();
        benchmark::DoNotOptimize(bareReport());
        gBarePeak = std::max(gBarePeak, double(benchsupport::gPeakBytes - before));
    }
}

void reportPeaks() {
    benchsupport::RatioReporter::valueRow("PDF report peak memory, MB", gOurPeak / 1e6, "reported", true);
    // Shows 0 instead of dividing by zero when the bare benchmark was not run, for example because
    // it was filtered out.
    benchsupport::RatioReporter::valueRow("PDF report peak memory / the bare program's", gBarePeak > 0 ? gOurPeak / gBarePeak : 0,
                                          "reported", true);
}

}  // namespace
