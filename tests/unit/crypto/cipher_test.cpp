// SPDX-License-Identifier: MIT
// DES, Triple-DES-CBC, SHA-256 and CRC-32 against published known answers and OpenSSL libcrypto.
#include "crc32.h"
#include "d3des.h"
#include "legacy_hash.h"
#include "sha2_protocol_pub.h"
#include "sha2_pub.h"
#include "triple_des.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <functional>
#include <latch>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<INT8U>;

// Turns hex text into bytes. Spaces are dropped and the remaining digits are read in pairs, high
// nibble first, so "0A 1b" gives 0x0A, 0x1B. Upper and lower case both work. A trailing unpaired
// digit is dropped because the loop needs i + 1 inside the digits, and no other character is
// checked.
Bytes FromHex(std::string_view hex) {
    std::string digits;
    for (char c : hex) {
        if (c != ' ') digits.push_back(c);
    }
    // Setting bit 0x20 folds upper case onto lower case: 'B' (0x42) becomes 'b' (0x62), and 'b' -
    // 'a' + 10 gives 11.
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    Bytes out;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<INT8U>(nibble(digits[i]) << 4 | nibble(digits[i + 1])));
    }
    return out;
}

// Copies the characters as bytes with no terminating zero, so "abc" gives three bytes.
Bytes FromText(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Copies size bytes starting at offset; the caller keeps offset + size within b, as nothing here
// checks it.
Bytes Slice(const Bytes& b, std::size_t offset, std::size_t size) {
    return Bytes(b.begin() + offset, b.begin() + offset + size);
}

// Every byte is drawn from rng, so a test that seeds rng with a fixed value gets the same data on
// every run and a failure can be replayed.
Bytes RandomBytes(std::mt19937& rng, std::size_t size) {
    Bytes out(size);
    std::uniform_int_distribution<int> byte(0, 255);
    for (INT8U& b : out) b = static_cast<INT8U>(byte(rng));
    return out;
}

// ---- OpenSSL oracles -------------------------------------------------------------------------

struct CipherCtxDeleter {
    // Gives std::unique_ptr the matching OpenSSL release call, so every early return in OpenSslCbc
    // still frees the context.
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct CipherDeleter {
    void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
// Unloads a provider when the static holder in OpenSslCbc is destroyed at program exit.
struct ProviderDeleter {
    void operator()(OSSL_PROVIDER* p) const { OSSL_PROVIDER_unload(p); }
};

// Selects the enc flag passed to EVP_CipherInit_ex: 1 to encipher, 0 to decipher.
enum class Direction { Encrypt, Decrypt };

// CBC without padding through EVP; "DES-EDE3-CBC" takes K1|K2|K3, "DES-CBC" one key.
Bytes OpenSslCbc(const char* algorithm, const Bytes& key, const Bytes& iv, const Bytes& in,
                 Direction direction) {
    // Single DES lives in the legacy provider since OpenSSL 3.
    static const std::unique_ptr<OSSL_PROVIDER, ProviderDeleter> legacy(
        OSSL_PROVIDER_load(nullptr, "legacy"));
    // Once a provider is loaded by hand, OpenSSL no longer loads the default one by itself, so it
    // is loaded here too. Both statics are made on the first call and kept for the life of the
    // process.
    static const std::unique_ptr<OSSL_PROVIDER, ProviderDeleter> standard(
        OSSL_PROVIDER_load(nullptr, "default"));
    // EVP_CIPHER_fetch returns null when no loaded provider offers the algorithm.
    std::unique_ptr<EVP_CIPHER, CipherDeleter> cipher(EVP_CIPHER_fetch(nullptr, algorithm, nullptr));
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
    // A missing cipher or context is reported as a test failure and an empty result is returned,
    // so the caller's comparison fails instead of the code going on with null.
    EXPECT_TRUE(cipher && ctx) << "OpenSSL cannot provide " << algorithm;
    if (!cipher || !ctx) return {};
    const int enc = direction == Direction::Encrypt ? 1 : 0;
    EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), cipher.get(), nullptr, key.data(), iv.data(), enc), 1);
    // With padding off, the input must be whole 8-byte blocks and the output has the input's
    // length; every caller passes a multiple of 8.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // Extra room beyond the input; only the written + tail bytes are kept.
    Bytes out(in.size() + 16);
    int written = 0;
    int tail = 0;
    EXPECT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &written, in.data(), static_cast<int>(in.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx.get(), out.data() + written, &tail), 1);
    // Trims the slack so the result can compare equal to the library's output of the same length.
    out.resize(static_cast<std::size_t>(written + tail));
    return out;
}

