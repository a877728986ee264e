#pragma once
// libjpeg's error plumbing for the codec's jobs (not a public header of the graphics layer).
// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>
#include <functional>

#include "platform/foundation/Error.h"
#include "platform/graphics/DecodeBudget.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageCodec.h"

namespace graphics::jpeg {

// libjpeg reports fatal errors through error_exit, which must not return: it jumps back to the
// setjmp of the running job. The job functions keep no C++ objects of their own for that reason.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool truncated;
};

[[noreturn]] inline void jpegErrorExit(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

inline void jpegMessage(j_common_ptr cinfo, int level) {
    // Level -1 is a warning about the data; running out of it means the file was cut short.
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<JpegErrors*>(cinfo->err)->truncated = true;
}

inline void initErrors(JpegErrors& errors) {
    jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegErrorExit;
    errors.manager.emit_message = jpegMessage;
    errors.message[0] = 0;
    errors.truncated = false;
}

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline constexpr J_COLOR_SPACE kJpegNative = JCS_EXT_BGRA;  // cairo's ARGB32 in memory
#else
inline constexpr J_COLOR_SPACE kJpegNative = JCS_EXT_ARGB;
#endif

// One decode of JPEG data into native pixels within `limits`, run under its own setjmp. `scale`, when set,
// chooses the IDCT's n of 8 from the stored size once the header is read; otherwise the image is whole.
// The memory the decode needs is reserved into `held` (the caller's, so a jump leaves it to be released).
struct JpegDecodeJob {
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    const DecodeLimits* limits;
    DecodeBudget::Reservation* held;
    // Bytes the caller needs beside the output of that size, kept in the same reservation (may be null).
    const std::function<std::size_t(int width, int height)>* extraBytes;
    PixelBuffer* pixels;
    int width, height;
    ImageCodecErrorCode failure;
    int (*scale)(int storedWidth, int storedHeight, const void* context);
    const void* scaleContext;
};

bool runJpegDecode(JpegDecodeJob& job, const std::uint8_t* data, std::size_t size);

// The caller's error for a failed job of `dataSize` bytes.
Image failedJpegDecode(const JpegDecodeJob& job, std::size_t dataSize, foundation::Error* error);

}  // namespace graphics::jpeg
