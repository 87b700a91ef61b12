#include "text/NMUUE.h"
