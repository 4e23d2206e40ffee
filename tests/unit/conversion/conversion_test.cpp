// SPDX-License-Identifier: MIT
#include "conversion.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "hex_bytes.h"

namespace {

// Tests the conversion routines that turn raw little-endian parameter bytes into comma-separated
// text and back, mostly through parameterized tables of type, hex input and expected result.
// ToText and ToValue wrap the two directions with buffers prefilled with 'x' and 0xEE, so stray or
// missing writes show up in the comparisons. The bounded variants are called directly to check
// truncation and refusal at exact buffer sizes. Round-trip tests feed one direction's output into
// the other, and the IPv6 test uses inet_ntop and inet_pton as an independent reference.
// Error-code texts and the strict versus lenient text readers are checked last.
struct Text {
    std::string text;
    // Element count the converter reports through its count out-parameter.
    INT32U count;
};

// Sizes the buffer with ConversionTextSizeFor for the byte count and fills it with 'x', so a text
// not terminated within that size would run into the fill. The returned text is read up to the
// first NUL written by ConversionValueToString. filterMac is passed as TRUE or FALSE and makes the
// converter skip all-zero MAC addresses.
Text ToText(t_paramType type, std::vector<INT8U> bytes, bool filterMac = false) {
    std::vector<CHAR> buffer(ConversionTextSizeFor(static_cast<INT32U>(bytes.size())), 'x');
    INT32U count = 0;
    ConversionValueToString(type, static_cast<INT32U>(bytes.size()), bytes.data(), buffer.data(), &count,
                            filterMac ? TRUE : FALSE);
    // count starts at 0, so a call that never sets it shows as 0 rather than as leftover memory.
    return {buffer.data(), count};
}

// Result of a text-to-value call: whether the converter returned TRUE, and the bytes up to the
// length it reported.
struct Encoded {
    bool ok;
    std::vector<INT8U> bytes;
};

// Works on a copy of the text, passed as a writable pointer. The 0xEE fill and the initial length
// of 12345 make an unwritten byte or an unset length visible, because the buffer is resized to
// whatever length the call leaves behind.
Encoded ToValue(t_paramType type, const std::string& text) {
    std::vector<INT8U> buffer(CONVERSION_VALUE_BUFFER_SIZE, 0xEE);
    std::string input = text;
    INT32U length = 12345;
    const BOOLEAN ok = ConversionStringToValue(type, input.data(), buffer.data(), &length);
    // Trimming to the reported length means comparisons see exactly the encoded bytes. A refused
    // call can still set the length, as the enumerated-length test shows, so callers check ok
    // before looking at the bytes.
    buffer.resize(length);
    return {ok == TRUE, buffer};
}

// Byte vectors are compared through their hex text, so a failing expectation prints readable
// bytes.
std::string Hex(const std::vector<INT8U>& bytes) { return HexString(bytes.data(), bytes.size()); }

// One MAC address as text, the same address as bytes, and the all-zero address that the MAC filter
// drops. The bytes forms are concatenated below to build two-address values.
constexpr const CHAR* kMacA = "00:1A:2B:3C:4D:5E";
constexpr const CHAR* kMacABytes = "00 1A 2B 3C 4D 5E";
constexpr const CHAR* kZeroMac = "00 00 00 00 00 00";

}  // namespace

// Codes 0 to 36 name real types, and 37 to 39 name the pseudo-types, which are also reached as 253
// to 255. The checked codes outside those ranges (40, 252, 256 and -1) give a null pointer rather
// than a placeholder name.
TEST(ConversionTypeToString, NamesTheTypesAndThePseudoTypes) {
    const struct {
        INT32S code;
        const CHAR* name;
    } cases[] = {{0, "EVENT"},         {11, "IPV6_ADDR"},   {36, "VLAN_PORT_CONFIG"}, {37, "NOT_DEFINED"},
                 {38, "SET_OK"},       {39, "ERROR"},       {40, nullptr},            {252, nullptr},
                 {253, "NOT_DEFINED"}, {254, "SET_OK"},     {255, "ERROR"},           {256, nullptr},
                 {-1, nullptr}};
    // Every code is cast to t_paramType, including the out-of-range ones, and is streamed into any
    // failure message to identify the row.
    for (const auto& c : cases) {
        const CHAR* name = ConversionTypeToString(static_cast<t_paramType>(c.code));
        if (c.name == nullptr) {
            EXPECT_EQ(name, nullptr) << c.code;
        } else {
            EXPECT_STREQ(name, c.name) << c.code;
        }
    }
}

// One value-to-text row: the type, its input as hex digits (spaces only group them, as the mixed
// styles in the tables show), whether zero MACs are filtered, and the expected text and element
// count.
struct ValueTextCase {
    t_paramType type;
    const CHAR* hex;
    bool filterMac;
    const CHAR* text;
    INT32U count;
};

class ValueToText : public testing::TestWithParam<ValueTextCase> {};

// The type name and hex input are streamed into each message, so a failing row in a large table
// can be found.
TEST_P(ValueToText, GivesTheTextAndElementCount) {
    const ValueTextCase& c = GetParam();
    const Text out = ToText(c.type, HexBytes(c.hex), c.filterMac);
    EXPECT_EQ(out.text, c.text) << ConversionTypeToString(c.type) << " " << c.hex;
    EXPECT_EQ(out.count, c.count) << ConversionTypeToString(c.type) << " " << c.hex;
}

// Namespace-scope strings, so the c_str() pointers stored in the table rows below stay valid for
// the whole run.
const std::string kMacAZero = std::string(kMacABytes) + " " + kZeroMac;
const std::string kZeroMacA = std::string(kZeroMac) + " " + kMacABytes;
const std::string kMacAOne = std::string(kMacABytes) + " 01 02 03";  // a partial second address

