#include "vkipcore.h"
