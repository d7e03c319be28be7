// A polkit authority on a private bus: owns org.freedesktop.PolicyKit1 and answers
// CheckAuthorization as polkit would: first the JavaScript rules files given with --rules, run as
// polkit runs them (polkit.addRule; action.id, action.lookup(key) on the call's details; subject.user,
// .local, .active, .pid, .isInGroup()), in the order given; when no rule answers, the <defaults> of
// the action in a policy file and the kind of session that the subject's user is given on the
// command line (active or inactive local session, remote session; a user without one gets
// allow_any). "yes" authorises, "no" refuses, any "auth_..." answers with a challenge (not
// authorised). Each call is appended to the record file as "CheckAuthorization <action> <subject
// kind> pid=.. start-time=.. uid=.. flags=.." followed by its details and " -> <answer>" when rules
// were given; "ready" goes there once the name is owned. With --hang it never answers.
//
//   polkit-authority-standin --address A --record FILE --policy FILE [--rules FILE]...
//                            [--session UID=active|inactive|remote]... [--hang]

#include "Platform/DBus/SdBus.h"

#include <duktape.h>
#include <pwd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// polkit's own part of the rules' world, and the call from C++ with both objects as JSON.
constexpr const char* kRulesPrelude = R"(
var polkit = {
    Result: { YES: "yes", NO: "no", AUTH_SELF: "auth_self", AUTH_SELF_KEEP: "auth_self_keep",
              AUTH_ADMIN: "auth_admin", AUTH_ADMIN_KEEP: "auth_admin_keep", NOT_HANDLED: "not_handled" },
    _rules: [],
    addRule: function (rule) { this._rules.push(rule); },
    addAdminRule: function (rule) {},
    log: function (text) {},
    _decide: function (actionJson, subjectJson) {
        var a = JSON.parse(actionJson);
        var action = { id: a.id, lookup: function (key) { return a.details[key]; } };
        var subject = JSON.parse(subjectJson);
        subject.isInGroup = function (group) { return false; };
        subject.isInNetGroup = function (group) { return false; };
        for (var i = 0; i < this._rules.length; i++) {
            var answer = this._rules[i](action, subject);
            if (answer) { return String(answer); }
        }
        return "";
    }
};
)";

// Lets the unique_ptr in State destroy the Duktape heap, with every rule loaded into it, through
// duk_destroy_heap when the state goes.
struct HeapDeleter {
    void operator()(duk_context* context) const { duk_destroy_heap(context); }
};

// Handed to every handler as the vtable's userdata (&state in main); filled once by the option
// loop before the bus loop begins.
struct State {
    std::string record;
    std::string policy; // the policy file's text
    // Filled from --session, a later entry for the same uid overwriting an earlier one; a uid
    // absent here is treated as having no session, so allow_any applies and local and active are
    // false for the rules.
    std::map<std::uint32_t, std::string> sessions; // uid -> active, inactive or remote
    // Made at the first --rules; each later rules file is evaluated into the same heap, so its
    // polkit.addRule calls append after those of the files before it.
    std::unique_ptr<duk_context, HeapDeleter> rules; // null without --rules
    bool hang = false;
};

