/*
 * Holds the outcome of the engine's latest operation in two globals and turns its codes into text.
 * Operations begin by clearing the pair, a step that goes wrong overwrites it, and callers test
 * EngineOk before they go on. An I/O error left in the text-file layer enters the same pair
 * through CheckPendingIo. One pair serves all Fileblocks, so a code has to be read or saved before
 * the next operation clears it; ErrorMessage looks only at its argument and works on a saved code
 * too.
 */
#include "engine/status.h"

#include "platform/text_file.h"

bool EngineOk = true;
int16_t EngineError = 0;

// Drops a failure even if nobody has looked at it. The text-file layer's pending error is not
// touched, so a CheckPendingIo after the reset can still fail.
void ResetEngineStatus() {
  EngineOk = true;
  EngineError = 0;
}

// The last call wins: a later code replaces an earlier one, which is how RecoverFileblock reports
// a replay's own failure as 10180.
void EngineFail(int16_t code) {
  EngineOk = false;
  EngineError = code;
}

bool CheckPendingIo() {
  // Taking the result also clears it, so one pending error fails one check and a second call in a
  // row returns false.
  if (TakeIoResult() == 0) return false;
  // The text-file layer's own number is dropped here; whatever it was, the status shows 10140.
  EngineFail(kErrInternal);
  return true;
}

namespace {

// Both bounds belong to the range, and a single code has low equal to high.
struct MessageRow {
  int16_t low;
  int16_t high;
  const char* text;
};

// One row per code or range of codes; rows do not overlap.
constexpr MessageRow kMessages[] = {
    {9900, 9900, "Invalid path name"},
    {9901, 9901, "Too many open files"},
    {9902, 9902, "Current directory is full"},
    {9903, 9903, "File not found"},
    {9904, 9904, "Invalid file descriptor"},
    {9905, 9905, "Read request exceeds 64K bytes"},
    {9906, 9906, "Write request exceeds 64K bytes"},
    {9907, 9907, "Error returning file size"},
    {10000, 10000, "Pagestack is smaller than MaxHeight"},
    {10001, 10004, "Serious I/O error occurred while in save mode"},
    {10010, 10010, "Index file probably corrupt"},
    {10011, 10011, "Specified FileBlock already opened"},
    {10020, 10020, "Record length less than 21 or more than 2147483647 bytes"},
    {10030, 10030, "Insufficient memory for Fileblock descriptor"},
    {10040, 10040, "Insufficient memory for Fileblock descriptor"},
    {10050, 10050, "Invalid number of keys specified"},
    {10055, 10055, "Key length too long"},
    {10060, 10060, "Too many keys, or file read error"},
    {10070, 10070, "File read error"},
    {10075, 10075, "File write error"},
    {10080, 10080, "Fileblock not open"},
    {10090, 10090, "Insufficient memory to allocate Fileblock"},
    {10100, 10100, "Insufficient memory to allocate Fileblock"},
    {10356, 10356, "Insufficient memory to allocate Fileblock"},
    {10120, 10120, "KeyLen or PageSize incompatible with Fileblock"},
    {10140, 10140, "Internal error"},
    {10150, 10150, "Internal error"},
    {10160, 10160, "Fileblock not correctly closed"},
    {10168, 10179, "Invalid key number"},
    {10390, 10396, "Invalid key number"},
    {10180, 10180, "Attempt to repair Fileblock failed"},
    {10190, 10190, "Extend handle function requires DOS 3.3 or later"},
    {10191, 10191, "Insufficient memory for new file handle table"},
    {10192, 10192, "Unable to initialize new file handle table"},
    {10193, 10193, "Attempt to write to record number 0"},
    {10200, 10200, "No matching key found"},
    {10205, 10205, "Data record is locked"},
    {10210, 10210, "No key found and no larger keys available"},
    {10220, 10220, "Key to delete was not found"},
    {10230, 10230, "Cannot add duplicate key"},
    {10240, 10240, "No larger key found"},
    {10250, 10250, "No larger key found"},
    {10245, 10245, "No smaller key found"},
    {10260, 10260, "No smaller key found"},
    {10255, 10255, "Sequential access not allowed"},
    {10265, 10265, "Sequential access not allowed"},
    {10270, 10270, "No matching key and record number found"},
    {10301, 10301, "Unable to lock workstation log file"},
    {10302, 10302, "Unable to unlock log file"},
    {10303, 10303, "Out of workstation numbers"},
    {10310, 10310, "Network initialization error"},
    {10315, 10315, "Network exit error"},
    {10320, 10320, "Error creating Fileblock"},
    {10321, 10321, "Cannot close Fileblock while it is locked"},
    {10330, 10330, "Fileblock lock attempt failed"},
    {10335, 10335, "Record lock attempt failed"},
    {10340, 10340, "Fileblock unlock attempt failed"},
    {10345, 10345, "Record unlock attempt failed"},
    {10350, 10350, "Error reading dialog file"},
    {10355, 10355, "A lock prevents the operation"},
    {10359, 10374, "A lock prevents the operation"},
    {10380, 10385, "A lock prevents the operation"},
    {10357, 10357, "Unable to open dialog file"},
    {10375, 10379, "Fileblock must be locked"},
    {10397, 10397, "Fileblock must be locked"},
    {10400, 10400, "Data file not found"},
    {10410, 10410, "Data file not found"},
    {10401, 10401, "Insufficient heap space for work buffers"},
    {10411, 10411, "Insufficient heap space for work buffers"},
    {10402, 10402, "Record section length exceeds 64K"},
    {10412, 10412, "Record section length exceeds 64K"},
    {10413, 10413, "Variable record buffer must be allocated first"},
};

}  // namespace

std::string ErrorMessage(int16_t code) {
  // The rows are not sorted by code, so the search is linear; since no two overlap, their order
  // cannot change the answer.
  for (const MessageRow& row : kMessages) {
    // 10170, for example, lies within 10168 to 10179 and gives "Invalid key number".
    if (code >= row.low && code <= row.high) return row.text;
  }
  // Codes without a row, such as 0 or 10358, give an empty string.
  return std::string();
}
