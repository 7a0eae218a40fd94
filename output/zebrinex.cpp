#include "zebrinex.h"
