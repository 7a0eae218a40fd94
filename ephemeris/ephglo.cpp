#include "ephglo.h"
