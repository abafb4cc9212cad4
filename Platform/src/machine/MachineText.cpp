// Text forms of the machine kept on disk (see Platform/MachineFile.h).
#include "Platform/MachineFile.h"

#include "Platform/DockLink.h"

#include "TextEscapes.h"
#include "Utf.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <set>

namespace Platform {

namespace {

// The character that starts at `i` (a lone byte where no UTF-8 starts) and
// whether a message shows it escaped: C0 and C1 controls, DEL, and bytes
// that are no UTF-8.
struct QuotedCharacter {
    // The bytes of that one character, as a view into the caller's text, so it stays valid only
    // while that text does.
    std::string_view text;
    bool escaped;
};

// Precondition: i < text.size(). The lead byte alone fixes the length, and substr clamps it at the
// end, so a cut-off sequence comes out shorter. Utf8ToUtf16 then checks it, and any rejection
// falls back to the single byte, escaped. Example: C3 A9 has lead & 0xE0 == 0xC0, so the length is
// 2. It decodes to U+00E9, which is above 0x9F, so it is not escaped. C2 85 decodes to U+0085, a
// C1 control, so it is escaped.
QuotedCharacter CharacterAt(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;  // by the lead byte; checked below
    if ((lead & 0xE0) == 0xC0)
        length = 2;
    else if ((lead & 0xF0) == 0xE0)
        length = 3;
    else if ((lead & 0xF8) == 0xF0)
        length = 4;
    const std::string_view character = text.substr(i, length);
    const auto decoded = Utf8ToUtf16(character);
    if (!decoded) return {text.substr(i, 1), true};
    // Only the first UTF-16 unit is tested. A four-byte character yields a high surrogate (0xD800
    // or more) here, so it is never escaped. DEL (0x7F) falls inside the second range.
    const char16_t first = decoded->front();
    return {character, first < 0x20 || (first >= 0x7F && first <= 0x9F)};
}

}  // namespace

// Makes text fit for a one-line error message, as Line::Fail uses it. Escaped characters become
// \xHH for each of their bytes. Backslash runs are doubled only where they could be misread as the
// start of such an escape. Examples: the four characters \x1b come out as \\x1b. A backslash
// followed by a real ESC byte comes out as \\\x1b. C:\dir is left as it is.
std::string EscapeControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\\') {
            // Backslashes right before an escape or an 'x' are doubled, so
            // that a file holding the text \x1b never reads as one holding
            // ESC; elsewhere (key paths, \\server\share) they stay as typed.
            std::size_t end = text.find_first_not_of('\\', i);
            if (end == std::string_view::npos) end = text.size();
            // A run at the very end of the text is followed by nothing that could be read as an
            // escape, so it stays single.
            const bool doubled = end < text.size() && (text[end] == 'x' || CharacterAt(text, end).escaped);
            out.append((end - i) * (doubled ? 2 : 1), '\\');
            i = end;
            continue;
        }
        const QuotedCharacter character = CharacterAt(text, i);
        if (character.escaped) {
            // Each byte of the character gets its own \xHH. For example, U+0085 (C2 85) is written
            // \xc2\x85, and a stray 0xFF byte is written \xff.
            for (const unsigned char c : character.text) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            }
        } else {
            out += character.text;
        }
        // Advances by the character's length, which is 1 for a byte that did not decode, so the
        // loop always moves forward.
        i += character.text.size();
    }
    return out;
}

