// SPDX-License-Identifier: MIT
#include "conversion_tables.h"

#include <algorithm>
#include <cstring>

namespace torav::conversion {
namespace {

// Each EnumName table pairs a wire code with its text; AppendFixed prints the name of the first
// entry whose code matches and the type's fallback otherwise, so a code left out of a table (here
// 3 and up) prints the fallback.
constexpr EnumName kFlupSrc[] = {{0, "TFTP"}, {1, "FTP"}, {2, "L2"}};
// Codes start at 1: a value of 0 prints "Unknown".
constexpr EnumName kNodeType[] = {{1, "DOMAIN_MASTER"}, {2, "END_POINT"}};
// Code 3 for RADIUS in both directions, so that a value read from a device writes back unchanged.
constexpr EnumName kConsoleAuth[] = {{0, "LEGACY"}, {1, "LOCAL"}, {3, "RADIUS"}};
// The same names as kNodeType plus code 0; its fallback is empty, so any other code appends no
// text at all.
constexpr EnumName kForceNode[] = {{0, "NONE"}, {1, "DOMAIN_MASTER"}, {2, "END_POINT"}};
// SCP devices know the first three speeds only.
constexpr EnumName kSpeed[] = {{0, "100"}, {1, "1000"}, {2, "10"}, {3, "2500"}};
// kLegacySpeedType views the first three rows of kSpeed, so "2500" must stay the last row for the
// legacy view to leave it out; under legacy speeds, code 3 prints the fallback.
constexpr std::size_t kLegacySpeeds = 3;
constexpr EnumName kDuplex[] = {{1, "HALF_DUPLEX"}, {2, "FULL_DUPLEX"}};
constexpr EnumName kIfaceType[] = {{1, "MII"}, {2, "SSMII"}, {3, "RGMII"}, {4, "GMII"}, {5, "SGMII"}};
constexpr EnumName kIfMode[] = {{1, "MAC"}, {2, "PHY"}};
// The codes are not consecutive: 2, 4, 5 and 6 print "Unknown".
constexpr EnumName kMicSize[] = {{1, "4"}, {3, "8"}, {7, "16"}};
// UART codes start at 1, and the four UART types have an empty fallback, so 0 or 12 appends
// nothing.
constexpr EnumName kUartSpeed[] = {{1, "b150"},  {2, "b300"},  {3, "b600"},  {4, "b1200"},
                                   {5, "b2400"}, {6, "b4800"}, {7, "b9600"}, {8, "b19k2"},
                                   {9, "b38k4"}, {10, "b57k6"}, {11, "b115k2"}};
constexpr EnumName kUartDataSize[] = {{1, "bits5"}, {2, "bits6"}, {3, "bits7"}, {4, "bits8"}};
constexpr EnumName kUartStopBit[] = {{1, "stop1"}, {2, "stop2"}};
constexpr EnumName kUartParity[] = {{1, "none"}, {2, "even"}, {3, "odd"}};
constexpr EnumName kLogfile[] = {{0, "LOCAL"}, {1, "FTP"}};
constexpr EnumName kCertifVersion[] = {{0, "1.1"}, {1, "1.2"}, {2, "1.3"}};
constexpr EnumName kFecRate[] = {{1, "1/2"}, {2, "2/3"}, {3, "5/6"}, {4, "16/18"}, {5, "20/21"}};
constexpr EnumName kVlanPortConfig[] = {{0, "NONE"}, {1, "ACCESS"}, {2, "TRUNK"}};

// The three fallback texts. Which one an enumeration gets decides what an unnamed code prints.
constexpr const CHAR* kUnknown = "Unknown";
constexpr const CHAR* kNothing = "";
constexpr const CHAR* kQuestion = "???";

// The last field is the width of the code read from the value: 4 makes AppendFixed read a padded
// 32-bit number in the dialect's byte order.
const EnumType kFlupSrcType{kFlupSrc, kUnknown, 4};
const EnumType kNodeTypeType{kNodeType, kUnknown, 4};
// Width 1: only the value's first byte is read as the code, and the 3 of RADIUS fits in it.
const EnumType kConsoleAuthType{kConsoleAuth, kUnknown, 1};
const EnumType kForceNodeType{kForceNode, kNothing, 4};
const EnumType kSpeedType{kSpeed, kUnknown, 4};
// A view into kSpeed, not a copy: both types share the same rows.
const EnumType kLegacySpeedType{std::span<const EnumName>(kSpeed).first(kLegacySpeeds), kUnknown, 4};
const EnumType kDuplexType{kDuplex, kUnknown, 4};
const EnumType kIfaceTypeType{kIfaceType, kUnknown, 4};
const EnumType kIfModeType{kIfMode, kUnknown, 4};
const EnumType kMicSizeType{kMicSize, kUnknown, 4};
const EnumType kUartSpeedType{kUartSpeed, kNothing, 4};
const EnumType kUartDataSizeType{kUartDataSize, kNothing, 4};
const EnumType kUartStopBitType{kUartStopBit, kNothing, 4};
const EnumType kUartParityType{kUartParity, kNothing, 4};
const EnumType kLogfileType{kLogfile, kQuestion, 4};
const EnumType kCertifVersionType{kCertifVersion, kQuestion, 4};
const EnumType kFecRateType{kFecRate, kQuestion, 4};
const EnumType kVlanPortConfigType{kVlanPortConfig, kQuestion, 4};

// Entry i is what TypeNameSlot(i) returns. An initializer with more than kLastValueType + 4 names
// would not compile; a shorter one would leave null slots at the end.
constexpr std::array<const CHAR*, kLastValueType + 4> kTypeNames = {
    "EVENT",
    "INT8S",
    "INT8U",
    "INT16S",
    "INT16U",
    "INT32S",
    "INT32U",
    "BOOL",
    "MAC_ADDR",
    "IP_ADDR",
    "STRING",
    "IPV6_ADDR",
    "FLUP_SRC",
    "NODE_NODE_TYPE",
    "MPP2IGMP_PORT",
    "HW_PROD",
    "HW_REVISION",
    "ASIC",
    "POWERSAVINGMODE",
    "CONSOLE_AUTHMETHOD",
    "FORCE_NODE",
    "ETHIFDRIVER_SPEED",
    "ETHIFDRIVER_DUPLEX",
    "ETHIFDRIVER_IFACETYPE",
    "ETHIFDRIVER_MODE",
    "AKM_MICSIZE",
    "UART_SPEED",
    "UART_DATA_SIZE",
    "UART_STOP_BIT",
    "UART_PARITY",
    "TIME",
    "INT64U",
    "LOGFILE_PROTOCOL",
    "LOGFILE_DESTINATION",
    "HGF_CERTIF_VERSION",
    "FEC_RATE",
    "VLAN_PORT_CONFIG",
    // The three pseudo-types also sit right after the value types.
    "NOT_DEFINED",
    "SET_OK",
    "ERROR",
};

// The products that devices report. The SCP devices' table holds the first rows of this one.
constexpr std::size_t kLegacyProductRows = 6;
using ProductRows = std::array<t_flashProduct, CONVERSION_PRODUCT_ROWS>;
// Rows past the ten listed are value-initialized, with an empty name and identifier 0. The
// header's empty-name-for-0 rule rests on those unused rows. CONVERSION_PRODUCT_ROWS must be at
// least ten for this initializer to compile.
constexpr ProductRows kLcmpProducts = {{
    {"TRV-DM1000", 0x00010001},
    {"TRV-EP1000", 0x00010002},
    {"TRV-EP1100", 0x00010003},
    {"TRV-DM2000", 0x00020001},
    {"TRV-EP2000", 0x00020002},
    {"TRV-EP2100", 0x00020003},
    {"TRV-BR3000", 0x00030001},
    {"TRV-EP3000", 0x00030002},
    {"TRV-CO4000", 0x00040001},
    {"TRV-EP4000", 0x00040002},
}};

// Built at compile time: it copies rows 0..5 (TRV-DM1000 to TRV-EP2100), and every later row stays
// zero.
constexpr ProductRows LegacyProductRows() {
    ProductRows rows{};
    for (std::size_t i = 0; i < kLegacyProductRows; ++i) rows[i] = kLcmpProducts[i];
    return rows;
}
// The SCP devices' table: the six rows of the first two generations, then unused rows.
constexpr ProductRows kScpProducts = LegacyProductRows();

// The libpcap build's configuration layer knows the products of the first two generations only.
constexpr std::size_t kPcapProductRows = 6;
// The same six rows, gathered separately, so the libpcap build's row count can change without
// touching the SCP table.
constexpr ProductRows PcapProductRows() {
    ProductRows rows{};
    for (std::size_t i = 0; i < kPcapProductRows; ++i) rows[i] = kLcmpProducts[i];
    return rows;
}
// Only LcmpProducts reads this table, and only when kPcapDialect is true.
[[maybe_unused]] constexpr ProductRows kPcapLcmpProducts = PcapProductRows();

// Index 0 is January and Sunday. MonthName and WeekdayName index with at(), which throws
// std::out_of_range beyond 11 or 6. AppendTime checks the range first and prints "Err" instead.
constexpr std::array<std::string_view, kMonths> kMonthNames = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, kWeekdays> kWeekdayNames = {"Sun", "Mon", "Tue", "Wed",
                                                                   "Thu", "Fri", "Sat"};

// Each text is a view of a string literal, so its data() is NUL-terminated. DeviceErrorText relies
// on that when it returns it as a C string.
struct DeviceError {
    INT32U code;
    std::string_view text;
};
// The codes are not contiguous. 6 to 30 and 74 to 76 have no entry and give null, and 70 and 71
// share one text.
constexpr DeviceError kDeviceErrors[] = {
    {1, "Requested action not supported"},
    {2, "Component not initialized"},
    {3, "Component not started"},
    {4, "Wrong parameter"},
    {5, "Not enough memory"},
    {31, "Unknown error"},
    {32, "Trying to install a group twice"},
    {33, "Trying to install a Subgroup twice"},
    {34, "Searching for a group that has not been installed"},
    {35, "Searching for a subgroup that has not been installed"},
    {36, "Searching for a parameter that has not been installed"},
    {37, "Parameter not in cache"},
    {38, "Error detected when calling param set function"},
    {39, "Error detected when calling param change function"},
    {40, "Error detected when calling param get function"},
    {41, "Could not find a parameter matching an old parameter string"},
    {42, "Could not find a parameter matching an old parameter code"},
    {43, "Could not convert an old parameter value to the new format"},
    {44, "No 'set' function callback was registered for the parameter"},
    {45, "No 'get' function callback was registered for the parameter"},
    {46, "Cannot register 'get' function for non readable parameter"},
    {47, "Cannot register 'set' function for non writable parameter"},
    {48, "Cannot open configuration file"},
    {49, "The configuration file is corrupt"},
    {50, "There are no more parameters in the config file for the current subgroup"},
    {51, "There is no such group in the configuration file"},
    {52, "There is no such subgroup in the configuration file"},
    {53, "There is no such param in the configuration file"},
    {54, "The stored flag for the parameter is not set. File operation failed"},
    {55, "Trying to perform an operation without the necessary permits"},
    {56, "Cannot open file to dump information"},
    {57, "Private file hash is not correct"},
    {58, "Index used for a parameter is larger than number of elements"},
    {59, "Callback passed not registered for this parameter"},
    {60, "Parameter cannot be set via scp"},
    {61, "There was an error during the process of updating the config files"},
    {62, "There was an error during the process of adding a new parameter type"},
    {63, "A parameter has been defined with too many '_' in it"},
    {64, "The parameter cannot be configured via TXT files"},
    {65, "A parameter with STORED flag on cannot change its size at run time"},
    {66, "Trying to perform an operation with wrong permit set"},
    {67, "There is some error in the parameter documentation. It must not be left empty"},
    {68, "Invalid value detected when calling param value check function"},
    {69, "Invalid Store operation over a non STORED parameter"},
    {70, "Failure accessing configuration file"},
    {71, "Failure accessing configuration file"},
    {72, "A subgroup in file is corrupted (sizes don't match)"},
    {73, "The LCMP message content is too large"},
    {77, "LCMP failed due Remote File Access"},
};

// "ERROR -" + the widest code + " " + the longest text + terminator must fit the documented buffer.
constexpr std::size_t LongestDeviceErrorText() {
    // Runs at compile time for the static_assert below. Adding a longer text than the buffer
    // allows stops the build.
    std::size_t longest = 0;
    for (const DeviceError& e : kDeviceErrors) longest = std::max(longest, e.text.size());
    return longest;
}
// 7 is "ERROR -", 10 the digits of 4294967295 (the widest INT32U), 1 the space and 1 the
// terminator.
static_assert(7 + 10 + 1 + LongestDeviceErrorText() + 1 <= CONVERSION_ERROR_TEXT_SIZE);

}  // namespace

// Only the enumerated types get a table. Every other type gives null, which sends AppendFixed to
// its own switch.
const EnumType* FindEnumType(INT32U type, bool legacySpeeds) {
    switch (type) {
        case PARAM_TYPE_FLUP_SRC: return &kFlupSrcType;
        case PARAM_TYPE_NODE_NODE_TYPE: return &kNodeTypeType;
        case PARAM_TYPE_CONSOLE_AUTHMETHOD: return &kConsoleAuthType;
        case PARAM_TYPE_FORCE_NODE: return &kForceNodeType;
        // ScpDialect asks for the legacy list, LcmpDialect for the full one.
        case PARAM_TYPE_ETHIFDRIVER_SPEED: return legacySpeeds ? &kLegacySpeedType : &kSpeedType;
        case PARAM_TYPE_ETHIFDRIVER_DUPLEX: return &kDuplexType;
        case PARAM_TYPE_ETHIFDRIVER_IFACETYPE: return &kIfaceTypeType;
        case PARAM_TYPE_ETHIFDRIVER_MODE: return &kIfModeType;
        case PARAM_TYPE_AKM_MICSIZE: return &kMicSizeType;
        case PARAM_TYPE_UART_SPEED: return &kUartSpeedType;
        case PARAM_TYPE_UART_DATA_SIZE: return &kUartDataSizeType;
        case PARAM_TYPE_UART_STOP_BIT: return &kUartStopBitType;
        case PARAM_TYPE_UART_PARITY: return &kUartParityType;
        case PARAM_TYPE_LOGFILE_PROTOCOL:
        // Both log file types read and print the same two codes.
        case PARAM_TYPE_LOGFILE_DESTINATION: return &kLogfileType;
        case PARAM_TYPE_HGF_CERTIF_VERSION: return &kCertifVersionType;
        case PARAM_TYPE_FEC_RATE: return &kFecRateType;
        case PARAM_TYPE_VLAN_PORT_CONFIG: return &kVlanPortConfigType;
        default: return nullptr;
    }
}

// Slots at or beyond the array's size give null, as does a null entry inside it.
const CHAR* TypeNameSlot(INT32U slot) { return slot < kTypeNames.size() ? kTypeNames[slot] : nullptr; }

// The spans view static constexpr arrays, so they stay valid for the whole program.
ProductTable LcmpProducts() { return ProductTable(kPcapDialect ? kPcapLcmpProducts : kLcmpProducts); }
ProductTable ScpProducts() { return ProductTable(kScpProducts); }

std::string_view MonthName(std::size_t month) { return kMonthNames.at(month); }
std::string_view WeekdayName(std::size_t weekday) { return kWeekdayNames.at(weekday); }

// Linear search, first match wins. strnlen stops at sizeof(prodName), so a name that fills the
// array without a terminator is still read within it. With no unused row, id 0 gives false. `name`
// is left untouched on false.
bool HWProductIdToStr(ProductTable products, INT32U id, std::string_view& name) {
    for (const t_flashProduct& row : products) {
        if (row.prodId == id) {
            name = std::string_view(row.prodName, strnlen(row.prodName, sizeof(row.prodName)));
            return true;
        }
    }
    return false;
}

// Exact comparison with the bounded row name: "TRV-EP1000" matches, "trv-ep1000" or "TRV-EP1000 "
// do not. The empty name matches the first unused row and gives 0.
bool StrToHWProduct(ProductTable products, std::string_view name, INT32U& id) {
    for (const t_flashProduct& row : products) {
        if (std::string_view(row.prodName, strnlen(row.prodName, sizeof(row.prodName))) == name) {
            id = row.prodId;
            return true;
        }
    }
    return false;
}

// Built once, on the first call, as a function-local static. Without libpcap both MAC flags are
// false: the LCMP filter flag alone decides whether zero addresses drop.
const Dialect& LcmpDialect() {
    // The libpcap build reads and writes MAC addresses as the SCP conversions do: zero addresses
    // always dropped, exactly one address written.
    static const Dialect dialect{Endian::Little, LcmpProducts(), false, kPcapDialect, kPcapDialect};
    return dialect;
}

// countPrintedMacs keeps its default false: SCP counts separators, including a trimmed one.
const Dialect& ScpDialect() {
    static const Dialect dialect{Endian::Big, ScpProducts(), true, true};
    return dialect;
}

// The pointer refers to a string literal with static storage. Linear search: for example, code 4
// gives "Wrong parameter" and code 6 gives null.
const CHAR* DeviceErrorText(INT32U code) {
    for (const DeviceError& e : kDeviceErrors) {
        if (e.code == code) return e.text.data();
    }
    return nullptr;
}

}  // namespace torav::conversion
