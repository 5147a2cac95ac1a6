// Small JSON helpers every document of the tool shares.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kelvanetool {

// A figure, or null where it was not measured.
inline nlohmann::json orNull(const std::optional<double>& value)
{
    return value ? nlohmann::json(*value) : nlohmann::json();
}

// A document as text for people and scripts: indented, and text that is no UTF-8 (a chunk id, a
// file name from another system) replaced rather than refused after the work is done.
inline std::string jsonText(const nlohmann::json& document)
{
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace kelvanetool