namespace {

// These limits mirror the registry's own limits on key and value names, counted in UTF-16 units,
// not in bytes.
constexpr std::size_t kMaxKeyNameUnits = 255;
constexpr std::size_t kMaxValueNameUnits = 16383;

struct TypeName {
    DWORD type;
    std::string_view name;
};

// Used both ways: by name when parsing and by type when formatting. The names are compared
// exactly, so case matters. Each type and each name appears once, so the loops over it match at
// most one entry. Types not listed are written and read as numbers.
constexpr std::array<TypeName, 9> kTypeNames{{
    {REG_NONE, "REG_NONE"},
    {REG_SZ, "REG_SZ"},
    {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {REG_BINARY, "REG_BINARY"},
    {REG_DWORD, "REG_DWORD"},
    {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"},
    {REG_LINK, "REG_LINK"},
    {REG_MULTI_SZ, "REG_MULTI_SZ"},
    {REG_QWORD, "REG_QWORD"},
}};

// The three types whose data is shown as a single quoted text, with a terminating zero unit
// implied.
bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_LINK;
}

// Returns views into text, so text must outlive the result. The <= bound means a trailing newline
// yields a final empty line, and empty text yields one empty line. Example: "a\r\nb\n" gives "a",
// "b" and "". One CR before each LF is dropped, so CRLF files read the same as LF ones.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// A comment must be the first thing on its line after blanks. A '#' after other text is not
// treated as a comment here. A line of only blanks counts as blank.
bool IsBlankOrComment(std::string_view line) {
    for (char c : line) {
        if (c == ' ' || c == '\t') continue;
        return c == '#';
    }
    return true;
}

// A cursor over one line of input. It carries the source name and the 1-based line number for
// messages. source_ is held by reference, so the string passed in must outlive the Line. Every
// reading method skips blanks first, so tokens may be spaced freely.
class Line {
public:
    Line(std::string_view text, const std::string& source, std::size_t number)
        : text_(text), source_(source), number_(number) {}

    // The message reads "source:number: what" and passes through EscapeControlCharacters, so bytes
    // quoted from the input cannot break it across lines. Because the call never returns, callers
    // treat each check as a guard and go on as if it passed.
    [[noreturn]] void Fail(const std::string& what) const {
        throw MachineFileError(EscapeControlCharacters(source_ + ":" + std::to_string(number_) + ": " + what));
    }

    void SkipBlanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    }
    // Trailing blanks count as the end of the line.
    bool AtEnd() {
        SkipBlanks();
        return pos_ >= text_.size();
    }
    // Returns '\0' once the line is used up, which callers compare against the character they
    // expect.
    char Peek() {
        SkipBlanks();
        return pos_ < text_.size() ? text_[pos_] : '\0';
    }
    // Consumes the character only when it matches; otherwise the line fails with "expected " and
    // the given description.
    void Expect(char c, const std::string& what) {
        if (Peek() != c) Fail("expected " + what);
        ++pos_;
    }
    // Shows the leftover text in the message so the stray part can be found.
    void ExpectEnd() {
        if (!AtEnd()) Fail("unexpected text at the end of the line: '" + std::string(text_.substr(pos_)) + "'");
    }

    // A bare word: up to a blank or one of = , " [ ].
    std::string_view Word() {
        // Can return an empty view when the next character is a delimiter or the line has ended.
        // Callers check for that themselves.
        SkipBlanks();
        const std::size_t start = pos_;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == ' ' || c == '\t' || c == '=' || c == ',' || c == '"' || c == '[' || c == ']') break;
            ++pos_;
        }
        return text_.substr(start, pos_ - start);
    }

    // Consumes the keyword when it is the next word.
    bool TryKeyword(std::string_view keyword) {
        SkipBlanks();
        const std::size_t start = pos_;
        if (Word() == keyword) return true;
        pos_ = start;
        return false;
    }

    // An empty word, such as one at the end of the line or before '=', is reported as missing
    // rather than passed to ParseNumber.
    std::uint64_t Number(std::uint64_t max, const char* what) {
        const auto word = Word();
        if (word.empty()) Fail(std::string("missing ") + what);
        return ParseNumber(word, max, what);
    }

    // The range check comes before the format check. Example with max 14: "99z" parses 99 and
    // fails as out of range despite the trailing 'z', while "7z" fails as not a number. A lone
    // "0x" has only two characters, so it takes the decimal branch, stops at 'x' and fails the
    // format check. A leading '-' or '+' is rejected by from_chars for unsigned values.
    std::uint64_t ParseNumber(std::string_view word, std::uint64_t max, const char* what) const {
        std::uint64_t value = 0;
        std::from_chars_result result{};
        if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
            result = std::from_chars(word.data() + 2, word.data() + word.size(), value, 16);
        } else {
            result = std::from_chars(word.data(), word.data() + word.size(), value, 10);
        }
        if (result.ec == std::errc::result_out_of_range || (result.ec == std::errc() && value > max)) {
            Fail(std::string(what) + " out of range: " + std::string(word));
        }
        if (result.ec != std::errc() || result.ptr != word.data() + word.size()) {
            Fail(std::string(what) + " must be a decimal or 0x hexadecimal number, got '" + std::string(word) + "'");
        }
        return value;
    }

    std::u16string Quoted(const char* what) {
        if (Peek() != '"') Fail(std::string("expected ") + what + " in double quotes");
        ++pos_;
        auto extra = [&](char escape, std::u16string& out) {
            if (escape == '0') {
                out.push_back(u'\0');
            } else if (escape == 'u') {
                // The four digits are read in place at pos_ and then skipped. Any 16-bit unit is
                // accepted, lone surrogates included, and AppendQuoted writes those back in this
                // same form.
                const auto unit = ParseHexDigits(text_, pos_, 4);
                if (!unit) Fail("\\u needs 4 hex digits");
                out.push_back(static_cast<char16_t>(*unit));
                pos_ += 4;
            } else {
                return false;
            }
            return true;
        };
        auto fail = [&](QuotedTextFault fault, char escape) {
            // Every Fail throws, so no case falls through. Only UnknownEscape breaks out, to the
            // message that names the escape letter.
            switch (fault) {
                case QuotedTextFault::NotUtf8:
                    Fail(std::string(what) + " is not valid UTF-8");
                case QuotedTextFault::NoClosingQuote:
                    Fail(std::string(what) + " has no closing quote");
                case QuotedTextFault::ControlCharacter:
                    Fail(std::string("control character in ") + what + " (escape it)");
                case QuotedTextFault::UnknownEscape:
                    break;
            }
            Fail(std::string("unknown escape \\") + escape + " in " + what);
        };
        return DecodeQuotedText(text_, pos_, extra, fail);
    }

    // Reads to the end of the line, so any pairs left over belong to the data. Each word must be
    // exactly two characters. When a delimiter such as ',' stops the word at zero length, the
    // message shows that character instead. Example: "0a ff" gives {0x0A, 0xFF}, and "0a,ff" fails
    // at the ','. A bare "hex" gives no bytes.
    std::vector<BYTE> HexBytes() {
        std::vector<BYTE> bytes;
        while (!AtEnd()) {
            const auto word = Word();
            if (word.size() != 2)
                Fail("hex data must be pairs of hex digits separated by blanks, got '" +
                     std::string(word.empty() ? text_.substr(pos_, 1) : word) + "'");
            unsigned value = 0;
            // Both cases of hex digit are accepted. A pair such as "0x" parses only the '0', so
            // the ptr check rejects it.
            const auto result = std::from_chars(word.data(), word.data() + 2, value, 16);
            if (result.ec != std::errc() || result.ptr != word.data() + 2) {
                Fail("not a hex byte: '" + std::string(word) + "'");
            }
            bytes.push_back(static_cast<BYTE>(value));
        }
        return bytes;
    }

private:
    // A view into the line from SplitLines, so the file text must outlive this object.
    std::string_view text_;
    const std::string& source_;
    // The 1-based line number used in messages.
    std::size_t number_;
    // Index of the next unread character in text_.
    std::size_t pos_ = 0;
};

// Reads the bytes as little-endian UTF-16 units. Callers check that the byte count is even before
// they rely on the result.
std::u16string Units(const std::vector<BYTE>& data) {
    return Utf16FromLeBytes(data.data(), data.size());
}

// The inverse of Units: each unit becomes two little-endian bytes, so the byte count is twice the
// unit count.
std::vector<BYTE> Bytes(std::u16string_view units) {
    const std::string bytes = Utf16LeBytes(units);
    return std::vector<BYTE>(bytes.begin(), bytes.end());
}

