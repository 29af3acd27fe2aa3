// The command codes every layer of the driver speaks: the SCSI operation
// codes the system sends an array (and the engine's own two vendor codes),
// and the ATA commands the engine asks of a disk and the controller layer
// issues. They lie beneath every layer, as byte_order.h does, so that the
// engine, the write-back buffer manager and the controller layer name each
// code in one place without including a layer above their own.
#pragma once

#include "platform/scsiport/miniport.h"

namespace kalvport {

// ---- SCSI operation codes (CDB byte 0) ----
inline constexpr UCHAR kOpTestUnitReady = 0x00;
inline constexpr UCHAR kOpRezeroUnit = 0x01;
inline constexpr UCHAR kOpRequestSense = 0x03;
inline constexpr UCHAR kOpFormatUnit = 0x04;
inline constexpr UCHAR kOpRead6 = 0x08;
inline constexpr UCHAR kOpWrite6 = 0x0A;
inline constexpr UCHAR kOpSeek6 = 0x0B;
inline constexpr UCHAR kOpInquiry = 0x12;
inline constexpr UCHAR kOpModeSelect6 = 0x15;
inline constexpr UCHAR kOpReserve6 = 0x16;
inline constexpr UCHAR kOpRelease6 = 0x17;
inline constexpr UCHAR kOpModeSense6 = 0x1A;
inline constexpr UCHAR kOpStartStopUnit = 0x1B;
inline constexpr UCHAR kOpSendDiagnostic = 0x1D;
inline constexpr UCHAR kOpReadCapacity = 0x25;
inline constexpr UCHAR kOpRead10 = 0x28;
inline constexpr UCHAR kOpWrite10 = 0x2A;
inline constexpr UCHAR kOpSeek10 = 0x2B;
inline constexpr UCHAR kOpWriteVerify = 0x2E;  // WRITE AND VERIFY(10)
inline constexpr UCHAR kOpVerify = 0x2F;       // VERIFY(10)
inline constexpr UCHAR kOpSynchronizeCache = 0x35;
inline constexpr UCHAR kOpModeSelect10 = 0x55;
inline constexpr UCHAR kOpModeSense10 = 0x5A;
// The engine's own requests: an array request (sub-code in CDB byte 1,
// bits 0-4) and a controller request (sub-code in byte 1).
inline constexpr UCHAR kOpArrayRequest = 0xE0;
inline constexpr UCHAR kOpControllerRequest = 0xE1;

// The commands that write an array's sectors, in every form the system
// sends: WRITE(6), WRITE(10) and WRITE AND VERIFY.
inline bool isWriteCommand(UCHAR op) { return op == kOpWrite6 || op == kOpWrite10 || op == kOpWriteVerify; }
// The commands that touch an array's sectors.
inline bool isMediaCommand(UCHAR op) {
  return op == kOpRead6 || op == kOpWrite6 || op == kOpRead10 || op == kOpWrite10 || op == kOpWriteVerify ||
         op == kOpVerify;
}

// ---- ATA commands (the task file's command register) ----
// The engine's disk tasks carry the first forms; the controller layer
// issues a read or write by DMA, and each in its 48-bit form on a disk
// that has one.
inline constexpr UCHAR kAtaRead = 0x20;  // READ SECTORS
inline constexpr UCHAR kAtaReadExt = 0x24;
inline constexpr UCHAR kAtaReadDmaExt = 0x25;
inline constexpr UCHAR kAtaReadDmaQueuedExt = 0x26;
inline constexpr UCHAR kAtaReadMultipleExt = 0x29;
inline constexpr UCHAR kAtaWrite = 0x30;  // WRITE SECTORS
inline constexpr UCHAR kAtaWriteExt = 0x34;
inline constexpr UCHAR kAtaWriteDmaExt = 0x35;
inline constexpr UCHAR kAtaWriteDmaQueuedExt = 0x36;
inline constexpr UCHAR kAtaWriteMultipleExt = 0x39;
inline constexpr UCHAR kAtaReadVerify = 0x40;  // READ VERIFY SECTORS
inline constexpr UCHAR kAtaReadVerifyExt = 0x42;
inline constexpr UCHAR kAtaWriteUncorrectable = 0x45;  // WRITE UNCORRECTABLE EXT: marks a sector lost
inline constexpr UCHAR kAtaSeek = 0x70;                // also spins a disk up
inline constexpr UCHAR kAtaInitializeParameters = 0x91;  // INITIALIZE DEVICE PARAMETERS
inline constexpr UCHAR kAtaIdentifyPacket = 0xA1;
inline constexpr UCHAR kAtaSmart = 0xB0;
inline constexpr UCHAR kAtaReadDma = 0xC8;
inline constexpr UCHAR kAtaWriteDma = 0xCA;
inline constexpr UCHAR kAtaStandby = 0xE0;  // STANDBY IMMEDIATE (also empties an older disk's cache)
inline constexpr UCHAR kAtaFlushCache = 0xE7;
inline constexpr UCHAR kAtaFlushCacheExt = 0xEA;
inline constexpr UCHAR kAtaIdentify = 0xEC;
inline constexpr UCHAR kAtaSetFeatures = 0xEF;

// SMART's features (the features register) and the signature it wants in
// the LBA registers.
inline constexpr UCHAR kSmartEnable = 0xD8;
inline constexpr UCHAR kSmartDisable = 0xD9;
inline constexpr UCHAR kSmartReturnStatus = 0xDA;
inline constexpr ULONG kSmartSignatureLba = 0xC24F00;
// SET FEATURES' features.
inline constexpr UCHAR kFeatureWriteCacheOn = 0x02;
inline constexpr UCHAR kFeatureTransferMode = 0x03;
inline constexpr UCHAR kFeatureWriteCacheOff = 0x82;

}  // namespace kalvport
