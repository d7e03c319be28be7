#pragma once
// "Run this on that queue": the one type every place that takes a queue accepts. A serial queue is
// one implementation (SerialQueue::executor()); the application installs its main-loop adapter
// wherever a main queue is taken. An executor must run each task exactly once, later, never inside
// the call that hands it over, or drop it only when its queue is gone.

#include <functional>

namespace halvora::platform {

using Task = std::function<void()>;
using Executor = std::function<void(Task)>;

} // namespace halvora::platform
