/*
 * Turns JPEG and PNG bytes into premultiplied ARGB32 bitmaps and writes bitmaps back as JPEG or
 * PNG. A decode checks the byte count and signature, reads the header, tests the claimed size
 * against DecodeLimits, reserves room in the shared DecodeBudget, and only then allocates and
 * fills the pixels. The Held variants leave the reservation with the caller, so it can outlast the
 * decode; the plain ones drop it on return. libjpeg reports errors by a long jump, so each JPEG
 * run keeps its state in a job struct owned by the calling function.
 */
#include "platform/graphics/ImageCodec.h"

// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/foundation/FileManager.h"
#include "platform/graphics/DecodeBudget.h"
#include "platform/graphics/DecodeHeld.h"
#include "platform/graphics/Exif.h"
#include "platform/graphics/JpegErrors.h"

namespace graphics {

namespace {
// The sides are tested before the product, so width * height is at most 32767 squared under the
// default limits and cannot overflow 64 bits. The last test ties the claim to the file's length:
// with the default ratio of 8256, a 100-byte file may claim at most 825,600 pixels.
bool withinLimits(std::uint64_t width, std::uint64_t height, std::size_t dataSize, const DecodeLimits& limits) {
    return width > 0 && height > 0 && width <= std::uint64_t(limits.maxSide) &&
           height <= std::uint64_t(limits.maxSide) && width * height <= limits.maxPixels &&
           width * height <= std::uint64_t(dataSize) * limits.maxPixelsPerByte;
}

// The same text for every format, so a refusal reads alike whatever the file was.
std::string tooLargeText(const char* format, std::uint64_t width, std::uint64_t height, std::size_t dataSize) {
    return std::string("the ") + format + " image is too large: " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels from " + std::to_string(dataSize) + " bytes";
}
}  // namespace

namespace jpeg {

namespace {

// The output bitmap, and for a file of several scans the whole image's coefficients that libjpeg keeps
// until the last scan (one block of 64 two-byte values per 8 x 8 samples of each component).
std::size_t jpegDecodeBytes(const jpeg_decompress_struct& cinfo) {
    // Worked example for a progressive 4000 x 3000 JPEG in 4:2:0: the bitmap takes 48,000,000
    // bytes. Luma has 500 x 376 blocks and each chroma component 250 x 188, together 282,000
    // blocks of 128 bytes, which adds 36,096,000.
    std::size_t bytes = std::size_t(cinfo.output_width) * cinfo.output_height * 4;
    if (jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&cinfo))) {
        for (int c = 0; c < cinfo.num_components; ++c) {
            const jpeg_component_info& component = cinfo.comp_info[c];
            // Block counts are rounded up to whole multiples of the sampling factor, as libjpeg
            // does when it allocates the coefficient arrays. In the example above, 375 luma rows
            // become 376.
            const auto roundUp = [](std::size_t value, int multiple) {
                return multiple > 0 ? (value + std::size_t(multiple) - 1) / std::size_t(multiple) * std::size_t(multiple) : value;
            };
            bytes += roundUp(component.width_in_blocks, component.h_samp_factor) *
                     roundUp(component.height_in_blocks, component.v_samp_factor) * sizeof(JBLOCK);
        }
    }
    return bytes;
}

// The rest of a decode once the header is read and the output chosen, under the job's setjmp.
bool readJpegPixels(jpeg_decompress_struct& cinfo, JpegErrors& errors, PixelBuffer& pixels, int& width, int& height,
                    ImageCodecErrorCode& failure) {
    // Replaces the header's size, stored earlier for the refusal text, with the output size, which
    // is smaller when a scale was chosen. The pixels belong to the caller through the reference,
    // so a jump out of libjpeg from here on does not lose them.
    jpeg_start_decompress(&cinfo);
    width = int(cinfo.output_width);
    height = int(cinfo.output_height);
    const std::size_t stride = std::size_t(width) * 4;
    try {
        pixels = PixelBuffer(stride * std::size_t(height));
    } catch (const std::bad_alloc&) {
        // The size comes from the file, so failing to allocate is reported as an ordinary refusal.
        // The libjpeg state has no destructor and must be destroyed by hand on every way out.
        failure = ImageCodecTooLarge;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // libjpeg answers missing data with a warning and made-up rows, so without the truncated flag
    // a cut-off file would pass as a complete picture.
    while (cinfo.output_scanline < cinfo.output_height && !errors.truncated) {
        JSAMPROW rows[8];
        int n = 0;
        // Offers up to 8 rows at a time, fewer at the bottom. libjpeg may fill fewer than it is
        // offered, so the pointers are worked out again from output_scanline on each round.
        for (; n < 8 && cinfo.output_scanline + n < cinfo.output_height; ++n)
            rows[n] = pixels.data() + stride * (cinfo.output_scanline + n);
        jpeg_read_scanlines(&cinfo, rows, JDIMENSION(n));
    }
    if (errors.truncated) {
        std::strcpy(errors.message, "the JPEG data ends early");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

// Runs one decode from header to pixels; the caller must have set the job's errors, limits, held,
// pixels and scale fields first. True means the pixels are complete and width and height give
// their size; on false, failure holds the reason, and the libjpeg state is gone either way.
bool runJpegDecode(JpegDecodeJob& job, const std::uint8_t* data, std::size_t size) {
    job.cinfo.err = &job.errors.manager;
    // Corrupt is the default because the jump out of libjpeg carries no code of its own; the other
    // refusals overwrite it just before they return.
    job.failure = ImageCodecCorrupt;
    // The jump target has to be in place before the first libjpeg call, since even creating the
    // decompressor can fail. The job lives in the caller's frame, so its fields are still valid
    // after a jump.
    if (setjmp(job.errors.jump)) {
        jpeg_destroy_decompress(&job.cinfo);
        return false;
    }
    jpeg_create_decompress(&job.cinfo);
    jpeg_mem_src(&job.cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&job.cinfo, TRUE);
    // Kept now so that a refusal can name the size the file claims.
    job.width = int(job.cinfo.image_width);
    job.height = int(job.cinfo.image_height);
    if (!withinLimits(job.cinfo.image_width, job.cinfo.image_height, size, *job.limits)) {
        job.failure = ImageCodecTooLarge;
        jpeg_destroy_decompress(&job.cinfo);
        return false;
    }
    // Refused here because libjpeg does not convert CMYK or YCCK to RGB, and would otherwise fail
    // later with a less helpful message.
    if (job.cinfo.jpeg_color_space == JCS_CMYK || job.cinfo.jpeg_color_space == JCS_YCCK) {
        job.failure = ImageCodecUnsupported;
        jpeg_destroy_decompress(&job.cinfo);
        return false;
    }
    job.cinfo.out_color_space = kJpegNative;
    if (job.scale) {
        // The scale is in eighths: 8 decodes at full size, 2 at a quarter of each side. It must be
        // set before the output dimensions are calculated, because the byte count below relies on
        // them.
        job.cinfo.scale_num = unsigned(job.scale(int(job.cinfo.image_width), int(job.cinfo.image_height), job.scaleContext));
        job.cinfo.scale_denom = 8;
    }
    jpeg_calc_output_dimensions(&job.cinfo);
    std::size_t bytes = jpegDecodeBytes(job.cinfo);
    // Both the pointer and the function behind it may be empty; calling an empty std::function
    // would throw. The extra bytes go into the same reservation, so the caller need not wait a
    // second time while already holding room.
    if (job.extraBytes && *job.extraBytes) bytes += (*job.extraBytes)(int(job.cinfo.output_width), int(job.cinfo.output_height));
    *job.held = DecodeBudget::shared().reserve(bytes);
    return readJpegPixels(job.cinfo, job.errors, *job.pixels, job.width, job.height, job.failure);
}

// Builds the error for a job that returned false and answers a null Image, so callers can return
// the result directly. A libjpeg message is used only for corrupt data, with a general text when
// that message is empty.
Image failedJpegDecode(const JpegDecodeJob& job, std::size_t dataSize, foundation::Error* error) {
    if (!error) return {};
    std::string what = job.failure == ImageCodecTooLarge      ? tooLargeText("JPEG", job.width, job.height, dataSize)
                       : job.failure == ImageCodecUnsupported ? "CMYK JPEG images are not supported"
                                                              : job.errors.message;
    *error = foundation::Error(kImageCodecErrorDomain, job.failure, what.empty() ? "damaged JPEG data" : what);
    return {};
}

}  // namespace jpeg

namespace {

using jpeg::JpegErrors;
using jpeg::initErrors;

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr J_COLOR_SPACE kJpegNative = JCS_EXT_BGRA;   // cairo's ARGB32 in memory
// The same layout with the fourth byte ignored, used for encoding because JPEG has no alpha.
constexpr J_COLOR_SPACE kJpegNativeX = JCS_EXT_BGRX;
constexpr png_uint_32 kPngNative = PNG_FORMAT_BGRA;
#else
constexpr J_COLOR_SPACE kJpegNative = JCS_EXT_ARGB;
constexpr J_COLOR_SPACE kJpegNativeX = JCS_EXT_XRGB;
constexpr png_uint_32 kPngNative = PNG_FORMAT_ARGB;
#endif

// Answers a null Image so that a refusal is one return statement; callers with another return type
// use it only to set the error.
Image fail(foundation::Error* error, ImageCodecErrorCode code, const std::string& text) {
    if (error) *error = foundation::Error(kImageCodecErrorDomain, code, text);
    return {};
}


// State of one encode, held by encodeJPEG so that it survives a jump out of libjpeg. The output
// buffer is allocated by libjpeg with malloc, not new.
struct JpegEncodeJob {
    jpeg_compress_struct cinfo;
    JpegErrors errors;
    unsigned char* out;
    unsigned long outSize;
};

// Compresses the stored rows as they are, without turning them. Premultiplied colours with the
// alpha ignored look as if drawn over black: half-transparent white is stored as 128, 128, 128 and
// comes out mid grey.
bool runJpegEncode(JpegEncodeJob& job, const Image& image, int quality, const std::vector<std::uint8_t>& exif) {
    job.cinfo.err = &job.errors.manager;
    job.out = nullptr;
    job.outSize = 0;
    if (setjmp(job.errors.jump)) {
        jpeg_destroy_compress(&job.cinfo);
        return false;
    }
    jpeg_create_compress(&job.cinfo);
    jpeg_mem_dest(&job.cinfo, &job.out, &job.outSize);
    job.cinfo.image_width = JDIMENSION(image.pixelWidth());
    job.cinfo.image_height = JDIMENSION(image.pixelHeight());
    job.cinfo.input_components = 4;
    job.cinfo.in_color_space = kJpegNativeX;
    // The defaults depend on the input colour space, so that is set first; quality comes after,
    // because the defaults would overwrite it.
    jpeg_set_defaults(&job.cinfo);
    jpeg_set_quality(&job.cinfo, quality, TRUE);
    jpeg_start_compress(&job.cinfo, TRUE);
    // Extra markers must be written after the compressor starts and before the first row, which
    // puts the EXIF segment ahead of the image data.
    if (!exif.empty()) jpeg_write_marker(&job.cinfo, JPEG_APP0 + 1, exif.data(), static_cast<unsigned int>(exif.size()));
    const std::uint8_t* data = image.data();
    while (job.cinfo.next_scanline < job.cinfo.image_height) {
        // libjpeg only reads the input rows.
        JSAMPROW row = const_cast<JSAMPROW>(data + std::size_t(image.stride()) * job.cinfo.next_scanline);
        jpeg_write_scanlines(&job.cinfo, &row, 1);
    }
    jpeg_finish_compress(&job.cinfo);
    jpeg_destroy_compress(&job.cinfo);
    return true;
}

// The start-of-image marker and the 0xFF that opens the next marker. The length is tested first,
// so empty data is simply not a JPEG.
bool isJPEG(std::span<const std::uint8_t> data) { return data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF; }

bool isPNG(std::span<const std::uint8_t> data) {
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return data.size() >= 8 && std::memcmp(data.data(), signature, 8) == 0;
}

// libpng allocates a text chunk's declared length before it reads it, so a few damaged bytes could ask for
// gigabytes; no chunk may claim more than the data holds.
bool chunksWithinData(std::span<const std::uint8_t> data) {
    // Starts behind the 8-byte signature, so the data must have passed isPNG; with less than 8
    // bytes the subtraction below would wrap.
    std::size_t at = 8;
    while (data.size() - at >= 12) {
        const std::uint32_t length = (std::uint32_t(data[at]) << 24) | (std::uint32_t(data[at + 1]) << 16) |
                                     (std::uint32_t(data[at + 2]) << 8) | std::uint32_t(data[at + 3]);
        // A chunk has 12 bytes besides its content: length, type and checksum. Comparing by
        // subtraction avoids overflow from a huge length and keeps the position within the data.
        // In a 50-byte file the first chunk may claim at most 30 bytes.
        if (length > data.size() - at - 12) return false;
        // Bytes behind the end chunk are not looked at. A missing end chunk is not refused here
        // either; that is left to libpng.
        if (std::memcmp(data.data() + at + 4, "IEND", 4) == 0) break;
        at += 12 + length;
    }
    return true;
}

}  // namespace

Image decodeJPEG(std::span<const std::uint8_t> data, foundation::Error* error, const DecodeLimits& limits) {
    DecodeBudget::Reservation held;
    return decodeJPEGHeld(data, error, limits, held, {});
}

// Decodes at full size and leaves the budget reservation in held, for a caller that goes on
// working with the bitmap. The job points at the locals and parameters here, so it must not
// outlive this call.
Image decodeJPEGHeld(std::span<const std::uint8_t> data, foundation::Error* error, const DecodeLimits& limits,
                     DecodeBudget::Reservation& held, const std::function<std::size_t(int width, int height)>& extraBytes) {
    if (data.size() > limits.maxBytes) return fail(error, ImageCodecTooLarge, "the JPEG data is too large");
    if (!isJPEG(data)) return fail(error, ImageCodecCorrupt, "not JPEG data");
    PixelBuffer pixels;
    jpeg::JpegDecodeJob job;
    initErrors(job.errors);
    job.limits = &limits;
    job.held = &held;
    job.extraBytes = &extraBytes;
    job.pixels = &pixels;
    job.width = job.height = 0;
    job.scale = nullptr;
    job.scaleContext = nullptr;
    if (!jpeg::runJpegDecode(job, data.data(), data.size())) return jpeg::failedJpegDecode(job, data.size(), error);
    // The EXIF orientation is attached, not applied: the pixels stay as stored. Missing or
    // unreadable orientation counts as Up.
    ImageOrientation orientation = jpegExifOrientation(data).value_or(ImageOrientation::Up);
    // The whole file is copied into the image, which is right only because no scale was set and
    // the pixels are its full decode.
    return Image::fromPixels(job.width, job.height, job.width * 4, std::move(pixels), 1, orientation)
        .withJPEGSource(std::vector<std::uint8_t>(data.begin(), data.end()));
}

Image decodePNG(std::span<const std::uint8_t> data, foundation::Error* error, const DecodeLimits& limits) {
    DecodeBudget::Reservation held;
    return decodePNGHeld(data, error, limits, held, {});
}

Image decodePNGHeld(std::span<const std::uint8_t> data, foundation::Error* error, const DecodeLimits& limits,
                    DecodeBudget::Reservation& held, const std::function<std::size_t(int width, int height)>& extraBytes) {
    if (data.size() > limits.maxBytes) return fail(error, ImageCodecTooLarge, "the PNG data is too large");
    if (!isPNG(data)) return fail(error, ImageCodecCorrupt, "not PNG data");
    if (!chunksWithinData(data)) return fail(error, ImageCodecCorrupt, "damaged PNG data: a chunk runs past the end");
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    // Reads only the header, which gives the size to check before any pixel memory is taken.
    if (!png_image_begin_read_from_memory(&png, data.data(), data.size())) {
        std::string message = png.message;
        png_image_free(&png);
        return fail(error, ImageCodecCorrupt, "damaged PNG data: " + message);
    }
    if (!withinLimits(png.width, png.height, data.size(), limits)) {
        png_image_free(&png);
        return fail(error, ImageCodecTooLarge, tooLargeText("PNG", png.width, png.height, data.size()));
    }
    // Makes libpng convert whatever the file holds, such as palette, grey or 16-bit data, to four
    // 8-bit channels in the bitmap's byte order.
    png.format = kPngNative;
    const int width = int(png.width), height = int(png.height);
    const std::size_t bytes = std::size_t(width) * height * 4;
    held = DecodeBudget::shared().reserve(bytes + (extraBytes ? extraBytes(width, height) : 0));
    PixelBuffer pixels;
    try {
        pixels = PixelBuffer(bytes);
    } catch (const std::bad_alloc&) {
        png_image_free(&png);
        return fail(error, ImageCodecTooLarge, "no memory for the PNG image's " + std::to_string(bytes) + " bytes");
    }
    if (!png_image_finish_read(&png, nullptr, pixels.data(), width * 4, nullptr)) {
        std::string message = png.message;
        png_image_free(&png);
        return fail(error, ImageCodecCorrupt, "damaged PNG data: " + message);
    }
    png_image_free(&png);
    // libpng gives straight alpha; bitmaps hold it premultiplied.
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        std::uint32_t v;
        std::memcpy(&v, pixels.data() + i, 4);
        // The native formats put alpha in the top byte of the number on either byte order. Opaque
        // pixels are skipped because multiplying by 255 / 255 changes nothing.
        const std::uint32_t a = v >> 24;
        if (a == 255) continue;
        // Adding 127 rounds to the nearest value: 200 at alpha 128 gives 25727 / 255 = 100. Alpha
        // 0 turns every channel to 0.
        auto mul = [a](std::uint32_t c) { return (c * a + 127) / 255; };
        v = a << 24 | mul((v >> 16) & 255) << 16 | mul((v >> 8) & 255) << 8 | mul(v & 255);
        std::memcpy(pixels.data() + i, &v, 4);
    }
    return Image::fromPixels(width, height, width * 4, std::move(pixels));
}

Image decodeImage(std::span<const std::uint8_t> data, foundation::Error* error, const DecodeLimits& limits) {
    DecodeBudget::Reservation held;
    return decodeImageHeld(data, error, limits, held, {});
}

Image decodeImageHeld(std::span<const std::uint8_t> data, foundation::Error* error, const DecodeLimits& limits,
                      DecodeBudget::Reservation& held, const std::function<std::size_t(int width, int height)>& extraBytes) {
    if (isJPEG(data)) return decodeJPEGHeld(data, error, limits, held, extraBytes);
    if (isPNG(data)) return decodePNGHeld(data, error, limits, held, extraBytes);
    return fail(error, ImageCodecUnknownFormat, "the data is neither JPEG nor PNG");
}

// Asks for the file's size first, so an oversized file is refused without being read into memory.
// The decoders test the length again on the bytes actually read.
std::optional<foundation::Bytes> readImageFileWithin(const std::string& path, const DecodeLimits& limits, foundation::Error* error) {
    std::optional<std::uint64_t> size = foundation::fileSize(path, error);
    if (!size) return std::nullopt;
    if (*size > limits.maxBytes) {
        fail(error, ImageCodecTooLarge, "the image file is too large: " + path);
        return std::nullopt;
    }
    return foundation::contentsOfFile(path, error);
}

Image loadImageFile(const std::string& path, foundation::Error* error, const DecodeLimits& limits) {
    std::optional<foundation::Bytes> bytes = readImageFileWithin(path, limits, error);
    return bytes ? decodeImage(*bytes, error, limits) : Image();
}

std::vector<std::uint8_t> encodeJPEG(const Image& image, double quality, foundation::Error* error) {
    if (image.isNull()) {
        fail(error, ImageCodecEncodeFailed, "no image to encode");
        return {};
    }
    // NaN would pass through clamp and has no defined rounding, so it takes 75. Otherwise 0.99
    // gives 99, and anything that rounds to 0 is raised to 1, the lowest libjpeg quality, in the
    // call below.
    const int q = std::isnan(quality) ? 75 : int(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
    std::vector<std::uint8_t> exif;
    if (image.orientation() != ImageOrientation::Up) exif = exifSegmentForOrientation(image.orientation());
    JpegEncodeJob job;
    initErrors(job.errors);
    bool ok = runJpegEncode(job, image, std::max(q, 1), exif);
    std::vector<std::uint8_t> bytes;
    // The bytes are copied out only after success, since the size is not final until compression
    // finishes.
    if (ok) bytes.assign(job.out, job.out + job.outSize);
    std::free(job.out);
    if (!ok) fail(error, ImageCodecEncodeFailed, job.errors.message);
    return bytes;
}

std::vector<std::uint8_t> encodePNG(const Image& original, foundation::Error* error) {
    if (original.isNull()) {
        fail(error, ImageCodecEncodeFailed, "no image to encode");
        return {};
    }
    // The PNG is written without an orientation, so the pixels themselves have to be turned first.
    const Image image = original.upright();
    const int width = image.pixelWidth(), height = image.pixelHeight();
    std::vector<std::uint8_t> straight(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint32_t v = image.pixel(x, y);
            const std::uint32_t a = v >> 24;
            if (a != 255) {
                // Undoes the premultiplication with rounding: 100 at alpha 128 gives (25500 + 64)
                // / 128 = 199. A colour of 200 stored at that alpha was 100, so a round trip can
                // lose a step. Alpha 0 has no colour left to recover and gives 0, and the cap
                // stops a channel above its alpha from spilling into the next one.
                auto div = [a](std::uint32_t c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
                v = a << 24 | div((v >> 16) & 255) << 16 | div((v >> 8) & 255) << 8 | div(v & 255);
            }
            std::memcpy(&straight[(std::size_t(y) * width + x) * 4], &v, 4);
        }
    }
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(width);
    png.height = png_uint_32(height);
    png.format = kPngNative;
    png_alloc_size_t size = 0;
    std::vector<std::uint8_t> bytes;
    // The first call has no buffer and only reports the size needed; the second writes, and size
    // then holds the bytes really used. Empty bytes mark a failure of either call.
    if (png_image_write_to_memory(&png, nullptr, &size, 0, straight.data(), width * 4, nullptr)) {
        bytes.resize(size);
        if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, straight.data(), width * 4, nullptr))
            bytes.clear();
        else
            bytes.resize(size);
    }
    if (bytes.empty()) fail(error, ImageCodecEncodeFailed, std::string("PNG encoding failed: ") + png.message);
    png_image_free(&png);
    return bytes;
}

// Nothing is written when encoding fails, so a file already at the path is left as it was.
bool writePNGFile(const Image& image, const std::string& path, foundation::Error* error) {
    std::vector<std::uint8_t> bytes = encodePNG(image, error);
    return !bytes.empty() && foundation::writeFileAtomically(path, bytes, error);
}

}  // namespace graphics
