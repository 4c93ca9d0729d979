// The DOS services by name, as the seam counts and fails them.
#pragma once

enum class DosService {
  Any, Create, Open, Close, Read, Write, Delete, Seek, Duplicate, FileDate,
  FindFirst, FindNext, Holders, Sync, Replace,
};
