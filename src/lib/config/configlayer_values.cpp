// SPDX-License-Identifier: MIT
// Vendor values of the configuration layer: building read and write requests, reading answers.
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "byte_io.h"
#include "configlayer.h"
#include "configlayer_private.h"

namespace {

// Sent unchanged as the INFO value at the head of every request.
constexpr INT8U kInfoValue[5] = {0x71, 0x3A, 0x02, 0x00, 0x00};
// The control byte of an item: a parameter name, a value, or a device error.
constexpr INT8U kNameControl = 1;
constexpr INT8U kValueControl = 0;
constexpr INT8U kErrorControl = 2;
// Every item is a 16-bit little-endian length, a control byte, a type byte and then its payload.
constexpr std::size_t kItemHeaderLength = 4;  // length (2), control, type
// Only this many leading bytes of an error item's payload are read.
constexpr std::size_t kErrorValueLength = 4;
// Discovery treats a value answer for this name that carries a MAC address as one device.
constexpr const CHAR* kDiscoveryName = "SYSTEM.PRODUCTION.MAC_ADDR";
constexpr std::size_t kMaxDiscoveredDevices = 255;

// One item of a vendor value: the payload is a view into the value.
struct Item {
    INT8U control = 0;
    INT8U type = 0;
    // Points into the received value, so it is only valid while that value lives.
    std::span<const INT8U> payload;
};

// An item's length field counts its control and type bytes, so anything below 2 is malformed.
bool ReadItem(torav::ByteReader& value, Item& item) {
    INT16U length = 0;
    // For example, a length of 6 gives control, type and a 4-byte payload.
    if (!value.ReadLe16(length) || length < 2) return false;
    // ReadView fails when fewer bytes remain than the length promises, so a cut item is rejected
    // rather than read past.
    return value.ReadU8(item.control) && value.ReadU8(item.type) && value.ReadView(length - 2u, item.payload);
}

bool WriteItem(torav::ByteWriter& value, INT8U control, INT8U type, std::span<const INT8U> payload) {
    // The length field adds 2 for control and type, so payloads above 65533 bytes cannot be
    // encoded.
    if (payload.size() > 0xFFFFu - 2u) return false;
    return value.WriteLe16(static_cast<INT16U>(payload.size() + 2)) && value.WriteU8(control) &&
           value.WriteU8(type) && value.WriteBytes(payload);
}

// The terminating NUL is not part of the bytes, so names go on the wire without it.
std::span<const INT8U> TextBytes(const CHAR* text) {
    return {reinterpret_cast<const INT8U*>(text), std::strlen(text)};
}

// The payload has no terminator, so the string is built from its explicit size.
std::string ItemText(const Item& item) {
    return {reinterpret_cast<const char*>(item.payload.data()), item.payload.size()};
}

}  // namespace

// A name the request format cannot carry is refused, never cut.
bool ConfiglayerNameFits(const CHAR* name) {
    const std::size_t length = std::strlen(name);
    // A name of exactly CONFIGLAYER_MAX_NAME_LENGTH characters still fits.
    if (length <= CONFIGLAYER_MAX_NAME_LENGTH) return true;
    // Only the first 40 characters of the name are printed.
    std::fprintf(stderr, "Error: parameter name of %zu characters is longer than %zu (%.40s...)\n", length,
                 CONFIGLAYER_MAX_NAME_LENGTH, name);
    return false;
}

bool ConfiglayerNamesFit(const t_configlayerParam* params) {
    for (const t_configlayerParam* param = params; param != nullptr; param = param->next) {
        if (!ConfiglayerNameFits(param->name)) return false;
    }
    return true;
}

namespace {

// INFO and DATAMODEL, the head of every request.
bool AddRequestHead(BOOLEAN private_, t_lcmpValueList** valueList) {
    // Any value other than FALSE selects the private data model.
    const INT8U model = private_ != FALSE ? LCMP_VENDOR_KALDOR_DATAMODEL_CONFIGLAYER_PRIVATE
                                          : LCMP_VENDOR_KALDOR_DATAMODEL_CONFIGLAYER_PUBLIC;
    // Both values must be added; the second is not attempted when the first fails.
    return LCMPValueAdd(valueList, LCMP_VALUE_INFO, sizeof(kInfoValue), kInfoValue) == LCMP_ERROR_NONE &&
           LCMPValueAdd(valueList, LCMP_VALUE_VENDOR_KALDOR_DATAMODEL_TYPE, 1, &model) == LCMP_ERROR_NONE;
}

// The first response value of an answer that starts with INFO and DATAMODEL, else null.
const t_lcmpValue* AnswerBody(const t_lcmpValueList* read, bool& wellFormed) {
    const t_lcmpValue* value = read->head;
    // An answer must open with INFO followed by DATAMODEL; anything else is reported as malformed.
    wellFormed = value != nullptr && value->type == LCMP_VALUE_INFO && value->next != nullptr &&
                 value->next->type == LCMP_VALUE_VENDOR_KALDOR_DATAMODEL_TYPE;
    return wellFormed ? value->next->next : nullptr;
}

torav::ByteReader ValueReader(const t_lcmpValue* value) { return {value->value, value->valueLength}; }

t_configlayerParam** ListEnd(t_configlayerParam** params) {
    while (*params != nullptr) params = &(*params)->next;
    return params;
}

}  // namespace

