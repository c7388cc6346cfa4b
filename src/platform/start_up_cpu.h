// The program's start on one processor: libraries that start worker threads
// while they load (log4cplus) cost far less when those threads never wake
// another processor, so the process begins confined to the processor it
// starts on and returns to its full set once the threads are gone.
#pragma once

namespace Quoventa::Platform {

// Gives the process back the processors it was started with. Call it once the
// threads that the libraries started while loading have been joined; later
// calls do nothing. Children started afterwards inherit the full set.
void EndSingleProcessorStart();

}  // namespace Quoventa::Platform
