// SPDX-License-Identifier: MIT
#include "conversion_parse.h"

#include <array>
#include <cctype>
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <vector>

namespace torav::conversion {
namespace {

constexpr std::size_t kMacTextMax = 17;   // six two-digit parts and five colons
constexpr std::size_t kIpv6TextMax = 39;  // eight four-digit groups and seven colons
constexpr std::size_t kIpv6Colons = 7;
constexpr std::size_t kTimeNumberMax = 3;  // characters of a day, hour, minute or second
constexpr std::size_t kTimeTextMin = 15;

std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// One address part: a strict number in `base` within 0..255.
bool ReadOctet(std::string_view part, int base, INT8U& octet) {
    INT64S number = 0;
    if (!ReadStrict(part, base, number) || !CheckRange(number, 0, 255)) return false;
    octet = static_cast<INT8U>(number);
    return true;
}

bool WriteNumber(ByteWriter& out, INT64U number, std::size_t width, Endian order) {
    switch (width) {
        case 1: return out.WriteU8(static_cast<INT8U>(number));
        case 2: return out.WriteUnsigned(static_cast<INT16U>(number), order);
        default: return out.WriteUnsigned(static_cast<INT32U>(number), order);
    }
}

struct NumberListType {
    std::size_t width;
    INT64S min;
    INT64S max;
};

bool FindNumberListType(INT32U type, NumberListType& list) {
    constexpr INT64S kInt32Min = std::numeric_limits<INT32S>::min();
    constexpr INT64S kInt32Max = std::numeric_limits<INT32S>::max();
    // Unsigned 32-bit values also take negative numbers as their two's complement (-1 for
    // 0xFFFFFFFF), which callers use.
    constexpr INT64S kInt32UMax = std::numeric_limits<INT32U>::max();
    switch (type) {
        case PARAM_TYPE_INT8S: list = {1, -128, 127}; return true;
        case PARAM_TYPE_INT8U: list = {1, 0, 255}; return true;
        case PARAM_TYPE_INT16S: list = {2, -32768, 32767}; return true;
        case PARAM_TYPE_INT16U: list = {2, 0, 65535}; return true;
        case PARAM_TYPE_INT32S: list = {4, kInt32Min, kInt32Max}; return true;
        case PARAM_TYPE_INT32U: list = {4, kInt32Min, kInt32UMax}; return true;
        default: return false;
    }
}

// Number lists read leniently: an empty element is 0 and an element out of range fails the value
// while the rest are still stored.
bool EncodeNumberList(const NumberListType& list, std::string_view text, Endian order, ByteWriter& out) {
    bool ok = true;
    for (std::string_view element : Split(text, ',')) {
        const INT64S number = AtoiReadWide(element);
        if (!CheckRange(number, list.min, list.max)) ok = false;
        if (!WriteNumber(out, static_cast<INT64U>(number), list.width, order)) return false;
    }
    return ok;
}

// A whole decimal number: an optional sign, then only digits.
bool ReadWholeDecimal(std::string_view text, INT64S& number) {
    std::size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    if (pos == text.size() || text.size() - pos > 19) return false;
    for (std::size_t i = pos; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return ReadStrict(text, 10, number);
}

bool EncodeNumberListStrict(const NumberListType& list, std::string_view text, Endian order, ByteWriter& out) {
    for (std::string_view element : Split(text, ',')) {
        INT64S number = 0;
        if (!ReadWholeDecimal(element, number) || !CheckRange(number, list.min, list.max)) return false;
        if (!WriteNumber(out, static_cast<INT64U>(number), list.width, order)) return false;
    }
    return true;
}

bool EncodeBoolList(std::string_view text, ByteWriter& out) {
    bool ok = true;
    for (std::string_view element : Split(text, ',')) {
        const bool yes = element == "YES";
        if (!yes && element != "NO") ok = false;
        if (!out.WriteU8(yes ? 1 : 0)) return false;
    }
    return ok;
}

// A list of MAC addresses; one "," after the last address is allowed, as the reader's filter may
// leave one there.
bool EncodeMacList(std::string_view text, ByteWriter& out) {
    std::vector<std::string_view> elements = Split(text, ',');
    if (elements.size() > 1 && elements.back().empty()) elements.pop_back();
    for (std::string_view element : elements) {
        std::array<INT8U, 6> mac{};
        if (element.size() > kMacTextMax || !ConvertStringToMac(element, mac)) return false;
        if (!out.WriteBytes(mac)) return false;
    }
    return true;
}

// Exactly one address of six non-empty parts, as SCP devices take it.
bool EncodeSingleMac(std::string_view text, ByteWriter& out) {
    const std::vector<std::string_view> parts = Split(text, ':');
    if (parts.size() != 6) return false;
    std::array<INT8U, 6> mac{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].empty() || !ReadOctet(parts[i], 16, mac[i])) return false;
    }
    return out.WriteBytes(mac);
}

bool ParseIPv4(std::string_view text, std::array<INT8U, 4>& address) {
    const std::vector<std::string_view> parts = Split(text, '.');
    if (parts.size() != address.size()) return false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].empty() || !ReadOctet(parts[i], 10, address[i])) return false;
    }
    return true;
}

