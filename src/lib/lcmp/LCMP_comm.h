// SPDX-License-Identifier: MIT
// LCMP messaging: lists of typed values, request/confirmation exchanges with transaction ids and
// time-outs, the LCMP lock, Triple-DES protection of the values after a marker, notifications.
//
// A caller opens LCMP on one interface with LCMPInit (which takes the LCMP lock: every other user
// of the process waits there), runs any number of LCMPRead / LCMPWrite / LCMPControl exchanges and
// closes with LCMPEnd.
#pragma once

#include "LCMP_socket.h"
#include "torav_types.h"

// One byte on the wire: every byte value can arrive, so every one is a valid value here.
typedef enum e_lcmpValueType : INT8U {
    LCMP_VALUE_INFO = 0,
    LCMP_VALUE_PARAMETER = 16,
    LCMP_VALUE_WRITE_PARAMETER_CONFIRM = 17,
    LCMP_VALUE_READ_PARAMETER = 18,
    LCMP_VALUE_CONTROL = 19,
    LCMP_VALUE_CONTROL_CONFIRM = 20,
    LCMP_VALUE_NOTIFY = 21,
    LCMP_VALUE_NOTIFY_CONFIRM = 22,
    LCMP_VALUE_VENDOR_KALDOR_DATAMODEL_TYPE = 32,
    LCMP_VALUE_VENDOR_KALDOR_CONFIG_LAYER_WRITE_REQ = 33,
    LCMP_VALUE_VENDOR_KALDOR_CONFIG_LAYER_WRITE_RESP = 34,
    LCMP_VALUE_VENDOR_KALDOR_CONFIG_LAYER_READ_REQ = 35,
    LCMP_VALUE_VENDOR_KALDOR_CONFIG_LAYER_READ_RESP = 36,
    LCMP_VALUE_VENDOR_KALDOR_TLV_CONFIG_LAYER_GET_ALL_RESP = 37,
    LCMP_VALUE_VENDOR_KALDOR_TLV_END_MARKER = 38,
    LCMP_VALUE_VENDOR_KALDOR_TLV_CONFIG_LAYER_GET_ALL_REQ = 39,
} t_lcmpValueType;

// Contents of the generic values, for their users; nothing here interprets them.
typedef enum e_lcmpParameterType {
    LCMP_DOMAINMACS = 16,
    LCMP_MEASPLAN = 17,
    LCMP_MEASURE_SNR = 18,
    LCMP_MEASURE_CFR = 19,
    LCMP_PSD = 20,
} t_lcmpParameterType;

typedef enum e_lcmpControlType {
    LCMP_DMREFSET = 16,
    LCMP_MEASPLAN_CANCEL = 17,
    LCMP_MEASURE_SNR_C = 18,
    LCMP_MEASURE_CFR_C = 19,
} t_lcmpControlType;

typedef enum e_lcmpNotifyType {
    LCMP_DMREFCYCSTART = 17,
    LCMP_CYCSTART = 18,
    LCMP_CYCQUERY = 19,
    LCMP_CYCQUERYNOTIF = 20,
    LCMP_MEASURE_SNR_IND = 21,
    LCMP_MEASURE_CFR_IND = 22,
} t_lcmpNotifyType;

// First byte of every message body.
typedef enum e_lcmpControlCode {
    LCMP_CONTROL_ITU = 0,
    LCMP_CONTROL_G9962 = 1,
    LCMP_CONTROL_HGF = 2,
    LCMP_CONTROL_VENDOR = 3,
    LCMP_CONTROL_OPERATOR = 4,
    LCMP_CONTROL_VECTOR_BOOST = 5,
} t_lcmpControlCode;

typedef enum e_lcmpTransmissionType {
    LCMP_UNICAST = 0,    // to the device MAC given
    LCMP_MULTICAST = 1,  // to lcmpMulticastMACAddr
    LCMP_BROADCAST = 2,  // to lcmpBroadcastMACAddr
} t_lcmpTransmissionType;

