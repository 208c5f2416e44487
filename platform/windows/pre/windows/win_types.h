// Temporary: stands in for the shared Windows types until they move here.
#pragma once
#include "kestrum/win_types.h"
