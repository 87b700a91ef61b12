#include "http/NMHttp.h"
