// Thumbnails for the photo picker's grid: 200 JPEG photos of 4032 x 3024 (made once, in a temporary folder)
// brought to the cell's pixel size by the picker's own loader (scaled IDCT, then the fill scaling) on one
// thread, against bare libjpeg-turbo decoding each whole photo into the bitmap format and the same scaling,
// also on one thread. The loader's cache is emptied before each run, so every thumbnail is made anew.
// Then, once: the most heap memory the loader holds, one thread per core as in the app, while it makes the
// thumbnails of twelve small PNG files of 10950 x 10950 pixels (each decoded whole, 480 MB of pixels).
#include <benchmark/benchmark.h>
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <png.h>

#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/HeapTally.h"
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

// A PNG of bands of colour, written a row at a time (the bench never holds its pixels): a few hundred KB.
bool writeBandedPng(const std::string& path, int side) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_byte> row(std::size_t(side) * 3);
    bool ok = info != nullptr;
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, png_uint_32(side), png_uint_32(side), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < side; ++y) {
            const png_byte band = png_byte((y / 512) * 23);
            for (int x = 0; x < side; ++x) {
                row[std::size_t(x) * 3] = band;
                row[std::size_t(x) * 3 + 1] = png_byte(x / 512 * 11);
                row[std::size_t(x) * 3 + 2] = 128;
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
    } else {
        ok = false;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && ok;
}

// The picker's thumbnails of twelve 10950 x 10950 PNGs at once: the most heap held, in MB, or -1 when one of
// them was not made.
double hugePngThumbnailsPeakMegabytes() {
    constexpr int kSide = 10950, kFiles = 12;
    char pattern[] = "/tmp/photo-picker-huge-XXXXXX";
    const std::string folder = ::mkdtemp(pattern) ? pattern : "/tmp";
    bool written = writeBandedPng(folder + "/huge-0.png", kSide);
    for (int i = 1; i < kFiles && written; ++i) {
        std::error_code error;
        written = std::filesystem::copy_file(folder + "/huge-0.png", folder + "/huge-" + std::to_string(i) + ".png", error);
    }
    double megabytes = -1;
    if (written) {
        const auto items = services::listLibraryImages(folder);
        services::ImagePickerThumbnailLoader loader;
        std::atomic<int> made{0};
        const std::size_t before = benchsupport::startPeak();
        for (const auto& item : items)
            loader.load(item, kCellPixels, [&](const graphics::Image& thumb) { made += thumb.isNull() ? 0 : 1; });
        loader.waitUntilIdle();
        const double peak = double(benchsupport::gPeakBytes - before);
        std::printf("twelve 10950 x 10950 PNG thumbnails: %d made, %.0f bytes held at once\n", made.load(), peak);
        if (made == kFiles) megabytes = peak / 1e6;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return megabytes;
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
    const double peak = hugePngThumbnailsPeakMegabytes();
    benchsupport::RatioReporter::valueRow("Picker thumbnails of 12 PNGs 10950x10950: peak heap (MB)", peak, "under 600",
                                          peak >= 0 && peak < 600);
    benchmark::Shutdown();
    return 0;
}
