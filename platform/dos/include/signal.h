// DOS has no signals; the program only needs the type of a flag that an
// asynchronous handler (here: the break request) may write in one store.
#ifndef ZAD_DOS_SIGNAL_H
#define ZAD_DOS_SIGNAL_H

typedef int sig_atomic_t;

#endif
