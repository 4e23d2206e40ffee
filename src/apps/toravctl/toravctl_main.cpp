// SPDX-License-Identifier: MIT
// toravctl: command-line client of toravhost's UDP command protocol.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "ctl_commands.h"

namespace {

using toravctl::Options;

// Shown under the program's help and, through AddCommand, under each subcommand's.
constexpr const char* kFooter = R"(Exit status:
  0  done                      4  the operation failed, or discovery found nothing
  1  a local error (file)      5  toravhost is not answering
  2  wrong arguments           6  incomplete or malformed reply
  3  toravhost rejected it     7  the device refused some parameters
  130 interrupted

Environment:
  TORAVCTL_PASSWORD  device password when neither --password nor --ask-password is given
  XDG_CACHE_HOME     where the device cache lives (toravctl/devices.json; else ~/.cache))";

// NormaliseCommand checks the typed word against this list before CLI11 sees it, so a subcommand
// missing here would be refused as unknown even if registered. An exact name wins over prefixes:
// "get" stays get although get-all begins with it, while "d" matches discover and devices and is
// refused as ambiguous.
const std::vector<std::string> kCommands = {"version", "discover", "devices", "get-all", "get", "set",
                                            "factory-reset", "upgrade", "boot", "status", "stop", "help"};

// The common options, accepted before the subcommand (on the program) and after it (on each
// subcommand), bound to the same settings.
void AddConnection(CLI::App& app, Options& options) {
    app.add_option("--port,-p", options.port, "UDP port of toravhost on 127.0.0.1 (default 55567)");
    app.add_option("--timeout,-t", options.timeout,
                   "Seconds to wait for each reply (default: 5; discover 15; commands on a device 65)")
        ->check(CLI::Validator(
            [](std::string& text) {
                double seconds = 0;
                // CLI11 takes an empty string from a validator as success and any other text as
                // the error: "0.5" passes, while "0", "-1" and "abc" are refused with this
                // message.
                return CLI::detail::lexical_cast(text, seconds) && seconds > 0
                           ? std::string()
                           : "--timeout wants a number of seconds above 0, not '" + text + "'";
            },
            "SECONDS", "positive"));
    app.add_flag("--json,-j", options.json, "Print a JSON document for scripts instead of tables");
}

void AddVlan(CLI::App& app, Options& options) {
    // ID[:PRIO] only names the value in the help; the text goes into options.vlan without a check
    // here.
    app.add_option("--vlan", options.vlan,
                   "Tag frames with VLAN ID (1-4094; 0 untagged); PRIO, if given, must be 0")
        ->type_name("ID[:PRIO]");
}

void AddCache(CLI::App& app, Options& options) {
    app.add_flag("--no-cache", options.noCache, "Neither read nor write the device cache");
}

// A device named by its MAC: interface, kind and VLAN come from the device cache unless given.
void AddReach(CLI::App& app, Options& options, const char* macHelp) {
    // Shared by the device commands, upgrade and boot; only AddDevice adds kind, password and
    // access on top.
    app.add_option("--device,-d", options.device, macHelp)->type_name("MAC");
    app.add_option("--interface,-i", options.interfaceName,
                   "Ethernet interface through which the device is reached (default: from the device cache)")
        ->type_name("IF");
    AddVlan(app, options);
    AddCache(app, options);
}

void AddDevice(CLI::App& app, Options& options) {
    AddReach(app, options, "MAC address of the device");
    app.add_option("--kind,-k", options.kind, "Protocol the device speaks: lcmp or scp, any case (default: from the "
                                              "device cache, else lcmp)");
    auto* password = app.add_option("--password", options.password,
                                    "Device password (visible to other users in the process list: prefer "
                                    "--ask-password or TORAVCTL_PASSWORD)");
    // each runs once per value given, so passwordGiven records that --password appeared at all,
    // apart from what it held.
    password->each([&options](const std::string&) { options.passwordGiven = true; });
    // CLI11 refuses --ask-password together with --password; --private with --public is refused
    // the same way below.
    app.add_flag("--ask-password", options.askPassword, "Prompt for the device password (no echo)")
        ->excludes(password);
    auto* isPublic = app.add_flag("--public", options.publicAccess,
                                  "Open the device with public access (what toravhost always does)");
    app.add_flag("--private", options.privateAccess,
                 "Private access: refused, toravhost's requests cannot ask for it")
        ->excludes(isPublic);
}

void AddYes(CLI::App& app, Options& options) {
    app.add_flag("--yes,-y", options.yes, "Do not ask for confirmation (needed when there is no terminal to ask on)");
}

