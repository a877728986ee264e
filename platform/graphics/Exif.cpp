/*
 * Finds the orientation a JPEG records and builds the smallest Exif body that records one.
 * jpegExifOrientation walks the marker segments up to the first Exif one and hands the bytes
 * behind its identifier to orientationInTiff, which searches IFD0 through a TiffReader. The reader
 * learns the byte order in readHeader, so that call has to come before any other read. Failure
 * travels back as false from the reader and as nullopt from the functions, and a damaged structure
 * ends the search instead of being skipped.
 */
#include "platform/graphics/Exif.h"

#include <cstring>
#include <iterator>

namespace graphics {

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

// Reads a TIFF structure held in `tiff`, in its own byte order.
class TiffReader {
public:
    explicit TiffReader(std::span<const std::uint8_t> tiff) : data_(tiff) {}

    // The byte order is settled before the magic number is read, because u16 and u32 depend on
    // little_. After "II" the bytes 2A 00 read as 42; after "MM" the same value has to be stored
    // as 00 2A.
    bool readHeader(std::uint32_t& ifdOffset) {
        if (data_.size() < 8) return false;
        if (data_[0] == 'I' && data_[1] == 'I')
            little_ = true;
        else if (data_[0] == 'M' && data_[1] == 'M')
            little_ = false;
        else
            return false;
        std::uint16_t magic;
        return u16(2, magic) && magic == 42 && u32(4, ifdOffset);
    }

    bool u16(std::size_t at, std::uint16_t& value) const {
        // The offset is compared with the size first, so the unsigned subtraction cannot wrap when
        // an offset from the file points past the end.
        if (at > data_.size() || data_.size() - at < 2) return false;
        value = little_ ? std::uint16_t(data_[at] | data_[at + 1] << 8) : std::uint16_t(data_[at] << 8 | data_[at + 1]);
        return true;
    }

    bool u32(std::size_t at, std::uint32_t& value) const {
        if (at > data_.size() || data_.size() - at < 4) return false;
        const std::uint8_t* p = data_.data() + at;
        value = little_ ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                              std::uint32_t(p[3]) << 24
                        : std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
                              std::uint32_t(p[3]);
        return true;
    }

private:
    std::span<const std::uint8_t> data_;
    bool little_ = true;
};

std::optional<ImageOrientation> orientationInTiff(std::span<const std::uint8_t> tiff) {
    TiffReader reader(tiff);
    std::uint32_t ifd;
    std::uint16_t count;
    if (!reader.readHeader(ifd) || !reader.u16(ifd, count)) return std::nullopt;
    for (std::uint32_t i = 0; i < count; ++i) {
        // An IFD is a two-byte count followed by 12-byte entries: tag at 0, type at 2, count at 4,
        // value at 8. With the IFD at 8, entry 0 starts at 10 and entry 1 at 22.
        const std::size_t entry = std::size_t(ifd) + 2 + 12 * std::size_t(i);
        std::uint16_t tag, type;
        std::uint32_t n;
        if (!reader.u16(entry, tag) || !reader.u16(entry + 2, type) || !reader.u32(entry + 4, n)) return std::nullopt;
        if (tag != kOrientationTag) continue;
        std::uint32_t value = 0;
        if (n < 1) return std::nullopt;
        // A SHORT has to be read as two bytes. In a big-endian file, orientation 6 is stored as 00
        // 06 00 00, which would read as 393216 if taken as a LONG.
        if (type == 3) {  // SHORT, stored in the first two bytes of the value field
            std::uint16_t v;
            if (!reader.u16(entry + 8, v)) return std::nullopt;
            value = v;
        } else if (type == 4) {  // LONG
            if (!reader.u32(entry + 8, value)) return std::nullopt;
        } else {
            return std::nullopt;
        }
        if (value < 1 || value > 8) return std::nullopt;
        return ImageOrientation(int(value));
    }
    return std::nullopt;
}

}  // namespace

std::optional<ImageOrientation> jpegExifOrientation(std::span<const std::uint8_t> jpeg) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size()) {
        if (jpeg[pos] != 0xFF) return std::nullopt;
        const std::uint8_t marker = jpeg[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // end of image, start of scan
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // markers without a length
            pos += 2;
            continue;
        }
        const std::size_t length = std::size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3];
        // The length counts its own two bytes but not the marker, so 2 means an empty body. The
        // loop condition guarantees four bytes from pos, which keeps the subtraction from
        // wrapping.
        if (length < 2 || length > jpeg.size() - pos - 2) return std::nullopt;
        const std::span<const std::uint8_t> body = jpeg.subspan(pos + 4, length - 2);
        if (marker == 0xE1 && body.size() >= sizeof kExifHeader &&
            std::memcmp(body.data(), kExifHeader, sizeof kExifHeader) == 0) {
            // The first Exif segment decides; a later APP1 (XMP) carries no TIFF.
            return orientationInTiff(body.subspan(sizeof kExifHeader));
        }
        pos += 2 + length;
    }
    return std::nullopt;
}

std::vector<std::uint8_t> exifSegmentForOrientation(ImageOrientation orientation) {
    // The value fits one byte, and the three zeros after v fill the rest of the four-byte value
    // field.
    const auto v = std::uint8_t(int(orientation));
    const std::uint8_t segment[] = {
        'E', 'x', 'i', 'f', 0, 0,                  // APP1 identifier
        'I', 'I', 42, 0, 8, 0, 0, 0,               // little-endian TIFF header, IFD0 at 8
        1, 0,                                      // one entry
        0x12, 0x01, 3, 0, 1, 0, 0, 0, v, 0, 0, 0,  // orientation, SHORT, count 1, value
        0, 0, 0, 0,                                // no next IFD
    };
    return std::vector<std::uint8_t>(std::begin(segment), std::end(segment));
}

}  // namespace graphics