// Reads "TYPE data" after the '='. TYPE is a name from kTypeNames or a number. The data is either
// "hex ..." for any type, or a typed form: quoted text, a quoted list, or a number. Every path
// except hex calls ExpectEnd, which is not needed after hex because HexBytes reads to the end.
RegValue ParseValue(Line& line) {
    RegValue value;
    const auto typeWord = line.Word();
    bool named = false;
    for (const auto& entry : kTypeNames) {
        if (entry.name == typeWord) {
            value.type = entry.type;
            named = true;
        }
    }
    if (!named) {
        // Requiring a leading digit makes a misspelled name report "unknown value type" rather
        // than a number-format error. Both "2" and "0x2" are accepted.
        if (typeWord.empty() || typeWord[0] < '0' || typeWord[0] > '9') {
            line.Fail("unknown value type '" + std::string(typeWord) + "'");
        }
        // A number that equals a listed type, for example 1, takes that type's typed branches
        // below.
        value.type = static_cast<DWORD>(line.ParseNumber(typeWord, 0xFFFFFFFFu, "value type"));
    }

    // Hex is allowed for every type and is the only way to give data that the typed forms cannot
    // express.
    if (line.TryKeyword("hex")) {
        value.data = line.HexBytes();
        return value;
    }
    if (IsStringType(value.type)) {
        // Unless "unterminated" is given, a zero unit is appended. So "abc" is stored as 4 units,
        // 8 bytes, ending in two zero bytes.
        const bool terminated = !line.TryKeyword("unterminated");
        std::u16string text = line.Quoted("the text");
        if (terminated) text.push_back(u'\0');
        value.data = Bytes(text);
    } else if (value.type == REG_MULTI_SZ) {
        std::u16string units;
        for (;;) {
            const std::u16string item = line.Quoted("each text of a REG_MULTI_SZ");
            if (item.empty()) line.Fail("a REG_MULTI_SZ list cannot hold an empty text (write it in hex)");
            if (item.find(u'\0') != std::u16string::npos) line.Fail("a REG_MULTI_SZ text cannot hold \\0");
            units += item;
            units.push_back(u'\0');
            // Peek skips the blanks after the closing quote, so "a" , "b" is read as two items.
            if (line.Peek() != ',') break;
            line.Expect(',', "','");
        }
        units.push_back(u'\0');
        value.data = Bytes(units);
    } else if (value.type == REG_DWORD) {
        value = RegValue::Dword(static_cast<DWORD>(line.Number(0xFFFFFFFFu, "REG_DWORD value")));
    } else if (value.type == REG_QWORD) {
        value = RegValue::Qword(line.Number(~std::uint64_t{0}, "REG_QWORD value"));
    } else {
        // REG_NONE, REG_BINARY, REG_DWORD_BIG_ENDIAN, REG_LINK excepted, and numbered types have
        // no typed form here, so they reach this branch unless hex was given.
        line.Fail("a value of this type is written as hex bytes: hex 01 02 ...");
    }
    line.ExpectEnd();
    return value;
}

void AppendQuoted(std::string& out, std::u16string_view units) {
    out.push_back('"');
    std::u16string plain;
    auto flush = [&] {
        out += Utf16ToUtf8(plain);
        plain.clear();
    };
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        const bool high = u >= 0xD800 && u <= 0xDBFF;
        const bool low = u >= 0xDC00 && u <= 0xDFFF;
        if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            plain.push_back(u);
            plain.push_back(units[++i]);
            continue;
        }
        const char* escape = nullptr;
        switch (u) {
            case u'\\':
                escape = "\\\\";
                break;
            case u'"':
                escape = "\\\"";
                break;
            case u'\n':
                escape = "\\n";
                break;
            case u'\r':
                escape = "\\r";
                break;
            case u'\t':
                escape = "\\t";
                break;
            case u'\0':
                escape = "\\0";
                break;
            default:
                break;
        }
        if (escape != nullptr) {
            // plain is flushed first so the escape lands after the text that came before it.
            flush();
            out += escape;
        } else if (u < 0x20 || u == 0x7F || high || low) {
            flush();
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(u));
            out += buffer;
        } else {
            plain.push_back(u);
        }
    }
    flush();
    out.push_back('"');
}

// Writes lowercase pairs, each after one blank, for example "hex 01 ff". Empty data gives a bare
// "hex", which HexBytes reads back as no bytes. The four-byte buffer holds a blank, two digits and
// the NUL.
void AppendHex(std::string& out, const std::vector<BYTE>& data) {
    out += "hex";
    char buffer[4];
    for (BYTE b : data) {
        std::snprintf(buffer, sizeof buffer, " %02x", static_cast<unsigned>(b));
        out += buffer;
    }
}

// Picks the most readable form that ParseValue turns back into the same type and bytes. The checks
// run in this order: text, list, DWORD, QWORD. Data that fits none of them falls back to hex.
void AppendValue(std::string& out, const RegValue& value) {
    bool named = false;
    for (const auto& entry : kTypeNames) {
        if (entry.type == value.type) {
            out += entry.name;
            named = true;
        }
    }
    if (!named) {
        char buffer[16];
        // An unlisted type is written as eight hex digits, such as 0x00000020. The leading '0' is
        // a digit, so ParseValue takes it as a numbered type.
        std::snprintf(buffer, sizeof buffer, "0x%08x", static_cast<unsigned>(value.type));
        out += buffer;
    }
    out.push_back(' ');

    const bool even = value.data.size() % 2 == 0;
    // Data with an odd byte count cannot be shown as UTF-16 text without losing its last byte, so
    // it goes to hex.
    if (IsStringType(value.type) && even) {
        std::u16string units = Units(value.data);
        // The trailing zero is dropped because parsing adds it back. Without it the text is marked
        // "unterminated". Example: empty data gives unterminated "", which parses back to zero
        // bytes.
        if (!units.empty() && units.back() == u'\0') {
            units.pop_back();
        } else {
            out += "unterminated ";
        }
        AppendQuoted(out, units);
        return;
    }
    // At least 4 bytes means at least two units, so the size-1 and size-2 indexes below are in
    // range.
    if (value.type == REG_MULTI_SZ && even && value.data.size() >= 4) {
        const std::u16string units = Units(value.data);
        // Canonical only: non-empty texts, each with its zero, then a zero.
        bool canonical = units[units.size() - 1] == u'\0' && units[units.size() - 2] == u'\0' && units[0] != u'\0';
        // The bound i + 1 < size leaves out the final pair, which must be zeros.
        for (std::size_t i = 1; canonical && i + 1 < units.size(); ++i) {
            if (units[i] == u'\0' && units[i - 1] == u'\0') canonical = false;
        }
        if (canonical) {
            std::size_t start = 0;
            // The loop stops before the list's final zero. Trace a\0b\0\0 (size 5): start 0 gives
            // "a", start 2 gives "b", and start 4 ends the loop since 5 < 5 is false.
            while (start + 1 < units.size()) {
                const std::size_t end = units.find(u'\0', start);
                if (start != 0) out += ", ";
                AppendQuoted(out, std::u16string_view(units).substr(start, end - start));
                start = end + 1;
            }
            return;
        }
    }
    // Only exactly 4 bytes is shown as a number, because ParseValue always rebuilds a DWORD from
    // its number. Any other size stays hex so the bytes survive.
    if (value.type == REG_DWORD && value.data.size() == 4) {
        out += std::to_string(*value.AsDword());
        return;
    }
    if (value.type == REG_QWORD && value.data.size() == 8) {
        std::uint64_t v = 0;
        // Assembles the bytes as little-endian, with data[7] most significant. For example, 01
        // followed by seven zero bytes gives 1.
        for (int i = 7; i >= 0; --i) v = (v << 8) | value.data[static_cast<std::size_t>(i)];
        out += std::to_string(v);
        return;
    }
    AppendHex(out, value.data);
}

