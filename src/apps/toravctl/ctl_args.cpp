// SPDX-License-Identifier: MIT
#include "ctl_args.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "ctl_output.h"
#include "interface_state.h"

namespace toravctl {

namespace {

// Consulted by ResolvePassword only when the command line neither gave a password nor asked for a
// prompt.
constexpr const char* kPasswordVariable = "TORAVCTL_PASSWORD";

// Reads a password from the terminal without echo, or a line from standard input when there is no
// terminal.
std::optional<std::string> PromptPassword() {
    // The controlling terminal is used even when standard input is redirected; with no terminal,
    // one line of std::cin is the password, and end of input gives none.
    std::FILE* tty = std::fopen("/dev/tty", "r+");
    std::string password;
    if (tty == nullptr) {
        if (!std::getline(std::cin, password)) return std::nullopt;
        return password;
    }
    const int fd = ::fileno(tty);
    termios saved{};
    // When the opened device is not a terminal, tcgetattr fails, echo is left alone and no
    // settings are restored afterwards.
    const bool isTerminal = ::tcgetattr(fd, &saved) == 0;
    if (isTerminal) {
        termios quiet = saved;
        // Only ECHO is cleared, so canonical line input still ends at Enter; TCSAFLUSH also drops
        // anything typed before the prompt appeared.
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::fputs("Device password: ", tty);
    std::fflush(tty);
    int c = 0;
    while ((c = std::fgetc(tty)) != EOF && c != '\n') password.push_back(static_cast<char>(c));
    if (isTerminal) ::tcsetattr(fd, TCSAFLUSH, &saved);
    // Echo was off, so the user's Enter printed nothing; this newline moves the terminal past the
    // prompt.
    std::fputs("\n", tty);
    std::fclose(tty);
    // Only end of input with nothing read gives no password: Ctrl-D at the prompt yields nullopt,
    // while Enter alone yields the empty password.
    if (c == EOF && password.empty()) return std::nullopt;
    return password;
}

}  // namespace

bool ParseUnsigned(std::string_view text, unsigned long max, unsigned long& value) {
    // from_chars takes no sign or leading space and reports overflow as an error; the whole text
    // must be consumed and non-empty. With max 4094, "4094" passes, "4095" fails the bound, and
    // "12a" fails because end stops at 'a'.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty() && value <= max;
}

// toravhost tags with priority 0 and its requests carry no priority, so a priority other than 0
// cannot be honoured and is refused rather than silently dropped.
bool ParseVlan(const Session& session, std::uint16_t& id, int& status) {
    const std::string& text = session.options().vlan;
    // An empty --vlan leaves id untouched, so a VLAN that ResolveReach copied from the cache
    // stands.
    if (text.empty()) return true;
    // Text before the first colon is the ID, text after it the priority: "100:0" gives 100 and 0,
    // "100" gives 100 with priority 0, and "100:" fails because the priority text is empty.
    const auto colon = text.find(':');
    unsigned long value = 0, priority = 0;
    if (!ParseUnsigned(std::string_view(text).substr(0, colon), kMaxVlanId, value) ||
        (colon != std::string::npos && !ParseUnsigned(std::string_view(text).substr(colon + 1), 7, priority))) {
        status = session.Usage("--vlan wants ID[:PRIO] with ID 0-4094 (0: untagged) and PRIO 0-7, not '" + text + "'");
        return false;
    }
    if (priority != 0) {
        status = session.Usage("toravhost tags its frames with priority 0; its requests cannot ask for priority " +
                               std::to_string(priority));
        return false;
    }
    id = static_cast<std::uint16_t>(value);
    return true;
}

bool ParseDevice(const Session& session, Mac& mac, int& status) {
    // The two messages tell a missing --device apart from a malformed one.
    const auto parsed = ParseMac(session.options().device);
    if (!parsed) {
        status = session.Usage(session.options().device.empty()
                                   ? std::string("--device MAC is needed")
                                   : "--device wants a MAC address like 02:74:76:44:00:01, not '" +
                                         session.options().device + "'");
        return false;
    }
    mac = *parsed;
    return true;
}

bool ResolvePassword(const Session& session, std::string& password, int& status) {
    const Options& options = session.options();
    // Precedence is --password, then the prompt, then the environment variable; when none applies,
    // password is left as the caller passed it and the result is still true.
    if (options.passwordGiven) {
        password = options.password;
    } else if (options.askPassword) {
        const auto typed = PromptPassword();
        if (!typed) {
            status = session.Fail(kExitError, "error", error_code::kLocal, "no password could be read");
            return false;
        }
        password = *typed;
    } else if (const char* fromEnvironment = std::getenv(kPasswordVariable)) {
        password = fromEnvironment;
    }
    return true;
}

bool ResolveReach(const Session& session, const Mac& mac, Reach& reach, int& status) {
    const Options& options = session.options();
    // The cache is read only when interface, kind or VLAN is left to it, and never with
    // --no-cache; the entry is also kept in reach for MakeTarget's kind decision.
    const bool needCache = options.interfaceName.empty() || options.kind.empty() || options.vlan.empty();
    if (needCache && !options.noCache) {
        reach.cacheEntry = DeviceCache::Load(DeviceCachePath()).Find(mac);
    }
    if (reach.cacheEntry) {
        reach.interfaceName = reach.cacheEntry->interfaceName;
        reach.vlan = reach.cacheEntry->vlan;
        reach.cachedType = reach.cacheEntry->type;
    }
    // An explicit --interface overrides the cached one; the VLAN is handled the same way by
    // ParseVlan just below, which must run after the cached values are copied.
    if (!options.interfaceName.empty()) reach.interfaceName = options.interfaceName;
    if (!ParseVlan(session, reach.vlan, status)) return false;
    if (reach.interfaceName.empty()) {
        // Without --no-cache a missing interface means the device was not found in the cache, so
        // the error code and hint differ.
        status = session.Fail(kExitUsage, "usage", options.noCache ? error_code::kUsage : error_code::kNotInCache,
                              options.noCache
                                  ? "--interface IF is needed with --no-cache"
                                  : FormatMac(mac) + " is not in the device cache (" + DeviceCachePath().string() +
                                        "): run `toravctl discover` first, or give --interface IF");
        return false;
    }
    return CheckInterface(session, reach.interfaceName, status);
}

bool CheckInterface(const Session& session, const std::string& name, int& status) {
    // A missing interface is a usage error and a down one a runtime error, so the two exit with
    // different statuses.
    const torav::InterfaceState state = torav::InterfaceStateGet(name);
    if (!state.exists) {
        status = session.Fail(kExitUsage, "usage", error_code::kInterfaceUnknown,
                              "there is no interface '" + name + "' on this host (`ip link` lists them)");
        return false;
    }
    if (!state.up) {
        status = session.Fail(kExitError, "error", error_code::kInterfaceDown,
                              "interface " + name + " is down: bring it up with `ip link set dev " + name + " up`");
        return false;
    }
    return true;
}

bool MakeTarget(const Session& session, Target& target, Reach& reach, int& status) {
    const Options& options = session.options();
    if (options.privateAccess) {
        status = session.Usage("toravhost opens every device with public access; its requests cannot ask "
                               "for private access");
        return false;
    }
    // ResolveReach runs only after the MAC parsed, since the cache lookup needs it.
    if (!ParseDevice(session, target.mac, status) || !ResolveReach(session, target.mac, reach, status)) return false;
    std::string kind = options.kind;
    // Lowercasing lets "SCP" or "Lcmp" match; the error text below still quotes the option as
    // given.
    for (auto& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The cached type decides only when --kind is absent; any cached type other than LCMP or SCP
    // is refused here.
    if (kind.empty() && reach.cachedType) {
        const auto type = static_cast<DeviceKind>(*reach.cachedType);
        if (type == DeviceKind::Lcmp) kind = "lcmp";
        else if (type == DeviceKind::Scp) kind = "scp";
        else {
            status = session.Fail(kExitUsage, "usage", error_code::kUsage,
                                  FormatMac(target.mac) + " was found in ROM boot (" + KindText(*reach.cachedType) +
                                      "): it takes no configuration commands until it runs a firmware; boot it with "
                                      "`toravctl boot`, or give --kind if it has changed since");
            return false;
        }
    }
    // With neither --kind nor a cached type, the kind defaults to LCMP.
    if (kind.empty() || kind == "lcmp") target.kind = DeviceKind::Lcmp;
    else if (kind == "scp") target.kind = DeviceKind::Scp;
    else {
        status = session.Usage("--kind is lcmp or scp, not '" + options.kind + "'");
        return false;
    }
    target.interfaceName = reach.interfaceName;
    target.vlanId = reach.vlan;
    // The password is resolved last, so a prompt is shown only after every other check has passed.
    return ResolvePassword(session, target.password, status);
}

std::string DeviceText(const Target& target) {
    // Any kind other than SCP is shown as LCMP, here and in TargetJson.
    return FormatMac(target.mac) + " (" + (target.kind == DeviceKind::Scp ? "SCP" : "LCMP") + ") through " +
           target.interfaceName;
}

Json TargetJson(const Target& target) {
    return Json{{"interface", target.interfaceName},
                {"mac", FormatMac(target.mac)},
                {"kind", target.kind == DeviceKind::Scp ? "scp" : "lcmp"},
                {"vlan", target.vlanId}};
}

bool CheckFile(const Session& session, const std::string& given, const char* what, std::string& path,
               std::uint64_t& size, int& status) {
    const auto fail = [&](const char* code, const std::string& why) {
        status = session.Fail(kExitError, "error", code, std::string(what) + " '" + given + "' " + why);
        return false;
    };
    std::error_code error;
    const auto absolute = std::filesystem::absolute(given, error);
    if (error) return fail(error_code::kFileMissing, "cannot be found: " + error.message());
    struct stat info {};
    // The error code is chosen from errno before anything else can change it: EACCES means not
    // readable, every other failure means missing.
    if (::stat(absolute.c_str(), &info) != 0) {
        return fail(errno == EACCES ? error_code::kFileNotReadable : error_code::kFileMissing,
                    std::string("cannot be found: ") + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) return fail(error_code::kFileNotRegular, "is not a regular file");
    if (info.st_size == 0) return fail(error_code::kFileEmpty, "is empty: there is nothing to send");
    // size is written before the bound check, so it holds the file size even when the too-large
    // failure follows.
    size = static_cast<std::uint64_t>(info.st_size);
    if (size > kMaxTransferFile) {
        return fail(error_code::kFileTooLarge, "is " + std::to_string(size) +
                                                   " bytes: the frames carry at most 4294967295");
    }
    // Opened without blocking and not read: only whether this user may read it.
    const int fd = ::open(absolute.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(error_code::kFileNotReadable, std::string("is not readable: ") + std::strerror(errno));
    ::close(fd);
    // lexically_normal drops "." and ".." segments without touching the filesystem, so
    // "/a/./b/../c" becomes "/a/c" and symbolic links stay unresolved.
    path = absolute.lexically_normal().string();
    return true;
}

bool Confirm(const Session& session, const std::string& plan, const char* operation, int& status) {
    // --yes skips the question; without a terminal on standard input the operation is refused with
    // a usage status instead of waiting.
    if (session.options().yes) return true;
    if (::isatty(STDIN_FILENO) != 1) {
        status = session.Fail(kExitUsage, "usage", error_code::kNotConfirmed,
                              std::string("refusing to ") + operation +
                                  " without confirmation: there is no terminal to ask on; add --yes to go ahead");
        return false;
    }
    std::cerr << plan << "\nContinue? [y/N] " << std::flush;
    std::string answer;
    // Only the five listed spellings count as yes; anything else, an empty line or end of input
    // included, leaves nothing done.
    std::getline(std::cin, answer);
    if (answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" || answer == "Yes") return true;
    status = session.Fail(kExitError, "error", error_code::kNotConfirmed,
                          std::string("nothing done: the ") + operation + " was not confirmed");
    return false;
}

}  // namespace toravctl