t_configlayerErrorCode GenerateGetValueList(BOOLEAN private_, const t_configlayerParam* params,
                                            t_lcmpValueList** valueList) {
    if (valueList == nullptr) return CONFIGLAYER_ERROR_BAD_ARGS;
    if (!AddRequestHead(private_, valueList)) return CONFIGLAYER_ERROR_LCMP;
    // A null parameter list means a read of the whole data model, carried by a single GET_ALL
    // request.
    if (params == nullptr) {
        // The same public/private mapping as the DATAMODEL value in the head, sent as the
        // request's one-byte payload.
        const INT8U model = private_ != FALSE ? 1 : 0;
        return LCMPValueAdd(valueList, LCMP_VALUE_VENDOR_KALDOR_TLV_CONFIG_LAYER_GET_ALL_REQ, 1, &model) ==
                       LCMP_ERROR_NONE
                   ? CONFIGLAYER_ERROR_NONE
                   : CONFIGLAYER_ERROR_LCMP;
    }
    // Large enough for the longest allowed name plus its item header, e.g. 396 + 4 = 400 bytes.
    INT8U buffer[CONFIGLAYER_MAX_NAME_LENGTH + kItemHeaderLength];
    for (const t_configlayerParam* param = params; param != nullptr; param = param->next) {
        // Checked before writing, so the name item always fits in `buffer`; values added for
        // earlier names stay in `*valueList` on failure.
        if (!ConfiglayerNameFits(param->name)) return CONFIGLAYER_ERROR_BAD_ARGS;
        torav::ByteWriter item(buffer, sizeof(buffer));
        WriteItem(item, kNameControl, PARAM_TYPE_STRING, TextBytes(param->name));
        // Position is the number of bytes written, e.g. 7 for the name "A.B" (4 header bytes and 3
        // characters).
        if (LCMPValueAdd(valueList, LCMP_VALUE_VENDOR_KALDOR_CONFIG_LAYER_READ_REQ,
                         static_cast<INT16U>(item.Position()), buffer) != LCMP_ERROR_NONE) {
            if (!kConfigPcapDialect)
                std::fprintf(stderr, "Warning: GenerateGetValueList - LCMPValueAdd error (%s)\n", param->name);
            return CONFIGLAYER_ERROR_LCMP;
        }
    }
    return CONFIGLAYER_ERROR_NONE;
}

t_configlayerErrorCode GenerateSetValueList(BOOLEAN private_, const t_configlayerParam* params,
                                            t_configlayerParam* paramsType, t_lcmpValueList** valueList) {
    if (params == nullptr || paramsType == nullptr || valueList == nullptr) return CONFIGLAYER_ERROR_BAD_ARGS;
    std::vector<INT8U> encoded(CONVERSION_VALUE_BUFFER_SIZE);
    // Holds one name item and one value item, each with its own header.
    std::vector<INT8U> request(CONFIGLAYER_MAX_NAME_LENGTH + CONVERSION_VALUE_BUFFER_SIZE + 2 * kItemHeaderLength);
    if (!AddRequestHead(private_, valueList)) return CONFIGLAYER_ERROR_LCMP;

    // Walks the type list in step with the input: the record at each position of `paramsType`
    // supplies the device type for the same position of `params`.
    const t_configlayerParam* typed = paramsType;
    for (const t_configlayerParam* param = params; param != nullptr; param = param->next, typed = typed->next) {
        // Only user-input string records carry text to convert; a type list shorter than the input
        // is refused here too.
        if (param->type != PARAM_TYPE_STRING || param->value == nullptr || typed == nullptr) {
            std::fprintf(stderr, "Error: Input type is not string\n");
            return CONFIGLAYER_ERROR_BAD_ARGS;
        }
        if (!ConfiglayerNameFits(param->name)) return CONFIGLAYER_ERROR_BAD_ARGS;
        INT32U encodedLength = 0;
        // Converts the text into the bytes of the device's type, never writing more than `encoded`
        // can hold.
        if (ConversionStringToValueBounded(typed->type, param->value, encoded.data(), encoded.size(),
                                           &encodedLength) == FALSE) {
            std::fprintf(stderr, "Error: conversion from string to value failed\n");
            return CONFIGLAYER_ERROR_BAD_ARGS;
        }
        torav::ByteWriter value(request.data(), request.size());
        WriteItem(value, kNameControl, PARAM_TYPE_STRING, TextBytes(param->name));
        // The value item's type byte is the type the device reported, not the input record's
        // string type.
        WriteItem(value, kValueControl, static_cast<INT8U>(typed->type), {encoded.data(), encodedLength});
        if (LCMPValueAdd(valueList, LCMP_VALUE_VENDOR_KALDOR_CONFIG_LAYER_WRITE_REQ,
                         static_cast<INT16U>(value.Position()), request.data()) != LCMP_ERROR_NONE) {
            return CONFIGLAYER_ERROR_LCMP;
        }
    }
    return CONFIGLAYER_ERROR_NONE;
}

