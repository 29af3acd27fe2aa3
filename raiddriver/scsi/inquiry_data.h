// The standard inquiry data every target answers with, and the product
// names written behind the width digit.
#pragma once

#include <array>

#include "platform/scsiport/miniport.h"

namespace kalvport {

inline constexpr std::size_t kInquiryBytes = 48;
inline constexpr std::size_t kProductOffset = 16;

// Byte 0 direct access, version 2, response format 2, additional length 0x2C,
// byte 7 0x13; vendor, product, revision, vendor-specific, 4 zero bytes.
inline constexpr std::array<UCHAR, kInquiryBytes> bStandardInquiryPage = {
    0x00, 0x00, 0x02, 0x02, 0x2C, 0x00, 0x00, 0x13,
    'T', 'e', 's', 's', 'a', 'r', 'i', ' ',
    'N', 'o', 't', ' ', 'Y', 'e', 't', ' ', 'D', 'e', 'f', 'i', 'n', 'e', 'd', ' ',
    '1', '.', '1', '0',
    '9', '8', '0', '3', '1', '6', '1', '2',
    0, 0, 0, 0};

inline constexpr char kPseudoProductName[] = "+0 Pseudo      ";  // 15 characters
static_assert(sizeof(kPseudoProductName) == 16);

// The product names of the array modes (15 characters behind the width digit).
struct ModeProductName {
  UCHAR mode;
  const char* name;
};
inline constexpr ModeProductName kModeProductNames[] = {
    {0, "+0 Stripe/RAID0"}, {1, "X2 Mirror/RAID1"}, {2, " Disk RAID3    "}, {4, " Disk RAID5    "}, {8, "+0 Span        "}};

// The vital product data page of the members.
inline constexpr UCHAR kMemberPage = 0xC0;
inline constexpr std::size_t kMemberPageBytes = 240;
inline constexpr std::size_t kMemberEntryOffset = 6;
inline constexpr std::size_t kMemberEntryBytes = 28;

}  // namespace kalvport
