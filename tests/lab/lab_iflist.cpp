// SPDX-License-Identifier: MIT
// Lab helper: prints what the library sees of the interfaces of the namespace it runs in.
//
//   lab_iflist            one line per interface of InterfaceListGet, in list order
//   lab_iflist NAME...    one line per NAME, asking MacAddressGet only
//
// Each line is "NAME aa:bb:cc:dd:ee:ff", or "NAME -" when MacAddressGet fails. The exit status is 0
// unless the arguments could not be handled.
#include <cstdio>
#include <memory>

#include "device.h"
#include "macaddress.h"

namespace {

void PrintInterface(const char* name) {
    INT8U mac[6] = {};
    if (MacAddressGet(name, mac) != 0) {
        std::printf("%s -\n", name);
        return;
    }
    std::printf("%s %02x:%02x:%02x:%02x:%02x:%02x\n", name, mac[0], mac[1], mac[2], mac[3], mac[4],
                mac[5]);
}

struct InterfaceListDeleter {
    void operator()(t_interface* list) const { InterfaceListFree(list); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) PrintInterface(argv[i]);
        return 0;
    }
    t_interface* head = nullptr;
    InterfaceListGet(&head);
    std::unique_ptr<t_interface, InterfaceListDeleter> list(head);
    for (const t_interface* it = list.get(); it != nullptr; it = it->next) PrintInterface(it->name);
    return 0;
}
