#include "corrections.h"
