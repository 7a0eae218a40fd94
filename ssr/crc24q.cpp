#include "crc24q.h"
