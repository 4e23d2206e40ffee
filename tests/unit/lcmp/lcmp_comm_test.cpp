// SPDX-License-Identifier: MIT
// LCMP messaging without the wire: request bodies (with their enciphered tails checked against
// OpenSSL), the confirmation parser under well-formed, enciphered and lying input, value lists.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "LCMP_comm.h"
#include "LCMP_comm_private.h"
#include "hex_bytes.h"

using namespace torav::lcmp;

namespace {

// kHost is the MAC written into request bodies; kDevice is the source credited to parsed
// confirmations.
const INT8U kHost[6] = {0x02, 0x74, 0x76, 0x48, 0x00, 0x00};
const INT8U kDevice[6] = {0x02, 0x74, 0x76, 0x44, 0x00, 0x00};

// Lets a unique_ptr own a C value list; LCMPValueListDestroy also accepts null, as LcmpValues
// checks.
struct ListDeleter {
    void operator()(t_lcmpValueList* list) const { LCMPValueListDestroy(list); }
};
using List = std::unique_ptr<t_lcmpValueList, ListDeleter>;

// Each pair becomes one appended value, with its byte count as the 16-bit length; starting from a
// null list pointer, the first add creates the list.
List Values(std::initializer_list<std::pair<int, const char*>> values) {
    t_lcmpValueList* list = nullptr;
    for (const auto& [type, hex] : values) {
        const std::vector<INT8U> bytes = HexBytes(hex);
        EXPECT_EQ(LCMPValueAdd(&list, static_cast<t_lcmpValueType>(type),
                               static_cast<INT16U>(bytes.size()), bytes.data()),
                  LCMP_ERROR_NONE);
    }
    return List(list);
}

// Follows the next links from head, giving the type and hex bytes of each value; a null list gives
// an empty result.
std::vector<std::pair<int, std::string>> Dump(const t_lcmpValueList* list) {
    std::vector<std::pair<int, std::string>> out;
    for (const t_lcmpValue* v = list ? list->head : nullptr; v != nullptr; v = v->next)
        out.emplace_back(v->type, HexString(v->value, v->valueLength));
    return out;
}

// Triple-DES-EDE-CBC through OpenSSL, the independent oracle; key material is K1|K2|K3|IV.
std::vector<INT8U> OpenSslDes3(const std::vector<INT8U>& in, const INT8U key[32], bool encrypt) {
    // The context is owned so it is freed on every return path, including after a failed EXPECT.
    std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // The key is 24 bytes (K1 K2 K3) and the IV is the 8 bytes after it; the last argument picks
    // encryption or decryption.
    EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), EVP_des_ede3_cbc(), nullptr, key, key + 24, encrypt), 1);
    // No PKCS padding, so the input must already be whole 8-byte blocks; callers ensure this with
    // zero padding.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // Leaves room for one block beyond the input size.
    std::vector<INT8U> out(in.size() + 8);
    int written = 0, tail = 0;
    EXPECT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &written, in.data(), static_cast<int>(in.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx.get(), out.data() + written, &tail), 1);
    out.resize(static_cast<std::size_t>(written + tail));
    return out;
}

// Fills the 32 bytes of key and IV from a password, using the chosen derivation.
std::vector<INT8U> Key(const char* password, t_lcmpEncryptionHash hash) {
    std::vector<INT8U> key(32);
    EXPECT_TRUE(GetKey(password, key.data(), hash));
    return key;
}

TEST(LcmpKeys, BothDerivations) {
    // SHA-256 of "abc" (FIPS 180-2 example), split into K1 K2 K3 and the IV.
    EXPECT_EQ(HexString(Key("abc", LCMP_HASH_SHA256).data(), 32),
              HexString(HexBytes("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD").data(), 32));
    // The legacy derivation repeats an 8-character password to fill the 24 key bytes and leaves
    // the IV zero. LCMP_HASH_LAST names no derivation and is refused.
    std::vector<INT8U> legacy = Key("12345678", LCMP_HASH_LEGACY);
    EXPECT_EQ(std::string(legacy.begin(), legacy.begin() + 24), "123456781234567812345678");
    EXPECT_EQ(std::vector<INT8U>(legacy.begin() + 24, legacy.end()), std::vector<INT8U>(8, 0));
    INT8U key[32];
    EXPECT_FALSE(GetKey("x", key, LCMP_HASH_LAST));
}

