#include "foundation/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/text.h"

namespace {

constexpr int kMaxDepth = 64;  // bounds the reader's recursion
constexpr uint32_t kReplacementChar = 0xFFFD;

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | cp >> 6));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | cp >> 12));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | cp >> 18));
        out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

constexpr int kMostDecimals = 17;
// Room for the longest fixed form: 309 integer digits, or "0." and 324 decimals of the smallest double.
constexpr size_t kFixedRoom = 400;

// The fixed-point form with the fewest decimals that reads back as exactly the value, or the form with
// 17 decimals when that needs more. Independent of the C locale.
std::string fixedText(double value) {
    char text[kFixedRoom];
    // The shortest fixed form that reads back tells how many decimals are needed; the digits then come
    // from the correctly rounded form with that many, which reads back too and keeps every integer digit
    // exact (the shortest form of 1e300 would end in zeros).
    auto shortest = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    const char* point = std::find(text, shortest.ptr, '.');
    int decimals = point == shortest.ptr ? 0 : static_cast<int>(shortest.ptr - point - 1);
    auto rounded = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed,
                                 std::min(decimals, kMostDecimals));
    return std::string(text, rounded.ptr);
}

// jsonQuote's text appended to `out`: the writer quotes in place, with no text of its own per value.
void appendQuoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (size_t at = 0; at < text.size();) {
        char c = text[at];
        if (static_cast<unsigned char>(c) >= 0x80) {
            // Names and serials from firmware and devices are bytes, not text: a strict reader rejects the
            // whole document for one invalid sequence, so each byte that starts none becomes U+FFFD.
            size_t length = utf8SequenceAt(text, at);
            if (length == 0) {
                appendUtf8(out, kReplacementChar);
                ++at;
            } else {
                out.append(text.substr(at, length));
                at += length;
            }
            continue;
        }
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                    out += escape;
                } else {
                    out.push_back(c);
                }
        }
        ++at;
    }
    out.push_back('"');
}

class JsonParser {
public:
    explicit JsonParser(const std::string& text) : text_(text) {
        if (text_.size() > 2 && text_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
    }

    bool document(JVal& out) {
        if (!value(out, 0)) return false;
        skipSpace();
        return pos_ == text_.size();
    }

    bool translations(TranslationTable& out) {
        if (!take('{')) return false;
        if (take('}')) return true;
        for (;;) {
            std::string key;
            if (!string(key) || !take(':')) return false;
            std::vector<std::string> forms;
            if (take('[')) {
                if (!take(']')) {
                    for (;;) {
                        std::string form;
                        if (!string(form)) return false;
                        forms.push_back(std::move(form));
                        if (take(',')) continue;
                        if (take(']')) break;
                        return false;
                    }
                }
            } else {
                std::string form;
                if (!string(form)) return false;
                forms.push_back(std::move(form));
            }
            out[std::move(key)] = std::move(forms);
            if (take(',')) continue;
            return take('}');
        }
    }

private:
    const std::string& text_;
    size_t pos_ = 0;

    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }

