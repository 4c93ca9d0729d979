/* The cost floor of the caller lookup: for each caller, positioned reads of
 * one record each from record 0 up to the record that holds the name, one
 * pread per record, nothing remembered between callers.
 *
 *   pread_floor DATAFILE CALLERS RECLEN
 *
 * CALLERS holds one name a line, in the order of the log. Prints the number
 * of lookups, of names found and of reads. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: pread_floor DATAFILE CALLERS RECLEN\n");
    return 2;
  }
  long recLen = strtol(argv[3], NULL, 10);
  if (recLen < 26 || recLen > 4870) {
    fprintf(stderr, "pread_floor: bad RECLEN\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY);
  FILE *callers = fopen(argv[2], "r");
  if (fd < 0 || callers == NULL) {
    perror("pread_floor");
    return 2;
  }
  unsigned char *rec = malloc((size_t)recLen);
  if (rec == NULL) return 2;

  char name[512];
  long lookups = 0, found = 0, reads = 0;
  while (fgets(name, sizeof name, callers) != NULL) {
    size_t len = strcspn(name, "\r\n");
    name[len] = '\0';
    ++lookups;
    for (long long n = 0;; ++n) {
      ++reads;
      ssize_t got = pread(fd, rec, (size_t)recLen, (off_t)(n * recLen));
      if (got != recLen) break; /* past the last record: not found */
      if ((size_t)rec[4] == len && memcmp(rec + 5, name, len) == 0) {
        ++found;
        break;
      }
    }
  }
  printf("lookups %ld found %ld reads %ld\n", lookups, found, reads);
  free(rec);
  fclose(callers);
  close(fd);
  return 0;
}
