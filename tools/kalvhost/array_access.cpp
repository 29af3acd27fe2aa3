#include "tools/kalvhost/array_access.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace raidhost {

namespace {

constexpr std::uint32_t kSector = 512;
constexpr std::uint32_t kSectorsPerRequest = 128;  // 64 KiB, as the system's disk driver sends them
constexpr UCHAR kMemberPage = 0xC0;
constexpr ULONG kMemberPageBytes = 240;

bool good(const Reply& r) { return (r.srbStatus & 0x3F) == SRB_STATUS_SUCCESS; }

std::string text(const std::vector<UCHAR>& data, std::size_t at, std::size_t n) {
  std::string t;
  for (std::size_t i = at; i < at + n && i < data.size(); ++i) t += char(data[i]);
  return t;
}

std::uint32_t be32(const std::vector<UCHAR>& d, std::size_t at) {
  return std::uint32_t(d[at]) << 24 | std::uint32_t(d[at + 1]) << 16 | std::uint32_t(d[at + 2]) << 8 | d[at + 3];
}

// The layout from the product name: the data members' digit, then the
// name of the mode.
std::string layoutOf(const std::string& product, unsigned width) {
  if (product.find("Mirror") != std::string::npos) return width > 1 ? "mirrored stripe" : "mirror";
  if (product.find("Stripe") != std::string::npos) return "stripe";
  if (product.find("Span") != std::string::npos) return "span";
  if (product.find("RAID3") != std::string::npos || product.find("RAID5") != std::string::npos) return "parity";
  return "unknown (\"" + product + "\")";
}

std::string memberState(const ArrayMember& m) {
  if (!m.found) return "missing";
  switch (m.state) {
    case 0x07: return "good";
    case 0x27: return "being rebuilt";
    default: {
      char t[32];
      std::snprintf(t, sizeof t, "state 0x%02X", m.state);
      return t;
    }
  }
}

std::string sizeText(std::uint64_t sectors) {
  char t[48];
  double mib = double(sectors) * kSector / (1024.0 * 1024.0);
  if (mib >= 1024) std::snprintf(t, sizeof t, "%.1f GiB", mib / 1024);
  else std::snprintf(t, sizeof t, "%.1f MiB", mib);
  return t;
}

std::vector<UCHAR> rw10(UCHAR op, std::uint32_t lba, std::uint32_t count) {
  return {op, 0, UCHAR(lba >> 24), UCHAR(lba >> 16), UCHAR(lba >> 8), UCHAR(lba), 0, UCHAR(count >> 8), UCHAR(count), 0};
}

std::string where(const ArrayView& a) { return "array " + std::to_string(a.adapter) + "." + std::to_string(a.target); }

void checkRange(const ArrayView& a, std::uint64_t lba, std::uint64_t count) {
  if (count == 0) throw HostError("no sectors to move");
  if (lba >= a.capacity || count > a.capacity - lba)
    throw HostError("sectors " + std::to_string(lba) + " to " + std::to_string(lba + count - 1) + " lie past the end of " +
                    where(a) + " (" + std::to_string(a.capacity) + " sectors, the last is " +
                    std::to_string(a.capacity - 1) + ")");
}

void checkReply(const ArrayView& a, const Reply& r, const char* what, std::uint64_t lba) {
  if (!good(r)) throw HostError(std::string(what) + " of " + where(a) + " at sector " + std::to_string(lba) + " failed: " + statusText(r));
}

}  // namespace