bool EncodeIPv4List(std::string_view text, ByteWriter& out) {
    for (std::string_view element : Split(text, ',')) {
        std::array<INT8U, 4> address{};
        if (!ParseIPv4(element, address) || !out.WriteBytes(address)) return false;
    }
    return true;
}

bool EncodeIPv6List(std::string_view text, ByteWriter& out) {
    for (std::string_view element : Split(text, ',')) {
        std::string expanded;
        if (!ExpandIPv6(element, expanded)) return false;
        const std::vector<std::string_view> groups = Split(expanded, ':');
        if (groups.size() != kIpv6Colons + 1) return false;
        for (std::string_view group : groups) {
            INT64S number = 0;
            if (!ReadStrict(group, 16, number) || !CheckRange(number, 0, 65535)) return false;
            if (!out.WriteBe16(static_cast<INT16U>(number))) return false;
        }
    }
    return true;
}

// A name of the enumeration; the code's bytes are written (as zero) also for a refused name.
bool EncodeEnumName(const EnumType& enumType, std::string_view text, Endian order, ByteWriter& out) {
    for (const EnumName& entry : enumType.names) {
        if (text == entry.name) return WriteNumber(out, entry.code, enumType.width, order);
    }
    out.Fill(0, enumType.width);
    return false;
}

bool EncodeProduct(ProductTable products, std::string_view text, Endian order, ByteWriter& out) {
    INT32U id = 0;
    const bool known = StrToHWProduct(products, text, id);
    return out.WriteUnsigned(id, order) && known;
}

// The number before "_" goes to the high half (reduced to its low 8 bits), the one after it to the
// low half: the order in which the reader prints them, so a text read from a device writes back to
// the same bytes. A single number is the low half; the high half is then 0.
bool EncodeHwRevision(std::string_view text, Endian order, ByteWriter& out) {
    INT64S first = 0;
    std::string_view secondText = text;
    if (const std::size_t underscore = text.find('_'); underscore != std::string_view::npos) {
        if (!ReadStrict(text.substr(0, underscore), 10, first)) return false;
        secondText = text.substr(underscore + 1);
    }
    INT64S second = 0;
    if (!ReadStrict(secondText, 10, second)) return false;
    const INT32U revision =
        ((static_cast<INT32U>(first) & 0xFF) << 16) | (static_cast<INT32U>(second) & 0xFFFF);
    return out.WriteUnsigned(revision, order);
}

// The text up to `stop` from `pos`, at most kTimeNumberMax characters, read as atoi does.
bool ReadTimeNumber(std::string_view text, std::size_t& pos, char stop, INT32S& number) {
    const std::size_t end = text.find(stop, pos);
    if (end == std::string_view::npos || end - pos > kTimeNumberMax) return false;
    number = AtoiRead(text.substr(pos, end - pos));
    pos = end + 1;
    return true;
}

bool EncodeTime(std::string_view text, Endian order, ByteWriter& out) {
    if (text.size() < kTimeTextMin) return false;
    std::size_t pos = text.front() == '"' ? 1 : 0;
    pos += 4;  // weekday and blank, not checked
    std::size_t month = 0;
    while (month < kMonths && text.substr(pos, 3) != MonthName(month)) ++month;
    if (month == kMonths) return false;
    pos += 4;  // month and blank
    INT32S day = 0, hours = 0, minutes = 0, seconds = 0;
    if (!ReadTimeNumber(text, pos, ' ', day) || !ReadTimeNumber(text, pos, ':', hours) ||
        !ReadTimeNumber(text, pos, ':', minutes) || !ReadTimeNumber(text, pos, ' ', seconds)) {
        return false;
    }
    const INT32S year = AtoiRead(text.substr(pos, 4));
    // Years before 1900 are stored as negative offsets, as the calendar record holds them.
    const INT32S fields[9] = {seconds, minutes, hours, day, static_cast<INT32S>(month),
                              static_cast<INT32S>(static_cast<INT64S>(year) - 1900), 0, 0, 0};
    for (INT32S field : fields) {
        if (!out.WriteUnsigned(static_cast<INT32U>(field), order)) return false;
    }
    return true;
}

}  // namespace

