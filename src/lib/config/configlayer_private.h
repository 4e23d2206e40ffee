// Parts of the configuration layer shared between its own source files only.
#pragma once

#include "configlayer.h"

// Appends a parameter with every field given. Without a value the record is a name-only
// parameter: PARAM_TYPE_NOT_DEFINED, response time 0, whatever `type` says. When the value's copy
// cannot be made the record is still appended, with a null value, and the result is
// CONFIGLAYER_ERROR_MALLOC.
t_configlayerErrorCode ConfiglayerParamExtendedAdd(t_configlayerParam** params, CHAR* name, CHAR* value,
                                                   t_paramType type, INT32S nElem, INT32S responseTime);
