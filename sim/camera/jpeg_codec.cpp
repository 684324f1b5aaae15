/*
 * Turns BGR images into JPEG bytes in memory and back, one row at a time. Each public function
 * wraps a helper that makes the libjpeg calls and reports failure by a flag or its return value.
 * The wrapper turns that into an exception when encoding and an empty image when decoding.
 */
#include "sim/camera/jpeg_codec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <jpeglib.h>

namespace sim::camera {
namespace {

// libjpeg reports an error by calling error_exit, which must not return:
// it jumps back to the call that began the work.  Nothing between the
// setjmp and the jump owns a C++ object.
struct ErrorJump {
    // Must stay the first member: libjpeg hands back only a pointer to this manager, and
    // jumpBack() casts it to the whole ErrorJump.
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

[[noreturn]] void jumpBack(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->back, 1); }

void quiet(j_common_ptr) {}

void encodeInto(const cv::Mat& bgr, int quality, unsigned char** out, unsigned long* size, bool* ok) {
    jpeg_compress_struct info{};
    ErrorJump error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jumpBack;
    error.manager.output_message = quiet;
    // Set before the create call, which can itself fail; info starts zeroed, so destroying it then
    // finds nothing to free.
    if (setjmp(error.back)) {
        jpeg_destroy_compress(&info);
        *ok = false;
        return;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, out, size);
    info.image_width = JDIMENSION(bgr.cols);
    info.image_height = JDIMENSION(bgr.rows);
    info.input_components = 3;
    // Matches OpenCV's byte order, so rows go in unconverted; jpeg_set_defaults() reads it to
    // choose the file's colour space, so it has to come first.
    info.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(bgr.ptr<uint8_t>(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    *ok = true;
}

bool decodeInto(const std::vector<uint8_t>& jpeg, cv::Mat& image) {
    jpeg_decompress_struct info{};
    ErrorJump error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jumpBack;
    error.manager.output_message = quiet;
    if (setjmp(error.back)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), (unsigned long)jpeg.size());
    jpeg_read_header(&info, TRUE);
    // jpeg_read_header() sets a default output colour space, so this choice has to follow it and
    // precede the start.
    info.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    image.create(int(info.output_height), int(info.output_width), CV_8UC3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image.ptr<uint8_t>(int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

std::vector<uint8_t> encodeJpeg(const cv::Mat& bgr, int quality) {
    CV_Assert(bgr.type() == CV_8UC3);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    bool ok = false;
    encodeInto(bgr, quality, &buffer, &size, &ok);
    std::vector<uint8_t> jpeg;
    if (ok) jpeg.assign(buffer, buffer + size);
    std::free(buffer);
    if (!ok) throw std::runtime_error("the photo could not be encoded as JPEG");
    return jpeg;
}

cv::Mat decodeJpeg(const std::vector<uint8_t>& jpeg) {
    cv::Mat image;
    // When decoding fails after the image was allocated, the partly filled image is dropped and an
    // empty one returned.
    if (jpeg.empty() || !decodeInto(jpeg, image)) return {};
    return image;
}

}  // namespace sim::camera
