/*
 * Keeps one static handle to the standard defaults; clearAll removes the whole domain and then
 * synchronizes so that the removal is written out.
 */
#include "Application/Helpers/UserPreferences.h"

namespace halvora::app {

const std::shared_ptr<platform::UserDefaults>& UserPreferences::defaults()
{
    static const std::shared_ptr<platform::UserDefaults> standard = platform::UserDefaults::standard();
    return standard;
}

void UserPreferences::clearAll()
{
    defaults()->removePersistentDomain();
    defaults()->synchronize();
}

} // namespace halvora::app
