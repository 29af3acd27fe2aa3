// The controller memory the chip reads by DMA, as bytes: where the packets
// and scatter/gather lists lie, and the fields of an ATA packet. The driver
// part of a packet (its first 20 bytes) holds 32-bit handles, not pointers:
// offsets into the adapter's controller memory (0xFFFFFFFF = none) and the
// packet's own index, under which the layer keeps the packet's owner.
#pragma once

#include "platform/scsiport/miniport.h"
#include "raiddriver/byte_order.h"

namespace kalvport {

inline constexpr ULONG kCamMemorySize = 12500;
inline constexpr ULONG kChannelsPerAdapter = 4;
inline constexpr unsigned kCamAdapters = 2;
inline constexpr unsigned kCamChannels = 8;

// Controller memory, from its aligned start.
inline constexpr ULONG kXorPacketAt = 0;
inline constexpr ULONG kAtaPacketsAt = 44;
inline constexpr ULONG kXorSgAt = 2732;
inline constexpr ULONG kXorSgPhysicalAt = 3788;
inline constexpr ULONG kAtaSgAt = 3792;
inline constexpr ULONG kCamLayoutEnd = 12496;
inline constexpr unsigned kPacketsPerChannel = 8;

// ATA_PACKET (84 bytes) and XOR_PACKET (44 bytes).
namespace packet {
inline constexpr ULONG Next = 0;        // handle of the next packet of the sequence
inline constexpr ULONG Owner = 4;       // handle: the packet's index
inline constexpr ULONG Kind = 8;        // 0 ATA, 1 XOR
inline constexpr ULONG Marks = 10;      // bit 0 ATAPI, bit 1 cache flush (long time-out)
inline constexpr ULONG Hardware = 12;   // physical address of the hardware part
inline constexpr ULONG List = 16;       // handle of the packet's scatter/gather list
inline constexpr ULONG Control = 20;    // 0x04 device to memory, 0x00 memory to device, 0x08 no DMA
inline constexpr ULONG SeqId = 22;
inline constexpr ULONG Marker = 23;     // 0xFF
inline constexpr ULONG ListPhysical = 24;
inline constexpr ULONG Link = 28;       // hardware part of the next packet, 0 = end
inline constexpr ULONG CommandBlock = 32;
inline constexpr ULONG CommandBlockBytes = 52;
inline constexpr ULONG AtaBytes = 84;
inline constexpr ULONG XorBytes = 44;
inline constexpr ULONG XorLink = 40;
inline constexpr ULONG kNone = 0xFFFFFFFF;
inline constexpr UCHAR kToMemory = 0x04, kFromMemory = 0x00, kNoDma = 0x08;
inline constexpr USHORT kMarkAtapi = 0x01, kMarkFlush = 0x02;
}  // namespace packet
static_assert(packet::CommandBlock + packet::CommandBlockBytes == packet::AtaBytes);

// An ATA scatter/gather list (272 bytes).
namespace sglist {
inline constexpr ULONG Pad = 264;
inline constexpr ULONG OwnPhysical = 268;
inline constexpr ULONG Bytes = 272;
inline constexpr unsigned MaxEntries = 33;
}  // namespace sglist
static_assert(kAtaSgAt + 32 * sglist::Bytes == kCamLayoutEnd);
static_assert(kAtaPacketsAt + 32 * packet::AtaBytes == kXorSgAt);

}  // namespace kalvport
