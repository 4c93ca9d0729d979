/* The cost floor of the caller lookup: for each caller, positioned reads of
 * as many whole records as fit in BYTES (one record when BYTES is left out
 * or smaller), from record 0 up to the read that holds the name, the name
 * compared in memory, nothing remembered between callers. With BYTES 65520
 * these are the same bytes in the same reads as the program's.
 *
 *   pread_floor DATAFILE CALLERS RECLEN [BYTES [NOTICEDIR]]
 *
 * CALLERS holds one name a line, in the order of the log. Prints the number
 * of lookups, of names found, of reads and of bytes read.
 *
 * With NOTICEDIR, the least a program can do to add what a later run of the
 * day adds to the notices there: for each caller found in record N, the
 * existing NOTICEDIR/USERN.BBS opened, its size taken, its last 128 bytes
 * read (where an end mark would be), an entry line written at its end and
 * the file kept open; at the end a trailer written to each and each
 * closed. */
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char kEntry[] = "Dropped carrier at   14:31  on 14-Jun-94\r\n";
static const char kTrailer[] = "@07@\r\n@PAUSE@\r\n";

/* Adds the entry to the notice of record `rec` and keeps it open. */
static int AddEntry(const char *dir, long long rec, int *files, long *kept) {
  char path[PATH_MAX];
  snprintf(path, sizeof path, "%s/USER%lld.BBS", dir, rec);
  int fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return -1;
  char tail[128];
  off_t from = st.st_size > 128 ? st.st_size - 128 : 0;
  if (pread(fd, tail, (size_t)(st.st_size - from), from) < 0) return -1;
  if (pwrite(fd, kEntry, sizeof kEntry - 1, st.st_size) != (ssize_t)(sizeof kEntry - 1)) return -1;
  files[(*kept)++] = fd;
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 4 || argc > 6) {
    fprintf(stderr, "usage: pread_floor DATAFILE CALLERS RECLEN [BYTES [NOTICEDIR]]\n");
    return 2;
  }
  long recLen = strtol(argv[3], NULL, 10);
  if (recLen < 26 || recLen > 4870) {
    fprintf(stderr, "pread_floor: bad RECLEN\n");
    return 2;
  }
  long readBytes = argc >= 5 ? strtol(argv[4], NULL, 10) : recLen;
  const char *noticeDir = argc == 6 ? argv[5] : NULL;
  if (readBytes < 1 || readBytes > 65520) {
    fprintf(stderr, "pread_floor: bad BYTES\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY);
  FILE *callers = fopen(argv[2], "r");
  if (fd < 0 || callers == NULL) {
    perror("pread_floor");
    return 2;
  }
  const long perRead = readBytes < recLen ? 1 : readBytes / recLen;
  unsigned char *buf = malloc((size_t)(perRead * recLen));
  int *noticeFiles = malloc(sizeof(int) * 65536);
  long kept = 0;
  if (buf == NULL || noticeFiles == NULL) return 2;

  char name[512];
  long lookups = 0, found = 0, reads = 0;
  long long bytes = 0;
  while (fgets(name, sizeof name, callers) != NULL) {
    size_t len = strcspn(name, "\r\n");
    name[len] = '\0';
    ++lookups;
    int done = 0;
    for (long long first = 0; !done; first += perRead) {
      ++reads;
      ssize_t got = pread(fd, buf, (size_t)(perRead * recLen), (off_t)(first * recLen));
      if (got < 0) got = 0;
      bytes += got;
      long whole = (long)(got / recLen);
      for (long i = 0; i < whole; ++i) {
        const unsigned char *rec = buf + i * recLen;
        if ((size_t)rec[4] == len && memcmp(rec + 5, name, len) == 0) {
          ++found;
          done = 1;
          if (noticeDir != NULL && (kept == 65536 || AddEntry(noticeDir, first + i, noticeFiles, &kept) != 0)) {
            perror("pread_floor: notice");
            return 2;
          }
          break;
        }
      }
      if (whole < perRead) done = 1; /* the end of the file: not found */
    }
  }
  for (long k = 0; k < kept; ++k) {
    struct stat st;
    if (fstat(noticeFiles[k], &st) != 0 ||
        pwrite(noticeFiles[k], kTrailer, sizeof kTrailer - 1, st.st_size) != (ssize_t)(sizeof kTrailer - 1) ||
        close(noticeFiles[k]) != 0) {
      perror("pread_floor: trailer");
      return 2;
    }
  }
  printf("lookups %ld found %ld reads %ld bytes %lld\n", lookups, found, reads, bytes);
  free(noticeFiles);
  free(buf);
  fclose(callers);
  close(fd);
  return 0;
}
