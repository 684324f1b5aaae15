// The start of the run, before main and before any thread: everything that
// must be in place before the program's first step, in its order.  Nothing
// calls into this file; every program linked with this platform names
// zad_run_start on its link line (CMakeLists.txt), so that the static
// linker keeps it.
#include <signal.h>

#include "platform/linux/break_point.h"
#include "platform/linux/key_decoder.h"
#include "platform/linux/run_end.h"
#include "platform/linux/run_machine.h"
#include "platform/linux/run_status.h"
#include "platform/linux/settings_gate.h"
#include "platform/linux/signal_thread.h"
#include "platform/linux/terminal.h"
#include "platform/linux/terminate_handler.h"
#include "base/watchdog.h"
#include "sim/pc/interrupt_entry.h"

extern "C" {
extern const char zad_run_start;
const char zad_run_start = 0;
}

namespace plat {
namespace {

struct RunStart {
    RunStart() {
        refuseSettingsNotUnderstood();
        signal(SIGPIPE, SIG_IGN);  // a closed stdout is reported by write, not fatal
        // The simulated PC's interrupt signal, sent from outside before the
        // PC is there, would otherwise end the process by its default action.
        sim::InterruptEntry::installSignalHandler();
        installTerminateHandler();
        breakWakeFd();
        sim::prepareWatchdog({"ZADEVAZAD", restoreTerminalNow, runStatus});
        offerRunMachine();
        // The table that the console's key decoding builds on first use is
        // built now, before the end's registration: exit() destroys it only
        // after the end has stopped the thread that reads the keys.
        keySequenceTable();
        prepareRunEnd();
        startSignalThread();
    }
} runStart;

}  // namespace
}  // namespace plat
