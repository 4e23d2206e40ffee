// toravctl: command-line client of toravhost's UDP command protocol.
#include <CLI/CLI.hpp>

#include <functional>
#include <iostream>
#include <string>

#include "ctl_commands.h"

namespace {

using toravctl::Options;

constexpr const char* kFooter = R"(Exit status:
  0  done                      4  the operation failed, or discovery found nothing
  1  a local error (file)      5  toravhost is not answering
  2  wrong arguments           6  incomplete or malformed reply
  3  toravhost rejected it     7  the device refused some parameters
  130 interrupted

Environment:
  TORAVCTL_PASSWORD  device password when neither --password nor --ask-password is given)";

void AddConnection(CLI::App& app, Options& options) {
    app.add_option("--port,-p", options.port, "UDP port of toravhost on 127.0.0.1")->default_val(55567);
    app.add_option("--timeout,-t", options.timeout,
                   "Seconds to wait for each reply (default: 5; discover 15; commands on a device 65)")
        ->check(CLI::PositiveNumber);
    app.add_flag("--json,-j", options.json, "Print a JSON document for scripts instead of tables");
}

void AddVlan(CLI::App& app, Options& options) {
    app.add_option("--vlan", options.vlan,
                   "Tag frames with VLAN ID (1-4094; 0 untagged); PRIO, if given, must be 0")
        ->type_name("ID[:PRIO]");
}

void AddDevice(CLI::App& app, Options& options) {
    app.add_option("--interface,-i", options.interfaceName, "Ethernet interface through which the device is reached")
        ->required()
        ->type_name("IF");
    app.add_option("--device,-d", options.device, "MAC address of the device")->required()->type_name("MAC");
    app.add_option("--kind,-k", options.kind, "Protocol the device speaks")
        ->check(CLI::IsMember({"lcmp", "scp"}))
        ->default_val("lcmp");
    AddVlan(app, options);
    auto* password = app.add_option("--password", options.password,
                                    "Device password (visible to other users in the process list: prefer "
                                    "--ask-password or TORAVCTL_PASSWORD)");
    password->each([&options](const std::string&) { options.passwordGiven = true; });
    app.add_flag("--ask-password", options.askPassword, "Prompt for the device password (no echo)")
        ->excludes(password);
    auto* isPublic = app.add_flag("--public", options.publicAccess,
                                  "Open the device with public access (what toravhost always does)");
    app.add_flag("--private", options.privateAccess,
                 "Private access: refused, toravhost's requests cannot ask for it")
        ->excludes(isPublic);
}

CLI::App* AddCommand(CLI::App& app, Options& options, const std::string& name, const std::string& help,
                     std::function<int(const Options&)> run, int& status) {
    auto* command = app.add_subcommand(name, help);
    AddConnection(*command, options);
    command->footer(kFooter);
    command->callback([&options, &status, run = std::move(run)] { status = run(options); });
    return command;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    int status = toravctl::kExitDone;
    CLI::App app{"toravctl: discover, configure and re-flash G.hn devices through toravhost, the local\n"
                 "service that speaks their layer-2 protocols (UDP on 127.0.0.1).",
                 "toravctl"};
    app.footer(kFooter);
    app.require_subcommand(1);
    app.set_version_flag("--version", "toravctl 2.0.39");

    AddCommand(app, options, "version", "Ask toravhost for its version", toravctl::RunVersion, status);

    auto* discover = AddCommand(app, options, "discover",
                                "List the SCP devices and the devices in ROM boot that answer on any interface "
                                "(takes about 3 s)",
                                toravctl::RunDiscover, status);
    discover->add_option("--interface,-i", options.interfaceName, "Show only the devices found through IF")
        ->type_name("IF");
    AddVlan(*discover, options);

    auto* getAll = AddCommand(app, options, "get-all", "Read every parameter of a device", toravctl::RunGetAll, status);
    AddDevice(*getAll, options);

    auto* get = AddCommand(app, options, "get", "Read named parameters of a device", toravctl::RunGet, status);
    AddDevice(*get, options);
    get->add_option("names", options.names, "Parameter names, e.g. SYSTEM.PRODUCTION.MAC_ADDR")
        ->required()
        ->type_name("NAME");

    auto* set = AddCommand(app, options, "set", "Write parameters of a device", toravctl::RunSet, status);
    AddDevice(*set, options);
    set->add_option("assignments", options.assignments, "Parameters and their values as text")
        ->required()
        ->type_name("NAME=VALUE");

    auto* reset = AddCommand(app, options, "factory-reset", "Reset a device to its factory settings",
                             toravctl::RunFactoryReset, status);
    AddDevice(*reset, options);

    auto* upgrade = AddCommand(app, options, "upgrade",
                               "Upload a firmware image to a device and show the progress (Ctrl-C stops it)",
                               toravctl::RunUpgrade, status);
    upgrade->add_option("--interface,-i", options.interfaceName, "Ethernet interface of the device")
        ->required()
        ->type_name("IF");
    upgrade->add_option("--device,-d", options.device, "MAC address of the device: only its request is served")
        ->required()
        ->type_name("MAC");
    AddVlan(*upgrade, options);
    upgrade->add_option("--poll", options.pollInterval, "Seconds between status polls")->check(CLI::PositiveNumber);
    upgrade->add_option("file", options.firmware, "Firmware image (toravhost must be able to read it)")
        ->required()
        ->type_name("FILE");

    auto* boot = AddCommand(app, options, "boot",
                            "Boot a device waiting in ROM boot over Ethernet: send the loader, then the image "
                            "(Ctrl-C stops it)",
                            toravctl::RunBoot, status);
    boot->add_option("--interface,-i", options.interfaceName, "Ethernet interface of the device")
        ->required()
        ->type_name("IF");
    AddVlan(*boot, options);
    boot->add_option("--poll", options.pollInterval, "Seconds between status polls")->check(CLI::PositiveNumber);
    boot->add_option("loader", options.loader, "Loader file")->required()->type_name("LOADER");
    boot->add_option("image", options.firmware, "Boot image with its chunk records")->required()->type_name("IMAGE");

    AddCommand(app, options, "status", "Show the state and byte counters of the firmware transfer",
               toravctl::RunStatus, status);
    AddCommand(app, options, "stop", "Stop the running firmware transfer", toravctl::RunStop, status);

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& success) {
        return app.exit(success);
    } catch (const CLI::ParseError& error) {
        app.exit(error);
        return toravctl::kExitUsage;
    }
    return status;
}
