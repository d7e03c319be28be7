#pragma once
// What the filter daemon serves to the application over the IPC link: settings, block lists and
// status. Implemented by the filter object; the application reaches it through a proxy. Every
// method hands its result to its reply exactly once, on the thread it was called on or later.
// Type and option texts are raw SettingsKey texts; any other text is an unrecognised key.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvora {

class ProviderCommunication {
public:
    using BoolReply = std::function<void(bool)>;
    using ListReply = std::function<void(std::optional<std::vector<std::string>>)>;
    using TextReply = std::function<void(std::optional<std::string>)>;

    // The methods' names on the wire, in protocol order.
    static constexpr std::string_view registerSelector = "register:";
    static constexpr std::string_view isAliveSelector = "isAlive:";
    static constexpr std::string_view setListSelector = "setListWithType:::";
    static constexpr std::string_view getListSelector = "getListWithType::";
    static constexpr std::string_view setOptionSelector = "setWithOption:enabled::";
    static constexpr std::string_view isEnabledSelector = "isEnabledWithOption::";
    static constexpr std::string_view getStatusSelector = "getStatus:";

    virtual ~ProviderCommunication() = default;

    // "register:": always true; the first call of the application on a new connection.
    virtual void registerApp(BoolReply reply) = 0;
    // "isAlive:": always true.
    virtual void isAlive(BoolReply reply) = 0;
    // "setListWithType:::": true when the list was stored; false for an unrecognised type.
    virtual void setListWithType(const std::string& type, const std::vector<std::string>& list, BoolReply reply) = 0;
    // "getListWithType::": the stored list; absent for an unrecognised type or nothing stored.
    virtual void getListWithType(const std::string& type, ListReply reply) = 0;
    // "setWithOption:enabled::": true when the switch was stored; false for an unrecognised option.
    virtual void setWithOption(const std::string& option, bool enabled, BoolReply reply) = 0;
    // "isEnabledWithOption::": the stored switch is on; false for an unrecognised or unset option.
    virtual void isEnabledWithOption(const std::string& option, BoolReply reply) = 0;
    // "getStatus:": the status report as JSON text; absent when it cannot be encoded.
    virtual void getStatus(TextReply reply) = 0;
};

} // namespace halvora
