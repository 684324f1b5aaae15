/*
 * Builds the live view's page by filling the placeholders of a fixed HTML template. The script in
 * it paints the built-in frame first, then opens the event stream, and each "frame" event replaces
 * that frame and goes through the same paint(). So the script's field names must match what
 * frameJson() writes. Blinking happens in the browser: a timer repaints every 250 ms, and the
 * cursor's cells are inverted during every other half second. The canvas keeps one pixel per dot,
 * and fit() enlarges it through its CSS size alone.
 */
#include "sim/view/view_page.h"

#include "sim/display/png_writer.h"

#include <cstdio>
#include <string_view>

namespace sim::view {
namespace {

// Placeholders: @FRAME@ the current frame, @MARGIN@ the glass margin in
// dots, @GLASS@ @LIT@ @UNLIT@ the LCD colours as [r,g,b].
constexpr std::string_view kPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>KELVO display</title>
<style>
  html, body { margin: 0; height: 100%; background: #202124; color: #d0d0d0; font: 14px sans-serif; }
  body { display: flex; flex-direction: column; }
  #glass { flex: 1; min-height: 0; display: flex; align-items: center; justify-content: center; }
  #screen { display: block; image-rendering: pixelated; image-rendering: crisp-edges; }
  footer { display: flex; gap: 1.5em; padding: 6px 12px; white-space: nowrap; overflow: hidden; }
  #caption { margin: 0; padding: 8px 12px; font-size: 16px; color: #f0f0f0; }
  #caption:empty { display: none; }
  a { color: #c8d890; }
</style>
</head>
<body>
<p id="caption"></p>
<div id="glass"><canvas id="screen"></canvas></div>
<footer>
  <span id="link">connecting</span>
  <span id="cursor"></span>
  <a id="png" href="screen.png" download="kelvo-screen.png">download PNG (picture memory, without the cursor)</a>
</footer>
<script>
"use strict";
const MARGIN = @MARGIN@, GLASS = @GLASS@, LIT = @LIT@, UNLIT = @UNLIT@;
const BLINK_HALF_PERIOD_MS = 500;
let frame = @FRAME@;

const canvas = document.getElementById("screen");
const context = canvas.getContext("2d");
let image = null;

function pixelsOf(f) {
  const text = atob(f.pixels);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
  return bytes;
}

function cursorShown(f) {
  return !f.cursor.blinking || Math.floor(performance.now() / BLINK_HALF_PERIOD_MS) % 2 === 0;
}

function paint() {
  const w = frame.width, h = frame.height, full = w + 2 * MARGIN, tall = h + 2 * MARGIN;
  if (!image || canvas.width !== full || canvas.height !== tall) {
    canvas.width = full;
    canvas.height = tall;
    image = context.createImageData(full, tall);
    fit();
  }
  const lit = new Uint8Array(w * h);
  const bytes = pixelsOf(frame), rowBytes = w / 8;
  for (let row = 0; row < h; ++row)
    for (let x = 0; x < w; ++x)
      lit[row * w + x] = (bytes[row * rowBytes + (x >> 3)] >> (7 - (x & 7))) & 1;
  if (cursorShown(frame))
    for (const [x, row] of frame.cursor.cells) lit[row * w + x] ^= 1;
  const data = image.data;
  for (let py = 0; py < tall; ++py) {
    for (let px = 0; px < full; ++px) {
      const x = px - MARGIN, row = py - MARGIN;
      const inside = x >= 0 && x < w && row >= 0 && row < h;
      const colour = !inside ? GLASS : lit[row * w + x] ? LIT : UNLIT;
      const at = (py * full + px) * 4;
      data[at] = colour[0]; data[at + 1] = colour[1]; data[at + 2] = colour[2]; data[at + 3] = 255;
    }
  }
  context.putImageData(image, 0, 0);
  document.getElementById("caption").textContent = frame.caption || "";
  const c = frame.cursor;
  document.getElementById("cursor").textContent =
    "cursor mode " + c.mode + (c.shape === "none" ? " (off)" : " (" + c.shape + (c.blinking ? ", blinking)" : ")"));
}

// Whole device pixels per dot where the window allows, so that every dot
// is the same size; below one dot a device pixel, whatever fits.
function fit() {
  const box = document.getElementById("glass");
  const ratio = window.devicePixelRatio || 1;
  let scale = Math.min(box.clientWidth * ratio / canvas.width, box.clientHeight * ratio / canvas.height);
  if (scale >= 1) scale = Math.floor(scale);
  canvas.style.width = (canvas.width * scale / ratio) + "px";
  canvas.style.height = (canvas.height * scale / ratio) + "px";
}

window.addEventListener("resize", fit);
setInterval(() => { if (frame.cursor.blinking) paint(); }, BLINK_HALF_PERIOD_MS / 2);
paint();

const status = document.getElementById("link");
const stream = new EventSource("stream");
stream.onopen = () => { status.textContent = "live"; };
stream.onerror = () => { status.textContent = "connection lost, trying again"; };
stream.addEventListener("frame", (event) => {
  frame = JSON.parse(event.data);
  paint();
});
</script>
</body>
</html>
)html";

// Gives a JavaScript array literal, which paint() indexes as colour[0] to colour[2]. With
// components up to 255 the longest text, "[255,255,255]", takes 14 bytes with its terminator.
std::string rgb(const display::Rgb& c) {
    char text[24];
    std::snprintf(text, sizeof text, "[%d,%d,%d]", c.r, c.g, c.b);
    return text;
}

// Replaces every occurrence in place. The search goes on behind the inserted value, so a value
// that contains the placeholder itself is not expanded again and cannot make the loop endless.
void replace(std::string& page, std::string_view placeholder, const std::string& value) {
    for (auto at = page.find(placeholder); at != std::string::npos; at = page.find(placeholder, at + value.size()))
        page.replace(at, placeholder.size(), value);
}

}  // namespace

std::string renderViewPage(const std::string& frameJson) {
    // The template is constant, so each call fills in a copy of its own.
    std::string page(kPage);
    // The margin is added on both sides: with 2 dots, a 240 x 64 picture gets a canvas of 244 x
    // 68.
    replace(page, "@MARGIN@", std::to_string(kGlassMargin));
    replace(page, "@GLASS@", rgb(display::kLcdBackground));
    // A set pixel is drawn in the dark dot's colour, a clear one in the light dot's. "@LIT@" does
    // not match inside "@UNLIT@", because its leading @ is missing there, so these two lines may
    // stand in either order.
    replace(page, "@LIT@", rgb(display::kLcdDarkDot));
    replace(page, "@UNLIT@", rgb(display::kLcdLightDot));
    // Filled in last, because the frame carries a free caption: were it put in earlier, a caption
    // containing "@LIT@" would have that text replaced by a colour. The JSON stands in the script
    // as an object literal, without quotes around it, so it must be a complete value; an empty
    // string would leave the script with a syntax error and nothing painted.
    replace(page, "@FRAME@", frameJson);
    return page;
}

}  // namespace sim::view
