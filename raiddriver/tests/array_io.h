// Requests to an array end to end, for the tests that run the driver on
// image-file disks: a model of what an array should hold (the bytes of every
// acknowledged write), random writes and whole read-backs against it,
// requests in flight while a disk is pulled, and the blocks the disks carry
// read with the simulator's own reader.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <random>
#include <vector>

#include "raiddriver/engine/base/engine.h"
#include "raiddriver/testing/array_blocks.h"
#include "raiddriver/testing/engine_rig.h"
#include "raiddriver/testing/image_machine.h"
#include "raiddriver/testing/layout_oracle.h"
#include "raiddriver/engine/configuration/tables_edit.h"
#include "sim/machine/temp_machine.h"
#include "sim/raid/array_block.h"

namespace kalvport::testing {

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

inline std::vector<UCHAR> randomBytes(std::mt19937& rng, std::size_t n) {
  std::vector<UCHAR> v(n);
  for (UCHAR& b : v) b = UCHAR(rng());
  return v;
}

struct Io {
  ULONG lba;
  USHORT count;
  bool write;
  std::vector<UCHAR> data;
  std::unique_ptr<platform::scsiport::RequestBlock> request;
};

inline std::unique_ptr<platform::scsiport::RequestBlock> submit(ImageMachine& m, Io& io) {
  auto r = mediaRequest(0, io.write ? write10(io.lba, io.count) : read10(io.lba, io.count), io.count * 512u, io.write);
  if (io.write) r->data = io.data;
  m.h().port().submit(0, *r);
  return r;
}

// A write waited for and put into the model when it succeeds.
inline void writeAndModel(ImageMachine& m, Model& model, ULONG lba, const std::vector<UCHAR>& data) {
  USHORT count = USHORT(data.size() / 512);
  auto w = m.run(0, write10(lba, count), count * 512u, true, data);
  ASSERT_EQ(w->srb.SrbStatus, SRB_STATUS_SUCCESS) << "write " << lba << "+" << count;
  model.put(lba, data);
}

// Random writes of 1 to `most` sectors, each waited for.
inline void randomWrites(ImageMachine& m, Model& model, std::mt19937& rng, unsigned n, ULONG capacity,
                         ULONG most = 64) {
  for (unsigned i = 0; i < n; ++i) {
    USHORT count = USHORT(1 + rng() % most);
    ULONG lba = ULONG(rng() % (capacity - count));
    writeAndModel(m, model, lba, randomBytes(rng, count * 512u));
  }
}

// Every sector reads back as the model has it, in reads of `step` sectors.
// Every sector of the array reads back as the model holds it; with
// `onlyWritten`, only the sectors a write put there (the model does not know
// what the others hold).
inline void readsBackEqual(ImageMachine& m, const Model& model, ULONG capacity, ULONG step = 128,
                           bool onlyWritten = false) {
  for (ULONG lba = 0; lba < capacity; lba += step) {
    USHORT count = USHORT(std::min<ULONG>(step, capacity - lba));
    auto r = m.run(0, read10(lba, count), count * 512u, false);
    ASSERT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS) << "read " << lba;
    if (!onlyWritten) {
      ASSERT_TRUE(model.holds(lba, r->data)) << "read " << lba << "+" << count;
      continue;
    }
    for (ULONG x = 0; x < count; ++x) {
      if (!model.written[lba + x]) continue;
      ASSERT_TRUE(std::equal(r->data.begin() + x * 512, r->data.begin() + (x + 1) * 512,
                             model.bytes.begin() + std::size_t(lba + x) * 512))
          << "array sector " << lba + x << " as written";
    }
  }
}

// Requests submitted together, disk `pulled` pulled while they run, and all
// of them run to their end.
inline void pullWhileRunning(ImageMachine& m, std::vector<Io>& ios, unsigned pulled, unsigned disks = 4) {
  for (unsigned p = 0; p < disks; ++p) {
    if (sim::raid::AtaDevice* d = m.disk(p)) d->timing.commandUs = 400;  // slow enough to be caught running
  }
  for (Io& io : ios) io.request = submit(m, io);
  m.h().port().pump();
  m.chip().unplug(m.slot(pulled).channel, m.slot(pulled).device);
  ASSERT_TRUE(m.h().port().runUntilComplete(60'000'000));
}

inline sim::raid::BlockReading blockOn(ImageMachine& m, unsigned disk) {
  auto bytes = m.read(disk, reservedLba(m.sectors(disk)), 4);
  sim::raid::ArrayBlock b;
  std::copy(bytes.begin(), bytes.end(), b.begin());
  return sim::raid::readBlock(b);
}

struct OracleRun {
  int code;
  std::string output;
};

