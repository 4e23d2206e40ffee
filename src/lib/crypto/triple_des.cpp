#include "triple_des.h"

#include "d3des.h"

namespace {

constexpr INT32S kBlockSize = 8;

bool ArgumentsValid(const INT8U* data, INT32S length, const INT8U* key) {
    return data != nullptr && key != nullptr && length >= 0 && (length & (kBlockSize - 1)) == 0;
}

INT64U LoadBlock(const INT8U* in) {
    INT64U v = 0;
    for (int i = 0; i < kBlockSize; ++i) v = (v << 8) | in[i];
    return v;
}

void StoreBlock(INT64U v, INT8U* out) {
    for (int i = kBlockSize - 1; i >= 0; --i) {
        out[i] = static_cast<INT8U>(v);
        v >>= 8;
    }
}

struct KeyMaterial {
    const INT8U* k1;
    const INT8U* k2;
    const INT8U* k3;
    INT64U iv;
};

KeyMaterial SplitKeyMaterial(const INT8U* key) {
    return {key, key + 8, key + 16, LoadBlock(key + 24)};
}

}  // namespace

INT32S DES3CBCCipher(INT8U* data, INT32S length, const INT8U* key) {
    using torav::DesDirection;
    if (!ArgumentsValid(data, length, key)) return -1;
    const KeyMaterial material = SplitKeyMaterial(key);
    const torav::DesKeySchedule first = torav::DesKeyScheduleMake(material.k1, DesDirection::Encipher);
    const torav::DesKeySchedule second = torav::DesKeyScheduleMake(material.k2, DesDirection::Decipher);
    const torav::DesKeySchedule third = torav::DesKeyScheduleMake(material.k3, DesDirection::Encipher);

    INT64U chain = material.iv;
    for (INT32S offset = 0; offset < length; offset += kBlockSize) {
        INT64U block = LoadBlock(data + offset) ^ chain;
        block = torav::DesTransform(block, first);
        block = torav::DesTransform(block, second);
        block = torav::DesTransform(block, third);
        StoreBlock(block, data + offset);
        chain = block;
    }
    return 0;
}

INT32S DES3CBCDecipher(INT8U* data, INT32S length, const INT8U* key) {
    using torav::DesDirection;
    if (!ArgumentsValid(data, length, key)) return -1;
    const KeyMaterial material = SplitKeyMaterial(key);
    const torav::DesKeySchedule first = torav::DesKeyScheduleMake(material.k3, DesDirection::Decipher);
    const torav::DesKeySchedule second = torav::DesKeyScheduleMake(material.k2, DesDirection::Encipher);
    const torav::DesKeySchedule third = torav::DesKeyScheduleMake(material.k1, DesDirection::Decipher);

    INT64U chain = material.iv;
    for (INT32S offset = 0; offset < length; offset += kBlockSize) {
        const INT64U cipherBlock = LoadBlock(data + offset);
        INT64U block = torav::DesTransform(cipherBlock, first);
        block = torav::DesTransform(block, second);
        block = torav::DesTransform(block, third);
        StoreBlock(block ^ chain, data + offset);
        chain = cipherBlock;
    }
    return 0;
}