// Multi-byte integers are little-endian: 34 12 reads as 0x1234 = 4660, and FE FF FF FF as INT32S
// is -2. BOOL prints YES for 1, NO for 0 and nothing for other bytes such as 5, but it still
// separates them, so three bytes give three elements. IPv6 is printed uncompressed with four
// upper-case digits per group. An empty INT16U value still counts as one element, with empty text.
INSTANTIATE_TEST_SUITE_P(
    Arrays, ValueToText,
    testing::Values(
        ValueTextCase{PARAM_TYPE_INT8S, "80 7F FF 00", false, "-128,127,-1,0", 4},
        ValueTextCase{PARAM_TYPE_INT8U, "FF 00", false, "255,0", 2},
        ValueTextCase{PARAM_TYPE_INT16S, "FF FF 01 00", false, "-1,1", 2},
        ValueTextCase{PARAM_TYPE_INT16U, "34 12", false, "4660", 1},
        ValueTextCase{PARAM_TYPE_INT32S, "00 00 00 80 FE FF FF FF", false, "-2147483648,-2", 2},
        ValueTextCase{PARAM_TYPE_INT32U, "FF FF FF FF 78 56 34 12", false, "4294967295,305419896", 2},
        ValueTextCase{PARAM_TYPE_INT64U, "00 00 00 00 01 00 00 00", false, "4294967296", 1},
        ValueTextCase{PARAM_TYPE_INT64U, "FF FF FF FF FF FF FF FF", false, "18446744073709551615", 1},
        ValueTextCase{PARAM_TYPE_BOOL, "01 05 00", false, "YES,,NO", 3},
        ValueTextCase{PARAM_TYPE_IP_ADDR, "C0 A8 01 FE 0A 00 00 01", false, "192.168.1.254,10.0.0.1", 2},
        ValueTextCase{PARAM_TYPE_IPV6_ADDR, "00000000000000000000000000000000", false,
                      "0000:0000:0000:0000:0000:0000:0000:0000", 1},
        ValueTextCase{PARAM_TYPE_IPV6_ADDR, "20010DB8000000000000000000ABCDEF", false,
                      "2001:0DB8:0000:0000:0000:0000:00AB:CDEF", 1},
        ValueTextCase{PARAM_TYPE_INT16U, "", false, "", 1}));

// With filtering on, a leading zero address leaves no separator and only A is counted. A trailing
// zero address leaves A's comma and is still counted, giving 2. Two zero addresses give empty text
// but a count of 1. Without the filter, zero addresses print like any other.
INSTANTIATE_TEST_SUITE_P(
    MacFilter, ValueToText,
    testing::Values(
        ValueTextCase{PARAM_TYPE_MAC_ADDR, kMacABytes, false, kMacA, 1},
        ValueTextCase{PARAM_TYPE_MAC_ADDR, kZeroMac, false, "00:00:00:00:00:00", 1},
        // The separator after A is written before the zero address is looked at.
        ValueTextCase{PARAM_TYPE_MAC_ADDR, kMacAZero.c_str(), true, "00:1A:2B:3C:4D:5E,", 2},
        ValueTextCase{PARAM_TYPE_MAC_ADDR, kZeroMacA.c_str(), true, kMacA, 1},
        ValueTextCase{PARAM_TYPE_MAC_ADDR, "000000000000 000000000000", true, "", 1},
        ValueTextCase{PARAM_TYPE_MAC_ADDR, kMacAZero.c_str(), false, "00:1A:2B:3C:4D:5E,00:00:00:00:00:00", 2}));

// EVENT prints its single byte as a decimal number (0x31 gives 49), not as a character, and STRING
// stops at the first NUL. HW_REVISION prints the second 16-bit half, then '_', then the first.
// HW_PROD looks both halves up in a product table: code zero gives empty text and codes not in the
// table give Unknown. ASIC prints its four bytes as a signed number. MPP2IGMP_PORT and
// POWERSAVINGMODE produce no text, and pseudo-type 37 and ERROR give Unknown.
INSTANTIATE_TEST_SUITE_P(
    Scalars, ValueToText,
    testing::Values(
        ValueTextCase{PARAM_TYPE_EVENT, "31", false, "49", 1},
        ValueTextCase{PARAM_TYPE_STRING, "41 42 43", false, "ABC", 1},
        ValueTextCase{PARAM_TYPE_STRING, "41 00 43", false, "A", 1},
        ValueTextCase{PARAM_TYPE_HW_REVISION, "02 00 01 00", false, "1_2", 1},
        ValueTextCase{PARAM_TYPE_HW_REVISION, "FF FF FF FF", false, "65535_65535", 1},
        ValueTextCase{PARAM_TYPE_HW_PROD, "01 00 01 00", false, "TRV-DM1000", 1},
        ValueTextCase{PARAM_TYPE_HW_PROD, "02 00 04 00", false, "TRV-EP4000", 1},
        ValueTextCase{PARAM_TYPE_HW_PROD, "00 00 00 00", false, "", 1},  // the first unused row
        ValueTextCase{PARAM_TYPE_HW_PROD, "EF BE AD DE", false, "Unknown", 1},
        ValueTextCase{PARAM_TYPE_ASIC, "FF FF FF FF", false, "-1", 1},
        ValueTextCase{PARAM_TYPE_MPP2IGMP_PORT, "01 02", false, "", 1},
        ValueTextCase{PARAM_TYPE_POWERSAVINGMODE, "01", false, "", 1},
        ValueTextCase{static_cast<t_paramType>(37), "01", false, "Unknown", 1},
        ValueTextCase{PARAM_TYPE_ERROR, "01", false, "Unknown", 1}));

