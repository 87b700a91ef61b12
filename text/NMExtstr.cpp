#include "text/NMExtstr.h"
