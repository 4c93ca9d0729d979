#include "tests/seam/fault_seam.h"

#include <unistd.h>

#include <cstddef>

#include "platform/dos_errors.h"
#include "tests/seam/seam_hooks.h"

namespace {

constexpr std::size_t kServiceCount = static_cast<std::size_t>(DosService::FindNext) + 1;
constexpr std::size_t kMaxPlans = 16;

const char* const kServiceNames[kServiceCount] = {
    "any",    "create", "open",      "close",    "read",      "write",
    "delete", "seek",   "duplicate", "filedate", "findfirst", "findnext",
};

struct FailPlan {
  bool armed = false;
  DosService service = DosService::Any;
  long atCall = 0;  // the value of the service's counter that fails
  int code = kDosOk;
};

long gCalls[kServiceCount] = {};
FailPlan gPlans[kMaxPlans];
long gCrashAtWrite = 0;  // write counter value that ends the process; 0 = none
bool gHidden = false;

std::size_t Index(DosService s) { return static_cast<std::size_t>(s); }

}  // namespace

void FaultFailCall(DosService service, long k, int dosCode) {
  if (k < 1) return;
  for (FailPlan& p : gPlans) {
    if (p.armed) continue;
    p.armed = true;
    p.service = service;
    p.atCall = gCalls[Index(service)] + k;
    p.code = dosCode;
    return;
  }
}

void FaultCrashAtWrite(long k) {
  gCrashAtWrite = k < 1 ? 0 : gCalls[Index(DosService::Write)] + k;
}

void FaultReset() {
  for (long& c : gCalls) c = 0;
  for (FailPlan& p : gPlans) p = FailPlan{};
  gCrashAtWrite = 0;
}

long FaultCallCount(DosService service) { return gCalls[Index(service)]; }

void FaultHideCalls(bool hide) { gHidden = hide; }

int FaultCheck(DosService service) {
  if (gHidden) return kDosOk;
  ++gCalls[Index(DosService::Any)];
  if (service != DosService::Any) ++gCalls[Index(service)];
  int result = kDosOk;
  for (FailPlan& p : gPlans) {
    if (!p.armed) continue;
    if (p.service != service && p.service != DosService::Any) continue;
    if (gCalls[Index(p.service)] != p.atCall) continue;
    p.armed = false;
    if (result == kDosOk) result = p.code;
  }
  return result;
}

void FaultBeforeWrite() {
  if (gCrashAtWrite != 0 && gCalls[Index(DosService::Write)] == gCrashAtWrite) {
    // A power cut: no buffers flushed, no handlers run.
    _exit(kFaultCrashStatus);
  }
}

const char* DosServiceName(DosService service) { return kServiceNames[Index(service)]; }

bool DosServiceFromName(const std::string& name, DosService* service) {
  for (std::size_t i = 0; i < kServiceCount; ++i) {
    if (name == kServiceNames[i]) {
      *service = static_cast<DosService>(i);
      return true;
    }
  }
  return false;
}