// The documented layout of key material: K1 | K2 | K3 | IV.
Bytes OpenSslTripleDesCbc(const Bytes& material, const Bytes& in, Direction direction) {
    // Bytes 0-23 form OpenSSL's 24-byte key K1 | K2 | K3, and bytes 24-31 are the IV.
    return OpenSslCbc("DES-EDE3-CBC", Slice(material, 0, 24), Slice(material, 24, 8), in, direction);
}

Bytes OpenSslSha256(const INT8U* data, std::size_t size) {
    Bytes out(32);
    unsigned int written = 0;
    // One-shot digest; the written check confirms the full 32-byte SHA-256 output.
    EXPECT_EQ(EVP_Digest(data, size, out.data(), &written, EVP_sha256(), nullptr), 1);
    EXPECT_EQ(written, 32u);
    return out;
}

// ---- library wrappers returning copies --------------------------------------------------------

Bytes Cipher(Bytes data, const Bytes& material) {
    // data is taken by value, so the library's in-place work changes only this copy; a return of 0
    // means the call accepted its arguments.
    EXPECT_EQ(DES3CBCCipher(data.data(), static_cast<INT32S>(data.size()), material.data()), 0);
    return data;
}

Bytes Decipher(Bytes data, const Bytes& material) {
    EXPECT_EQ(DES3CBCDecipher(data.data(), static_cast<INT32S>(data.size()), material.data()), 0);
    return data;
}

Bytes Sha256(const Bytes& data) {
    Bytes out(32);
    // Hashes the whole vector in one call into a fresh 32-byte result.
    SHA256Hash(out.data(), data.data(), static_cast<INT32U>(data.size()));
    return out;
}

Bytes LegacyKeyMaterial(const Bytes& password) {
    // Filled with 0xA5 first, so the test can tell bytes LegacyHash leaves alone from bytes it
    // sets to zero.
    Bytes out(32, 0xA5);
    torav::LegacyHash(out.data(), password.data(), static_cast<INT32U>(password.size()));
    return out;
}

// ---- DES block ---------------------------------------------------------------------------------

struct DesVector {
    // Each of the three texts is 16 hex digits: one 8-byte DES block or key.
    const char* source;
    const char* key;
    const char* plain;
    const char* cipher;
};

