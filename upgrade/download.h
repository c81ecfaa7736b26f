#pragma once
// The firmware download: the procedure all bootloader protocols share, and
// the session through which each protocol talks to the line.  Every wait is
// a Pause on the line's clock, so tests run whole downloads in virtual time.
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <span>
#include <string>

#include "base/serial_settings.h"
#include "link/byte_link.h"
#include "upgrade/aa55_settings.h"
#include "upgrade/chip_profile.h"
#include "upgrade/firmware_image.h"

enum UpgradeResult : int32_t {
  kUpgradeOk = 0,           // every block accepted, end frames sent
  kUpgradeOpenFailed = 1,   // the serial port cannot be opened
  kUpgradeFailed = 2,       // a write failed, no answer in time, or a block refused too often
  kUpgradeUnsupported = 3,  // the procedure does not handle the chip type
};

// Where a download is; the last one reported is where a failed download
// stopped.
enum class BootStage : uint8_t {
  kOpen,       // opening the port, checking the image
  kWakeup,     // waking the bootloader (EB, AA55: its own wake-up frame)
  kHandshake,  // BB: the handshake after the BMS's handover; EB: the set-up steps
  kBlocks,     // sending block blocksDone + 1
  kEnd,        // the end frames
  kVerify,     // EB: the bootloader's check of the whole image
  kDone,
};

struct UpgradeProgress {
  int percent = 0;          // 0..100
  uint32_t blocksDone = 0;  // 128-byte blocks accepted so far
  uint32_t blockCount = 0;  // blocks to send
  BootStage stage = BootStage::kOpen;
  // Bytes the bootloader has sent back so far in this download (answers to
  // its handshake and blocks): 0 after a failed handshake means it said
  // nothing at all to this protocol.
  uint32_t bootloaderBytes = 0;
};

// The BB bootloaders' baud rates, by baud index; 38400 unless chosen.
inline constexpr int kUpgradeBaudRates[] = {9600, 19200, 38400};
constexpr int kDefaultUpgradeBaudIndex = 2;

struct UpgradeJob {
  std::shared_ptr<const FirmwareImage> image;  // kept alive by the job while it runs
  ChipType chip = ChipType::kStm8;
  int upgradeBaudIndex = kDefaultUpgradeBaudIndex;  // into kUpgradeBaudRates
  SerialSettings serial;                            // the application's port, baud rate, parity and stop bits
  Aa55Settings aa55;
  // Called on the worker thread; the window marshals it to its own.
  std::function<void(const UpgradeProgress&)> onProgress;
  // Called on the worker thread as the download enters each stage, with the
  // progress so far: the last call tells where a failed download stopped.
  std::function<void(const UpgradeProgress&)> onStage;
};

// The upgrade baud rate of a baud index; another index keeps `fallback`.
int UpgradeBaudRate(int baudIndex, int fallback);
// The baud index of a rate ("38400"); -1 for a rate the bootloaders lack.
int UpgradeBaudIndex(const std::string& rate);

// Reads into `reply` until it is full: after each read that leaves it short,
// waits `pauseMs` and gives up once `windowMs` have passed since the call
// (made right after the request was written).  Returns the bytes received.
size_t CollectReply(ByteLink& link, std::span<uint8_t> reply, uint32_t windowMs, uint32_t pauseMs);

// What a protocol procedure works with: the open line, the job, and the
// line-setting terms, waits and progress of the common procedure.
class BootSession {
 public:
  BootSession(SerialLine& line, const UpgradeJob& job);

  const UpgradeJob& job() const { return job_; }
  const FirmwareImage& image() const { return *job_.image; }
  SerialLine& line() { return line_; }

  void Wait(uint32_t ms);
  // Set the line: the baud rate, 8 data bits, no parity, one stop bit.
  void SetLine(int baudRate);
  // Apply the application parity (none, odd or even by the stored index).
  void ApplyAppParity();
  void SetParityNone();
  int AppBaud() const { return job_.serial.baudRate; }
  int UpgradeBaud() const { return UpgradeBaudRate(job_.upgradeBaudIndex, AppBaud()); }
  // The wake-up of the raw-image protocols: wait 200 ms, close, wait 100 ms,
  // open again at 9600 baud (outcome not examined: a failed open makes the
  // next write fail), set the line to 9600 baud and the parity to none.
  void ReopenAt9600();

  // Writes a request.  Bytes already waiting are dropped first: they can only
  // be a late answer to an earlier request, never the answer to this one.
  bool Send(std::span<const uint8_t> request);
  bool Collect(std::span<uint8_t> reply, uint32_t windowMs, uint32_t pauseMs);

  // Progress 100 x done / total (integer division); `blocksDone` for display.
  void Progress(uint64_t done, uint64_t total, uint32_t blocksDone);
  void ProgressDone();  // 100
  // Reports that the download has reached `stage`.
  void Enter(BootStage stage);
  // Reports the stage reached once more, after a failure.
  void ReportWhereStopped();
  void Filler(std::span<uint8_t> bytes);

 private:
  void Report(int percent, uint32_t blocksDone);
  UpgradeProgress Now() const;
  SerialLine& line_;
  const UpgradeJob& job_;
  std::minstd_rand random_;
  int percent_ = 0;
  uint32_t blocksDone_ = 0;
  BootStage stage_ = BootStage::kOpen;
  uint32_t heard_ = 0;  // bytes collected from the bootloader
};

// One protocol: wake-up, handshake, transfer and end sequence on the open line.
using DownloadProcedure = UpgradeResult (*)(BootSession&);
UpgradeResult DownloadBbSum(BootSession& session);
UpgradeResult DownloadBbCrc(BootSession& session);
UpgradeResult DownloadEb(BootSession& session);
UpgradeResult DownloadAa55(BootSession& session);
// nullptr for a chip without a download procedure.
DownloadProcedure ProcedureForChip(ChipType chip);

// The common procedure on `line`: progress 0, open with the application's
// settings, the chip's protocol, on success 500 ms and progress 100, close.
// An image that does not fit the chip is refused before anything is sent.
UpgradeResult RunDownload(SerialLine& line, const UpgradeJob& job);
