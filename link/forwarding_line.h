#pragma once
// A line that passes every call to another line it owns.  Wrappers that
// watch a line (the frame tracer, the failure keeper) derive from it and
// override only what they watch.
#include <memory>
#include <utility>

#include "link/byte_link.h"

class ForwardingLine : public SerialLine {
 public:
  explicit ForwardingLine(std::unique_ptr<SerialLine> inner) : inner_(std::move(inner)) {}

  bool Open(const std::string& device, int baudRate, int stopBitCode) override {
    return inner_->Open(device, baudRate, stopBitCode);
  }
  void SetParity(char letter) override { inner_->SetParity(letter); }
  bool Reconfigure(int baudRate, int stopBitCode) override { return inner_->Reconfigure(baudRate, stopBitCode); }
  void Close() override { inner_->Close(); }
  bool IsOpen() const override { return inner_->IsOpen(); }
  LineError LastError() const override { return inner_->LastError(); }
  bool Write(const uint8_t* data, size_t count) override { return inner_->Write(data, count); }
  size_t Read(uint8_t* buffer, size_t count) override { return inner_->Read(buffer, count); }
  void DiscardInput() override { inner_->DiscardInput(); }
  Clock& LinkClock() override { return inner_->LinkClock(); }
  // Both this line and the one it wraps learn how a transaction ended, so a
  // watcher inside still sees it.
  void EndTransaction(ReplyOutcome outcome) override {
    SerialLine::EndTransaction(outcome);
    inner_->EndTransaction(outcome);
  }

 private:
  std::unique_ptr<SerialLine> inner_;
};
