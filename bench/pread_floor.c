/* The cost floor of the caller lookup: for each caller, positioned reads of
 * as many whole records as fit in BYTES (one record when BYTES is left out
 * or smaller), from record 0 up to the read that holds the name, the name
 * compared in memory, nothing remembered between callers. With BYTES 65520
 * these are the same bytes in the same reads as the program's.
 *
 *   pread_floor DATAFILE CALLERS RECLEN [BYTES]
 *
 * CALLERS holds one name a line, in the order of the log. Prints the number
 * of lookups, of names found, of reads and of bytes read. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 4 && argc != 5) {
    fprintf(stderr, "usage: pread_floor DATAFILE CALLERS RECLEN [BYTES]\n");
    return 2;
  }
  long recLen = strtol(argv[3], NULL, 10);
  if (recLen < 26 || recLen > 4870) {
    fprintf(stderr, "pread_floor: bad RECLEN\n");
    return 2;
  }
  long readBytes = argc == 5 ? strtol(argv[4], NULL, 10) : recLen;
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
  if (buf == NULL) return 2;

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
          break;
        }
      }
      if (whole < perRead) done = 1; /* the end of the file: not found */
    }
  }
  printf("lookups %ld found %ld reads %ld bytes %lld\n", lookups, found, reads, bytes);
  free(buf);
  fclose(callers);
  close(fd);
  return 0;
}