// values is keyed by folded name, so lines come out in folded-key order while each line shows the
// name as stored. prefix lets the spooler form put "data \"key\" " before each line.
void AppendNamedValues(std::string& out, const NamedValues& values, const std::string& prefix) {
    for (const auto& [folded, named] : values) {
        out += prefix;
        AppendQuoted(out, named.name);
        out += " = ";
        AppendValue(out, named.value);
        out.push_back('\n');
    }
}

// Duplicates are found by FoldName, so two names that fold to the same key clash even if they are
// spelled differently. The first one stays in the map.
void AddValue(Line& line, NamedValues& values, std::u16string name, RegValue value) {
    if (name.size() > kMaxValueNameUnits) line.Fail("value name longer than 16383 characters");
    const auto [it, inserted] = values.emplace(FoldName(name), NamedValue{name, std::move(value)});
    if (!inserted) line.Fail("value \"" + Utf16ToUtf8(name) + "\" is given twice");
}

// The predefined roots by their names, with the case the registry uses.
std::u16string CanonicalRoot(std::u16string_view name) {
    for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_CURRENT_CONFIG}) {
        std::u16string canonical = RootName(root);
        if (FoldName(canonical) == FoldName(name)) return canonical;
    }
    return {};
}

}  // namespace

// Each [path] line resolves the root, then walks and creates every key along the path in
// data.keys. Keys are addressed by folded path, and each keeps the spelling of its first
// appearance. declared holds only the paths written as key lines, so a key first created as an
// ancestor may still get its own line later. Value lines go to the most recent key.
RegistryData ParseRegistryText(std::string_view text, const std::string& sourceName) {
    RegistryData data;
    std::set<std::u16string> declared;
    RegistryKeyData* current = nullptr;
    const auto lines = SplitLines(text);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        if (IsBlankOrComment(lines[n])) continue;
        Line line(lines[n], sourceName, n + 1);
        // The brackets are found on the raw line rather than through Line's tokens, so a path may
        // contain blanks, '=', ',' and quotes. Example: "  [HKEY_LOCAL_MACHINE\Software]  " gives
        // the path HKEY_LOCAL_MACHINE\Software.
        if (line.Peek() == '[') {
            std::string_view raw = lines[n];
            while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t')) raw.remove_suffix(1);
            const std::size_t open = raw.find('[');
            // raw cannot be empty here, because Peek just found '[' on the line.
            if (raw.back() != ']') line.Fail("a key line ends with ']'");
            // The path is everything between the first '[' and the last ']'. "[]" gives an empty
            // path, which fails just below.
            const auto path = Utf8ToUtf16(raw.substr(open + 1, raw.size() - open - 2));
            if (!path) line.Fail("key path is not valid UTF-8");
            if (path->empty()) line.Fail("empty key path");

            // Splits on each backslash. A doubled or trailing backslash leaves an empty part,
            // which the loop below rejects. With npos, substr takes the rest of the path.
            std::vector<std::u16string_view> parts;
            std::size_t start = 0;
            for (;;) {
                const std::size_t end = path->find(u'\\', start);
                parts.push_back(
                    std::u16string_view(*path).substr(start, end == std::u16string::npos ? end : end - start));
                if (end == std::u16string::npos) break;
                start = end + 1;
            }
            const std::u16string root = CanonicalRoot(parts[0]);
            if (root.empty()) line.Fail("key path must start with a root such as HKEY_LOCAL_MACHINE");
            std::u16string folded = FoldName(root);
            // at() expects the root's entry to be present in data.keys already and throws
            // std::out_of_range if it is not.
            RegistryKeyData* key = &data.keys.at(folded);
            for (std::size_t i = 1; i < parts.size(); ++i) {
                const auto part = parts[i];
                if (part.empty()) line.Fail("empty key name in the path");
                if (part.size() > kMaxKeyNameUnits) line.Fail("key name longer than 255 characters");
                for (char16_t c : part) {
                    if (c < 0x20 || c == 0x7F) line.Fail("control character in a key name");
                }
                // The lookup key is built from folded parts. A later line that spells an existing
                // key differently reuses it, and keeps the path stored at its first insertion.
                folded += u'\\';
                folded += FoldName(part);
                auto [it, inserted] = data.keys.try_emplace(folded);
                if (inserted) it->second.path = key->path + u'\\' + std::u16string(part);
                key = &it->second;
            }
            // Only an explicit repeat fails. For example, [HKEY_CURRENT_USER\A\B] followed by
            // [HKEY_CURRENT_USER\A] is accepted, but [HKEY_CURRENT_USER\A] twice is not.
            if (!declared.insert(folded).second) line.Fail("key [" + Utf16ToUtf8(key->path) + "] is given twice");
            current = key;
            continue;
        }
        if (line.Peek() != '"') line.Fail("expected a [key] line or a \"value\" = line");
        // current stays null until the first key line, so a value line before any key is rejected
        // here.
        if (current == nullptr) line.Fail("a value before the first [key] line");
        std::u16string name = line.Quoted("the value name");
        line.Expect('=', "'=' after the value name");
        RegValue value = ParseValue(line);
        AddValue(line, current->values, std::move(name), std::move(value));
    }
    return data;
}

