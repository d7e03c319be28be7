#pragma once
// Once-only initialisation: the first caller runs the function, concurrent callers wait for it,
// later callers return at once.

#include <mutex>
#include <utility>

namespace halvora::platform {

class Once {
public:
    template <class F> void run(F&& function) { std::call_once(m_flag, std::forward<F>(function)); }

private:
    std::once_flag m_flag;
};

} // namespace halvora::platform
