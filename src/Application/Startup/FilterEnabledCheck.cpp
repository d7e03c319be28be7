/*
 * Asks a freshly made filter to load its configuration and reports whether it is enabled; the
 * filter sits in a member only until setup answers.
 */
#include "Application/Startup/FilterEnabledCheck.h"

namespace halvora::app {

FilterEnabledCheck::FilterEnabledCheck(ExtensionFilter::Environment environment)
    : m_environment(std::move(environment))
{
}

void FilterEnabledCheck::checkServiceEnabled(std::function<void(bool)> completion)
{
    m_extensionFilter = ExtensionFilter::create(nullptr, m_environment);
    // The weak pointer lets the check be destroyed while setup is pending, and the answer is then
    // false.
    std::weak_ptr<FilterEnabledCheck> weakSelf = weak_from_this();
    m_extensionFilter->setup([weakSelf, completion = std::move(completion)](std::optional<platform::Error> error) {
        bool enabled = false;
        std::shared_ptr<ExtensionFilter> filter;
        if (auto self = weakSelf.lock()) {
            filter = std::move(self->m_extensionFilter);
            enabled = !error && filter && filter->isEnabled();
        }
        filter.reset();
        if (completion) {
            completion(enabled);
        }
    });
}

} // namespace halvora::app
