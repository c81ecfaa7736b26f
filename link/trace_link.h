#pragma once
// Wraps a line and prints every chunk written and read, in hex with a time
// stamp in seconds since the tracer was made (bmsctl --trace).
#include <cstdio>
#include <memory>

#include "link/byte_link.h"

class TraceLink : public SerialLine {
 public:
  TraceLink(std::unique_ptr<SerialLine> inner, FILE* sink);

  bool Open(const std::string& device, int baudRate, int stopBitCode) override;
  void SetParity(char letter) override { inner_->SetParity(letter); }
  bool Reconfigure(int baudRate, int stopBitCode) override;
  void Close() override { inner_->Close(); }
  bool IsOpen() const override { return inner_->IsOpen(); }
  LineError LastError() const override { return inner_->LastError(); }
  bool Write(const uint8_t* data, size_t count) override;
  size_t Read(uint8_t* buffer, size_t count) override;
  void DiscardInput() override { inner_->DiscardInput(); }
  Clock& LinkClock() override { return inner_->LinkClock(); }

 private:
  void Print(const char* direction, const uint8_t* data, size_t count);
  std::unique_ptr<SerialLine> inner_;
  FILE* sink_;
  uint64_t startMs_;
};