t_configlayerErrorCode AddParamsFromList(const t_lcmpValueList* read, t_configlayerParam** params) {
    if (read == nullptr || params == nullptr) return CONFIGLAYER_ERROR_BAD_ARGS;
    bool wellFormed = false;
    const t_lcmpValue* value = AnswerBody(read, wellFormed);
    if (!wellFormed) return CONFIGLAYER_ERROR_BAD_FORMAT;
    // New names are appended after any records already in the list.
    t_configlayerParam** tail = ListEnd(params);
    for (; value != nullptr && value->type != LCMP_VALUE_VENDOR_KALDOR_TLV_END_MARKER; value = value->next) {
        // Several concatenated answers can repeat their INFO and DATAMODEL values; these are
        // passed over.
        if (value->type == LCMP_VALUE_INFO || value->type == LCMP_VALUE_VENDOR_KALDOR_DATAMODEL_TYPE) continue;
        if (value->type != LCMP_VALUE_VENDOR_KALDOR_TLV_CONFIG_LAYER_GET_ALL_RESP) return CONFIGLAYER_ERROR_BAD_FORMAT;
        torav::ByteReader reader = ValueReader(value);
        Item name;
        if (!ReadItem(reader, name)) return CONFIGLAYER_ERROR_BAD_FORMAT;
        std::string text = ItemText(name);
        // ParamAdd copies the name, so the temporary string may go right after; the record has no
        // value and is PARAM_TYPE_NOT_DEFINED.
        const t_configlayerErrorCode added = ConfiglayerParamAdd(tail, text.data(), nullptr);
        if (added != CONFIGLAYER_ERROR_NONE) return added;
        // The tail is moved past the record just added, so each later append starts from there.
        tail = ListEnd(tail);
    }
    return CONFIGLAYER_ERROR_NONE;
}

