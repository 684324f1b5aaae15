// The far ends that the environment asks for, put together from the parts
// in sim/line and sim/view: the built-in display with its picture and live
// view, a TCP peer, a serial device or nothing; the line trace around any of
// them; and the opening thread that keeps the line clock from waiting while
// they are made.
#ifndef ZADEVAZAD_SIM_SETUP_FAR_ENDS_H
#define ZADEVAZAD_SIM_SETUP_FAR_ENDS_H

#include <memory>
#include <string>

#include "sim/line/display_end_setting.h"
#include "sim/line/far_end_setting.h"
#include "sim/line/trace_log.h"
#include "sim/wire/line_end.h"

namespace sim {

// The built-in display, with a picture and a live view where `options` asks.
// Opens files and binds a port, and waits (a moment at most) for the view's
// address and who can reach it, which go into *livePlace: for the opening
// thread.  Without livePlace the view says where it is itself.
std::unique_ptr<LineEnd> makeBuiltInDisplay(const DisplayEndOptions& options, std::string* livePlace = nullptr);

// The far end that `setting` asks for (the built-in display as the
// environment asks for it; see displayEndOptionsFrom for `interactive`).
// Problems are reported on standard error naming `variable` and give a
// cable to nothing; null for kNone.  Opens files, devices and connections:
// for the opening thread.
std::unique_ptr<LineEnd> makeFarEnd(const std::string& variable, const FarEndSetting& setting,
                                    bool interactive = false, std::string* livePlace = nullptr);

// What the line clock gets for `port` ("COM1") on its first use, and
// returns at once: the far end opens on a thread of its own, which then
// names it on standard error ("COM1: the built-in KELVO display emulator,
// live at http://127.0.0.1:PORT/"), traced to `trace` where that is not null.
std::unique_ptr<LineEnd> farEndOnFirstUse(const std::string& port, const std::string& variable,
                                          const FarEndSetting& setting, std::shared_ptr<TraceLog> trace,
                                          bool interactive = false);

}  // namespace sim

#endif
