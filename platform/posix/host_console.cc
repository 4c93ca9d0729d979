#include "platform/host_console.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

bool HostConsoleStart() { return isatty(STDOUT_FILENO) == 1; }

void HostConsoleWrite(const std::string& bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stdout); }

void HostConsoleFlush() { std::fflush(stdout); }

void HostConsoleIgnoreBreak() { std::signal(SIGINT, SIG_IGN); }
