// An IStream over bytes in memory: what a host keeps a control's state in.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/com/interfaces.h"

namespace platform::com {

class MemoryStream final : public IStream {
 public:
  // A new stream holding `bytes`, read from the start; one reference.
  static MemoryStream* create(std::vector<std::uint8_t> bytes = {});

  HRESULT QueryInterface(const IID& iid, void** out) override;
  ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG Release() override;
  // Reads what is left, up to `bytes`; S_FALSE when fewer were there.
  HRESULT Read(void* buffer, ULONG bytes, ULONG* read) override;
  HRESULT Write(const void* buffer, ULONG bytes, ULONG* written) override;

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  explicit MemoryStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::atomic<long> refs_{1};
  std::vector<std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace platform::com
