// The command line as DOS hands it over: the tail behind the program's name
// in the PSP, at most 127 characters, ended by a carriage return.
#ifndef ZAD_PLATFORM_DOS_COMMAND_TAIL_H
#define ZAD_PLATFORM_DOS_COMMAND_TAIL_H

namespace dos {

// Splits `text` (`length` characters, a carriage return also ends it) in
// place into arguments separated by blanks and tabs; a double-quoted stretch
// belongs to one argument, without its quotes.  `text` needs room for
// `length` + 1 characters.  Stores at most `maxArgs` pointers into `args` and
// returns how many it stored; arguments beyond that are dropped.
int splitCommandTail(char* text, int length, char** args, int maxArgs);

}  // namespace dos

#endif
