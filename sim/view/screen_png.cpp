/*
 * Draws the picture memory into an 8-bit gray buffer and has libpng encode that in memory, with an
 * empty string for failure.
 */
#include "sim/view/screen_png.h"

#include <png.h>

#include <vector>

namespace sim::view {

std::string encodeScreenPng(const display::Framebuffer& fb) {
    using display::Framebuffer;
    std::vector<png_byte> gray(std::size_t(Framebuffer::kWidth) * Framebuffer::kHeight, 0xFF);
    // Display y counts from the bottom and PNG rows from the top, so row 0 reads y = kHeight - 1.
    for (int row = 0; row < Framebuffer::kHeight; ++row)
        for (int x = 0; x < Framebuffer::kWidth; ++x)
            if (fb.pixel(x, Framebuffer::kHeight - 1 - row)) gray[std::size_t(row * Framebuffer::kWidth + x)] = 0;

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = Framebuffer::kWidth;
    image.height = Framebuffer::kHeight;
    image.format = PNG_FORMAT_GRAY;
    png_alloc_size_t size = 0;
    // Without a buffer this call only reports the size needed; the second one writes.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, gray.data(), 0, nullptr)) return {};
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, gray.data(), 0, nullptr)) return {};
    bytes.resize(size);
    return bytes;
}

}  // namespace sim::view
