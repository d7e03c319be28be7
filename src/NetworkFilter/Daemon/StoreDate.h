#pragma once
// The store's date text: "yyyy-MM-ddTHH:mm:ss.SSS" in UTC without a zone designator, 23
// characters, milliseconds kept. Independent of the machine's time zone and locale; stateless.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace halvora {

class StoreDate {
public:
    using Time = std::chrono::sys_time<std::chrono::milliseconds>;

    StoreDate() = delete;

    static std::string format(Time time);
    // Absent unless the text is exactly in the format and names a real moment.
    static std::optional<Time> parse(std::string_view text);
};

} // namespace halvora
