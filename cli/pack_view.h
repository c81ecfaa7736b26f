#pragma once
// What `bmsctl status` and `bmsctl monitor` show of a pack: the link-state
// texts, the page labels in three languages, and the JSON form of a status.
#include <cstdint>
#include <string>
#include <vector>

#include "base/text_out.h"
#include "pack/pack_status.h"

// The status-field text of a link state in a language.
std::string LinkStateText(uint8_t lang, int linkState);
// The labels of the lit protection lamps, bit 0 first, without their colon.
std::vector<std::string> LitProtections(uint8_t lang, uint16_t protectStatus);
// One JSON object: the record's fields with their raw values, plus linkState.
std::string StatusJson(const PackStatus& status, int linkState);
// {"linkState": N, "error": "<link-state text>"} for a cycle that did not read
// the pack; `causeMembers` (ProblemJsonMembers) are added when not empty.
std::string LinkErrorJson(uint8_t lang, int linkState, const std::string& causeMembers = "");
