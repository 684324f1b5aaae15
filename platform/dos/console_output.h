// Shared by the console door and the program's start and end.
#ifndef ZAD_PLATFORM_DOS_CONSOLE_OUTPUT_H
#define ZAD_PLATFORM_DOS_CONSOLE_OUTPUT_H

namespace dos {

// Writes out whatever standard output still holds.
void flushConsoleOutput();

}  // namespace dos

#endif
