// The public open and close entries of a Fileblock.
#pragma once
#include <string>

#include "engine/fileblock.h"

void OpenFileblock(Fileblock*& var, const std::string& name);
void OpenSaveFileblock(Fileblock*& var, const std::string& name);
void CloseFileblock(Fileblock*& var);
