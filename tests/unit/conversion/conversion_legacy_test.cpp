// SPDX-License-Identifier: MIT
#include "conversion_legacy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hex_bytes.h"

namespace {

// Checks the legacy SCP converters against fixed expectations: big-endian item values to text,
// text back to item bytes, error items to messages, and error and operation codes to names. ToText
// and ToValue wrap the raw calls. They fill every output buffer with a sentinel and pre-set the
// in/out length to a value the callee must overwrite, so the tests see exactly what each call
// wrote. The table-driven tests run each case through the same helper and tag any failure with the
// type and input, so a failing row can be found.
struct Text {
    std::string text;
    INT32U length;
};

// `bytes` is the value; the SCP item length passed in counts two more.
Text ToText(INT8U type, std::vector<INT8U> bytes) {
    INT32U length = static_cast<INT32U>(bytes.size() + 2);
    // Sized by LegacyTextSizeFor for this item length and filled with 'x', so a missing terminator
    // would show up as extra text.
    std::vector<INT8U> buffer(LegacyTextSizeFor(length), 'x');
    // On return `length` holds the length of the text, not the item length; for "12 34 56 78" it
    // goes in as 6 and comes back as 9.
    valueToString(type, bytes.data(), &length, buffer.data());
    // The string stops at the first zero, so the tests compare the terminated text and the
    // returned length separately.
    return {reinterpret_cast<const CHAR*>(buffer.data()), length};
}

struct Encoded {
    bool ok;
    std::vector<INT8U> bytes;
};

Encoded ToValue(INT8U type, const std::string& text) {
    // The 0xEE fill and the 12345 start length are sentinels, so the test can see which bytes were
    // written and that the length was set.
    std::vector<INT8U> buffer(CONVERSION_VALUE_BUFFER_SIZE, 0xEE);
    std::vector<INT8U> input(text.begin(), text.end());
    input.push_back(0);
    INT32U length = 12345;
    const BOOLEAN ok = stringToValue(type, input.data(), &length, buffer.data());
    // Keeps only the bytes stringToValue reports; the failing rows of types above 36 expect this
    // to leave nothing.
    buffer.resize(length);
    return {ok == TRUE, buffer};
}

std::string Hex(const std::vector<INT8U>& bytes) { return HexString(bytes.data(), bytes.size()); }

}  // namespace

struct LegacyTextCase {
    INT8U type;
    const CHAR* hex;
    const CHAR* text;
};

TEST(LegacyValueToString, ReadsBigEndianAndReturnsTheTextLength) {
    // Hex strings hold the value without the two-byte item header. The rows show how values are
    // read: INT16S "FF FE 00 01" reads as two 16-bit values, -2 and 1, joined by a comma. All-zero
    // MAC addresses are left out of the text, so "000000000000" alone gives "".
    const LegacyTextCase cases[] = {
        {PARAM_TYPE_INT16S, "FF FE 00 01", "-2,1"},
        {PARAM_TYPE_INT32U, "12 34 56 78", "305419896"},
        {PARAM_TYPE_INT64U, "00 00 00 01 00 00 00 00", "4294967296"},
        {PARAM_TYPE_MAC_ADDR, "001A2B3C4D5E 000000000000", "00:1A:2B:3C:4D:5E"},  // no trailing separator
        {PARAM_TYPE_MAC_ADDR, "000000000000 001A2B3C4D5E 000000000000 0001020304FF",
         "00:1A:2B:3C:4D:5E,00:01:02:03:04:FF"},
        {PARAM_TYPE_MAC_ADDR, "000000000000", ""},
        {PARAM_TYPE_IP_ADDR, "0A 00 00 01", "10.0.0.1"},
        {PARAM_TYPE_IPV6_ADDR, "00010002000300040005000600070008", "0001:0002:0003:0004:0005:0006:0007:0008"},
        {PARAM_TYPE_UART_SPEED, "00 00 00 00", ""},
        {PARAM_TYPE_UART_SPEED, "00 00 00 0B", "b115k2"},
        {PARAM_TYPE_ETHIFDRIVER_SPEED, "00 00 00 02", "10"},
        {PARAM_TYPE_ETHIFDRIVER_SPEED, "00 00 00 03", "Unknown"},  // SCP devices know no 2500
        {PARAM_TYPE_CONSOLE_AUTHMETHOD, "03", "RADIUS"},
        {PARAM_TYPE_HW_REVISION, "00 01 00 02", "1_2"},
        {PARAM_TYPE_HW_PROD, "00 01 00 03", "TRV-EP1100"},
        {PARAM_TYPE_HW_PROD, "00 03 00 01", "Unknown"},  // beyond the SCP devices' products
        {PARAM_TYPE_ASIC, "FF FF FF FE", "-2"},
        {PARAM_TYPE_STRING, "41 42 00 43", "AB"},
        {PARAM_TYPE_STRING, "41 42 43", "ABC"},  // ends with the value, not at a zero past it
        {PARAM_TYPE_TIME, "00000007 00000004 00000009 0000000F 00000002 0000007C 00000002", "Tue Mar 15 09:04:07 2024"},
        {PARAM_TYPE_FORCE_NODE, "00 00 00 07", ""},
        {40, "01", "Unknown type 40"},
        {255, "", "Unknown type 255"},
    };
    for (const LegacyTextCase& c : cases) {
        const Text out = ToText(c.type, HexBytes(c.hex));
        EXPECT_EQ(out.text, c.text) << int(c.type) << " " << c.hex;
        // The returned length must equal the expected text's size, e.g. 4 for "-2,1".
        EXPECT_EQ(out.length, std::string(c.text).size()) << int(c.type) << " " << c.hex;
    }
}

