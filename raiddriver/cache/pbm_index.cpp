// The slot index of each device: its slots sorted by their first covered
// sector, and, while the device holds more than 32 slots, 16 buckets over
// the sorted list (each the first slot of a run, the run's length and that
// slot's first sector), kept near equal as slots come and go.
#include <cstdint>

#include "raiddriver/cache/buffer_manager.h"

namespace kalvport {

namespace {

bool overlaps(const PBM_SLOT& s, ULONG first, ULONG last) { return s.coverFirst <= last && s.coverLast >= first; }
// Unlike overlaps, this also accepts direct neighbours: a slot covering 0 to 7 touches the range 8
// to 15. The sums are in 64 bits so that the highest sector does not wrap.
bool touches(const PBM_SLOT& s, ULONG first, ULONG last) {
  return s.coverFirst <= std::uint64_t(last) + 1 && std::uint64_t(s.coverLast) + 1 >= first;
}

}  // namespace

// Both values are first sectors, so high is where the last slot starts, not where it ends.
void BufferManager::updateLowHigh(ULONG device) {
  PbmLbaQueue& q = slotLbaQueue[device];
  PbmHashTable& h = GPbmHashTable[device];
  h.low = q.head == kPbmNoSlot ? 0 : pbm_slotArray[q.head].coverFirst;
  h.high = q.tail == kPbmNoSlot ? 0 : pbm_slotArray[q.tail].coverFirst;
}

// Deals the sorted list out again from the head. With 35 slots the first three buckets get 3 and
// the other thirteen get 2.
void BufferManager::forceBalanceHashTable(ULONG device) {
  PbmLbaQueue& q = slotLbaQueue[device];
  PbmHashTable& h = GPbmHashTable[device];
  ULONG run = q.count / kPbmBuckets, longer = q.count % kPbmBuckets;
  USHORT s = q.head;
  for (unsigned b = 0; b < kPbmBuckets; ++b) {
    PbmBucket& bucket = h.buckets[b];
    ULONG length = run + (b < longer ? 1 : 0);
    bucket.first = length ? s : kPbmNoSlot;
    bucket.count = USHORT(length);
    bucket.firstSector = length ? pbm_slotArray[s].coverFirst : 0;
    for (ULONG i = 0; i < length; ++i) {
      pbm_slotArray[s].bucket = USHORT(b);
      s = pbm_slotArray[s].lbaNext;
    }
  }
}

namespace {

// The copied sector must change together with the slot, because hashSearch picks the run by
// firstSector alone.
void setFirst(PbmBucket& b, USHORT s, const PBM_SLOT* slots) {
  b.first = s;
  b.firstSector = s == kPbmNoSlot ? 0 : slots[s].coverFirst;
}

// The last slot of a bucket that holds some.
USHORT lastOf(const PbmBucket& b, const PBM_SLOT* slots) {
  USHORT s = b.first;
  for (unsigned i = 1; i < b.count; ++i) s = slots[s].lbaNext;
  return s;
}

}  // namespace

void BufferManager::hashInsert(USHORT s, USHORT hint) {
  PBM_SLOT& x = pbm_slotArray[s];
  ULONG device = x.device;
  PbmLbaQueue& q = slotLbaQueue[device];
  USHORT h = hint;
  // Mode 0 gives the first slot that starts after this one, so equal starts keep their order of
  // arrival; with no such slot, it goes to the end.
  lbaLinks().linkBefore(q.head, q.tail, hashSearch(x.coverFirst, x.coverLast, 0, &h, device), s);
  USHORT prev = x.lbaPrev;
  x.flags &= USHORT(~kSlotNotIndexed);
  ++q.count;
  q.lastInserted = s;

  PbmHashTable& table = GPbmHashTable[device];
  // Slots carry no useful bucket number until the count passes the threshold, so the first table
  // is built whole.
  if (q.count == kPbmBucketThreshold + 1) {
    forceBalanceHashTable(device);
  } else if (q.count > kPbmBucketThreshold + 1) {
    // It joins its predecessor's run; at the head, the first run.
    unsigned b = prev == kPbmNoSlot ? 0 : pbm_slotArray[prev].bucket;
    x.bucket = USHORT(b);
    PbmBucket& bucket = table.buckets[b];
    ++bucket.count;
    if (prev == kPbmNoSlot || bucket.first == kPbmNoSlot) setFirst(bucket, s, pbm_slotArray);
    ULONG even = q.count / kPbmBuckets;
    // With 48 slots an even share is 3: a bucket of 7 causes a full rebuild, while one of 4 to 6
    // passes a single slot to a shorter neighbour. Only end slots may move, or the runs would no
    // longer be contiguous.
    if (bucket.count > 2 * even) {
      forceBalanceHashTable(device);
    } else if (bucket.count > even) {
      if (b > 0 && table.buckets[b - 1].count < bucket.count) {
        USHORT moved = bucket.first;
        pbm_slotArray[moved].bucket = USHORT(b - 1);
        if (table.buckets[b - 1].first == kPbmNoSlot) setFirst(table.buckets[b - 1], moved, pbm_slotArray);
        ++table.buckets[b - 1].count;
        --bucket.count;
        setFirst(bucket, pbm_slotArray[moved].lbaNext, pbm_slotArray);
      } else if (b + 1 < kPbmBuckets && table.buckets[b + 1].count < bucket.count) {
        // Found before the count drops, since lastOf walks by that count.
        USHORT moved = lastOf(bucket, pbm_slotArray);
        pbm_slotArray[moved].bucket = USHORT(b + 1);
        setFirst(table.buckets[b + 1], moved, pbm_slotArray);
        ++table.buckets[b + 1].count;
        --bucket.count;
      }
    }
  }
  updateLowHigh(device);
}

void BufferManager::hashDelete(USHORT s) {
  PBM_SLOT& x = pbm_slotArray[s];
  if (x.flags & kSlotNotIndexed) return;
  ULONG device = x.device;
  PbmLbaQueue& q = slotLbaQueue[device];
  PbmHashTable& table = GPbmHashTable[device];
  // Read before the count drops, because this removal may be the one that ends the use of buckets.
  bool buckets = bucketsInUse(device);
  USHORT next = x.lbaNext;
  lbaLinks().unlink(q.head, q.tail, s);
  if (q.lastInserted == s) q.lastInserted = kPbmNoSlot;
  --q.count;
  x.flags |= kSlotNotIndexed;

  if (buckets) {
    unsigned b = x.bucket;
    PbmBucket& bucket = table.buckets[b];
    --bucket.count;
    if (bucket.first == s) setFirst(bucket, bucket.count ? next : kPbmNoSlot, pbm_slotArray);
    if (!bucketsInUse(device)) {
      for (PbmBucket& each : table.buckets) each = PbmBucket{};
    } else {
      ULONG even = q.count / kPbmBuckets;
      // With 48 slots left the limit is 1, so a bucket of 1 or 0 is rebuilt; with 32 to 47 left,
      // only an empty one is. A longer bucket may borrow one end slot from a fuller neighbour.
      if (bucket.count <= (2 * even / 3) / 2) {
        forceBalanceHashTable(device);
      } else if (b > 0 && table.buckets[b - 1].count > bucket.count) {
        USHORT moved = lastOf(table.buckets[b - 1], pbm_slotArray);
        pbm_slotArray[moved].bucket = USHORT(b);
        --table.buckets[b - 1].count;
        if (!table.buckets[b - 1].count) setFirst(table.buckets[b - 1], kPbmNoSlot, pbm_slotArray);
        ++bucket.count;
        setFirst(bucket, moved, pbm_slotArray);
      } else if (b + 1 < kPbmBuckets && table.buckets[b + 1].count > bucket.count) {
        PbmBucket& after = table.buckets[b + 1];
        USHORT moved = after.first;
        pbm_slotArray[moved].bucket = USHORT(b);
        --after.count;
        setFirst(after, after.count ? pbm_slotArray[moved].lbaNext : kPbmNoSlot, pbm_slotArray);
        if (bucket.first == kPbmNoSlot) setFirst(bucket, moved, pbm_slotArray);
        ++bucket.count;
      }
    }
  }
  updateLowHigh(device);
}

// For a slot whose covered range has changed. Its old successor is read before the removal and
// serves as the hint, which spares the search when the order is unchanged.
void BufferManager::reindex(USHORT s) {
  if (pbm_slotArray[s].flags & kSlotNotIndexed) return;
  USHORT hint = pbm_slotArray[s].lbaNext;
  hashDelete(s);
  hashInsert(s, hint);
}

// Mode 0 answers the first slot that starts after the first sector, and mode 1 a slot that
// overlaps the range, if there is one. Other modes answer the predecessor if it overlaps or
// adjoins the range, else the next slot, else the last. With slots starting at 0, 100 and 200 and
// a first sector of 100, the candidate is the one at 200 and the predecessor the one at 100.
USHORT BufferManager::hashSearch(ULONG first, ULONG last, UCHAR mode, USHORT* hint, ULONG device) {
  const PbmLbaQueue& q = slotLbaQueue[device];
  const PbmHashTable& table = GPbmHashTable[device];
  auto answer = [&](USHORT s) {
    if (hint) *hint = s;
    hitHashId = s == kPbmNoSlot ? 0 : pbm_slotArray[s].bucket;
    return s;
  };
  if (q.head == kPbmNoSlot) return answer(kPbmNoSlot);

  // The candidate: the first slot that starts after the first sector (none
  // when every slot starts at or before it).
  USHORT candidate = kPbmNoSlot;
  bool found = false;
  if (hint && *hint < pbm_slotPool.total) {
    const PBM_SLOT& h = pbm_slotArray[*hint];
    // The hint is checked against its predecessor before use, so a stale one costs only the
    // ordinary search.
    if (!(h.flags & (kSlotFree | kSlotNotIndexed)) && h.device == device && h.lbaPrev != kPbmNoSlot &&
        h.coverFirst > first && pbm_slotArray[h.lbaPrev].coverFirst <= first) {
      candidate = *hint;
      found = true;
    }
  }
  if (!found && first < pbm_slotArray[q.head].coverFirst) {
    candidate = q.head;
    found = true;
  }
  if (!found && first >= pbm_slotArray[q.tail].coverFirst) {
    if (mode == 0) return answer(kPbmNoSlot);
    found = true;  // no slot starts after it: the tail is its predecessor
  }
  if (!found) {
    USHORT s = q.head;
    if (bucketsInUse(device)) {
      // The last run whose first slot starts at or before the sector.
      for (unsigned b = 0; b < kPbmBuckets; ++b) {
        const PbmBucket& bucket = table.buckets[b];
        // The runs ascend, so the last match wins; without a match the walk starts at the head.
        if (bucket.first != kPbmNoSlot && bucket.firstSector <= first) s = bucket.first;
      }
    }
    while (s != kPbmNoSlot && pbm_slotArray[s].coverFirst <= first) s = pbm_slotArray[s].lbaNext;
    candidate = s;
  }

  if (mode == 0) return answer(candidate);
  USHORT before = candidate == kPbmNoSlot ? q.tail : pbm_slotArray[candidate].lbaPrev;
  if (mode == 1) {
    // The candidate is tried first, so a range that overlaps both slots gets the later one.
    if (candidate != kPbmNoSlot && overlaps(pbm_slotArray[candidate], first, last)) return answer(candidate);
    if (before != kPbmNoSlot && overlaps(pbm_slotArray[before], first, last)) return answer(before);
    return answer(kPbmNoSlot);
  }
  if (before != kPbmNoSlot && touches(pbm_slotArray[before], first, last)) return answer(before);
  // Beyond the last slot's start the last slot is the answer.
  return answer(candidate != kPbmNoSlot ? candidate : before);
}

}  // namespace kalvport
