#include "app/recording/MoodPreTag.h"