// Item lengths of 0 to 2 leave no value bytes after the header, so the text is empty and
// terminated even though `item` holds data.
TEST(LegacyValueToString, ItemLengthsBelowTheHeaderReadAsEmpty) {
    for (INT32U itemLength : {0u, 1u, 2u}) {
        INT8U item[4] = {0x12, 0x34, 0x56, 0x78};
        std::vector<INT8U> buffer(LegacyTextSizeFor(itemLength), 'x');
        INT32U length = itemLength;
        valueToString(PARAM_TYPE_INT16U, item, &length, buffer.data());
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(buffer[0], 0);
    }
}

// The four-byte value would print as "1,2", which needs 4 bytes with its terminator. A limit of 3
// keeps "1," plus the zero and returns FALSE with length 2.
TEST(LegacyValueToString, BoundedFormCutsAndTerminates) {
    INT8U item[] = {0x00, 0x01, 0x00, 0x02};
    std::vector<INT8U> buffer(8, 'x');
    INT32U length = 6;
    EXPECT_EQ(valueToStringBounded(PARAM_TYPE_INT16U, item, &length, buffer.data(), 3), FALSE);
    EXPECT_EQ(length, 2u);
    EXPECT_STREQ(reinterpret_cast<CHAR*>(buffer.data()), "1,");
    // The byte past the limit keeps its 'x' fill, showing that nothing was written beyond the
    // given size.
    EXPECT_EQ(buffer[3], 'x');
}

struct LegacyValueCase {
    INT8U type;
    const CHAR* text;
    bool ok;
    const CHAR* hex;
};

