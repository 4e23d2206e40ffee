// SPDX-License-Identifier: MIT
#include <memory>
#include <new>

#include "configlayer.h"
#include "configlayer_private.h"
#include "owned_string.h"

using torav::DuplicateString;
using torav::FreeString;

namespace {

// Lets a std::unique_ptr free a half-built record the same way a list frees its records, so its
// name and value go with it.
struct ParamDeleter {
    void operator()(t_configlayerParam* param) const { ConfiglayerParamDestroy(param); }
};
using OwnedParam = std::unique_ptr<t_configlayerParam, ParamDeleter>;

// A record with a copy of `name` and nothing else set; null when memory is short.
OwnedParam NewParam(const CHAR* name) {
    // Value-initialised, so every pointer starts null and every number zero; nothrow turns a
    // failed allocation into a null result, which callers map to CONFIGLAYER_ERROR_MALLOC.
    OwnedParam param(new (std::nothrow) t_configlayerParam{});
    if (!param) return nullptr;
    param->name = DuplicateString(name);
    // Returning null here lets ParamDeleter free the empty record, so nothing leaks when the name
    // copy fails.
    if (param->name == nullptr) return nullptr;
    return param;
}

// Walks to the null link at the end of the list (the head itself when the list is empty) and
// returns its address, so appending is one store; the cost grows with the list length.
t_configlayerParam** EndOf(t_configlayerParam** params) {
    while (*params != nullptr) params = &(*params)->next;
    return params;
}

}  // namespace

t_configlayerErrorCode ConfiglayerParamExtendedAdd(t_configlayerParam** params, CHAR* name, CHAR* value,
                                                   t_paramType type, INT32S nElem, INT32S responseTime) {
    if (params == nullptr || name == nullptr) return CONFIGLAYER_ERROR_BAD_ARGS;
    OwnedParam param = NewParam(name);
    if (!param) return CONFIGLAYER_ERROR_MALLOC;
    // The element count is kept even for a name-only record.
    param->nElem = nElem;
    t_configlayerErrorCode result = CONFIGLAYER_ERROR_NONE;
    if (value != nullptr) {
        param->type = type;
        param->responseTime = responseTime;
        param->value = DuplicateString(value);
        // The record is appended all the same, with a null value, and the caller only learns of it
        // through the result.
        if (param->value == nullptr) result = CONFIGLAYER_ERROR_MALLOC;
    } else {
        param->type = PARAM_TYPE_NOT_DEFINED;
        param->responseTime = 0;
    }
    *EndOf(params) = param.release();
    return result;
}

t_configlayerErrorCode ConfiglayerParamAdd(t_configlayerParam** params, CHAR* name, CHAR* value) {
    return ConfiglayerParamExtendedAdd(params, name, value, PARAM_TYPE_STRING, 0, 0);
}

t_configlayerErrorCode ConfiglayerParamsCopy(t_configlayerParam* original, t_configlayerParam** copy) {
    if (copy == nullptr) return CONFIGLAYER_ERROR_BAD_ARGS;
    *copy = nullptr;
    t_configlayerParam** tail = copy;
    for (const t_configlayerParam* source = original; source != nullptr; source = source->next) {
        // A record is linked only once it is complete, so the partial copy holds no lost values.
        OwnedParam param = NewParam(source->name);
        // Leaves `*copy` holding the records linked so far; the unfinished record is freed when
        // `param` goes out of scope.
        if (!param) return CONFIGLAYER_ERROR_MALLOC;
        if (source->value != nullptr) {
            param->value = DuplicateString(source->value);
            if (param->value == nullptr) return CONFIGLAYER_ERROR_MALLOC;
        }
        param->type = source->type;
        param->nElem = source->nElem;
        param->responseTime = source->responseTime;
        *tail = param.release();
        // `tail` moves to the new record's `next`, so each record is appended in constant time and
        // the copy keeps the source order.
        tail = &(*tail)->next;
    }
    return CONFIGLAYER_ERROR_NONE;
}

t_configlayerErrorCode ConfiglayerParamsShift(t_configlayerParam** params, t_configlayerParam** removedParam) {
    if (params == nullptr || removedParam == nullptr) return CONFIGLAYER_ERROR_BAD_ARGS;
    t_configlayerParam* first = *params;
    if (first != nullptr) {
        *params = first->next;
        first->next = nullptr;
    }
    *removedParam = first;
    return CONFIGLAYER_ERROR_NONE;
}

t_configlayerParam* ConfiglayerParamsTakeFront(t_configlayerParam** params, std::size_t count) {
    t_configlayerParam* taken = nullptr;
    t_configlayerParam** tail = &taken;  // pushed at the tail: linear in the count, not quadratic
    for (std::size_t i = 0; i < count; ++i) {
        t_configlayerParam* param = nullptr;
        ConfiglayerParamsShift(params, &param);
        // The source list ran out first: fewer than `count` records are taken, e.g. 5 when only 5
        // remain.
        if (param == nullptr) break;
        // `tail` always points at the null end of `taken`, so Push finds the end at once; e.g. a
        // count of 12 on a list of 30 leaves 18 in `*params`.
        ConfiglayerParamsPush(tail, param);
        tail = &param->next;
    }
    return taken;
}

t_configlayerErrorCode ConfiglayerParamsPush(t_configlayerParam** params, t_configlayerParam* paramToPush) {
    if (params == nullptr || paramToPush == nullptr) return CONFIGLAYER_ERROR_BAD_ARGS;
    // Clearing `next` before linking keeps a record that was in another list from dragging that
    // list's rest along.
    paramToPush->next = nullptr;
    *EndOf(params) = paramToPush;
    return CONFIGLAYER_ERROR_NONE;
}

t_configlayerErrorCode ConfiglayerParamUnshift(t_configlayerParam** params, t_configlayerParam* paramToPush) {
    if (params == nullptr || paramToPush == nullptr) return CONFIGLAYER_ERROR_BAD_ARGS;
    // Linking to the old head before moving the head keeps the rest of the list reachable.
    paramToPush->next = *params;
    *params = paramToPush;
    return CONFIGLAYER_ERROR_NONE;
}

// Each string is freed before the record that holds the pointers to it.
void ConfiglayerParamDestroy(t_configlayerParam* param) {
    if (param == nullptr) return;
    FreeString(param->name);
    FreeString(param->value);
    delete param;
}

void ConfiglayerParamsDestroy(t_configlayerParam* params) {
    t_configlayerParam* removed = nullptr;
    // Shift runs on the local copy of the pointer, so it cannot fail here; the loop ends when it
    // yields null at the end of the list.
    while (ConfiglayerParamsShift(&params, &removed) == CONFIGLAYER_ERROR_NONE && removed != nullptr) {
        ConfiglayerParamDestroy(removed);
    }
}
