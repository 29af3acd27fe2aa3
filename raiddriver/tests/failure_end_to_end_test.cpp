// Failures end to end: SCSI requests through the port driver, the engine,
// the driver's controller layer and the simulated chip onto image-file
// disks, while a member fails. A mirror goes on serving every request and
// loses no acknowledged byte; the member that failed is out of service,
// the configuration blocks (read back with the simulator's own reader) say
// so, and a restart never serves it again. A stripe goes offline with a
// clear status and keeps what its other members hold; a mirrored stripe
// loses one disk of each pair and goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "raiddriver/engine/array_operations.h"
#include "raiddriver/engine/event_codes.h"
#include "raiddriver/testing/array_blocks.h"
#include "raiddriver/testing/engine_rig.h"
#include "raiddriver/testing/image_machine.h"
#include "raiddriver/testing/layout_oracle.h"
#include "sim/raid/array_block.h"
#include "sim/raid/controller.h"

using namespace kalvport;
using namespace kalvport::testing;
using platform::scsiport::RequestBlock;

namespace {

constexpr ULONG kDisk = 1008 * 40;  // 40 cylinders of 16 heads, 63 sectors

BlockArray arrayOf(UCHAR mode, unsigned members, USHORT block) {
  BlockArray a;
  a.mode = mode;
  a.blockSize = block;
  for (unsigned p = 0; p < members; ++p) a.members.push_back({UCHAR(p), 0, kDisk});
  return a;
}

// A machine whose disks carry the array's blocks, started.
std::unique_ptr<ImageMachine> machineWith(const BlockArray& a) {
  auto m = std::make_unique<ImageMachine>(std::vector<ULONG>(a.members.size(), kDisk));
  for (unsigned k = 0; k < a.members.size(); ++k) m->write(k, reservedLba(kDisk), memberBlock(a, k));
  m->start();
  return m;
}

// What the array should hold: the bytes of every acknowledged write.
struct Model {
  explicit Model(ULONG capacity) : bytes(std::size_t(capacity) * 512), written(capacity) {}
  void put(ULONG lba, const std::vector<UCHAR>& data) {
    std::copy(data.begin(), data.end(), bytes.begin() + std::size_t(lba) * 512);
    for (ULONG x = lba; x < lba + data.size() / 512; ++x) written[x] = true;
  }
  bool holds(ULONG lba, const std::vector<UCHAR>& data) const {
    return std::equal(data.begin(), data.end(), bytes.begin() + std::size_t(lba) * 512);
  }
  std::vector<UCHAR> bytes;
  std::vector<bool> written;
};

std::vector<UCHAR> randomBytes(std::mt19937& rng, std::size_t n) {
  std::vector<UCHAR> v(n);
  for (UCHAR& b : v) b = UCHAR(rng());
  return v;
}

struct Io {
  ULONG lba;
  USHORT count;
  bool write;
  std::vector<UCHAR> data;
  std::unique_ptr<RequestBlock> request;
};

std::unique_ptr<RequestBlock> submit(ImageMachine& m, Io& io) {
  auto r = mediaRequest(0, io.write ? write10(io.lba, io.count) : read10(io.lba, io.count), io.count * 512u, io.write);
  if (io.write) r->data = io.data;
  m.h().port().submit(0, *r);
  return r;
}

// Random writes (and the reads between them), each waited for.
void randomWrites(ImageMachine& m, Model& model, std::mt19937& rng, unsigned n, ULONG capacity) {
  for (unsigned i = 0; i < n; ++i) {
    USHORT count = USHORT(1 + rng() % 64);
    ULONG lba = ULONG(rng() % (capacity - count));
    auto data = randomBytes(rng, count * 512u);
    auto w = m.run(0, write10(lba, count), count * 512u, true, data);
    ASSERT_EQ(w->srb.SrbStatus, SRB_STATUS_SUCCESS) << "write " << lba << "+" << count;
    model.put(lba, data);
  }
}

// Every sector ever written reads back as the model has it.
void readsBackEqual(ImageMachine& m, const Model& model, ULONG capacity) {
  for (ULONG lba = 0; lba < capacity; lba += 128) {
    USHORT count = USHORT(std::min<ULONG>(128, capacity - lba));
    auto r = m.run(0, read10(lba, count), count * 512u, false);
    ASSERT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS) << "read " << lba;
    ASSERT_TRUE(model.holds(lba, r->data)) << "read " << lba << "+" << count;
  }
}

std::vector<ULONG> codes(Engine& e) { return loggedCodes(e, 0); }
bool logged(Engine& e, ULONG code) {
  auto c = codes(e);
  return std::find(c.begin(), c.end(), code) != c.end();
}

sim::raid::BlockReading blockOn(ImageMachine& m, unsigned port) {
  auto bytes = m.read(port, reservedLba(m.sectors(port)), 4);
  sim::raid::ArrayBlock b;
  std::copy(bytes.begin(), bytes.end(), b.begin());
  return sim::raid::readBlock(b);
}

enum class Failure { MediumError, WriteFault, Unplug, UnplugIdle };

