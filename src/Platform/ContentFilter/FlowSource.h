#pragma once
// Where flows come from: the kernel (netfilter queue) in the daemon, an in-process driver in tests.
// A source carries out the provider's filter settings and then calls the provider's flow callbacks
// from threads of its own, possibly several at a time.
//
// A source whose settings live where other programs can remove them (the kernel's firewall
// tables) also looks after them: its owner polls rulesFd() beside its own work and calls
// keepRules() when it is readable. applySettings, rulesFd and keepRules: the owner's thread.

#include "Platform/ContentFilter/FilterSettings.h"
#include "Platform/Error/Result.h"

#include <optional>
#include <string>

namespace halvora::platform {

class FlowSource {
public:
    // What a look at the source's rules found.
    struct RulesCheck {
        enum class Outcome {
            InPlace, // all there
            PutBack, // another program had removed some: they were put back
            Missing, // some are missing and could not be put back, or could not be looked at
        };
        Outcome outcome = Outcome::InPlace;
        std::string detail; // PutBack: what was put back ("IPv4", "IPv4 and IPv6"); Missing: why
        bool operator==(const RulesCheck&) const = default;
    };

    virtual ~FlowSource() = default;
    // Installs the settings (replacing earlier ones); the error is its description.
    virtual Result<void, std::string> applySettings(const FilterSettings& settings) = 0;

    // Stops handing flows over and takes the source's rules down (its destructor does the same):
    // what could not be taken down, in one line; absent when nothing is left. Later calls find
    // nothing to do. The owner's thread.
    virtual std::optional<std::string> stop() { return std::nullopt; }

    // Readable when keepRules() has work; -1 while the source has no rules to look after.
    virtual int rulesFd() const { return -1; }
    // Looks at the rules when a look is due (or at once, with `now`) and puts back what another
    // program removed; nothing when no look was due, or when what it saw missing is still to be
    // seen again before it is put back (a firewall script between its flush and its next
    // command). Blocks for as long as the firewall tools take.
    virtual std::optional<RulesCheck> keepRules(bool /*now*/) { return std::nullopt; }
};

} // namespace halvora::platform