// The last vector's key differs from the "variable key, bit 1" key only in the low bit of each
// byte, which is the DES parity bit, so it must give that vector's ciphertext.
const DesVector kDesVectors[] = {
    {"FIPS 81 ECB block 1", "0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {"FIPS 81 ECB block 2", "0123456789ABCDEF", "68652074696D6520", "6A271787AB8883F9"},
    {"FIPS 81 ECB block 3", "0123456789ABCDEF", "666F7220616C6C20", "893D51EC4B563B53"},
    {"worked example", "133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"zero ciphertext", "0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
    {"variable plaintext, bit 1", "0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"variable plaintext, bit 2", "0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {"variable plaintext, bit 3", "0101010101010101", "2000000000000000", "2E8653104F3834EA"},
    {"variable plaintext, bit 64", "0101010101010101", "0000000000000001", "166B40B44ABA4BD6"},
    {"variable key, bit 1", "8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"variable key, bit 2", "4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
    {"variable key, bit 3", "2001010101010101", "0000000000000000", "7AD16FFB79C45926"},
    {"variable key, bit 63", "0101010101010180", "0000000000000000", "9CC62DF43B6EED74"},
    {"parity bits ignored", "8000000000000000", "0000000000000000", "95A8D72813DAA94D"},
};

// Uses the register interface. deskey loads a schedule (EN0 to encipher, DE1 to decipher), and des
// then transforms one block with whatever was loaded last, so each deskey must come before its
// des.
TEST(DesBlock, KeyRegisterInterfaceMatchesKnownAnswersBothWaysAndInPlace) {
    for (const DesVector& v : kDesVectors) {
        SCOPED_TRACE(v.source);
        const Bytes key = FromHex(v.key), plain = FromHex(v.plain), cipher = FromHex(v.cipher);
        Bytes out(8);
        deskey(key.data(), EN0);
        des(plain.data(), out.data());
        EXPECT_EQ(out, cipher);

        // Deciphering with source and destination at the same address checks that des reads the
        // whole block before it writes.
        Bytes inPlace = cipher;
        deskey(key.data(), DE1);
        des(inPlace.data(), inPlace.data());
        EXPECT_EQ(inPlace, plain);
    }
}

TEST(DesBlock, ExplicitScheduleMatchesKnownAnswersBothWays) {
    for (const DesVector& v : kDesVectors) {
        SCOPED_TRACE(v.source);
        const Bytes key = FromHex(v.key), plain = FromHex(v.plain), cipher = FromHex(v.cipher);
        // These schedules are values held by the caller, so both directions exist side by side
        // without touching the register.
        const auto encipher = torav::DesKeyScheduleMake(key.data(), torav::DesDirection::Encipher);
        const auto decipher = torav::DesKeyScheduleMake(key.data(), torav::DesDirection::Decipher);
        Bytes block = plain;
        torav::DesTransform(block.data(), block.data(), encipher);
        EXPECT_EQ(block, cipher);
        torav::DesTransform(block.data(), block.data(), decipher);
        EXPECT_EQ(block, plain);
    }
}

// cpkey copies the loaded register into a caller array and usekey loads it back, so a schedule can
// be saved and restored without recomputing it.
TEST(DesBlock, SavedScheduleReloadsAndTheRegisterIsPerThread) {
    const DesVector& first = kDesVectors[0];
    const DesVector& second = kDesVectors[3];
    const Bytes firstKey = FromHex(first.key), secondKey = FromHex(second.key);
    const Bytes plain = FromHex(first.plain);
    Bytes out(8);

    std::array<INT32U, kDesKeyRegisterWords> saved{};
    deskey(firstKey.data(), EN0);
    cpkey(saved.data());
    // Loading another key first makes sure the result below comes from usekey and not from a
    // register that still holds the first key.
    deskey(secondKey.data(), EN0);
    usekey(saved.data());
    des(plain.data(), out.data());
    EXPECT_EQ(out, FromHex(first.cipher));

    // Another thread loading its own key must not change what this thread enciphers with.
    Bytes otherOut(8);
    // The thread loads the second key into its own register. After join, this thread's register
    // must still hold the first key restored by usekey.
    std::thread other([&] {
        deskey(secondKey.data(), EN0);
        const Bytes otherPlain = FromHex(second.plain);
        des(otherPlain.data(), otherOut.data());
    });
    other.join();
    EXPECT_EQ(otherOut, FromHex(second.cipher));
    // Same block again: a register shared across threads would now encipher with the second key
    // and give the wrong ciphertext.
    des(plain.data(), out.data());
    EXPECT_EQ(out, FromHex(first.cipher));
}

// ---- Triple-DES-CBC: known answers -------------------------------------------------------------

// The three-key example of the Triple-DES standard is given in ECB. Feeding CBC the plaintext
// blocks XORed with the previous published ciphertext block (the IV for the first) must give
// the published ciphertext blocks again.
TEST(TripleDesCbc, ThreeDistinctKeysGiveThePublishedCiphertext) {
    const Bytes keys = FromHex("0123456789ABCDEF 23456789ABCDEF01 456789ABCDEF0123");
    const Bytes plain = FromText("The qufck brown fox jump");
    const Bytes cipher = FromHex("A826FD8CE53B855F CCE21C8112256FE6 68D5C05DD9B6B900");
    // Runs once with a zero IV and once with a nonzero one, showing that the IV enters only the
    // first block.
    for (const char* ivHex : {"0000000000000000", "F0E1D2C3B4A59687"}) {
        SCOPED_TRACE(ivHex);
        const Bytes iv = FromHex(ivHex);
        const Bytes material = Concat({keys, iv});
        Bytes chainedPlain = plain;
        // CBC XORs each plaintext block with the previous ciphertext block (the IV for block 0)
        // before enciphering. XORing the same value in beforehand cancels that, so each block is
        // enciphered as in ECB. For byte 10 the partner is cipher[2], byte 2 of the first
        // ciphertext block.
        for (std::size_t i = 0; i < chainedPlain.size(); ++i) {
            chainedPlain[i] ^= i < 8 ? iv[i] : cipher[i - 8];
        }
        EXPECT_EQ(Cipher(chainedPlain, material), cipher);
        EXPECT_EQ(Decipher(cipher, material), chainedPlain);
    }
}

TEST(TripleDesCbc, EqualKeysGiveThePublishedSingleDesCbcAnswer) {
    const Bytes key = FromHex("0123456789ABCDEF");
    // With K1 = K2 = K3, encipher-decipher-encipher cancels its first two steps, so the result is
    // single DES-CBC with that key and IV.
    const Bytes material = Concat({key, key, key, FromHex("1234567890ABCDEF")});
    const Bytes plain = FromText("Now is the time for all ");
    const Bytes cipher = FromHex("E5C7CDDE872BF27C 43E934008C389C0F 683788499A7C05F6");
    EXPECT_EQ(Cipher(plain, material), cipher);
    EXPECT_EQ(Decipher(cipher, material), plain);
}

// ---- Triple-DES-CBC: OpenSSL as oracle on random data ------------------------------------------

enum class MaterialKind { DistinctKeys, EqualKeys, ZeroIv };

struct OracleCase {
    const char* name;
    MaterialKind kind;
};

// Makes 32 bytes of key material. EqualKeys copies bytes 0-7 over 8-15 and 16-23, and ZeroIv
// clears bytes 24-31. DistinctKeys leaves three random keys, which are distinct with overwhelming
// likelihood but not checked.
Bytes MakeMaterial(std::mt19937& rng, MaterialKind kind) {
    Bytes material = RandomBytes(rng, 32);
    if (kind == MaterialKind::EqualKeys) {
        std::copy_n(material.begin(), 8, material.begin() + 8);
        std::copy_n(material.begin(), 8, material.begin() + 16);
    }
    if (kind == MaterialKind::ZeroIv) std::fill_n(material.begin() + 24, 8, 0);
    return material;
}

TEST(TripleDesCbc, MatchesOpenSslOnRandomDataAndKeys) {
    const OracleCase cases[] = {
        {"three distinct keys", MaterialKind::DistinctKeys},
        {"K1 = K2 = K3", MaterialKind::EqualKeys},
        {"zero IV", MaterialKind::ZeroIv},
    };
    // Fixed seed, so every run uses the same keys and data and a failing round can be replayed.
    std::mt19937 rng(20240611);
    // Between 1 and 200 blocks, that is 8 to 1600 bytes per round.
    std::uniform_int_distribution<int> blocks(1, 200);
    for (const OracleCase& c : cases) {
        for (int round = 0; round < 40; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            const Bytes material = MakeMaterial(rng, c.kind);
            const Bytes data = RandomBytes(rng, 8 * static_cast<std::size_t>(blocks(rng)));
            EXPECT_EQ(Cipher(data, material), OpenSslTripleDesCbc(material, data, Direction::Encrypt));
            // Deciphering random data needs no prior enciphering: CBC deciphering is defined for
            // any whole-block input, so the library and OpenSSL must agree on it too.
            EXPECT_EQ(Decipher(data, material), OpenSslTripleDesCbc(material, data, Direction::Decrypt));
            if (c.kind == MaterialKind::EqualKeys) {
                const Bytes k1 = Slice(material, 0, 8), iv = Slice(material, 24, 8);
                // With equal keys the library must also match single DES-CBC under K1 with the
                // same IV.
                EXPECT_EQ(Cipher(data, material), OpenSslCbc("DES-CBC", k1, iv, data, Direction::Encrypt));
            }
        }
    }
}

// A key is made once per exchange and serves all its calls: each call must start from the key
// material's chaining block, whatever the calls before it were, at every length around the width of
// the side-by-side deciphering.
TEST(TripleDesCbc, OneKeyServesManyCallsInBothDirections) {
    std::mt19937 rng(77);
    const Bytes material = RandomBytes(rng, 32);
    // The key is built from the material once, and every call below reuses it.
    const torav::TripleDesKey key(material.data());
    // Lengths run from one block to one past twice kDesLanes, covering inputs shorter than, equal
    // to and longer than whole batches of lane-width blocks.
    for (std::size_t blocks = 1; blocks <= 2 * torav::kDesLanes + 1; ++blocks) {
        SCOPED_TRACE(blocks);
        const Bytes data = RandomBytes(rng, 8 * blocks);
        Bytes enciphered = data, deciphered = data;
        // Enciphering and deciphering both start from the original data and both compare with
        // OpenSSL using the material's IV, so each call must restart the chain.
        ASSERT_TRUE(key.CbcEncipher(enciphered.data(), enciphered.size()));
        ASSERT_TRUE(key.CbcDecipher(deciphered.data(), deciphered.size()));
        EXPECT_EQ(enciphered, OpenSslTripleDesCbc(material, data, Direction::Encrypt));
        EXPECT_EQ(deciphered, OpenSslTripleDesCbc(material, data, Direction::Decrypt));
    }
    // 12 bytes is not a whole number of blocks, so the call fails and must leave all 12 bytes as
    // they were.
    Bytes partial(12, 0x42);
    EXPECT_FALSE(key.CbcDecipher(partial.data(), partial.size()));
    EXPECT_EQ(partial, Bytes(12, 0x42));
}

// ---- key material from passwords ---------------------------------------------------------------

struct LegacyCase {
    const char* password;
    const char* keyBytes;  // bytes 0-23; bytes 24-31 are always zero
};

TEST(KeyMaterial, LegacyHashLayoutAndCipherMatchOpenSsl) {
    // The expected bytes show the rule. The password repeats until 24 bytes are filled, so "abc"
    // appears eight times. A 24-byte password is used as it is, and a longer one is cut after 24.
    // An empty password gives 24 zero bytes, marked by nullptr.
    const LegacyCase cases[] = {
        {"", nullptr},
        {"abc", "abcabcabcabcabcabcabcabc"},
        {"pass1234", "pass1234pass1234pass1234"},
        {"abcdefghijklmnopqrstuvwx", "abcdefghijklmnopqrstuvwx"},
        {"abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrstuvwx"},
    };
    std::mt19937 rng(7);
    const Bytes data = RandomBytes(rng, 96);
    for (const LegacyCase& c : cases) {
        SCOPED_TRACE(std::string("password \"") + c.password + "\"");
        const Bytes material = LegacyKeyMaterial(FromText(c.password));
        const Bytes expectedKeys = c.keyBytes ? FromText(c.keyBytes) : Bytes(24, 0);
        // Bytes 24-31, the IV, must be zero, overwriting the 0xA5 fill from LegacyKeyMaterial.
        EXPECT_EQ(material, Concat({expectedKeys, Bytes(8, 0)}));

        EXPECT_EQ(Cipher(data, material), OpenSslTripleDesCbc(material, data, Direction::Encrypt));
        EXPECT_EQ(Decipher(data, material), OpenSslTripleDesCbc(material, data, Direction::Decrypt));
    }
    // Eight characters fill K1, K2 and K3 alike: single DES-CBC with a zero IV.
    const Bytes material = LegacyKeyMaterial(FromText("pass1234"));
    EXPECT_EQ(Cipher(data, material),
              OpenSslCbc("DES-CBC", FromText("pass1234"), Bytes(8, 0), data, Direction::Encrypt));
}

TEST(KeyMaterial, Sha256DigestSplitsIntoThreeKeysAndTheIv) {
    std::mt19937 rng(11);
    const Bytes data = RandomBytes(rng, 1400);
    // A SHA-256 digest is exactly 32 bytes, so every password, including the empty one, yields
    // three keys and an IV.
    for (const char* password : {"", "a", "admin", "a much longer device password of 40 bytes"}) {
        SCOPED_TRACE(password);
        const Bytes text = FromText(password);
        const Bytes material = Sha256(text);
        // ASSERT ends this test at a wrong digest, since the cipher comparisons would then say
        // nothing.
        ASSERT_EQ(material, OpenSslSha256(text.data(), text.size()));
        const Bytes keys = Slice(material, 0, 24), iv = Slice(material, 24, 8);
        EXPECT_EQ(Cipher(data, material), OpenSslCbc("DES-EDE3-CBC", keys, iv, data, Direction::Encrypt));
        EXPECT_EQ(Decipher(data, material), OpenSslCbc("DES-EDE3-CBC", keys, iv, data, Direction::Decrypt));
    }
}

// ---- Triple-DES-CBC: arguments and CBC properties ----------------------------------------------

TEST(TripleDesCbc, RefusedArgumentsLeaveTheBufferUnchanged) {
    // One refused call: the length passed, and whether data or key is replaced by null.
    struct Refusal {
        const char* name;
        INT32S length;
        bool nullData;
        bool nullKey;
    };
    // Each case must return -1: lengths that are not multiples of 8, negative lengths including
    // INT32_MIN, and null pointers.
    const Refusal refusals[] = {
        {"length 12", 12, false, false},   {"length 7", 7, false, false},
        {"length -8", -8, false, false},   {"length INT32_MIN", INT32_MIN, false, false},
        {"null data", 16, true, false},    {"null key", 16, false, true},
    };
    const Bytes material = FromHex("0123456789ABCDEF 23456789ABCDEF01 456789ABCDEF0123 0011223344556677");
    std::mt19937 rng(3);
    const Bytes original = RandomBytes(rng, 24);
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        // Both functions share one signature, so each refusal is checked for enciphering and for
        // deciphering through a function pointer.
        for (auto* operation : {&DES3CBCCipher, &DES3CBCDecipher}) {
            Bytes buffer = original;
            INT8U* data = r.nullData ? nullptr : buffer.data();
            const INT8U* key = r.nullKey ? nullptr : material.data();
            EXPECT_EQ(operation(data, r.length, key), -1);
            EXPECT_EQ(buffer, original);
        }
    }
    // Length 0 is accepted, returns 0, and changes nothing.
    for (auto* operation : {&DES3CBCCipher, &DES3CBCDecipher}) {
        Bytes buffer = original;
        EXPECT_EQ(operation(buffer.data(), 0, material.data()), 0);
        EXPECT_EQ(buffer, original);
    }
}

TEST(TripleDesCbc, DecipherUndoesCipherAndEqualBlocksDiffer) {
    std::mt19937 rng(5);
    const Bytes material = RandomBytes(rng, 32);
    for (std::size_t size : {8u, 16u, 24u, 1400u, 4096u}) {
        SCOPED_TRACE(size);
        const Bytes data = RandomBytes(rng, size);
        const Bytes enciphered = Cipher(data, material);
        // A ciphertext equal to its random plaintext would almost surely mean the call did
        // nothing.
        EXPECT_NE(enciphered, data);
        EXPECT_EQ(Decipher(enciphered, material), data);
    }
    // CBC makes equal plaintext blocks differ, because the second block is XORed with the first
    // ciphertext block before enciphering.
    const Bytes twoEqualBlocks(16, 0x42);
    const Bytes enciphered = Cipher(twoEqualBlocks, material);
    EXPECT_NE(Slice(enciphered, 0, 8), Slice(enciphered, 8, 8));
}

// Each thread enciphers and deciphers with its own key; any working state shared between the
// two calls would corrupt one thread's blocks with the other's keys.
TEST(TripleDesCbc, ConcurrentCallsOnTwoThreadsMatchSequentialResults) {
    constexpr int kThreads = 2;
    constexpr int kRounds = 150;
    std::mt19937 rng(13);
    struct Work {
        Bytes material;
        std::vector<Bytes> inputs, enciphered, deciphered;
    };
    std::array<Work, kThreads> work;
    for (Work& w : work) {
        w.material = RandomBytes(rng, 32);
        for (int i = 0; i < kRounds; ++i) {
            w.inputs.push_back(RandomBytes(rng, 1400));
            // Expected results are computed on this thread before any other thread starts.
            w.enciphered.push_back(Cipher(w.inputs.back(), w.material));
            w.deciphered.push_back(Decipher(w.inputs.back(), w.material));
        }
    }

    std::array<int, kThreads> mismatches{};
    // Each thread waits at the latch until both have arrived, so their calls overlap instead of
    // running one after the other.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const Work& w = work[t];
            start.arrive_and_wait();
            for (int i = 0; i < kRounds; ++i) {
                Bytes a = w.inputs[i];
                Bytes b = w.inputs[i];
                DES3CBCCipher(a.data(), static_cast<INT32S>(a.size()), w.material.data());
                DES3CBCDecipher(b.data(), static_cast<INT32S>(b.size()), w.material.data());
                // Mismatches are counted per thread and checked after join, so each thread writes
                // only its own counter.
                if (a != w.enciphered[i] || b != w.deciphered[i]) ++mismatches[t];
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(mismatches, (std::array<int, kThreads>{}));
}

// ---- SHA-256 -----------------------------------------------------------------------------------

struct ShaVector {
    const char* name;
    std::string message;
    const char* digest;
};

// The last message is one million bytes, spanning many 64-byte blocks.
const ShaVector kShaVectors[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"one million a", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, OneCallGivesThePublishedDigests) {
    for (const ShaVector& v : kShaVectors) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(Sha256(FromText(v.message)), FromHex(v.digest));
    }
    Bytes out(32);
    // A null pointer with length 0 must hash as the empty message.
    SHA256Hash(out.data(), nullptr, 0);
    EXPECT_EQ(out, FromHex(kShaVectors[0].digest));
}

TEST(Sha256, UpdatesOfOddSizesGiveThePublishedDigests) {
    // Sizes cycle around the 64-byte block. 63, 64 and 65 straddle a block edge, and 55, 56 and 57
    // straddle the point where the 0x80 byte and the 8-byte length stop fitting in the current
    // block (55 + 1 + 8 = 64).
    const int pieceSizes[] = {1, 63, 64, 65, 7, 128, 997, 55, 56, 57};
    for (const ShaVector& v : kShaVectors) {
        SCOPED_TRACE(v.name);
        sha2_context ctx;
        sha2_starts(&ctx);
        const auto* data = reinterpret_cast<const INT8U*>(v.message.data());
        std::size_t offset = 0;
        for (std::size_t i = 0; offset < v.message.size(); ++i) {
            // The sizes repeat in turn and the last piece is cut to what remains, so the pieces
            // always add up to the message.
            const std::size_t piece = std::min<std::size_t>(pieceSizes[i % std::size(pieceSizes)],
                                                            v.message.size() - offset);
            sha2_update(&ctx, data + offset, static_cast<int>(piece));
            offset += piece;
        }
        Bytes out(32);
        sha2_finish(&ctx, out.data());
        EXPECT_EQ(out, FromHex(v.digest));
    }
}

TEST(Sha256, MatchesOpenSslAroundEveryPaddingBoundary) {
    std::mt19937 rng(17);
    // Sizes 0 to 300 pass every block boundary up to 256 and the 55/56 padding point of each
    // block.
    for (std::size_t size = 0; size <= 300; ++size) {
        SCOPED_TRACE(size);
        const Bytes data = RandomBytes(rng, size);
        const Bytes expected = OpenSslSha256(data.data(), data.size());
        EXPECT_EQ(Sha256(data), expected);

        // The same bytes in two updates split at a random point.
        const std::size_t split = std::uniform_int_distribution<std::size_t>(0, size)(rng);
        sha2_context ctx;
        sha2_starts(&ctx);
        sha2_update(&ctx, data.data(), static_cast<int>(split));
        sha2_update(&ctx, data.data() + split, static_cast<int>(size - split));
        Bytes out(32);
        sha2_finish(&ctx, out.data());
        EXPECT_EQ(out, expected);
    }
}

// ---- CRC-32 ------------------------------------------------------------------------------------

TEST(Crc32, CheckValueAndRunningRegister) {
    const Bytes digits = FromText("123456789");
    // The standard check value 0xCBF43926, complemented: the register comes out without final XOR.
    EXPECT_EQ(crc32(digits.data(), 9, 0xFFFFFFFFu), 0x340BC6D9u);
    // The register returned by one call is the starting value of the next, so hashing in two parts
    // must give the one-call result; splits 0 and 9 include a zero-length call.
    for (INT32U split = 0; split <= 9; ++split) {
        SCOPED_TRACE(split);
        const INT32U first = crc32(digits.data(), split, 0xFFFFFFFFu);
        EXPECT_EQ(crc32(digits.data() + split, 9 - split, first), 0x340BC6D9u);
    }
}

TEST(Crc32, GeneratingTheTableReproducesTheBuiltInOne) {
    // The built-in table is copied and one entry checked, so the comparison after crc32_gen cannot
    // pass between two empty tables.
    const std::array<INT32U, 256> before = crc32_table;
    EXPECT_EQ(before[1], 0x77073096u);
    crc32_gen();
    EXPECT_EQ(crc32_table, before);
}

}  // namespace
