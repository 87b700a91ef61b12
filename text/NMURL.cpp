#include "text/NMURL.h"
