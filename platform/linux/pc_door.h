// Lets the program's build start its simulated PC on the first access to the
// machine, so that a run that never opens a port (the syntax text) never
// connects anything.  Tests start their own PC and set no factory.
#ifndef ZADEVAZAD_PLATFORM_LINUX_PC_DOOR_H
#define ZADEVAZAD_PLATFORM_LINUX_PC_DOOR_H

namespace sim {
class Pc;
}

namespace plat {

using MachineFactory = sim::Pc* (*)();
void setMachineFactory(MachineFactory factory);

}  // namespace plat

#endif
