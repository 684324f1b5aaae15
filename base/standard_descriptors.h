// Standard input, output and error are open before anything else opens a
// file: otherwise the first file that a program opens (an eventfd, a signal
// pipe, a report) would take the place of a closed one, and the program
// would read its keys or answers from it, or write its texts into it.  A
// closed descriptor is opened onto /dev/null before every static object's
// construction.  Every program of the project links this rule
// (zad_standard_descriptors in base/CMakeLists.txt).
//
// A closed input is then an empty one: the end of input.  A closed output
// is remembered: the console's texts are refused as a closed descriptor
// refuses them, and the end says so and fails the run, as it does for an
// output that takes nothing (>/dev/full).
#ifndef ZADEVAZAD_BASE_STANDARD_DESCRIPTORS_H
#define ZADEVAZAD_BASE_STANDARD_DESCRIPTORS_H

namespace sim {

// Whether standard output was closed when the program started.
bool standardOutputWasClosed();

}  // namespace sim

#endif
