// SPDX-License-Identifier: MIT
// Arbitrary bytes and texts through every conversion, with every buffer sized exactly as documented
// (on the heap, so that the sanitizer build catches a read or write one byte too far). Deterministic:
// fixed seeds.
#include "conversion.h"
#include "conversion_legacy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Pushes random and very long inputs through every LCMP and SCP conversion, each buffer sized
// exactly as documented, and checks each result stays inside its buffer and is terminated.
// ExactBuffer gives each buffer its own heap block. RandomByte, RandomLength, RandomText and
// LongText produce the inputs. The Check helpers make the calls and assert the bounds. Readers,
// writers and error texts are covered for all 256 type codes, and round-trip tests check that
// value to text to value returns the same bytes. Every generator takes an mt19937 with a fixed
// seed, so each run sees the same inputs.
constexpr std::size_t kMaxValueLength = 300;
// Random values generated per type code for the reader test.
constexpr int kValuesPerType = 40;
// Random texts generated per type code for the writer test.
constexpr int kTextsPerType = 40;

// A heap block of exactly `size` bytes (at least one allocation even for 0).
struct ExactBuffer {
    // A size of 0 still allocates and fills one byte, so `data` is never null, while `size` stays
    // 0 for the bound checks.
    explicit ExactBuffer(std::size_t n, INT8U fill = 0xA5) : size(n), data(new INT8U[n == 0 ? 1 : n]) {
        std::memset(data.get(), fill, n == 0 ? 1 : n);
    }
    std::size_t size;
    std::unique_ptr<INT8U[]> data;
    CHAR* chars() { return reinterpret_cast<CHAR*>(data.get()); }
};

// Bytes biased towards the values that make the widest texts and the special cases.
INT8U RandomByte(std::mt19937& random) {
    static constexpr INT8U kSpecial[] = {0x00, 0x01, 0x80, 0xFF, 0x7F, 0x03, 0x0B};
    // About half the bytes come from kSpecial, the rest are uniform.
    return random() % 2 == 0 ? kSpecial[random() % sizeof(kSpecial)] : static_cast<INT8U>(random());
}

std::size_t RandomLength(std::mt19937& random) {
    // About a quarter of the lengths fall below 40, so short values are common; the rest range up
    // to kMaxValueLength.
    return random() % 4 == 0 ? random() % 40 : random() % (kMaxValueLength + 1);
}

// Texts made of the characters the parsers split on and the words they look for.
std::string RandomText(std::mt19937& random, std::size_t maxPieces) {
    static const std::vector<std::string> kPieces = {
        ",", ",", ":", ":", "::", ".", "_", " ", "\"", "-", "+", "0x", "0", "1", "9", "255", "256", "65535",
        "FF", "fF", "g", "YES", "NO", "Mar", "Tue ", "2024", "12:34:56", "00:1A:2B:3C:4D:5E", "10.0.0.1",
        "fe80::1", "RADIUS", "TRV-DM1000", "2500", "99999999999", "\xFF", "1234567890123456789012"};
    std::string text;
    // Between zero and maxPieces pieces, so the empty text is also produced.
    const std::size_t pieces = random() % (maxPieces + 1);
    for (std::size_t i = 0; i < pieces; ++i) text += kPieces[random() % kPieces.size()];
    return text;
}

// A text that is very long in one of the ways that stress fixed-size work areas.
std::string LongText(std::mt19937& random) {
    // The cases give a text of only commas, an IPv6-like run of 'f' and ':', many MAC addresses, a
    // date with huge numbers, and a long mix of random pieces.
    switch (random() % 5) {
        case 0: return std::string(40000 + random() % 1000, ',');
        case 1: return std::string(5000, 'f') + "::1," + std::string(5000, ':');
        case 2: {
            std::string text;
            while (text.size() < 60000) text += "00:1A:2B:3C:4D:5E,";
            return text;
        }
        case 3: return "Tue Mar " + std::string(3000, '1') + " " + std::string(3000, '2') + ":1:1 2024";
        default: {
            std::string text;
            while (text.size() < 50000) text += RandomText(random, 50);
            return text;
        }
    }
}

