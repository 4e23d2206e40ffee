// SPDX-License-Identifier: MIT
// Lab helper: runs one configuration-layer operation from inside a lab namespace, with the LCMP
// time-out and the retry count set through the library's setters.
//
//   lab_configlayer TIMEOUT_MS RETRIES discover [IFNAME]
//   lab_configlayer TIMEOUT_MS RETRIES get IFNAME MAC PASSWORD public|private NAME...
//   lab_configlayer TIMEOUT_MS RETRIES getall IFNAME MAC PASSWORD public|private
//
// Prints "result N" (the t_configlayerErrorCode), then one line per device ("device IFNAME
// DEVICE-MAC HOST-MAC TYPE") or per parameter ("param NAME\tVALUE\tTYPE\tNELEM").
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LCMP_comm.h"
#include "configlayer.h"
#include "device.h"

namespace {

bool ParseMac(const char* text, INT8U* mac) {
    unsigned int b[6];
    if (std::sscanf(text, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) return false;
    for (int i = 0; i < 6; ++i) mac[i] = static_cast<INT8U>(b[i]);
    return true;
}

void PrintMac(const INT8U* mac) {
    std::printf("%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

int Usage() {
    std::fprintf(stderr, "usage: lab_configlayer TIMEOUT_MS RETRIES discover [IFNAME] | "
                         "get|getall IFNAME MAC PASSWORD public|private [NAME...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return Usage();
    LCMPTimeoutConfSet(static_cast<INT32U>(std::atoi(argv[1])));
    ConfiglayerMaxRetriesSet(std::atoi(argv[2]));
    const std::string operation = argv[3];

    if (operation == "discover") {
        t_device* devices = nullptr;
        const t_configlayerErrorCode result = ConfiglayerDiscover(argc > 4 ? argv[4] : nullptr, &devices);
        std::printf("result %d\n", static_cast<int>(result));
        for (const t_device* d = devices; d != nullptr; d = d->next) {
            std::printf("device %s ", d->interfaceName ? d->interfaceName : "-");
            PrintMac(d->deviceMACAddr);
            std::printf(" ");
            PrintMac(d->hostMACAddr);
            std::printf(" %d\n", static_cast<int>(d->type));
        }
        DeviceListFree(devices);
        return 0;
    }

    if ((operation != "get" && operation != "getall") || argc < 8) return Usage();
    INT8U mac[6];
    if (!ParseMac(argv[5], mac)) return Usage();
    const t_configlayerPublicOrPrivate model =
        std::strcmp(argv[7], "private") == 0 ? CONFIGLAYER_PRIVATE : CONFIGLAYER_PUBLIC;
    t_device* device = nullptr;
    DeviceListAdd(&device, mac, argv[4], nullptr, DEVICE_KALDOR_LCMP);
    t_configlayerParam* input = nullptr;
    for (int i = 8; i < argc; ++i) ConfiglayerParamAdd(&input, argv[i], nullptr);
    t_configlayerParam* output = nullptr;
    const t_configlayerErrorCode result =
        operation == "get" ? ConfiglayerGet(device, model, argv[6], input, &output, FALSE)
                           : ConfiglayerGetAll(device, model, argv[6], &output, FALSE);
    std::printf("result %d\n", static_cast<int>(result));
    for (const t_configlayerParam* p = output; p != nullptr; p = p->next) {
        std::printf("param %s\t%s\t%d\t%d\n", p->name, p->value ? p->value : "", static_cast<int>(p->type),
                    static_cast<int>(p->nElem));
    }
    ConfiglayerParamsDestroy(output);
    ConfiglayerParamsDestroy(input);
    DeviceListFree(device);
    return 0;
}
