#include "zebeph.h"
