/* The create floor: a run's whole file work in the fewest calls, written
 * from scratch, for the first run of a day and the later ones alike. The
 * lookups are the large-read floor's (bench/pread_floor.c): positioned reads
 * of 65520 bytes of whole records from record 0, nothing remembered between
 * callers. Then, for the caller found in record N:
 *   - NOTICEDIR/USERN.BBS that the run wrote: one write at its known end;
 *   - one the directory's single listing holds: open, fstat, a read of its
 *     last 128 bytes (a Ctrl-Z there is cut off) and a write, the file kept
 *     open; one of an earlier day is emptied and started afresh;
 *   - one it does not hold: the progress line, an
 *     openat(O_CREAT|O_EXCL|O_NOFOLLOW) and one write of heading, letter and
 *     entry, the file kept open.
 * At the end every User*.BBS of the listing and every file created gets the
 * trailer: one write at the known end and the close for an open file; open,
 * fstat, the tail's read, the write and the close for one not touched.
 * The notices are byte for byte the program's (the built-in letter, or a
 * LOSTLINE.MSG whose lines end in CR LF); only their times differ.
 *
 *   notice_floor DATAFILE DROPS RECLEN NOTICEDIR SYSOP BOARD
 *
 * DROPS holds one dropped carrier a line, in the order of the log: the
 * caller's name, the drop time and the call date, separated by tabs. Prints
 * the number of lookups, names found, files created and files appended to. */
#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { kReadBytes = 65520, kTail = 128 };

static const char *const kLetter[] = {
    "  In the following list you will find a record of your recent dropped carriers.",
    "If the board is hanging, please leave a comment to the sysop advising what you",
    "were doing when it hung, so that I can try to get it fixed.",
    "  If you are having hardware problems, please try to get it fixed.  If call-",
    "waiting is the problem, contact your phone service and see if it is possible",
    "to disable call-waiting temporarily while you are on line.  Thanks.",
    "",
};
static const char kTrailer[] = "@07@\r\n@PAUSE@\r\n";

/* What the run knows of one notice it opened: its descriptor and end. */
struct Notice {
  int Fd;
  off_t End;
};

static char *gHead;    /* lines 1 to 5 */
static size_t gHeadLen;
static char *gLetter;  /* the letter's lines */
static size_t gLetterLen;
static char **gListed; /* the names the directory held */
static size_t gListedCount;

static void Fail(const char *what) {
  perror(what);
  exit(2);
}

static void Append(char **buf, size_t *len, size_t *cap, const char *text, size_t n) {
  if (*len + n + 1 > *cap) {
    *cap = (*len + n + 1) * 2;
    *buf = realloc(*buf, *cap);
    if (*buf == NULL) Fail("notice_floor");
  }
  memcpy(*buf + *len, text, n);
  *len += n;
}

static void AppendLine(char **buf, size_t *len, size_t *cap, const char *text) {
  Append(buf, len, cap, text, strlen(text));
  Append(buf, len, cap, "\r\n", 2);
}

static void MakeHead(const char *sysop, const char *board) {
  size_t cap = 0;
  char heading[600];
  snprintf(heading, sizeof heading, "U R On-Line with %s.  Your sysop is %s.", board, sysop);
  heading[255] = '\0';
  const long spaces = 39 - (long)(strlen(heading) / 2);
  AppendLine(&gHead, &gHeadLen, &cap, "@CLS@ @NOSTOP@ @BELL@ @0E@");
  AppendLine(&gHead, &gHeadLen, &cap,
             "  THIS MESSAGE WAS CREATED AUTOMATICALLY FROM THE WILDCAT! BBS ACTIVITY.LOG");
  AppendLine(&gHead, &gHeadLen, &cap, "     LOSTLINE.EXE drop-notice writer for BBS sysops");
  for (long i = 0; i < spaces; ++i) Append(&gHead, &gHeadLen, &cap, " ", 1);
  AppendLine(&gHead, &gHeadLen, &cap, heading);
  for (int i = 0; i < 78; ++i) Append(&gHead, &gHeadLen, &cap, "\xCD", 1);
  Append(&gHead, &gHeadLen, &cap, "\r\n", 2);
}

