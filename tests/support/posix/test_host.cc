#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <stdexcept>

#include "tests/support/test_env.h"

std::string MakeScratchDirectory() {
  char tmpl[] = "/tmp/lostline-test-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

void SetFileAgeDays(const std::string& hostPath, int daysAgo) {
  struct timeval tv[2];
  gettimeofday(&tv[0], nullptr);
  tv[0].tv_sec -= static_cast<time_t>(daysAgo) * 86400;
  tv[1] = tv[0];
  utimes(hostPath.c_str(), tv);
}

void SetReadOnly(const std::string& hostPath, bool readOnly) {
  struct stat st;
  if (stat(hostPath.c_str(), &st) != 0) return;
  mode_t mode = st.st_mode & 07777;
  mode = readOnly ? (mode & ~S_IWUSR) : (mode | S_IWUSR);
  chmod(hostPath.c_str(), mode);
}
