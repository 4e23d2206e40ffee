// SPDX-License-Identifier: MIT
#include "ctl_commands.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <span>
#include <optional>

#include "conversion.h"
#include "ctl_args.h"
#include "ctl_cache.h"
#include "ctl_output.h"
#include "ctl_protocol.h"
#include "ctl_session.h"
#include "ctl_values.h"

namespace toravctl {

namespace {

// Default waits for the whole reply. A command on a device blocks toravhost for its exchanges with
// the device (retries and the second password hash included); the server's own watchdog ends it
// after about 61 s of one command, so a longer wait could never see an answer.
constexpr double kQuickTimeout = 5;
// Used only for the MAC discovery request; the LCMP discovery in RunDiscover waits for --timeout
// or kDeviceTimeout.
constexpr double kDiscoverTimeout = 15;
constexpr double kDeviceTimeout = 65;

// When the library returns null for a type code, the code is shown in decimal instead, for example
// "200".
std::string TypeName(std::uint8_t type) {
    const CHAR* name = ConversionTypeToString(static_cast<t_paramType>(type));
    return name != nullptr ? name : std::to_string(type);
}

// Where the failure of a device found through the cache may come from.
std::string CacheHint(const Reach& reach) {
    // The hint is given only when the interface in use is the one the cache supplied. An interface
    // given with -i, or no cache entry at all, gives an empty hint.
    if (!reach.cacheEntry || reach.interfaceName != reach.cacheEntry->interfaceName) return {};
    return " (" + reach.interfaceName + " comes from the device cache, where it was recorded on " +
           FormatTime(reach.cacheEntry->seen) + ": if the device has moved, run `toravctl discover` again)";
}

// The common answers of the configuration commands; nullopt when the reply is none of them.
std::optional<int> CommonConfigAnswer(Session& session, const Target& target, const Reach& reach,
                                      const Bytes& payload) {
    // Reads payload[0], so the caller must pass a non-empty reply.
    switch (static_cast<ReplyCode>(payload[0])) {
        case ReplyCode::Rejected:
            return session.FailWithReason(kExitRejected, "rejected", "toravhost rejected the request for " + DeviceText(target),
                                          "(a device kind it does not handle, or a malformed request)",
                                          target.interfaceName);
        case ReplyCode::Failed:
            return session.FailWithReason(kExitFailed, "failed",
                                          "the operation on " + DeviceText(target) + " failed" + CacheHint(reach),
                                          "(no answer from the device, a wrong password, or a refusal)",
                                          target.interfaceName);
        default:
            return std::nullopt;
    }
}

// Prints a parameter list or an SCP information block; exit 7 when the device refused some.
int PresentParams(Session& session, const Target& target, const Reach& reach, const Bytes& payload) {
    // Rejected and Failed end the command first. Any other reply is either an SCP information
    // block or a parameter list.
    if (const auto answer = CommonConfigAnswer(session, target, reach, payload)) return *answer;
    Json document{{"result", "done"}, {"device", TargetJson(target)}};
    // SCP data carries only names and values, with no types. Nothing in it counts as refused, so
    // the exit is always kExitDone.
    if (payload[0] == static_cast<std::uint8_t>(ReplyCode::ScpData)) {
        const auto items = DecodeScpData(payload);
        if (!items) return session.BadReply(payload);
        if (session.options().json) {
            Json list = Json::array();
            for (const auto& [name, value] : *items) list.push_back({{"name", name}, {"value", value}});
            document["parameters"] = list;
            PrintJson(document);
            return kExitDone;
        }
        Table table({"NAME", "VALUE"});
        for (const auto& [name, value] : *items) table.Add({Printable(name), Printable(value)});
        table.Print(std::cout);
        return kExitDone;
    }
    const auto params = DecodeParams(payload);
    if (!params) return session.BadReply(payload);
    std::size_t refused = 0;
    // Each PARAM_TYPE_ERROR entry counts as refused. For example, 5 parameters with 2 errors give
    // kExitSomeFailed and "the device refused 2 of 5 parameters".
    for (const auto& param : *params) refused += param.type == PARAM_TYPE_ERROR ? 1 : 0;
    const int status = refused == 0 ? kExitDone : kExitSomeFailed;
    const std::string refusedText =
        "the device refused " + std::to_string(refused) + " of " + std::to_string(params->size()) + " parameters";
    if (session.options().json) {
        Json list = Json::array();
        for (const auto& param : *params) {
            list.push_back({{"name", param.name},
                            {"value", TypedValue(param)},
                            {"text", param.value},
                            {"type", TypeName(param.type)},
                            {"type_code", param.type},
                            {"elements", param.elements}});
        }
        // In JSON the refusal turns the result into "some-failed" and adds an error object. The
        // parameter list still holds every entry, refused ones included.
        if (refused != 0) {
            document["result"] = "some-failed";
            document["error"] = {{"code", error_code::kSomeRefused}, {"message", refusedText}};
        }
        document["parameters"] = list;
        PrintJson(document);
        return status;
    }
    Table table({"NAME", "VALUE", "TYPE", "ELEMENTS"});
    for (const auto& param : *params) {
        table.Add({Printable(param.name), Printable(param.value), TypeName(param.type), std::to_string(param.elements)});
    }
    table.Print(std::cout);
    // The table goes to stdout and the refusal summary to stderr, so a redirected stdout keeps
    // only the table.
    if (refused != 0) std::cerr << "toravctl: " << refusedText << '\n';
    return status;
}

// How a value of `type` is written, for a refusal message.
std::string AcceptedForm(std::uint8_t type) {
    // Used only to word the message of CheckValues. Types without a case fall back to pointing at
    // the output of `toravctl get`.
    switch (type) {
        case PARAM_TYPE_INT8S: return "a whole number from -128 to 127";
        case PARAM_TYPE_INT8U: return "a whole number from 0 to 255";
        case PARAM_TYPE_INT16S: return "a whole number from -32768 to 32767";
        case PARAM_TYPE_INT16U: return "a whole number from 0 to 65535";
        case PARAM_TYPE_INT32S: return "a whole number from -2147483648 to 2147483647";
        case PARAM_TYPE_INT32U: return "a whole number from 0 to 4294967295";
        case PARAM_TYPE_BOOL: return "YES or NO";
        case PARAM_TYPE_MAC_ADDR: return "a MAC address like 02:74:76:44:00:01";
        case PARAM_TYPE_IP_ADDR: return "an IPv4 address like 192.0.2.1";
        case PARAM_TYPE_IPV6_ADDR: return "an IPv6 address like 2001:db8::1";
        case PARAM_TYPE_INT64U: return "nothing: INT64U values cannot be written";
        default: return "the form `toravctl get` shows for it";
    }
}

// Reads the parameters' types from the device and checks each value against its type with the
// library's strict reading, so that "abc" is never written as 0 nor "12x" as 12. A parameter the
// device does not know is left to the device to refuse. nullopt: every value may be sent.
std::optional<int> CheckValues(Session& session, const Target& target, const Reach& reach, const Bytes& namesBlock,
                               const std::vector<std::pair<std::string, std::string>>& assignments) {
    int status = kExitDone;
    // Returning nullopt lets the set go out unchecked.
    if (target.kind != DeviceKind::Lcmp) return std::nullopt;  // SCP devices report no types
    const std::span<const std::uint8_t> view(namesBlock);
    // A separate Get for just the assigned names, sent on the same session before the Set. If this
    // read fails, its status ends the command and the Set is never sent.
    const auto payload = session.AskEncoded([&] { return EncodeConfig(0, Command::Get, target, view); }, true, status);
    if (!payload) return status;
    // A Rejected or Failed answer to the read also stops the command before anything is written.
    if (const auto answer = CommonConfigAnswer(session, target, reach, *payload)) return *answer;
    const auto params = DecodeParams(*payload);
    if (!params) return session.BadReply(*payload);
    for (const auto& assignment : assignments) {
        const std::string& name = assignment.first;
        const std::string& value = assignment.second;
        const auto param = std::find_if(params->begin(), params->end(), [&](const Param& p) { return p.name == name; });
        // Names the device did not return, and types from PARAM_TYPE_NOT_DEFINED upward, are
        // skipped here and left to the device's own answer to the Set.
        if (param == params->end() || param->type >= PARAM_TYPE_NOT_DEFINED) continue;
        // The converted bytes are thrown away; only whether the strict conversion succeeds
        // matters.
        std::vector<INT8U> encoded(CONVERSION_VALUE_BUFFER_SIZE);
        INT32U length = 0;
        if (ConversionStringToValueStrict(static_cast<t_paramType>(param->type), value.c_str(), encoded.data(),
                                          encoded.size(), &length) == TRUE) {
            continue;
        }
        // The first value that fails stops the check. Nothing has been sent yet, so the exit is a
        // usage error and the device is unchanged.
        return session.Fail(kExitUsage, "usage", error_code::kValueInvalid,
                            "nothing written: " + name + " is " + TypeName(param->type) + ", and '" + value +
                                "' is not " + AcceptedForm(param->type) + " (--no-check sends it as it is)",
                            Json{{"device", TargetJson(target)}});
    }
    return std::nullopt;
}

// Checked before the command is sent, on the command's own session (one password prompt).
using PreCheck = std::function<std::optional<int>(Session&, const Target&, const Reach&)>;

using Assignments = std::vector<std::pair<std::string, std::string>>;

// A set that the device refused in part: one row per parameter, applied or not. The device's
// answer stops at the first refusal, so the parameters after it are read back to tell whether
// the device stored them.
int PresentPartialSet(Session& session, const Target& target, const Reach& reach, const Bytes& payload,
                      const Assignments& assignments) {
    // Names present in the device's answer have a known outcome. Those absent from it are gathered
    // into `missing` so they can be read back.
    const auto params = DecodeParams(payload);
    if (!params) return session.BadReply(payload);
    std::vector<std::string> missing;
    for (const auto& assignment : assignments) {
        const std::string& name = assignment.first;
        if (std::none_of(params->begin(), params->end(), [&](const Param& p) { return p.name == name; })) {
            missing.push_back(name);
        }
    }
    std::vector<Param> readBack;
    if (!missing.empty()) {
        int ignored = kExitDone;
        const Bytes namesBlock = NamesBlock(missing);
        const std::span<const std::uint8_t> view(namesBlock);
        // The read-back has its own throwaway status, so its failure never changes the exit code.
        // The rows it cannot settle just stay "unknown".
        const auto answer =
            session.AskEncoded([&] { return EncodeConfig(0, Command::Get, target, view); }, true, ignored);
        // Only a Params reply is used. Any other reply leaves readBack empty.
        if (answer && !answer->empty() && (*answer)[0] == static_cast<std::uint8_t>(ReplyCode::Params)) {
            if (auto decoded = DecodeParams(*answer)) readBack = std::move(*decoded);
        }
    }
    Table table({"NAME", "RESULT", "DETAIL"});
    Json results = Json::array();
    std::size_t applied = 0;
    for (const auto& assignment : assignments) {
        const std::string& name = assignment.first;
        const std::string& value = assignment.second;
        std::string result = "unknown", detail = "the device's answer does not say, and it could not be read back";
        Json appliedJson = nullptr;
        const auto answered = std::find_if(params->begin(), params->end(), [&](const Param& p) { return p.name == name; });
        const auto read = std::find_if(readBack.begin(), readBack.end(), [&](const Param& p) { return p.name == name; });
        // An entry in the answer decides the row: applied, or refused with the device's text.
        // Otherwise a read-back with a defined type counts as applied only if its text equals the
        // requested text exactly, so a requested "010" read back as "10" shows "not applied".
        // Anything else stays unknown.
        if (answered != params->end()) {
            const bool ok = answered->type != PARAM_TYPE_ERROR;
            result = ok ? "applied" : "refused";
            detail = ok ? "" : answered->value;
            // In JSON "applied" is true or false when known and null for an unknown row.
            appliedJson = ok;
        } else if (read != readBack.end() && read->type < PARAM_TYPE_NOT_DEFINED) {
            const bool ok = read->value == value;
            result = ok ? "applied" : "not applied";
            detail = ok ? "read back after the refusal" : "the device holds '" + read->value + "'";
            appliedJson = ok;
        }
        applied += result == "applied" ? 1 : 0;
        table.Add({Printable(name), result, Printable(detail)});
        results.push_back({{"name", name}, {"requested", value}, {"applied", appliedJson}, {"detail", detail}});
    }
    // The count is the number of assignments requested, not the number of entries in the device's
    // answer.
    const std::string summary = "the device refused some of " + std::to_string(assignments.size()) +
                                " parameters; " + std::to_string(applied) + " applied";
    if (session.options().json) {
        Json list = Json::array();
        for (const auto& param : *params) {
            list.push_back({{"name", param.name}, {"value", TypedValue(param)}, {"text", param.value},
                            {"type", TypeName(param.type)}, {"type_code", param.type}, {"elements", param.elements}});
        }
        PrintJson({{"result", "some-failed"},
                   {"device", TargetJson(target)},
                   {"error", {{"code", error_code::kSomeRefused}, {"message", summary}}},
                   {"parameters", list},
                   {"results", results}});
    } else {
        table.Print(std::cout);
    }
    // Printed to stderr in both output modes. The exit code is always kExitSomeFailed, even if
    // every row turns out applied.
    std::cerr << "toravctl: " << summary << CacheHint(reach) << '\n';
    return kExitSomeFailed;
}

// Order: resolve the target without contacting the server, ask for consent for a factory reset,
// connect, run the pre-check on the same session, send the command, then choose how to present the
// reply.
int RunConfig(const Options& options, Command command, const std::optional<Bytes>& block,
              const PreCheck& check = nullptr, const Assignments* assignments = nullptr) {
    Session session(options, kDeviceTimeout);
    int status = kExitDone;
    Target target;
    Reach reach;
    if (!MakeTarget(session, target, reach, status)) return status;
    // Consent comes before Connect, so a declined reset never contacts toravhost.
    if (command == Command::FactoryReset &&
        !Confirm(session,
                 "factory reset of " + DeviceText(target) + ":\n  every setting of the device returns to its "
                 "factory value",
                 "factory-reset", status)) {
        return status;
    }
    if (!session.Connect(status)) return status;
    // A check that returns a code ends the command before it is sent; nullopt lets it go ahead.
    if (check) {
        if (const auto refused = check(session, target, reach)) return *refused;
    }
    const bool reads = command == Command::GetAll || command == Command::Get;
    std::optional<std::span<const std::uint8_t>> view;
    // GetAll and FactoryReset carry no block, so the view stays empty.
    if (block) view = std::span<const std::uint8_t>(*block);
    const auto payload = session.AskEncoded([&] { return EncodeConfig(0, command, target, view); }, reads, status);
    if (!payload) return status;
    // The per-parameter report is used only for an LCMP set whose Params reply holds at least one
    // refusal. A fully accepted set, or a set on an SCP device, goes through PresentParams.
    if (assignments != nullptr && target.kind == DeviceKind::Lcmp &&
        (*payload)[0] == static_cast<std::uint8_t>(ReplyCode::Params)) {
        const auto params = DecodeParams(*payload);
        const bool partial = params && std::any_of(params->begin(), params->end(),
                                                   [](const Param& p) { return p.type == PARAM_TYPE_ERROR; });
        if (partial) return PresentPartialSet(session, target, reach, *payload, *assignments);
    }
    if (command != Command::FactoryReset) return PresentParams(session, target, reach, *payload);
    if (const auto answer = CommonConfigAnswer(session, target, reach, *payload)) return *answer;
    // A reset succeeds only on a reply of exactly one byte, Done.
    if ((*payload)[0] != static_cast<std::uint8_t>(ReplyCode::Done) || payload->size() != 1) {
        return session.BadReply(*payload);
    }
    if (options.json) PrintJson({{"result", "done"}, {"device", TargetJson(target)}});
    else std::cout << "factory reset of " << DeviceText(target) << " done\n";
    return kExitDone;
}

// Entries from discovery carry no VLAN or time; those appear only in the output of `toravctl
// devices`.
Json DeviceJson(const DeviceEntry& device) {
    return {{"interface", device.interfaceName},
            {"mac", FormatMac(device.mac)},
            {"kind", KindKey(device.type)},
            {"type", device.type}};
}

}  // namespace

// The version text joins the three numbers with dots, for example major 1, minor 4 and build 20
// give "1.4.20".
int RunVersion(const Options& options) {
    Session session(options, kQuickTimeout);
    int status = kExitDone;
    if (!session.Connect(status)) return status;
    const auto payload = session.Ask(EncodeVersion, true, status);
    if (!payload) return status;
    const auto version = DecodeVersion(*payload);
    if (!version) return session.BadReply(*payload);
    const std::string text = std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
                             std::to_string(version->build);
    if (options.json) {
        PrintJson({{"result", "done"},
                   {"version", text},
                   {"major", version->major},
                   {"minor", version->minor},
                   {"build", version->build}});
    } else {
        std::cout << "toravhost " << text << " on " << session.Server() << '\n';
    }
    return kExitDone;
}

// Two requests go over one session: MAC discovery first, then the LCMP discovery. Their lists are
// joined with the MAC results first, filtered by --interface, recorded in the cache, then printed.
int RunDiscover(const Options& options) {
    Session session(options, kDiscoverTimeout);
    int status = kExitDone;
    std::uint16_t vlan = 0;
    // The VLAN and the interface are checked before connecting, so a bad option never reaches
    // toravhost.
    if (!ParseVlan(session, vlan, status)) return status;
    if (!options.interfaceName.empty() && !CheckInterface(session, options.interfaceName, status)) return status;
    if (!session.Connect(status)) return status;

    // Devices that MAC discovery finds (SCP, ROM boot): toravhost walks every interface.
    const auto payload = session.AskEncoded([&] { return EncodeDiscover(0, options.interfaceName, vlan); }, true, status);
    if (!payload) return status;
    std::vector<DeviceEntry> found;
    // A Failed reply to MAC discovery is taken as no device found, not as an error, and the LCMP
    // discovery is still asked.
    if ((*payload)[0] != static_cast<std::uint8_t>(ReplyCode::Failed)) {
        const auto decoded = DecodeDeviceList(*payload);
        if (!decoded) return session.BadReply(*payload);
        found = *decoded;
    }
    // LCMP devices answer another question, which an older toravhost does not know.
    bool lcmpAsked = true;
    // toravhost asks one interface after another, each for the whole LCMP time-out (3 s).
    const auto lcmp = session.AskEncoded([&] { return EncodeDiscoverLcmp(0, options.interfaceName, vlan); }, true,
                                         status, false, options.timeout > 0 ? options.timeout : kDeviceTimeout);
    if (!lcmp) return status;
    // An empty reply means toravhost did not know the request. The command goes on with the MAC
    // results and prints lcmpNote.
    if (lcmp->empty()) {
        lcmpAsked = false;
    } else if ((*lcmp)[0] != static_cast<std::uint8_t>(ReplyCode::Failed)) {
        const auto decoded = DecodeDeviceList(*lcmp);
        if (!decoded) return session.BadReply(*lcmp);
        found.insert(found.end(), decoded->begin(), decoded->end());
    }

    // toravhost's MAC discovery searches every interface; --interface narrows what is shown.
    std::vector<DeviceEntry> devices;
    for (const auto& device : found) {
        if (options.interfaceName.empty() || device.interfaceName == options.interfaceName) devices.push_back(device);
    }
    // The cache is written only when something was found and --no-cache is absent. Every device
    // gets the discovery's VLAN and the same timestamp.
    if (!options.noCache && !devices.empty()) {
        auto cache = DeviceCache::Load(DeviceCachePath());
        std::vector<CachedDevice> seen;
        const auto now = std::time(nullptr);
        for (const auto& device : devices) seen.push_back({device.mac, device.interfaceName, device.type, vlan, now});
        cache.Record(seen);
        // A failed save is only a warning; the exit code still reflects the discovery.
        if (const auto error = cache.Save(DeviceCachePath()); !error.empty()) {
            std::cerr << "toravctl: the device cache was not updated: " << error << '\n';
        }
    }
    const std::string lcmpNote =
        "toravhost on " + session.Server() + " does not know the LCMP discovery (an older version): LCMP devices "
        "could not be asked";
    // Finding nothing exits kExitFailed even though both requests were answered.
    const int result = devices.empty() ? kExitFailed : kExitDone;
    if (options.json) {
        Json list = Json::array();
        for (const auto& device : devices) list.push_back(DeviceJson(device));
        Json document{{"result", devices.empty() ? "failed" : "done"}, {"devices", list}, {"lcmp_asked", lcmpAsked}};
        if (devices.empty()) document["error"] = {{"code", error_code::kNothingFound}, {"message", "no device found"}};
        PrintJson(document);
        if (!lcmpAsked) std::cerr << "toravctl: " << lcmpNote << '\n';
        return result;
    }
    if (!lcmpAsked) std::cerr << "toravctl: " << lcmpNote << '\n';
    if (devices.empty()) {
        std::cerr << "toravctl: no device found" << (options.interfaceName.empty() ? "" : " through " + options.interfaceName)
                  << '\n';
        return result;
    }
    Table table({"INTERFACE", "MAC", "KIND"});
    for (const auto& device : devices) table.Add({Printable(device.interfaceName), FormatMac(device.mac), KindText(device.type)});
    table.Print(std::cout);
    return result;
}

// Reads only the local cache and never contacts toravhost. An empty cache is not an error: JSON
// prints an empty list, and the text form prints a hint to stderr, both with kExitDone.
int RunDevices(const Options& options) {
    const auto path = DeviceCachePath();
    const auto cache = DeviceCache::Load(path);
    if (options.json) {
        Json list = Json::array();
        for (const auto& device : cache.Devices()) {
            list.push_back({{"interface", device.interfaceName},
                            {"mac", FormatMac(device.mac)},
                            {"kind", KindKey(device.type)},
                            {"type", device.type},
                            {"vlan", device.vlan},
                            {"seen", device.seen}});
        }
        PrintJson({{"result", "done"}, {"cache", path.string()}, {"devices", list}});
        return kExitDone;
    }
    if (cache.Devices().empty()) {
        std::cerr << "toravctl: the device cache (" << path.string() << ") is empty: run `toravctl discover`\n";
        return kExitDone;
    }
    Table table({"INTERFACE", "MAC", "KIND", "VLAN", "SEEN"});
    for (const auto& device : cache.Devices()) {
        table.Add({Printable(device.interfaceName), FormatMac(device.mac), KindText(device.type),
                   device.vlan != 0 ? std::to_string(device.vlan) : "-", FormatTime(device.seen)});
    }
    table.Print(std::cout);
    return kExitDone;
}

int RunGetAll(const Options& options) { return RunConfig(options, Command::GetAll, std::nullopt); }

// NamesBlock can throw EncodeError before any connection. That error becomes a usage exit,
// reported through a fresh session with no timeout.
int RunGet(const Options& options) {
    try {
        return RunConfig(options, Command::Get, NamesBlock(options.names));
    } catch (const EncodeError& error) {
        return Session(options, 0).Usage(error.what());
    }
}

// Each argument is split at its first '='. So "a=b=c" sets a to "b=c", and "a=" sets an empty
// value, while "a" and "=x" are usage errors.
int RunSet(const Options& options) {
    std::vector<std::pair<std::string, std::string>> assignments;
    for (const auto& text : options.assignments) {
        const auto equals = text.find('=');
        if (equals == std::string::npos || equals == 0) {
            return Session(options, 0).Usage("set wants NAME=VALUE, not '" + text + "'");
        }
        assignments.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    }
    try {
        // The set block is encoded before connecting, so an encoding error becomes a usage exit
        // before anything is sent.
        const Bytes block = SetBlock(assignments);
        // --no-check skips the type read, but a partial refusal is still reported per parameter.
        if (options.noCheck) return RunConfig(options, Command::Set, block, nullptr, &assignments);
        std::vector<std::string> names;
        for (const auto& assignment : assignments) names.push_back(assignment.first);
        const Bytes namesBlock = NamesBlock(names);
        // The lambda captures namesBlock and assignments by reference. That holds because
        // RunConfig returns before these locals go out of scope.
        return RunConfig(
            options, Command::Set, block,
            [&](Session& session, const Target& target, const Reach& reach) {
                return CheckValues(session, target, reach, namesBlock, assignments);
            },
            &assignments);
    } catch (const EncodeError& error) {
        return Session(options, 0).Usage(error.what());
    }
}

int RunFactoryReset(const Options& options) { return RunConfig(options, Command::FactoryReset, std::nullopt); }

// Tries the detailed status first. An empty reply means an older toravhost, and the plain counters
// are asked for instead.
int RunStatus(const Options& options) {
    Session session(options, kQuickTimeout);
    int status = kExitDone;
    if (!session.Connect(status)) return status;
    // What the transfer is about comes from an extension; an older toravhost tells only the counters.
    const auto detailed = session.Ask(EncodeFwStatusDetail, true, status, 0, nullptr, false);
    if (!detailed) return status;
    if (!detailed->empty()) {
        const auto detail = DecodeFwStatusDetail(*detailed);
        if (!detail) return session.BadReply(*detailed);
        const auto& s = detail->status;
        // Indexed by operation: 0 shows "-" in every transfer column, 1 shows the device's MAC,
        // and 2 shows "ROM boot" with the loader and firmware joined by " + ".
        const char* kinds[] = {"none", "upgrade", "boot"};
        // Milliseconds become seconds, for example 2500 gives 2.5.
        const double elapsed = detail->elapsedMs / 1000.0;
        std::string device = detail->operation == 1 ? FormatMac(detail->mac) : detail->operation == 2 ? "ROM boot" : "-";
        std::string file = detail->operation == 2 ? detail->loader + " + " + detail->firmware : detail->firmware;
        if (options.json) {
            PrintJson({{"result", "done"},
                       {"state", StateKey(s.state)},
                       {"state_code", s.state},
                       {"uploaded", s.uploaded},
                       {"total", s.total},
                       {"operation", kinds[detail->operation]},
                       {"device", detail->operation == 1 ? Json(FormatMac(detail->mac)) : Json(nullptr)},
                       {"interface", detail->interfaceName},
                       {"file", detail->firmware},
                       {"loader", detail->loader},
                       {"elapsed", elapsed}});
            return kExitDone;
        }
        Table table({"STATE", "DEVICE", "INTERFACE", "FILE", "UPLOADED", "TOTAL", "ELAPSED"});
        table.Add({StateText(s.state), device, detail->operation == 0 ? "-" : Printable(detail->interfaceName),
                   detail->operation == 0 ? "-" : Printable(file), std::to_string(s.uploaded), std::to_string(s.total),
                   detail->operation == 0 ? "-" : FormatElapsed(elapsed)});
        table.Print(std::cout);
        return kExitDone;
    }
    const auto payload = session.Ask(EncodeFwServerStatus, true, status);
    if (!payload) return status;
    const auto decoded = DecodeFwStatus(*payload);
    if (!decoded) return session.BadReply(*payload);
    if (options.json) {
        PrintJson({{"result", "done"},
                   {"state", StateKey(decoded->state)},
                   {"state_code", decoded->state},
                   {"uploaded", decoded->uploaded},
                   {"total", decoded->total}});
        return kExitDone;
    }
    Table table({"STATE", "UPLOADED", "TOTAL"});
    table.Add({StateText(decoded->state), std::to_string(decoded->uploaded), std::to_string(decoded->total)});
    table.Print(std::cout);
    return kExitDone;
}

// Idle, Successful and Error count as nothing running: the command reports that and exits
// kExitDone without sending a stop. A status that does not decode falls through to the stop
// request.
int RunStop(const Options& options) {
    Session session(options, kQuickTimeout);
    int status = kExitDone;
    if (!session.Connect(status)) return status;
    // Nothing to stop is said, not hidden behind a stop that does nothing.
    if (const auto before = session.Ask(EncodeFwServerStatus, true, status); !before) {
        return status;
    } else if (const auto state = DecodeFwStatus(*before);
               state && (state->state == static_cast<std::uint8_t>(FwState::Idle) ||
                         state->state == static_cast<std::uint8_t>(FwState::Successful) ||
                         state->state == static_cast<std::uint8_t>(FwState::Error))) {
        if (options.json) PrintJson({{"result", "done"}, {"running", false}, {"state", StateKey(state->state)}});
        else std::cout << "no transfer is running (state: " << StateText(state->state) << "): nothing to stop\n";
        return kExitDone;
    }
    const auto payload = session.Ask(EncodeStopFwServer, false, status);
    if (!payload) return status;
    // The stop is accepted only as a reply of exactly one byte, Done.
    if ((*payload)[0] != static_cast<std::uint8_t>(ReplyCode::Done) || payload->size() != 1) {
        return session.BadReply(*payload);
    }
    if (options.json) PrintJson({{"result", "done"}});
    else std::cout << "stop requested: a running transfer ends before its next data frame\n";
    return kExitDone;
}

}  // namespace toravctl
