// What the environment puts at the far end of COM1..COM4.
//
//   ZADEVAZAD_COMn   unset or "display": the built-in display emulator
//                    "tcp:HOST:PORT":     a TCP connection to a peer
//                    "rfc2217://HOST:PORT": a serial port on another machine (RFC 2217)
//                    "null":              a cable to nothing
//                    "none":              no UART fitted at that port
//                    an absolute path:    a real serial device (/dev/ttyUSB0)
#ifndef ZADEVAZAD_SIM_LINE_FAR_END_SETTING_H
#define ZADEVAZAD_SIM_LINE_FAR_END_SETTING_H

#include <string>

namespace sim {

struct FarEndSetting {
    enum class Kind { kDisplay, kTcp, kRfc2217, kNull, kNone, kDevice, kInvalid };
    Kind kind = Kind::kDisplay;
    std::string host, port;  // kTcp, kRfc2217
    std::string path;        // kDevice
    std::string problem;     // kInvalid: why
};

// `value` null means unset.
FarEndSetting parseFarEndSetting(const char* value);

// The variable's name for COM index 0..3.
std::string farEndVariable(int com);

// What is at the far end, in a few words for the operator ("the built-in
// KELVO display emulator", "TCP peer host:port", ...).
std::string describeFarEnd(const FarEndSetting& setting);

}  // namespace sim

#endif
