#include "platform/dos/command_tail.h"

namespace dos {

int splitCommandTail(char* text, int length, char** args, int maxArgs) {
    for (int i = 0; i < length; i++) {
        if (text[i] == '\r') {
            length = i;
            break;
        }
    }
    text[length] = '\0';

    int count = 0;
    char* in = text;
    while (count < maxArgs) {
        while (*in == ' ' || *in == '\t') in++;
        if (*in == '\0') break;
        // The argument is copied down over its own quotes; `out` never runs
        // ahead of `in`.
        char* out = in;
        args[count++] = out;
        bool quoted = false;
        for (; *in != '\0' && (quoted || (*in != ' ' && *in != '\t')); in++) {
            if (*in == '"')
                quoted = !quoted;
            else
                *out++ = *in;
        }
        bool more = *in != '\0';
        *out = '\0';
        if (more) in++;
    }
    return count;
}

}  // namespace dos
