// SPDX-License-Identifier: MIT
// An owned parameter list for tests, with the views tests compare.
#pragma once

#include <string>
#include <vector>

#include "configlayer.h"

struct ParamList {
    t_configlayerParam* head = nullptr;
    ParamList() = default;
    ParamList(const ParamList&) = delete;
    ParamList& operator=(const ParamList&) = delete;
    ~ParamList() { ConfiglayerParamsDestroy(head); }

    // Appends name with a copy of value (null: a name-only parameter).
    t_configlayerErrorCode Add(const std::string& name, const char* value) {
        std::string nameCopy = name;
        std::string valueCopy = value != nullptr ? value : "";
        return ConfiglayerParamAdd(&head, nameCopy.data(), value != nullptr ? valueCopy.data() : nullptr);
    }
    std::vector<const t_configlayerParam*> Records() const {
        std::vector<const t_configlayerParam*> records;
        for (const t_configlayerParam* p = head; p != nullptr; p = p->next) records.push_back(p);
        return records;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const t_configlayerParam* p : Records()) names.emplace_back(p->name);
        return names;
    }
    // "name=value", "-" for no value.
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const t_configlayerParam* p : Records()) texts.push_back(std::string(p->name) + "=" + (p->value ? p->value : "-"));
        return texts;
    }
};
