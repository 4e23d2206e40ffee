// SPDX-License-Identifier: MIT
#include "triple_des.h"

namespace {

constexpr std::size_t kBlockSize = 8;

// Checked before a TripleDesKey is built, since its constructor reads 32 bytes from `key`, and a
// negative length would otherwise become a huge size_t.
bool ArgumentsValid(const INT8U* data, INT32S length, const INT8U* key) {
    return data != nullptr && key != nullptr && length >= 0 && length % INT32S(kBlockSize) == 0;
}

}  // namespace

namespace torav {

// Reads the three 8-byte DES keys at offsets 0, 8 and 16, and the initial chaining block at offset
// 24.
TripleDesKey::TripleDesKey(const INT8U* material)
    : k1Encipher_(DesKeyScheduleMake(material, DesDirection::Encipher)),
      k2Encipher_(DesKeyScheduleMake(material + 8, DesDirection::Encipher)),
      k3Encipher_(DesKeyScheduleMake(material + 16, DesDirection::Encipher)),
      iv_(DesBlockLoad(material + 24)) {
    k1Decipher_ = DesKeyScheduleReverse(k1Encipher_);
    k2Decipher_ = DesKeyScheduleReverse(k2Encipher_);
    k3Decipher_ = DesKeyScheduleReverse(k3Encipher_);
}

TripleDesKey::~TripleDesKey() {
    for (DesKeySchedule* schedule :
         {&k1Encipher_, &k2Encipher_, &k3Encipher_, &k1Decipher_, &k2Decipher_, &k3Decipher_}) {
        // Volatile stores are kept even though nothing reads these words afterwards.
        volatile INT32U* words = schedule->data();
        for (std::size_t i = 0; i < schedule->size(); ++i) words[i] = 0;
    }
    volatile INT64U* iv = &iv_;
    *iv = 0;
}

bool TripleDesKey::CbcEncipher(INT8U* data, std::size_t length) const {
    if (data == nullptr || length % kBlockSize != 0) return false;
    // EDE: encipher with K1, decipher with K2, encipher with K3.
    const TripleDesSchedules schedules = {&k1Encipher_, &k2Decipher_, &k3Encipher_};
    INT64U chain = iv_;
    for (std::size_t offset = 0; offset < length; offset += kBlockSize) {
        // Each plaintext block is XORed with the previous ciphertext block (the IV for the first),
        // and its ciphertext becomes the next chain value.
        chain = TripleDesTransform(DesBlockLoad(data + offset) ^ chain, schedules);
        DesBlockStore(chain, data + offset);
    }
    return true;
}

bool TripleDesKey::CbcDecipher(INT8U* data, std::size_t length) const {
    if (data == nullptr || length % kBlockSize != 0) return false;
    // The enciphering order reversed: decipher with K3, encipher with K2, decipher with K1.
    const TripleDesSchedules schedules = {&k3Decipher_, &k2Encipher_, &k1Decipher_};
    INT64U chain = iv_;
    std::size_t offset = 0;
    // Every ciphertext block is known up front, so several are deciphered side by side.
    for (; length - offset >= kDesLanes * kBlockSize; offset += kDesLanes * kBlockSize) {
        INT64U cipherBlocks[kDesLanes], blocks[kDesLanes];
        for (std::size_t lane = 0; lane < kDesLanes; ++lane)
            blocks[lane] = cipherBlocks[lane] = DesBlockLoad(data + offset + lane * kBlockSize);
        TripleDesTransform(blocks, schedules);
        for (std::size_t lane = 0; lane < kDesLanes; ++lane) {
            DesBlockStore(blocks[lane] ^ chain, data + offset + lane * kBlockSize);
            chain = cipherBlocks[lane];
        }
    }
    for (; offset < length; offset += kBlockSize) {
        const INT64U cipherBlock = DesBlockLoad(data + offset);
        DesBlockStore(TripleDesTransform(cipherBlock, schedules) ^ chain, data + offset);
        chain = cipherBlock;
    }
    return true;
}

}  // namespace torav

INT32S DES3CBCCipher(INT8U* data, INT32S length, const INT8U* key) {
    if (!ArgumentsValid(data, length, key)) return -1;
    // Builds and wipes all six schedules on every call; repeated calls under one key can keep a
    // TripleDesKey instead.
    return torav::TripleDesKey(key).CbcEncipher(data, std::size_t(length)) ? 0 : -1;
}

INT32S DES3CBCDecipher(INT8U* data, INT32S length, const INT8U* key) {
    if (!ArgumentsValid(data, length, key)) return -1;
    return torav::TripleDesKey(key).CbcDecipher(data, std::size_t(length)) ? 0 : -1;
}
