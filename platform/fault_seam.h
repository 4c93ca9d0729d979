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
// Makes every call of `service` from the k-th on fail with dosCode: a share
// that went away, a disk that stays refused.
void FaultFailFrom(DosService service, long k, int dosCode);
// From the k-th write on, every write of one byte or more writes nothing, as
// on a disk that stays full (a short count, no error). Cuts still work.
void FaultDiskFullFrom(long k);
// Ends the process at once, as a power cut would, before the k-th write
// (DosWrite with any count) reaches the file. Exit status kFaultCrashStatus.
void FaultCrashAtWrite(long k);
constexpr int kFaultCrashStatus = 86;
// A power cut before the k-th write, create, cut or delete (counted
// together): every file the run changed goes back to what it held at its
// last commit, or, never committed, to what it held before the run changed
// it; names are kept, so a file the run created is there and empty, one it
// deleted is gone. Then the process ends with kFaultCrashStatus.
void FaultPowerLossAt(long k);
// The same power cut now (at the end of a run that made fewer changes).
[[noreturn]] void FaultPowerLossNow();
// Disarms everything and zeroes the counters.
void FaultReset();
// Calls of `service` seen since the last reset.
long FaultCallCount(DosService service);

// Used by the services: counts the call and returns the DOS code it must
// fail with, or kDosOk.
int FaultCheck(DosService service);
// Used by DosWrite before it writes: ends the process when the plan says so.
void FaultBeforeWrite();
// Used by DosWrite: true when the disk is full for this write.
bool FaultDiskFull();
// Used by the services, with the file's host path, so that a power cut knows
// what each file held: before a write or cut, after a create, a delete and a
// commit (the close of a duplicate that synced the file).
void FaultNoteWrite(const std::string& hostPath);
void FaultNoteCreated(const std::string& hostPath);
void FaultNoteDeleted(const std::string& hostPath);
void FaultNoteCommitted(const std::string& hostPath);

const char* DosServiceName(DosService service);
bool DosServiceFromName(const std::string& name, DosService* service);