/* The sysop's message file when there is one, else the built-in letter. */
static void MakeLetter(void) {
  size_t cap = 0;
  int fd = open("LOSTLINE.MSG", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) Append(&gLetter, &gLetterLen, &cap, buf, (size_t)n);
    close(fd);
    if (gLetter == NULL) Append(&gLetter, &gLetterLen, &cap, "", 0);
    return;
  }
  for (size_t i = 0; i < sizeof kLetter / sizeof kLetter[0]; ++i) AppendLine(&gLetter, &gLetterLen, &cap, kLetter[i]);
}

static void ListDirectory(const char *dir) {
  DIR *d = opendir(dir);
  if (d == NULL) Fail(dir);
  size_t cap = 0;
  struct dirent *e;
  while ((e = readdir(d)) != NULL) {
    if (e->d_name[0] == '.') continue;
    if (gListedCount == cap) {
      cap = cap ? cap * 2 : 1024;
      gListed = realloc(gListed, cap * sizeof *gListed);
      if (gListed == NULL) Fail("notice_floor");
    }
    gListed[gListedCount++] = strdup(e->d_name);
  }
  closedir(d);
}

static int Listed(const char *name) {
  for (size_t i = 0; i < gListedCount; ++i) {
    if (strcmp(gListed[i], name) == 0) return 1;
  }
  return 0;
}

static int Today(time_t t) {
  time_t now = time(NULL);
  struct tm a, b;
  localtime_r(&t, &a);
  localtime_r(&now, &b);
  return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday;
}

/* Opens a notice of the listing for appending: its end, past a Ctrl-Z cut
 * off. With `fresh`, a notice of an earlier day is emptied instead and
 * *fresh says so. */
static int OpenListed(const char *path, off_t *end, int *fresh) {
  int fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return -1;
  if (fresh != NULL) *fresh = !Today(st.st_mtime);
  if (fresh != NULL && *fresh) {
    if (ftruncate(fd, 0) != 0) return -1;
    *end = 0;
    return fd;
  }
  char tail[kTail];
  const off_t from = st.st_size > kTail ? st.st_size - kTail : 0;
  const ssize_t got = pread(fd, tail, (size_t)(st.st_size - from), from);
  if (got < 0) return -1;
  *end = st.st_size;
  const char *mark = memchr(tail, 0x1A, (size_t)got);
  if (mark != NULL) {
    *end = from + (mark - tail);
    if (ftruncate(fd, *end) != 0) return -1;
  }
  return fd;
}

static void WriteAt(int fd, const char *text, size_t n, off_t at) {
  if (pwrite(fd, text, n, at) != (ssize_t)n) Fail("notice_floor: write");
}