// Walks keys in folded-path order, so a key always comes before its descendants. A key with no
// values is skipped when it is a root or has children, since parsing recreates those. An empty
// leaf key still gets a bare [path] line, so it survives a round trip.
std::string FormatRegistryText(const RegistryData& data) {
    std::string out = "# Registry of the simulated machine. See Platform/MachineFile.h for the format.\n";
    for (const auto& [folded, key] : data.keys) {
        // lower_bound on "path\" finds the first key that sorts at or after any descendant. Its
        // prefix then tells whether a descendant exists.
        const auto child = data.keys.lower_bound(folded + u'\\');
        const bool hasChildren = child != data.keys.end() && child->first.starts_with(folded + u'\\');
        const bool isRoot = folded.find(u'\\') == std::u16string::npos;
        // A key with children is implied by them unless it holds values.
        if (key.values.empty() && (hasChildren || isRoot)) continue;
        out += "\n[" + Utf16ToUtf8(key.path) + "]\n";
        AppendNamedValues(out, key.values, "");
    }
    return out;
}

// Sections are [printer "n"], [monitor "n"] and [port "n"]. After each header, exactly one of
// printer, monitor and port points at the new entry. fields is cleared at every header and catches
// single settings given twice. The data and access lines may repeat and skip that check.
SpoolerData ParseSpoolerText(std::string_view text, const std::string& sourceName) {
    SpoolerData data;
    PrinterQueue* printer = nullptr;
    MonitorEntry* monitor = nullptr;
    PortEntry* port = nullptr;
    std::string kind;  // of the current section
    std::set<std::string> fields;
    const auto lines = SplitLines(text);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        if (IsBlankOrComment(lines[n])) continue;
        Line line(lines[n], sourceName, n + 1);
        if (line.Peek() == '[') {
            line.Expect('[', "'['");
            kind = line.Word();
            if (kind != "printer" && kind != "monitor" && kind != "port") {
                line.Fail("unknown section kind '" + kind + "'");
            }
            // The temporary string lives until the end of this full statement, which covers the
            // whole Quoted call that reads from it.
            std::u16string name = line.Quoted(("the " + kind + " name").c_str());
            line.Expect(']', "']' after the " + kind + " name");
            line.ExpectEnd();
            printer = nullptr;
            monitor = nullptr;
            port = nullptr;
            fields.clear();
            const std::string shown = Utf16ToUtf8(name);
            if (kind == "printer") {
                // Printer names go through IsValidPrinterName. Monitor and port names below need
                // only be non-empty.
                if (!IsValidPrinterName(name)) {
                    line.Fail("invalid printer name \"" + shown +
                              "\" (1 to 220 characters, no '\\', ',' or control character)");
                }
                // Uniqueness within each kind is by folded name, and the name is stored as
                // written.
                auto [it, inserted] = data.printers.try_emplace(FoldName(name));
                if (!inserted) line.Fail("printer \"" + shown + "\" is given twice");
                it->second.name = std::move(name);
                printer = &it->second;
                continue;
            }
            if (name.empty()) line.Fail("empty " + kind + " name");
            bool inserted = false;
            if (kind == "monitor") {
                auto [it, added] = data.monitors.try_emplace(FoldName(name));
                it->second.name = std::move(name);
                monitor = &it->second;
                inserted = added;
            } else {
                auto [it, added] = data.ports.try_emplace(FoldName(name));
                it->second.name = std::move(name);
                port = &it->second;
                inserted = added;
            }
            if (!inserted) line.Fail(kind + " \"" + shown + "\" is given twice");
            continue;
        }
        const std::string word(line.Word());
        if (word.empty()) line.Fail("expected a [printer \"name\"] line or a setting");
        // Settings are only allowed once a section has begun.
        if (printer == nullptr && monitor == nullptr && port == nullptr) {
            line.Fail("'" + word + "' before the first [printer \"name\"] line");
        }
        // Form: data "key" "name" = TYPE value, with no '=' after the word data itself. Values are
        // grouped by folded key, and each group takes the spelling of its first key.
        if (printer != nullptr && word == "data") {
            std::u16string key = line.Quoted("the data key");
            if (key.empty()) line.Fail("empty data key");
            std::u16string name = line.Quoted("the value name");
            line.Expect('=', "'=' after the value name");
            RegValue value = ParseValue(line);
            // operator[] creates an empty group on first use. The key was checked to be non-empty,
            // so an empty name here marks a new group.
            auto& slot = printer->data[FoldName(key)];
            if (slot.name.empty()) slot.name = key;
            AddValue(line, slot.values, std::move(name), std::move(value));
            continue;
        }
        // Access lines keep their order and may repeat. Grant is stored as mode 1 and deny as mode
        // 3. FormatSpoolerText writes "deny" only for 3.
        if (printer != nullptr && word == "access") {
            // access = "EVERYONE" grant 0x001fffff 0x1
            line.Expect('=', "'=' after 'access'");
            AccessEntry entry;
            entry.trustee = line.Quoted("the trustee name");
            if (entry.trustee.empty()) line.Fail("empty trustee name");
            const auto mode = line.Word();
            if (mode == "grant") {
                entry.mode = 1;
            } else if (mode == "deny") {
                entry.mode = 3;
            } else {
                line.Fail("access mode is grant or deny, got '" + std::string(mode) + "'");
            }
            entry.mask = static_cast<DWORD>(line.Number(0xFFFFFFFFu, "access mask"));
            entry.inheritance = static_cast<DWORD>(line.Number(0xFFFFFFFFu, "inheritance"));
            line.ExpectEnd();
            printer->access.push_back(std::move(entry));
            continue;
        }
        // A word meant for another section kind passes this check but then fails as an unknown
        // setting below.
        if (!fields.insert(word).second) line.Fail("'" + word + "' is given twice for this " + kind);
        line.Expect('=', "'=' after '" + word + "'");
        if (printer != nullptr && word == "port") {
            printer->port = line.Quoted("the port name");
        } else if (printer != nullptr && word == "driver") {
            printer->driver = line.Quoted("the driver name");
        } else if (printer != nullptr && word == "processor") {
            printer->printProcessor = line.Quoted("the print processor");
        } else if (printer != nullptr && word == "attributes") {
            printer->attributes = static_cast<DWORD>(line.Number(0xFFFFFFFFu, "attributes"));
        } else if (monitor != nullptr && word == "environment") {
            monitor->environment = line.Quoted("the environment");
        } else if (monitor != nullptr && word == "library") {
            monitor->library = line.Quoted("the library name");
        } else if (port != nullptr && word == "vendor") {
            port->vendorId = static_cast<DWORD>(line.Number(0xFFFFFFFFu, "vendor id"));
        } else if (port != nullptr && word == "product") {
            port->productId = static_cast<DWORD>(line.Number(0xFFFFFFFFu, "product id"));
        } else if (port != nullptr && word == "device") {
            port->deviceName = line.Quoted("the device name");
        } else if (port != nullptr && word == "address") {
            port->address = line.Quoted("the device address");
        } else {
            line.Fail("unknown " + kind + " setting '" + word + "'");
        }
        line.ExpectEnd();
    }
    return data;
}

