// Before anything runs (the banner included): a setting in the environment
// that is not understood ends the program with status 2, having said what is
// wrong and what would be right, before anything has touched a line or the
// terminal.  A variable of the program's prefix that is no setting is said
// and left alone.
#ifndef ZADEVAZAD_PLATFORM_LINUX_SETTINGS_GATE_H
#define ZADEVAZAD_PLATFORM_LINUX_SETTINGS_GATE_H

namespace plat {

// The status of a run that never started: a setting was not understood.
inline constexpr int kExitSettingsNotUnderstood = 2;

// Returns only when every setting is understood.
void refuseSettingsNotUnderstood();

}  // namespace plat

#endif
