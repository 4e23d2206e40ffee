// SPDX-License-Identifier: MIT
// toravctl's subcommands: each turns its options into requests, talks to toravhost and presents
// the answer as a table (or JSON), returning the process's exit status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace toravctl {

// Exit statuses, also listed in `toravctl --help`.
enum ExitStatus : int {
    kExitDone = 0,
    kExitError = 1,         // a problem on this side: a file, a socket
    kExitUsage = 2,         // wrong arguments
    kExitRejected = 3,      // toravhost rejected the request
    kExitFailed = 4,        // the operation on the device failed, or discovery found nothing
    kExitNoAnswer = 5,      // toravhost did not answer
    kExitBadReply = 6,      // its reply was incomplete or malformed
    kExitSomeFailed = 7,    // the device answered but refused some parameters
    kExitInterrupted = 130,
};

struct Options {
    std::uint16_t port = 55567;
    double timeout = 0;            // seconds per exchange; 0: the command's default
    bool json = false;
    std::string interfaceName;
    std::string device;            // MAC text
    std::string password;
    bool passwordGiven = false;
    bool askPassword = false;
    std::string vlan;              // ID[:PRIO]
    std::string kind;              // lcmp or scp, any case; empty: from the device cache, else lcmp
    bool noCache = false;          // neither read nor write the device cache
    bool yes = false;              // do what cannot be undone without asking
    bool checkOnly = false;        // upgrade: check the file, send nothing
    bool noCheck = false;          // set: send the values without checking them against their types
    bool publicAccess = false;     // the default; the flag only documents it
    bool privateAccess = false;
    double pollInterval = 0.25;    // seconds between status polls of a transfer
    std::vector<std::string> names;        // get
    std::vector<std::string> assignments;  // set: NAME=VALUE
    std::string firmware;                  // upgrade, boot
    std::string loader;                    // boot
};

int RunVersion(const Options& options);
int RunDiscover(const Options& options);
int RunDevices(const Options& options);
int RunGetAll(const Options& options);
int RunGet(const Options& options);
int RunSet(const Options& options);
int RunFactoryReset(const Options& options);
int RunUpgrade(const Options& options);
int RunBoot(const Options& options);
int RunStatus(const Options& options);
int RunStop(const Options& options);

}  // namespace toravctl
