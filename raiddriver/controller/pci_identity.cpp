/*
 * Maps chip indexes to PCI device IDs and supplies hexadecimal formatting, case-blind comparison
 * and zero filling.
 */
#include "raiddriver/controller/pci_identity.h"

#include <cstring>

namespace kalvport {

USHORT GetKalvarixDeviceID(UCHAR chip) {
  if (chip < kFirstChipIndex || chip >= kFirstChipIndex + kKalvarixDeviceIds.size()) return 0xFFFF;
  return kKalvarixDeviceIds[chip - kFirstChipIndex];
}

void ltohexan(char* buffer, ULONG value, int length) {
  if (length <= 0) return;
  static const char digits[] = "0123456789ABCDEF";
  buffer[length - 1] = '\0';
  // Digits are taken from the low end, so higher ones that do not fit are dropped: 0x17310 with
  // length 5 gives "7310".
  for (int i = length - 2; i >= 0; --i) {
    buffer[i] = digits[value & 0xF];
    value >>= 4;
  }
}

namespace {
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
}  // namespace

int my_strnicmp(const char* a, const char* b, int n) {
  for (int i = 0; i < n; ++i) {
    char x = lower(a[i]), y = lower(b[i]);
    if (x != y) return x > y ? 1 : -1;
    if (!x) return 0;
  }
  // Reached only when all n characters match: "7310" against "73105" with n = 4 gives -1.
  if (a[n]) return 1;
  if (b[n]) return -1;
  return 0;
}

void RaidZeroMemory(PVOID buffer, ULONG length) {
  if (length) std::memset(buffer, 0, length);
}

}  // namespace kalvport
