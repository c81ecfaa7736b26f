#include "platform/serial_port.h"

LineError CheckBaudRate(int baudRate) {
  if (baudRate > 0) return {};
  return {LineFault::kUnsupportedSetting, "baud rate " + std::to_string(baudRate)};
}
