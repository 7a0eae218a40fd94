#include "ephgps.h"
