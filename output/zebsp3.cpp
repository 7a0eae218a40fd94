#include "zebsp3.h"
