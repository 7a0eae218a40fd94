#include "zeboutf.h"
