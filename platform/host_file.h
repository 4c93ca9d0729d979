// What each host provides to the DOS file services (dos_file.cc): its own
// files, found by the host's name and read and written at given offsets.
// The handle table, the access modes, the file positions and the fault seam
// belong to dos_file.cc. Every call returns a DOS code (dos_errors.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dos_modes.h"
#include "platform/file_holders.h"
#include "platform/dos_name_info.h"

// An open host file: a descriptor or a handle, as the host has it.
using HostFile = std::intptr_t;

// How many files the process may hold open at once; 0 when the host
// cannot tell.
int HostFileLimit();
// The host's name of a file given by its DOS name; kDosPathNotFound when the
// name cannot be one (an empty name, a missing directory, ...).
int HostFileName(const std::string& dosName, std::string* hostName);
// The host's name of the directory that holds the file of a DOS name, and
// the file's last part as given. A name that ends in a separator, in "." or
// in ".." has none: kDosPathNotFound, as for a missing directory (such names
// are for HostFileName).
int HostFileParent(const std::string& dosName, std::string* hostDir, std::string* last);
// The host's name of `last` in the host directory `hostDir`.
std::string HostJoinName(const std::string& hostDir, const std::string& last);
// How many names of host directory `hostDir` are `last` with case ignored
// (0 when none, or the directory cannot be read); *spelled gets the first
// in byte order. Where the host's names are case-blind, 1 when the file is
// there, spelled as given.
int HostSpellings(const std::string& hostDir, const std::string& last, std::string* spelled);
// Pins the DOS directory `dosDir` (ending in a separator): from now on the
// names in it need not have their directory looked up again.
void HostPinDirectory(const std::string& dosDir);
// Creates a normal file open for reading and writing, or empties one that
// is there. A read-only file and whatever is not a file are refused
// (kDosAccessDenied) and left as they are. With onlyNew, a name that exists
// in any form gives kDosFileExists.
int HostCreateFile(const std::string& hostName, bool onlyNew, HostFile* file);
// Opens an existing file with DOS access mode 0, 1 or 2, the name taken as
// given. Whatever is not a file, and a read-only file in a writing mode, give
// kDosAccessDenied. With refuseLinks, a last part that is a symbolic link
// (a reparse point) is not followed: kDosAccessDenied; such a file is one
// to be written, and in mode 2 another program's open that denies writing
// refuses it at once (kDosSharingViolation, on Windows), where otherwise
// only the first write learns of it.
int HostOpenFile(const std::string& hostName, uint8_t mode, HostFile* file, bool refuseLinks = false);
// The file's data and directory entry reach the disk (the commit).
int HostSyncFile(HostFile file);
int HostCloseFile(HostFile file);
// Counts are those of one DOS call (at most 65535).
// Up to `count` bytes from `offset`; fewer only at the end of the file.
int HostReadAt(HostFile file, int64_t offset, void* buffer, std::size_t count, std::size_t* got);
// `count` bytes at `offset`; a full disk is a short *written and kDosOk.
int HostWriteAt(HostFile file, int64_t offset, const void* buffer, std::size_t count,
                std::size_t* written);
// Cuts or grows (with zero bytes) the file to `size`.
int HostSetFileSize(HostFile file, int64_t size);
int HostFileSize(HostFile file, int64_t* size);
int HostDuplicateFile(HostFile file, HostFile* duplicate);
// The local calendar date of the file's last write.
int HostFileDate(HostFile file, int* year, int* month, int* day);
// Whether `hostName` (a link in its last part not followed) names the open
// file now (*same false when it names another file or nothing), and how
// many names the open file has now.
int HostNamesFile(HostFile file, const std::string& hostName, bool* same, int64_t* links);
// The open file's size, the date of its last write and its hard links
// (Size, Year, Month, Day and Links of *info), in one look.
int HostFileInfo(HostFile file, DosNameInfo* info);
// Looks for other holders of the open file: another descriptor or handle
// (where this account may take a lease, or by an exclusive re-open on
// Windows), a region lock or a share lock on it. Changes no byte; *file may
// be replaced by a new handle on the same file with the same access.
int HostFileHolders(HostFile* file, FileHolders* holders);
// Ends the write a look at the holders began (dos_file.h); kDosOk when none.
int HostFileEndWrite(HostFile file);
// Deletes a file; a read-only file and a directory give kDosAccessDenied.
int HostDeleteFile(const std::string& hostName);

// The code HostOpenFile would give now; no file is read, written or kept
// open.
int HostProbeOpen(const std::string& hostName, uint8_t mode, bool refuseLinks = false);
// Fills in what the name stands for now (all of DosNameInfo but HostPath)
// and gives kDosOk; leaves it as it is when nothing of that name exists, and
// gives kDosPathNotFound when a directory on the way is missing.
// A symbolic link (a reparse point) sets link; the rest is of its target.
int HostQueryName(const std::string& hostName, DosNameInfo* info);
// Whether names can be created and deleted in host directory `hostDir`
// ("" the current one) by this account.
bool HostDirWritable(const std::string& hostDir);
// The current directory, its whole host path; "" when the host cannot tell.
std::string HostCurrentDir();

// The file's identity: device and inode, or volume serial and file ID.
int HostFileIdentity(HostFile file, uint64_t* volume, uint64_t* id);
// `hostNew` takes the place of `hostTarget`, which (when there) is kept as
// `hostBackup`; durable on return (the directory synced, or written through).
int HostReplaceFile(const std::string& hostNew, const std::string& hostTarget, const std::string& hostBackup);
// The directory's entries reach the disk (a file created or cut there
// stays so after a power cut).
int HostSyncDirectory(const std::string& hostDir);
