#include "base/locale_charset.h"

#include <langinfo.h>
#include <locale.h>
#include <strings.h>

namespace sim {

bool localeIsUtf8() {
    // newlocale resolves "" from the environment just as setlocale does, but
    // without changing the locale that the rest of the process runs in.
    locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) return false;  // as setlocale would: the C locale stays
    const char* codeset = ::nl_langinfo_l(CODESET, locale);
    const bool utf8 = codeset && (::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "UTF8") == 0);
    ::freelocale(locale);
    return utf8;
}

}  // namespace sim
