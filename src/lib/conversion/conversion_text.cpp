// SPDX-License-Identifier: MIT
#include "conversion_text.h"

#include <algorithm>
#include <array>

namespace torav::conversion {
namespace {

// Element width of the array types; 0 for every other type.
std::size_t ArrayWidth(INT32U type) {
    switch (type) {
        case PARAM_TYPE_INT8S:
        case PARAM_TYPE_INT8U:
        case PARAM_TYPE_BOOL: return 1;
        case PARAM_TYPE_INT16S:
        case PARAM_TYPE_INT16U: return 2;
        case PARAM_TYPE_INT32S:
        case PARAM_TYPE_INT32U:
        case PARAM_TYPE_IP_ADDR: return 4;
        case PARAM_TYPE_MAC_ADDR: return 6;
        case PARAM_TYPE_INT64U: return 8;
        case PARAM_TYPE_IPV6_ADDR: return 16;
        default: return 0;
    }
}

// The number of sizeof(T) bytes at `offset`; the bytes the value lacks read as zero.
template <typename T>
T ReadPadded(std::span<const INT8U> value, std::size_t offset, Endian order) {
    std::array<INT8U, sizeof(T)> field{};
    ByteReader in(value);
    if (in.Seek(std::min(offset, value.size()))) {
        const std::size_t available = std::min(sizeof(T), in.Remaining());
        in.ReadBytes(std::span<INT8U>(field).first(available));
    }
    ByteReader fieldReader{std::span<const INT8U>(field)};
    T number = 0;
    fieldReader.ReadUnsigned(number, order);
    return number;
}

void AppendHex2(std::string& text, INT8U byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
}

// One number of an integer array, read as Wire and printed as Shown (signed or not).
template <typename Wire, typename Shown>
void AppendInteger(ByteReader& in, Endian order, std::string& text) {
    Wire v = 0;
    in.ReadUnsigned(v, order);
    text += std::to_string(static_cast<Shown>(v));
}

// One array element; `element` holds exactly the element's width.
void AppendElement(INT32U type, std::span<const INT8U> element, Endian order, std::string& text) {
    ByteReader in(element);
    switch (type) {
        case PARAM_TYPE_INT8S: AppendInteger<INT8U, INT8S>(in, order, text); break;
        case PARAM_TYPE_INT8U: AppendInteger<INT8U, INT8U>(in, order, text); break;
        case PARAM_TYPE_INT16S: AppendInteger<INT16U, INT16S>(in, order, text); break;
        case PARAM_TYPE_INT16U: AppendInteger<INT16U, INT16U>(in, order, text); break;
        case PARAM_TYPE_INT32S: AppendInteger<INT32U, INT32S>(in, order, text); break;
        case PARAM_TYPE_INT32U: AppendInteger<INT32U, INT32U>(in, order, text); break;
        case PARAM_TYPE_INT64U: AppendInteger<INT64U, INT64U>(in, order, text); break;
        case PARAM_TYPE_BOOL: {
            INT8U v = 0;
            in.ReadU8(v);
            if (v == 1) {
                text += "YES";
            } else if (v == 0) {
                text += "NO";
            }  // any other byte has no text; its separator is still written
            break;
        }
        case PARAM_TYPE_IP_ADDR: {
            for (std::size_t i = 0; i < 4; ++i) {
                INT8U octet = 0;
                in.ReadU8(octet);
                if (i > 0) text += '.';
                text += std::to_string(octet);
            }
            break;
        }
        case PARAM_TYPE_MAC_ADDR: {
            for (std::size_t i = 0; i < 6; ++i) {
                INT8U byte = 0;
                in.ReadU8(byte);
                if (i > 0) text += ':';
                AppendHex2(text, byte);
            }
            break;
        }
        case PARAM_TYPE_IPV6_ADDR: {
            // Eight groups of four digits, no zero compression; always in network order.
            for (std::size_t i = 0; i < 16; ++i) {
                INT8U byte = 0;
                in.ReadU8(byte);
                if (i > 0 && i % 2 == 0) text += ':';
                AppendHex2(text, byte);
            }
            break;
        }
        default: break;
    }
}

bool IsZeroAddress(std::span<const INT8U> element) {
    return std::all_of(element.begin(), element.end(), [](INT8U b) { return b == 0; });
}

// The MAC rules of an array, each on its own:
// - an all-zero MAC address is dropped under the LCMP filter flag, and always for SCP;
// - every element but the value's last is followed by a separator, which counts one more element;
//   a dropped element prints neither its text nor its separator, so when the value ends in dropped
//   addresses the separator after the last printed one stays (LCMP callers see it, and count it);
// - SCP then takes such a trailing separator away again (its count stays); the libpcap build's
//   LCMP dialect does too, and counts only the addresses printed.
void AppendArray(const Dialect& dialect, INT32U type, std::size_t width, std::span<const INT8U> value,
                 bool filterZeroMacs, std::string& text, INT32U& count) {
    const bool isMacList = type == PARAM_TYPE_MAC_ADDR;
    const bool dropZeroMacs = isMacList && (filterZeroMacs || dialect.legacyMacRules);
    const bool trimTrailingSeparator = isMacList && dialect.legacyMacRules;
    const std::size_t elements = value.size() / width;
    ByteReader in(value);
    count = 1;
    INT32U printed = 0;
    for (std::size_t i = 0; i < elements; ++i) {
        std::span<const INT8U> element;
        in.ReadView(width, element);
        const bool dropped = dropZeroMacs && IsZeroAddress(element);
        if (dropped) continue;
        ++printed;
        AppendElement(type, element, dialect.order, text);
        const bool lastOfValue = i + 1 == elements;
        if (!lastOfValue) {
            text += ',';
            ++count;
        }
    }
    if (trimTrailingSeparator && !text.empty() && text.back() == ',') text.pop_back();
    if (isMacList && dialect.countPrintedMacs) count = printed;
}

// The first `n` characters of the decimal form.
std::string LeadingDigits(INT32U number, std::size_t n) { return std::to_string(number).substr(0, n); }

// Two characters: the first two digits above 9, else "0" and the digit.
std::string TimeOfDayPart(INT32U number) {
    if (number > 9) return LeadingDigits(number, 2);
    return {'0', static_cast<char>('0' + number)};
}

void AppendTime(std::span<const INT8U> value, Endian order, std::string& text) {
    const auto field = [&](std::size_t index) { return ReadPadded<INT32U>(value, index * 4, order); };
    const INT32U seconds = field(0);
    const INT32U minutes = field(1);
    const INT32U hours = field(2);
    const INT32U day = field(3);
    const INT32U month = field(4) + 1;
    const INT32U year = field(5) + 1900;
    const INT32U weekday = field(6);

    text += weekday < kWeekdays ? WeekdayName(weekday) : "Err";
    text += ' ';
    text += month >= 1 && month <= kMonths ? MonthName(month - 1) : "Err";
    text += ' ';
    text += day > 9 ? LeadingDigits(day, 2) : std::to_string(day);
    text += ' ';
    text += TimeOfDayPart(hours);
    text += ':';
    text += TimeOfDayPart(minutes);
    text += ':';
    text += TimeOfDayPart(seconds);
    text += ' ';
    text += LeadingDigits(year, 4);
}

void AppendFixed(const Dialect& dialect, INT32U type, std::span<const INT8U> value, std::string& text) {
    const Endian order = dialect.order;
    if (const EnumType* enumType = FindEnumType(type, dialect.legacySpeeds)) {
        const INT32U code = enumType->width == 1 ? ReadPadded<INT8U>(value, 0, order)
                                                 : ReadPadded<INT32U>(value, 0, order);
        const CHAR* name = enumType->fallback;
        for (const EnumName& entry : enumType->names) {
            if (entry.code == code) {
                name = entry.name;
                break;
            }
        }
        text += name;
        return;
    }
    switch (type) {
        case PARAM_TYPE_EVENT: text += std::to_string(ReadPadded<INT8U>(value, 0, order)); break;
        case PARAM_TYPE_STRING: {
            const auto end = std::find(value.begin(), value.end(), INT8U{0});
            text.append(value.begin(), end);
            break;
        }
        case PARAM_TYPE_HW_PROD: {
            std::string_view name;
            text += HWProductIdToStr(dialect.products, ReadPadded<INT32U>(value, 0, order), name) ? name
                                                                                                   : "Unknown";
            break;
        }
        case PARAM_TYPE_HW_REVISION: {
            // The high half first: bytes 2-3 then 0-1 little-endian, bytes 0-1 then 2-3 big-endian.
            const INT32U revision = ReadPadded<INT32U>(value, 0, order);
            text += std::to_string(revision >> 16) + "_" + std::to_string(revision & 0xFFFF);
            break;
        }
        case PARAM_TYPE_ASIC:
            text += std::to_string(static_cast<INT32S>(ReadPadded<INT32U>(value, 0, order)));
            break;
        case PARAM_TYPE_TIME: AppendTime(value, order, text); break;
        default: break;  // PARAM_TYPE_MPP2IGMP_PORT and PARAM_TYPE_POWERSAVINGMODE have no text
    }
}

}  // namespace

bool AppendValueText(const Dialect& dialect, INT32U type, std::span<const INT8U> value,
                     bool filterZeroMacs, std::string& text, INT32U& count) {
    count = 1;
    if (type > kLastValueType) return false;
    if (const std::size_t width = ArrayWidth(type)) {
        AppendArray(dialect, type, width, value, filterZeroMacs, text, count);
    } else {
        AppendFixed(dialect, type, value, text);
    }
    return true;
}

bool CopyTextOut(std::string_view text, CHAR* out, std::size_t size, std::size_t& copied) {
    copied = 0;
    if (out == nullptr || size == 0) return false;
    copied = std::min(text.size(), size - 1);
    std::copy_n(text.data(), copied, out);
    out[copied] = '\0';
    return copied == text.size();
}

}  // namespace torav::conversion