std::string jsonText(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

// The rules' answer ("yes", "auth_admin", ...), or empty when none answers.
std::string ruleAnswer(State& state, const std::string& actionJson, const std::string& subjectJson)
{
    // Pushes polkit, the key "_decide" and both JSON texts; duk_pcall_prop at index -4 calls
    // polkit._decide(action, subject) with polkit as this and leaves the result or the error in
    // place of key and arguments, so duk_pop_2 restores the stack on either path. Only called when
    // state.rules is set.
    duk_context* context = state.rules.get();
    duk_get_global_string(context, "polkit");
    duk_push_string(context, "_decide");
    duk_push_string(context, actionJson.c_str());
    duk_push_string(context, subjectJson.c_str());
    std::string answer;
    if (duk_pcall_prop(context, -4, 2) == DUK_EXEC_SUCCESS) {
        // _decide returns "" when no rule answered, so empty means no answer; a rule that throws
        // lands in the else branch, also leaving the answer empty, so the policy defaults decide.
        answer = duk_safe_to_string(context, -1);
    } else {
        std::fprintf(stderr, "rule failed: %s\n", duk_safe_to_string(context, -1));
    }
    duk_pop_2(context);
    return answer;
}

void record(const State& state, const std::string& line)
{
    std::ofstream(state.record, std::ios::app) << line << '\n';
}

// The text of <tag> inside the <action id="..."> element of the policy; empty when absent.
std::string actionDefault(const std::string& policy, const std::string& action, const std::string& tag)
{
    // A plain text search, not an XML parse: the tag must open after the first matching <action
    // id="..."> and before its </action>. The text between the tags is taken untrimmed, so the
    // caller compares it exactly.
    const auto start = policy.find("<action id=\"" + action + "\"");
    if (start == std::string::npos) {
        return {};
    }
    const auto end = policy.find("</action>", start);
    const auto open = policy.find("<" + tag + ">", start);
    if (open == std::string::npos || open > end) {
        return {};
    }
    // Skips the "<" and ">" around the tag name, for instance 14 characters past the start of
    // "<allow_active>".
    const auto textStart = open + tag.size() + 2;
    const auto close = policy.find("</" + tag + ">", textStart);
    return close == std::string::npos ? std::string() : policy.substr(textStart, close - textStart);
}

// pid and uid stay -1 and startTime 0 unless the subject carries the key with its expected type;
// otherKeys collects " key:type" for every other entry and is recorded as is.
struct Subject {
    std::string kind;
    std::int64_t pid = -1;
    std::uint64_t startTime = 0;
    std::int64_t uid = -1;
    std::string otherKeys;
};

// Reads the (sa{sv}) subject struct: its kind, then every dict entry; pid is taken only as u, uid
// only as i, start-time only as t, and any other key or type is skipped. On success the message is
// left just past the struct; on failure a negative sd-bus code comes back.
int readSubject(sd_bus_message* m, Subject& subject)
{
    int r = sd_bus_message_enter_container(m, 'r', "sa{sv}");
    const char* kind = nullptr;
    if (r >= 0) {
        r = sd_bus_message_read(m, "s", &kind);
    }
    if (r < 0) {
        return r;
    }
    subject.kind = kind;
    if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) {
        return r;
    }
    // Entering returns 0 once the array has no more entries, which ends the loop with r at 0.
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        const char* contents = nullptr;
        if ((r = sd_bus_message_read(m, "s", &key)) < 0 || (r = sd_bus_message_peek_type(m, nullptr, &contents)) < 0) {
            return r;
        }
        const std::string name = key;
        const std::string type = contents;
        if ((name == "pid" && type == "u") || (name == "uid" && type == "i") || (name == "start-time" && type == "t")) {
            std::uint32_t u32 = 0;
            std::int32_t i32 = 0;
            std::uint64_t u64 = 0;
            if (type == "u") {
                r = sd_bus_message_read(m, "v", "u", &u32);
                subject.pid = u32;
            } else if (type == "i") {
                r = sd_bus_message_read(m, "v", "i", &i32);
                subject.uid = i32;
            } else {
                r = sd_bus_message_read(m, "v", "t", &u64);
                subject.startTime = u64;
            }
        } else {
            subject.otherKeys += " " + name + ":" + type;
            r = sd_bus_message_skip(m, "v");
        }
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) {
            return r;
        }
    }
    // Leaves the array, then the subject struct.
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) {
        return r;
    }
    return sd_bus_message_exit_container(m);
}

