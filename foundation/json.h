// The one JSON writer and reader: pretty-printed, stable output; a bounded, non-throwing reader.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct JVal;

// Writes one JSON document into `text`, two spaces per level, no final line end. A key outside an
// object, or closing more containers than were opened, is a caller error the writer does not detect.
class JsonWriter {
public:
    std::string text;
    std::vector<bool> levels;  // one flag per open container, true while it has no item yet
    bool afterKey = false;     // between Key and its value

    JsonWriter& BeginObject();
    JsonWriter& BeginArray();
    JsonWriter& EndObject();
    JsonWriter& EndArray();
    JsonWriter& Key(std::string_view name);
    JsonWriter& String(std::string_view value);
    JsonWriter& Int(int64_t value);
    JsonWriter& UInt(uint64_t value);
    // Fixed-point with the fewest decimals (0 to 17) that read back exactly, else 17; "null" when not finite.
    JsonWriter& Number(double value);
    JsonWriter& Bool(bool value);
    JsonWriter& Null();
    // Ready JSON text, appended unchanged.
    JsonWriter& Raw(std::string_view json);
    JsonWriter& Value(const JVal& value);

private:
    void separate();
    void close(char bracket);
};

// The string between double quotes with \t \n \r \" \\ escaped, other bytes below 0x20 as \u00xx, and
// each byte that starts no well-formed UTF-8 sequence as U+FFFD, so the output is always valid UTF-8.
std::string jsonQuote(std::string_view text);

// A parsed JSON value. Numbers keep their source text; members keep source order and duplicates.
struct JVal {
    struct Member;
    // The kinds of value that `type` holds.
    static constexpr int kNull = 0, kBool = 1, kNumber = 2, kString = 3, kArray = 4, kObject = 5;
    int type = kNull;
    bool b = false;
    std::string text;
    std::vector<JVal> items;
    std::vector<Member> members;

    // The first member of that name (objects only), or null.
    const JVal* Get(const char* name) const;
    // strtod of a number's text; 0 for any other type.
    double Number() const;
};

struct JVal::Member {
    std::string name;
    JVal value;
};

// Reads one whole JSON text (an optional UTF-8 byte-order mark first, nesting at most 64 deep).
// False on the first error; `out` is then incomplete.
bool parseJson(const std::string& text, JVal& out);

// key -> one form, or singular and plural forms.
using TranslationTable = std::map<std::string, std::vector<std::string>, std::less<>>;

// Reads a flat object of strings or arrays of strings into `out` (a later duplicate replaces the
// earlier one). On a failure the members read before it stay.
bool parseTranslations(const std::string& text, TranslationTable& out);
