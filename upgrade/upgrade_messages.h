#pragma once
// What the user is told about a firmware load and a download, in the
// display language (kLangSimplified, kLangTraditional, kLangEnglish).
#include <cstdint>

#include "upgrade/download.h"
#include "upgrade/firmware_image.h"

// The message for the outcome of the download button's load: the load's
// result first, then the block-count check; nullptr when the image can be sent.
const char* LoadOutcomeMessage(LoadResult result, bool fitsChip, uint8_t lang);
// Caption of those messages ("错误", "錯誤", "ERROR").
const char* LoadErrorCaption(uint8_t lang);
// The not-fitting-the-chip message on its own.
const char* ChipMismatchMessage(uint8_t lang);

const char* EmptyPathMessage(uint8_t lang);
const char* ChipNotSupportedMessage(uint8_t lang);
// The port was still busy 5000 ms after the download was pressed.
const char* DownloadPortBusyMessage(uint8_t lang);

// The result of a download; caption "OK" for success, "Error" otherwise.
const char* UpgradeResultMessage(UpgradeResult result, uint8_t lang);
const char* UpgradeResultCaption(UpgradeResult result);
