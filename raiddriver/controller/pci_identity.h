// The controller family's PCI identity and the small text routines the scan
// matches it with. The vendor and the eight device IDs (chip indexes 0x10 to
// 0x17) exist as numbers and as four upper-case hexadecimal digits.
#pragma once

#include <array>

#include "platform/scsiport/miniport.h"

namespace kalvport {

inline constexpr USHORT kTessariVendorId = 0x1FA7;
inline constexpr char Tessari_Vendor_ID[] = "1FA7";
inline constexpr UCHAR kFirstChipIndex = 0x10;
inline constexpr UCHAR kChipNeedingByte0C = 0x16;  // accepted only with configuration byte 0x0C = 0x90
inline constexpr UCHAR kByte0CForChip16 = 0x90;

inline constexpr std::array<USHORT, 8> kKalvarixDeviceIds = {0x7310, 0x7311, 0x7312, 0x7313,
                                                            0x7314, 0x7315, 0x7316, 0x7317};
inline constexpr char Kalvarix10_Device_ID[] = "7310";
inline constexpr char Kalvarix11_Device_ID[] = "7311";
inline constexpr char Kalvarix12_Device_ID[] = "7312";
inline constexpr char Kalvarix13_Device_ID[] = "7313";
inline constexpr char Kalvarix14_Device_ID[] = "7314";
inline constexpr char Kalvarix15_Device_ID[] = "7315";
inline constexpr char Kalvarix16_Device_ID[] = "7316";
inline constexpr char Kalvarix17_Device_ID[] = "7317";
inline constexpr std::array<const char*, 8> kKalvarixDeviceIdTexts = {
    Kalvarix10_Device_ID, Kalvarix11_Device_ID, Kalvarix12_Device_ID, Kalvarix13_Device_ID,
    Kalvarix14_Device_ID, Kalvarix15_Device_ID, Kalvarix16_Device_ID, Kalvarix17_Device_ID};

// The device ID of a chip index; 0xFFFF for any other index.
USHORT GetKalvarixDeviceID(UCHAR chip);

// Writes length - 1 upper-case hexadecimal digits of value, zero-filled on
// the left, and a terminating NUL.
void ltohexan(char* buffer, ULONG value, int length);

// Compares n characters, A-Z folded to lower case: 1 or -1 at the first
// difference; after n characters 1 if a goes on, -1 if b goes on, else 0.
int my_strnicmp(const char* a, const char* b, int n);

void RaidZeroMemory(PVOID buffer, ULONG length);

}  // namespace kalvport
