#include "sim/display/png_writer.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace sim::display {
namespace {

// The rows of an image, each stored once: a scaled display row repeats the
// same image row `scale` times, and the rows point to it again rather than
// hold copies (at scale 16 that is a sixteenth of the rows to build and
// to filter).
struct Image {
    int width = 0;
    int height = 0;
    int bitDepth = 1;
    int colourType = PNG_COLOR_TYPE_GRAY;
    std::vector<png_color> palette;
    std::vector<std::vector<png_byte>> distinct;
    std::vector<png_bytep> rows;
};

// Black on white, each display pixel a scale x scale block of one-bit pixels.
Image oneBitImage(const Framebuffer& fb, int scale) {
    Image img{Framebuffer::kWidth * scale, Framebuffer::kHeight * scale, 1, PNG_COLOR_TYPE_GRAY, {}, {}, {}};
    img.distinct.reserve(Framebuffer::kHeight);
    for (int y = Framebuffer::kHeight - 1; y >= 0; --y) {
        std::vector<png_byte> row((std::size_t(img.width) + 7) / 8, 0xFF);  // white
        for (int x = 0; x < img.width; ++x)
            if (fb.pixel(x / scale, y)) row[std::size_t(x / 8)] &= png_byte(~(0x80 >> (x % 8)));
        img.distinct.push_back(std::move(row));
        for (int sy = 0; sy < scale; ++sy) img.rows.push_back(img.distinct.back().data());
    }
    return img;
}

// The panel's three colours as a palette of two bits a pixel: a quarter of
// a byte where RGB takes three.
enum LcdIndex : png_byte { kGap = 0, kDark = 1, kLight = 2 };

Image lcdImage(const Framebuffer& fb, int scale) {
    Image img{Framebuffer::kWidth * scale, Framebuffer::kHeight * scale, 2, PNG_COLOR_TYPE_PALETTE, {}, {}, {}};
    for (const Rgb& c : {kLcdBackground, kLcdDarkDot, kLcdLightDot}) img.palette.push_back({c.r, c.g, c.b});
    const bool grid = scale >= kLcdGridFromScale;
    const std::size_t rowBytes = (std::size_t(img.width) * 2 + 7) / 8;
    img.distinct.reserve(Framebuffer::kHeight + 1);
    img.distinct.emplace_back(rowBytes, png_byte(0));  // all background: the grid's line between rows
    const png_bytep gapRow = img.distinct.back().data();
    for (int y = Framebuffer::kHeight - 1; y >= 0; --y) {
        std::vector<png_byte> row(rowBytes, 0);
        for (int x = 0; x < img.width; ++x) {
            const int sx = x % scale;
            const png_byte index = grid && sx == scale - 1 ? kGap : fb.pixel(x / scale, y) ? kDark : kLight;
            row[std::size_t(x / 4)] |= png_byte(index << (6 - 2 * (x % 4)));
        }
        img.distinct.push_back(std::move(row));
        for (int sy = 0; sy < scale; ++sy)
            img.rows.push_back(grid && sy == scale - 1 ? gapRow : img.distinct.back().data());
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
    if (!img.palette.empty())
        png_set_PLTE(png, info, const_cast<png_colorp>(img.palette.data()), int(img.palette.size()));
    // A repeated row is all zeros after the "up" filter, which the fastest
    // compression packs as well as the best: trying the other filters on
    // every row and compressing harder would only cost time.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE | PNG_FILTER_UP);
    png_set_compression_level(png, Z_BEST_SPEED);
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
    Image img = style.colours == PictureColours::Lcd ? lcdImage(fb, style.scale) : oneBitImage(fb, style.scale);
    if (!encode(file, img, img.rows.data())) {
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
