// DOS error codes that the host adapters return.
#pragma once

constexpr int kDosOk = 0;
constexpr int kDosInvalidFunction = 1;  // e.g. an unknown seek method
constexpr int kDosFileNotFound = 2;
constexpr int kDosPathNotFound = 3;
constexpr int kDosNoHandles = 4;
constexpr int kDosAccessDenied = 5;
constexpr int kDosInvalidHandle = 6;
constexpr int kDosInvalidAccess = 12;
constexpr int kDosNoMoreFiles = 18;
constexpr int kDosSharingViolation = 32;  // another program's open shares too little (Windows)
constexpr int kDosFileExists = 80;
