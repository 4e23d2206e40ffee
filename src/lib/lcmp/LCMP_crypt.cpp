// SPDX-License-Identifier: MIT
// Triple-DES protection of LCMP values: key material from the password, enciphering of a request
// after its marker value.
#include <cstring>

#include "LCMP_comm_private.h"
#include "byte_io.h"
#include "legacy_hash.h"
#include "sha2_pub.h"
#include "triple_des.h"

namespace torav::lcmp {

namespace {

// Key material lives only while the key schedules are made from it.
class KeyMaterial {
public:
    // Zeroes the key material through a volatile pointer as the object goes out of scope, so every
    // return path of KeyMake, the failing one included, wipes the bytes the hash wrote.
    ~KeyMaterial() {
        volatile INT8U* bytes = key;
        for (std::size_t i = 0; i < sizeof key; ++i) bytes[i] = 0;
    }
    INT8U key[kKeyMaterialSize] = {};
};

}  // namespace

// Writes the type byte, then the 16-bit little-endian length. With no bytes behind a nonzero
// length, it writes that many zeros so the body keeps the length it announced. False as soon as
// the writer runs out of room.
bool ValueWrite(ByteWriter& writer, const t_lcmpValue& value) {
    if (!writer.WriteU8(static_cast<INT8U>(value.type)) || !writer.WriteLe16(value.valueLength))
        return false;
    if (value.valueLength > 0 && value.value != nullptr)
        return writer.WriteBytes({value.value, value.valueLength});
    return writer.Fill(0, value.valueLength);
}

bool GetKey(const CHAR* password, INT8U* key, t_lcmpEncryptionHash hashType) {
    if (password == nullptr || key == nullptr) return false;
    const auto* bytes = reinterpret_cast<const INT8U*>(password);
    const auto length = static_cast<INT32U>(std::strlen(password));
    // The libpcap build accepts any hash in [LCMP_HASH_SHA256, LCMP_HASH_LAST) but always derives
    // the legacy hash, so a caller naming SHA-256 gets legacy key material there.
    if constexpr (!kDialect.sha256Keys) {
        // GenerateDefaultHash: the only key material of the libpcap build.
        if (hashType < LCMP_HASH_SHA256 || hashType >= LCMP_HASH_LAST) return false;
        LegacyHash(key, bytes, length);
        return true;
    }
    switch (hashType) {
        case LCMP_HASH_SHA256:
            SHA256Hash(key, bytes, length);
            return true;
        case LCMP_HASH_LEGACY:
            LegacyHash(key, bytes, length);
            return true;
        default:
            return false;
    }
}

// Only a value after the last marker counts: a later marker resets valueAfter. For example, [INFO,
// marker, A] gives true, while [marker, A, marker] gives false because nothing follows the second
// marker.
bool RequestEnciphers(const t_lcmpValueList* values, const t_lcmpEncryptionConf* encryptionConf) {
    if (encryptionConf == nullptr || values == nullptr) return false;
    bool markerMet = false, valueAfter = false;  // a value after the last marker
    for (const t_lcmpValue* v = values->head; v != nullptr; v = v->next) {
        if (v->type == encryptionConf->encryptAfterThisValue) {
            markerMet = true;
            valueAfter = false;
        } else if (markerMet) {
            valueAfter = true;
        }
    }
    return valueAfter;
}

// GetKey fills the material and TripleDesKey builds its schedules from it; the material is wiped
// when this returns.
std::optional<TripleDesKey> KeyMake(const CHAR* password, t_lcmpEncryptionHash hashType) {
    KeyMaterial material;
    if (!GetKey(password, material.key, hashType)) return std::nullopt;
    return TripleDesKey(material.key);
}

t_lcmpErrorCode RequestBodyCompose(t_lcmpControlCode controlCode, const INT8U hostMAC[6],
                                   INT16U transactionId, const t_lcmpValueList* values,
                                   const t_lcmpEncryptionConf* encryptionConf,
                                   std::vector<INT8U>& body, const TripleDesKey* key) {
    // Each value takes 3 wire bytes (type and 16-bit length) plus its bytes.
    std::size_t valuesLength = 0;
    for (const t_lcmpValue* v = values ? values->head : nullptr; v != nullptr; v = v->next)
        valuesLength += std::size_t(v->valueLength) + 3;
    // The values length is a 16-bit field and the whole body goes out as one 16-bit MMPL length.
    if (kRequestHeaderLength + valuesLength + 7 > 0xFFFF) return LCMP_ERROR_BAD_ARGS;
    // The 7 spare zero bytes leave room to pad the enciphered tail up to a whole 8-byte block;
    // they are cut off again by the resize at the end.
    body.assign(kRequestHeaderLength + valuesLength + 7, 0);

    ByteWriter writer(body);
    writer.WriteU8(static_cast<INT8U>(controlCode));
    writer.WriteBytes({hostMAC, 6});
    writer.WriteLe16(static_cast<INT16U>(valuesLength));
    writer.WriteLe16(transactionId);
    std::size_t markerLengthAt = 0, encipherFrom = 0;
    bool markerFound = false;
    for (const t_lcmpValue* v = values ? values->head : nullptr; v != nullptr; v = v->next) {
        // Skips the type byte so the offset points at the marker's length field, which is
        // rewritten after enciphering. Each later marker overwrites it, so the last marker wins,
        // as in RequestEnciphers.
        const std::size_t lengthAt = writer.Position() + 1;
        ValueWrite(writer, *v);
        if (encryptionConf != nullptr && v->type == encryptionConf->encryptAfterThisValue) {
            markerFound = true;
            markerLengthAt = lengthAt;
            encipherFrom = writer.Position();
        }
    }
    const std::size_t end = writer.Position();
    std::size_t padded = end;
    if (markerFound && encipherFrom < end) {
        std::size_t n = end - encipherFrom;
        // Rounds up to whole 8-byte blocks, for example 13 bytes become 13 + 3 = 16. The padding
        // bytes are the zeros left by body.assign.
        n += (8 - n % 8) % 8;
        std::optional<TripleDesKey> own;
        if (key == nullptr) {
            own = KeyMake(encryptionConf->password, encryptionConf->hashType);
            if (!own) return LCMP_ERROR_SEND_PACKET;
            key = &*own;
        }
        if (!key->CbcEncipher(body.data() + encipherFrom, n)) return LCMP_ERROR_SEND_PACKET;
        ByteWriter length(body);
        length.Seek(markerLengthAt);
        // The marker's length becomes its original length plus the enciphered bytes, padding
        // included.
        length.WriteLe16(static_cast<INT16U>(encryptionConf->originalValueLength + n));
        padded = encipherFrom + n;
    }
    // Without enciphering, padded equals end, which drops the 7 spare bytes; with it, the body
    // ends after the last cipher block.
    body.resize(padded);
    return LCMP_ERROR_NONE;
}

}  // namespace torav::lcmp
