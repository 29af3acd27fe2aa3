// A small miniport for testing the port driver: each entry point calls a
// hook the test sets, with sensible defaults (one adapter per controller of
// the bus, every request completed at once with success).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/scsiport/kernel.h"
#include "platform/scsiport/miniport.h"

struct TestExtension {
  unsigned number = 0;
  unsigned controller = 0;
};

// Completes a request with `status` and asks for the next one.
void completeNow(PVOID ext, PSCSI_REQUEST_BLOCK srb, UCHAR status);

struct TestMiniport {
  TestMiniport();
  ~TestMiniport();

  HW_INITIALIZATION_DATA data{};
  std::function<ULONG(TestExtension*, PPORT_CONFIGURATION_INFORMATION, PBOOLEAN)> findAdapter;
  std::function<BOOLEAN(TestExtension*)> initialize;
  std::function<BOOLEAN(TestExtension*, PSCSI_REQUEST_BLOCK)> startIo;
  std::function<BOOLEAN(TestExtension*)> interrupt;
  std::function<void(TestExtension*)> timer;
  std::function<BOOLEAN(TestExtension*, ULONG)> resetBus;
  std::vector<std::string> log;  // entry points in the order they ran
  unsigned controllersOnBus = 1;
  unsigned found = 0;

  static TestMiniport* current;
  static NTSTATUS DriverEntry(PVOID driverObject, PVOID registryPath);
  static void Timer(PVOID ext);
};