// Writes all monitors, then all ports, then all printers, each in folded-name order. The file's
// own order is not kept, and ParseSpoolerText accepts the sections in any order.
std::string FormatSpoolerText(const SpoolerData& data) {
    std::string out = "# Print spooler of the simulated machine. See Platform/MachineFile.h for the format.\n";
    char buffer[64];
    for (const auto& [folded, monitor] : data.monitors) {
        out += "\n[monitor ";
        AppendQuoted(out, monitor.name);
        out += "]\nenvironment = ";
        AppendQuoted(out, monitor.environment);
        out += "\nlibrary = ";
        AppendQuoted(out, monitor.library);
        out += "\n";
    }
    for (const auto& [folded, port] : data.ports) {
        out += "\n[port ";
        AppendQuoted(out, port.name);
        out += "]\n";
        // Plain ports need nothing more.
        if (port.vendorId == 0 && port.productId == 0 && port.deviceName.empty() && port.address.empty()) continue;
        std::snprintf(buffer, sizeof buffer,
                      "vendor = 0x%04x\nproduct = 0x%04x\ndevice = ", static_cast<unsigned>(port.vendorId),
                      static_cast<unsigned>(port.productId));
        out += buffer;
        AppendQuoted(out, port.deviceName);
        out += "\naddress = ";
        AppendQuoted(out, port.address);
        out += "\n";
    }
    for (const auto& [folded, queue] : data.printers) {
        out += "\n[printer ";
        AppendQuoted(out, queue.name);
        out += "]\nport = ";
        AppendQuoted(out, queue.port);
        out += "\ndriver = ";
        AppendQuoted(out, queue.driver);
        out += "\nprocessor = ";
        AppendQuoted(out, queue.printProcessor);
        // attributes is always written, as eight hex digits, which Number reads back through its
        // 0x form.
        std::snprintf(buffer, sizeof buffer, "\nattributes = 0x%08x\n", static_cast<unsigned>(queue.attributes));
        out += buffer;
        for (const auto& entry : queue.access) {
            out += "access = ";
            AppendQuoted(out, entry.trustee);
            // The inheritance number has no padding, for example 0x1.
            std::snprintf(buffer, sizeof buffer, " %s 0x%08x 0x%x\n", entry.mode == 3 ? "deny" : "grant",
                          static_cast<unsigned>(entry.mask), static_cast<unsigned>(entry.inheritance));
            out += buffer;
        }
        // The key name is written into each line's prefix, so every value in a group repeats it.
        for (const auto& [foldedKey, key] : queue.data) {
            std::string prefix = "data ";
            AppendQuoted(prefix, key.name);
            prefix.push_back(' ');
            AppendNamedValues(out, key.values, prefix);
        }
    }
    return out;
}

namespace {

// "SSID" channel N [adhoc] open | wep [open|shared] "key" | wpa "passphrase"
AccessPoint ParseNetwork(Line& line) {
    // Parses the part after "network =". The SSID is checked in UTF-8 bytes, and the passphrase
    // the same way. The channel passes Number's limit of 14 and then a lower bound of 1, so 0
    // fails with "the channel is 1 to 14". Security is chosen by the next word.
    AccessPoint point;
    point.ssid = Utf16ToUtf8(line.Quoted("the network's SSID"));
    if (point.ssid.empty() || point.ssid.size() > 32) line.Fail("an SSID has 1 to 32 bytes");
    if (line.Word() != "channel") line.Fail("expected 'channel' after the SSID");
    point.channel = static_cast<int>(line.Number(14, "the channel"));
    if (point.channel < 1) line.Fail("the channel is 1 to 14");
    if (line.TryKeyword("adhoc")) point.mode = WifiMode::AdHoc;
    const std::string security(line.Word());
    if (security == "wep") {
        // Lines written before WEP named its authentication meant shared key.
        point.authentication = WifiAuthentication::Shared;
        // Open or shared may be named, or left out when the key's quote or the line's end follows.
        // At the line's end, Quoted then fails for the missing key.
        if (line.TryKeyword("open")) {
            point.authentication = WifiAuthentication::Open;
        } else if (!line.TryKeyword("shared") && line.Peek() != '"' && !line.AtEnd()) {
            line.Fail("WEP authentication is open or shared, got '" + std::string(line.Word()) + "'");
        }
        point.wepKeys[0] = Utf16ToUtf8(line.Quoted("the WEP key"));
        const auto bytes = WepKeyBytes(point.wepKeys[0]);
        if (!bytes) line.Fail("a WEP key has 5 or 13 characters, or 10 or 26 hexadecimal digits");
        // A 5-byte key is taken as 64-bit WEP, and any other accepted length as 128-bit.
        point.encryption = bytes->size() == 5 ? WifiEncryption::Wep64 : WifiEncryption::Wep128;
    } else if (security == "wpa") {
        point.authentication = WifiAuthentication::WpaPsk;
        point.encryption = WifiEncryption::Aes;
        point.wpaKey = Utf16ToUtf8(line.Quoted("the passphrase"));
        if (point.wpaKey.size() < 8 || point.wpaKey.size() > 63) line.Fail("a passphrase has 8 to 63 characters");
    } else if (security != "open") {
        line.Fail("security is open, wep or wpa, got '" + security + "'");
    }
    return point;
}

// Bytes that are not UTF-8 are kept one unit each.
std::u16string WideText(const std::string& text) {
    // The fallback widens each byte to one unit, so text that fails UTF-8 decoding is still
    // written in some form rather than dropped.
    return Utf8ToUtf16(text).value_or(std::u16string(text.begin(), text.end()));
}

// The security form follows the encryption. WEP always names its authentication, writing "shared"
// only for Shared and "open" for the rest. Tkip and Aes are both written as wpa.
void AppendNetwork(std::string& out, const AccessPoint& point) {
    out += "network = ";
    AppendQuoted(out, WideText(point.ssid));
    out += " channel " + std::to_string(point.channel);
    if (point.mode == WifiMode::AdHoc) out += " adhoc";
    switch (point.encryption) {
        case WifiEncryption::Wep64:
        case WifiEncryption::Wep128:
            out += point.authentication == WifiAuthentication::Shared ? " wep shared " : " wep open ";
            AppendQuoted(out, WideText(point.wepKeys[0]));
            break;
        case WifiEncryption::Tkip:
        case WifiEncryption::Aes:
            out += " wpa ";
            AppendQuoted(out, WideText(point.wpaKey));
            break;
        case WifiEncryption::None:
            out += " open";
            break;
    }
    out += "\n";
}

}  // namespace

