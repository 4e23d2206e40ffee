// SPDX-License-Identifier: MIT
// Constant tables shared by the LCMP and the SCP value conversions: type names, enumerated names,
// product tables, calendar names and the device error texts.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "byte_io.h"
#include "conversion.h"

namespace torav::conversion {

inline constexpr INT32U kLastValueType = PARAM_TYPE_VLAN_PORT_CONFIG;

// The libpcap build's LCMP conversions (its MAC rules, error texts and product rows).
#if TORAV_PCAP
inline constexpr bool kPcapDialect = true;
#else
inline constexpr bool kPcapDialect = false;
#endif

// A value type whose encoding is one code with a fixed set of names.
struct EnumName {
    INT32U code;
    const CHAR* name;
};

struct EnumType {
    std::span<const EnumName> names;
    const CHAR* fallback;  // the text for a code without a name ("" writes nothing)
    std::size_t width;     // bytes of the code on the wire
};

// The enumeration behind `type`, or null for a type that is not enumerated. `legacySpeeds` selects
// the SCP devices' speed list, which predates the 2500 Mb/s code.
const EnumType* FindEnumType(INT32U type, bool legacySpeeds);

// Name slots 0-255 of the type codes (see ConversionTypeToString); null for an empty slot.
const CHAR* TypeNameSlot(INT32U slot);

using ProductTable = std::span<const t_flashProduct, CONVERSION_PRODUCT_ROWS>;
ProductTable LcmpProducts();
ProductTable ScpProducts();

// "Jan".."Dec" for 0..11, "Sun".."Sat" for 0..6.
std::string_view MonthName(std::size_t month);
std::string_view WeekdayName(std::size_t weekday);
inline constexpr std::size_t kMonths = 12;
inline constexpr std::size_t kWeekdays = 7;

// The configuration store's error texts by code; null for a code without an entry.
const CHAR* DeviceErrorText(INT32U code);

// HWProductIdToStr: the name of the first row whose identifier is `id` (the empty name of an unused
// row for 0); false when no row has it.
bool HWProductIdToStr(ProductTable products, INT32U id, std::string_view& name);
// StrToHWProduct: the identifier of the first row named exactly `name` (0 for the empty name).
bool StrToHWProduct(ProductTable products, std::string_view name, INT32U& id);

// What sets the SCP devices' encodings apart from those of the LCMP configuration layer.
struct Dialect {
    Endian order;           // of every multi-byte number (IPv6 groups are always big-endian)
    ProductTable products;
    bool legacySpeeds;      // no 2500 Mb/s speed code
    bool legacyMacRules;    // reader: zero addresses always dropped, no trailing separator;
                            // writer: exactly one address
    bool countPrintedMacs = false;  // reader: the element count of a MAC list is the addresses
                                    // printed (the libpcap build)
};
const Dialect& LcmpDialect();
const Dialect& ScpDialect();

}  // namespace torav::conversion
