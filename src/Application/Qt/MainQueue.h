#pragma once
// The application's main queue: Qt's event loop. The executor posts each task to the application
// object, so it runs on the GUI thread after the current event; a task handed over once the
// application object is gone is dropped. Installed once at start wherever a main queue is taken.

#include "Platform/Dispatch/Executor.h"

namespace halvora::app {

platform::Executor mainQueue();

} // namespace halvora::app