// testing/parity_oracle.py over a parity array's member images (in member
// order), with its options.
inline OracleRun parityOracle(UCHAR mode, USHORT block, ULONG rows, const std::vector<std::filesystem::path>& images,
                              const std::vector<std::string>& options = {}) {
  std::vector<std::string> args = {KALVPORT_PARITY_ORACLE, std::to_string(mode), std::to_string(block),
                                   std::to_string(rows)};
  for (const auto& image : images) args.push_back(image.string());
  args.insert(args.end(), options.begin(), options.end());
  auto run = sim::machine::runProgram("/usr/bin/python3", args, std::filesystem::temp_directory_path());
  return {run.code, run.output};
}

inline std::vector<UCHAR> fileBytes(const std::filesystem::path& p) {
  std::error_code ec;
  std::vector<UCHAR> bytes(std::filesystem::file_size(p, ec));
  if (ec) return {};
  std::ifstream in(p, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  bytes.resize(std::size_t(in.gcount()));
  return bytes;
}

// An array on some disks of a machine: its blocks written on the machine's
// disks `disks` (in member order; the machine's disk numbers, ImageMachine's
// slots), the driver started. No rebuild starts by itself (the hot spare is
// off): the tests look at an array as a pull left it.
struct ArrayRig {
  ArrayRig(sim::raid::ChipKind kind, unsigned diskCount, ULONG sectors, UCHAR mode, std::vector<unsigned> disks,
           USHORT block)
      : m(std::vector<ULONG>(diskCount, sectors), noSpare(), kind), sectors(sectors), disks(std::move(disks)) {
    a.mode = mode;
    a.blockSize = block;
    for (unsigned d : this->disks) a.members.push_back({m.slot(d).channel, m.slot(d).device, sectors});
    for (unsigned k = 0; k < this->disks.size(); ++k) m.write(this->disks[k], reservedLba(sectors), memberBlock(a, k));
    capacity = fullCapacity(a);
    m.start();
  }
  static EngineSwitches noSpare() {
    EngineSwitches s;
    s.DisableHotSpare = 1;
    return s;
  }
  ARY_DEF& array() { return editTables(m.e()).aryDef[0]; }
  bool parity() const { return a.mode == kModeParity || a.mode == kModeRotatingParity; }
  LayoutShape shape() const {
    unsigned n = unsigned(disks.size());
    return LayoutShape{a.mode, a.mode == kModeMirror ? n / 2 : n, a.blockSize, {}};
  }
  // The member whose disk is the machine's disk d.
  unsigned memberOn(unsigned d) const {
    return unsigned(std::find(disks.begin(), disks.end(), d) - disks.begin());
  }
  void unplug(unsigned d) { m.chip().unplug(m.slot(d).channel, m.slot(d).device); }
  void plug(unsigned d) { m.chip().plug(m.slot(d).channel, m.slot(d).device); }

  // Every acknowledged sector is on the members that hold it, as the
  // layouts' own formulas place it: a parity array's rows are whole and give
  // the model (read by the parity oracle, member `missing` rebuilt from the
  // others); each half of a mirror that is not `missing` holds it.
  void imagesHold(const Model& model, int missing = -1) {
    if (parity()) {
      ULONG rows = capacity / ((ULONG(disks.size()) - 1) * a.blockSize);
      std::filesystem::path out = m.image(0).parent_path() / "array.bin";
      std::vector<std::string> options = {"--array", out.string()};
      if (missing >= 0) options.insert(options.end(), {"--missing", std::to_string(missing)});
      std::vector<std::filesystem::path> images;
      for (unsigned d : disks) images.push_back(m.image(d));
      OracleRun run = parityOracle(a.mode, a.blockSize, rows, images, options);
      ASSERT_EQ(run.code, 0) << run.output;
      std::vector<UCHAR> data = fileBytes(out);
      ASSERT_EQ(data.size(), std::size_t(capacity) * 512);
      for (ULONG x = 0; x < capacity; ++x) {
        if (!model.written[x]) continue;
        ASSERT_TRUE(std::equal(data.begin() + std::size_t(x) * 512, data.begin() + std::size_t(x + 1) * 512,
                               model.bytes.begin() + std::size_t(x) * 512))
            << "array sector " << x << " as the images hold it";
      }
      return;
    }
    LayoutShape s = shape();
    std::vector<std::vector<UCHAR>> images;
    for (unsigned d : disks) images.push_back(m.read(d, 0, reservedLba(sectors)));
    for (ULONG x = 0; x < capacity; ++x) {
      if (!model.written[x]) continue;
      MemberSector at = locate(s, x);
      for (unsigned member : {at.member, at.member + s.width}) {
        if (int(member) == missing) continue;
        ASSERT_TRUE(std::equal(model.bytes.begin() + std::size_t(x) * 512,
                               model.bytes.begin() + std::size_t(x + 1) * 512,
                               images[member].begin() + std::size_t(at.sector) * 512))
            << "array sector " << x << " on member " << member;
      }
    }
  }

  ImageMachine m;
  ULONG sectors;
  std::vector<unsigned> disks;
  BlockArray a;
  ULONG capacity = 0;
};

}  // namespace kalvport::testing