    void skipSpace() {
        while (!atEnd()) {
            char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    // Skips white space, then consumes `c` when it is next.
    bool take(char c) {
        skipSpace();
        if (atEnd() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }

    bool word(const char* w) {
        size_t n = std::strlen(w);
        if (text_.compare(pos_, n, w) != 0) return false;
        pos_ += n;
        return true;
    }

    bool digits() {
        size_t start = pos_;
        while (!atEnd() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        return pos_ > start;
    }

    bool value(JVal& out, int depth) {
        out = JVal();
        if (depth > kMaxDepth) return false;
        skipSpace();
        char c = peek();
        if (c == '{') {
            ++pos_;
            out.type = JVal::kObject;
            if (take('}')) return true;
            for (;;) {
                JVal::Member member;
                if (!string(member.name) || !take(':') || !value(member.value, depth + 1)) return false;
                out.members.push_back(std::move(member));
                if (take(',')) continue;
                return take('}');
            }
        }
        if (c == '[') {
            ++pos_;
            out.type = JVal::kArray;
            if (take(']')) return true;
            for (;;) {
                out.items.emplace_back();
                if (!value(out.items.back(), depth + 1)) return false;
                if (take(',')) continue;
                return take(']');
            }
        }
        if (c == '"') {
            out.type = JVal::kString;
            return string(out.text);
        }
        if (word("null")) return true;
        if (word("true")) {
            out.type = JVal::kBool;
            out.b = true;
            return true;
        }
        if (word("false")) {
            out.type = JVal::kBool;
            return true;
        }
        return number(out);
    }

    bool number(JVal& out) {
        size_t start = pos_;
        if (peek() == '-') ++pos_;
        if (!digits()) return false;
        if (peek() == '.') {
            ++pos_;
            if (!digits()) return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            if (!digits()) return false;
        }
        out.type = JVal::kNumber;
        out.text.assign(text_, start, pos_ - start);
        return true;
    }

    bool hex4At(size_t at, uint32_t& unit) const {
        if (at + 4 > text_.size()) return false;
        unit = 0;
        for (size_t i = at; i < at + 4; ++i) {
            char c = text_[i];
            uint32_t d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else return false;
            unit = unit << 4 | d;
        }
        return true;
    }

    // After "\u": one code point. A malformed surrogate costs one U+FFFD; an escape after a high
    // surrogate that is no low surrogate is left to be read on its own.
    bool unicodeEscape(std::string& out) {
        uint32_t unit;
        if (!hex4At(pos_, unit)) return false;
        pos_ += 4;
        uint32_t cp = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            uint32_t low;
            if (pos_ + 6 <= text_.size() && text_[pos_] == '\\' && text_[pos_ + 1] == 'u' && hex4At(pos_ + 2, low) &&
                low >= 0xDC00 && low <= 0xDFFF) {
                pos_ += 6;
                cp = 0x10000 + (unit - 0xD800) * 1024 + (low - 0xDC00);
            } else {
                cp = kReplacementChar;
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            cp = kReplacementChar;
        }
        appendUtf8(out, cp);
        return true;
    }

    bool string(std::string& out) {
        skipSpace();
        if (peek() != '"') return false;
        ++pos_;
        out.clear();
        for (;;) {
            // Bytes up to the next quote or escape pass unchanged (control bytes and UTF-8 too), in one
            // append: a long text grown byte by byte is copied again at every doubling.
            size_t plainEnd = std::min(text_.find_first_of("\"\\", pos_), text_.size());
            out.append(text_, pos_, plainEnd - pos_);
            pos_ = plainEnd;
            if (atEnd()) return false;
            if (text_[pos_++] == '"') return true;
            if (atEnd()) return false;
            char e = text_[pos_++];
            switch (e) {
                case '"': case '/': case '\\': out.push_back(e); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u':
                    if (!unicodeEscape(out)) return false;
                    break;
                default: return false;
            }
        }
    }
};

}  // namespace

void JsonWriter::separate() {
    if (afterKey) {
        afterKey = false;
        return;
    }
    if (levels.empty()) return;
    if (!levels.back()) text.push_back(',');
    levels.back() = false;
    text.push_back('\n');
    text.append(levels.size() * 2, ' ');
}

void JsonWriter::close(char bracket) {
    bool hadItems = !levels.back();
    levels.pop_back();
    if (hadItems) {
        text.push_back('\n');
        text.append(levels.size() * 2, ' ');
    }
    text.push_back(bracket);
}

JsonWriter& JsonWriter::BeginObject() {
    separate();
    text.push_back('{');
    levels.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::BeginArray() {
    separate();
    text.push_back('[');
    levels.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::EndObject() {
    close('}');
    return *this;
}

JsonWriter& JsonWriter::EndArray() {
    close(']');
    return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
    separate();
    appendQuoted(text, name);
    text += ": ";
    afterKey = true;
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view value) {
    separate();
    appendQuoted(text, value);
    return *this;
}

JsonWriter& JsonWriter::Int(int64_t value) {
    separate();
    text += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::UInt(uint64_t value) {
    separate();
    text += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::Number(double value) {
    separate();
    if (!std::isfinite(value)) {
        text += "null";
        return *this;
    }
    text += fixedText(value);
    return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
    separate();
    text += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::Null() {
    separate();
    text += "null";
    return *this;
}

JsonWriter& JsonWriter::Raw(std::string_view json) {
    separate();
    text += json;
    return *this;
}

JsonWriter& JsonWriter::Value(const JVal& value) {
    switch (value.type) {
        case JVal::kBool: return Bool(value.b);
        case JVal::kNumber: return Raw(value.text);
        case JVal::kString: return String(value.text);
        case JVal::kArray:
            BeginArray();
            for (const JVal& item : value.items) Value(item);
            return EndArray();
        case JVal::kObject:
            BeginObject();
            for (const JVal::Member& member : value.members) Key(member.name).Value(member.value);
            return EndObject();
        default: return Null();
    }
}

std::string jsonQuote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    appendQuoted(out, text);
    return out;
}

const JVal* JVal::Get(const char* name) const {
    if (type != kObject) return nullptr;
    for (const Member& member : members)
        if (member.name == name) return &member.value;
    return nullptr;
}

double JVal::Number() const { return type == kNumber ? std::strtod(text.c_str(), nullptr) : 0; }

bool parseJson(const std::string& text, JVal& out) { return JsonParser(text).document(out); }

bool parseTranslations(const std::string& text, TranslationTable& out) { return JsonParser(text).translations(out); }
