// The console's screen model drawn on a Windows console with the console
// API. The model's own control sequences (the only ones it writes) become
// cursor moves, fills and scrolls of the console's cells, and its UTF-8 text
// is written as UTF-16, so code page 437 shows right whatever the console's
// code page is.
#pragma once
#include <windows.h>

#include <string>

struct ConsoleDraw {
  HANDLE Out = INVALID_HANDLE_VALUE;
  WORD Normal = 0x07;  // the console's colours at the start: the model's normal
  WORD Attr = 0x07;    // the colours of what is written now
  SHORT Top = 0;       // the screen's first row on the console, set by a clear
  SHORT RegionTop = -1;  // the rows a scroll moves, while set
  SHORT RegionBottom = -1;
  std::string Pending;  // a sequence or a character not yet complete
};

// Starts drawing on `out`; false when it is not a console.
bool ConsoleDrawStart(ConsoleDraw& d, HANDLE out);
// Draws what the model wrote.
void ConsoleDrawBytes(ConsoleDraw& d, const std::string& bytes);