INSTANTIATE_TEST_SUITE_P(
    Enumerations, ValueToText,
    testing::Values(
        ValueTextCase{PARAM_TYPE_FLUP_SRC, "02 00 00 00", false, "L2", 1},
        ValueTextCase{PARAM_TYPE_FLUP_SRC, "03 00 00 00", false, "Unknown", 1},
        ValueTextCase{PARAM_TYPE_NODE_NODE_TYPE, "02 00 00 00", false, "END_POINT", 1},
        ValueTextCase{PARAM_TYPE_NODE_NODE_TYPE, "00 00 00 00", false, "Unknown", 1},
        ValueTextCase{PARAM_TYPE_CONSOLE_AUTHMETHOD, "03", false, "RADIUS", 1},
        ValueTextCase{PARAM_TYPE_CONSOLE_AUTHMETHOD, "02", false, "Unknown", 1},
        ValueTextCase{PARAM_TYPE_FORCE_NODE, "00 00 00 00", false, "NONE", 1},
        ValueTextCase{PARAM_TYPE_FORCE_NODE, "03 00 00 00", false, "", 1},
        ValueTextCase{PARAM_TYPE_ETHIFDRIVER_SPEED, "03 00 00 00", false, "2500", 1},
        ValueTextCase{PARAM_TYPE_ETHIFDRIVER_SPEED, "00 00 00 01", false, "Unknown", 1},  // little-endian
        ValueTextCase{PARAM_TYPE_ETHIFDRIVER_DUPLEX, "01 00 00 00", false, "HALF_DUPLEX", 1},
        ValueTextCase{PARAM_TYPE_ETHIFDRIVER_IFACETYPE, "05 00 00 00", false, "SGMII", 1},
        ValueTextCase{PARAM_TYPE_ETHIFDRIVER_MODE, "03 00 00 00", false, "Unknown", 1},
        ValueTextCase{PARAM_TYPE_AKM_MICSIZE, "07 00 00 00", false, "16", 1},
        ValueTextCase{PARAM_TYPE_UART_SPEED, "0B 00 00 00", false, "b115k2", 1},
        ValueTextCase{PARAM_TYPE_UART_SPEED, "00 00 00 00", false, "", 1},
        ValueTextCase{PARAM_TYPE_UART_SPEED, "0C 00 00 00", false, "", 1},
        ValueTextCase{PARAM_TYPE_UART_DATA_SIZE, "04 00 00 00", false, "bits8", 1},
        ValueTextCase{PARAM_TYPE_UART_STOP_BIT, "03 00 00 00", false, "", 1},
        ValueTextCase{PARAM_TYPE_UART_PARITY, "03 00 00 00", false, "odd", 1},
        ValueTextCase{PARAM_TYPE_LOGFILE_PROTOCOL, "01 00 00 00", false, "FTP", 1},
        ValueTextCase{PARAM_TYPE_LOGFILE_DESTINATION, "02 00 00 00", false, "???", 1},
        ValueTextCase{PARAM_TYPE_HGF_CERTIF_VERSION, "02 00 00 00", false, "1.3", 1},
        ValueTextCase{PARAM_TYPE_FEC_RATE, "00 00 00 00", false, "???", 1},
        ValueTextCase{PARAM_TYPE_FEC_RATE, "05 00 00 00", false, "20/21", 1},
        ValueTextCase{PARAM_TYPE_VLAN_PORT_CONFIG, "02 00 00 00", false, "TRUNK", 1}));

// seconds, minutes, hours, day, month, year - 1900, weekday, then day of year and DST flag.
INSTANTIATE_TEST_SUITE_P(
    Time, ValueToText,
    testing::Values(
        ValueTextCase{PARAM_TYPE_TIME, "07000000 04000000 09000000 05000000 02000000 7C000000 02000000", false,
                      "Tue Mar 5 09:04:07 2024", 1},
        ValueTextCase{PARAM_TYPE_TIME,
                      "07000000 04000000 09000000 0F000000 02000000 7C000000 02000000 00000000 00000000",
                      false, "Tue Mar 15 09:04:07 2024", 1},
        ValueTextCase{PARAM_TYPE_TIME, "3B000000 3B000000 17000000 1F000000 0B000000 C8000000 09000000", false,
                      "Err Dec 31 23:59:59 2100", 1},
        ValueTextCase{PARAM_TYPE_TIME, "07000000 04000000 09000000 05000000 0C000000 7C000000 06000000", false,
                      "Sat Err 5 09:04:07 2024", 1},
        // Numbers wider than the fields keep their leading digits.
        ValueTextCase{PARAM_TYPE_TIME, "E7030000 04000000 09000000 7B000000 00000000 A0860100 00000000", false,
                      "Sun Jan 12 09:04:99 1019", 1}));

// A value shorter than its type reads the bytes it lacks as zero; a trailing partial array element
// is not part of the text.
INSTANTIATE_TEST_SUITE_P(
    ShortValues, ValueToText,
    testing::Values(
        ValueTextCase{PARAM_TYPE_INT16U, "34 12 56", false, "4660", 1},
        ValueTextCase{PARAM_TYPE_INT32S, "FF FF FF", false, "", 1},
        ValueTextCase{PARAM_TYPE_MAC_ADDR, kMacAOne.c_str(), false, kMacA, 1},
        ValueTextCase{PARAM_TYPE_IPV6_ADDR, "20010DB8", false, "", 1},
        ValueTextCase{PARAM_TYPE_EVENT, "", false, "0", 1},
        ValueTextCase{PARAM_TYPE_HW_REVISION, "05 00", false, "0_5", 1},
        ValueTextCase{PARAM_TYPE_FLUP_SRC, "02", false, "L2", 1},
        ValueTextCase{PARAM_TYPE_CONSOLE_AUTHMETHOD, "", false, "LEGACY", 1},
        ValueTextCase{PARAM_TYPE_HW_PROD, "03 00 01", false, "TRV-EP1100", 1},
        ValueTextCase{PARAM_TYPE_TIME, "07000000 04", false, "Sun Jan 0 00:04:07 1900", 1},
        ValueTextCase{PARAM_TYPE_TIME, "", false, "Sun Jan 0 00:00:00 1900", 1}));

// The full text is 22 characters. A size of 23 leaves room for the terminator and returns TRUE. A
// size of 22 returns FALSE but still writes the first 21 characters and a NUL, so the output is a
// terminated prefix. The four spare 'x' bytes catch any write past the given size.
TEST(ValueToTextBounded, CutsToTheBufferAndTerminates) {
    const std::vector<INT8U> bytes = HexBytes("C0 A8 01 FE 0A 00 00 01");
    const std::string full = "192.168.1.254,10.0.0.1";
    std::vector<CHAR> buffer(full.size() + 4, 'x');
    INT32U count = 0;
    EXPECT_EQ(ConversionValueToStringBounded(PARAM_TYPE_IP_ADDR, 8, const_cast<INT8U*>(bytes.data()),
                                             buffer.data(), full.size() + 1, &count, FALSE),
              TRUE);
    EXPECT_EQ(std::string(buffer.data()), full);
    // Refilling with 'x' makes the second call's stopping point and terminator observable.
    std::fill(buffer.begin(), buffer.end(), 'x');
    EXPECT_EQ(ConversionValueToStringBounded(PARAM_TYPE_IP_ADDR, 8, const_cast<INT8U*>(bytes.data()),
                                             buffer.data(), full.size(), &count, FALSE),
              FALSE);
    EXPECT_EQ(std::string(buffer.data()), full.substr(0, full.size() - 1));
    EXPECT_EQ(buffer[full.size()], 'x');  // nothing written past the given size
}

