/*
 * Supplies the miniport entry points that the port driver calls and forwards each to a hook or a
 * default answer. The entry points are plain functions, so they find the test's object through the
 * static current pointer, which the constructor sets and the destructor clears. That object must
 * therefore exist whenever the port calls in.
 */
#include "platform/scsiport/tests/test_miniport.h"

TestMiniport* TestMiniport::current = nullptr;

// The status must be set before the completion is reported. The block is still read after that for
// its address, so it must outlive the first notification.
void completeNow(PVOID ext, PSCSI_REQUEST_BLOCK srb, UCHAR status) {
  srb->SrbStatus = status;
  ScsiPortNotification(RequestComplete, ext, srb);
  ScsiPortNotification(NextLuRequest, ext, srb->PathId, srb->TargetId, srb->Lun);
}

namespace {

TestMiniport& m() { return *TestMiniport::current; }
TestExtension* te(PVOID ext) { return static_cast<TestExtension*>(ext); }

ULONG FindAdapter(PVOID ext, PVOID, PVOID, PCHAR, PPORT_CONFIGURATION_INFORMATION config, PBOOLEAN again) {
  m().log.push_back("find");
  // A hook replaces the whole default, so it must set again and keep the found count itself.
  if (m().findAdapter) return m().findAdapter(te(ext), config, again);
  *again = FALSE;
  if (m().found >= m().controllersOnBus) return SP_RETURN_NOT_FOUND;
  // With two controllers, the first call takes number 0 and asks to be called again; the second
  // takes number 1 and ends the search.
  te(ext)->number = m().found++;
  *again = m().found < m().controllersOnBus;
  config->MaximumTransferLength = 0x10000;
  config->MaximumNumberOfTargets = 4;
  config->BusInterruptLevel = 11;
  return SP_RETURN_FOUND;
}

BOOLEAN Initialize(PVOID ext) {
  m().log.push_back("init " + std::to_string(te(ext)->number));
  return m().initialize ? m().initialize(te(ext)) : TRUE;
}

BOOLEAN StartIo(PVOID ext, PSCSI_REQUEST_BLOCK srb) {
  m().log.push_back("start");
  // A start hook has to complete the request itself, since the default completion is skipped.
  if (m().startIo) return m().startIo(te(ext), srb);
  completeNow(ext, srb, SRB_STATUS_SUCCESS);
  return TRUE;
}

BOOLEAN Interrupt(PVOID ext) {
  m().log.push_back("interrupt");
  return m().interrupt ? m().interrupt(te(ext)) : FALSE;
}

BOOLEAN ResetBus(PVOID ext, ULONG path) { return m().resetBus ? m().resetBus(te(ext), path) : TRUE; }

BOOLEAN AdapterState(PVOID, PVOID, BOOLEAN) { return TRUE; }

}  // namespace

TestMiniport::TestMiniport() {
  current = this;
  data.HwInitializationDataSize = sizeof(HW_INITIALIZATION_DATA);
  data.AdapterInterfaceType = PCIBus;
  data.HwInitialize = Initialize;
  data.HwStartIo = StartIo;
  data.HwInterrupt = Interrupt;
  data.HwFindAdapter = FindAdapter;
  data.HwResetBus = ResetBus;
  data.HwAdapterState = AdapterState;
  data.DeviceExtensionSize = sizeof(TestExtension);
  data.SrbExtensionSize = 260;
  data.NumberOfAccessRanges = 5;
}

TestMiniport::~TestMiniport() { current = nullptr; }

NTSTATUS TestMiniport::DriverEntry(PVOID driverObject, PVOID registryPath) {
  m().log.push_back("entry");
  return NTSTATUS(ScsiPortInitialize(driverObject, registryPath, &m().data, nullptr));
}

void TestMiniport::Timer(PVOID ext) {
  m().log.push_back("timer");
  if (m().timer) m().timer(te(ext));
}
