#include "tools/records/server_address.h"

#include "base/visible_text.h"

#include <libpq-fe.h>

#include <memory>
#include <utility>

namespace records {
namespace {

constexpr std::string_view kMask = "***";

// The password as libpq reads it from the address (URI or key=value).
std::string passwordIn(std::string_view address) {
    char* problem = nullptr;
    const std::string text(address);
    PQconninfoOption* options = PQconninfoParse(text.c_str(), &problem);
    PQfreemem(problem);
    if (!options) return {};
    std::string password;
    for (PQconninfoOption* o = options; o->keyword; ++o)
        if (std::string_view(o->keyword) == "password" && o->val) password = o->val;
    PQconninfoFree(options);
    return password;
}

// Replaces each value of a password= parameter (URI query or key=value
// form, quoted or not) by the mask.
std::string maskPasswordParameters(std::string text) {
    static constexpr std::string_view kKey = "password";
    for (std::size_t at = 0; (at = text.find(kKey, at)) != std::string::npos;) {
        const bool keyStart = at == 0 || text[at - 1] == '?' || text[at - 1] == '&' || text[at - 1] == ' ' ||
                              text[at - 1] == '\t';
        std::size_t v = at + kKey.size();
        while (v < text.size() && (text[v] == ' ' || text[v] == '\t')) ++v;
        if (!keyStart || v >= text.size() || text[v] != '=') {
            at += kKey.size();
            continue;
        }
        ++v;
        while (v < text.size() && (text[v] == ' ' || text[v] == '\t')) ++v;
        std::size_t end = v;
        if (end < text.size() && text[end] == '\'') {
            for (++end; end < text.size() && text[end] != '\''; ++end)
                if (text[end] == '\\' && end + 1 < text.size()) ++end;
            if (end < text.size()) ++end;
        } else {
            while (end < text.size() && text[end] != '&' && text[end] != ' ' && text[end] != '\t' && text[end] != '#')
                ++end;
        }
        text.replace(v, end - v, kMask);
        at = v + kMask.size();
    }
    return text;
}

std::string replaceAll(std::string text, std::string_view secret) {
    if (secret.empty()) return text;
    for (std::size_t at = 0; (at = text.find(secret, at)) != std::string::npos; at += kMask.size())
        text.replace(at, secret.size(), kMask);
    return text;
}

}  // namespace

namespace {

// The password part of a URI's user part (scheme://user:password@host),
// as written there (percent-encoded or not): where it starts and ends.
std::pair<std::size_t, std::size_t> uriPasswordSpan(std::string_view text) {
    if (!isServerAddress(text)) return {0, 0};
    const std::size_t start = text.find("://") + 3;
    const std::size_t pathAt = text.find_first_of("/?", start);
    const std::size_t authorityEnd = pathAt == std::string::npos ? text.size() : pathAt;
    const std::size_t at = authorityEnd == start ? std::string::npos : text.rfind('@', authorityEnd - 1);
    if (at == std::string::npos || at < start) return {0, 0};
    const std::size_t colon = text.find(':', start);
    if (colon == std::string::npos || colon > at) return {0, 0};
    return {colon + 1, at};
}

}  // namespace

std::string shownAddress(std::string_view address) {
    std::string text(address);
    const auto [from, to] = uriPasswordSpan(text);
    if (to > from) text.replace(from, to - from, kMask);
    text = maskPasswordParameters(std::move(text));
    // A password that also appears elsewhere in the text (a stray copy).
    return sim::visibleText(replaceAll(std::move(text), passwordIn(address)));
}

std::string withoutSecret(std::string_view message, std::string_view address) {
    std::string text = replaceAll(std::string(message), passwordIn(address));
    const auto [from, to] = uriPasswordSpan(address);
    if (to > from) text = replaceAll(std::move(text), address.substr(from, to - from));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (char& c : text)
        if (c == '\n' || c == '\t') c = ' ';
    return sim::visibleText(text);
}

}  // namespace records