// Each subcommand gets the connection options bound to the one Options, so "-p 1 get" and "get -p
// 1" set the same field. The callback runs once its subcommand is parsed and stores the Run
// function's result in status, which main returns; options and status are captured by reference
// and must outlive parsing.
CLI::App* AddCommand(CLI::App& app, Options& options, const std::string& name, const std::string& help,
                     std::function<int(const Options&)> run, int& status) {
    auto* command = app.add_subcommand(name, help);
    AddConnection(*command, options);
    command->footer(kFooter);
    command->callback([&options, &status, run = std::move(run)] { status = run(options); });
    return command;
}

// Levenshtein distance kept in one row: after round i, row[j] is the cost of turning the first i
// characters of a into the first j of b, and diagonal holds the previous round's row[j-1]. "bot"
// to "boot" costs 1; a swapped pair such as "stpo" to "stop" costs 2.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The subcommand as the user may type it: an unambiguous prefix ("disc"), or `help [COMMAND]`.
// Returns false, after saying why, when the word names no command.
bool NormaliseCommand(std::vector<std::string>& args) {
    // Skips the options before the subcommand; only --port, -p, --timeout and -t take a separate
    // value, so "-p 9000 disc" skips two words, while "--port=9000" counts as one.
    std::size_t at = 0;
    while (at < args.size() && !args[at].empty() && args[at][0] == '-') {
        const std::string& option = args[at];
        const bool takesValue = option == "--port" || option == "-p" || option == "--timeout" || option == "-t";
        at += takesValue ? 2 : 1;
    }
    // No command word at all: CLI11's require_subcommand reports it.
    if (at >= args.size()) return true;
    const std::string word = args[at];
    if (std::find(kCommands.begin(), kCommands.end(), word) == kCommands.end()) {
        std::vector<std::string> matches;
        for (const auto& name : kCommands) {
            // compare returning 0 here means the name begins with the typed word.
            if (name.compare(0, word.size(), word) == 0) matches.push_back(name);
        }
        if (matches.size() != 1) {
            if (matches.size() > 1) {
                std::cerr << "toravctl: '" << word << "' could be any of:";
                for (const auto& name : matches) std::cerr << ' ' << name;
                std::cerr << '\n';
            } else {
                std::string best;
                // Starting at 3 means only names within two edits are suggested, and on a tie the
                // earlier name in kCommands is kept: "stpo" gives stop.
                std::size_t distance = 3;
                for (const auto& name : kCommands) {
                    if (const auto d = EditDistance(word, name); d < distance) {
                        distance = d;
                        best = name;
                    }
                }
                std::cerr << "toravctl: unknown command '" << word << "'";
                if (!best.empty()) std::cerr << "; did you mean '" << best << "'?";
                std::cerr << "\nRun 'toravctl help' for the list of commands.\n";
            }
            return false;
        }
        // The unique prefix becomes the full name, so CLI11 sees "discover" for "disc".
        args[at] = matches.front();
    }
    // `help` is removed and rewritten: "help disc" becomes "discover --help", and "help" alone
    // becomes "--help" in its place, after any leading options.
    if (args[at] == "help") {
        // `help` alone is the program's --help; `help COMMAND` that command's.
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(at));
        if (at < args.size() && !args[at].empty() && args[at][0] != '-') {
            std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(at), args.end());
            // The word after help goes through the same matching, so "help disc" works and "help
            // xyz" is refused with the same messages; words after that command are dropped.
            if (!NormaliseCommand(rest)) return false;
            args.resize(at);
            args.push_back(rest.front());
            args.push_back("--help");
        } else {
            args.insert(args.begin() + static_cast<std::ptrdiff_t>(at), "--help");
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // argv[0], the program's path, is left out.
    std::vector<std::string> args(argv + 1, argv + argc);
    // A bad command word ends the run here with the usage status, before CLI11 parses anything.
    if (!NormaliseCommand(args)) return toravctl::kExitUsage;

    Options options;
    int status = toravctl::kExitDone;
    CLI::App app{"toravctl: discover, configure and re-flash G.hn devices through toravhost, the local\n"
                 "service that speaks their layer-2 protocols (UDP on 127.0.0.1).\n"
                 "Commands may be shortened to any unambiguous prefix; 'toravctl help COMMAND' shows one.",
                 "toravctl"};
    app.footer(kFooter);
    // Exactly one subcommand must be named; its callback is what sets status.
    app.require_subcommand(1);
    app.set_version_flag("--version", "toravctl 2.0.39");
    AddConnection(app, options);

    AddCommand(app, options, "version", "Ask toravhost for its version", toravctl::RunVersion, status);

    auto* discover = AddCommand(app, options, "discover",
                                "List the devices that answer on the host's interfaces: LCMP, SCP and ROM boot "
                                "(takes a few seconds), and record them in the device cache",
                                toravctl::RunDiscover, status);
    // discover takes --interface directly rather than through AddReach, so it has no --device.
    discover->add_option("--interface,-i", options.interfaceName,
                         "Show only the devices found through IF (the SCP and ROM-boot search always walks every "
                         "interface)")
        ->type_name("IF");
    AddVlan(*discover, options);
    AddCache(*discover, options);

    AddCommand(app, options, "devices", "List the device cache: what the last discoveries found",
               toravctl::RunDevices, status);

    auto* getAll = AddCommand(app, options, "get-all", "Read every parameter of a device", toravctl::RunGetAll, status);
    AddDevice(*getAll, options);

    auto* get = AddCommand(app, options, "get", "Read named parameters of a device", toravctl::RunGet, status);
    AddDevice(*get, options);
    get->add_option("names", options.names, "Parameter names, e.g. SYSTEM.PRODUCTION.MAC_ADDR")
        ->required()
        ->type_name("NAME");

    auto* set = AddCommand(app, options, "set", "Write parameters of a device", toravctl::RunSet, status);
    AddDevice(*set, options);
    set->add_flag("--no-check", options.noCheck,
                  "Send the values as they are: without first reading the parameters' types and checking each "
                  "value against its type");
    set->add_option("assignments", options.assignments, "Parameters and their values as text")
        ->required()
        ->type_name("NAME=VALUE");

    auto* reset = AddCommand(app, options, "factory-reset",
                             "Reset a device to its factory settings (asks first; --yes does not)",
                             toravctl::RunFactoryReset, status);
    AddDevice(*reset, options);
    AddYes(*reset, options);

    auto* upgrade = AddCommand(app, options, "upgrade",
                               "Upload a firmware image to a device and show the progress (asks first; Ctrl-C "
                               "stops it)",
                               toravctl::RunUpgrade, status);
    // AddReach without AddDevice: upgrade and boot take a MAC, interface and VLAN but no kind,
    // password or access flags.
    AddReach(*upgrade, options, "MAC address of the device: only its request is served");
    AddYes(*upgrade, options);
    upgrade->add_flag("--check-only", options.checkOnly, "Check the file as toravhost will need it and stop there");
    upgrade->add_option("--poll", options.pollInterval, "Seconds between status polls")->check(CLI::PositiveNumber);
    upgrade->add_option("file", options.firmware, "Firmware image (toravhost must be able to read it)")
        ->required()
        ->type_name("FILE");

    auto* boot = AddCommand(app, options, "boot",
                            "Boot a device waiting in ROM boot over Ethernet: send the loader, then the image "
                            "(asks first; Ctrl-C stops it)",
                            toravctl::RunBoot, status);
    AddReach(*boot, options, "MAC address of the device in ROM boot (optional: any such device is served)");
    AddYes(*boot, options);
    boot->add_flag("--check-only", options.checkOnly, "Check the files as toravhost will need them and stop there");
    boot->add_option("--poll", options.pollInterval, "Seconds between status polls")->check(CLI::PositiveNumber);
    boot->add_option("loader", options.loader, "Loader file")->required()->type_name("LOADER");
    boot->add_option("image", options.firmware, "Boot image with its chunk records")->required()->type_name("IMAGE");

    AddCommand(app, options, "status", "Show the state and byte counters of the firmware transfer",
               toravctl::RunStatus, status);
    AddCommand(app, options, "stop", "Stop the running firmware transfer", toravctl::RunStop, status);

    try {
        // The reversal has to come after NormaliseCommand, whose rewrites work on the words in
        // reading order.
        std::reverse(args.begin(), args.end());  // CLI11 takes the arguments last first
        app.parse(args);
    } catch (const CLI::Success& success) {
        // CLI::Success is how CLI11 ends after --help or --version; app.exit prints the text and
        // returns its code.
        return app.exit(success);
    } catch (const CLI::ParseError& error) {
        // app.exit prints the parse error; its own code is replaced by the usage status.
        app.exit(error);
        return toravctl::kExitUsage;
    }
    // status starts as kExitDone and holds whatever the one parsed subcommand's Run function
    // returned.
    return status;
}