TEST(LegacyStringToValue, EncodesBigEndian) {
    // Failing rows come from out-of-range numbers, unknown names, several or malformed MAC
    // addresses, and unknown types. Their hex is empty because the bytes are only compared when
    // `ok` is true.
    const LegacyValueCase cases[] = {
        {PARAM_TYPE_INT32S, "1", true, "00 00 00 01"},
        {PARAM_TYPE_INT16U, "1,2", true, "00 01 00 02"},
        {PARAM_TYPE_INT16S, "-2", true, "FF FE"},
        {PARAM_TYPE_INT8U, "1", true, "01"},
        {PARAM_TYPE_INT16U, "70000", false, ""},
        {PARAM_TYPE_ETHIFDRIVER_SPEED, "2500", false, ""},
        {PARAM_TYPE_ETHIFDRIVER_SPEED, "10", true, "00 00 00 02"},
        {PARAM_TYPE_CONSOLE_AUTHMETHOD, "RADIUS", true, "03"},
        {PARAM_TYPE_UART_SPEED, "b150", true, "00 00 00 01"},
        {PARAM_TYPE_MAC_ADDR, "00:1A:2B:3C:4D:5E", true, "00 1A 2B 3C 4D 5E"},
        {PARAM_TYPE_MAC_ADDR, "0x00:1A:2B:3C:4D:5E", true, "00 1A 2B 3C 4D 5E"},
        {PARAM_TYPE_MAC_ADDR, "00:1A:2B:3C:4D:5E,00:1A:2B:3C:4D:5F", false, ""},
        {PARAM_TYPE_MAC_ADDR, "00:1A:2B:3C:4D:5E,", false, ""},
        {PARAM_TYPE_MAC_ADDR, "00::2B:3C:4D:5E", false, ""},
        {PARAM_TYPE_MAC_ADDR, "00:1A:2B:3C:4D:", false, ""},
        {PARAM_TYPE_MAC_ADDR, "00:1A:2B:3C:4D", false, ""},
        {PARAM_TYPE_MAC_ADDR, "00:1A:2B:3C:4D:5E:6F", false, ""},
        {PARAM_TYPE_MAC_ADDR, "00:1A:2B:3C:4D:100", false, ""},
        {PARAM_TYPE_IP_ADDR, "10.0.0.1,10.0.0.2", true, "0A000001 0A000002"},
        {PARAM_TYPE_IPV6_ADDR, "::1", true, "00000000000000000000000000000001"},
        {PARAM_TYPE_HW_REVISION, "1_2", true, "00 01 00 02"},
        {PARAM_TYPE_HW_REVISION, "7", true, "00 00 00 07"},  // the missing first number is written as 0
        {PARAM_TYPE_HW_REVISION, "1_x", false, ""},
        {PARAM_TYPE_HW_PROD, "TRV-EP2100", true, "00 02 00 03"},
        {PARAM_TYPE_HW_PROD, "TRV-BR3000", false, ""},  // not among the SCP devices' products
        {PARAM_TYPE_TIME, "Tue Mar 5 09:04:07 2024", true,
         "00000007 00000004 00000009 00000005 00000002 0000007C 00000000 00000000 00000000"},
        {PARAM_TYPE_ASIC, "5", true, ""},
        {PARAM_TYPE_MPP2IGMP_PORT, "5", true, ""},
        {PARAM_TYPE_POWERSAVINGMODE, "5", true, ""},
        {PARAM_TYPE_INT64U, "5", false, ""},
        {PARAM_TYPE_EVENT, "1", true, "31"},
        {37, "1", false, ""},
        {255, "1", false, ""},
    };
    for (const LegacyValueCase& c : cases) {
        const Encoded out = ToValue(c.type, c.text);
        EXPECT_EQ(out.ok, c.ok) << int(c.type) << " \"" << c.text << "\"";
        if (c.ok) {
            EXPECT_EQ(Hex(out.bytes), Hex(HexBytes(c.hex))) << int(c.type) << " \"" << c.text << "\"";
        }
        // Types above 36 must produce no bytes, whether they fail (37, 255) or not.
        if (c.type > 36) {
            EXPECT_TRUE(out.bytes.empty());
        }
    }
}

// Device values must survive text and back byte for byte, including INT32S extremes and a
// HW_REVISION first number of 0xFF.
TEST(LegacyRoundTrip, DeviceBytesWriteBackUnchanged) {
    const struct {
        INT8U type;
        const CHAR* hex;
    } cases[] = {
        {PARAM_TYPE_HW_REVISION, "00 01 00 02"},
        {PARAM_TYPE_HW_REVISION, "00 FF 12 34"},
        {PARAM_TYPE_CONSOLE_AUTHMETHOD, "03"},
        {PARAM_TYPE_INT32S, "80 00 00 00 7F FF FF FF"},
        {PARAM_TYPE_MAC_ADDR, "001A2B3C4D5E"},
        {PARAM_TYPE_ETHIFDRIVER_SPEED, "00 00 00 01"},
        {PARAM_TYPE_HW_PROD, "00 01 00 01"},
        {PARAM_TYPE_TIME, "00000007 00000004 00000009 0000000F 00000002 0000007C 00000000 00000000 00000000"},
    };
    for (const auto& c : cases) {
        const std::vector<INT8U> bytes = HexBytes(c.hex);
        const Text text = ToText(c.type, bytes);
        const Encoded back = ToValue(c.type, text.text);
        EXPECT_TRUE(back.ok) << int(c.type) << " " << text.text;
        EXPECT_EQ(Hex(back.bytes), Hex(bytes)) << int(c.type) << " " << text.text;
    }
}

