#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/graphics/CairoCanvas.h"
#include "platform/graphics/PageDocument.h"

typedef struct _cairo_surface cairo_surface_t;

namespace graphics {

// A PDF document built page by page in memory. An image decoded from a JPEG is embedded as that JPEG.
class PdfDocument : public PageDocument {
public:
    PdfDocument();
    ~PdfDocument() override;
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // Ends the open page, if any, and starts a new one. The canvas lives until the page ends.
    Canvas& beginPage(Size size) override;
    void endPage() override;
    int pageCount() const override { return pages_; }

    // Ends the document and answers its bytes; empty (and the error set) when cairo failed.
    // Further pages cannot be added.
    std::vector<std::uint8_t> finish(foundation::Error* error = nullptr);
    // finish() and write the bytes to the file (replacing it as a whole).
    bool writeToFile(const std::string& path, foundation::Error* error = nullptr);

private:
    std::vector<std::uint8_t> bytes_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    std::unique_ptr<Canvas> canvas_;
    int pages_ = 0;
    bool finished_ = false;
};

}  // namespace graphics