// Body layout: control byte 03, the host MAC, the values length and transaction id (each 16-bit
// little-endian), then type, 16-bit length and data for each value. One 5-byte value makes the
// values length 8, and id 0x1234 is stored as 34 12. With no values the body is just the 11-byte
// head.
TEST(LcmpRequest, PlainBodyLayout) {
    List values = Values({{16, "0102030405"}});
    std::vector<INT8U> body;
    ASSERT_EQ(RequestBodyCompose(LCMP_CONTROL_VENDOR, kHost, 0x1234, values.get(), nullptr, body),
              LCMP_ERROR_NONE);
    EXPECT_EQ(HexString(body.data(), body.size()),
              "03 02 74 76 48 00 00 08 00 34 12 10 05 00 01 02 03 04 05");
    ASSERT_EQ(RequestBodyCompose(LCMP_CONTROL_ITU, kHost, 1, nullptr, nullptr, body), LCMP_ERROR_NONE);
    EXPECT_EQ(body.size(), 11u);
}

// Values are (type, hex) pairs, where type 32 is the marker after which bytes are enciphered; hash
// picks the key derivation.
struct EncipherCase {
    const char* name;
    std::vector<std::pair<int, const char*>> values;
    std::size_t plainTail;  // bytes after the marker's content
    t_lcmpEncryptionHash hash;
};

class LcmpRequestEncipher : public testing::TestWithParam<EncipherCase> {};

