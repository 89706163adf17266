#pragma once

#include "low/low_part.h"
