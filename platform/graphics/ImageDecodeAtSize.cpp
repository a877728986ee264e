/*
 * Decodes images no larger than a wanted shown size needs. A JPEG is first decoded at the smallest
 * eighth that still covers that size, which saves memory and time; a PNG, or a JPEG whose scaled
 * decode fails as corrupt, is decoded whole and then drawn smaller. Nothing is enlarged on the
 * covering path, so a small image comes back at its own size. Thumbnails add a last step that
 * scales and crops the covering image to the exact size.
 */
#include "platform/graphics/ImageDecodeAtSize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/foundation/FileManager.h"
#include "platform/graphics/DecodeHeld.h"
#include "platform/graphics/Exif.h"
#include "platform/graphics/JpegErrors.h"

namespace graphics {

namespace {

Image fail(foundation::Error* error, ImageCodecErrorCode code, const std::string& text) {
    if (error) *error = foundation::Error(kImageCodecErrorDomain, code, text);
    return {};
}

// Keeps NaN, infinite, zero and negative sizes out of the ratios and the casts to integer sizes
// further down.
bool wantedIsUsable(Size wanted) {
    return std::isfinite(wanted.width) && std::isfinite(wanted.height) && wanted.width > 0 && wanted.height > 0;
}

bool isJPEG(std::span<const std::uint8_t> data) { return data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF; }

// libjpeg-turbo rounds a scaled side up.
long scaledSide(long side, int numerator) { return (side * numerator + 7) / 8; }

// Carried through the decode job as an untyped pointer and read back by scaleCovering, so it must
// stay alive until runJpegDecode returns.
struct ScaleWanted {
    ImageOrientation orientation;
    Size wanted;
};

int scaleCovering(int storedWidth, int storedHeight, const void* context) {
    const auto& want = *static_cast<const ScaleWanted*>(context);
    return jpegScaleNumeratorCovering(storedWidth, storedHeight, want.orientation, want.wanted);
}

Image decodeJPEGCovering(std::span<const std::uint8_t> data, Size wanted, foundation::Error* error,
                         const DecodeLimits& limits) {
    if (data.size() > limits.maxBytes) return fail(error, ImageCodecTooLarge, "the JPEG data is too large");
    PixelBuffer pixels;
    DecodeBudget::Reservation held;
    // The orientation is needed before the decode, because it decides which stored side has to
    // cover which wanted side.
    const ScaleWanted want{jpegExifOrientation(data).value_or(ImageOrientation::Up), wanted};
    // An empty function: no second bitmap follows on this path. It needs a name because the job
    // keeps its address.
    const ExtraDecodeBytes none;
    jpeg::JpegDecodeJob job;
    jpeg::initErrors(job.errors);
    job.limits = &limits;
    job.held = &held;
    job.extraBytes = &none;
    job.pixels = &pixels;
    job.width = job.height = 0;
    job.scale = scaleCovering;
    job.scaleContext = &want;
    if (!jpeg::runJpegDecode(job, data.data(), data.size())) return jpeg::failedJpegDecode(job, data.size(), error);
    // The file is not attached as the JPEG source, since these pixels may be a reduced decode of
    // it.
    return Image::fromPixels(job.width, job.height, job.width * 4, std::move(pixels), 1, want.orientation);
}

// The scale down of a whole image of this shown size to the smallest size covering `wanted`; 1 or more
// when the whole image is no larger.
double coveringFactor(double width, double height, Size wanted) { return std::max(wanted.width / width, wanted.height / height); }

Size coveringSize(double width, double height, double factor) {
    // The small subtraction stops a product a hair above a whole number from rounding up a pixel
    // too far. For 4000 x 3000 covering 800 x 500 the factor is 0.2 and the result 800 x 600.
    return {std::max(1.0, std::ceil(width * factor - 1e-9)), std::max(1.0, std::ceil(height * factor - 1e-9))};
}

}  // namespace

// Finds the smallest numerator over 8 whose rounded-up sides both cover the wanted size. A stored
// 4000 x 3000 wanted at 800 x 600 fails at 1 (500 x 375) and passes at 2 (1000 x 750). If no
// reduction covers it, or the size is unusable, the answer is 8, the full image.
int jpegScaleNumeratorCovering(int storedWidth, int storedHeight, ImageOrientation orientation, Size wanted) {
    if (!wantedIsUsable(wanted)) return 8;
    // The wanted size is as shown, but libjpeg scales the stored image: 300 x 400 shown with
    // orientation Right needs 400 x 300 stored.
    const bool swap = orientationSwapsAxes(orientation);
    const double wantedStoredWidth = swap ? wanted.height : wanted.width;
    const double wantedStoredHeight = swap ? wanted.width : wanted.height;
    for (int n = 1; n < 8; ++n) {
        if (double(scaledSide(storedWidth, n)) >= wantedStoredWidth && double(scaledSide(storedHeight, n)) >= wantedStoredHeight)
            return n;
    }
    return 8;
}

// The result covers the wanted size when the image is big enough, but its exact size depends on
// the path: a scaled JPEG stays at its eighth, while a whole decode is reduced to the smallest
// covering size.
Image decodeImageCovering(std::span<const std::uint8_t> data, Size wanted, foundation::Error* error,
                          const DecodeLimits& limits) {
    if (!wantedIsUsable(wanted)) return fail(error, ImageCodecUnsupported, "the wanted size is not positive");
    if (isJPEG(data)) {
        // A separate error, so that a failed first attempt leaves nothing in the caller's error if
        // the second succeeds. Refusals other than corrupt data are final, as a whole decode would
        // meet the same checks.
        foundation::Error scaledError;
        Image scaled = decodeJPEGCovering(data, wanted, &scaledError, limits);
        // Some files the scaled IDCT refuses still decode whole: those take the PNG road below.
        if (!scaled.isNull() || scaledError.code != ImageCodecCorrupt) {
            if (error && scaled.isNull()) *error = scaledError;
            return scaled;
        }
    }
    // The whole bitmap stays counted in the budget until its scaled copy is made, and the copy with it.
    DecodeBudget::Reservation held;
    const bool swap = isJPEG(data) && orientationSwapsAxes(jpegExifOrientation(data).value_or(ImageOrientation::Up));
    // Predicts the size of the scaled copy from the header, so both bitmaps are reserved together.
    // It must follow the same steps as the code after the decode, or the reservation will not
    // match the copy.
    const ExtraDecodeBytes copyBytes = [wanted, swap](int storedWidth, int storedHeight) -> std::size_t {
        const double w = swap ? storedHeight : storedWidth, h = swap ? storedWidth : storedHeight;
        const double factor = coveringFactor(w, h, wanted);
        if (factor >= 1) return 0;
        const Size copy = coveringSize(w, h, factor);
        return std::size_t(copy.width) * std::size_t(copy.height) * 4;
    };
    Image whole = decodeImageHeld(data, error, limits, held, copyBytes);
    if (whole.isNull()) return whole;
    const double w = whole.size().width, h = whole.size().height;
    const double factor = coveringFactor(w, h, wanted);
    // Already no larger than needed, so it is returned as decoded, with its orientation still only
    // attached.
    if (factor >= 1) return whole;
    return scaledToFill(whole, coveringSize(w, h, factor));
}

Image loadImageFileCovering(const std::string& path, Size wanted, foundation::Error* error, const DecodeLimits& limits) {
    std::optional<foundation::Bytes> bytes = readImageFileWithin(path, limits, error);
    return bytes ? decodeImageCovering(*bytes, wanted, error, limits) : Image();
}

Image loadThumbnailFile(const std::string& path, Size size, foundation::Error* error, const DecodeLimits& limits) {
    std::optional<foundation::Bytes> bytes = readImageFileWithin(path, limits, error);
    return bytes ? decodeThumbnail(*bytes, size, error, limits) : Image();
}

// A 4000 x 3000 JPEG for a 200 x 200 thumbnail is decoded at 500 x 375, then scaled by 200 / 375
// to about 267 x 200, and some 33 pixels are cut from each side. An image smaller than the
// thumbnail is enlarged here.
Image decodeThumbnail(std::span<const std::uint8_t> data, Size size, foundation::Error* error, const DecodeLimits& limits) {
    Image covering = decodeImageCovering(data, size, error, limits);
    if (covering.isNull()) return covering;
    Image thumbnail = scaledToFill(covering, size);
    if (thumbnail.isNull()) return fail(error, ImageCodecTooLarge, "no bitmap for the thumbnail");
    return thumbnail;
}

}  // namespace graphics
