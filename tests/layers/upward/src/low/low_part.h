#pragma once

#include "high/high_part.h"
