// DOS file services (handle based) over the host's files (host_file.h).
//
// Every call returns a DOS error code: kDosOk or one of dos_errors.h.
// Handles are small numbers from a table of our own, so that running out of
// handles (kDosNoHandles) is real and testable. The DOS read-only attribute
// is, on POSIX, a file whose owner write bit is clear, and on Windows the
// file's own attribute: writing opens, creating over it and deleting it fail
// with kDosAccessDenied, also for root. Directories cannot be opened,
// created over or deleted as files (kDosAccessDenied).
// Every call passes the seam (platform/seam.h) first.
#pragma once
#include <cstdint>
#include <string>

#include "platform/dos_modes.h"
#include "platform/dos_name_info.h"
#include "platform/file_holders.h"

constexpr int kDosFirstHandle = 5;     // 0 to 4 belong to the standard devices
constexpr int kDosDefaultHandles = 20; // the table size, standard devices included
constexpr int kDosMaxHandles = 255;    // DOS never had more per process

// Whether an open follows a symbolic link (on Windows a reparse point) in
// the last part of the name. Notices refuse one (kDosAccessDenied): a run
// as root must never write a file that someone else's link points to.
enum class DosLinks : uint8_t { Follow, Refuse };

// Seek methods of DosSeek.
constexpr uint8_t kDosSeekStart = 0;
constexpr uint8_t kDosSeekCurrent = 1;
constexpr uint8_t kDosSeekEnd = 2;

// Creates (or empties) a normal file and opens it for reading and writing.
int DosCreate(const std::string& dosName, int16_t* handle);
// Creates a normal file only when no file of that name exists
// (kDosFileExists otherwise), so nothing already on disk is ever emptied.
int DosCreateNew(const std::string& dosName, int16_t* handle);
// Opens an existing file; modes 0, 1, 2 (dos_modes.h), anything else gives
// kDosInvalidAccess.
int DosOpen(const std::string& dosName, uint8_t mode, int16_t* handle,
            DosLinks links = DosLinks::Follow);
// The same, but the last part of the name only as spelled: a file whose name
// differs from it in case is not found (kDosFileNotFound).
int DosOpenAsSpelled(const std::string& dosName, uint8_t mode, int16_t* handle,
                     DosLinks links = DosLinks::Follow);
int DosClose(int16_t handle);
// Reads up to count bytes; *got is fewer at the end of the file.
int DosRead(int16_t handle, void* buffer, uint16_t count, uint16_t* got);
// Writes count bytes; a count of 0 sets the file's size to the current
// position, cutting or growing the file. A full disk, or a file that would
// pass the largest signed 32-bit position, gives a short *written and kDosOk.
int DosWrite(int16_t handle, const void* buffer, uint16_t count, uint16_t* written);
int DosDelete(const std::string& dosName);
// Moves the position; *newPos (may be null) receives the new position.
// A position that would not fit a signed 32-bit number fails (access denied)
// and leaves the position alone; an unknown method gives kDosInvalidFunction.
int DosSeek(int16_t handle, int32_t offset, uint8_t method, int32_t* newPos);
// Duplicates a handle. Closing the duplicate makes the file durable (fsync);
// a failed sync is reported by that close, which still frees the handle.
int DosDuplicate(int16_t handle, int16_t* duplicate);
// Whether another program holds the open file (file_holders.h); kDosOk or
// kDosInvalidHandle. Changes nothing of the file's bytes. On a file open
// for writing that no other program holds (None), it begins a write: the
// file may be the run's alone (Windows: no other program may open it to
// write) until DosEndWrite, which the writer calls right after the writes
// the look was for, or the file's close.
int DosFileHolders(int16_t handle, FileHolders* holders);
// Ends the write a look began: the file is shared again. kDosOk also when
// no write was begun.
int DosEndWrite(int16_t handle);
// Last-write date of an open file, as the local calendar date.
int DosGetFileDate(int16_t handle, int* year, int* month, int* day);
// Whether the open file has one name, and that is still the name the handle
// was opened by, not one renamed or linked over since: what makes emptying
// it in place touch no other name's bytes. Asked of the file now, not as
// its open found it. An inquiry: it does not pass the fault seam and
// changes nothing.
int DosSoleNameOf(int16_t handle, bool* sole);

// The handle table's size, standard devices included, as DOS's set handle
// count sets it: `count` from now on, as far as kDosMaxHandles and the host
// allow, and never below a handle in use. Returns the size set. Like the
// inquiries below it does not pass the fault seam: it changes no file.
int DosSetHandleCount(int count);
// How many handles the table has free now.
int DosFreeHandles();
// How many files the host lets the process hold open at once, the table's
// and every other (0 when the host cannot tell).
int DosFileLimit();

// Finds the DOS directory `dosDir` (ending in a separator) once: the names
// in it that have no further separator are then looked for only in the
// directory found now. For the directories a run uses for every notice;
// nothing changes when the directory cannot be found.
void DosPinDirectory(const std::string& dosDir);
// How many names of the directory of dosName match its last part with case
// ignored (0 when there are none or the directory cannot be read).
int DosSpellings(const std::string& dosName);

// Inquiries that open nothing, for a report that must leave every file as
// it is and for the run's decision on each notice. They do not pass the
// fault seam: they change nothing a fault could spoil.
//
// The code DosOpen(dosName, mode) would return now, found from the name's
// directory entry and the host's access rules; no handle is taken.
int DosOpenProbe(const std::string& dosName, uint8_t mode, DosLinks links = DosLinks::Follow);

// What a name stands for now (dos_name_info.h):
// kDosOk with *info filled in (Exists false when the last part is missing),
// or the mapping's code (kDosPathNotFound: a directory on the way is missing).
// A link gives Link true and the rest of what it points to (Exists false
// when it dangles).
int DosQueryName(const std::string& dosName, DosNameInfo* info);
// What the file of a handle open for writing is, as DosQueryName tells of
// its name (HostPath the name it was opened by), taken from the open file:
// a regular file, not read-only, not a link when the open refused one.
// kDosAccessDenied for a handle open for reading only.
int DosOpenFileInfo(int16_t handle, DosNameInfo* info);
// Whether this account may create and delete names in the DOS directory
// `dosDir` (ending in a separator): the host's rules, so always for root.
bool DosDirWritable(const std::string& dosDir);
// The current directory, where the names without a directory are looked
// for, as the host names it in full; "" when the host cannot tell.
std::string DosCurrentDir();


// The file's identity on its host: the device and inode on POSIX, the
// volume serial and file ID on Windows. A hint only: a new file may get a
// deleted one's identity, and device numbers can change at a reboot.
int DosFileIdentity(int16_t handle, uint64_t* volume, uint64_t* file);
// The file's data and directory entry reach the disk.
int DosSyncFile(int16_t handle);
// Puts the file `dosNew` in the place of `dosTarget` for good: the target
// there before (when there is one) is kept as `dosBackup`, and the
// directory has reached the disk when the call returns.
int DosReplaceFile(const std::string& dosNew, const std::string& dosTarget, const std::string& dosBackup);
// The entries of the directory that holds `dosName` reach the disk.
int DosSyncDirectoryOf(const std::string& dosName);
