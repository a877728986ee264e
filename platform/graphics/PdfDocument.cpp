/*
 * Builds a PDF in memory through a cairo stream surface whose output is appended to bytes_. The
 * first beginPage creates the surface and context, later ones reuse them at a new size, and
 * drawing goes through the canvas held in canvas_. finish closes the open page, takes cairo down
 * and returns the bytes, which writeToFile hands on to the file. Once finished_ is set, cairo is
 * not used again.
 */
#include "platform/graphics/PdfDocument.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/graphics/RecordingCanvas.h"

namespace graphics {

namespace {
constexpr const char* kPdfErrorDomain = "graphics.PDF";
constexpr Size kDefaultPage{612, 792};

// The closure is the address of bytes_, so the document must stay in place while the surface
// lives.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(closure);
    bytes->insert(bytes->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}
}  // namespace

PdfDocument::PdfDocument() = default;

// The canvas goes before the context it draws on. Destroying an unfinished surface can still write
// to bytes_, which outlives this body.
PdfDocument::~PdfDocument() {
    canvas_.reset();
    if (cr_) cairo_destroy(cr_);
    if (surface_) cairo_surface_destroy(surface_);
}

Canvas& PdfDocument::beginPage(Size size) {
    endPage();
    if (!size.isFinite() || size.width <= 0 || size.height <= 0) {
        foundation::logWarning("graphics", "PDF page of an invalid size; using US Letter");
        size = kDefaultPage;
    }
    if (finished_) {
        // A finished document takes no pages: hand out a canvas that draws nowhere.
        foundation::logWarning("graphics", "page begun on a finished PDF document");
        canvas_ = std::make_unique<RecordingCanvas>(size);
        return *canvas_;
    }
    if (!surface_) {
        surface_ = cairo_pdf_surface_create_for_stream(&appendBytes, &bytes_, size.width, size.height);
        cr_ = cairo_create(surface_);
    } else {
        // Cairo wants the size set before anything is drawn on the page; endPage has already shown
        // the previous one.
        cairo_pdf_surface_set_size(surface_, size.width, size.height);
    }
    // Paired with the restore in endPage, so one page's transform and clip do not reach the next.
    cairo_save(cr_);
    canvas_ = std::make_unique<CairoCanvas>(cr_, AffineTransform{});
    ++pages_;
    return *canvas_;
}

// Without an open page nothing is shown, so a repeated call adds no blank page.
void PdfDocument::endPage() {
    if (!canvas_ || finished_) return;
    canvas_.reset();
    cairo_restore(cr_);
    cairo_show_page(cr_);
}

std::vector<std::uint8_t> PdfDocument::finish(foundation::Error* error) {
    if (!finished_) {
        // A document without pages gets one blank default page.
        if (!surface_) beginPage(kDefaultPage);
        endPage();
        cairo_status_t status = cairo_status(cr_);
        cairo_destroy(cr_);
        cr_ = nullptr;
        cairo_surface_finish(surface_);
        // Finishing writes out what is left, so the surface can fail only now; the context's
        // status had to be read before its destruction.
        if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface_);
        cairo_surface_destroy(surface_);
        surface_ = nullptr;
        finished_ = true;
        if (status != CAIRO_STATUS_SUCCESS) {
            bytes_.clear();
            if (error) *error = foundation::Error(kPdfErrorDomain, status, cairo_status_to_string(status));
        }
    }
    return bytes_;
}

bool PdfDocument::writeToFile(const std::string& path, foundation::Error* error) {
    std::vector<std::uint8_t> bytes = finish(error);
    return !bytes.empty() && foundation::writeFileAtomically(path, bytes, error);
}

}  // namespace graphics
