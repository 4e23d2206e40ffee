// SPDX-License-Identifier: MIT
#include "ctl_output.h"

#include <algorithm>
#include <cstdio>

#include "ctl_protocol.h"

namespace toravctl {

namespace {

// Display width of UTF-8 text: continuation bytes take no column.
std::size_t Width(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// Stable keys for JSON output: every type outside 0-3 collapses to "unknown", while KindText keeps
// the number, for example "type 9".
std::string KindKey(std::uint8_t type) {
    switch (type) {
        case 0: return "rom-boot-v2";
        case 1: return "rom-boot-v3";
        case 2: return "scp";
        case 3: return "lcmp";
        default: return "unknown";
    }
}

// DeviceKindName returns an empty view for types it does not name, and that empty view is what
// selects the "type N" fallback.
std::string KindText(std::uint8_t type) {
    const auto name = DeviceKindName(type);
    return name.empty() ? "type " + std::to_string(type) : std::string(name);
}

std::string StateKey(std::uint8_t state) {
    switch (state) {
        case 0: return "idle";
        case 1: return "waiting";
        case 2: return "uploading";
        case 3: return "uploading-loader";
        case 4: return "uploading-firmware";
        case 5: return "successful";
        case 6: return "error";
        default: return "unknown";
    }
}

std::string StateText(std::uint8_t state) {
    const auto name = FwStateName(state);
    return name.empty() ? "state " + std::to_string(state) : std::string(name);
}

// Newline, tab and backslash become two-character escapes, and other C0 controls and DEL become
// \xHH (ESC gives "\x1B"). Bytes 0x80 and above pass through unchanged, so UTF-8 text survives.
// Doubling the backslash keeps an escape apart from a literal "\n" already in the text.
std::string Printable(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\\') out += "\\\\";
        else if (byte < 0x20 || byte == 0x7F) {
            // Four visible characters (backslash, x, two hex digits) plus the terminator.
            char escaped[5];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out;
}

void Table::Print(std::ostream& out) const {
    // The header count fixes the number of columns, so extra cells in a longer row are neither
    // measured nor printed.
    std::vector<std::size_t> widths(headers_.size(), 0);
    const auto measure = [&widths](const std::vector<std::string>& row) {
        for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], Width(row[i]));
    };
    measure(headers_);
    for (const auto& row : rows_) measure(row);
    const auto print = [&](const std::vector<std::string>& row) {
        std::string line;
        for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
            line += row[i];
            // Only cells followed by another cell are padded, to the column width plus two spaces.
            // With a width of 5 and the cell "ab" that is 5 spaces. Width counts UTF-8 code
            // points, so double-width characters misalign.
            if (i + 1 < row.size()) line.append(widths[i] - Width(row[i]) + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << '\n';
    };
    print(headers_);
    for (const auto& row : rows_) print(row);
}

// Below 1024 the exact count is shown ("512 B"); otherwise the value is divided until it is under
// 1024 or reaches GiB, the largest unit. So 1536 gives "1.5 KiB" and 5 TiB gives "5120.0 GiB".
std::string FormatBytes(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    while (value >= 1024 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string FormatElapsed(double seconds) {
    // Negative input is clamped to 0 and fractions are truncated: 75.9 gives "1:15" and 3725 gives
    // "1:02:05".
    const auto whole = static_cast<long>(std::max(0.0, seconds));
    char text[32];
    if (whole >= 3600) std::snprintf(text, sizeof(text), "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    else std::snprintf(text, sizeof(text), "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

std::string ProgressLine(const Progress& progress, int barWidth) {
    std::string line = progress.phase;
    const bool known = progress.total > 0;
    // Clamped to 1 so a done count past total cannot overfill the bar; an unknown total gives an
    // empty bar.
    const double fraction = known ? std::min(1.0, static_cast<double>(progress.done) / progress.total) : 0.0;
    if (barWidth > 0) {
        // Rounded to the nearest cell: a fraction of 0.26 with a width of 20 gives 5.2 + 0.5,
        // which truncates to 5.
        const int filled = static_cast<int>(fraction * barWidth + 0.5);
        line += "  [" + std::string(static_cast<std::size_t>(filled), '#') +
                std::string(static_cast<std::size_t>(barWidth - filled), '.') + "]";
    }
    char percent[16];
    // Truncated rather than rounded, so 99.9% shows as " 99%" until every byte is done.
    std::snprintf(percent, sizeof(percent), "%3d%%", static_cast<int>(fraction * 100));
    if (known) {
        line += std::string("  ") + percent + "  " + FormatBytes(progress.done) + " / " + FormatBytes(progress.total);
        if (progress.rate >= 0) line += "  " + FormatBytes(static_cast<std::uint64_t>(progress.rate)) + "/s";
    }
    line += "  " + FormatElapsed(progress.elapsed);
    // Adding 0.5 rounds to the nearest second because FormatElapsed truncates. The estimate is
    // dropped once done reaches total.
    if (known && progress.remaining >= 0 && progress.done < progress.total) {
        line += "  " + FormatElapsed(progress.remaining + 0.5) + " left";
    }
    return line;
}

}  // namespace toravctl