void CheckLcmpReader(INT32U type, const std::vector<INT8U>& bytes, bool filterMac) {
    ExactBuffer value(bytes.size());
    if (!bytes.empty()) std::memcpy(value.data.get(), bytes.data(), bytes.size());
    const std::size_t textSize = ConversionTextSizeFor(static_cast<INT32U>(bytes.size()));
    ExactBuffer text(textSize, 'x');
    INT32U count = 0;
    const auto paramType = static_cast<t_paramType>(type);
    // With the documented size the bounded reader must succeed and report at least one value.
    ASSERT_EQ(ConversionValueToStringBounded(paramType, static_cast<INT32U>(bytes.size()), value.data.get(),
                                             text.chars(), text.size, &count, filterMac ? TRUE : FALSE),
              TRUE)
        << type << " " << bytes.size();
    // A zero must lie inside the buffer, i.e. the text is terminated within `text.size`.
    ASSERT_LT(strnlen(text.chars(), text.size), text.size);
    ASSERT_GE(count, 1u);

    // The unbounded form writes within the same documented size.
    ExactBuffer again(textSize, 'x');
    // The unbounded form must produce exactly the same text, with a null count pointer.
    ConversionValueToString(paramType, static_cast<INT32U>(bytes.size()), value.data.get(), again.chars(), nullptr,
                            filterMac ? TRUE : FALSE);
    ASSERT_STREQ(again.chars(), text.chars());

    // Any smaller buffer is cut and terminated within its size.
    const std::size_t small = bytes.size() % 7;
    ExactBuffer cut(small, 'x');
    ConversionValueToStringBounded(paramType, static_cast<INT32U>(bytes.size()), value.data.get(), cut.chars(),
                                   small, nullptr, FALSE);
    // With size 0 there is no byte to hold a terminator, so only the absence of an overrun is
    // checked.
    if (small > 0) {
        ASSERT_LT(strnlen(cut.chars(), small), small);
    }
}

void CheckScpReader(INT32U type, const std::vector<INT8U>& bytes) {
    ExactBuffer value(bytes.size());
    if (!bytes.empty()) std::memcpy(value.data.get(), bytes.data(), bytes.size());
    // The item length counts the two header bytes on top of the value.
    INT32U length = static_cast<INT32U>(bytes.size() + 2);
    ExactBuffer text(LegacyTextSizeFor(length), 'x');
    valueToString(static_cast<INT8U>(type), value.data.get(), &length, text.data.get());
    // The returned text length must leave room for the terminator and match the terminated text.
    ASSERT_LT(length, text.size) << type << " " << bytes.size();
    ASSERT_EQ(strnlen(text.chars(), text.size), length);
}

void CheckWriters(INT32U type, const std::string& input) {
    // The input gets a block of exactly its length plus the terminator, so parsing past the zero
    // is caught.
    ExactBuffer text(input.size() + 1);
    std::memcpy(text.data.get(), input.c_str(), input.size() + 1);

    ExactBuffer out(CONVERSION_VALUE_BUFFER_SIZE);
    INT32U length = 0;
    ConversionStringToValue(static_cast<t_paramType>(type), text.chars(), out.data.get(), &length);
    ASSERT_LE(length, out.size) << type;
    ExactBuffer scpOut(CONVERSION_VALUE_BUFFER_SIZE);
    // `length` is passed in again but only its returned value is checked.
    stringToValue(static_cast<INT8U>(type), text.data.get(), &length, scpOut.data.get());
    ASSERT_LE(length, scpOut.size) << type;

    // Output limits of 0 to 8 bytes make most encodings too big for the bounded writers.
    const std::size_t small = input.size() % 9;
    ExactBuffer smallOut(small);
    ConversionStringToValueBounded(static_cast<t_paramType>(type), text.chars(), smallOut.data.get(), small, &length);
    ASSERT_LE(length, small) << type;
    stringToValueBounded(static_cast<INT8U>(type), text.data.get(), &length, smallOut.data.get(), small);
    ASSERT_LE(length, small) << type;
}

}  // namespace

