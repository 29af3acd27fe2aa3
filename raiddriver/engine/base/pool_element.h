// Every engine record lives in one of the per-adapter pools, carved once at
// start; taking and giving a record is a list push or pop. Each element
// starts with this header: the link of the list or queue it is on, the pool
// marker written when the list is made, and the link that ties the element
// into the resource chain of the request holding it.
#pragma once

#include <type_traits>

#include "platform/scsiport/miniport.h"

namespace kalvport {

struct POOL_HDR {
  POOL_HDR* link;          // free list, queue or step list
  UCHAR bytes[3];          // free for the record's own use
  UCHAR marker;            // kPoolMarker once the list is made
  ULONG word;              // free for the record's own use
  PVOID pointer;           // free for the record's own use
  POOL_HDR* resourceLink;  // the owning request's chain of this kind
};
static_assert(sizeof(POOL_HDR) == 32);
inline constexpr UCHAR kPoolMarker = 0x5A;

// Bytes behind the header of a plain pool element (a buffer, a work record).
inline UCHAR* payload(POOL_HDR* element) { return reinterpret_cast<UCHAR*>(element + 1); }

// A record whose first member is its POOL_HDR, and back. Such records are
// standard-layout, so the record and its header share one address.
template <typename T>
T* recordOf(POOL_HDR* element) {
  static_assert(std::is_standard_layout_v<T>);
  static_assert(std::is_same_v<decltype(T::hdr), POOL_HDR>);
  return reinterpret_cast<T*>(element);
}

template <typename T>
POOL_HDR* headerOf(T* record) {
  static_assert(std::is_standard_layout_v<T>);
  return record ? &record->hdr : nullptr;
}

}  // namespace kalvport