// Reads the arguments in the vtable's order (subject, action id, details, flags, cancellation id);
// a failed read is returned to sd-bus as the handler's error and nothing is recorded.
int checkAuthorization(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/)
{
    auto& state = *static_cast<State*>(userdata);
    Subject subject;
    int r = readSubject(m, subject);
    const char* action = nullptr;
    std::uint32_t flags = 0;
    const char* cancellation = nullptr;
    if (r >= 0) {
        r = sd_bus_message_read(m, "s", &action);
    }
    std::vector<std::pair<std::string, std::string>> details;
    if (r >= 0) {
        r = sd_bus_message_enter_container(m, 'a', "{ss}");
        const char* key = nullptr;
        const char* value = nullptr;
        // Reading "{ss}" returns 0 at the end of the array.
        while (r >= 0 && (r = sd_bus_message_read(m, "{ss}", &key, &value)) > 0) {
            details.emplace_back(key, value);
        }
        if (r >= 0) {
            r = sd_bus_message_exit_container(m);
        }
    }
    if (r >= 0) {
        r = sd_bus_message_read(m, "us", &flags, &cancellation);
    }
    if (r < 0) {
        return r;
    }
    std::string line = "CheckAuthorization " + std::string(action) + " " + subject.kind
        + " pid=" + std::to_string(subject.pid) + " start-time=" + std::to_string(subject.startTime)
        + " uid=" + std::to_string(subject.uid) + " flags=" + std::to_string(flags) + subject.otherKeys;
    // The call is recorded, but 1 is returned without a reply.
    if (state.hang) {
        record(state, line);
        return 1; // no reply: the caller waits for its own time-out
    }
    std::string session;
    // The cast runs even for a uid of -1, but the found entry is only used when the uid is 0 or
    // more, so a subject without a uid has no session.
    if (const auto found = state.sessions.find(static_cast<std::uint32_t>(subject.uid));
        subject.uid >= 0 && found != state.sessions.end()) {
        session = found->second;
    }
    std::string answer;
    if (state.rules) {
        std::string detailsJson;
        for (const auto& [key, value] : details) {
            line += " " + key + "=" + value;
            detailsJson += (detailsJson.empty() ? "" : ",") + jsonText(key) + ":" + jsonText(value);
        }
        // The user name comes from the passwd database; an unknown or missing uid gives an empty
        // name.
        const passwd* user = subject.uid >= 0 ? getpwuid(static_cast<uid_t>(subject.uid)) : nullptr;
        // local is true for an active or inactive session, active only for active; a remote
        // session or none makes both false.
        const std::string subjectJson = "{\"user\":" + jsonText(user ? user->pw_name : "")
            + ",\"pid\":" + std::to_string(subject.pid)
            + ",\"local\":" + (session == "active" || session == "inactive" ? "true" : "false")
            + ",\"active\":" + (session == "active" ? "true" : "false") + "}";
        answer = ruleAnswer(state, "{\"id\":" + jsonText(action) + ",\"details\":{" + detailsJson + "}}", subjectJson);
        // NOT_HANDLED is a non-empty string, so it already stopped _decide from asking later
        // rules; clearing it here hands the decision to the policy defaults.
        if (answer == "not_handled") {
            answer.clear();
        }
    }
    // For example, uid 1000 given --session 1000=inactive reads <allow_inactive>; a uid with a
    // remote session or none reads <allow_any>.
    const std::string tag = session == "active" ? "allow_active"
        : session == "inactive"                 ? "allow_inactive"
                                                : "allow_any";
    if (answer.empty()) {
        answer = actionDefault(state.policy, action, tag);
    }
    // With neither a rule answer nor a default, the record shows "no", which also fits the reply:
    // both flags false.
    if (state.rules) {
        line += " -> " + (answer.empty() ? std::string("no") : answer);
    }
    record(state, line);
    // Only an exact "yes" authorises; rfind at 0 is a prefix test, so "auth_admin_keep" gives
    // false and true, while "no" or an empty answer gives false and false.
    const int authorised = answer == "yes" ? 1 : 0;
    const int challenge = answer.rfind("auth_", 0) == 0 ? 1 : 0;
    sd_bus_message* reply = nullptr;
    if ((r = sd_bus_message_new_method_return(m, &reply)) < 0) {
        return r;
    }
    // The reply struct carries the two booleans and an empty details dict, opened and closed with
    // nothing in it.
    r = sd_bus_message_open_container(reply, 'r', "bba{ss}");
    if (r >= 0) {
        r = sd_bus_message_append(reply, "bb", authorised, challenge);
    }
    if (r >= 0) {
        r = sd_bus_message_open_container(reply, 'a', "{ss}");
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) {
        // A null bus sends the reply on the bus the call came from.
        r = sd_bus_send(nullptr, reply, nullptr);
    }
    sd_bus_message_unref(reply);
    return r;
}

