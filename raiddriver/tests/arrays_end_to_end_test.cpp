// Arrays end to end: SCSI requests through the port driver, the engine, the
// driver's controller layer and the simulated chip onto image-file disks.
// Random writes read back exactly; a mirror's halves hold equal bytes; a
// stripe's or span's sectors lie where the layout oracle puts them; a
// restart in the middle finds the same arrays on the disks alone.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "raiddriver/testing/array_blocks.h"
#include "raiddriver/testing/engine_rig.h"
#include "raiddriver/testing/image_machine.h"
#include "raiddriver/testing/layout_oracle.h"

using namespace kalvport;
using namespace kalvport::testing;

namespace {

struct Layout {
  const char* name;
  UCHAR mode;
  USHORT block;
  std::vector<ULONG> disks;  // sectors per member
};

constexpr ULONG kSmall = 1008 * 6;  // R = 6,237

std::vector<UCHAR> bytesOf(std::mt19937& rng, std::size_t n) {
  std::vector<UCHAR> v(n);
  for (UCHAR& b : v) b = UCHAR(rng());
  return v;
}

TEST(ArraysEndToEnd, RandomWritesReadBackAndLieWhereTheLayoutPutsThem) {
  const Layout layouts[] = {
      {"stripe of 2, blocks of 4", 0, 4, {kSmall, kSmall}},
      {"stripe of 3, blocks of 16", 0, 16, {kSmall, kSmall, kSmall}},
      {"stripe of 4, blocks of 128", 0, 128, {kSmall, kSmall, kSmall, kSmall}},
      {"mirror of 2, blocks of 128", 1, 128, {kSmall, kSmall}},
      {"mirrored stripe of 4, blocks of 8", 1, 8, {kSmall, kSmall, kSmall, kSmall}},
      {"span of 2", 8, 128, {kSmall, kSmall}},
      {"span of 3 of odd sizes", 8, 128, {1008 * 3 + 77, kSmall, 1008 * 2 + 500}},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    BlockArray a;
    a.mode = l.mode;
    a.blockSize = l.block;
    for (unsigned p = 0; p < l.disks.size(); ++p) a.members.push_back({UCHAR(p), 0, l.disks[p]});
    ImageMachine m(l.disks);
    for (unsigned k = 0; k < a.members.size(); ++k) m.write(k, reservedLba(l.disks[k]), memberBlock(a, k));
    m.start();
    const ULONG capacity = fullCapacity(a);
    ASSERT_TRUE(m.e().tables.aryDef[0].flags & kAryReady);
    ASSERT_EQ(m.e().tables.aryDef[0].capacity, capacity);
    std::vector<UCHAR> definition(24);
    std::memcpy(definition.data(), &m.e().tables.aryDef[0], 24);

    // What the array should hold; sectors never written stay zero.
    std::vector<UCHAR> model(std::size_t(capacity) * 512);
    std::vector<bool> written(capacity);
    std::mt19937 rng(l.block * 7 + unsigned(l.disks.size()) + l.mode);
    const unsigned writes = 40;
    for (unsigned i = 0; i < writes; ++i) {
      if (i == writes / 2) {
        m.restart();
        ASSERT_EQ(std::memcmp(&m.e().tables.aryDef[0], definition.data(), 24), 0) << "the same array after the restart";
      }
      // Lengths up to what one request carries; every fourth ends at the
      // array's last sector.
      USHORT count = USHORT(1 + rng() % 128);
      ULONG lba = i % 4 == 3 ? capacity - count : ULONG(rng() % (capacity - count + 1));
      auto data = bytesOf(rng, std::size_t(count) * 512);
      auto w = m.run(0, write10(lba, count), count * 512u, true, data);
      ASSERT_EQ(w->srb.SrbStatus, SRB_STATUS_SUCCESS) << "write " << lba << "+" << count;
      std::copy(data.begin(), data.end(), model.begin() + std::size_t(lba) * 512);
      for (ULONG x = lba; x < lba + count; ++x) written[x] = true;
    }
    // One block past the end is refused.
    auto past = m.run(0, read10(capacity - 1, 2), 1024, false);
    EXPECT_NE(past->srb.SrbStatus, SRB_STATUS_SUCCESS);
    // Everything reads back, in requests of their own sizes.
    for (ULONG lba = 0; lba < capacity;) {
      USHORT count = USHORT(std::min<ULONG>(1 + rng() % 128, capacity - lba));
      auto r = m.run(0, read10(lba, count), count * 512u, false);
      ASSERT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS) << "read " << lba;
      ASSERT_TRUE(std::equal(r->data.begin(), r->data.end(), model.begin() + std::size_t(lba) * 512))
          << "read " << lba << "+" << count;
      lba += count;
    }
    m.stop();

    // The bytes on the members, against the oracle.
    LayoutShape shape;
    shape.mode = l.mode;
    shape.width = unsigned(l.mode == 1 ? l.disks.size() / 2 : l.disks.size());
    shape.block = l.block;
    if (l.mode == 8) {
      for (ULONG s : l.disks) shape.spanSizes.push_back(reservedLba(s));
    }
    std::vector<std::vector<UCHAR>> images;
    for (unsigned p = 0; p < l.disks.size(); ++p) images.push_back(m.read(p, 0, reservedLba(l.disks[p])));
    for (ULONG x = 0; x < capacity; ++x) {
      if (!written[x]) continue;
      MemberSector at = locate(shape, x);
      ASSERT_TRUE(std::equal(model.begin() + std::size_t(x) * 512, model.begin() + std::size_t(x + 1) * 512,
                             images[at.member].begin() + std::size_t(at.sector) * 512))
          << "array sector " << x << " on member " << at.member << " sector " << at.sector;
    }
    if (l.mode == 1) {
      for (unsigned k = 0; k < shape.width; ++k) {
        EXPECT_TRUE(images[k] == images[k + shape.width]) << "member " << k << " and its copy differ";
      }
    }
  }
}

}  // namespace
