// SPDX-License-Identifier: MIT
// Presentation of toravctl's results: aligned tables for people, the progress line of a firmware
// transfer. The JSON documents are built beside the commands with nlohmann-json.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace toravctl {

// Columns aligned to their widest cell; the last column is not padded.
class Table {
public:
    explicit Table(std::vector<std::string> headers) : headers_(std::move(headers)) {}
    void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    bool Empty() const { return rows_.empty(); }
    void Print(std::ostream& out) const;

private:
    std::vector<std::string> headers_;
    std::vector<std::vector<std::string>> rows_;
};

// Names of device kinds and transfer states: a stable key for JSON ("rom-boot-v3", "uploading")
// and a text for people ("ROM boot v3", "uploading the loader").
std::string KindKey(std::uint8_t type);
std::string KindText(std::uint8_t type);
std::string StateKey(std::uint8_t state);
std::string StateText(std::uint8_t state);

// A cell shows control characters escaped, so a value cannot break the table's lines.
std::string Printable(const std::string& text);

// 1536 -> "1.5 KiB"
std::string FormatBytes(std::uint64_t bytes);
// 75.2 -> "1:15"
std::string FormatElapsed(double seconds);

struct Progress {
    std::string phase;            // "uploading", "waiting for the device", ...
    std::uint32_t done = 0;       // bytes sent and acknowledged in the current transfer
    std::uint32_t total = 0;      // bytes of the current transfer; 0 when not known yet
    double rate = -1;             // bytes per second over the current transfer; < 0 not known yet
    double elapsed = 0;           // seconds since the operation started
    double remaining = -1;        // estimated seconds left in the current transfer; < 0 not known
};

// One line: phase, bar, percent, bytes, rate, elapsed, time left. `barWidth` 0 leaves the bar out (plain lines).
std::string ProgressLine(const Progress& progress, int barWidth);

}  // namespace toravctl
