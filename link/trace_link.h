#pragma once
// Wraps a line and prints every chunk written and read, in hex with a time
// stamp in seconds since the tracer was made (bmsctl --trace).
#include <cstdio>
#include <memory>

#include "link/forwarding_line.h"

class TraceLink : public ForwardingLine {
 public:
  TraceLink(std::unique_ptr<SerialLine> inner, FILE* sink);

  bool Open(const std::string& device, int baudRate, int stopBitCode) override;
  bool Reconfigure(int baudRate, int stopBitCode) override;
  bool Write(const uint8_t* data, size_t count) override;
  size_t Read(uint8_t* buffer, size_t count) override;

 private:
  void Print(const char* direction, const uint8_t* data, size_t count);
  double Seconds() { return (LinkClock().TickMs() - startMs_) / 1000.0; }
  FILE* sink_;
  uint64_t startMs_;
};
