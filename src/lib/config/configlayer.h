// SPDX-License-Identifier: MIT
// The configuration layer of LCMP devices: lists of named parameters whose values are text, and the
// operations that read and write them on a device.
#pragma once

#include <cstddef>

#include "conversion.h"
#include "device.h"
#include "torav_types.h"

typedef enum e_configlayerErrorCode {
    CONFIGLAYER_ERROR_NONE = 0,
    CONFIGLAYER_ERROR_LCMP = -1,         // an LCMP exchange or the building of a request failed
    CONFIGLAYER_ERROR_ETH_IF = -2,       // interface error
    CONFIGLAYER_ERROR_PARAM = -8,        // the device refused a parameter, or one is missing
    CONFIGLAYER_ERROR_BAD_FORMAT = -12,  // a device answer lacks the expected values
    CONFIGLAYER_ERROR_BAD_ARGS = -13,    // missing argument, or a value that cannot be converted
    CONFIGLAYER_ERROR_MALLOC = -14,      // out of memory
    CONFIGLAYER_ERROR_WRAPPER = -18,     // reserved for wrappers
    CONFIGLAYER_ERROR_RFA = -77,         // the device reported its remote-file-access error
    CONFIGLAYER_ERROR_PARAM_NULL = -78,  // reserved
} t_configlayerErrorCode;

// One named parameter. A list is a pointer to its first record (null: empty); it owns its records,
// and each record owns its name and value.
typedef struct s_configlayerParam {
    CHAR* name;           // owned copy, a dotted path such as "SYSTEM.PRODUCTION.MAC_ADDR"
    CHAR* value;          // owned copy, or null for a name without a value
    t_paramType type;     // PARAM_TYPE_STRING for user input, the device's type for values read,
                          // PARAM_TYPE_NOT_DEFINED without value, SET_OK / ERROR for write results
    INT32S nElem;         // elements in the value; 0 for user input
    INT32S responseTime;  // ms from the start of the exchange to the answer; 0 for user input
    struct s_configlayerParam* next;
} t_configlayerParam;

// ---- Parameter lists. Strings passed in are always copied; callers keep what they pass. ----

// Appends a PARAM_TYPE_STRING parameter (a PARAM_TYPE_NOT_DEFINED one when `value` is null).
// CONFIGLAYER_ERROR_MALLOC when the value's copy cannot be made: the record is appended all the same,
// with a null value.
t_configlayerErrorCode ConfiglayerParamAdd(t_configlayerParam** params, CHAR* name, CHAR* value);

// A deep copy of `original` in `*copy`. On CONFIGLAYER_ERROR_MALLOC the records copied so far are
// in `*copy` and belong to the caller.
t_configlayerErrorCode ConfiglayerParamsCopy(t_configlayerParam* original, t_configlayerParam** copy);

// Detaches the first record into `*removedParam` (null for an empty list), its `next` cleared.
t_configlayerErrorCode ConfiglayerParamsShift(t_configlayerParam** params, t_configlayerParam** removedParam);

// Appends one record, taking ownership; whatever followed it is cut off.
t_configlayerErrorCode ConfiglayerParamsPush(t_configlayerParam** params, t_configlayerParam* paramToPush);

// Prepends one record, taking ownership.
t_configlayerErrorCode ConfiglayerParamUnshift(t_configlayerParam** params, t_configlayerParam* paramToPush);

// Frees one record and its strings; null does nothing.
void ConfiglayerParamDestroy(t_configlayerParam* param);

// Frees a whole list. The caller's list pointer is left as it is.
void ConfiglayerParamsDestroy(t_configlayerParam* params);

// ---- Operations on devices ----

typedef enum e_configlayerPublicOrPrivate {
    CONFIGLAYER_PUBLIC = 0,
    CONFIGLAYER_PRIVATE = 1,
} t_configlayerPublicOrPrivate;

// The data model byte of the vendor values on the wire.
typedef enum e_lcmpVendorKaldorDataModelType {
    LCMP_VENDOR_KALDOR_DATAMODEL_CONFIGLAYER_PUBLIC = 0,
    LCMP_VENDOR_KALDOR_DATAMODEL_CONFIGLAYER_PRIVATE = 1,
} t_lcmpVendorKaldorDataModelType;

// The longest parameter name one read request can carry; longer names are refused (an "Error: "
// line and CONFIGLAYER_ERROR_BAD_ARGS), never cut.
inline constexpr std::size_t CONFIGLAYER_MAX_NAME_LENGTH = 396;

// Appends to `*device` the LCMP devices that answer on `interfaceName` (null: every interface of
// the host); each interface takes one full LCMP time-out. No encryption.
t_configlayerErrorCode ConfiglayerDiscover(const CHAR* interfaceName, t_device** device);

// Reads the parameters named in `paramsInput` from `device` (its interface and MAC) into
// `*paramsOutput`, which is freed and replaced. Tries the SHA-256 key material, then the legacy one.
t_configlayerErrorCode ConfiglayerGet(t_device* device, t_configlayerPublicOrPrivate publicOrPrivate,
                                      const CHAR* password, const t_configlayerParam* paramsInput,
                                      t_configlayerParam** paramsOutput, BOOLEAN filterMac);

// Reads every parameter of the data model, in the device's order, in batches of 12 names.
// CONFIGLAYER_ERROR_PARAM when the device refused some of them (they are in the output as errors).
t_configlayerErrorCode ConfiglayerGetAll(t_device* device, t_configlayerPublicOrPrivate publicOrPrivate,
                                         const CHAR* password, t_configlayerParam** paramsOutput,
                                         BOOLEAN filterMac);

// Writes the text values of `paramsInput`, converted to the types the device reports for them;
// `*paramsOutput` receives the device's result per parameter (SET_OK or ERROR with its text).
t_configlayerErrorCode ConfiglayerSet(t_device* device, t_configlayerPublicOrPrivate publicOrPrivate,
                                      const CHAR* password, const t_configlayerParam* paramsInput,
                                      t_configlayerParam** paramsOutput);

// Further attempts after a failed one (0 at start).
void ConfiglayerMaxRetriesSet(INT32S retries);

// 0x00020027 (2.0.39).
INT32U ConfiglayerVersionGet(void);
