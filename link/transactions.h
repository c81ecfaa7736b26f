#pragma once
// The four register transactions.  Each makes up to three attempts, each
// attempt preceded by a 10 ms pause, and succeeds only for a reply to the
// same register with status bit 7 clear and a correct checksum; it returns
// how it ended and tells the link the same (ByteLink::EndTransaction).  The
// line must be open; nothing here opens, closes or reports.
//
// Every attempt ends at its deadline whatever the peer sends: a device that
// keeps talking (a BMS streaming its own data, another device, line noise)
// costs the attempt, never more.  A stop request is looked at before every
// attempt and after every read, so a transaction that is asked to stop
// ends (kStopped) within one read's time-out.
#include <array>
#include <cstdint>
#include <span>
#include <stop_token>

#include "link/byte_link.h"

// Count byte followed by up to 100 data bytes, as ReadBlock stores them.
using BlockBuffer = std::array<uint8_t, 101>;

TransactionResult WriteWord(ByteLink& link, uint8_t reg, uint16_t value, std::stop_token stop = {});
// Stores the value only on success.
TransactionResult ReadWord(ByteLink& link, uint8_t reg, uint16_t& value, std::stop_token stop = {});
// On success out[0] = n and out[1..n] = the data.
TransactionResult ReadBlock(ByteLink& link, uint8_t reg, BlockBuffer& out, std::stop_token stop = {});
// payload[0] = n, payload[1..n] = data; n is cut to 127 and to what the span
// holds.  An empty payload sends nothing and ends kWriteFailed.
TransactionResult WriteBlock(ByteLink& link, uint8_t reg, std::span<const uint8_t> payload, std::stop_token stop = {});

constexpr uint16_t kFactoryEntryCode = 0x3A1D;
constexpr uint16_t kExitKeep = 0x0000;     // leave factory mode, no re-initialisation
constexpr uint16_t kExitApply = 0x2828;    // leave and re-initialise with what was written
constexpr uint16_t kExitFactory = 0x2829;  // as kExitApply, with the factory flag

TransactionResult EnterFactoryMode(ByteLink& link);
TransactionResult ExitFactoryMode(ByteLink& link, uint16_t exitCode);

// Attempt deadlines, from the request's write to the reply's last byte (a
// block reply's data gets a fresh deadline of its own once its header is in).
constexpr int kTransactionAttempts = 3;
constexpr uint32_t kWordDeadlineMs = 500;
constexpr uint32_t kBlockDeadlineMs = 1500;
// Bytes of other registers' replies and noise that one attempt reads past
// before it gives up.
constexpr size_t kMaxSkippedBytes = 512;
