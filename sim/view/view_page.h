// The live view's web page.  It arrives with the current frame built in, so
// that it shows the screen at once; the event stream keeps it current.
#ifndef ZADEVAZAD_SIM_VIEW_VIEW_PAGE_H
#define ZADEVAZAD_SIM_VIEW_VIEW_PAGE_H

#include <string>

namespace sim::view {

// Dots of LCD glass shown around the 240 x 64 dots, in the glass colour.
inline constexpr int kGlassMargin = 2;

// `frameJson` as made by frameJson().
std::string renderViewPage(const std::string& frameJson);

}  // namespace sim::view

#endif
