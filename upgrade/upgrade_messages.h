#pragma once
// What the user is told about a firmware load and a download, in the
// display language (kLangSimplified, kLangTraditional, kLangEnglish).
#include <cstdint>
#include <optional>
#include <string>

#include "upgrade/download.h"
#include "upgrade/firmware_image.h"

// The message for the outcome of the download button's load: the load's
// result first, then the block-count check; nullptr when the image can be sent.
const char* LoadOutcomeMessage(LoadResult result, bool fitsChip, uint8_t lang);
// Caption of those messages ("错误", "錯誤", "ERROR").
const char* LoadErrorCaption(uint8_t lang);
// The not-fitting-the-chip message on its own.
const char* ChipMismatchMessage(uint8_t lang);

// For a HEX file that the chip refused (address mismatch, no data, too
// large): "The file holds data at 0x0000-0x1FFF; 2.STM8 takes
// 0x8800-0x177FF."  Empty when the file cannot be read as HEX or is raw.
std::string HexAreaNote(const std::string& path, const ChipProfile& profile, LoadResult result, bool fitsChip,
                        uint8_t lang);
// The same from the two spans.
std::string HexAreaText(const AddressSpan& file, const ChipProfile& profile, uint8_t lang);

const char* EmptyPathMessage(uint8_t lang);
const char* ChipNotSupportedMessage(uint8_t lang);
// The port was still busy 5000 ms after the download was pressed.
const char* DownloadPortBusyMessage(uint8_t lang);

// The result of a download; caption "OK" for success, "Error" otherwise.
const char* UpgradeResultMessage(UpgradeResult result, uint8_t lang);
const char* UpgradeResultCaption(UpgradeResult result);

// Where a failed download stopped ("Stopped at block 5 of 12: ..."); empty
// when the result says it all (success, the port, an unsupported chip).
// With `chip` given, a download whose handshake got no byte back says so and
// names the protocol the chip expects (SilentHandshakeCause).
std::string UpgradeStopCause(UpgradeResult result, const UpgradeProgress& stoppedAt, uint8_t lang,
                             std::optional<ChipType> chip = std::nullopt);
// "The bootloader answered nothing to the BB-SUM handshake, the protocol that
// 2.STM8 expects. The chip type may be wrong: ..." with the chips of each
// protocol by their list numbers.
std::string SilentHandshakeCause(ChipType chip, uint8_t lang);
// What to do next: once the bootloader has taken over it keeps waiting for a
// new download, which must come before the pack is power-cycled.  Worded for
// bmsctl (`commandLine`) or for the upgrade dialog; empty when there is no hint.
std::string UpgradeStopHint(UpgradeResult result, const UpgradeProgress& stoppedAt, uint8_t lang, bool commandLine);