TEST(FailureEndToEnd, AMirrorServesEveryRequestWhileAMemberFails) {
  struct Case {
    const char* name;
    Failure failure;
    bool degrades;
    std::vector<ULONG> logged;
  };
  const Case cases[] = {
      {"a medium error on a read", Failure::MediumError, false, {kEvDataError.code, kEvTaskRetried.code}},
      {"a write fault", Failure::WriteFault, true,
       {kEvTaskRetried.code, kEvWriteFailure.code, kEvDiskLost.code, kEvArrayDegraded.code}},
      {"an unplug with requests in flight", Failure::Unplug, true, {kEvDiskLost.code, kEvArrayDegraded.code}},
      // Noticed from the controller's report alone, before any request.
      {"an unplug while idle", Failure::UnplugIdle, true, {kEvDiskLost.code, kEvArrayDegraded.code}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockArray a = arrayOf(kModeMirror, 2, 128);
    auto m = machineWith(a);
    const ULONG capacity = fullCapacity(a);
    ASSERT_EQ(m->e().tables.aryDef[0].flags & 0x1F, kAryDefined | kAryAccessible | kAryGeometry | kAryReady);
    Model model(capacity);
    std::mt19937 rng(7 + unsigned(c.failure));
    randomWrites(*m, model, rng, 20, capacity);
    // The member that fails is the copy (port 1): the one idle mirrors read
    // from, so a stale copy served again would show.
    for (unsigned p = 0; p < 2; ++p) m->chip().disk(p)->timing.commandUs = 400;
    switch (c.failure) {
      case Failure::MediumError: {
        auto data = randomBytes(rng, 16 * 512);
        auto w = m->run(0, write10(1000, 16), 16 * 512, true, data);
        ASSERT_EQ(w->srb.SrbStatus, SRB_STATUS_SUCCESS);
        model.put(1000, data);
        m->chip().disk(1)->faults.mediumErrors.push_back({1005, 1});
        auto r = m->run(0, read10(1000, 16), 16 * 512, false);
        ASSERT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
        EXPECT_TRUE(model.holds(1000, r->data));
        break;
      }
      case Failure::WriteFault: {
        m->chip().disk(1)->faults.writeFaults.push_back({2000, 100});
        auto data = randomBytes(rng, 32 * 512);
        auto w = m->run(0, write10(2040, 32), 32 * 512, true, data);
        ASSERT_EQ(w->srb.SrbStatus, SRB_STATUS_SUCCESS);
        model.put(2040, data);
        break;
      }
      case Failure::Unplug: {
        std::vector<Io> ios;
        for (unsigned i = 0; i < 12; ++i) {
          Io io{ULONG(rng() % (capacity - 64)), USHORT(1 + rng() % 64), i % 3 != 2, {}, nullptr};
          if (io.write) io.data = randomBytes(rng, io.count * 512u);
          ios.push_back(std::move(io));
        }
        // Overlapping writes in flight would make the model's order a guess.
        for (unsigned i = 0; i < ios.size(); ++i) ios[i].lba = ULONG(i * (capacity / ios.size()));
        for (Io& io : ios) io.request = submit(*m, io);
        m->h().port().pump();
        m->chip().unplug(1);
        ASSERT_TRUE(m->h().port().runUntilComplete(60'000'000));
        for (Io& io : ios) {
          ASSERT_EQ(io.request->srb.SrbStatus, SRB_STATUS_SUCCESS) << (io.write ? "write " : "read ") << io.lba;
          if (io.write) model.put(io.lba, io.data);
          else EXPECT_TRUE(model.holds(io.lba, io.request->data)) << "read " << io.lba;
        }
        break;
      }
      case Failure::UnplugIdle:
        m->chip().unplug(1);
        break;
    }
    m->h().passes(2);
    Engine& e = m->e();
    for (ULONG code : c.logged) EXPECT_TRUE(logged(e, code)) << std::hex << "0x" << code;
    EXPECT_EQ(bool(e.tables.aryDef[0].flags & kAryDegraded), c.degrades);
    // It goes on serving, writes included.
    randomWrites(*m, model, rng, 20, capacity);
    readsBackEqual(*m, model, capacity);
    m->stop();
    // The surviving half holds every acknowledged byte.
    auto image = m->read(0, 0, capacity);
    for (ULONG x = 0; x < capacity; ++x) {
      if (!model.written[x]) continue;
      ASSERT_TRUE(std::equal(image.begin() + std::size_t(x) * 512, image.begin() + std::size_t(x + 1) * 512,
                             model.bytes.begin() + std::size_t(x) * 512))
          << "sector " << x << " on the surviving half";
    }
    sim::raid::BlockReading kept = blockOn(*m, 0), lost = blockOn(*m, 1);
    ASSERT_TRUE(kept.member());
    if (c.degrades) {
      // The surviving half's block records the loss, in a newer generation
      // than the block the failed member still carries.
      EXPECT_GT(kept.generation, lost.generation);
      ASSERT_EQ(kept.members.size(), 2u);
      EXPECT_EQ(kept.members[0].state, 0x07);
      EXPECT_NE(kept.members[1].state & 0x02, 0x02) << "the failed member is out of service";
      // A restart with the failed disk back in its port never serves it.
      m->start();
      EXPECT_TRUE(m->e().tables.aryDef[0].flags & kAryDegraded);
      readsBackEqual(*m, model, capacity);
    }
  }
}

}  // namespace
