#include "socket/Psock.h"
