// RECT and BOOL as the Windows layer declares them.
#pragma once

#include "kestrum/win_types.h"