// ConversionTextSizeFor(n) must cover the widest output for n bytes. For INT8S, -128 takes four
// characters plus a comma, so n bytes give 5n-1 characters plus a terminator; for example, 5 bytes
// give 24 characters. Passing the exact computed size and requiring TRUE checks that nothing is
// cut.
TEST(ValueToTextBounded, TheDocumentedSizeHoldsTheWidestTexts) {
    // The widest text per byte: every byte -128.
    for (INT32U n : {1u, 5u, 6u, 100u}) {
        std::vector<INT8U> bytes(n, 0x80);
        std::vector<CHAR> buffer(ConversionTextSizeFor(n));
        EXPECT_EQ(ConversionValueToStringBounded(PARAM_TYPE_INT8S, n, bytes.data(), buffer.data(), buffer.size(),
                                                 nullptr, FALSE),
                  TRUE);
        // Five characters per element, minus the comma the last element lacks: for n = 100 that is
        // 499.
        EXPECT_EQ(std::string(buffer.data()).size(), 5 * n - 1);
    }
    // The widest fixed text: a TIME with two-digit parts and a four-digit year, from no bytes up.
    const std::vector<INT8U> time = HexBytes("3B000000 3B000000 17000000 1F000000 0B000000 C8000000 09000000");
    // Every prefix length from 0 to 28 bytes is tried, because a short TIME value still prints the
    // whole fixed-width text. The size computed for few bytes must therefore still hold it.
    for (INT32U n = 0; n <= time.size(); ++n) {
        std::vector<CHAR> buffer(ConversionTextSizeFor(n));
        EXPECT_EQ(ConversionValueToStringBounded(PARAM_TYPE_TIME, n, const_cast<INT8U*>(time.data()),
                                                 buffer.data(), buffer.size(), nullptr, FALSE),
                  TRUE)
            << n;
    }
    // The full-length text is 24 characters, the width every TIME prefix above had to hold.
    EXPECT_EQ(ToText(PARAM_TYPE_TIME, time).text.size(), 24u);
}

// One text-to-value row. hex is compared only when ok is true, so refused rows leave it empty.
struct ValueCase {
    t_paramType type;
    const CHAR* text;
    bool ok;
    const CHAR* hex;
};

class TextToValue : public testing::TestWithParam<ValueCase> {};

// Bytes are compared only for accepted inputs, because a refused input can leave partial writes
// and a length that is not meaningful.
TEST_P(TextToValue, GivesTheEncoding) {
    const ValueCase& c = GetParam();
    const Encoded out = ToValue(c.type, c.text);
    EXPECT_EQ(out.ok, c.ok) << ConversionTypeToString(c.type) << " \"" << c.text << "\"";
    if (c.ok) {
        EXPECT_EQ(Hex(out.bytes), Hex(HexBytes(c.hex))) << ConversionTypeToString(c.type) << " \"" << c.text << "\"";
    }
}

// Each comma-separated element is read like atoi: trailing junk as in '12abc' is dropped, and an
// empty element reads as 0, so '1,,-1' gives 01 00 FF. Values outside the type's range are
// refused. INT32U takes 3000000000 as 0xB2D05E00, stored low byte first as 00 5E D0 B2. BOOL
// accepts only the exact upper-case words, and its trailing empty element is refused. STRING
// copies the text byte for byte, commas included. ASIC, MPP2IGMP_PORT and POWERSAVINGMODE accept
// anything and write no bytes.
INSTANTIATE_TEST_SUITE_P(
    Numbers, TextToValue,
    testing::Values(
        ValueCase{PARAM_TYPE_INT16U, "1,2", true, "01 00 02 00"}, ValueCase{PARAM_TYPE_INT16U, "70000", false, ""},
        ValueCase{PARAM_TYPE_INT16U, "12abc", true, "0C 00"}, ValueCase{PARAM_TYPE_INT16U, "65535", true, "FF FF"},
        ValueCase{PARAM_TYPE_INT16U, "-1", false, ""}, ValueCase{PARAM_TYPE_INT8S, "1,,-1", true, "01 00 FF"},
        ValueCase{PARAM_TYPE_INT8S, "", true, "00"}, ValueCase{PARAM_TYPE_INT8S, "-128,127", true, "80 7F"},
        ValueCase{PARAM_TYPE_INT8S, "128", false, ""}, ValueCase{PARAM_TYPE_INT8U, " +255,", true, "FF 00"},
        ValueCase{PARAM_TYPE_INT8U, "256", false, ""}, ValueCase{PARAM_TYPE_INT16S, "-32768", true, "00 80"},
        ValueCase{PARAM_TYPE_INT16S, "-32769", false, ""},
        // 32-bit numbers are range-checked like the narrower ones, never clamped.
        ValueCase{PARAM_TYPE_INT32U, "4294967295", true, "FF FF FF FF"},
        ValueCase{PARAM_TYPE_INT32U, "3000000000", true, "00 5E D0 B2"},
        ValueCase{PARAM_TYPE_INT32U, "-1", true, "FF FF FF FF"},  // two's complement, as callers use
        ValueCase{PARAM_TYPE_INT32U, "-2147483648", true, "00 00 00 80"},
        ValueCase{PARAM_TYPE_INT32U, "4294967296", false, ""},
        ValueCase{PARAM_TYPE_INT32U, "-2147483649", false, ""},
        ValueCase{PARAM_TYPE_INT32U, "99999999999999999999", false, ""},
        ValueCase{PARAM_TYPE_INT32S, "2147483647,-2147483648", true, "FF FF FF 7F 00 00 00 80"},
        ValueCase{PARAM_TYPE_INT32S, "2147483648", false, ""},
        ValueCase{PARAM_TYPE_INT32S, "-99999999999,x", false, ""},
        ValueCase{PARAM_TYPE_INT32S, " 12abc", true, "0C 00 00 00"},  // atoi's leniency stays
        ValueCase{PARAM_TYPE_INT32S, "305419896", true, "78 56 34 12"},
        ValueCase{PARAM_TYPE_BOOL, "YES,NO", true, "01 00"}, ValueCase{PARAM_TYPE_BOOL, "yes", false, ""},
        ValueCase{PARAM_TYPE_BOOL, "YES,", false, ""}, ValueCase{PARAM_TYPE_INT64U, "1", false, ""},
        ValueCase{PARAM_TYPE_EVENT, "1", true, "31"}, ValueCase{PARAM_TYPE_STRING, "", true, ""},
        ValueCase{PARAM_TYPE_STRING, "a,b", true, "61 2C 62"}, ValueCase{PARAM_TYPE_ASIC, "12", true, ""},
        ValueCase{PARAM_TYPE_MPP2IGMP_PORT, "x", true, ""}, ValueCase{PARAM_TYPE_POWERSAVINGMODE, "", true, ""},
        ValueCase{static_cast<t_paramType>(37), "1", false, ""},
        ValueCase{static_cast<t_paramType>(200), "1", false, ""}, ValueCase{PARAM_TYPE_SET_OK, "1", false, ""}));

