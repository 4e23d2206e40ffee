// SPDX-License-Identifier: MIT
#include "ctl_values.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "conversion.h"

namespace toravctl {

namespace {

using Json = nlohmann::ordered_json;

// How a parameter's text is read: Text stays the string as sent; the other shapes split it at
// commas and convert each element.
enum class Shape { Text, Signed, Unsigned, Bool, TextList };

// Every type not listed, any unknown code included, falls to Text and is passed through unchanged.
Shape ShapeOf(std::uint8_t type) {
    switch (type) {
        case PARAM_TYPE_INT8S:
        case PARAM_TYPE_INT16S:
        case PARAM_TYPE_INT32S:
        case PARAM_TYPE_ASIC:
            return Shape::Signed;
        case PARAM_TYPE_EVENT:
        case PARAM_TYPE_INT8U:
        case PARAM_TYPE_INT16U:
        case PARAM_TYPE_INT32U:
        case PARAM_TYPE_INT64U:
            return Shape::Unsigned;
        case PARAM_TYPE_BOOL:
            return Shape::Bool;
        case PARAM_TYPE_MAC_ADDR:
        case PARAM_TYPE_IP_ADDR:
        case PARAM_TYPE_IPV6_ADDR:
            return Shape::TextList;
        default:
            return Shape::Text;
    }
}

// Keeps empty pieces: "1,,2" gives "1", "", "2", and an empty text gives one empty piece; every
// shape rejects an empty piece, so such a value stays text.
std::vector<std::string_view> Split(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto comma = text.find(',');
        parts.push_back(text.substr(0, comma));
        if (comma == std::string_view::npos) return parts;
        text.remove_prefix(comma + 1);
    }
}

// The whole text must be one base-10 number that fits T: "-5" reads as int64_t but not as
// uint64_t, while "12x", "+3" and out-of-range values give nullopt.
template <typename T>
std::optional<Json> Number(std::string_view text) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return Json(value);
}

std::optional<Json> Element(Shape shape, std::string_view text) {
    switch (shape) {
        case Shape::Signed: return Number<std::int64_t>(text);
        case Shape::Unsigned: return Number<std::uint64_t>(text);
        case Shape::Bool:
            if (text == "YES") return Json(true);
            if (text == "NO") return Json(false);
            return std::nullopt;
        // MAC and IP elements are kept as their text; only an empty one is refused.
        case Shape::TextList:
            if (text.empty()) return std::nullopt;
            return Json(std::string(text));
        case Shape::Text: break;
    }
    return std::nullopt;
}

}  // namespace

Json TypedValue(const Param& param) {
    const Shape shape = ShapeOf(param.type);
    if (shape == Shape::Text) return param.value;
    const auto parts = Split(param.value);
    Json elements = Json::array();
    for (const auto part : parts) {
        auto element = Element(shape, part);
        // One bad element returns the whole original string, not a partial array: INT8U "1,x"
        // stays "1,x".
        if (!element) return param.value;
        elements.push_back(std::move(*element));
    }
    // A scalar only when the parameter has one element and one came: INT8U with elements 1 and "7"
    // gives 7, with elements 3 and "1,2,3" gives [1,2,3], and a single value for a three-element
    // parameter stays [7].
    if (param.elements == 1 && elements.size() == 1) return elements[0];
    return elements;
}

}  // namespace toravctl
