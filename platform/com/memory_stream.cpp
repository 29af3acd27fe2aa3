/*
 * Read and Write share one position that starts at zero and only moves forward, so a Read after a
 * Write starts behind the bytes just written.
 */
#include "platform/com/memory_stream.h"

#include <algorithm>
#include <cstring>

namespace platform::com {

MemoryStream* MemoryStream::create(std::vector<std::uint8_t> bytes) { return new MemoryStream(std::move(bytes)); }

HRESULT MemoryStream::QueryInterface(const IID& iid, void** out) {
  return answerQuery(static_cast<IStream*>(this), IID_IStream, iid, out);
}

ULONG MemoryStream::Release() {
  // The count is kept in a local because refs_ is gone once the object has deleted itself.
  long left = --refs_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT MemoryStream::Read(void* buffer, ULONG bytes, ULONG* read) {
  if (!buffer && bytes) return E_POINTER;
  // pos_ never passes the end, so the subtraction cannot wrap. With 10 bytes held and pos_ at 8, a
  // request for 4 copies 2 and gives S_FALSE.
  std::size_t n = std::min<std::size_t>(bytes, bytes_.size() - pos_);
  if (n) std::memcpy(buffer, bytes_.data() + pos_, n);
  pos_ += n;
  if (read) *read = static_cast<ULONG>(n);
  return n == bytes ? S_OK : S_FALSE;
}

HRESULT MemoryStream::Write(const void* buffer, ULONG bytes, ULONG* written) {
  if (!buffer && bytes) return E_POINTER;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  // Grows the buffer only when the write runs past its end; a shorter write overwrites in place
  // and keeps the tail.
  if (pos_ + bytes > bytes_.size()) bytes_.resize(pos_ + bytes);
  if (bytes) std::memcpy(bytes_.data() + pos_, p, bytes);
  pos_ += bytes;
  if (written) *written = bytes;
  return S_OK;
}

}  // namespace platform::com
