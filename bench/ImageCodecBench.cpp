// Decoding and encoding a 4000 x 3000 photo through graphics::Image against bare libjpeg-turbo calls doing the
// same work: the bare decode asks libjpeg-turbo for the bitmap's own pixel format (BGRA in memory, cairo's
// ARGB32) into a fresh buffer, as any decoder that hands out an image must; the bare encode reads an RGB buffer
// made before timing. Also prints the most heap memory the decode path holds at once against the size of one
// full-size bitmap.
#include <benchmark/benchmark.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/HeapTally.h"
#include "bench/RatioReporter.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/ImageCodec.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;
constexpr double kQuality = 0.99;

// A photo-like picture: smooth gradients with some detail, so the coder has real work.
const graphics::Image& photo() {
    static const graphics::Image image = [] {
        std::vector<std::uint8_t> px(std::size_t(kWidth) * kHeight * 4);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                std::uint8_t* p = &px[(std::size_t(y) * kWidth + x) * 4];
                p[0] = std::uint8_t(128 + 127 * std::sin(x * 0.01 + y * 0.002));
                p[1] = std::uint8_t((x * 255) / kWidth);
                p[2] = std::uint8_t(((x ^ y) & 31) * 4 + (y * 127) / kHeight);
                p[3] = 255;
            }
        return graphics::Image::fromPixels(kWidth, kHeight, kWidth * 4, std::move(px));
    }();
    return image;
}

const std::vector<std::uint8_t>& photoJpeg() {
    static const std::vector<std::uint8_t> bytes = graphics::encodeJPEG(photo(), kQuality);
    return bytes;
}

void imageDecode(benchmark::State& state) {
    const auto& bytes = photoJpeg();
    for (auto _ : state) {
        graphics::Image image = graphics::decodeJPEG(bytes);
        benchmark::DoNotOptimize(image.data());
    }
}

void bareDecode(benchmark::State& state) {
    const auto& bytes = photoJpeg();
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&cinfo, TRUE);
        cinfo.out_color_space = JCS_EXT_BGRA;
        jpeg_start_decompress(&cinfo);
        const std::size_t stride = std::size_t(cinfo.output_width) * 4;
        // A fresh buffer per photo, as any decoder that hands out an image needs.
        std::unique_ptr<std::uint8_t[]> bgra(new std::uint8_t[stride * cinfo.output_height]);
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = bgra.get() + stride * cinfo.output_scanline;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(bgra.get());
    }
}

void imageEncode(benchmark::State& state) {
    const graphics::Image& image = photo();
    for (auto _ : state) {
        std::vector<std::uint8_t> bytes = graphics::encodeJPEG(image, kQuality);
        benchmark::DoNotOptimize(bytes.data());
    }
}

void bareEncode(benchmark::State& state) {
    const graphics::Image& image = photo();
    std::vector<std::uint8_t> rgb(std::size_t(kWidth) * kHeight * 3);
    for (std::size_t i = 0, n = std::size_t(kWidth) * kHeight; i < n; ++i) {
        const std::uint8_t* p = image.data() + i * 4;  // B, G, R, A in memory
        rgb[i * 3] = p[2];
        rgb[i * 3 + 1] = p[1];
        rgb[i * 3 + 2] = p[0];
    }
    for (auto _ : state) {
        jpeg_compress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        unsigned char* out = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&cinfo, &out, &size);
        cinfo.image_width = kWidth;
        cinfo.image_height = kHeight;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 99, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            JSAMPROW row = rgb.data() + std::size_t(cinfo.next_scanline) * kWidth * 3;
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        std::vector<std::uint8_t> bytes(out, out + size);  // the image type also hands back a vector
        std::free(out);
        benchmark::DoNotOptimize(bytes.data());
    }
}

}  // namespace

BENCHMARK(imageDecode)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(bareDecode)->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(imageEncode)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(bareEncode)->Unit(benchmark::kMillisecond)->Iterations(6);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchsupport::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.ratioRow("JPEG decode 4000x3000 / bare libjpeg-turbo", "imageDecode", "bareDecode", 1.05);
    reporter.ratioRow("JPEG encode 4000x3000 / bare libjpeg-turbo", "imageEncode", "bareEncode", 1.05);

    // One decode on its own, from what is live before it to the most held at once while it runs.
    const auto& bytes = photoJpeg();
    const std::size_t before = benchsupport::startPeak();
    graphics::Image image = graphics::decodeJPEG(bytes);
    const double peak = static_cast<double>(benchsupport::gPeakBytes - before);
    const double full = static_cast<double>(image.stride()) * image.pixelHeight();
    std::printf("decode peak: %.0f bytes held at once, one full-size bitmap is %.0f bytes\n", peak, full);
    benchsupport::RatioReporter::valueRow("JPEG decode peak / one full-size bitmap", peak / full, "under 2 copies",
                                          !image.isNull() && peak < 2 * full);
    benchmark::Shutdown();
    return 0;
}
