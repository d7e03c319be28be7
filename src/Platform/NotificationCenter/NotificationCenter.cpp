/*
 * Builds the process's single notification center once. The application is named from the main
 * bundle's display name, else its bundle name, else the program's short invocation name.
 */
#include "Platform/NotificationCenter/NotificationCenter.h"

#include "Platform/Bundle/Bundle.h"
#include "Platform/NotificationCenter/DBusNotificationCenter.h"

#include <cerrno>

namespace halvora::platform {

std::shared_ptr<NotificationCenter> NotificationCenter::current()
{
    // A function-local static, so it is built on the first call without a race, and every later
    // call gets the same pointer.
    static const auto center = [] {
        const auto bundle = Bundle::main();
        DBusNotificationCenter::Options options;
        options.applicationName
            = bundle.infoDictionary()
                  .string("CFBundleDisplayName")
                  .value_or(bundle.infoDictionary().string("CFBundleName").value_or(program_invocation_short_name));
        return std::make_shared<DBusNotificationCenter>(std::move(options));
    }();
    return center;
}

} // namespace halvora::platform
