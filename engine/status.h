// The engine's process-wide status and its table of messages.
#pragma once
#include <cstdint>
#include <string>

extern bool EngineOk;
extern int16_t EngineError;

// EngineOk := true, EngineError := 0.
void ResetEngineStatus();
// Reads (and so clears) the text-file layer's pending I/O error. When one was
// pending: EngineOk := false, EngineError := 10140, result true.
bool CheckPendingIo();
// The message for a code, or the empty text for a code that no row lists.
std::string ErrorMessage(int16_t code);

// Codes the engine raises.
constexpr int16_t kErrInvalidPath = 9900;
constexpr int16_t kErrTooManyFiles = 9901;
constexpr int16_t kErrFileNotFound = 9903;
constexpr int16_t kErrInvalidDescriptor = 9904;
constexpr int16_t kErrFileSize = 9907;
constexpr int16_t kErrPagestackSmall = 10000;
constexpr int16_t kErrIndexCorrupt = 10010;
constexpr int16_t kErrAlreadyOpen = 10011;
constexpr int16_t kErrRecLen = 10020;
constexpr int16_t kErrDescriptorMemory = 10030;
constexpr int16_t kErrTooManyKeys = 10060;
constexpr int16_t kErrRead = 10070;
constexpr int16_t kErrWrite = 10075;
constexpr int16_t kErrNotOpen = 10080;
constexpr int16_t kErrFileblockMemory = 10100;
constexpr int16_t kErrKeyLenPageSize = 10120;
constexpr int16_t kErrInternal = 10140;
constexpr int16_t kErrInternalAccess = 10150;
constexpr int16_t kErrNotClosed = 10160;
constexpr int16_t kErrInvalidKey = 10171;
constexpr int16_t kErrRepair = 10180;
