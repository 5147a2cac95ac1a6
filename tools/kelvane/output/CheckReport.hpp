// "kelvane check": a verdict per file against a delivery standard, as text for people, JSON
// for scripts, CSV for spreadsheets and JUnit XML for CI systems. Every form formats the same
// facts (FileFacts with its verdict); none computes a figure of its own.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "measure/FileAnalysis.hpp"

namespace kelvanetool {

// The standards with their values and sources, for `check --list`.
std::string specListText();

std::string checkText(const FileFacts& facts);
// One document for any number of files: the standard, the verdict over all, the exit status and
// a verdict per file, in the given order.
nlohmann::json checkJson(const std::vector<FileFacts>& files, const DeliveryStandard& spec, int status,
                         const AlbumVerdict* album = nullptr);
// The standards and the streaming services, for `check --list --json`.
nlohmann::json specListJson();
std::string checkCsv(const std::vector<FileFacts>& files, const AlbumVerdict* album = nullptr);
// The album's verdict as text (check --album).
std::string albumText(const AlbumVerdict& album, const DeliveryStandard& spec, size_t tracks);
std::string checkJUnit(const std::vector<FileFacts>& files, const DeliveryStandard& spec, const AlbumVerdict* album = nullptr);

// Exit status of a check: 3 when a file could not be read whole, else 1 when a file fails, else 0.
int checkStatus(const std::vector<FileFacts>& files);

} // namespace kelvanetool