TEST(ConversionRobustness, ReadersStayWithinValueAndText) {
    std::mt19937 random(0x70A5);
    for (INT32U type = 0; type <= 255; ++type) {
        for (int i = 0; i < kValuesPerType; ++i) {
            std::vector<INT8U> bytes(RandomLength(random));
            for (INT8U& b : bytes) b = RandomByte(random);
            CheckLcmpReader(type, bytes, i % 2 == 0);
            CheckScpReader(type, bytes);
            // An ASSERT inside a helper only leaves that helper, so this stops the whole test
            // after the first fatal failure.
            if (HasFatalFailure()) return;
        }
        // The widest texts: all -128, all ones, all zeros.
        for (INT8U fill : {0x80, 0x01, 0x00, 0xFF}) {
            CheckLcmpReader(type, std::vector<INT8U>(kMaxValueLength, fill), false);
            CheckScpReader(type, std::vector<INT8U>(kMaxValueLength, fill));
        }
    }
    // Type codes above 255 only exist for the LCMP reader, since the SCP call takes an 8-bit type.
    for (INT32U type : {256u, 1000u, 0xFFFFFFFFu}) CheckLcmpReader(type, {1, 2, 3}, false);
}

TEST(ConversionRobustness, ScpItemLengthsBelowTheHeader) {
    for (INT32U itemLength : {0u, 1u}) {
        for (INT32U type = 0; type <= 255; ++type) {
            // The value buffer has size 0, so reading any value byte for these lengths would be
            // caught.
            ExactBuffer value(0);
            INT32U length = itemLength;
            ExactBuffer text(LegacyTextSizeFor(itemLength), 'x');
            valueToString(static_cast<INT8U>(type), value.data.get(), &length, text.data.get());
            ASSERT_LT(length, text.size);
        }
    }
}

TEST(ConversionRobustness, ErrorValuesOfEveryCode) {
    std::mt19937 random(0xE77);
    for (int i = 0; i < 5000; ++i) {
        ExactBuffer value(4);
        // The first 300 codes are 0, -1, …, -299 as 32-bit values; the rest are random.
        const INT32U raw = i < 300 ? 0u - static_cast<INT32U>(i) : static_cast<INT32U>(random());
        // Stored least significant byte first.
        for (int b = 0; b < 4; ++b) value.data[b] = static_cast<INT8U>(raw >> (8 * b));
        ExactBuffer text(CONVERSION_ERROR_TEXT_SIZE, 'x');
        // Any stderr output from the conversion is captured and dropped, so it does not fill the
        // test log.
        testing::internal::CaptureStderr();
        ConversionValueToErrorString(value.data.get(), text.chars());
        testing::internal::GetCapturedStderr();
        ASSERT_LT(strnlen(text.chars(), text.size), text.size);

        // This SCP text buffer is one byte smaller than CONVERSION_ERROR_TEXT_SIZE, and the
        // returned length must still fit it.
        ExactBuffer scpText(CONVERSION_ERROR_TEXT_SIZE - 1, 0);
        INT32U length = 0;
        errorToString(value.data.get(), &length, scpText.data.get());
        ASSERT_LE(length, scpText.size);
    }
}

TEST(ConversionRobustness, WritersStayWithinTheirOutput) {
    std::mt19937 random(0x5E7);
    for (INT32U type = 0; type <= 255; ++type) {
        for (int i = 0; i < kTextsPerType; ++i) {
            // The first half of the texts have at most 6 pieces, the second half up to 60.
            CheckWriters(type, RandomText(random, i < kTextsPerType / 2 ? 6 : 60));
            if (HasFatalFailure()) return;
        }
    }
    // The long texts are only tried for types up to PARAM_TYPE_VLAN_PORT_CONFIG, three per type.
    for (INT32U type = 0; type <= PARAM_TYPE_VLAN_PORT_CONFIG; ++type) {
        for (int i = 0; i < 3; ++i) {
            CheckWriters(type, LongText(random));
            if (HasFatalFailure()) return;
        }
    }
}