// A MAC group is a hex number up to FF, an address has exactly six groups, and a '0x' prefix is
// accepted. One trailing comma is allowed, but an empty middle element or an empty text is
// refused. IPv4 needs exactly four decimal octets up to 255 with nothing after the last one, and
// unlike MAC it refuses a trailing comma. IPv6 accepts one '::' run at the start, middle or end.
// It refuses a second run, a lone leading or trailing colon, too few or too many groups, and
// groups above ffff.
INSTANTIATE_TEST_SUITE_P(
    Addresses, TextToValue,
    testing::Values(
        ValueCase{PARAM_TYPE_MAC_ADDR, "00:1A:2B:3C:4D:5E,0:1:2:3:4:FF", true, "001A2B3C4D5E 0001020304FF"},
        ValueCase{PARAM_TYPE_MAC_ADDR, "00:1A:2B:3C:4D:5E,0:1:2:3:4:FF,", true, "001A2B3C4D5E 0001020304FF"},
        ValueCase{PARAM_TYPE_MAC_ADDR, "0x1:2:3:4:5:6", true, "01 02 03 04 05 06"},
        ValueCase{PARAM_TYPE_MAC_ADDR, "1:2:3:4:5", false, ""},
        ValueCase{PARAM_TYPE_MAC_ADDR, "1:2:3:4:5:6:7", false, ""},
        ValueCase{PARAM_TYPE_MAC_ADDR, "1:2:3:4:5:100", false, ""},
        ValueCase{PARAM_TYPE_MAC_ADDR, "1:2:3:4:5:1G", false, ""},
        ValueCase{PARAM_TYPE_MAC_ADDR, "1:2:3:4:5:6,,1:2:3:4:5:6", false, ""},
        ValueCase{PARAM_TYPE_MAC_ADDR, "", false, ""},
        // 18 characters: no room in one address's text even though the number would fit.
        ValueCase{PARAM_TYPE_MAC_ADDR, "001:02:03:04:05:06", false, ""},
        ValueCase{PARAM_TYPE_MAC_ADDR, "01:02:03:04:05:06", true, "01 02 03 04 05 06"},
        ValueCase{PARAM_TYPE_IP_ADDR, "10.0.0.1", true, "0A 00 00 01"},
        ValueCase{PARAM_TYPE_IP_ADDR, "10.0.0", false, ""}, ValueCase{PARAM_TYPE_IP_ADDR, "10.0.0.1.5", false, ""},
        ValueCase{PARAM_TYPE_IP_ADDR, "10..0.1", false, ""}, ValueCase{PARAM_TYPE_IP_ADDR, "10.0.0.256", false, ""},
        ValueCase{PARAM_TYPE_IP_ADDR, "10.0.0.1x", false, ""}, ValueCase{PARAM_TYPE_IP_ADDR, "10.0.0.", false, ""},
        ValueCase{PARAM_TYPE_IP_ADDR, "255.255.255.255,1.2.3.4", true, "FFFFFFFF 01020304"},
        ValueCase{PARAM_TYPE_IP_ADDR, "1.2.3.4,", false, ""},
        ValueCase{PARAM_TYPE_IPV6_ADDR, "::1", true, "00000000000000000000000000000001"},
        ValueCase{PARAM_TYPE_IPV6_ADDR, "::", true, "00000000000000000000000000000000"},
        ValueCase{PARAM_TYPE_IPV6_ADDR, "1:2:3:4:5:6:7:8", true, "0001000200030004 0005000600070008"},
        ValueCase{PARAM_TYPE_IPV6_ADDR, "fe80::1:2", true, "FE80000000000000 0000000000010002"},
        ValueCase{PARAM_TYPE_IPV6_ADDR, "1::", true, "00010000000000000000000000000000"},
        ValueCase{PARAM_TYPE_IPV6_ADDR, "1::2,::3", true,
                  "00010000000000000000000000000002 00000000000000000000000000000003"},
        ValueCase{PARAM_TYPE_IPV6_ADDR, "1:::2", false, ""}, ValueCase{PARAM_TYPE_IPV6_ADDR, "1::2::3", false, ""},
        ValueCase{PARAM_TYPE_IPV6_ADDR, ":1:2:3:4:5:6:7", false, ""},
        ValueCase{PARAM_TYPE_IPV6_ADDR, "1:2:3:4:5:6:7:", false, ""},
        ValueCase{PARAM_TYPE_IPV6_ADDR, "1:2:3:4:5:6:7", false, ""},
        ValueCase{PARAM_TYPE_IPV6_ADDR, "1:2:3:4:5:6:7:8:9", false, ""},
        ValueCase{PARAM_TYPE_IPV6_ADDR, "1:2:3:4:5:6:7:10000", false, ""},
        // 39 characters is the longest address; 40 is refused.
        ValueCase{PARAM_TYPE_IPV6_ADDR, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true,
                  "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
        ValueCase{PARAM_TYPE_IPV6_ADDR, "0ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", false, ""},
        // Expanding must also stay within 39 characters.
        ValueCase{PARAM_TYPE_IPV6_ADDR, "ffff:ffff:ffff::ffff:ffff:ffff:ffff", true,
                  "FFFFFFFFFFFF0000FFFFFFFFFFFFFFFF"},
        ValueCase{PARAM_TYPE_IPV6_ADDR, "0000000000000000000000000000001::2", true, "00010000000000000000000000000002"},
        ValueCase{PARAM_TYPE_IPV6_ADDR, "00000000000000000000000000000001::2", false, ""}));

INSTANTIATE_TEST_SUITE_P(
    Enumerations, TextToValue,
    testing::Values(ValueCase{PARAM_TYPE_ETHIFDRIVER_SPEED, "2500", true, "03 00 00 00"},
                    ValueCase{PARAM_TYPE_ETHIFDRIVER_SPEED, "Unknown", false, ""},
                    ValueCase{PARAM_TYPE_CONSOLE_AUTHMETHOD, "RADIUS", true, "03"},
                    ValueCase{PARAM_TYPE_CONSOLE_AUTHMETHOD, "radius", false, ""},
                    ValueCase{PARAM_TYPE_UART_SPEED, "b19k2", true, "08 00 00 00"},
                    ValueCase{PARAM_TYPE_UART_SPEED, "", false, ""},
                    ValueCase{PARAM_TYPE_FEC_RATE, "???", false, ""},
                    ValueCase{PARAM_TYPE_AKM_MICSIZE, "16", true, "07 00 00 00"},
                    ValueCase{PARAM_TYPE_HW_PROD, "TRV-EP2100", true, "03 00 02 00"},
                    ValueCase{PARAM_TYPE_HW_PROD, "", true, "00 00 00 00"},
                    ValueCase{PARAM_TYPE_HW_PROD, "Unknown", false, ""}));

// A revision with no '_' puts its number into bytes 0-1 and leaves bytes 2-3 zero, and junk after
// either number is refused. TIME text fills nine 32-bit fields, with weekday, day of year and DST
// always zero. The weekday word is therefore not checked (even 'Xyz' passes), but the month must
// be a known name. Surrounding double quotes are accepted. The year is stored as its difference
// from 1900, so an empty year after the trailing space reads as 0 and stores -1900 (94F8FFFF).
// Three-digit hours pass, but four digits are refused.
INSTANTIATE_TEST_SUITE_P(
    RevisionAndTime, TextToValue,
    testing::Values(
        // The number before "_" goes to bytes 2-3, where the reader takes it from.
        ValueCase{PARAM_TYPE_HW_REVISION, "1_2", true, "02 00 01 00"},
        ValueCase{PARAM_TYPE_HW_REVISION, "7", true, "07 00 00 00"},
        ValueCase{PARAM_TYPE_HW_REVISION, "258_65535", true, "FF FF 02 00"},  // first number: low 8 bits
        ValueCase{PARAM_TYPE_HW_REVISION, "1_2x", false, ""}, ValueCase{PARAM_TYPE_HW_REVISION, "1x_2", false, ""},
        ValueCase{PARAM_TYPE_TIME, "Tue Mar 5 09:04:07 2024", true,
                  "07000000 04000000 09000000 05000000 02000000 7C000000 00000000 00000000 00000000"},
        ValueCase{PARAM_TYPE_TIME, "\"Xyz Dec 31 23:59:59 1899\"", true,
                  "3B000000 3B000000 17000000 1F000000 0B000000 FFFFFFFF 00000000 00000000 00000000"},
        ValueCase{PARAM_TYPE_TIME, "Tue Mai 5 09:04:07 2024", false, ""},
        ValueCase{PARAM_TYPE_TIME, "Tue Mar 5 09:04", false, ""},
        ValueCase{PARAM_TYPE_TIME, "Tue Mar 5 9:4:7", false, ""},  // 14 characters
        ValueCase{PARAM_TYPE_TIME, "Tue Mar 5 9:4:7 ", true,
                  "07000000 04000000 09000000 05000000 02000000 94F8FFFF 00000000 00000000 00000000"},
        ValueCase{PARAM_TYPE_TIME, "Tue Mar 5 009:04:07 2024", true,
                  "07000000 04000000 09000000 05000000 02000000 7C000000 00000000 00000000 00000000"},
        ValueCase{PARAM_TYPE_TIME, "Tue Mar 5 0009:04:07 2024", false, ""},
        ValueCase{PARAM_TYPE_TIME, "Tue Mar 1234 09:04:07 2024", false, ""}));

// The length is set to the enumeration's width (4 for ETHIFDRIVER_SPEED, 1 for CONSOLE_AUTHMETHOD)
// even when the name is refused. Success must therefore be read from the return value, not from
// the length.
TEST(TextToValue, EnumeratedLengthIsSetAlsoForRefusedNames) {
    std::vector<INT8U> buffer(CONVERSION_VALUE_BUFFER_SIZE);
    INT32U length = 0;
    CHAR bad[] = "fast";
    EXPECT_EQ(ConversionStringToValue(PARAM_TYPE_ETHIFDRIVER_SPEED, bad, buffer.data(), &length), FALSE);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(ConversionStringToValue(PARAM_TYPE_CONSOLE_AUTHMETHOD, bad, buffer.data(), &length), FALSE);
    EXPECT_EQ(length, 1u);
}

// Four INT16U elements need 8 bytes. With exactly 8 the call succeeds. With 7 it fails after
// writing the three elements that fit, so a refused call can leave earlier bytes written.
TEST(TextToValueBounded, RefusesAnEncodingThatDoesNotFit) {
    const std::string text = "1,2,3,4";  // four 2-byte elements
    std::vector<INT8U> buffer(10, 0xEE);
    INT32U length = 0;
    EXPECT_EQ(ConversionStringToValueBounded(PARAM_TYPE_INT16U, text.c_str(), buffer.data(), 8, &length), TRUE);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(ConversionStringToValueBounded(PARAM_TYPE_INT16U, text.c_str(), buffer.data(), 7, &length), FALSE);
    EXPECT_LE(length, 7u);
    EXPECT_EQ(buffer[7], 0x00);  // left from the first call: the second wrote only 6 bytes
    EXPECT_EQ(buffer[8], 0xEE);

    // The public form's documented room: 15000 elements of 2 bytes fit, one more does not.
    std::string many(14999, ',');
    // 14999 commas make 15000 empty elements, each read as 0 into 2 bytes, which fills
    // CONVERSION_VALUE_BUFFER_SIZE exactly.
    std::vector<INT8U> room(CONVERSION_VALUE_BUFFER_SIZE);
    EXPECT_EQ(ConversionStringToValue(PARAM_TYPE_INT16U, many.data(), room.data(), &length), TRUE);
    EXPECT_EQ(length, CONVERSION_VALUE_BUFFER_SIZE);
    // One more comma adds a 15001st element that has no room, so the unbounded form refuses it.
    many += ',';
    EXPECT_EQ(ConversionStringToValue(PARAM_TYPE_INT16U, many.data(), room.data(), &length), FALSE);
}

// Texts read from a device write back to the same bytes, and texts of the reader's form read back
// unchanged.
TEST(ConversionRoundTrip, BytesToTextToBytes) {
    // Each row must come back byte for byte. For example, HW_REVISION 34 12 FF 00 prints as
    // 255_4660, and writing that text puts 255 into bytes 2-3 and 4660 into bytes 0-1 again. TIME
    // rows keep weekday, day of year and DST at zero because the writer stores zeros there.
    const struct {
        t_paramType type;
        const CHAR* hex;
    } cases[] = {
        {PARAM_TYPE_HW_REVISION, "02 00 01 00"},
        {PARAM_TYPE_HW_REVISION, "34 12 FF 00"},
        {PARAM_TYPE_CONSOLE_AUTHMETHOD, "03"},
        {PARAM_TYPE_INT16S, "00 80 FF 7F 01 00"},
        {PARAM_TYPE_INT32U, "FF FF FF FF"},
        {PARAM_TYPE_MAC_ADDR, "001A2B3C4D5E 0001020304FF"},
        {PARAM_TYPE_IP_ADDR, "C0A801FE 0A000001"},
        {PARAM_TYPE_IPV6_ADDR, "20010DB8000000000000000000ABCDEF FE800000000000000000000000000001"},
        {PARAM_TYPE_BOOL, "01 00 01"},
        {PARAM_TYPE_HW_PROD, "02 00 03 00"},
        {PARAM_TYPE_ETHIFDRIVER_SPEED, "03 00 00 00"},
        {PARAM_TYPE_FEC_RATE, "04 00 00 00"},
        {PARAM_TYPE_TIME, "07000000 04000000 09000000 0F000000 02000000 7C000000 00000000 00000000 00000000"},
        {PARAM_TYPE_STRING, "48 65 6C 6C 6F"},
    };
    for (const auto& c : cases) {
        const std::vector<INT8U> bytes = HexBytes(c.hex);
        const Text text = ToText(c.type, bytes);
        const Encoded back = ToValue(c.type, text.text);
        EXPECT_TRUE(back.ok) << ConversionTypeToString(c.type) << " " << text.text;
        EXPECT_EQ(Hex(back.bytes), Hex(bytes)) << ConversionTypeToString(c.type) << " " << text.text;
    }
}

// Every name of each enumerated type must encode, print back unchanged, and have a byte pattern of
// its own. Sorting the hex codes and checking std::unique detects two names that share a code.
TEST(ConversionRoundTrip, EveryEnumeratedNameReadsBack) {
    const struct {
        t_paramType type;
        std::vector<std::string> names;
    } cases[] = {
        {PARAM_TYPE_FLUP_SRC, {"TFTP", "FTP", "L2"}},
        {PARAM_TYPE_NODE_NODE_TYPE, {"DOMAIN_MASTER", "END_POINT"}},
        {PARAM_TYPE_CONSOLE_AUTHMETHOD, {"LEGACY", "LOCAL", "RADIUS"}},
        {PARAM_TYPE_FORCE_NODE, {"NONE", "DOMAIN_MASTER", "END_POINT"}},
        {PARAM_TYPE_ETHIFDRIVER_SPEED, {"100", "1000", "10", "2500"}},
        {PARAM_TYPE_ETHIFDRIVER_DUPLEX, {"HALF_DUPLEX", "FULL_DUPLEX"}},
        {PARAM_TYPE_ETHIFDRIVER_IFACETYPE, {"MII", "SSMII", "RGMII", "GMII", "SGMII"}},
        {PARAM_TYPE_ETHIFDRIVER_MODE, {"MAC", "PHY"}},
        {PARAM_TYPE_AKM_MICSIZE, {"4", "8", "16"}},
        {PARAM_TYPE_UART_SPEED,
         {"b150", "b300", "b600", "b1200", "b2400", "b4800", "b9600", "b19k2", "b38k4", "b57k6", "b115k2"}},
        {PARAM_TYPE_UART_DATA_SIZE, {"bits5", "bits6", "bits7", "bits8"}},
        {PARAM_TYPE_UART_STOP_BIT, {"stop1", "stop2"}},
        {PARAM_TYPE_UART_PARITY, {"none", "even", "odd"}},
        {PARAM_TYPE_LOGFILE_PROTOCOL, {"LOCAL", "FTP"}},
        {PARAM_TYPE_LOGFILE_DESTINATION, {"LOCAL", "FTP"}},
        {PARAM_TYPE_HGF_CERTIF_VERSION, {"1.1", "1.2", "1.3"}},
        {PARAM_TYPE_FEC_RATE, {"1/2", "2/3", "5/6", "16/18", "20/21"}},
        {PARAM_TYPE_VLAN_PORT_CONFIG, {"NONE", "ACCESS", "TRUNK"}},
        {PARAM_TYPE_HW_PROD,
         {"TRV-DM1000", "TRV-EP1000", "TRV-EP1100", "TRV-DM2000", "TRV-EP2000", "TRV-EP2100", "TRV-BR3000",
          "TRV-EP3000", "TRV-CO4000", "TRV-EP4000"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> codes;
        for (const std::string& name : c.names) {
            const Encoded value = ToValue(c.type, name);
            // An ASSERT here ends the whole test at the first name that cannot be encoded, since
            // the later checks would only compare empty bytes.
            ASSERT_TRUE(value.ok) << name;
            EXPECT_EQ(ToText(c.type, value.bytes).text, name);
            codes.push_back(Hex(value.bytes));
        }
        std::sort(codes.begin(), codes.end());
        EXPECT_EQ(std::unique(codes.begin(), codes.end()), codes.end()) << ConversionTypeToString(c.type);
    }
}

// The C library's IPv6 parser and printer as the reference for addresses in every abbreviation.
TEST(ConversionIPv6, AgreesWithTheCLibrary) {
    // A fixed seed keeps the 2000 addresses the same on every run. About one byte in four takes a
    // random value and the rest are zero, so zero runs appear at many positions and inet_ntop
    // produces '::' compression at the start, middle and end.
    std::mt19937 random(20240305);
    for (int i = 0; i < 2000; ++i) {
        INT8U address[16];
        for (INT8U& byte : address) byte = static_cast<INT8U>(random() % 4 == 0 ? random() : 0);
        char compressed[INET6_ADDRSTRLEN];
        ASSERT_NE(inet_ntop(AF_INET6, address, compressed, sizeof(compressed)), nullptr);
        if (std::string(compressed).find('.') != std::string::npos) continue;  // IPv4-mapped notation
        const Encoded parsed = ToValue(PARAM_TYPE_IPV6_ADDR, compressed);
        ASSERT_TRUE(parsed.ok) << compressed;
        EXPECT_EQ(Hex(parsed.bytes), HexString(address, 16)) << compressed;

        // The converter's uncompressed output is checked in the other direction: inet_pton must
        // parse it back to the same 16 bytes.
        const std::string printed = ToText(PARAM_TYPE_IPV6_ADDR, std::vector<INT8U>(address, address + 16)).text;
        INT8U reparsed[16];
        ASSERT_EQ(inet_pton(AF_INET6, printed.c_str(), reparsed), 1) << printed;
        EXPECT_EQ(HexString(reparsed, 16), HexString(address, 16));
    }
}

// A four-byte little-endian error value, the expected return category, and the exact text written.
struct ErrorCase {
    const CHAR* hex;
    INT32S result;
    const CHAR* text;
};

// Zero gives OK with CONVERSION_ERROR_NONE. Any other value gives 'ERROR -' followed by the
// unsigned negation of the value: FC FF FF FF gives -4, and 1 gives -4294967295 because 2^32 - 1 =
// 4294967295. Codes with no text of their own give 'Unknown error code', and -31 gives 'Unknown
// error'.
TEST(ConversionValueToErrorString, GivesTheDeviceErrorTexts) {
    const ErrorCase cases[] = {
        {"00 00 00 00", CONVERSION_ERROR_NONE, "OK"},
        {"FC FF FF FF", CONVERSION_ERROR_OTHER, "ERROR -4 Wrong parameter"},
        {"FF FF FF FF", CONVERSION_ERROR_OTHER, "ERROR -1 Requested action not supported"},
        {"FB FF FF FF", CONVERSION_ERROR_OTHER, "ERROR -5 Not enough memory"},
        {"FA FF FF FF", CONVERSION_ERROR_OTHER, "ERROR -6 Unknown error code"},
        {"E2 FF FF FF", CONVERSION_ERROR_OTHER, "ERROR -30 Unknown error code"},
        {"E1 FF FF FF", CONVERSION_ERROR_OTHER, "ERROR -31 Unknown error"},
        {"BD FF FF FF", CONVERSION_ERROR_OTHER,
         "ERROR -67 There is some error in the parameter documentation. It must not be left empty"},
        {"BA FF FF FF", CONVERSION_ERROR_OTHER, "ERROR -70 Failure accessing configuration file"},
        {"B9 FF FF FF", CONVERSION_ERROR_OTHER, "ERROR -71 Failure accessing configuration file"},
        {"B7 FF FF FF", CONVERSION_ERROR_OTHER, "ERROR -73 The LCMP message content is too large"},
        {"B6 FF FF FF", CONVERSION_ERROR_OTHER, "ERROR -74 Unknown error code"},
        {"B4 FF FF FF", CONVERSION_ERROR_OTHER, "ERROR -76 Unknown error code"},
        {"01 00 00 00", CONVERSION_ERROR_OTHER, "ERROR -4294967295 Unknown error code"},
        {"00 00 00 80", CONVERSION_ERROR_OTHER, "ERROR -2147483648 Unknown error code"},
    };
    for (const ErrorCase& c : cases) {
        std::vector<INT8U> value = HexBytes(c.hex);
        // The 'x' fill shows whether the text is terminated within CONVERSION_ERROR_TEXT_SIZE.
        std::vector<CHAR> text(CONVERSION_ERROR_TEXT_SIZE, 'x');
        // Stderr is captured to prove these codes print nothing there.
        testing::internal::CaptureStderr();
        EXPECT_EQ(ConversionValueToErrorString(value.data(), text.data()), c.result) << c.hex;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.hex;
        EXPECT_STREQ(text.data(), c.text);
    }
}

// -77 (B3 FF FF FF) returns its own category, CONVERSION_ERROR_RFA, and also writes a line to
// stderr. Both the stored text and the stderr line are matched exactly, so changing either wording
// breaks this test.
TEST(ConversionValueToErrorString, RemoteFileAccessIsReportedApart) {
    std::vector<INT8U> value = HexBytes("B3 FF FF FF");
    std::vector<CHAR> text(CONVERSION_ERROR_TEXT_SIZE);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ConversionValueToErrorString(value.data(), text.data()), CONVERSION_ERROR_RFA);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "LCMP failed due to Remote File Access\n");
    EXPECT_STREQ(text.data(), "ERROR -77 LCMP failed due Remote File Access");
}

// The strict reading a client checks values with before sending them: a number must be written out
// whole and in range; the lenient reading of the commands takes the same texts as 0, 12, 7...
TEST(ConversionStringToValueStrict, RefusesWhatTheLenientReadingGuesses) {
    // strict and lenient hold the expected results of the strict reader and of the bounded lenient
    // reader for the same text.
    struct Case {
        t_paramType type;
        const char* text;
        bool strict;
        bool lenient;
    };
    // The lenient reader takes 'abc', '12x', ' 7' and empty text as numbers and accepts a trailing
    // comma, while the strict reader refuses them. Both refuse out-of-range values and lower-case
    // BOOL words.
    const Case cases[] = {
        {PARAM_TYPE_INT16U, "12", true, true},       {PARAM_TYPE_INT16U, "abc", false, true},
        {PARAM_TYPE_INT16U, "12x", false, true},     {PARAM_TYPE_INT16U, "70000", false, false},
        {PARAM_TYPE_INT16U, " 7", false, true},      {PARAM_TYPE_INT16U, "", false, true},
        {PARAM_TYPE_INT16U, "-1", false, false},     {PARAM_TYPE_INT8S, "-1,2", true, true},
        {PARAM_TYPE_INT8S, "-1,", false, true},      {PARAM_TYPE_INT32U, "4294967295", true, true},
        {PARAM_TYPE_INT32S, "99999999999999999999", false, false},
        {PARAM_TYPE_BOOL, "YES,NO", true, true},     {PARAM_TYPE_BOOL, "yes", false, false},
        {PARAM_TYPE_IP_ADDR, "192.0.2.1", true, true}, {PARAM_TYPE_STRING, "anything", true, true},
    };
    for (const Case& c : cases) {
        // Both readers get full-size buffers, so only the parsing differs between the two calls.
        std::vector<INT8U> strict(CONVERSION_VALUE_BUFFER_SIZE), lenient(CONVERSION_VALUE_BUFFER_SIZE);
        INT32U strictLength = 0, lenientLength = 0;
        EXPECT_EQ(ConversionStringToValueStrict(c.type, c.text, strict.data(), strict.size(), &strictLength) == TRUE,
                  c.strict)
            << c.type << " '" << c.text << "'";
        EXPECT_EQ(ConversionStringToValueBounded(c.type, c.text, lenient.data(), lenient.size(), &lenientLength) == TRUE,
                  c.lenient)
            << c.type << " '" << c.text << "'";
        // Where the strict reader accepts, it must give the same length and bytes as the lenient
        // one. It only narrows what is accepted and never changes an encoding.
        if (c.strict) {
            EXPECT_EQ(strictLength, lenientLength);
            EXPECT_EQ(std::vector<INT8U>(strict.begin(), strict.begin() + strictLength),
                      std::vector<INT8U>(lenient.begin(), lenient.begin() + lenientLength));
        }
    }
}
