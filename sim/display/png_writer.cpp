#include "sim/display/png_writer.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace sim::display {
namespace {

struct Image {
    int width = 0;
    int height = 0;
    int bitDepth = 8;
    int colourType = PNG_COLOR_TYPE_RGB;
    std::vector<std::vector<png_byte>> rows;
};

Image oneBitImage(const Framebuffer& fb) {
    Image img{Framebuffer::kWidth, Framebuffer::kHeight, 1, PNG_COLOR_TYPE_GRAY, {}};
    for (int y = Framebuffer::kHeight - 1; y >= 0; --y) {
        std::vector<png_byte> row((Framebuffer::kWidth + 7) / 8, 0xFF);  // white
        for (int x = 0; x < Framebuffer::kWidth; ++x)
            if (fb.pixel(x, y)) row[x / 8] &= png_byte(~(0x80 >> (x % 8)));
        img.rows.push_back(std::move(row));
    }
    return img;
}

Image lcdImage(const Framebuffer& fb, int scale) {
    Image img{Framebuffer::kWidth * scale, Framebuffer::kHeight * scale, 8, PNG_COLOR_TYPE_RGB, {}};
    const bool grid = scale >= kLcdGridFromScale;
    for (int y = Framebuffer::kHeight - 1; y >= 0; --y) {
        for (int sy = 0; sy < scale; ++sy) {
            std::vector<png_byte> row;
            row.reserve(std::size_t(img.width) * 3);
            for (int x = 0; x < Framebuffer::kWidth; ++x) {
                for (int sx = 0; sx < scale; ++sx) {
                    const bool gap = grid && (sx == scale - 1 || sy == scale - 1);
                    const Rgb c = gap ? kLcdBackground : fb.pixel(x, y) ? kLcdDarkDot : kLcdLightDot;
                    row.insert(row.end(), {c.r, c.g, c.b});
                }
            }
            img.rows.push_back(std::move(row));
        }
    }
    return img;
}

// Black on white, each display pixel a scale x scale block of one-bit pixels.
Image scaledOneBitImage(const Framebuffer& fb, int scale) {
    if (scale == 1) return oneBitImage(fb);
    Image img{Framebuffer::kWidth * scale, Framebuffer::kHeight * scale, 1, PNG_COLOR_TYPE_GRAY, {}};
    for (int y = Framebuffer::kHeight - 1; y >= 0; --y) {
        std::vector<png_byte> row((std::size_t(img.width) + 7) / 8, 0xFF);
        for (int x = 0; x < img.width; ++x)
            if (fb.pixel(x / scale, y)) row[std::size_t(x / 8)] &= png_byte(~(0x80 >> (x % 8)));
        for (int sy = 0; sy < scale; ++sy) img.rows.push_back(row);
    }
    return img;
}

// Kept free of C++ objects with destructors: libpng reports errors by
// longjmp.
bool encode(FILE* file, const Image& img, png_bytep* rowPointers) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(img.width), png_uint_32(img.height), img.bitDepth, img.colourType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rowPointers);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

void setError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

}  // namespace

std::optional<PictureColours> parsePictureColours(std::string_view name) {
    if (name == "bw") return PictureColours::BlackOnWhite;
    if (name == "lcd") return PictureColours::Lcd;
    return std::nullopt;
}

bool writePng(const Framebuffer& fb, std::FILE* file, const PictureStyle& style, std::string* error) {
    if (style.scale < 1 || style.scale > kMaxPngScale) {
        setError(error, "scale must lie between 1 and " + std::to_string(kMaxPngScale));
        return false;
    }
    const Image img = style.colours == PictureColours::Lcd ? lcdImage(fb, style.scale)
                                                           : scaledOneBitImage(fb, style.scale);
    std::vector<png_bytep> rowPointers;
    for (const auto& row : img.rows) rowPointers.push_back(const_cast<png_bytep>(row.data()));
    if (!encode(file, img, rowPointers.data())) {
        setError(error, "PNG encoding failed");
        return false;
    }
    return true;
}

bool writePng(const Framebuffer& fb, const std::string& path, const PictureStyle& style, std::string* error) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        setError(error, path + ": " + std::strerror(errno));
        return false;
    }
    std::string why;
    const bool encoded = writePng(fb, file, style, &why);
    const bool closed = std::fclose(file) == 0;
    if (!encoded || !closed) {
        setError(error, path + ": " + (encoded ? std::strerror(errno) : why));
        std::remove(path.c_str());
        return false;
    }
    return true;
}

}  // namespace sim::display
