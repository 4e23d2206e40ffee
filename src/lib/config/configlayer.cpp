// SPDX-License-Identifier: MIT
// Discover, Get, GetAll and Set over LCMP vendor values.
#include "configlayer.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include "LCMP_comm.h"
#include "build_profile.h"
#include "configlayer_private.h"
#include "device.h"
#include "macaddress.h"

namespace {

// A parameter's reply record: name and text with their NULs, the type and the element count.
constexpr std::size_t kMinReplyRecordSize = 7;

// Chosen at compile time by kConfigPcapDialect and returned unchanged by ConfiglayerVersionGet.
constexpr INT32U kConfiglayerVersion = kConfigPcapDialect ? 0x0002001D : 0x00020027;  // 2.0.29, 2.0.39
constexpr const CHAR* kDiscoveryName = "SYSTEM.PRODUCTION.MAC_ADDR";
#if TORAV_PCAP
constexpr t_lcmpEncryptionHash kHashes[] = {LCMP_HASH_LEGACY};  // one pass
#else
// Order matters: UnderEachKey tries SHA-256 first and reaches the legacy hash only when its final
// test rejects the first result.
constexpr t_lcmpEncryptionHash kHashes[] = {LCMP_HASH_SHA256, LCMP_HASH_LEGACY};
#endif

// Shared by every call on every thread; 0 or a negative value means each attempt runs once.
std::atomic<INT32S> configlayerMaxRetries{0};

// Lets Params free a whole parameter list through ConfiglayerParamsDestroy.
struct ParamsDeleter {
    void operator()(t_configlayerParam* params) const { ConfiglayerParamsDestroy(params); }
};
using Params = std::unique_ptr<t_configlayerParam, ParamsDeleter>;

// Frees the interface list in DiscoverAttempt on every return, including the early one inside its
// loop.
struct InterfacesDeleter {
    void operator()(t_interface* list) const { InterfaceListFree(list); }
};

// A value list filled through an out-parameter (Out()) and owned here.
class ValueListOut {
public:
    ValueListOut() = default;
    ValueListOut(const ValueListOut&) = delete;
    ValueListOut& operator=(const ValueListOut&) = delete;
    // Destroys whatever the filling call left, so each early return in the attempts releases its
    // lists.
    ~ValueListOut() { LCMPValueListDestroy(list_); }
    t_lcmpValueList** Out() { return &list_; }
    t_lcmpValueList* get() const { return list_; }
    bool Empty() const { return list_ == nullptr || list_->numValues == 0; }

private:
    t_lcmpValueList* list_ = nullptr;
};

// One LCMP session: the LCMP lock and the link, held for one attempt.
class LcmpSession {
public:
    // Counts as open only when LCMPInit returned LCMP_ERROR_NONE, and LCMPEnd is called only in
    // that case.
    explicit LcmpSession(const CHAR* interfaceName) : open_(LCMPInit(interfaceName) == LCMP_ERROR_NONE) {}
    LcmpSession(const LcmpSession&) = delete;
    LcmpSession& operator=(const LcmpSession&) = delete;
    ~LcmpSession() {
        if (open_) LCMPEnd();
    }
    bool Open() const { return open_; }

private:
    bool open_;
};

// Empties the caller's output before an attempt, so a retry or the second key starts from an empty
// list instead of adding to the previous one.
void DestroyOutput(t_configlayerParam** params) {
    ConfiglayerParamsDestroy(*params);
    *params = nullptr;
}

// Built anew for each key in UnderEachKey; only the hash differs between the passes.
t_lcmpEncryptionConf Protection(const CHAR* password, t_lcmpEncryptionHash hash) {
    return {password, LCMP_VALUE_VENDOR_KALDOR_DATAMODEL_TYPE, 1, hash};
}

BOOLEAN IsPrivate(t_configlayerPublicOrPrivate publicOrPrivate) {
    return publicOrPrivate == CONFIGLAYER_PRIVATE ? TRUE : FALSE;
}

// An attempt that failed for a reason other than a device's answer about a parameter is repeated,
// up to configlayerMaxRetries more times.
template <typename Attempt>
t_configlayerErrorCode WithRetries(Attempt attempt) {
    // The first attempt always runs. With retries 2, an attempt failing with
    // CONFIGLAYER_ERROR_LCMP every time runs three times, while NONE or PARAM stops at once. The
    // count is read once, so ConfiglayerMaxRetriesSet during a call affects only later calls.
    t_configlayerErrorCode result = attempt();
    const INT32S retries = configlayerMaxRetries.load();
    for (INT32S retry = 0; retry < retries && result != CONFIGLAYER_ERROR_NONE && result != CONFIGLAYER_ERROR_PARAM;
         ++retry) {
        result = attempt();
    }
    return result;
}

// Runs `attempt` (repeated under the retry rule) with the SHA-256 key material, then with the
// legacy one unless `final` takes the first key's result as the answer.
template <typename Attempt, typename Final>
t_configlayerErrorCode UnderEachKey(const CHAR* password, Attempt attempt, Final final) {
    t_configlayerErrorCode result = CONFIGLAYER_ERROR_LCMP;
    for (const t_lcmpEncryptionHash hash : kHashes) {
        const t_lcmpEncryptionConf protection = Protection(password, hash);
        result = WithRetries([&] { return attempt(protection); });
        // With Succeeded as the test, a SHA-256 pass ending in LCMP or PARAM goes on to the legacy
        // key, and that key's result is returned. With the single legacy entry, the one result is
        // returned as it is.
        if (final(result)) return result;
    }
    return result;
}

bool Succeeded(t_configlayerErrorCode result) { return result == CONFIGLAYER_ERROR_NONE; }

// A write the device answered, even with refusals, is not repeated with the other key.
bool WriteAnswered(t_configlayerErrorCode result) {
    // Only Set uses this. An RFA result is still repeated by WithRetries, which stops only at NONE
    // or PARAM, but it is then not tried under the other key.
    return result == CONFIGLAYER_ERROR_NONE || result == CONFIGLAYER_ERROR_PARAM || result == CONFIGLAYER_ERROR_RFA;
}

// Every read is unicast to the device's MAC, over the interface the session opened.
t_lcmpErrorCode ReadUnicast(const t_lcmpValueList* request, const t_lcmpEncryptionConf& protection,
                            const t_device* device, t_lcmpValueList** read) {
    return LCMPRead(LCMP_CONTROL_VENDOR, request, &protection, LCMP_UNICAST, device->deviceMACAddr, read);
}

t_configlayerErrorCode GetAttempt(t_device* device, t_configlayerPublicOrPrivate publicOrPrivate,
                                  const t_lcmpEncryptionConf& protection, const t_configlayerParam* paramsInput,
                                  t_configlayerParam** paramsOutput, BOOLEAN filterMac) {
    // Cleared first, so any failure below leaves *paramsOutput null.
    DestroyOutput(paramsOutput);
    ValueListOut request;
    const t_configlayerErrorCode built = GenerateGetValueList(IsPrivate(publicOrPrivate), paramsInput, request.Out());
    if (built != CONFIGLAYER_ERROR_NONE) return built;
    LcmpSession session(device->interfaceName);
    if (!session.Open()) return CONFIGLAYER_ERROR_LCMP;
    ValueListOut read;
    if (ReadUnicast(request.get(), protection, device, read.Out()) != LCMP_ERROR_NONE) return CONFIGLAYER_ERROR_LCMP;
    // An empty reply counts as a link failure, which WithRetries repeats, not as a parameter
    // error.
    if (read.Empty()) return CONFIGLAYER_ERROR_LCMP;
    return FillParams(read.get(), paramsOutput, filterMac);
}

t_configlayerErrorCode GetAllAttempt(t_device* device, t_configlayerPublicOrPrivate publicOrPrivate,
                                     const t_lcmpEncryptionConf& protection, t_configlayerParam** paramsOutput,
                                     BOOLEAN filterMac, bool& paramError) {
    DestroyOutput(paramsOutput);
    const BOOLEAN private_ = IsPrivate(publicOrPrivate);
    ValueListOut request;
    // A request with no names; AddParamsFromList turns its reply into the list of names that the
    // batches then read.
    if (GenerateGetValueList(private_, nullptr, request.Out()) != CONFIGLAYER_ERROR_NONE) return CONFIGLAYER_ERROR_BAD_ARGS;
    LcmpSession session(device->interfaceName);
    if (!session.Open()) return CONFIGLAYER_ERROR_LCMP;

    // Held raw until Params takes it, so the failure path frees it explicitly.
    t_configlayerParam* names = nullptr;
    {
        ValueListOut read;
        if (ReadUnicast(request.get(), protection, device, read.Out()) != LCMP_ERROR_NONE) return CONFIGLAYER_ERROR_LCMP;
        const t_configlayerErrorCode listed = AddParamsFromList(read.get(), &names);
        if (listed != CONFIGLAYER_ERROR_NONE) {
            ConfiglayerParamsDestroy(names);
            return listed;
        }
    }
    Params remaining(names);  // batches take their names off its front

    // Each batch appends at the end of the output; keeping the end saves walking the list.
    t_configlayerParam** outputEnd = paramsOutput;
    std::size_t collected = 0;  // bytes the reply records of the output take
    t_configlayerErrorCode result = CONFIGLAYER_ERROR_NONE;
    while (result == CONFIGLAYER_ERROR_NONE) {
        // TakeFront advances the head it is given. Ownership goes back to remaining at once, so
        // any early return below frees the names not yet taken.
        t_configlayerParam* front = remaining.release();
        const Params batch(ConfiglayerParamsTakeFront(&front, kConfiglayerGetAllBatch));
        remaining.reset(front);
        // The loop ends here when no names remain.
        if (!batch) break;

        ValueListOut batchRequest, batchRead;
        if (GenerateGetValueList(private_, batch.get(), batchRequest.Out()) != CONFIGLAYER_ERROR_NONE) {
            return CONFIGLAYER_ERROR_LCMP;
        }
        if (ReadUnicast(batchRequest.get(), protection, device, batchRead.Out()) != LCMP_ERROR_NONE ||
            batchRead.Empty()) {
            return CONFIGLAYER_ERROR_LCMP;
        }
        while (*outputEnd != nullptr) outputEnd = &(*outputEnd)->next;
        result = FillParams(batchRead.get(), outputEnd, filterMac);
        // Every batch is bounded by its exchange, but a device may list names without end: what
        // no reply could carry is not collected either.
        for (const t_configlayerParam* p = *outputEnd; p != nullptr; p = p->next) {
            // A name "A.B" with value "on" counts 7 + 3 + 2 = 12 bytes; a null value counts 0. The
            // count starts anew with each attempt.
            collected += kMinReplyRecordSize + std::strlen(p->name) + (p->value != nullptr ? std::strlen(p->value) : 0);
        }
        // Past the capacity the attempt fails as a link error, so WithRetries repeats it, and the
        // next attempt begins by clearing the output.
        if (collected > torav::kReplyCapacity) return CONFIGLAYER_ERROR_LCMP;
        // A batch with refused names does not stop the walk; the refusal is recorded and reading
        // goes on with the next batch.
        if (result == CONFIGLAYER_ERROR_PARAM) {
            paramError = true;
            result = CONFIGLAYER_ERROR_NONE;
        }
    }
    return result;
}

t_configlayerErrorCode SetAttempt(t_device* device, t_configlayerPublicOrPrivate publicOrPrivate,
                                  const t_lcmpEncryptionConf& protection, const t_configlayerParam* paramsInput,
                                  t_configlayerParam** paramsOutput) {
    const BOOLEAN private_ = IsPrivate(publicOrPrivate);
    ValueListOut request;
    const t_configlayerErrorCode built = GenerateGetValueList(private_, paramsInput, request.Out());
    if (built != CONFIGLAYER_ERROR_NONE) return built;
    LcmpSession session(device->interfaceName);
    if (!session.Open()) return CONFIGLAYER_ERROR_LCMP;

    // The device's current values tell the types the texts are to be converted to.
    ValueListOut read;
    if (ReadUnicast(request.get(), protection, device, read.Out()) != LCMP_ERROR_NONE) {
        // Printed only outside the pcap dialect.
        if (!kConfigPcapDialect) std::fprintf(stderr, "Info: LCMPRead failed ret:%d\n", -1);
        return CONFIGLAYER_ERROR_LCMP;
    }
    if (read.Empty()) return CONFIGLAYER_ERROR_LCMP;
    // Cleared only after a good read, since FillParams is about to fill it with the device's
    // current values.
    DestroyOutput(paramsOutput);
    const t_configlayerErrorCode filled = FillParams(read.get(), paramsOutput, FALSE);
    if (filled != CONFIGLAYER_ERROR_NONE) return filled;

    ValueListOut write;
    // The current values in *paramsOutput supply the types. They are dropped right after, so the
    // output ends up holding only what the write confirms.
    const t_configlayerErrorCode generated = GenerateSetValueList(private_, paramsInput, *paramsOutput, write.Out());
    DestroyOutput(paramsOutput);
    if (generated != CONFIGLAYER_ERROR_NONE) return generated;

    ValueListOut confirm;
    if (LCMPWrite(LCMP_CONTROL_VENDOR, write.get(), &protection, LCMP_UNICAST, device->deviceMACAddr, confirm.Out()) !=
        LCMP_ERROR_NONE) {
        return CONFIGLAYER_ERROR_LCMP;
    }
    // Read and write run under the same session, so both hold the one LCMP lock. The
    // confirmation's values become the caller's output, without MAC filtering.
    return FillParams(confirm.get(), paramsOutput, FALSE);
}

t_configlayerErrorCode DiscoverAttempt(const CHAR* interfaceName, t_device** device) {
    t_configlayerParam* name = nullptr;
    // A single name, asked by multicast, so that each device that answers gets listed.
    ConfiglayerParamAdd(&name, const_cast<CHAR*>(kDiscoveryName), nullptr);
    const Params names(name);
    ValueListOut request;
    const t_configlayerErrorCode built = GenerateGetValueList(FALSE, names.get(), request.Out());
    if (built != CONFIGLAYER_ERROR_NONE) return built;

    t_interface* interfaces = nullptr;
    // A named interface is searched alone; otherwise every interface that InterfaceListGet reports
    // is searched.
    if (interfaceName != nullptr) {
        InterfaceListAdd(&interfaces, interfaceName, nullptr);
    } else {
        InterfaceListGet(&interfaces);
    }
    const std::unique_ptr<t_interface, InterfacesDeleter> ownedInterfaces(interfaces);

    t_configlayerErrorCode result = CONFIGLAYER_ERROR_NONE;
    for (t_interface* iface = interfaces; iface != nullptr && result == CONFIGLAYER_ERROR_NONE; iface = iface->next) {
        INT8U hostMac[6];
        // An interface whose own MAC cannot be read is skipped without failing the discovery.
        if (MacAddressGet(iface->name, hostMac) != 0) continue;
        LcmpSession session(iface->name);
        // Returns at once and leaves the remaining interfaces untried; WithRetries then repeats
        // the whole search.
        if (!session.Open()) return CONFIGLAYER_ERROR_LCMP;
        ValueListOut read;
        // Neither protection nor destination MAC, so no password is involved in discovery.
        if (LCMPRead(LCMP_CONTROL_VENDOR, request.get(), nullptr, LCMP_MULTICAST, nullptr, read.Out()) != LCMP_ERROR_NONE) {
            result = CONFIGLAYER_ERROR_LCMP;
        } else if (!read.Empty()) {
            // Devices answering on this interface are added to *device. A failure here ends the
            // loop with that result.
            result = FillDeviceList(read.get(), iface->name, hostMac, device);
        }
    }
    return result;
}

// The arguments of a Get or Set of named parameters. A name no request can carry fails the same way
// under either key and on every attempt, so it is refused before any.
bool NamedRequestValid(const t_device* device, const CHAR* password, const t_configlayerParam* paramsInput,
                       t_configlayerParam** paramsOutput) {
    return device != nullptr && password != nullptr && paramsInput != nullptr && paramsOutput != nullptr &&
           ConfiglayerNamesFit(paramsInput);
}

}  // namespace

