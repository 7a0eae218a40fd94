#include "zebcaster.h"