// Each line is "word = value". network may repeat and adds to the list in file order.
// administrator, version and servicepack may appear once each. An empty word, as in a line
// starting with '=', is reported as an unknown setting.
MachineSettings ParseMachineSettingsText(std::string_view text, const std::string& sourceName) {
    MachineSettings settings;
    std::set<std::string> seen;
    const auto lines = SplitLines(text);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        if (IsBlankOrComment(lines[n])) continue;
        Line line(lines[n], sourceName, n + 1);
        const std::string word(line.Word());
        if (word != "administrator" && word != "version" && word != "servicepack" && word != "network")
            line.Fail("unknown setting '" + word + "'");
        if (word != "network" && !seen.insert(word).second) line.Fail("'" + word + "' is given twice");
        line.Expect('=', "'=' after '" + word + "'");
        if (word == "network") {
            settings.networks.push_back(ParseNetwork(line));
        } else if (word == "servicepack") {
            settings.version.servicePack = line.Quoted("the service pack");
            // The limit counts UTF-16 units.
            if (settings.version.servicePack.size() > 127) line.Fail("the service pack has at most 127 characters");
        } else if (word == "version") {
            // major.minor.build
            const std::string value(line.Word());
            DWORD* parts[] = {&settings.version.major, &settings.version.minor, &settings.version.build};
            std::size_t start = 0;
            for (std::size_t i = 0; i < 3; ++i) {
                const std::size_t end = i < 2 ? value.find('.', start) : value.size();
                if (end == std::string::npos || end == start)
                    line.Fail("version is major.minor.build, got '" + value + "'");
                *parts[i] = static_cast<DWORD>(
                    line.ParseNumber(std::string_view(value).substr(start, end - start), 0xFFFFFFFFu, "version"));
                start = end + 1;
            }
        } else {
            const auto value = line.Word();
            if (value == "true") {
                settings.administrator = true;
            } else if (value == "false") {
                settings.administrator = false;
            } else {
                line.Fail("administrator is true or false, got '" + std::string(value) + "'");
            }
        }
        line.ExpectEnd();
    }
    return settings;
}

// administrator and version are always written. servicepack is left out when empty. Networks
// follow in their stored order.
std::string FormatMachineSettingsText(const MachineSettings& settings) {
    std::string out = std::string("# Settings of the simulated machine's user.\nadministrator = ") +
                      (settings.administrator ? "true" : "false") + "\n";
    const auto& v = settings.version;
    out +=
        "version = " + std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build) + "\n";
    if (!v.servicePack.empty()) {
        out += "servicepack = ";
        AppendQuoted(out, v.servicePack);
        out += "\n";
    }
    for (const AccessPoint& point : settings.networks) AppendNetwork(out, point);
    return out;
}

// Drivers keep file order. inf and section are required and unique per driver, while hardwareid
// and file may repeat. associate lines are not tied to any driver and may appear anywhere, even
// before the first [driver] line.
DriverStoreData ParseDriverStoreText(std::string_view text, const std::string& sourceName) {
    DriverStoreData data;
    DriverPackage* current = nullptr;
    std::set<std::string> fields;
    // The check runs at the next header and at the end of the file. So a message about an
    // incomplete driver names the line of the next header, or the file's last line.
    auto finish = [&](const Line& line) {
        if (current != nullptr && (current->infPath.empty() || current->section.empty()))
            line.Fail("driver \"" + Utf16ToUtf8(current->description) + "\" needs an inf and a section");
    };
    const auto lines = SplitLines(text);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        if (IsBlankOrComment(lines[n])) continue;
        Line line(lines[n], sourceName, n + 1);
        if (line.Peek() == '[') {
            finish(line);
            line.Expect('[', "'['");
            if (line.Word() != "driver") line.Fail("unknown section kind (expected [driver \"name\"])");
            std::u16string name = line.Quoted("the driver description");
            line.Expect(']', "']' after the driver description");
            line.ExpectEnd();
            if (name.empty()) line.Fail("empty driver description");
            for (const auto& d : data.drivers)
                if (FoldName(d.description) == FoldName(name))
                    line.Fail("driver \"" + Utf16ToUtf8(name) + "\" is given twice");
            // push_back may move the vector's elements, but current is set again right after. Only
            // the last driver is ever reached through it.
            data.drivers.push_back(DriverPackage{std::move(name), {}, {}, {}, {}});
            current = &data.drivers.back();
            fields.clear();
            continue;
        }
        const std::string word(line.Word());
        if (word == "associate") {
            ProfileAssociation association;
            association.profile = line.Quoted("the profile");
            association.device = line.Quoted("the device");
            line.ExpectEnd();
            if (association.profile.empty() || association.device.empty()) line.Fail("empty profile or device");
            data.profiles.push_back(std::move(association));
            continue;
        }
        if (word.empty()) line.Fail("expected a [driver \"name\"] line or a setting");
        if (current == nullptr) line.Fail("'" + word + "' before the first [driver \"name\"] line");
        line.Expect('=', "'=' after '" + word + "'");
        if (word == "inf" || word == "section") {
            if (!fields.insert(word).second) line.Fail("'" + word + "' is given twice for this driver");
            auto value = line.Quoted(word == "inf" ? "the INF path" : "the section");
            if (value.empty()) line.Fail("empty " + word);
            (word == "inf" ? current->infPath : current->section) = std::move(value);
        } else if (word == "hardwareid") {
            current->hardwareIds.push_back(line.Quoted("the hardware id"));
        } else if (word == "file") {
            current->targetFiles.push_back(line.Quoted("the target file"));
        } else {
            line.Fail("unknown driver setting '" + word + "'");
        }
        line.ExpectEnd();
    }
    // Uses the last line's number, which is lines.size() because numbers start at 1.
    if (!lines.empty()) finish(Line(lines.back(), sourceName, lines.size()));
    return data;
}