t_configlayerErrorCode FillParams(const t_lcmpValueList* read, t_configlayerParam** params, BOOLEAN filterMac) {
    if (read == nullptr || params == nullptr) return CONFIGLAYER_ERROR_BAD_ARGS;
    bool wellFormed = false;
    const t_lcmpValue* value = AnswerBody(read, wellFormed);
    if (!wellFormed) return CONFIGLAYER_ERROR_BAD_FORMAT;

    t_configlayerErrorCode result = CONFIGLAYER_ERROR_NONE;
    bool errorMarked = false;
    t_configlayerParam** tail = ListEnd(params);
    std::vector<CHAR> text;
    // The loop stops after the first parameter that sets `result`; that parameter has already been
    // appended.
    for (; value != nullptr && value->type != LCMP_VALUE_VENDOR_KALDOR_TLV_END_MARKER &&
           result == CONFIGLAYER_ERROR_NONE;
         value = value->next) {
        if (value->type != LCMP_VALUE_VENDOR_KALDOR_CONFIG_LAYER_READ_RESP &&
            value->type != LCMP_VALUE_VENDOR_KALDOR_CONFIG_LAYER_WRITE_RESP) {
            return CONFIGLAYER_ERROR_BAD_FORMAT;
        }
        torav::ByteReader reader = ValueReader(value);
        Item name, item;
        // Each response carries a name item followed by either a value item or an error item.
        if (!ReadItem(reader, name) || !ReadItem(reader, item)) return CONFIGLAYER_ERROR_BAD_FORMAT;

        // Stays PARAM_TYPE_ERROR unless a value or a success code sets it, e.g. for an unknown
        // control byte.
        t_paramType type = PARAM_TYPE_ERROR;
        INT32U nElem = 1;
        if (item.control == kValueControl) {
            // Sized for the longest text any type gives for this many bytes: nothing is cut.
            const auto length = static_cast<INT32U>(item.payload.size());
            // ConversionTextSizeFor gives room for the longest text any type can produce from this
            // many bytes.
            text.assign(ConversionTextSizeFor(length), '\0');
            type = static_cast<t_paramType>(item.type);
            ConversionValueToStringBounded(type, length, const_cast<INT8U*>(item.payload.data()), text.data(),
                                           text.size(), &nElem, filterMac);
        } else if (item.control == kErrorControl) {
            // A cut error value must not read as success.
            if (item.payload.size() < kErrorValueLength) return CONFIGLAYER_ERROR_BAD_FORMAT;
            INT8U errorValue[kErrorValueLength];
            std::memcpy(errorValue, item.payload.data(), kErrorValueLength);
            text.assign(CONVERSION_ERROR_TEXT_SIZE, '\0');
            // A success code from the device becomes a PARAM_TYPE_SET_OK record; any other code
            // keeps PARAM_TYPE_ERROR with the device's error text.
            const INT32S conversion = ConversionValueToErrorString(errorValue, text.data());
            if (conversion == CONVERSION_ERROR_NONE) {
                type = PARAM_TYPE_SET_OK;
            } else if (kConfigPcapDialect) {
                errorMarked = true;  // the rest of the answer is read all the same
            } else if (conversion == CONVERSION_ERROR_RFA) {
                result = CONFIGLAYER_ERROR_RFA;
            } else {
                result = CONFIGLAYER_ERROR_PARAM;
            }
        } else {
            static constexpr char kInvalidControl[] = "ERROR INVALID CONTROL TYPE";
            // sizeof includes the terminating NUL, so the copy ends as a C string.
            text.assign(kInvalidControl, kInvalidControl + sizeof(kInvalidControl));
        }
        std::string nameText = ItemText(name);
        const t_configlayerErrorCode added =
            ConfiglayerParamExtendedAdd(tail, nameText.data(), text.data(), type, static_cast<INT32S>(nElem),
                                        static_cast<INT32S>(value->responseTime));
        // The first error is kept, so a device error is not replaced by a later out-of-memory
        // result.
        if (added != CONFIGLAYER_ERROR_NONE && result == CONFIGLAYER_ERROR_NONE) result = added;
        tail = ListEnd(tail);
    }
    // A marked device error becomes CONFIGLAYER_ERROR_PARAM only when nothing else failed first.
    return result == CONFIGLAYER_ERROR_NONE && errorMarked ? CONFIGLAYER_ERROR_PARAM : result;
}

// Every device on the segment answers the multicast read, so the collected values hold one answer
// per device, one after another: each MAC answer found in them is a device (once).
t_configlayerErrorCode FillDeviceList(const t_lcmpValueList* read, const CHAR* interfaceName, INT8U* hostMAC,
                                      t_device** deviceList) {
    if (read == nullptr || deviceList == nullptr) return CONFIGLAYER_ERROR_NONE;
    bool wellFormed = false;
    // Only the format check is needed: the scan below starts at the head so that it covers every
    // concatenated answer.
    AnswerBody(read, wellFormed);
    if (!wellFormed) return CONFIGLAYER_ERROR_BAD_FORMAT;
    bool found = false;
    for (const t_lcmpValue* value = read->head; value != nullptr; value = value->next) {
        if (value->type != LCMP_VALUE_VENDOR_KALDOR_CONFIG_LAYER_READ_RESP) continue;
        torav::ByteReader reader = ValueReader(value);
        Item name, item;
        // Anything that is not a 6-byte MAC value answering the discovery name is skipped.
        if (!ReadItem(reader, name) || !ReadItem(reader, item) || ItemText(name) != kDiscoveryName ||
            item.control != kValueControl || item.type != PARAM_TYPE_MAC_ADDR || item.payload.size() != 6) {
            continue;
        }
        INT8U mac[6];
        std::memcpy(mac, item.payload.data(), sizeof mac);
        bool known = false;
        std::size_t listed = 0;
        // A device is known only when both the MAC and the interface match; the same MAC on
        // another interface is listed again.
        for (const t_device* d = *deviceList; d != nullptr && !known; d = d->next, ++listed) {
            known = std::memcmp(d->deviceMACAddr, mac, sizeof mac) == 0 && d->interfaceName != nullptr &&
                    std::strcmp(d->interfaceName, interfaceName) == 0;
        }
        // Set for known devices too, so repeating a discovery on the same interface still
        // succeeds.
        found = true;
        // No reply lists more than 255 devices; answers beyond that (a flood) are not kept.
        if (listed >= kMaxDiscoveredDevices) break;
        if (!known) DeviceListAdd(deviceList, mac, interfaceName, hostMAC, DEVICE_KALDOR_LCMP);
    }
    // CONFIGLAYER_ERROR_PARAM when no answer carried a MAC address for the discovery name.
    return found ? CONFIGLAYER_ERROR_NONE : CONFIGLAYER_ERROR_PARAM;
}
