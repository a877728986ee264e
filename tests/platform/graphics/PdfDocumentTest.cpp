/*
 * Checks PDF output by reading it back with outside tools. Three tests build a PdfDocument page by
 * page through its canvases, put the bytes in a temporary directory and search what the Poppler
 * command line tools print about them; one of these also rasterises a page and compares sampled
 * pixels with the source picture. The last test puts a RecordingDocument behind the PageDocument
 * interface instead and needs no file. The tools must be on the command path, since the tests look
 * for text that only they print.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/foundation/FileManager.h"
#include "platform/graphics/AttributedString.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/PdfDocument.h"
#include "platform/graphics/RecordingCanvas.h"
#include "platform/graphics/TextLayout.h"
#include "tests/support/TempDataRoot.h"

using namespace graphics;

namespace {

// Captures standard output alone, so a caller that wants a tool's error text in its failure
// message adds 2>&1 to the command. The exit status is dropped and a pipe that cannot be opened
// gives an empty string, so callers have to judge by the text.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    return out;
}

AttributedString label(const std::string& text, double size) {
    TextAttributes attributes;
    attributes.font = Font::named("HelveticaNeue-Bold", size);
    attributes.foregroundColor = Color::black();
    return AttributedString(text, attributes);
}

}  // namespace

TEST(PdfDocument, TwoPagesWithTextAndAnImage) {
    testsupport::TempDataRoot root;
    PdfDocument pdf;
    Canvas& first = pdf.beginPage({612, 792});
    drawText(first, label("Mood Report", 24), Rect(50, 100, 400, 40));
    first.setFillColor(Color::lightGray());
    first.fillRect(Rect(50, 150, 512, 0.25));

    // The first page is never ended explicitly: beginning another one has to close it, and
    // finishing closes the last.
    Canvas& second = pdf.beginPage({300, 400});
    drawText(second, label("Second page", 16), Rect(20, 20, 260, 30));
    BitmapContext photo({40, 30}, 1, true);
    photo.canvas().setFillColor(Color(0.2, 0.5, 0.8));
    photo.canvas().fillEllipse(Rect(5, 5, 30, 20));
    // The 40 x 30 picture is stretched over an 89 point square with rounded corners; save and
    // restore keep that clip from reaching later drawing on the page.
    second.save();
    second.clip(Path::roundedRect(Rect(20, 60, 89, 89), 4));
    second.drawImage(photo.image(), Rect(20, 60, 89, 89));
    second.restore();
    EXPECT_EQ(pdf.pageCount(), 2);

    const std::string path = root.path() + "/report.pdf";
    foundation::Error error;
    ASSERT_TRUE(pdf.writeToFile(path, &error)) << error.description;
    auto bytes = foundation::contentsOfFile(path);
    // An assertion, because the next line reads five bytes through the result and must not run on
    // a missing or short file.
    ASSERT_TRUE(bytes && bytes->size() > 100);
    EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 5), "%PDF-");

    // Giving a page range makes pdfinfo print one size line per page. The searched strings repeat
    // its column padding exactly.
    const std::string info = run("pdfinfo -f 1 -l 2 '" + path + "' 2>&1");
    EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
    EXPECT_NE(info.find("Page    1 size:  612 x 792 pts"), std::string::npos) << info;
    EXPECT_NE(info.find("Page    2 size:  300 x 400 pts"), std::string::npos) << info;
    const std::string text = run("pdftotext '" + path + "' - 2>&1");
    EXPECT_NE(text.find("Mood Report"), std::string::npos) << text;
    EXPECT_NE(text.find("Second page"), std::string::npos) << text;
    const std::string images = run("pdfimages -list '" + path + "' 2>&1");
    // The page number is the listing's first, right-aligned column, so the leading newline ties
    // the match to that column.
    EXPECT_NE(images.find("\n   2 "), std::string::npos) << images;  // an image on page 2

    // The document is finished: no page can be added afterwards, and finishing again answers the same bytes.
    Canvas& late = pdf.beginPage({100, 100});
    late.fillRect(Rect(0, 0, 10, 10));
    EXPECT_EQ(pdf.finish(), *bytes);
}

TEST(PdfDocument, EmptyDocumentStillHasOnePage) {
    PdfDocument pdf;
    // No page was begun, so the single page expected below has to come from finish itself.
    std::vector<std::uint8_t> bytes = pdf.finish();
    ASSERT_FALSE(bytes.empty());
    testsupport::TempDataRoot root;
    const std::string path = root.path() + "/empty.pdf";
    ASSERT_TRUE(foundation::writeFileAtomically(path, bytes));
    EXPECT_NE(run("pdfinfo '" + path + "' 2>&1").find("Pages:           1"), std::string::npos);
}

namespace {

// Four quadrants of their own colours, so a turn or a cut shows in which colour lands where.
Image quadrants(int width, int height) {
    BitmapContext bitmap({double(width), double(height)}, 1, true);
    Canvas& c = bitmap.canvas();
    const Color colours[] = {Color(0.9, 0.1, 0.1), Color(0.1, 0.8, 0.1), Color(0.1, 0.1, 0.9), Color(0.9, 0.9, 0.1)};
    for (int i = 0; i < 4; ++i) {
        c.setFillColor(colours[i]);
        // The remainder picks the column and the quotient the row: for 60 x 40, i = 1 fills the
        // top right and i = 3 fills (30, 20, 30, 20).
        c.fillRect(Rect(i % 2 ? width / 2.0 : 0, i / 2 ? height / 2.0 : 0, width / 2.0, height / 2.0));
    }
    return bitmap.image();
}

// Compares the three low bytes one by one and ignores bits 24 to 31. The casts to int come before
// the subtraction, which would otherwise wrap for unsigned values.
bool near(std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int shift : {0, 8, 16}) {
        if (std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > tolerance) return false;
    }
    return true;
}

}  // namespace

TEST(PdfDocument, JpegImageIsEmbeddedAsItsFileTurnedAndCutByTransformAndClip) {
    testsupport::TempDataRoot root;
    // Stored 60 x 40, to be turned a quarter clockwise: shown 40 x 60.
    const std::vector<std::uint8_t> jpeg = encodeJPEG(quadrants(60, 40).withOrientation(ImageOrientation::Right), 0.95);
    ASSERT_FALSE(jpeg.empty());
    const Image photo = decodeJPEG(jpeg);
    ASSERT_TRUE(photo.jpegSource());
    EXPECT_EQ(photo.jpegSource()->bytes, jpeg);
    EXPECT_EQ(photo.orientation(), ImageOrientation::Right);
    // Copies keep the file; new pixels do not.
    EXPECT_EQ(photo.withScale(2).jpegSource(), photo.jpegSource());
    EXPECT_FALSE(photo.upright().jpegSource());
    EXPECT_FALSE(photo.cropped(0, 0, 10, 10).jpegSource());

    // The centred square (rows 10..50 of the shown image) into the box (20, 20, 80, 80), on two pages.
    const Rect box(20, 20, 80, 80);
    PdfDocument pdf;
    for (int page = 0; page < 2; ++page) {
        Canvas& canvas = pdf.beginPage({200, 200});
        CanvasStateSaver saver(canvas);
        canvas.clip(Path::roundedRect(box, 4));
        // The 40 x 60 upright picture is drawn at twice its size. The clip shows y from 20 to 100,
        // which is picture rows 10 to 50.
        canvas.drawImage(photo, Rect(20, 0, 80, 120));
    }
    const std::vector<std::uint8_t> bytes = pdf.finish();
    const std::string path = root.path() + "/photo.pdf";
    ASSERT_TRUE(foundation::writeFileAtomically(path, bytes));

    // The file's bytes stand in the document, once for both pages.
    const auto at = std::search(bytes.begin(), bytes.end(), jpeg.begin(), jpeg.end());
    ASSERT_NE(at, bytes.end());
    EXPECT_EQ(std::search(at + 1, bytes.end(), jpeg.begin(), jpeg.end()), bytes.end());
    const std::string list = run("pdfimages -list '" + path + "' 2>&1");
    int jpegs = 0;
    // pdfimages prints a row for each use of an image, so two rows agree with the single stored
    // copy found above.
    for (size_t p = list.find(" jpeg "); p != std::string::npos; p = list.find(" jpeg ", p + 1)) ++jpegs;
    EXPECT_EQ(jpegs, 2) << list;

    // The page shows what the upright picture's centred square would.
    run("pdftoppm -r 72 -f 1 -l 1 -png '" + path + "' '" + root.path() + "/page'");
    const Image shown = loadImageFile(root.path() + "/page-1.png");
    ASSERT_FALSE(shown.isNull());
    const Image upright = quadrants(60, 40).withOrientation(ImageOrientation::Right).upright();
    for (int y = 30; y <= 90; y += 15) {
        for (int x = 30; x <= 90; x += 15) {
            if (x == 60 || y == 60) continue;  // the quadrants' seams
            // At 72 dpi a pixel is a point, so this undoes the drawing: (30, 45) comes from column
            // 5 and row 12 + 10 = 22, where 10 is the number of rows hidden above the clip.
            const std::uint32_t expected = upright.pixel((x - 20) / 2, (y - 20) / 2 + 10);
            EXPECT_TRUE(near(shown.pixel(x, y), expected, 24))
                << x << "," << y << ": " << std::hex << shown.pixel(x, y) << " vs " << expected;
        }
    }
    // Outside the clip the page stays white.
    EXPECT_TRUE(near(shown.pixel(10, 60), 0xffffffff, 2));
    // This point lies within the drawn rectangle, which reaches y = 120, but below the clip's edge
    // at 100, so only the clip keeps it white.
    EXPECT_TRUE(near(shown.pixel(60, 110), 0xffffffff, 2));
}

TEST(PdfDocument, RecordingDocumentKeepsEachPagesOperations) {
    RecordingDocument document;
    // Both names refer to one object: pages are drawn through the interface, and the recordings
    // are read through the concrete type.
    PageDocument& pages = document;
    pages.beginPage({612, 792}).fillRect(Rect(1, 2, 3, 4));
    Canvas& second = pages.beginPage({300, 400});
    second.fillRect(Rect(5, 6, 7, 8));
    second.fillRect(Rect(9, 10, 11, 12));
    pages.endPage();
    ASSERT_EQ(pages.pageCount(), 2);
    EXPECT_EQ(document.pageSize(1).width, 300);
    ASSERT_EQ(document.page(0).operations().size(), 1u);
    EXPECT_EQ(document.page(0).operations()[0].rect, Rect(1, 2, 3, 4));
    EXPECT_EQ(document.page(1).operations().size(), 2u);
}
