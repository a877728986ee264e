#pragma once
#include "platform/graphics/Canvas.h"
#include "platform/graphics/Geometry.h"

namespace graphics {

// A document drawn page by page: each page has its own size in points, origin at the top left, y
// downwards. The PDF document writes pages; the recording document keeps each page's operations.
class PageDocument {
public:
    virtual ~PageDocument() = default;
    // Ends the open page, if any, and starts a new one. The canvas lives until the page ends.
    virtual Canvas& beginPage(Size size) = 0;
    virtual void endPage() = 0;
    virtual int pageCount() const = 0;
};

}  // namespace graphics
