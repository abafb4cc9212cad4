// The programs' narrow text is in the machine's code page, which is UTF-8.
#pragma once

#include <langinfo.h>
#include <strings.h>

#include <clocale>

// Takes the process locale from the environment, with UTF-8 characters
// where the environment names another character set (an environment
// without one is plain ASCII): whatever a person types converts.
inline void UseMachineCodePage() {
    std::setlocale(LC_ALL, "");
    const char* codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || (strcasecmp(codeset, "UTF-8") != 0 && strcasecmp(codeset, "UTF8") != 0)) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
}