// Random values of the types whose every encoding has a text that encodes back to it.
TEST(ConversionRobustness, RandomValuesRoundTrip) {
    std::mt19937 random(0x2024);
    const struct {
        t_paramType type;
        std::size_t width;
    } types[] = {{PARAM_TYPE_INT8S, 1},   {PARAM_TYPE_INT8U, 1},    {PARAM_TYPE_INT16S, 2},
                 {PARAM_TYPE_INT16U, 2},  {PARAM_TYPE_INT32S, 4},   {PARAM_TYPE_MAC_ADDR, 6},
                 {PARAM_TYPE_IP_ADDR, 4}, {PARAM_TYPE_IPV6_ADDR, 16}};
    for (const auto& t : types) {
        for (int i = 0; i < 200; ++i) {
            // A whole number of values, 1 to 20, each `width` bytes.
            std::vector<INT8U> bytes(t.width * (1 + random() % 20));
            for (INT8U& b : bytes) b = RandomByte(random);
            std::vector<CHAR> text(ConversionTextSizeFor(static_cast<INT32U>(bytes.size())));
            ConversionValueToString(t.type, static_cast<INT32U>(bytes.size()), bytes.data(), text.data(), nullptr,
                                    FALSE);
            std::vector<INT8U> back(CONVERSION_VALUE_BUFFER_SIZE);
            INT32U length = 0;
            ASSERT_EQ(ConversionStringToValue(t.type, text.data(), back.data(), &length), TRUE) << text.data();
            back.resize(length);
            ASSERT_EQ(back, bytes) << text.data();

            if (t.type == PARAM_TYPE_MAC_ADDR) continue;  // SCP devices take a single address
            // The value plus the two header bytes, as valueToString expects.
            INT32U itemLength = static_cast<INT32U>(bytes.size() + 2);
            std::vector<INT8U> scpText(LegacyTextSizeFor(itemLength));
            valueToString(static_cast<INT8U>(t.type), bytes.data(), &itemLength, scpText.data());
            std::vector<INT8U> scpBack(CONVERSION_VALUE_BUFFER_SIZE);
            ASSERT_EQ(stringToValue(static_cast<INT8U>(t.type), scpText.data(), &length, scpBack.data()), TRUE);
            scpBack.resize(length);
            ASSERT_EQ(scpBack, bytes);
        }
    }
}

// Every 32-bit value read from a device must write back unchanged, in both dialects (LCMP
// little-endian, SCP big-endian): value -> text -> value is the identity across the whole range.
TEST(ConversionRoundTrip, Every32BitValueWritesBackUnchanged) {
    std::mt19937 random(32);
    // The fixed numbers cover zero, one, the signed limits and their neighbours, and all ones,
    // before 2000 random ones.
    std::vector<INT32U> numbers = {0, 1, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xB2D05E00, 0xFFFFFFFE, 0xFFFFFFFF};
    for (int i = 0; i < 2000; ++i) numbers.push_back(static_cast<INT32U>(random()));

    for (const t_paramType type : {PARAM_TYPE_INT32U, PARAM_TYPE_INT32S}) {
        for (const INT32U number : numbers) {
            const INT8U le[4] = {INT8U(number), INT8U(number >> 8), INT8U(number >> 16), INT8U(number >> 24)};
            // The same number big-endian for SCP: 0x12345678 is 78 56 34 12 in `le` and 12 34 56
            // 78 in `be`.
            const INT8U be[4] = {le[3], le[2], le[1], le[0]};

            std::vector<CHAR> text(ConversionTextSizeFor(4));
            // The const_cast only adapts to the non-const pointer parameter.
            ConversionValueToString(type, 4, const_cast<INT8U*>(le), text.data(), nullptr, FALSE);
            std::vector<INT8U> back(CONVERSION_VALUE_BUFFER_SIZE);
            INT32U length = 0;
            ASSERT_TRUE(ConversionStringToValue(type, text.data(), back.data(), &length)) << text.data();
            // Any 32-bit number must encode back to exactly four bytes.
            ASSERT_EQ(length, 4u);
            EXPECT_EQ(std::memcmp(back.data(), le, 4), 0) << "LCMP " << text.data();

            INT32U itemLength = 4 + 2;
            std::vector<INT8U> legacyText(LegacyTextSizeFor(itemLength));
            valueToString(type, const_cast<INT8U*>(be), &itemLength, legacyText.data());
            // Reset so that the length checked below is the one stringToValue set.
            length = 0;
            ASSERT_TRUE(stringToValue(type, legacyText.data(), &length, back.data()))
                << reinterpret_cast<const char*>(legacyText.data());
            ASSERT_EQ(length, 4u);
            EXPECT_EQ(std::memcmp(back.data(), be, 4), 0) << "SCP " << reinterpret_cast<const char*>(legacyText.data());
        }
    }
}
