#include "glonassorbit.h"