INT64S AtoiReadWide(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    INT64S magnitude = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        magnitude = std::min<INT64S>(magnitude * 10 + (text[pos] - '0'), kAtoiWideLimit);
    }
    return negative ? -magnitude : magnitude;
}

INT32S AtoiRead(std::string_view text) {
    return static_cast<INT32S>(std::clamp<INT64S>(AtoiReadWide(text), std::numeric_limits<INT32S>::min(),
                                                  std::numeric_limits<INT32S>::max()));
}

bool ReadStrict(std::string_view part, int base, INT64S& value) {
    const std::string copy(part);  // strtoll needs a terminator
    char* end = nullptr;
    const long long number = std::strtoll(copy.c_str(), &end, base);
    if (*end != '\0') return false;
    value = number;
    return true;
}

bool CheckRange(INT64S value, INT64S min, INT64S max) { return min <= value && value <= max; }

bool ConvertStringToMac(std::string_view text, std::span<INT8U, 6> mac) {
    const std::vector<std::string_view> parts = Split(text, ':');
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i == mac.size() || !ReadOctet(parts[i], 16, mac[i])) return false;
    }
    return parts.size() == mac.size();
}

bool ExpandIPv6(std::string_view input, std::string& output) {
    const std::size_t n = input.size();
    if (n > kIpv6TextMax) return false;
    std::size_t colons = 0;
    std::size_t doubleColonEnd = std::string_view::npos;  // index of the second colon of "::"
    for (std::size_t i = 0; i < n; ++i) {
        if (input[i] != ':') continue;
        ++colons;
        if (i == 0 && (n < 2 || input[1] != ':')) return false;
        if (i > 0 && input[i - 1] == ':') {
            if (doubleColonEnd != std::string_view::npos) return false;
            doubleColonEnd = i;
        }
        if (i == n - 1 && i > 0 && input[i - 1] != ':') return false;
    }
    if (colons > kIpv6Colons) return false;
    if (colons < kIpv6Colons && doubleColonEnd == std::string_view::npos) return false;
    output.assign(input);
    if (colons == kIpv6Colons) return true;
    const std::size_t missing = kIpv6Colons - colons;
    if (n + missing > kIpv6TextMax) return false;
    output.insert(doubleColonEnd + 1, missing, ':');
    return true;
}

bool EncodeValueText(const Dialect& dialect, INT32U type, std::string_view text, ByteWriter& out) {
    const Endian order = dialect.order;
    NumberListType numberList{};
    if (FindNumberListType(type, numberList)) return EncodeNumberList(numberList, text, order, out);
    if (const EnumType* enumType = FindEnumType(type, dialect.legacySpeeds)) {
        return EncodeEnumName(*enumType, text, order, out);
    }
    switch (type) {
        case PARAM_TYPE_EVENT:
        case PARAM_TYPE_STRING: return out.WriteText(text);
        case PARAM_TYPE_BOOL: return EncodeBoolList(text, out);
        case PARAM_TYPE_MAC_ADDR:
            return dialect.legacyMacRules ? EncodeSingleMac(text, out) : EncodeMacList(text, out);
        case PARAM_TYPE_IP_ADDR: return EncodeIPv4List(text, out);
        case PARAM_TYPE_IPV6_ADDR: return EncodeIPv6List(text, out);
        case PARAM_TYPE_HW_PROD: return EncodeProduct(dialect.products, text, order, out);
        case PARAM_TYPE_HW_REVISION: return EncodeHwRevision(text, order, out);
        case PARAM_TYPE_TIME: return EncodeTime(text, order, out);
        case PARAM_TYPE_MPP2IGMP_PORT:
        case PARAM_TYPE_ASIC:
        case PARAM_TYPE_POWERSAVINGMODE: return true;  // nothing is encoded for these
        default: return false;  // PARAM_TYPE_INT64U values cannot be written; no other codes exist
    }
}

bool EncodeValueTextStrict(const Dialect& dialect, INT32U type, std::string_view text, ByteWriter& out) {
    NumberListType numberList{};
    if (FindNumberListType(type, numberList)) return EncodeNumberListStrict(numberList, text, dialect.order, out);
    return EncodeValueText(dialect, type, text, out);
}

}  // namespace torav::conversion
