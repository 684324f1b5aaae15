// Standard input, output and error are open before anything else opens a
// file: otherwise the first file opened (an eventfd of the program's own)
// would take the place of a closed one, and the console would read its keys
// from it, or write its texts into it.  A closed descriptor is opened onto
// /dev/null before every static object's construction.
//
// A closed input is then an empty one: the end of input.  A closed output
// is remembered: the console's texts are refused as a closed descriptor
// refuses them, and the end says so and fails the run, as it does for an
// output that takes nothing (>/dev/full).
#ifndef ZADEVAZAD_PLATFORM_LINUX_STANDARD_DESCRIPTORS_H
#define ZADEVAZAD_PLATFORM_LINUX_STANDARD_DESCRIPTORS_H

namespace plat {

// Whether standard output was closed when the program started.
bool standardOutputWasClosed();

}  // namespace plat

#endif