// Writes drivers in stored order, then every association after one blank line. Associations read
// back the same from there, since they do not belong to a driver.
std::string FormatDriverStoreText(const DriverStoreData& data) {
    std::string out = "# Driver store of the simulated machine. See Platform/MachineFile.h for the format.\n";
    auto setting = [&](const char* name, const std::u16string& value) {
        out += name;
        out += " = ";
        AppendQuoted(out, value);
        out += "\n";
    };
    for (const auto& driver : data.drivers) {
        out += "\n[driver ";
        AppendQuoted(out, driver.description);
        out += "]\n";
        setting("inf", driver.infPath);
        setting("section", driver.section);
        for (const auto& id : driver.hardwareIds) setting("hardwareid", id);
        for (const auto& file : driver.targetFiles) setting("file", file);
    }
    if (!data.profiles.empty()) out += "\n";
    for (const auto& association : data.profiles) {
        out += "associate ";
        AppendQuoted(out, association.profile);
        out += " ";
        AppendQuoted(out, association.device);
        out += "\n";
    }
    return out;
}

// Each [dock "serial"] starts an entry. close() checks that the previous dock got a port, both at
// the next header and at the end. header keeps the dock's line number for that message, and an
// empty Line is built only to report it. seen is cleared for each dock, and any word given twice
// fails.
std::vector<DockEntry> ParseDocksText(std::string_view text, const std::string& sourceName) {
    std::vector<DockEntry> docks;
    std::set<std::string> seen;
    std::size_t header = 0;
    // Two docks cannot share a port, so each names its own.
    auto close = [&] {
        if (!docks.empty() && !seen.contains("port"))
            Line(std::string_view(), sourceName, header).Fail("dock \"" + docks.back().serial + "\" has no port");
    };
    const auto lines = SplitLines(text);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        if (IsBlankOrComment(lines[n])) continue;
        Line line(lines[n], sourceName, n + 1);
        if (line.Peek() == '[') {
            close();
            header = n + 1;
            line.Expect('[', "'['");
            if (!line.TryKeyword("dock")) line.Fail("expected [dock \"serial\"]");
            const std::string serial = Utf16ToUtf8(line.Quoted("the serial number"));
            line.Expect(']', "']'");
            line.ExpectEnd();
            // The serial names the dock's state file too.
            if (serial.empty() || serial.size() > 64 ||
                serial.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") !=
                    std::string::npos)
                line.Fail("a serial number has 1 to 64 letters, digits, '-' or '_'");
            // Serials are compared exactly, unlike the folded names in the other sections.
            for (const auto& dock : docks)
                if (dock.serial == serial) line.Fail("dock \"" + serial + "\" is given twice");
            DockEntry entry;
            entry.serial = serial;
            docks.push_back(entry);
            seen.clear();
            continue;
        }
        if (docks.empty()) line.Fail("a setting before the first [dock \"serial\"]");
        auto& dock = docks.back();
        const std::string word(line.Word());
        if (!seen.insert(word).second) line.Fail("'" + word + "' is given twice");
        line.Expect('=', "'=' after '" + word + "'");
        if (word == "vendor") {
            dock.vendorId = static_cast<WORD>(line.Number(0xFFFF, "vendor id"));
        } else if (word == "product") {
            dock.productId = static_cast<WORD>(line.Number(0xFFFF, "product id"));
        } else if (word == "name") {
            dock.product = Utf16ToUtf8(line.Quoted("the product name"));
        } else if (word == "port") {
            dock.port = static_cast<unsigned>(line.Number(127, "port"));
            if (dock.port == 0) line.Fail("ports count from 1");
            // Only earlier docks are checked, because i + 1 < size leaves out the current one.
            // Each pair is still compared once, when the later dock sets its port. close() has
            // already made sure every earlier dock has a port.
            for (std::size_t i = 0; i + 1 < docks.size(); ++i)
                if (docks[i].port == dock.port) line.Fail("port " + std::to_string(dock.port) + " is taken twice");
        } else {
            line.Fail("unknown setting '" + word + "'");
        }
        line.ExpectEnd();
    }
    close();
    return docks;
}

// Docks follow in vector order with no blank line between them. vendor and product are written as
// four uppercase hex digits, and port in decimal. A serial or name that is not valid UTF-8 is
// written as an empty text.
std::string FormatDocksText(const std::vector<DockEntry>& docks) {
    std::string out = "# Docks plugged into the simulated machine, served by the dock simulator.\n";
    char number[16];
    for (const auto& dock : docks) {
        out += "[dock ";
        AppendQuoted(out, Utf8ToUtf16(dock.serial).value_or(u""));
        out += "]\n";
        std::snprintf(number, sizeof number, "0x%04X", dock.vendorId);
        out += std::string("vendor = ") + number + "\n";
        std::snprintf(number, sizeof number, "0x%04X", dock.productId);
        out += std::string("product = ") + number + "\n";
        out += "name = ";
        AppendQuoted(out, Utf8ToUtf16(dock.product).value_or(u""));
        out += "\nport = " + std::to_string(dock.port) + "\n";
    }
    return out;
}

}  // namespace Platform
