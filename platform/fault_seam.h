// Test-only fault injection for the DOS services. The release program never
// arms it; tests arm it in-process, the test-only executable from its
// arguments. Counters run from the last FaultReset().
#pragma once
#include <string>

enum class DosService {
  Any, Create, Open, Close, Read, Write, Delete, Seek, Duplicate, FileDate,
  FindFirst, FindNext,
};

// Makes the k-th call (1-based, counted from now) of `service` fail with
// dosCode; Any counts every service call together.
void FaultFailCall(DosService service, long k, int dosCode);
// Ends the process at once, as a power cut would, before the k-th write
// (DosWrite with any count) reaches the file. Exit status kFaultCrashStatus.
void FaultCrashAtWrite(long k);
constexpr int kFaultCrashStatus = 86;
// Disarms everything and zeroes the counters.
void FaultReset();
// Calls of `service` seen since the last reset.
long FaultCallCount(DosService service);

// Used by the services: counts the call and returns the DOS code it must
// fail with, or kDosOk.
int FaultCheck(DosService service);
// Used by DosWrite before it writes: ends the process when the plan says so.
void FaultBeforeWrite();

const char* DosServiceName(DosService service);
bool DosServiceFromName(const std::string& name, DosService* service);
