// SPDX-License-Identifier: MIT
// Parts of the configuration layer shared between its own source files only.
#pragma once

#include <cstddef>

#include "LCMP_comm.h"
#include "configlayer.h"

// The configuration layer of the libpcap build: one pass with the legacy key, every error value of
// an answer marked and the answer read to its end, and fewer diagnostics.
#if TORAV_PCAP
inline constexpr bool kConfigPcapDialect = true;
#else
inline constexpr bool kConfigPcapDialect = false;
#endif

// A read-all reads the values of this many names per request.
inline constexpr std::size_t kConfiglayerGetAllBatch = 12;

// Takes up to `count` parameters off the front of `*params`, in their order; null when it is empty.
t_configlayerParam* ConfiglayerParamsTakeFront(t_configlayerParam** params, std::size_t count);

// Appends a parameter with every field given. Without a value the record is a name-only
// parameter: PARAM_TYPE_NOT_DEFINED, response time 0, whatever `type` says. When the value's copy
// cannot be made the record is still appended, with a null value, and the result is
// CONFIGLAYER_ERROR_MALLOC.
t_configlayerErrorCode ConfiglayerParamExtendedAdd(t_configlayerParam** params, CHAR* name, CHAR* value,
                                                   t_paramType type, INT32S nElem, INT32S responseTime);

// ---- Building requests and reading answers (no I/O) ----

// Appends INFO, DATAMODEL and then a READ_REQ per parameter of `params` (a GET_ALL_REQ when
// `params` is null) to `*valueList` (created when null).
t_configlayerErrorCode GenerateGetValueList(BOOLEAN private_, const t_configlayerParam* params,
                                            t_lcmpValueList** valueList);

// Appends INFO, DATAMODEL and a WRITE_REQ per parameter of `params`, whose text value is encoded
// with the type of the record at the same position of `paramsType` (the device's answer to a read).
t_configlayerErrorCode GenerateSetValueList(BOOLEAN private_, const t_configlayerParam* params,
                                            t_configlayerParam* paramsType, t_lcmpValueList** valueList);

// Appends a name-only parameter per GET_ALL_RESP value of a read-all answer.
t_configlayerErrorCode AddParamsFromList(const t_lcmpValueList* read, t_configlayerParam** params);

// Appends a parameter per READ_RESP / WRITE_RESP value of an answer, its value as text; stops at
// the first device error (CONFIGLAYER_ERROR_PARAM, or CONFIGLAYER_ERROR_RFA), which is appended.
t_configlayerErrorCode FillParams(const t_lcmpValueList* read, t_configlayerParam** params, BOOLEAN filterMac);

// Appends the device of a discovery answer to `*deviceList`.
t_configlayerErrorCode FillDeviceList(const t_lcmpValueList* read, const CHAR* interfaceName, INT8U* hostMAC,
                                      t_device** deviceList);

// FALSE, after an "Error: " line, for a name longer than CONFIGLAYER_MAX_NAME_LENGTH.
bool ConfiglayerNameFits(const CHAR* name);
bool ConfiglayerNamesFit(const t_configlayerParam* params);
