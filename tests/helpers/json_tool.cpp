// Test helper: drives JsonWriter from a script on standard input, one operation a line, and writes
// each finished document to standard output followed by a NUL byte (the writer escapes every NUL
// inside a document, so the byte cannot occur there).
//   {  }  [  ]           BeginObject, EndObject, BeginArray, EndArray
//   k HEX / s HEX         Key / String of the hex-encoded UTF-8 bytes
//   i DEC / u DEC         Int / UInt
//   n HEX16               Number of the double with these 64 bits (big-endian hex)
//   t  f  z               Bool true, Bool false, Null
//   r HEX                 Raw text
//   v HEX                 parseJson of the text, then Value; "!" in place of the value when it does not parse
//   .                     ends the document
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/json.h"
#include "tests/support/helper_io.h"

using helperio::unhex;

int wmain() {
    std::string output;
    JsonWriter writer;
    for (const std::string& line : helperio::lines(helperio::readStdin())) {
        std::string arg = line.size() > 2 ? line.substr(2) : std::string();
        switch (line[0]) {
            case '{': writer.BeginObject(); break;
            case '}': writer.EndObject(); break;
            case '[': writer.BeginArray(); break;
            case ']': writer.EndArray(); break;
            case 'k': writer.Key(unhex(arg)); break;
            case 's': writer.String(unhex(arg)); break;
            case 'i': writer.Int(std::strtoll(arg.c_str(), nullptr, 10)); break;
            case 'u': writer.UInt(std::strtoull(arg.c_str(), nullptr, 10)); break;
            case 'n': {
                uint64_t bits = std::strtoull(arg.c_str(), nullptr, 16);
                double value;
                std::memcpy(&value, &bits, sizeof value);
                writer.Number(value);
                break;
            }
            case 't': writer.Bool(true); break;
            case 'f': writer.Bool(false); break;
            case 'z': writer.Null(); break;
            case 'r': writer.Raw(unhex(arg)); break;
            case 'v': {
                JVal value;
                if (parseJson(unhex(arg), value)) writer.Value(value);
                else writer.Raw("!");
                break;
            }
            case '.':
                output += writer.text;
                output.push_back('\0');
                writer = JsonWriter();
                break;
            default: return 2;
        }
    }
    helperio::writeStdout(output);
    return 0;
}
