#include "link/trace_link.h"

#include <string>

#include "link/hex_text.h"

TraceLink::TraceLink(std::unique_ptr<SerialLine> inner, FILE* sink)
    : ForwardingLine(std::move(inner)), sink_(sink), startMs_(LinkClock().TickMs()) {}

bool TraceLink::Open(const std::string& device, int baudRate, int stopBitCode) {
  bool ok = ForwardingLine::Open(device, baudRate, stopBitCode);
  std::fprintf(sink_, "[%9.3f] open %s %d baud: %s\n", Seconds(), device.c_str(), baudRate, ok ? "ok" : "failed");
  return ok;
}

bool TraceLink::Reconfigure(int baudRate, int stopBitCode) {
  bool ok = ForwardingLine::Reconfigure(baudRate, stopBitCode);
  std::fprintf(sink_, "[%9.3f] line %d baud: %s\n", Seconds(), baudRate, ok ? "ok" : "failed");
  return ok;
}

bool TraceLink::Write(const uint8_t* data, size_t count) {
  bool ok = ForwardingLine::Write(data, count);
  Print(ok ? "TX" : "TX failed", data, count);
  return ok;
}

size_t TraceLink::Read(uint8_t* buffer, size_t count) {
  size_t got = ForwardingLine::Read(buffer, count);
  if (got) Print("RX", buffer, got);
  return got;
}

void TraceLink::Print(const char* direction, const uint8_t* data, size_t count) {
  const std::string hex = HexDigits(std::span<const uint8_t>(data, count), " ");
  std::fprintf(sink_, "[%9.3f] %s %s\n", Seconds(), direction, hex.c_str());
  std::fflush(sink_);
}