t_configlayerErrorCode ConfiglayerDiscover(const CHAR* interfaceName, t_device** device) {
    // Only the retry rule applies here; discovery uses no key and so makes no pass over kHashes.
    if (device == nullptr) return CONFIGLAYER_ERROR_BAD_ARGS;
    return WithRetries([&] { return DiscoverAttempt(interfaceName, device); });
}

t_configlayerErrorCode ConfiglayerGet(t_device* device, t_configlayerPublicOrPrivate publicOrPrivate,
                                      const CHAR* password, const t_configlayerParam* paramsInput,
                                      t_configlayerParam** paramsOutput, BOOLEAN filterMac) {
    if (!NamedRequestValid(device, password, paramsInput, paramsOutput)) return CONFIGLAYER_ERROR_BAD_ARGS;
    return UnderEachKey(
        password,
        [&](const t_lcmpEncryptionConf& protection) {
            // Under Succeeded, a PARAM result under SHA-256 is not repeated but is retried once
            // under the legacy key.
            return GetAttempt(device, publicOrPrivate, protection, paramsInput, paramsOutput, filterMac);
        },
        Succeeded);
}

t_configlayerErrorCode ConfiglayerGetAll(t_device* device, t_configlayerPublicOrPrivate publicOrPrivate,
                                         const CHAR* password, t_configlayerParam** paramsOutput,
                                         BOOLEAN filterMac) {
    // Missing arguments are reported here as CONFIGLAYER_ERROR_LCMP, not
    // CONFIGLAYER_ERROR_BAD_ARGS.
    if (device == nullptr || paramsOutput == nullptr || password == nullptr) return CONFIGLAYER_ERROR_LCMP;
    bool paramError = false;  // kept across keys and attempts
    const t_configlayerErrorCode result = UnderEachKey(
        password,
        [&](const t_lcmpEncryptionConf& protection) {
            return GetAllAttempt(device, publicOrPrivate, protection, paramsOutput, filterMac, paramError);
        },
        Succeeded);
    // A successful walk in which any batch, under either key, answered PARAM is reported as PARAM.
    // Any failure result is returned as it is.
    return result == CONFIGLAYER_ERROR_NONE && paramError ? CONFIGLAYER_ERROR_PARAM : result;
}

t_configlayerErrorCode ConfiglayerSet(t_device* device, t_configlayerPublicOrPrivate publicOrPrivate,
                                      const CHAR* password, const t_configlayerParam* paramsInput,
                                      t_configlayerParam** paramsOutput) {
    if (!NamedRequestValid(device, password, paramsInput, paramsOutput)) return CONFIGLAYER_ERROR_BAD_ARGS;
    // Under WriteAnswered, a write the device answered is final; only link-level failures move on
    // to the legacy key.
    return UnderEachKey(
        password,
        [&](const t_lcmpEncryptionConf& protection) {
            return SetAttempt(device, publicOrPrivate, protection, paramsInput, paramsOutput);
        },
        WriteAnswered);
}

// Read at the start of each later WithRetries.
void ConfiglayerMaxRetriesSet(INT32S retries) { configlayerMaxRetries.store(retries); }

INT32U ConfiglayerVersionGet(void) { return kConfiglayerVersion; }
