// Thumbnails for the photo picker's grid: 200 JPEG photos of 4032 x 3024 (made once, in a temporary folder)
// brought to the cell's pixel size by the picker's own loader (scaled IDCT, then the fill scaling) on one
// thread, against bare libjpeg-turbo decoding each whole photo into the bitmap format and the same scaling,
// also on one thread. The loader's cache is emptied before each run, so every thumbnail is made anew.
#include <benchmark/benchmark.h>
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/services/ImagePickerThumbnailLoader.h"

namespace {

constexpr int kWidth = 4032, kHeight = 3024, kPhotos = 200;
// A cell of the grid on a 390-point phone at scale 3.
const graphics::Size kCellPixels{285, 285};

// A few photo-like pictures, written 200 times under their own names.
struct Library {
    std::string folder;
    std::vector<services::LibraryItem> items;
    Library() {
        char pattern[] = "/tmp/photo-picker-bench-XXXXXX";
        folder = ::mkdtemp(pattern) ? pattern : "/tmp";
        std::vector<std::vector<std::uint8_t>> variants;
        for (int v = 0; v < 4; ++v) {
            std::vector<std::uint8_t> px(std::size_t(kWidth) * kHeight * 4);
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    std::uint8_t* p = &px[(std::size_t(y) * kWidth + x) * 4];
                    p[0] = std::uint8_t(128 + 127 * std::sin(x * 0.01 * (v + 1) + y * 0.002));
                    p[1] = std::uint8_t((x * 255) / kWidth);
                    p[2] = std::uint8_t(((x ^ (y + v * 7)) & 31) * 4 + (y * 127) / kHeight);
                    p[3] = 255;
                }
            variants.push_back(graphics::encodeJPEG(graphics::Image::fromPixels(kWidth, kHeight, kWidth * 4, std::move(px)), 0.9));
        }
        for (int i = 0; i < kPhotos; ++i) {
            const std::string path = folder + "/IMG_" + std::to_string(1000 + i) + ".jpg";
            foundation::writeFileAtomically(path, variants[std::size_t(i) % variants.size()]);
        }
        items = services::listLibraryImages(folder);
    }
    ~Library() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

const Library& library() {
    static const Library instance;
    return instance;
}

void pickerLoader(benchmark::State& state) {
    const auto& items = library().items;
    services::ImagePickerThumbnailLoader loader(1);
    for (auto _ : state) {
        loader.clearCache();
        for (const auto& item : items)
            loader.load(item, kCellPixels, [](const graphics::Image& thumb) { benchmark::DoNotOptimize(thumb.data()); });
        loader.waitUntilIdle();
    }
    if (loader.cacheCount() != items.size()) state.SkipWithError("not every thumbnail was made");
}

graphics::Image bareDecode(const std::vector<std::uint8_t>& bytes) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    const int width = int(cinfo.output_width), height = int(cinfo.output_height);
    const std::size_t stride = std::size_t(width) * 4;
    graphics::PixelBuffer pixels(stride * std::size_t(height));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels.data() + stride * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return graphics::Image::fromPixels(width, height, int(stride), std::move(pixels));
}

void bareFullDecode(benchmark::State& state) {
    const auto& items = library().items;
    for (auto _ : state) {
        for (const auto& item : items) {
            auto bytes = foundation::contentsOfFile(item.path);
            graphics::Image thumb = graphics::scaledToFill(bareDecode(*bytes), kCellPixels);
            benchmark::DoNotOptimize(thumb.data());
        }
    }
}

}  // namespace

BENCHMARK(pickerLoader)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(bareFullDecode)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    library();
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.ratioRow("Picker thumbnails of 200 JPEGs 4032x3024 / full libjpeg-turbo decode + scaling", "pickerLoader",
                      "bareFullDecode", 0.3, benchsupport::Clock::Real);
    benchmark::Shutdown();
    return 0;
}
