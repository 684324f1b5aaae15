// The console's settings from the environment, looked at once before it
// starts.  A value that is not understood is said at once, naming the
// variable, the value and what is accepted, and the console does not start:
// otherwise it would run on a dead line, or without the picture or trace
// asked for, and say so only when the port is first used or never.
//
// Only what can be judged from the value itself fails the start (a port
// setting, a scale, a colour, a trace clock, a view address that is not
// understood); what only the run can tell (a picture's folder, a device that
// is not there yet) is said when it is met.  A variable of the program's
// prefix that no setting has (a typing mistake) is said, and the run goes on.
#ifndef ZADEVAZAD_SIM_SETUP_SETTINGS_CHECK_H
#define ZADEVAZAD_SIM_SETUP_SETTINGS_CHECK_H

#include <string>
#include <vector>

#include "sim/line/display_end_setting.h"

namespace sim {

struct SettingsVerdict {
    std::vector<std::string> errors;   // each a line naming its variable
    std::vector<std::string> notices;  // the same, for what does not stop the start
};

// `names`: the names of the variables in the environment, for the notices.
SettingsVerdict checkSettings(const EnvironmentLookup& lookup, const std::vector<std::string>& names);

// The same for the process's environment.
SettingsVerdict checkSettingsOfEnvironment();

}  // namespace sim

#endif
