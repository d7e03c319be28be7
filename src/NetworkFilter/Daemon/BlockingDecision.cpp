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

using Answer = BlockingDecision::Answer;

// The verdict on a key's classification rows, parental rows first: the first row whose names meet
// the malware set or the parental set decides and reports its own kind. A fresh answer is judged
// by this same rule on the rows it stores, so a name is judged alike before and after it is cached.
Answer decideFromRows(const std::vector<HostData>& rows, const CategorySet& malware, const CategorySet& parental)
{
    for (const auto& row : rows) {
        if (auto matched = matching(row.categories, malware); !matched.empty()) {
            return { true, row.parental, std::move(matched) };
        }
        if (auto matched = matching(row.categories, parental); !matched.empty()) {
            return { true, row.parental, std::move(matched) };
        }
    }
    return {};
}

} // namespace

BlockingDecision::BlockingDecision(
    const FilterState& state, std::shared_ptr<Database> database, ClassifierApi& classifier)
    : m_state(state)
    , m_database(std::move(database))
    , m_classifier(classifier)
{
}

std::optional<Answer> BlockingDecision::answerAtOnce(std::string_view key) const
{
    return answerAtOnce(key, *m_state.snapshot());
}

std::optional<Answer> BlockingDecision::answerAtOnce(std::string_view key, const FilterState::Values& state) const
{
    if (!state.filterMalware && !state.filterCategories) {
        CVLog("Bools are false, no filtering", __FILE__, kShouldBlock);
        return Answer {};
    }
    const CategorySet& malware = state.filterMalware ? state.blockingMalware : emptySet();
    const CategorySet& parental = state.filterCategories ? state.blockingCategories : emptySet();
    if (malware.empty() && parental.empty()) {
        CVLog("Lists are empty, no filtering", __FILE__, kShouldBlock);
        return Answer {};
    }
    const std::vector<HostData> rows = m_database->hostsTableFetch(key);
    if (rows.empty()) {
        return std::nullopt;
    }
    return decideFromRows(rows, malware, parental);
}

void BlockingDecision::shouldBlock(std::string_view key, CompletionHandler completionHandler) const
{
    // One copy of all four values; the lock is not held past this line.
    std::shared_ptr<const FilterState::Values> state = m_state.snapshot();
    if (auto answer = answerAtOnce(key, *state)) {
        completionHandler(answer->blocked, answer->parental, std::move(answer->categories));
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
            // The rows as the cache will return them: the parental (categories) row first.
            std::vector<HostData> stored;
            if (threats) {
                if (auto database = store.lock()) {
                    database->hostsTableInsert(key, false, *threats);
                }
            }
            if (categories) {
                if (auto database = store.lock()) {
                    database->hostsTableInsert(key, true, *categories);
                }
                stored.push_back(HostData { 0, key, true, *categories, {} });
            }
            if (threats) {
                stored.push_back(HostData { 0, key, false, *threats, {} });
            }
            auto answer = decideFromRows(stored, malwareSet, parentalSet);
            completion(answer.blocked, answer.parental, std::move(answer.categories));
        });
}

} // namespace halvora
