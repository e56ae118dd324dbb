// The web build's SSE intrinsics: see emmintrin.h beside this file.
#pragma once
#include "emmintrin.h"
