// Test-only program: a node of the board that holds files open, as another
// program on the machine would. Never installed.
//
//   lostline_holder SHARING MARKER FILE...
//
// opens every FILE for reading and writing with SHARING (share-all: read,
// write and delete; share-rw: read and write; deny-write: read only;
// deny-all: nothing), then creates MARKER and holds the files until MARKER
// is deleted (at most a minute), and closes them.
//
// Exit status: 0 after the hold, 2 for bad arguments, 3 when a file did not
// open, 4 when the marker could not be made, 5 when nobody deleted it.
#include <windows.h>

#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  DWORD share = 0;
  if (std::strcmp(argv[1], "share-all") == 0) {
    share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  } else if (std::strcmp(argv[1], "share-rw") == 0) {
    share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  } else if (std::strcmp(argv[1], "deny-write") == 0) {
    share = FILE_SHARE_READ;
  } else if (std::strcmp(argv[1], "deny-all") != 0) {
    return 2;
  }
  std::vector<HANDLE> held;
  for (int i = 3; i < argc; ++i) {
    HANDLE h = CreateFileA(argv[i], GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 3;
    held.push_back(h);
  }
  HANDLE marker = CreateFileA(argv[2], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return 4;
  CloseHandle(marker);
  int waited = 0;
  while (GetFileAttributesA(argv[2]) != INVALID_FILE_ATTRIBUTES) {
    if (++waited > 6000) return 5;
    Sleep(10);
  }
  for (HANDLE h : held) CloseHandle(h);
  return 0;
}
