#pragma once
// The filter's in-memory switches and block lists, one per daemon process, shared by every flow.
// Loaded from the settings when the filter object is created; afterwards what the application sends
// replaces a value: a list its whole set, a switch its flag.
//
// Concurrency: one mutex guards the one pointer to an immutable Values; a writer builds new Values and
// swaps the pointer under the mutex, a reader copies the pointer under it. So a reader gets all four
// members at once, never a mix of two writes, and never holds the lock across anything else.

#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace halvora {

class FilterState {
public:
    using CategorySet = std::set<std::string, std::less<>>;

    struct Values {
        bool filterMalware = false;
        bool filterCategories = false;
        CategorySet blockingMalware;
        CategorySet blockingCategories;
    };

    FilterState()
        : m_values(std::make_shared<const Values>())
    {
    }

    // A consistent copy of all four members. Cheap: shares the immutable Values.
    std::shared_ptr<const Values> snapshot() const
    {
        std::lock_guard lock(m_mutex);
        return m_values;
    }

    void replaceAll(Values values)
    {
        auto next = std::make_shared<const Values>(std::move(values));
        std::lock_guard lock(m_mutex);
        m_values = std::move(next);
    }

    void setBlockingMalware(CategorySet names)
    {
        update([&](Values& v) { v.blockingMalware = std::move(names); });
    }
    void setBlockingCategories(CategorySet names)
    {
        update([&](Values& v) { v.blockingCategories = std::move(names); });
    }
    void setFilterMalware(bool enabled)
    {
        update([&](Values& v) { v.filterMalware = enabled; });
    }
    void setFilterCategories(bool enabled)
    {
        update([&](Values& v) { v.filterCategories = enabled; });
    }

private:
    template <class Change> void update(Change&& change)
    {
        std::lock_guard lock(m_mutex);
        auto next = std::make_shared<Values>(*m_values);
        change(*next);
        m_values = std::move(next);
    }

    mutable std::mutex m_mutex; // guards m_values (the pointer; the Values it points to never change)
    std::shared_ptr<const Values> m_values;
};

} // namespace halvora
