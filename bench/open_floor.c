/* The empty log's yardstick: a program that only opens and reads what a run
 * on an empty log must, and exits: the configuration (lostline.cfg in the
 * current directory: its third to fifth lines name the user-file
 * directory, the log and the database directory), the activity log, the
 * headers of the database's data and index files (allusers.DAT and
 * allusers.IX) and the letter (LOSTLINE.MSG, when there is one).
 *
 *   open_floor
 *
 * Prints the bytes read. */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static long gBytes;

/* Reads the file whole, or its first `limit` bytes; -1 when it cannot be
 * opened. */
static long ReadFile(const char *path, char *buf, size_t size, size_t limit) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  long total = 0;
  ssize_t n;
  while ((size_t)total < limit && (n = read(fd, buf, size < limit - (size_t)total ? size : limit - (size_t)total)) > 0) {
    total += n;
  }
  close(fd);
  gBytes += total;
  return total;
}

/* Line `k` (from 0) of the configuration, as a host path: backslashes as
 * slashes, a trailing separator dropped. */
static void ConfigLine(const char *cfg, long len, int k, char *out, size_t size) {
  long at = 0;
  for (int i = 0; i < k && at < len; ++at) {
    if (cfg[at] == '\n') ++i;
  }
  size_t n = 0;
  while (at < len && cfg[at] != '\r' && cfg[at] != '\n' && n + 1 < size) {
    out[n++] = cfg[at] == '\\' ? '/' : cfg[at];
    ++at;
  }
  while (n > 1 && out[n - 1] == '/') --n;
  out[n] = '\0';
}

int main(void) {
  static char cfg[4096], buf[65520];
  const long cfgLen = ReadFile("lostline.cfg", cfg, sizeof cfg, sizeof cfg);
  if (cfgLen < 0) {
    perror("open_floor: lostline.cfg");
    return 2;
  }
  char log[1024], db[1024], path[2100];
  ConfigLine(cfg, cfgLen, 3, log, sizeof log);
  ConfigLine(cfg, cfgLen, 4, db, sizeof db);
  if (ReadFile(log, buf, sizeof buf, (size_t)-1) < 0) perror(log);
  snprintf(path, sizeof path, "%s/allusers.DAT", db);
  if (ReadFile(path, buf, sizeof buf, 26) < 0) perror(path);
  snprintf(path, sizeof path, "%s/allusers.IX", db);
  if (ReadFile(path, buf, sizeof buf, 26) < 0) perror(path);
  ReadFile("LOSTLINE.MSG", buf, sizeof buf, (size_t)-1);
  printf("read %ld bytes\n", gBytes);
  return 0;
}
