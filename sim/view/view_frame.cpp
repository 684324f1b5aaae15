/*
 * Turns one ViewFrame into the text that the live view's page reads. frameEvent() wraps
 * frameJson(), which packs the picture into bits, passes them through base64() and adds the cursor
 * twice, as its settings and as the list of cells it inverts. Picture and cursor travel apart, so
 * the page can blink the cursor without a new frame. Nothing here keeps state between calls.
 */
#include "sim/view/view_frame.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace sim::view {
namespace {

using display::CursorView;
using display::Framebuffer;

// Exact only for a width that is a multiple of 8: 240 dots make 30 bytes. The page's script
// divides by 8 in the same way.
constexpr int kBytesPerRow = Framebuffer::kWidth / 8;

std::string base64(const uint8_t* data, std::size_t size) {
    static constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        const uint32_t b0 = data[i];
        // Bytes past the end count as zero and their digits become '=' below, so a lone 0x80 gives
        // "gA==". A whole picture, 30 * 64 = 1920 bytes, divides by 3 and needs no padding.
        const uint32_t b1 = i + 1 < size ? data[i + 1] : 0;
        const uint32_t b2 = i + 2 < size ? data[i + 2] : 0;
        const uint32_t triple = b0 << 16 | b1 << 8 | b2;
        out += kDigits[triple >> 18 & 63];
        out += kDigits[triple >> 12 & 63];
        out += i + 1 < size ? kDigits[triple >> 6 & 63] : '=';
        out += i + 2 < size ? kDigits[triple & 63] : '=';
    }
    return out;
}

std::string packedRows(const Framebuffer& fb) {
    std::array<uint8_t, kBytesPerRow * Framebuffer::kHeight> bytes{};
    for (int row = 0; row < Framebuffer::kHeight; ++row) {
        const int y = Framebuffer::kHeight - 1 - row;
        // Output row 0 reads y = 63. In it, x = 10 lands in byte 1 with the mask 0x80 >> 2 = 0x20.
        for (int x = 0; x < Framebuffer::kWidth; ++x)
            if (fb.pixel(x, y)) bytes[std::size_t(row * kBytesPerRow + x / 8)] |= uint8_t(0x80 >> (x % 8));
    }
    return base64(bytes.data(), bytes.size());
}

const char* shapeName(CursorView::Shape shape) {
    switch (shape) {
    case CursorView::Shape::Underline: return "underline";
    case CursorView::Shape::Cross: return "cross";
    case CursorView::Shape::None: break;
    }
    // The page compares the shape with this exact word to write "(off)".
    return "none";
}

// The cells the cursor inverts, as [x,row] with row 0 at the top: found by
// laying the cursor over an empty screen, so the page shows exactly what the
// other renderers show, clipping at the edges included.
std::string cursorCells(const CursorView& cursor) {
    Framebuffer blank;
    display::overlayCursor(blank, cursor, true);
    std::string cells = "[";
    for (int row = 0; row < Framebuffer::kHeight; ++row) {
        for (int x = 0; x < Framebuffer::kWidth; ++x) {
            if (!blank.pixel(x, Framebuffer::kHeight - 1 - row)) continue;
            if (cells.size() > 1) cells += ',';
            cells += "[" + std::to_string(x) + "," + std::to_string(row) + "]";
        }
    }
    return cells + "]";
}

// A JSON string's contents: quotes, backslashes and control characters
// escaped, so that a caption cannot end the string or the event.
std::string jsonText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Made unsigned first: where char is signed, the bytes of a UTF-8 caption would be
        // negative, count as below 0x20 and be escaped.
        const auto b = uint8_t(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20 || b == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// The mode is a field of ViewFrame, not of the cursor, so a change of mode alone is not noticed
// here.
bool sameCursor(const CursorView& a, const CursorView& b) {
    return a.shape == b.shape && a.blinking == b.blinking && a.x == b.x && a.y == b.y;
}

std::string frameJson(const ViewFrame& frame) {
    const CursorView& c = frame.cursor;
    std::string json = "{\"seq\":" + std::to_string(frame.sequence);
    json += ",\"width\":" + std::to_string(Framebuffer::kWidth);
    json += ",\"height\":" + std::to_string(Framebuffer::kHeight);
    json += ",\"pixels\":\"" + packedRows(frame.picture) + "\"";
    json += ",\"cursor\":{\"mode\":" + std::to_string(frame.cursorMode);
    json += ",\"shape\":\"" + std::string(shapeName(c.shape)) + "\"";
    json += ",\"blinking\":" + std::string(c.blinking ? "true" : "false");
    json += ",\"x\":" + std::to_string(c.x) + ",\"y\":" + std::to_string(c.y);
    json += ",\"cells\":" + cursorCells(c) + "}";
    json += ",\"caption\":\"" + jsonText(frame.caption) + "\"}";
    return json;
}

std::string frameEvent(const ViewFrame& frame) {
    return "event: frame\nid: " + std::to_string(frame.sequence) + "\ndata: " + frameJson(frame) + "\n\n";
}

}  // namespace sim::view
