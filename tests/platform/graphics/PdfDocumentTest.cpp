#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/foundation/FileManager.h"
#include "platform/graphics/AttributedString.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/PdfDocument.h"
#include "platform/graphics/TextLayout.h"
#include "tests/support/TempDataRoot.h"

using namespace graphics;

namespace {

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

    Canvas& second = pdf.beginPage({300, 400});
    drawText(second, label("Second page", 16), Rect(20, 20, 260, 30));
    BitmapContext photo({40, 30}, 1, true);
    photo.canvas().setFillColor(Color(0.2, 0.5, 0.8));
    photo.canvas().fillEllipse(Rect(5, 5, 30, 20));
    second.save();
    second.clip(Path::roundedRect(Rect(20, 60, 89, 89), 4));
    second.drawImage(photo.image(), Rect(20, 60, 89, 89));
    second.restore();
    EXPECT_EQ(pdf.pageCount(), 2);

    const std::string path = root.path() + "/report.pdf";
    foundation::Error error;
    ASSERT_TRUE(pdf.writeToFile(path, &error)) << error.description;
    auto bytes = foundation::contentsOfFile(path);
    ASSERT_TRUE(bytes && bytes->size() > 100);
    EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 5), "%PDF-");

    const std::string info = run("pdfinfo -f 1 -l 2 '" + path + "' 2>&1");
    EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
    EXPECT_NE(info.find("Page    1 size:  612 x 792 pts"), std::string::npos) << info;
    EXPECT_NE(info.find("Page    2 size:  300 x 400 pts"), std::string::npos) << info;
    const std::string text = run("pdftotext '" + path + "' - 2>&1");
    EXPECT_NE(text.find("Mood Report"), std::string::npos) << text;
    EXPECT_NE(text.find("Second page"), std::string::npos) << text;
    const std::string images = run("pdfimages -list '" + path + "' 2>&1");
    EXPECT_NE(images.find("\n   2 "), std::string::npos) << images;  // an image on page 2

    // The document is finished: no page can be added afterwards, and finishing again answers the same bytes.
    Canvas& late = pdf.beginPage({100, 100});
    late.fillRect(Rect(0, 0, 10, 10));
    EXPECT_EQ(pdf.finish(), *bytes);
}

TEST(PdfDocument, EmptyDocumentStillHasOnePage) {
    PdfDocument pdf;
    std::vector<std::uint8_t> bytes = pdf.finish();
    ASSERT_FALSE(bytes.empty());
    testsupport::TempDataRoot root;
    const std::string path = root.path() + "/empty.pdf";
    ASSERT_TRUE(foundation::writeFileAtomically(path, bytes));
    EXPECT_NE(run("pdfinfo '" + path + "' 2>&1").find("Pages:           1"), std::string::npos);
}
