#include "tests/seam/fault_seam.h"

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/dos_errors.h"
#include "tests/seam/seam_hooks.h"

namespace {

constexpr std::size_t kServiceCount = static_cast<std::size_t>(DosService::Replace) + 1;
constexpr std::size_t kMaxPlans = 16;

const char* const kServiceNames[kServiceCount] = {
    "any",    "create", "open",      "close",    "read",      "write",
    "delete", "seek",   "duplicate", "filedate", "findfirst", "findnext",
    "holders", "sync", "replace",
};

struct FailPlan {
  bool armed = false;
  bool lasting = false;  // every call from atCall on fails, not only that one
  DosService service = DosService::Any;
  long atCall = 0;  // the value of the service's counter that fails
  int code = kDosOk;
};

// What a file holds on the disk itself, as far as a power cut is concerned.
struct DiskImage {
  bool present = false;
  std::string bytes;
  std::filesystem::file_time_type mtime;
};

long gCalls[kServiceCount] = {};
FailPlan gPlans[kMaxPlans];
long gCrashAtWrite = 0;  // write counter value that ends the process; 0 = none
bool gHidden = false;
long gDiskFullFrom = 0;  // write counter value from which the disk is full; 0 = never
long gPowerLossAt = 0;   // change counter value that cuts the power; 0 = never
// By host path, while a power cut is planned: every file the run changed.
std::map<std::string, DiskImage>* gDisk = nullptr;

std::size_t Index(DosService s) { return static_cast<std::size_t>(s); }

void Arm(DosService service, long k, int dosCode, bool lasting) {
  if (k < 1) return;
  for (FailPlan& p : gPlans) {
    if (p.armed) continue;
    p.armed = true;
    p.lasting = lasting;
    p.service = service;
    p.atCall = gCalls[Index(service)] + k;
    p.code = dosCode;
    return;
  }
}

// Writes, creates and deletes, counted together.
bool IsChange(DosService s) {
  return s == DosService::Write || s == DosService::Create || s == DosService::Delete;
}

long Changes() {
  return gCalls[Index(DosService::Write)] + gCalls[Index(DosService::Create)] +
         gCalls[Index(DosService::Delete)];
}

DiskImage ReadImage(const std::string& hostPath) {
  DiskImage image;
  std::error_code ec;
  image.mtime = std::filesystem::last_write_time(hostPath, ec);
  std::ifstream in(hostPath, std::ios::binary);
  if (ec || !in) return image;
  image.present = true;
  image.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return image;
}

void WriteImage(const std::string& hostPath, const DiskImage& image) {
  std::error_code ec;
  if (!image.present) {
    std::filesystem::remove(hostPath, ec);
    return;
  }
  {
    std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
    out.write(image.bytes.data(), static_cast<std::streamsize>(image.bytes.size()));
  }
  std::filesystem::last_write_time(hostPath, image.mtime, ec);
}

}  // namespace

void FaultFailCall(DosService service, long k, int dosCode) { Arm(service, k, dosCode, false); }

void FaultFailFrom(DosService service, long k, int dosCode) { Arm(service, k, dosCode, true); }

void FaultDiskFullFrom(long k) {
  gDiskFullFrom = k < 1 ? 0 : gCalls[Index(DosService::Write)] + k;
}

void FaultCrashAtWrite(long k) {
  gCrashAtWrite = k < 1 ? 0 : gCalls[Index(DosService::Write)] + k;
}

void FaultPowerLossAt(long k) {
  gPowerLossAt = k < 1 ? 0 : Changes() + k;
  if (gPowerLossAt != 0 && gDisk == nullptr) gDisk = new std::map<std::string, DiskImage>;
}

void FaultPowerLossNow() {
  if (gDisk) {
    for (const auto& [path, image] : *gDisk) WriteImage(path, image);
  }
  std::_Exit(kFaultCrashStatus);
}

namespace {
struct BeforePlan {
  DosService service = DosService::Any;
  long atCall = 0;
  std::function<void()> action;
};
// Made by the first plan only, so that a run without one allocates
// nothing here (the allocation sweep counts every allocation); never freed.
std::vector<BeforePlan>* gBeforePlans = nullptr;
}  // namespace

void FaultBeforeCall(DosService service, long k, std::function<void()> action) {
  if (gBeforePlans == nullptr) gBeforePlans = new std::vector<BeforePlan>;
  gBeforePlans->push_back(BeforePlan{service, gCalls[Index(service)] + k, std::move(action)});
}

void FaultReset() {
  if (gBeforePlans != nullptr) gBeforePlans->clear();
  for (long& c : gCalls) c = 0;
  for (FailPlan& p : gPlans) p = FailPlan{};
  gCrashAtWrite = 0;
  gDiskFullFrom = 0;
  gPowerLossAt = 0;
  if (gDisk) gDisk->clear();
}

long FaultCallCount(DosService service) { return gCalls[Index(service)]; }

void FaultHideCalls(bool hide) { gHidden = hide; }

int FaultCheck(DosService service) {
  if (gHidden) return kDosOk;
  ++gCalls[Index(DosService::Any)];
  if (service != DosService::Any) ++gCalls[Index(service)];
  if (gPowerLossAt != 0 && IsChange(service) && Changes() == gPowerLossAt) FaultPowerLossNow();
  for (std::size_t i = 0; gBeforePlans != nullptr && i < gBeforePlans->size(); ++i) {
    BeforePlan& b = (*gBeforePlans)[i];
    if (!b.action || (b.service != service && b.service != DosService::Any) || gCalls[Index(b.service)] != b.atCall) {
      continue;
    }
    std::function<void()> action = std::move(b.action);
    b.action = nullptr;
    action();
  }
  int result = kDosOk;
  for (FailPlan& p : gPlans) {
    if (!p.armed) continue;
    if (p.service != service && p.service != DosService::Any) continue;
    const long at = gCalls[Index(p.service)];
    if (p.lasting ? at < p.atCall : at != p.atCall) continue;
    if (!p.lasting) p.armed = false;
    if (result == kDosOk) result = p.code;
  }
  return result;
}

void FaultBeforeWrite() {
  if (gCrashAtWrite != 0 && gCalls[Index(DosService::Write)] == gCrashAtWrite) {
    // A power cut: no buffers flushed, no handlers run.
    std::_Exit(kFaultCrashStatus);
  }
}

bool FaultDiskFull() {
  return gDiskFullFrom != 0 && gCalls[Index(DosService::Write)] >= gDiskFullFrom;
}

void FaultNoteWrite(const std::string& hostPath) {
  // The first change of a file the run did not create: until a commit, the
  // disk holds what it held before.
  if (gDisk && gDisk->count(hostPath) == 0) (*gDisk)[hostPath] = ReadImage(hostPath);
}

void FaultNoteCreated(const std::string& hostPath) {
  if (!gDisk) return;
  DiskImage image = ReadImage(hostPath);
  image.bytes.clear();  // the name is kept, not what is written after
  (*gDisk)[hostPath] = image;
}

void FaultNoteDeleted(const std::string& hostPath) {
  if (gDisk) (*gDisk)[hostPath] = DiskImage{};
}

void FaultNoteCommitted(const std::string& hostPath) {
  if (gDisk) (*gDisk)[hostPath] = ReadImage(hostPath);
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