struct LegacyErrorCase {
    const CHAR* hex;
    INT32S result;
    const CHAR* text;
};

// The rows show that a 32-bit code is reduced to its low byte read as signed. -300 (FF FF FE D4)
// keeps D4 and becomes -44, and 256 becomes 0. Codes missing from the table print "ERROR UNKNOWN".
TEST(LegacyErrorToString, KnowsTheOlderCodesOnly) {
    const LegacyErrorCase cases[] = {
        {"00 00 00 00", 0, "OK"},
        {"FF FF FF C1", -63, "ERROR -63 A parameter has been defined with too many '_' in it"},
        {"FF FF FF C0", -64, "ERROR UNKNOWN"},
        {"FF FF FF B3", -77, "ERROR UNKNOWN"},
        {"FF FF FE D4", -44, "ERROR -44 No 'set' function callback was registered for the parameter"},  // -300
        {"FF FF FF FF", -1, "ERROR -1 Requested action not supported"},
        {"FF FF FF FB", -5, "ERROR -5 Not enough memory"},
        {"FF FF FF FA", -6, "ERROR UNKNOWN"},
        {"FF FF FF E2", -30, "ERROR UNKNOWN"},
        {"FF FF FF E1", -31, "ERROR -31 Unknown error"},
        {"00 00 01 00", 0, "OK"},  // -256 keeps the low 8 bits of 256
    };
    for (const LegacyErrorCase& c : cases) {
        std::vector<INT8U> item = HexBytes(c.hex);
        std::vector<INT8U> text(CONVERSION_ERROR_TEXT_SIZE, 0);
        // 999 is a sentinel; every row's length must be replaced by its message length.
        INT32U length = 999;
        EXPECT_EQ(errorToString(item.data(), &length, text.data()), c.result) << c.hex;
        EXPECT_EQ(std::string(reinterpret_cast<CHAR*>(text.data()), length), c.text) << c.hex;
    }
    std::vector<INT8U> item = HexBytes("FF FF FF C1");
    // An incoming length of 0 is not a limit: the call still sets 62, the length of the -63
    // message.
    INT32U length = 0;
    std::vector<INT8U> text(CONVERSION_ERROR_TEXT_SIZE, 0);
    errorToString(item.data(), &length, text.data());
    EXPECT_EQ(length, 62u);
}

TEST(LegacyNames, NameErrorCodesAndOperations) {
    EXPECT_STREQ(convertErrorCodeToString(SCP_ERROR_NONE), "NONE");
    EXPECT_STREQ(convertErrorCodeToString(SCP_ERROR_CRC), "CRC");
    EXPECT_STREQ(convertErrorCodeToString(SCP_ERROR_PARAM_OP_FAILED), "PARAM_OP_FAILED");
    // Values outside the known codes give a null pointer, not a placeholder name.
    EXPECT_EQ(convertErrorCodeToString(static_cast<t_scpErrorCode>(-17)), nullptr);
    EXPECT_EQ(convertErrorCodeToString(static_cast<t_scpErrorCode>(1)), nullptr);
    EXPECT_STREQ(convertOpToString(SCP_OP_SET), "SET");
    EXPECT_STREQ(convertOpToString(SCP_OP_FACTORY_RESET), "FACTORY_RESET");
    EXPECT_STREQ(convertOpToString(SCP_OP_GETP), "GETP");
    EXPECT_EQ(convertOpToString(static_cast<t_scpOp>(5)), nullptr);
    EXPECT_EQ(convertOpToString(static_cast<t_scpOp>(-1)), nullptr);
}