inline constexpr INT8U lcmpMulticastMACAddr[6] = {0x01, 0x19, 0xA7, 0x52, 0x76, 0x96};
inline constexpr INT8U lcmpBroadcastMACAddr[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// How key material is made from a password.
typedef enum e_lcmpEncryptionHash {
    LCMP_HASH_SHA256 = 0,  // SHA-256 of the password
    LCMP_HASH_LEGACY = 1,  // the older scheme: the password repeated, zero initial block
    LCMP_HASH_LAST = 2,    // number of hash types, not a valid choice
} t_lcmpEncryptionHash;

// Protection of an exchange: everything after the content of the marker value (the last value of
// type encryptAfterThisValue) is enciphered.
typedef struct s_lcmpEncryptionConf {
    const CHAR* password;                   // NUL-terminated
    t_lcmpValueType encryptAfterThisValue;  // the marker's type
    INT16U originalValueLength;             // the marker's own length in bytes
    t_lcmpEncryptionHash hashType;
} t_lcmpEncryptionConf;

// One value. In a list that owns it and its bytes.
typedef struct s_lcmpValue {
    INT8U srcMAC[6];       // source of the confirmation it came in; zero for values built locally
    INT32U responseTime;   // ms from the start of the exchange to its confirmation; 0 if local
    t_lcmpValueType type;  // one byte on the wire
    INT16U valueLength;
    INT8U* value;
    struct s_lcmpValue* next;
} t_lcmpValue;

typedef struct s_lcmpValueList {
    INT16U numValues;
    t_lcmpValue* head;
    t_lcmpValue* tail;
} t_lcmpValueList;

// Called with the values of each message received for the latest LCMPNotify registration; the list
// is valid only during the call.
typedef void (*t_lcmpNotifyCallback)(t_lcmpValueList* values);

// The state of one exchange, shared between the requesting thread and the receive thread.
typedef struct s_lcmpCallbackData t_lcmpCallbackData;

// ---- Opening and closing ----

// Takes the LCMP lock and opens the link on `interfaceName`. On success the caller holds the lock
// until LCMPEnd; on failure the lock is released again and LCMPEnd must not be called.
t_lcmpErrorCode LCMPInit(const CHAR* interfaceName);
// Closes the link and releases the LCMP lock.
void LCMPEnd(void);

// ---- Exchanges. Values of the confirmations are appended to *readValues / *comfirmValues, which
// hold null (a list is created) or an existing list; the caller destroys it in every case. ----

t_lcmpErrorCode LCMPRead(t_lcmpControlCode controlCode, const t_lcmpValueList* controlValues,
                         const t_lcmpEncryptionConf* encryptionConf,
                         t_lcmpTransmissionType transmisionType, const INT8U* dstMAC,
                         t_lcmpValueList** readValues);
t_lcmpErrorCode LCMPWrite(t_lcmpControlCode controlCode, const t_lcmpValueList* controlValues,
                          const t_lcmpEncryptionConf* encryptionConf,
                          t_lcmpTransmissionType transmisionType, const INT8U* dstMAC,
                          t_lcmpValueList** comfirmValues);
// Never enciphered.
t_lcmpErrorCode LCMPControl(t_lcmpControlCode controlCode, t_lcmpValueList* controlValues,
                            t_lcmpTransmissionType transmisionType, INT8U* dstMAC,
                            t_lcmpValueList** comfirmValues);

// Sends a notification and registers `callback` for what comes back (replacing the previous
// registration); does not wait.
t_lcmpErrorCode LCMPNotify(t_lcmpControlCode controlCode, const t_lcmpValueList* notifyValues,
                           t_lcmpTransmissionType transmisionType, const INT8U* dstMAC,
                           t_lcmpNotifyCallback callback, BOOLEAN ack);

// ---- Value lists ----

// Appends a local value (no source, response time 0); creates the list when *valueList is null.
t_lcmpErrorCode LCMPValueAdd(t_lcmpValueList** valueList, t_lcmpValueType dataType,
                             INT16U dataLength, const INT8U* data);
// Appends a value with its source (null: zeros) and response time.
t_lcmpErrorCode LCMPFullValueAdd(t_lcmpValueList** valueList, INT8U* srcMAC, INT32U responseTime,
                                 t_lcmpValueType type, INT16U dataLength, const INT8U* data);
// Frees the list and every value in it; null does nothing. Always LCMP_ERROR_NONE.
t_lcmpErrorCode LCMPValueListDestroy(t_lcmpValueList* valueList);

// ---- Settings and helpers ----

// Time-out of a unicast exchange, and collection time of a multicast or broadcast one (3000 ms).
void LCMPTimeoutConfSet(INT32U timeoutMs);
// Sleeps `ms` milliseconds; returns the milliseconds left when interrupted, else 0.
INT32U LCMPSleep(INT32U ms);
// 0x00020027: 2.0.39 as major * 65536 + minor * 256 + patch.
INT32U LCMPLibVersionGet(void);