std::optional<ArrayView> findArray(HostSession& s, unsigned adapter, UCHAR target) {
  Reply inquiry = s.inquiry(adapter, target);
  if (!good(inquiry) || inquiry.data.size() < 36) return std::nullopt;
  std::string product = text(inquiry.data, 16, 16);
  if (product.find("Pseudo") != std::string::npos) return std::nullopt;
  ArrayView a;
  a.adapter = adapter;
  a.target = target;
  a.width = unsigned(product[0] >= '0' && product[0] <= '9' ? product[0] - '0' : 0);
  a.layout = layoutOf(product, a.width);
  Reply capacity = s.transfer(adapter, target, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  if (good(capacity) && capacity.data.size() >= 8) a.capacity = be32(capacity.data, 0) + 1;
  Reply page = s.transfer(adapter, target, {0x12, 1, kMemberPage, 0, UCHAR(kMemberPageBytes), 0}, kMemberPageBytes);
  if (good(page) && page.data.size() >= 6) {
    unsigned count = std::min<unsigned>(page.data[4], 8);
    for (unsigned m = 0; m < count; ++m) {
      std::size_t e = 6 + m * 28;
      if (e + 28 > page.data.size()) break;
      ArrayMember member;
      member.state = page.data[e];
      member.found = member.state != 0;
      member.channel = page.data[e + 1];
      member.device = page.data[e + 2];
      member.usable = be32(page.data, e + 4);
      a.members.push_back(member);
    }
  }
  Reply unit = s.testUnitReady(adapter, target);
  a.ready = good(unit);
  a.unitStatus = statusText(unit);
  return a;
}

std::vector<std::string> describeArray(const ArrayView& a) {
  std::vector<std::string> lines;
  unsigned missing = unsigned(std::count_if(a.members.begin(), a.members.end(), [](const ArrayMember& m) { return !m.found; }));
  std::string state = !a.ready ? "not ready (TEST UNIT READY: " + a.unitStatus + ")" : missing ? "ready, degraded" : "ready";
  lines.push_back("  " + where(a) + ": " + a.layout + " of " + std::to_string(a.members.size()) + " disks, " +
                  std::to_string(a.capacity) + " sectors (" + sizeText(a.capacity) + "), " + state);
  for (std::size_t m = 0; m < a.members.size(); ++m) {
    const ArrayMember& member = a.members[m];
    std::string line = "    member " + std::to_string(m) + ": ";
    if (member.found)
      line += "channel " + std::to_string(member.channel) + " device " + std::to_string(member.device) + ", " +
              std::to_string(member.usable) + " usable sectors, ";
    lines.push_back(line + memberState(member));
  }
  return lines;
}

std::uint64_t readSectors(HostSession& s, const ArrayView& a, std::uint64_t lba, std::uint64_t count,
                          const std::filesystem::path& file) {
  checkRange(a, lba, count);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw HostError(file.string() + ": cannot be written");
  for (std::uint64_t done = 0; done < count;) {
    auto n = std::uint32_t(std::min<std::uint64_t>(kSectorsPerRequest, count - done));
    Reply r = s.transfer(a.adapter, a.target, rw10(0x28, std::uint32_t(lba + done), n), n * kSector);
    checkReply(a, r, "READ", lba + done);
    out.write(reinterpret_cast<const char*>(r.data.data()), std::streamsize(n) * kSector);
    done += n;
  }
  out.close();
  if (!out) throw HostError(file.string() + ": writing it failed");
  return count;
}

std::uint64_t writeSectors(HostSession& s, const ArrayView& a, std::uint64_t lba, const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) throw HostError(file.string() + ": no such file");
  std::uint64_t bytes = std::filesystem::file_size(file, ec);
  if (ec) throw HostError(file.string() + ": cannot be read");
  std::uint64_t count = (bytes + kSector - 1) / kSector;
  if (count == 0) throw HostError(file.string() + " is empty: no sectors to write");
  checkRange(a, lba, count);
  std::ifstream in(file, std::ios::binary);
  if (!in) throw HostError(file.string() + ": cannot be read");
  std::vector<UCHAR> chunk;
  for (std::uint64_t done = 0; done < count;) {
    auto n = std::uint32_t(std::min<std::uint64_t>(kSectorsPerRequest, count - done));
    chunk.assign(std::size_t(n) * kSector, 0);  // the last sector's tail stays zero
    in.read(reinterpret_cast<char*>(chunk.data()), std::streamsize(chunk.size()));
    if (in.bad()) throw HostError(file.string() + ": reading it failed");
    Reply r = s.transfer(a.adapter, a.target, rw10(0x2A, std::uint32_t(lba + done), n), 0, &chunk);
    checkReply(a, r, "WRITE", lba + done);
    done += n;
  }
  return count;
}

}  // namespace raidhost