// Layout for these cases: an 11-byte head, the 5-byte INFO value at 11 to 18, the marker type at
// 19, its 16-bit length at 20 and 21, its one content byte at 22, and the ciphertext from 23 on.
// The marker length counts the content byte plus the padded ciphertext.
TEST_P(LcmpRequestEncipher, TailAfterTheMarkerIsEncipheredAndPadded) {
    const EncipherCase& c = GetParam();
    t_lcmpValueList* raw = nullptr;
    std::size_t valuesLength = 0;
    for (const auto& [type, hex] : c.values) {
        const std::vector<INT8U> bytes = HexBytes(hex);
        LCMPValueAdd(&raw, static_cast<t_lcmpValueType>(type), static_cast<INT16U>(bytes.size()), bytes.data());
        valuesLength += bytes.size() + 3;
    }
    List values(raw);
    const t_lcmpEncryptionConf conf{"device-password", LCMP_VALUE_VENDOR_KALDOR_DATAMODEL_TYPE, 1, c.hash};
    std::vector<INT8U> body;
    ASSERT_EQ(RequestBodyCompose(LCMP_CONTROL_VENDOR, kHost, 7, values.get(), &conf, body), LCMP_ERROR_NONE);
    // Zero bytes needed to reach a whole block: 23 bytes need 1 (so the marker length is 25), 16
    // bytes need 0.
    const std::size_t padding = (8 - c.plainTail % 8) % 8;
    ASSERT_EQ(body.size(), 11 + valuesLength + (c.plainTail ? padding : 0));
    // The head's values length is the sum of value sizes with their 3-byte heads, not increased by
    // the padding.
    EXPECT_EQ(body[7] | body[8] << 8, static_cast<int>(valuesLength)) << "values length stays unpadded";
    const std::size_t markerAt = 11 + 8;  // after the 5-byte INFO value
    ASSERT_EQ(body[markerAt], 32);
    const std::size_t enciphered = c.plainTail ? c.plainTail + padding : 0;
    EXPECT_EQ(body[markerAt + 1] | body[markerAt + 2] << 8, static_cast<int>(1 + enciphered));
    // With the marker last, nothing follows it, so there is no ciphertext to check.
    if (enciphered == 0) return;
    std::vector<INT8U> tail(body.begin() + markerAt + 4, body.end());
    std::vector<INT8U> key = Key("device-password", c.hash);
    std::vector<INT8U> plain = OpenSslDes3(tail, key.data(), false);
    // The plain tail is the values after the marker as written, then zero padding.
    std::vector<INT8U> expected;
    // Rebuilds the plain tail: the values after the first type-32 value in wire form, that is
    // type, then 16-bit little-endian length, then data.
    bool after = false;
    for (const auto& [type, hex] : c.values) {
        const std::vector<INT8U> bytes = HexBytes(hex);
        if (after) {
            expected.push_back(static_cast<INT8U>(type));
            expected.push_back(static_cast<INT8U>(bytes.size()));
            expected.push_back(static_cast<INT8U>(bytes.size() >> 8));
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
        // Set after the append, so the marker itself is left out.
        if (type == 32) after = true;
    }
    expected.resize(expected.size() + padding, 0);
    EXPECT_EQ(HexString(plain.data(), plain.size()), HexString(expected.data(), expected.size()));
}

const char kTwentyBytes[] = "000102030405060708090A0B0C0D0E0F10111213";

INSTANTIATE_TEST_SUITE_P(
    Cases, LcmpRequestEncipher,
    testing::Values(
        // 20-byte value after the marker: 23 bytes, 1 byte of padding, marker length 25.
        EncipherCase{"OneValue", {{0, "713A020000"}, {32, "00"}, {35, kTwentyBytes}}, 23, LCMP_HASH_SHA256},
        EncipherCase{"Legacy", {{0, "713A020000"}, {32, "00"}, {35, kTwentyBytes}}, 23, LCMP_HASH_LEGACY},
        // Already whole blocks: no padding.
        EncipherCase{"WholeBlocks", {{0, "713A020000"}, {32, "01"}, {35, "0102030405"}, {35, "0102030405"}}, 16, LCMP_HASH_SHA256},
        // The marker last: nothing to encipher, the marker keeps its length.
        EncipherCase{"MarkerLast", {{0, "713A020000"}, {32, "00"}}, 0, LCMP_HASH_SHA256}),
    [](const testing::TestParamInfo<EncipherCase>& param) { return std::string(param.param.name); });

// ---- Confirmations ----

std::vector<INT8U> Confirmation(INT16U tid, std::vector<INT8U> values, int valuesLength = -1) {
    // Confirmation body: byte 03, values length, transaction id (both 16-bit little-endian), then
    // the values. A non-negative valuesLength replaces the true size so a row can misstate it.
    const auto length = static_cast<INT16U>(valuesLength < 0 ? values.size() : valuesLength);
    std::vector<INT8U> body = {0x03, static_cast<INT8U>(length), static_cast<INT8U>(length >> 8),
                               static_cast<INT8U>(tid), static_cast<INT8U>(tid >> 8)};
    body.insert(body.end(), values.begin(), values.end());
    return body;
}

// One confirmation exchange: state is built pointing at values, so each parse appends there. The
// destructor body frees the list before the state member is destroyed.
struct Exchange {
    t_lcmpValueList* values = nullptr;
    std::unique_ptr<t_lcmpCallbackData, void (*)(t_lcmpCallbackData*)> state;
    explicit Exchange(INT16U tid, const t_lcmpEncryptionConf* conf = nullptr)
        : state(CallbackDataCreate(&values, tid, conf, nullptr), CallbackDataDestroy) {}
    ~Exchange() { LCMPValueListDestroy(values); }
    // Parses one body as if it came from kDevice, as a read confirmation unless another opcode is
    // given.
    ParseResult Parse(const std::vector<INT8U>& body, INT16U opcode = LCMP_READ_CNF) {
        return ConfirmationParse(*state, kDevice, opcode, body);
    }
};

// Three values arrive: INFO, a type-36 value of zero length, and a one-byte type-38 value. The
// list shows only INFO and type 38, both credited to kDevice.
TEST(LcmpConfirmation, ValuesAreAppendedWithTheirSource) {
    Exchange exchange(0x4321);
    EXPECT_EQ(exchange.Parse(Confirmation(0x4321, HexBytes("00 05 00 71 3A 02 00 00  24 00 00  26 01 00 00"))),
              ParseResult::Parsed);
    EXPECT_EQ(Dump(exchange.values),
              (std::vector<std::pair<int, std::string>>{{0, "71 3A 02 00 00"}, {38, "00"}}));
    EXPECT_EQ(std::vector<INT8U>(exchange.values->head->srcMAC, exchange.values->head->srcMAC + 6),
              std::vector<INT8U>(kDevice, kDevice + 6));
    EXPECT_TRUE(exchange.state->frameReceived.load());
    EXPECT_TRUE(exchange.state->allFramesReceived.load());
    // Frame padding after the values is not read as values.
    Exchange padded(1);
    // One 4-byte value, followed by 30 zero bytes the values length does not cover. Only that
    // value is kept, and unlike the body above this one leaves allFramesReceived false.
    std::vector<INT8U> body = Confirmation(1, HexBytes("10 01 00 AA"));
    body.resize(body.size() + 30, 0);
    EXPECT_EQ(padded.Parse(body), ParseResult::Parsed);
    EXPECT_EQ(padded.values->numValues, 1);
    EXPECT_FALSE(padded.state->allFramesReceived.load());
}

// Rows and what they keep: a values length of 2 is shorter than any 3-byte value head. A length of
// 8 ends inside the second value, so only the first is kept. Lengths of 400, and a 0x7FFF-byte
// value, run past the body after the first value. Four bytes cannot hold the 5-byte head. Opcode
// 352 is a request, not a confirmation. A foreign transaction id is ignored rather than rejected.
TEST(LcmpConfirmation, MalformedInputIsRejectedWithoutOverreading) {
    struct Case {
        const char* name;
        std::vector<INT8U> body;
        INT16U opcode;
        ParseResult result;
        std::size_t kept;
    } cases[] = {
        {"other transaction", Confirmation(2, HexBytes("10 01 00 AA")), LCMP_READ_CNF, ParseResult::Ignored, 0},
        {"values length 2", Confirmation(1, HexBytes("10 00 00"), 2), LCMP_READ_CNF, ParseResult::BadFormat, 0},
        {"last value overruns the values length",
         Confirmation(1, HexBytes("10 01 00 AA  11 04 00 01 02 03 04"), 8), LCMP_READ_CNF, ParseResult::BadFormat, 1},
        {"values length beyond the message", Confirmation(1, HexBytes("10 01 00 AA"), 400), LCMP_READ_CNF,
         ParseResult::BadFormat, 1},
        {"value length beyond the message", Confirmation(1, HexBytes("10 01 00 AA  11 FF 7F 01"), 0xFFFF),
         LCMP_READ_CNF, ParseResult::BadFormat, 1},
        {"header cut", HexBytes("03 04 00 01"), LCMP_READ_CNF, ParseResult::BadFormat, 0},
        {"empty", {}, LCMP_READ_CNF, ParseResult::BadFormat, 0},
        {"request opcode", Confirmation(1, HexBytes("10 01 00 AA")), LCMP_READ_REQ, ParseResult::BadFormat, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exchange exchange(1);
        // Diagnostics go to stderr; capturing them lets the exact warning and error lines be
        // compared.
        testing::internal::CaptureStderr();
        EXPECT_EQ(exchange.Parse(c.body, c.opcode), c.result);
        const std::string diagnostics = testing::internal::GetCapturedStderr();
        EXPECT_EQ(exchange.values ? exchange.values->numValues : 0u, c.kept);
        // No rejected or ignored body counts as a received frame.
        EXPECT_FALSE(exchange.state->frameReceived.load());
        if (c.result == ParseResult::Ignored) {
            EXPECT_EQ(diagnostics, "Warning: Discard data, bad Transaction ID (RX 2 != TX 1).\n");
        }
        if (c.opcode == LCMP_READ_REQ) {
            EXPECT_EQ(diagnostics, "Error: Opcode 352 is not supported!\n");
        }
    }
}

// Zero-pads inner to whole blocks, enciphers it, and wraps it as an INFO value, a marker (type 32,
// length 1 + ciphertext size, content 01) and the ciphertext.
std::vector<INT8U> EncipheredConfirmation(INT16U tid, const char* password, t_lcmpEncryptionHash hash,
                                          const std::vector<INT8U>& inner) {
    std::vector<INT8U> block = inner;
    block.resize((block.size() + 7) / 8 * 8, 0);
    std::vector<INT8U> key = Key(password, hash);
    std::vector<INT8U> cipher = OpenSslDes3(block, key.data(), true);
    std::vector<INT8U> values = HexBytes("00 05 00 71 3A 02 00 00");
    values.push_back(32);
    // The ciphertext here is 16 bytes, so the marker length of 17 fits in the low byte.
    values.push_back(static_cast<INT8U>(1 + cipher.size()));
    values.push_back(0);
    values.push_back(0x01);
    values.insert(values.end(), cipher.begin(), cipher.end());
    // The values length counts the marker with its own content and the plain inner values.
    return Confirmation(tid, values, static_cast<int>(8 + 4 + inner.size()));
}

// The 16-byte inner data is exactly two cipher blocks. With either key derivation, the list shows
// INFO, the marker with its content byte 01, then the two deciphered values.
TEST(LcmpConfirmation, EncipheredAfterTheMarkerIsDecipheredWithEitherKey) {
    const std::vector<INT8U> inner = HexBytes("24 05 00 0A 0B 0C 0D 0E  26 05 00 00 00 00 00 00");  // 16 bytes
    for (t_lcmpEncryptionHash hash : {LCMP_HASH_SHA256, LCMP_HASH_LEGACY}) {
        const t_lcmpEncryptionConf conf{"pw", LCMP_VALUE_VENDOR_KALDOR_DATAMODEL_TYPE, 1, hash};
        Exchange exchange(9, &conf);
        ASSERT_EQ(exchange.Parse(EncipheredConfirmation(9, "pw", hash, inner)), ParseResult::Parsed);
        EXPECT_EQ(Dump(exchange.values), (std::vector<std::pair<int, std::string>>{
                                             {0, "71 3A 02 00 00"}, {32, "01"}, {36, "0A 0B 0C 0D 0E"},
                                             {38, "00 00 00 00 00"}}));
        EXPECT_TRUE(exchange.state->allFramesReceived.load());
    }
    // Whole blocks that are not 8-byte multiples cannot be deciphered: nothing of the answer to an
    // enciphered request is kept and the confirmation does not count.
    const t_lcmpEncryptionConf conf{"pw", LCMP_VALUE_VENDOR_KALDOR_DATAMODEL_TYPE, 1, LCMP_HASH_SHA256};
    Exchange broken(9, &conf);
    // Marker length 6 means one content byte and 5 enciphered bytes, which is not a whole block,
    // so nothing is kept and no frame is counted.
    EXPECT_EQ(broken.Parse(Confirmation(9, HexBytes("20 06 00 01 AA BB CC DD EE"))), ParseResult::BadFormat);
    EXPECT_EQ(broken.values, nullptr);
    EXPECT_FALSE(broken.state->frameReceived.load());
    // A marker shorter than its own content lies.
    Exchange shortMarker(9, &conf);
    // A marker length of 0 cannot hold the marker's one content byte.
    EXPECT_EQ(shortMarker.Parse(Confirmation(9, HexBytes("20 00 00 10 01 00 AA"))), ParseResult::BadFormat);
}

// With requestEnciphered set, a reply is accepted only as the clear INFO head, the marker and its
// deciphered block. Clear values after the marker or after the block, or no marker at all, give
// Refused and nothing is kept. With the flag clear, the same clear values parse.
TEST(LcmpConfirmation, AnAnswerToAnEncipheredRequestYieldsOnlyItsDecipheredBlock) {
    const t_lcmpEncryptionConf conf{"pw", LCMP_VALUE_VENDOR_KALDOR_DATAMODEL_TYPE, 1, LCMP_HASH_SHA256};
    const std::vector<INT8U> inner = HexBytes("24 05 00 0A 0B 0C 0D 0E  26 05 00 00 00 00 00 00");
    const std::vector<INT8U> genuine = EncipheredConfirmation(9, "pw", LCMP_HASH_SHA256, inner);
    std::vector<INT8U> clearAfterBlock = genuine;  // a clear value after the genuine block
    for (INT8U b : HexBytes("24 01 00 FF")) clearAfterBlock.push_back(b);
    // Raises the low byte of the values length by 4 to cover the appended clear value, so the body
    // stays well formed.
    clearAfterBlock[1] = static_cast<INT8U>(clearAfterBlock[1] + 4);
    // A values length of 16 covers INFO (8 bytes), one clear value (4) and the marker's head and
    // content byte (4); the marker claims 8 enciphered bytes beyond that.
    std::vector<INT8U> uncovered = HexBytes("00 05 00 71 3A 02 00 00  24 01 00 FF  20 09 00 00");
    uncovered.resize(uncovered.size() + 8, 0x5A);  // a block the values length stops short of
    struct Case {
        const char* name;
        std::vector<INT8U> body;
        bool requestEnciphered;
        ParseResult result;
        std::size_t kept;
    } cases[] = {
        {"genuine", genuine, true, ParseResult::Parsed, 4},
        {"the clear head alone", Confirmation(9, HexBytes("00 05 00 71 3A 02 00 00  20 01 00 00")), true,
         ParseResult::Parsed, 2},
        {"clear values after a one-byte marker",
         Confirmation(9, HexBytes("00 05 00 71 3A 02 00 00  20 01 00 00  24 01 00 FF  26 00 00")), true,
         ParseResult::Refused, 0},
        {"no marker", Confirmation(9, HexBytes("00 05 00 71 3A 02 00 00  24 01 00 FF  26 00 00")), true,
         ParseResult::Refused, 0},
        {"clear values after the block", clearAfterBlock, true, ParseResult::Refused, 0},
        {"a block the values do not reach", Confirmation(9, uncovered, 16), true, ParseResult::BadFormat, 0},
        // A request whose marker came last went out in clear: its answers are read as they come.
        {"clear answer to a clear request",
         Confirmation(9, HexBytes("00 05 00 71 3A 02 00 00  20 01 00 00  24 01 00 FF  26 00 00")), false,
         ParseResult::Parsed, 3},
    };
    // A fresh exchange per row, with requestEnciphered forced to the row's value instead of being
    // set by a sent request.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Exchange exchange(9, &conf);
        exchange.state->requestEnciphered = c.requestEnciphered;
        EXPECT_EQ(exchange.Parse(c.body), c.result);
        EXPECT_EQ(exchange.values ? exchange.values->numValues : 0u, c.kept);
    }
}

// Parses the same message until the exchange refuses it. 5000 one-byte values per message reach
// the count bound first; one 20000-byte value reaches the byte bound first. Each value costs its
// length plus a 3-byte head. After Overflow the failure is LCMP_ERROR_MALLOC.
TEST(LcmpConfirmation, AnExchangeCollectsNoMoreThanOneReplyCarries) {
    struct Case {
        std::size_t valueLength, perMessage;
    } cases[] = {{1, 5000}, {20000, 1}};  // the count bound, then the byte bound
    for (const Case& c : cases) {
        SCOPED_TRACE(c.valueLength);
        std::vector<INT8U> values;
        for (std::size_t i = 0; i < c.perMessage; ++i) {
            values.push_back(37);
            // The value length is 16-bit little-endian.
            values.push_back(static_cast<INT8U>(c.valueLength));
            values.push_back(static_cast<INT8U>(c.valueLength >> 8));
            values.resize(values.size() + c.valueLength, 0xAB);
        }
        const std::vector<INT8U> message = Confirmation(5, values);
        Exchange exchange(5);
        std::size_t parsed = 0;
        ParseResult result;
        while ((result = exchange.Parse(message)) == ParseResult::Parsed) ++parsed;
        EXPECT_EQ(result, ParseResult::Overflow);
        EXPECT_EQ(exchange.state->failure.load(), LCMP_ERROR_MALLOC);
        // Only whole messages are kept, so the kept count is a multiple of the per-message count.
        const std::size_t kept = parsed * c.perMessage;
        EXPECT_EQ(exchange.values->numValues, kept);
        // Everything up to the bound is kept; the message that would cross it, nothing of.
        const std::size_t more = kept + c.perMessage;
        EXPECT_TRUE(kept <= kExchangeMaxValues && kept * (c.valueLength + 3) <= kExchangeMaxBytes);
        EXPECT_TRUE(more > kExchangeMaxValues || more * (c.valueLength + 3) > kExchangeMaxBytes);
        EXPECT_EQ(exchange.Parse(message), ParseResult::Ignored);  // the exchange is over
    }
}

// ---- Value lists ----

TEST(LcmpValues, ListsKeepOrderAndOwnTheirBytes) {
    // LCMPValueAdd copies the bytes and leaves the source MAC zero and the response time 0;
    // LCMPFullValueAdd also records a source MAC and a response time. Values are appended, so head
    // is the first added and tail the last.
    t_lcmpValueList* list = nullptr;
    INT8U bytes[3] = {1, 2, 3};
    ASSERT_EQ(LCMPValueAdd(&list, LCMP_VALUE_INFO, 3, bytes), LCMP_ERROR_NONE);
    bytes[0] = 9;  // the list holds its own copy
    INT8U mac[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(LCMPFullValueAdd(&list, mac, 42, LCMP_VALUE_PARAMETER, 0, nullptr), LCMP_ERROR_NONE);
    ASSERT_EQ(list->numValues, 2);
    EXPECT_EQ(HexString(list->head->value, 3), "01 02 03");
    EXPECT_EQ(HexString(list->head->srcMAC, 6), "00 00 00 00 00 00");
    EXPECT_EQ(list->head->responseTime, 0u);
    EXPECT_EQ(list->tail->responseTime, 42u);
    EXPECT_EQ(HexString(list->tail->srcMAC, 6), "01 02 03 04 05 06");
    EXPECT_EQ(list->head->next, list->tail);
    // Destroying a null list succeeds; adding with no list pointer at all gives BAD_ARGS.
    EXPECT_EQ(LCMPValueListDestroy(list), LCMP_ERROR_NONE);
    EXPECT_EQ(LCMPValueListDestroy(nullptr), LCMP_ERROR_NONE);
    EXPECT_EQ(LCMPValueAdd(nullptr, LCMP_VALUE_INFO, 0, nullptr), LCMP_ERROR_BAD_ARGS);
}

// Transmission type 3 is refused with a warning before any request goes out, and out is left null;
// a notify with a null value list is refused too.
TEST(LcmpExchanges, ArgumentsAreCheckedBeforeAnythingIsSent) {
    t_lcmpValueList* out = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(LCMPRead(LCMP_CONTROL_VENDOR, nullptr, nullptr, static_cast<t_lcmpTransmissionType>(3),
                       kDevice, &out),
              LCMP_ERROR_BAD_ARGS);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: LCMPReqSend - bad args #1\n");
    List empty(nullptr);
    EXPECT_EQ(LCMPNotify(LCMP_CONTROL_VENDOR, empty.get(), LCMP_MULTICAST, nullptr, nullptr, TRUE),
              LCMP_ERROR_BAD_ARGS);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
