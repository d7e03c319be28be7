#include "NetworkFilter/Daemon/BlockingDecision.h"

#include "NetworkFilter/Daemon/ClassifierApi.h"
#include "NetworkFilter/Daemon/Database.h"
#include "NetworkFilter/Shared/CVLog.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace halvora {
namespace {

constexpr std::string_view kShouldBlock = "shouldBlock(_:completionHandler:)";

using CategorySet = FilterState::CategorySet;
using Names = std::vector<std::string>;

const CategorySet& emptySet()
{
    static const CategorySet empty;
    return empty;
}

// The names that the block set holds, once each. An empty name is no category: it never matches,
// even when a list stored as empty text has put one into the set.
Names matching(const Names& names, const CategorySet& blocked)
{
    Names matched;
    if (blocked.empty()) {
        return matched;
    }
    for (const auto& name : names) {
        if (!name.empty() && blocked.contains(name)) {
            matched.push_back(name);
        }
    }
    std::sort(matched.begin(), matched.end());
    matched.erase(std::unique(matched.begin(), matched.end()), matched.end());
    return matched;
}

} // namespace

BlockingDecision::BlockingDecision(
    const FilterState& state, std::shared_ptr<Database> database, ClassifierApi& classifier)
    : m_state(state)
    , m_database(std::move(database))
    , m_classifier(classifier)
{
}

void BlockingDecision::shouldBlock(std::string_view key, CompletionHandler completionHandler) const
{
    // One copy of all four values; the lock is not held past this line.
    std::shared_ptr<const FilterState::Values> state = m_state.snapshot();
    if (!state->filterMalware && !state->filterCategories) {
        CVLog("Bools are false, no filtering", __FILE__, kShouldBlock);
        completionHandler(false, false, {});
        return;
    }
    const CategorySet& malware = state->filterMalware ? state->blockingMalware : emptySet();
    const CategorySet& parental = state->filterCategories ? state->blockingCategories : emptySet();
    if (malware.empty() && parental.empty()) {
        CVLog("Lists are empty, no filtering", __FILE__, kShouldBlock);
        completionHandler(false, false, {});
        return;
    }

    const std::vector<HostData> rows = m_database->hostsTableFetch(key);
    if (!rows.empty()) {
        // Parental rows come first; the first row that matches decides and reports its own kind.
        for (const auto& row : rows) {
            if (auto matched = matching(row.categories, malware); !matched.empty()) {
                completionHandler(true, row.parental, std::move(matched));
                return;
            }
            if (auto matched = matching(row.categories, parental); !matched.empty()) {
                completionHandler(true, row.parental, std::move(matched));
                return;
            }
        }
        completionHandler(false, false, {});
        return;
    }

    // Never classified: ask the service. The answer is cached whatever it says and whether or not
    // anyone still waits for it; only the store's release (the filter object gone) stops that.
    std::weak_ptr<Database> store = m_database;
    auto answered = std::make_shared<std::atomic<bool>>(false);
    m_classifier.urlStatus(key,
        [store, state, answered, key = std::string(key), completion = std::move(completionHandler)](
            std::optional<Names> threats, std::optional<Names> categories,
            std::optional<ClassifierApi::Error> /*error*/) {
            // A failed query delivers neither list: nothing is cached and the key is asked again
            // next time. The kind of failure makes no difference here.
            if (answered->exchange(true)) {
                return; // a completion is called once, whatever the classifier does
            }
            const CategorySet& malwareSet = state->filterMalware ? state->blockingMalware : emptySet();
            const CategorySet& parentalSet = state->filterCategories ? state->blockingCategories : emptySet();
            std::optional<Names> malwareMatch;
            if (threats) {
                if (auto database = store.lock()) {
                    database->hostsTableInsert(key, false, *threats);
                }
                malwareMatch = matching(*threats, malwareSet);
            }
            if (categories) {
                if (auto database = store.lock()) {
                    database->hostsTableInsert(key, true, *categories);
                }
                if (auto parentalMatch = matching(*categories, parentalSet); !parentalMatch.empty()) {
                    completion(true, true, std::move(parentalMatch));
                    return;
                }
            }
            if (malwareMatch && !malwareMatch->empty()) {
                completion(true, false, std::move(*malwareMatch));
                return;
            }
            completion(false, false, {});
        });
}

} // namespace halvora
