/*
 * Closes first, then takes the I/O result, a failed close's included.
 */
#include "driver/close_settled.h"

bool CloseSettled(TextFile& f) {
  const bool whole = f.Handle >= 0 && TextClose(f);
  TakeIoResult();
  return whole;
}
