#pragma once
#include <string>

class MoodUtils {
public:
    // The full name of the month (1...12; 13 is January, 0 December), capitalised word by word, in the
    // language of the current locale when first asked.
    static std::string monthStringByMonth(int month);
};
