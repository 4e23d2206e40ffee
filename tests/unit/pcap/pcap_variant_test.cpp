// SPDX-License-Identifier: MIT
// What the libpcap build of the library does differently: its exchange semaphores, its single key
// derivation, its confirmation rules, its discovery classification and its value conversions.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "LCMP_comm_private.h"
#include "conversion.h"
#include "hex_bytes.h"
#include "legacy_hash.h"
#include "mac_discover_frame.h"

namespace {

using torav::lcmp::ExchangeCompletion;
using torav::lcmp::SemaphoreNameMake;

// Collects the names of POSIX named semaphores whose names begin with "lcmp"; on Linux a semaphore
// named "/lcmpX" appears in /dev/shm as "sem.lcmpX", so the count of entries tracks how many
// exchange semaphores exist. If /dev/shm cannot be opened the set is empty.
std::set<std::string> LcmpSemaphores() {
    std::set<std::string> names;
    if (DIR* dir = ::opendir("/dev/shm")) {
        while (const dirent* entry = ::readdir(dir)) {
            // The 8 compared characters are exactly "sem.lcmp", so other semaphores in /dev/shm do
            // not affect the counts the exchange test compares.
            if (std::strncmp(entry->d_name, "sem.lcmp", 8) == 0) names.insert(entry->d_name);
        }
        ::closedir(dir);
    }
    return names;
}

TEST(ExchangeSemaphore, NameIsThreadLowBitsThenCounterInHex) {
    // Both numbers are written in lowercase hex without leading zeros: 0x1A2B gives "1a2b" and
    // counter 0 gives "0", both following the "/lcmp" prefix.
    EXPECT_EQ(SemaphoreNameMake(0x1A2B, 0), "/lcmp1a2b0");
    EXPECT_EQ(SemaphoreNameMake(0x1A2B, 1), "/lcmp1a2b1");
    EXPECT_EQ(SemaphoreNameMake(0xFFFFFFFF, 0xFFFFFFFF), "/lcmpffffffffffffffff");
    // The widest name is 5 prefix characters plus two 8-digit hex fields, 21 characters, so with
    // its terminator it needs 22 bytes, the bound checked here.
    EXPECT_LE(SemaphoreNameMake(0xFFFFFFFF, 0xFFFFFFFF).size() + 1, 22u);
}

TEST(ExchangeSemaphore, ExistsWhileTheExchangeRunsAndIsUnlinkedWhateverItsOutcome) {
    // Taken first so the test counts only its own semaphores; another process creating or removing
    // "lcmp" semaphores at the same time would upset the comparisons.
    const std::set<std::string> before = LcmpSemaphores();
    {
        ExchangeCompletion answered;
        ExchangeCompletion timedOut;
        ASSERT_TRUE(answered.Usable());
        ASSERT_TRUE(timedOut.Usable());
        // Constructing each completion adds exactly one semaphore entry, so two completions add
        // two.
        EXPECT_EQ(LcmpSemaphores().size(), before.size() + 2);
        answered.Signal();
        answered.Signal();  // a second answer posts nothing more
        // The posted signal is consumed here, so the wait returns true well before its limit.
        EXPECT_TRUE(answered.Wait(1000));
        // No signal was posted, so the wait runs out its limit and reports false.
        EXPECT_FALSE(timedOut.Wait(30));
    }
    // Both destructors have run by now, the signalled one and the timed-out one alike, and the set
    // is back to what it was before the block.
    EXPECT_EQ(LcmpSemaphores(), before);
}

TEST(KeyMaterial, EveryHashNameGivesTheLegacyHash) {
    const char* password = "s3cret";
    INT8U legacy[32];
    // The length 6 is the character count of "s3cret", without its terminator.
    torav::LegacyHash(legacy, reinterpret_cast<const INT8U*>(password), 6);
    // In this build the hash selector makes no difference: SHA-256 and the legacy selector both
    // yield the legacy hash.
    for (t_lcmpEncryptionHash hash : {LCMP_HASH_SHA256, LCMP_HASH_LEGACY}) {
        // Zeroed per pass so a result from the previous pass cannot be mistaken for this one.
        INT8U key[32] = {};
        ASSERT_TRUE(torav::lcmp::GetKey(password, key, hash));
        EXPECT_EQ(HexString(key, 32), HexString(legacy, 32)) << hash;
    }
    INT8U key[32];
    // LCMP_HASH_LAST lies past the valid selectors, so GetKey refuses it with false.
    EXPECT_FALSE(torav::lcmp::GetKey(password, key, LCMP_HASH_LAST));
}

TEST(Confirmation, EmptyAnswerAndUnexpectedOpcodeCountAsParsed) {
    t_lcmpValueList* values = nullptr;
    // The transaction id 0x1234 must match the little-endian "34 12" in the frame below, or the
    // confirmation would not belong to this exchange.
    t_lcmpCallbackData* state = torav::lcmp::CallbackDataCreate(&values, 0x1234, nullptr, nullptr);
    ASSERT_NE(state, nullptr);
    const INT8U mac[6] = {2, 0, 0, 0, 0, 1};
    // control 3, values length 2, transaction id 0x1234, two bytes that are no value
    const std::vector<INT8U> empty = HexBytes("03 02 00 34 12 00 00");
    // A read confirmation whose value bytes hold no value still counts as parsed, and no value
    // list is created.
    EXPECT_EQ(torav::lcmp::ConfirmationParse(*state, mac, LCMP_READ_CNF, empty), torav::lcmp::ParseResult::Parsed);
    EXPECT_EQ(values, nullptr);
    testing::internal::CaptureStderr();
    // An opcode the parser does not handle is reported on stderr but still returns Parsed rather
    // than a failure.
    EXPECT_EQ(torav::lcmp::ConfirmationParse(*state, mac, LCMP_NOTIFY_IND, empty), torav::lcmp::ParseResult::Parsed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Opcode 358 is not supported!\n");
    EXPECT_EQ(values, nullptr);
    // The state from CallbackDataCreate is released here by CallbackDataDestroy.
    torav::lcmp::CallbackDataDestroy(state);
}

// 0x1D is 29, so the word holds 2 in its upper 16 bits, then 0, then 29 in the low byte.
TEST(LibraryVersion, Is2_0_29) { EXPECT_EQ(LCMPLibVersionGet(), 0x0002001Du); }

TEST(DiscoveryClassification, AnAnswerCountsWhateverItsDestination) {
    // The host address differs from the answer's destination 02:74:76:48:00:99, which is the point
    // of the first case.
    const torav::discovery::MacAddress host = {2, 0x74, 0x76, 0x48, 0, 1};
    // An SCP answer to another host, and a ROM-boot announcement to this host rather than broadcast.
    std::vector<INT8U> answer = HexBytes(
        "02 74 76 48 00 99  02 74 76 44 01 01  00 2E  AA AA 03 02 3A 71 0C 02");
    // Zero-filled to 60 bytes, the smallest Ethernet frame without its checksum.
    answer.resize(60);
    const auto scp = torav::discovery::DiscoverFrameClassify(answer, host);
    ASSERT_TRUE(scp);
    EXPECT_EQ(scp->type, DEVICE_KALDOR_SCP);
    std::vector<INT8U> announcement = HexBytes(
        "02 74 76 48 00 01  02 74 76 44 02 01  00 2E  AA AA 03 02 3A 71 0B 00  00 00 00 00 00 00"
        "2D 5A D2 A5  00 00  03 00");
    announcement.resize(60);
    const auto rom = torav::discovery::DiscoverFrameClassify(announcement, host);
    ASSERT_TRUE(rom);
    EXPECT_EQ(rom->type, DEVICE_KALDOR_ETH_BOOT_V3);
    // The 14-byte Ethernet header and the 8-byte SNAP header need 22 bytes, so 21 is one byte
    // short and classification yields nothing.
    answer.resize(21);  // shorter than the SNAP header
    EXPECT_FALSE(torav::discovery::DiscoverFrameClassify(answer, host));
}

// One conversion case: the raw address bytes in hex, the text expected, and how many addresses
// that text counts.
struct MacTextCase {
    const char* hex;
    const char* text;
    INT32U count;
};

// An all-zero address is dropped from both the text and the count, wherever it stands in the list;
// a list of only zeros gives an empty text and a count of 0.
TEST(MacValueToText, ZeroAddressesAreAlwaysLeftOut) {
    const MacTextCase cases[] = {
        {"00 00 00 00 00 00  02 74 76 00 00 02", "02:74:76:00:00:02", 1},
        {"02 74 76 00 00 01  00 00 00 00 00 00", "02:74:76:00:00:01", 1},
        {"02 74 76 00 00 01  00 00 00 00 00 00  02 74 76 00 00 03", "02:74:76:00:00:01,02:74:76:00:00:03", 2},
        {"00 00 00 00 00 00", "", 0},
    };
    for (const MacTextCase& c : cases) {
        std::vector<INT8U> bytes = HexBytes(c.hex);
        // Filled with 'x' so that a missing terminator or an unwritten buffer shows up in the
        // string comparison.
        std::vector<CHAR> text(ConversionTextSizeFor(static_cast<INT32U>(bytes.size())), 'x');
        // Starts at 99 so a conversion that never writes the count fails the check.
        INT32U count = 99;
        ConversionValueToString(PARAM_TYPE_MAC_ADDR, static_cast<INT32U>(bytes.size()), bytes.data(), text.data(),
                                &count);
        EXPECT_STREQ(text.data(), c.text) << c.hex;
        EXPECT_EQ(count, c.count) << c.hex;
    }
}

// Exactly one address with six colon-separated fields of one or two hex digits is accepted; a
// second address, a trailing comma, five or seven fields, an empty field, three digits or a
// non-hex digit are all refused.
TEST(MacTextToValue, ExactlyOneStrictAddress) {
    struct Case {
        const char* text;
        const char* hex;  // null: refused
    };
    const Case cases[] = {
        {"02:74:76:00:00:01", "02 74 76 00 00 01"},
        {"2:74:76:0:0:ff", "02 74 76 00 00 FF"},
        {"02:74:76:00:00:01,02:74:76:00:00:02", nullptr},
        {"02:74:76:00:00:01,", nullptr},
        {"02:74:76:00:00", nullptr},
        {"02:74:76:00:00:01:02", nullptr},
        {"02:74::00:00:01", nullptr},
        {"02:74:76:00:00:100", nullptr},
        {"02:74:76:00:00:1g", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        std::vector<INT8U> out(CONVERSION_VALUE_BUFFER_SIZE);
        INT32U length = 0;
        // Copied into a std::string because the conversion takes a writable CHAR pointer.
        std::string text = c.text;
        const BOOLEAN ok = ConversionStringToValue(PARAM_TYPE_MAC_ADDR, text.data(), out.data(), &length);
        if (c.hex == nullptr) {
            EXPECT_EQ(ok, FALSE) << c.text;
        } else {
            ASSERT_EQ(ok, TRUE) << c.text;
            // HexString writes uppercase, so "ff" in the input shows as "FF" here.
            EXPECT_EQ(HexString(out.data(), length), c.hex) << c.text;
        }
    }
}

// The device reports a 32-bit little-endian code; the text shows the code negated from that value,
// only some codes have their own text, and 0 gives an empty text.
TEST(ErrorValueToText, CodeNegatedAndFewerTexts) {
    struct Case {
        INT32S reported;  // as the device writes it
        const char* text;
        INT32S result;
    };
    const Case cases[] = {
        {0, "", 0},
        {-4, "ERROR -4 Wrong parameter", -4},
        {-72, "ERROR -72 A subgroup in file is corrupted (sizes don't match)", -72},
        {-73, "ERROR -73 Unknown error code", -73},
        {-77, "ERROR -77 Unknown error code", -77},
        {-6, "ERROR -6 Unknown error code", -6},
        {1, "ERROR -4294967295 Unknown error code", 1},
    };
    for (const Case& c : cases) {
        INT8U value[4];
        const auto raw = static_cast<INT32U>(c.reported);
        // Stores the code little-endian: -4 becomes FC FF FF FF.
        for (int i = 0; i < 4; ++i) value[i] = static_cast<INT8U>(raw >> (8 * i));
        CHAR text[CONVERSION_ERROR_TEXT_SIZE];
        // Pre-filled with 'x' so a missing terminator fails the string comparison.
        std::memset(text, 'x', sizeof text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ConversionValueToErrorString(value, text), c.result) << c.reported;
        // Nothing may be written to stderr, not even for codes without a text.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.reported;
        EXPECT_STREQ(text, c.text) << c.reported;
    }
}

TEST(ProductTable, OnlyTheFirstGenerationsAreNamed) {
    // A known product has its name; the later products of the raw build's table are not known here.
    INT8U first[4] = {0x01, 0x00, 0x01, 0x00};
    INT8U later[4] = {0x01, 0x00, 0x03, 0x00};
    CHAR text[64];
    // A null count pointer is accepted for this parameter type.
    ConversionValueToString(PARAM_TYPE_HW_PROD, 4, first, text, nullptr);
    EXPECT_STREQ(text, "TRV-DM1000");
    ConversionValueToString(PARAM_TYPE_HW_PROD, 4, later, text, nullptr);
    // The later product id must not resolve to that name in this build.
    EXPECT_STRNE(text, "TRV-BR3000");
    INT8U out[CONVERSION_VALUE_BUFFER_SIZE];
    INT32U length = 0;
    CHAR known[] = "TRV-EP2100";
    CHAR dropped[] = "TRV-BR3000";
    EXPECT_EQ(ConversionStringToValue(PARAM_TYPE_HW_PROD, known, out, &length), TRUE);
    // Text to value accepts a known product name and refuses one that is not in this build's
    // table.
    EXPECT_EQ(ConversionStringToValue(PARAM_TYPE_HW_PROD, dropped, out, &length), FALSE);
}

}  // namespace
