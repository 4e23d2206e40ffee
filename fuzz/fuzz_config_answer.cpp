// SPDX-License-Identifier: MIT
// Device answers to the configuration layer: a value list as LCMP confirmations deliver it, read
// as parameters (FillParams, AddParamsFromList, FillDeviceList) and written out as reply records.
//
// Input: one flag byte (bit 0: filter zero MACs; bit 1: start with a well-formed INFO and
// DATAMODEL head; bits 2-7: reply capacity in 512-byte steps), then values of type (1 byte),
// length (2 bytes LE) and bytes; a value cut short by the input's end takes what is left.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "byte_io.h"
#include "config_commands.h"
#include "configlayer.h"
#include "configlayer_private.h"

namespace {

struct Values {
    t_lcmpValueList* list = nullptr;
    ~Values() { LCMPValueListDestroy(list); }
};

struct Params {
    t_configlayerParam* list = nullptr;
    ~Params() { ConfiglayerParamsDestroy(list); }
};

void CheckRecords(t_configlayerParam* params, std::size_t capacity) {
    std::vector<INT8U> out(capacity + 16, 0xA5);
    INT32U length = 0;
    if (ConfiglayerResponseToMessage(params, &length, out.data(), capacity) == TRUE && length > capacity) {
        __builtin_trap();
    }
    for (std::size_t i = capacity; i < out.size(); ++i) {
        if (out[i] != 0xA5) __builtin_trap();  // written past the capacity given
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    torav::ByteReader input(data, size);
    INT8U flags = 0;
    if (!input.ReadU8(flags)) return 0;
    Values answer;
    if (flags & 2) {
        static const INT8U kInfo[5] = {0x71, 0x3A, 0x02, 0x00, 0x00};
        static const INT8U kModel = 0;
        LCMPValueAdd(&answer.list, LCMP_VALUE_INFO, sizeof(kInfo), kInfo);
        LCMPValueAdd(&answer.list, LCMP_VALUE_VENDOR_KALDOR_DATAMODEL_TYPE, 1, &kModel);
    }
    while (!input.AtEnd()) {
        INT8U type = 0;
        INT16U length = 0;
        input.ReadU8(type);
        input.ReadLe16(length);
        std::span<const INT8U> bytes;
        if (!input.ReadView(length, bytes)) input.ReadView(input.Remaining(), bytes);
        // The confirmation parser stores only values with content.
        if (bytes.empty()) continue;
        LCMPFullValueAdd(&answer.list, nullptr, 1, static_cast<t_lcmpValueType>(type),
                         static_cast<INT16U>(bytes.size()), bytes.data());
    }
    const std::size_t capacity = static_cast<std::size_t>(flags >> 2) * 512;

    Params read;
    FillParams(answer.list, &read.list, (flags & 1) ? TRUE : FALSE);
    CheckRecords(read.list, capacity);

    Params names;
    AddParamsFromList(answer.list, &names.list);
    CheckRecords(names.list, capacity);

    t_device* devices = nullptr;
    INT8U hostMac[6] = {};
    FillDeviceList(answer.list, "lab0", hostMac, &devices);
    DeviceListFree(devices);
    return 0;
}