int main(int argc, char **argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: notice_floor DATAFILE DROPS RECLEN NOTICEDIR SYSOP BOARD\n");
    return 2;
  }
  const long recLen = strtol(argv[3], NULL, 10);
  const char *dir = argv[4];
  if (recLen < 26 || recLen > 4870) {
    fprintf(stderr, "notice_floor: bad RECLEN\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  FILE *drops = fopen(argv[2], "r");
  struct stat dbSt;
  if (fd < 0 || drops == NULL || fstat(fd, &dbSt) != 0) Fail("notice_floor");
  const long perRead = kReadBytes / recLen;
  const long long records = dbSt.st_size / recLen;
  unsigned char *buf = malloc((size_t)(perRead * recLen));
  struct Notice *notices = calloc((size_t)records + 1, sizeof *notices);
  if (buf == NULL || notices == NULL) Fail("notice_floor");
  MakeHead(argv[5], argv[6]);
  MakeLetter();
  ListDirectory(dir);
  char dosDir[PATH_MAX];
  snprintf(dosDir, sizeof dosDir, "%s\\", dir);
  for (char *c = dosDir; *c; ++c) *c = (char)toupper((unsigned char)*c);

  char line[1024], *text = NULL;
  size_t textCap = 0;
  long lookups = 0, found = 0, created = 0, appended = 0;
  while (fgets(line, sizeof line, drops) != NULL) {
    line[strcspn(line, "\r\n")] = '\0';
    char *name = line, *dropTime = strchr(line, '\t'), *callDate;
    if (dropTime == NULL || (callDate = strchr(dropTime + 1, '\t')) == NULL) continue;
    *dropTime++ = '\0';
    *callDate++ = '\0';
    const size_t len = strlen(name);
    ++lookups;
    long long rec = -1;
    for (long long first = 0; rec < 0; first += perRead) {
      ssize_t got = pread(fd, buf, (size_t)(perRead * recLen), (off_t)(first * recLen));
      const long whole = got > 0 ? (long)(got / recLen) : 0;
      for (long i = 0; i < whole; ++i) {
        const unsigned char *r = buf + i * recLen;
        if ((size_t)r[4] == len && memcmp(r + 5, name, len) == 0) {
          rec = first + i;
          break;
        }
      }
      if (whole < perRead) break;
    }
    if (rec < 0) continue;
    ++found;
    char entry[128];
    const int entryLen = snprintf(entry, sizeof entry, "Dropped carrier at  %6s  on%10s\r\n", dropTime, callDate);
    struct Notice *n = &notices[rec];
    if (n->Fd > 0) {
      WriteAt(n->Fd, entry, (size_t)entryLen, n->End);
      n->End += entryLen;
      continue;
    }
    char base[32], path[PATH_MAX];
    snprintf(base, sizeof base, "USER%lld.BBS", rec);
    snprintf(path, sizeof path, "%s/%s", dir, base);
    int fresh = 1;
    off_t end = 0;
    int nfd;
    if (Listed(base)) {
      nfd = OpenListed(path, &end, &fresh);
      if (nfd < 0) Fail(path);
      ++appended;
    } else {
      nfd = -1;
    }
    if (fresh) {
      /* "TO: " at column 50. */
      printf("Writeing   %s%-*sTO: %s\n", dosDir, (int)(strlen(dosDir) < 38 ? 38 - strlen(dosDir) : 0), base, name);
      fflush(stdout);
      if (nfd < 0) {
        nfd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (nfd < 0) Fail(path);
        ++created;
      }
      /* Heading, the caller's first name, the letter and the entry at once. */
      size_t textLen = 0;
      Append(&text, &textLen, &textCap, gHead, gHeadLen);
      const char *space = strchr(name, ' ');
      Append(&text, &textLen, &textCap, name, space == NULL ? 0 : (size_t)(space - name));
      Append(&text, &textLen, &textCap, ",\r\n", 3);
      Append(&text, &textLen, &textCap, gLetter, gLetterLen);
      Append(&text, &textLen, &textCap, entry, (size_t)entryLen);
      WriteAt(nfd, text, textLen, 0);
      end = (off_t)textLen;
    } else {
      WriteAt(nfd, entry, (size_t)entryLen, end);
      end += entryLen;
    }
    n->Fd = nfd;
    n->End = end;
  }

  /* The trailer pass. */
  for (long long rec = 0; rec <= records; ++rec) {
    struct Notice *n = &notices[rec];
    if (n->Fd <= 0) continue;
    WriteAt(n->Fd, kTrailer, sizeof kTrailer - 1, n->End);
    if (close(n->Fd) != 0) Fail("notice_floor: close");
  }
  for (size_t i = 0; i < gListedCount; ++i) {
    const char *name = gListed[i];
    const size_t len = strlen(name);
    if (len < 8 || strncasecmp(name, "USER", 4) != 0 || strcasecmp(name + len - 4, ".BBS") != 0) continue;
    const long long rec = strtoll(name + 4, NULL, 10);
    char base[32];
    snprintf(base, sizeof base, "USER%lld.BBS", rec);
    if (rec >= 0 && rec <= records && notices[rec].Fd > 0 && strcmp(base, name) == 0) {
      continue; /* had its trailer above */
    }
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    off_t end;
    const int tfd = OpenListed(path, &end, NULL);
    if (tfd < 0) continue;
    WriteAt(tfd, kTrailer, sizeof kTrailer - 1, end);
    close(tfd);
  }
  printf("lookups %ld found %ld created %ld appended %ld\n", lookups, found, created, appended);
  return 0;
}
