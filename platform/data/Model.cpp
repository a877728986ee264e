#include "platform/data/Model.h"
