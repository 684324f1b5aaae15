// A small writer of JSON text for the check's record: objects and arrays
// nested as they are begun and ended, commas and indentation its own, and
// every string escaped so that the text is valid JSON and valid UTF-8
// whatever bytes it is given (a byte that is no UTF-8 becomes U+FFFD).
#ifndef ZADEVAZAD_TOOLS_KELVO_CHECK_JSON_WRITER_H
#define ZADEVAZAD_TOOLS_KELVO_CHECK_JSON_WRITER_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo_check {

class JsonWriter {
public:
    JsonWriter& beginObject() { return open('{'); }
    JsonWriter& endObject() { return close('}'); }
    JsonWriter& beginArray() { return open('['); }
    JsonWriter& endArray() { return close(']'); }

    // Inside an object: the name of the member whose value comes next.
    JsonWriter& key(std::string_view name);

    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
    JsonWriter& number(int64_t n);
    JsonWriter& boolean(bool truth);
    JsonWriter& null();
    // The text, or null when it is empty.
    JsonWriter& textOrNull(std::string_view text) { return text.empty() ? null() : value(text); }

    // The whole text; every object and array must have ended.
    std::string take() { return std::move(out_) + "\n"; }

private:
    JsonWriter& open(char bracket);
    JsonWriter& close(char bracket);
    void beforeValue();
    void newline();

    std::string out_;
    std::vector<bool> empty_;  // per open object or array: nothing in it yet
    bool afterKey_ = false;
};

// Whether `text` is well-formed UTF-8 throughout, so that the record keeps
// it as it is.
bool isUtf8(std::string_view text);

// `text` as a JSON string, quotes included.
std::string jsonString(std::string_view text);

}  // namespace kelvo_check

#endif