// The method's input signature matches the order checkAuthorization reads its arguments in.
const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD(
        "CheckAuthorization", "(sa{sv})sa{ss}us", "(bba{ss})", checkAuthorization, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

} // namespace

// Options are taken in command-line order, which fixes the order of the rules; "ready" is recorded
// only after the name is owned, and that line is what StandIn in PrivateBus.h waits for.
int main(int argc, char** argv)
{
    State state;
    std::string address;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // The only option without a value.
        if (option == "--hang") {
            state.hang = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s needs a value\n", option.c_str());
            return 2;
        }
        const std::string value = argv[++i];
        if (option == "--address") {
            address = value;
        } else if (option == "--record") {
            state.record = value;
        } else if (option == "--policy") {
            // An unreadable policy file leaves the text empty, so every default lookup fails and
            // calls are refused.
            std::ifstream file(value);
            std::ostringstream text;
            text << file.rdbuf();
            state.policy = text.str();
        } else if (option == "--rules") {
            if (!state.rules) {
                // The prelude must run before any rules file, since those call polkit.addRule;
                // each duk_pop drops the value an evaluation leaves.
                state.rules.reset(duk_create_heap_default());
                if (!state.rules || duk_peval_string(state.rules.get(), kRulesPrelude) != 0) {
                    std::fprintf(stderr, "cannot set up the rules' interpreter\n");
                    return 1;
                }
                duk_pop(state.rules.get());
            }
            std::ifstream file(value);
            std::ostringstream text;
            text << file.rdbuf();
            // The stream is checked after reading, so a missing rules file fails like one that
            // does not evaluate, with the message from the top of the stack.
            if (!file || duk_peval_string(state.rules.get(), text.str().c_str()) != 0) {
                std::fprintf(stderr, "cannot load the rules in %s: %s\n", value.c_str(),
                    duk_safe_to_string(state.rules.get(), -1));
                return 2;
            }
            duk_pop(state.rules.get());
        } else if (option == "--session") {
            const auto equals = value.find('=');
            if (equals == std::string::npos) {
                std::fprintf(stderr, "--session wants UID=KIND\n");
                return 2;
            }
            state.sessions[static_cast<std::uint32_t>(std::stoul(value.substr(0, equals)))] = value.substr(equals + 1);
        } else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    halvora::platform::dbus::Bus bus;
    // A negative result is an errno value, printed through strerror(-r).
    if (const int r = halvora::platform::dbus::openBus(halvora::platform::dbus::BusKind::System, address, bus); r < 0) {
        std::fprintf(stderr, "cannot connect to %s: %s\n", address.c_str(), std::strerror(-r));
        return 1;
    }
    // Both the object and the name must be published before "ready" is recorded.
    if (sd_bus_add_object_vtable(bus.get(), nullptr, "/org/freedesktop/PolicyKit1/Authority",
            "org.freedesktop.PolicyKit1.Authority", kVtable, &state)
            < 0
        || sd_bus_request_name(bus.get(), "org.freedesktop.PolicyKit1", 0) < 0) {
        std::fprintf(stderr, "cannot publish the authority\n");
        return 1;
    }
    record(state, "ready");
    for (;;) {
        // sd_bus_process returns 0 when nothing is pending, and the program then blocks in
        // sd_bus_wait with no time-out; any error from either ends the program with status 0.
        const int r = sd_bus_process(bus.get(), nullptr);
        if (r < 0) {
            return 0;
        }
        if (r == 0 && sd_bus_wait(bus.get(), UINT64_MAX) < 0) {
            return 0;
        }
    }
}
