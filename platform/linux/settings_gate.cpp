/*
 * Says what the check of the environment's settings found, and ends the process when that includes
 * an error.
 */
#include "platform/linux/settings_gate.h"

#include <unistd.h>

#include <string>

#include "base/notice_sink.h"
#include "sim/setup/settings_check.h"

namespace plat {

void refuseSettingsNotUnderstood() {
    const sim::SettingsVerdict verdict = sim::checkSettingsOfEnvironment();
    for (const std::string& notice : verdict.notices) sim::notices().say("ZADEVAZAD: " + notice + "\n");
    if (verdict.errors.empty()) return;
    for (const std::string& error : verdict.errors) sim::notices().say(error + "\n");
    // Has to come before _exit, which runs no atexit handlers or static destructors.
    sim::notices().finish("ZADEVAZAD", sim::NoticeSink::Clock::now() + sim::NoticeSink::kEndBound);
    ::_exit(kExitSettingsNotUnderstood);
}

}  // namespace plat
