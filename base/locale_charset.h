// Which characters the user's terminal takes, as the locale says.
#ifndef ZADEVAZAD_BASE_LOCALE_CHARSET_H
#define ZADEVAZAD_BASE_LOCALE_CHARSET_H

namespace sim {

// Whether the locale that the environment names (LC_ALL, LC_CTYPE, LANG) has
// UTF-8 as its character set.  Reads the environment each time and leaves the
// process's own locale alone.
bool localeIsUtf8();

}  // namespace sim

#endif
