#pragma once
// Decides whether a lookup key (a flow's URL text, or its host name) is to be blocked, and why: from
// the in-memory switches and block lists, the host cache, and, for a key never classified, the
// classification service, whose every answer is cached. The filter object owns one and forwards
// shouldBlock to it.
// Concurrency: no state of its own beyond what construction fixes; any thread, several at once.
// Takes the filter state's lock only to copy it, never across the store, the network or a
// completion.

#include "NetworkFilter/Daemon/FilterState.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvora {

class ClassifierApi;
class Database;

class BlockingDecision {
public:
    // (blocked, parental, the matched category names; empty when not blocked).
    using CompletionHandler = std::function<void(bool blocked, bool parental, std::vector<std::string> categories)>;

    struct Answer {
        bool blocked = false;
        bool parental = false;
        std::vector<std::string> categories;
    };

    // The state and the classifier must outlive this object; the store is held for lookups, and
    // answers that arrive after this object is gone are cached only while the store still exists.
    BlockingDecision(const FilterState& state, std::shared_ptr<Database> database, ClassifierApi& classifier);

    // Calls the completion exactly once: before returning when the answer comes from the switches,
    // the lists or the cache; otherwise later, on the classifier's completion queue.
    void shouldBlock(std::string_view key, CompletionHandler completionHandler) const;

    // The answer when it needs no query: from the switches, the lists or the cache (a store lookup);
    // absent when the key has never been classified. Never waits on the network.
    std::optional<Answer> answerAtOnce(std::string_view key) const;

private:
    std::optional<Answer> answerAtOnce(std::string_view key, const FilterState::Values& state) const;

    const FilterState& m_state;
    std::shared_ptr<Database> m_database;
    ClassifierApi& m_classifier;
};

} // namespace halvora
